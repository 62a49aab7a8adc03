// Fixpoint iteration: evaluates the nested fixpoint formula of player 0's
// winning region (one variable per priority, greatest fixpoints for even and
// least fixpoints for odd priorities, the lowest priority innermost) with
// Emerson-Lei resets, records strategy decisions stamped with the moment of
// the iteration, and turns these eventually positional decisions into a
// positional strategy for both winners.
//
// The modal terms of the formula are kept as per-node counts of successors
// inside the variables, so a change costs time in the edges of the nodes that
// enter or leave a variable; the per-priority sets are built only for the
// messages that print them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "torvane/src/paritygame/paritygame.hpp"
#include "torvane/src/torvane/basics.hpp"

namespace Fpiter {

// Registers solve as "fpiter".
void register_();

// The algorithm inside the universal solver with the library's global options.
Paritygame::solver_result solve(Paritygame::paritygame& game);

// The algorithm on the game as given (not modified): winner 0 or 1 of every
// defined slot, and the chosen successor of every node its winner owns.
// Undefined slots are no nodes: the iteration runs on the defined ones and
// leaves -1 at the others. Fails with "Solvers.Fpiter.find_cntexmpl: no
// counterexample found!" when player 1 owns a node without successors, and
// refuses priorities that span more than 2^22 values.
Paritygame::solver_result solve_p(Paritygame::paritygame& game);

inline bool even(std::int64_t x) { return x % 2 == 0; }
inline bool odd(std::int64_t x) { return x % 2 == 1; }

template <class Text>
void msg_tagged(int level, Text&& text) {
  Basics::message_autotagged(level, [] { return std::string("FPITER"); }, std::forward<Text>(text));
}

} // namespace Fpiter
