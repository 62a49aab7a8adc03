// Local model checking on parity games: plays are explored depth first from
// one start node and decided as soon as a node repeats on the current play
// (the parity of the highest priority seen since its earlier occurrence
// wins). Backtracking returns to the last choice of the losing player; what
// was decided is kept as knowledge for later explorations, and knowledge that
// rested on a repeat through a node its player later loses is voided by time
// stamps.
//
// The exploration is one loop over an explicit stack (the current play), so
// plays of any length run on a small call stack.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "torvane/src/paritygame/paritygame.hpp"
#include "torvane/src/torvane/basics.hpp"

namespace Localmodelchecker {

using Paritygame::node;
using Paritygame::player;
using Paritygame::priority;

// ---------------------------------------------------------------------------
// The summary of a play: pairs (priority, count) in ascending order. A
// priority is present when it was entered and no larger one since; its count
// says how often it was entered since the last larger one. Values are
// persistent: an update shares the unchanged larger elements. (Not named
// plain `index`, which the C library declares as a function.)

class index_set {
public:
  struct cell;

  index_set() noexcept = default;
  index_set(const index_set& other) noexcept;
  index_set(index_set&& other) noexcept : c_(other.c_) { other.c_ = nullptr; }
  index_set& operator=(const index_set& other) noexcept;
  index_set& operator=(index_set&& other) noexcept;
  ~index_set();

  bool empty() const { return c_ == nullptr; }
  // The elements in descending order.
  std::vector<std::pair<priority, std::int64_t>> elements_descending() const;
  const cell* first() const { return c_; }

private:
  friend index_set updateIndex(priority p, const index_set& idx);
  explicit index_set(cell* c) noexcept : c_(c) {}
  cell* c_ = nullptr;
};

// The index after entering a node of priority p: smaller priorities leave,
// p's count grows by one (or p enters with count 1).
index_set updateIndex(priority p, const index_set& idx);
// Whether knowledge of the player recorded at `recorded` applies at
// `current`: equal sets, or the greatest element of their symmetric
// difference favours the player (by lying in current with the player's
// parity, or in recorded with the other parity).
bool compatindex(const index_set& current, const index_set& recorded, player pl);
// The player that wins the cycle closed between the two indices of one
// node: the parity of the greatest element of later minus earlier. Fails
// with "impossible" when later adds nothing to earlier.
player winsOn(const index_set& earlier, const index_set& later);
// Descending, "[3^2, 1]"; a count of 1 is not written.
std::string format_index(const index_set& idx);
// Whether both hold the same elements.
bool equal(const index_set& a, const index_set& b);

// ---------------------------------------------------------------------------
// Solving

// Explores the game from its start node. The answer gives every node the
// winner of the start node, and a node of that winner its chosen successor;
// a node of the winner for which no valid knowledge was recorded (it was
// never reached, or all it knew was voided) is answered with no winner
// (player -1) and no successor, so that nothing unproven is claimed won.
// A dead end is lost by its owner. A node whose data is no priority of 0 or
// more with owner 0 or 1 fails with a message naming it.
Paritygame::partial_solution partially_solve(const Paritygame::partial_paritygame& game);

// The start node 0 of the game solved by partially_solve, its answer
// expanded along the winner's choices (the dominion of the start node).
Paritygame::solver_result solve_p(Paritygame::paritygame& game);

// solve_p as the back end of the universal solver with the library's global
// options.
Paritygame::solver_result solve(Paritygame::paritygame& game);

// Registers partially_solve and solve as "modelchecker".
void register_();

template <class Text>
void msg_tagged(int level, Text&& text) {
  Basics::message_autotagged(level, [] { return std::string("MODELCHECKER"); }, std::forward<Text>(text));
}

} // namespace Localmodelchecker
