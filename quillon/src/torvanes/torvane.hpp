// The back ends that hand a decision game to the parity game library: the
// explicit game to one of its solvers ("torvane"), or the on-the-fly game to
// one of its partial solvers ("partialtorvane"), chosen by identifier.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "qorlib/src/automata/qorgames.hpp"
#include "quillon/src/torvanes/torvanesregistry.hpp"
#include "torvane/src/paritygame/paritygame.hpp"

namespace Torvane {

// The library game of an explicit game: node i keeps its number, priority and
// successors; owner 0 stays player 0, any other owner becomes player 1; labels
// are dropped. A slot with a negative priority stays undefined. A successor
// outside the game or naming an undefined slot, and an undefined slot with
// successors, are failures that name the node.
Paritygame::paritygame paritygame_of_explicit(const Qorgames::explicit_game& game);

// Solves the explicit game with the library solver of that identifier, whose
// factory gets no arguments. Winners 0 and 1 are kept, anything else (a node
// left unsolved) becomes -1; the strategy is the solver's. An identifier the
// library does not register is a failure naming it, raised before the game
// is converted.
std::pair<std::vector<int>, std::vector<int>> solve_explicit(const std::string& algorithm,
                                                             const Qorgames::explicit_game& game);

// The "torvane" back end: solve_explicit with the first argument.
std::pair<std::vector<int>, std::vector<int>> use_torvane(const std::vector<std::string>& arguments,
                                                          const Qorgames::explicit_game& game);

// The "partialtorvane" back end: the library partial solver named by the first
// argument explores the game itself. The winner lookup answers true for
// player 0, false for player 1 and nothing otherwise; both lookups ask the
// partial solution anew at each call.
std::pair<Torvanesregistry::winner_lookup, Torvanesregistry::strategy_lookup> use_partial_torvane(
    const std::vector<std::string>& arguments, const Qorgames::initpg<int>& game);

// "<algorithm>\n     use torvane with" and " " + identifier per registered
// solver, ascending; the same for partial solvers.
std::string torvane_help();
std::string partial_torvane_help();

// Registers "torvane" and "partialtorvane", after the library's solvers.
void register_();

} // namespace Torvane
