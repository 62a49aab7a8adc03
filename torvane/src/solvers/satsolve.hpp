// Solving a game by one propositional problem: a partition of the nodes into
// the two winning regions with a positional strategy for each player, such
// that every cycle a player's part allows is won by that player. Cycles are
// excluded through a Floyd-Warshall style closure of path variables over the
// nodes in ascending priority order, so the problem has on the order of n^3
// variables and clauses: the solver suits small games.
//
// The problem goes to the default SAT back end through a satWrapper, one per
// solve.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "torvane/src/paritygame/paritygame.hpp"
#include "torvane/src/torvane/basics.hpp"

namespace Satsolve {

// The user variables of the problem: a tag and up to four numbers. The
// problem names millions of them through the wrapper's hash table, so they
// are one flat record rather than a variant of records.
enum class var_kind : std::int8_t {
  Win1,        // (v): player 1 wins v
  Move,        // (v, w): the strategy profile moves from v to w
  RegionEdge,  // (p, v, w): the edge lies in player p's winning part
  Path,        // (p, u, v, k): a path u ->+ v in p's part whose intermediate
               // nodes lie at or before slot k in the priority order (none
               // for k = -1)
};

struct satvar {
  var_kind kind;
  int a = 0, b = 0, c = 0, d = 0;
  bool operator==(const satvar&) const = default;
};

struct satvar_hash {
  std::size_t operator()(const satvar& x) const noexcept;
};

inline satvar Win1(int v) { return {var_kind::Win1, v}; }
inline satvar Move(int v, int w) { return {var_kind::Move, v, w}; }
inline satvar RegionEdge(int p, int v, int w) { return {var_kind::RegionEdge, p, v, w}; }
inline satvar Path(int p, int u, int v, int k) { return {var_kind::Path, p, u, v, k}; }

// The registered solver: the universal solver with solve_p as back end.
Paritygame::solver_result solve(Paritygame::paritygame& game);

// The solver proper on one piece: every defined node needs a successor.
// Fails with "no sat solvers registered!" without a SAT back end, with
// "impossible: unsatisfiable" when the back end finds no model, and before
// anything is built when the problem would exceed 2^31 - 1 clauses or
// variables.
Paritygame::solver_result solve_p(Paritygame::paritygame& game);

// Registers solve as "satsolve".
void register_();

template <class Text>
void msg_tagged(int level, Text&& text) {
  Basics::message_autotagged(level, [] { return std::string("SATSOLVE"); }, std::forward<Text>(text));
}

} // namespace Satsolve
