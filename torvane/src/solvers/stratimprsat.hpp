// Solving a game by a propositional characterisation of strategy improvement:
// a strategy profile that is optimal for both players with respect to the
// valuations of discrete strategy improvement, stated as one SAT problem.
//
// The problem is stated over a working copy of the game: owners alternate
// along every edge, four escape nodes form two sink cycles (the odd sink a
// is won by player 1, the even sink b by player 0) that every node can enter,
// and the nodes are renumbered in ascending priority order, so that a higher
// number means a more relevant node. The profile must lead every play into a
// sink; the valuation of a node is the set of nodes its play visits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sat/src/satwrapper.hpp"
#include "torvane/src/paritygame/paritygame.hpp"
#include "torvane/src/torvane/basics.hpp"

namespace Stratimprsat {

// The user variables of the problem: a tag and up to four numbers. The
// problem names millions of them through the wrapper's hash table, so they
// are one flat record rather than a variant of records.
enum class var_kind : std::int8_t {
  Strat,   // (i, j): the profile moves from i to j
  WinOdd,  // (i): the play from i ends in the odd sink
  Reach,   // (i, j): the play from i visits j (i itself included)
  Agree,   // (x, y, m): the plays from x and y visit the same nodes among m .. N-1
  Lower,   // (x, y): x's valuation is worse for player 0 than y's
};

struct satvar {
  var_kind kind;
  int a = 0, b = 0, c = 0;
  bool operator==(const satvar&) const = default;
};

struct satvar_hash {
  std::size_t operator()(const satvar& x) const noexcept;
};

inline satvar Strat(int i, int j) { return {var_kind::Strat, i, j}; }
inline satvar WinOdd(int i) { return {var_kind::WinOdd, i}; }
inline satvar Reach(int i, int j) { return {var_kind::Reach, i, j}; }
inline satvar Agree(int x, int y, int m) { return {var_kind::Agree, x, y, m}; }
inline satvar Lower(int x, int y) { return {var_kind::Lower, x, y}; }

using wrapper = Satwrapper::satWrapper<satvar, satvar_hash>;

// The registered solver: the universal solver with solve_ppp as back end.
Paritygame::solver_result solve(Paritygame::paritygame& game);

// The alternating transformation (dead ends closed by a cycle their owner
// loses), solve_pp, and the answer read back on the game's nodes; a node
// that its owner loses gets no choice.
Paritygame::solver_result solve_ppp(Paritygame::paritygame& game);

// On an alternating game with at least one slot: the escape nodes, the
// priority order, solve_p, and the answer read back without escape nodes.
Paritygame::solver_result solve_pp(const Paritygame::paritygame& game);

// The problem on the working game g with the odd sink a and the even sink b.
// Undefined slots take no part (winner 0, no choice). Fails with "no sat
// solvers registered!" without a SAT back end, with "impossible:
// unsatisfiable" when the back end finds no model, and before anything is
// built when the problem would exceed 2^31 - 1 clauses or variables.
Paritygame::solver_result solve_p(const Paritygame::paritygame& g, Paritygame::node a, Paritygame::node b);

// Defines Lower(x, y) once (nothing when it has a variable already): the
// plays are compared by the winner of their sink, then by the most relevant
// node that exactly one of them visits. n is the number of nodes, parity the
// priority parity per node.
void lower_node_for(wrapper& w, int n, const std::vector<int>& parity, Paritygame::node x, Paritygame::node y);

// The priority of node v of g modulo 2.
int par(const Paritygame::paritygame& g, Paritygame::node v);

// Registers solve as "stratimprsat".
void register_();

template <class Text>
void msg_tagged(int level, Text&& text) {
  Basics::message_autotagged(level, [] { return std::string("STRATIMPRSAT"); }, std::forward<Text>(text));
}

} // namespace Stratimprsat
