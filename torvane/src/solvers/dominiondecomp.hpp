// The dominion decomposition algorithm: the universal solver with a
// component solver that looks for a small dominion, trying node sets of
// growing size up to the ceiling of the square root of twice the number of
// nodes, and tests each candidate by solving its subgame with the recursive
// algorithm. The first dominion found is answered; the recursive algorithm
// takes every component without a small dominion.
#pragma once

#include "torvane/src/paritygame/paritygame.hpp"
#include "torvane/src/paritygame/univsolve.hpp"

namespace Dominiondecomp {

using Paritygame::paritygame;
using Paritygame::solver_result;

// The registered solver: Recursive::fallback_solve with newwin and the
// library's global options.
solver_result solve(paritygame& game);

// One component: every set of k defined nodes, k = 1 .. size_limit, in
// lexicographic order of the ascending member lists, is tested as a dominion
// for player 0 and then for player 1 (its subgame solved by the recursive
// algorithm with message offset 3); the first dominion found is answered,
// with its nodes solved and every other entry -1. Sets that are not closed
// for a player are never solved, and the enumeration skips every branch in
// which no completion can be closed for either player.
solver_result newwin(const Univsolve::universal_options& options, paritygame& game);

// The ceiling of the square root of 2n, in floating point.
int size_limit(int n);

// Registers solve as "dominiondec".
void register_();

} // namespace Dominiondecomp
