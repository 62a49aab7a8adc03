// The recursive algorithm due to McNaughton / Zielonka. The step function
// never calls itself: both of its descents go through the universal solver
// again (held in a descent cell), so every subgame is preprocessed,
// decomposed and checked for special cases before the step function sees it.
//
// The nesting of descents is bounded only by the number of nodes: every
// descent asks for room on the call stack, which grows in segments as deep as
// the descents go ("Recursive: call stack exhausted" only when no memory for
// another segment is left).
#pragma once

#include <string>

#include "torvane/src/paritygame/paritygame.hpp"
#include "torvane/src/paritygame/univsolve.hpp"
#include "torvane/src/torvane/basics.hpp"

namespace Recursive {

// The solver the step function uses for its two descents. It starts as a
// placeholder answering two empty arrays; the entry points fill it before the
// step function first runs.
struct descent_cell {
  Paritygame::solver descent;
  descent_cell();
};

// One step on the game (not modified). Fresh solution and strategy over its
// slots. Fails when a node of a winner has no successor to choose, or when a
// descent answers malformed arrays.
Paritygame::solver_result solver(descent_cell& cell, Paritygame::paritygame& game);

// The algorithm inside the universal solver with the given options; every
// descent runs a universal solver of its own with message offset 3.
Paritygame::solver_result mcnaughton_zielonka(const Paritygame::paritygame& game,
                                              const Univsolve::universal_options& options);

// The registered solver: mcnaughton_zielonka with the library's global options.
Paritygame::solver_result solve(Paritygame::paritygame& game);

// The universal solver with backend on each component, and the recursive
// algorithm on every component where backend decides nothing.
Paritygame::solver_result fallback_solve(Paritygame::paritygame& game, const Paritygame::solver& backend,
                                         const Univsolve::universal_options& options);

// The step function bound to the cell (the cell must outlive the solver).
Paritygame::solver solve2(descent_cell& cell);

// Registers solve as "recursive".
void register_();

template <class Text>
void msg_tagged(int level, Text&& text) {
  Basics::message_autotagged(level, [] { return std::string("RECURSIVE"); }, std::forward<Text>(text));
}

} // namespace Recursive
