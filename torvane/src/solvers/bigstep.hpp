// The big step procedure: the universal solver with a component solver that
// searches with bounded progress measures for nodes that player 0 wins and,
// only when it finds none, for nodes that player 1 wins, answering for those
// nodes only; the recursive algorithm takes every component on which both
// searches find nothing.
#pragma once

#include <cstdint>

#include "torvane/src/paritygame/paritygame.hpp"
#include "torvane/src/solvers/smallprogress.hpp"

namespace Bigstep {

using Paritygame::paritygame;
using Paritygame::player;
using Paritygame::solver_result;

// The registered solver: Recursive::fallback_solve with solve_scc and the
// library's global options.
solver_result solve(paritygame& game);

// One component: the answers of the first search that proves a win, only
// the winner's nodes solved; all entries -1 when neither does.
solver_result solve_scc(paritygame& game);

// The search bound of a component of n slots with highest priority p: the
// ceiling of (n * n * p) raised to the power 1/3 in floating point.
std::int64_t search_bound(int n, std::int64_t p);

// Bounded measures for pl: every cell starts at 0 with the priority reach
// count capped by b as its bound, normalised by spmupd with b.
solver_result solve_scc_restr(const paritygame& game, player pl, std::int64_t b);

// Keeps every cell within its bound and the sum of the values within b,
// pushing overflow up from the least significant position; overflow at the
// most significant position makes the measure top.
void spmupd(std::int64_t b, Smallprogress::cell* m, int positions);

// x raised to the power 1/3.
double sqrt3(double x);

// Registers solve as "bigstep".
void register_();

} // namespace Bigstep
