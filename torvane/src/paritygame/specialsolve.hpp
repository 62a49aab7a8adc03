// Solving special games without a general algorithm: single cycles, games in
// which one player alone has choices, games of one parity, useful self loops,
// and the winning nodes of a fixed strategy. The game is never changed.
//
// The component solvers are correct on what the universal solver hands them:
// strongly connected games with more than one node and no dead ends.
#pragma once

#include <tuple>
#include <vector>

#include "torvane/src/paritygame/paritygame.hpp"

namespace Specialsolve {

using Paritygame::node;
using Paritygame::paritygame;
using Paritygame::player;
using Paritygame::solver_result;
using Paritygame::strategy;

// (node, winner, chosen successor)
using self_cycle = std::tuple<node, player, node>;

solver_result compact_sol_strat_to_sol_strat(const paritygame& g, const std::vector<self_cycle>& cycles);
// Defined nodes with a self loop of a priority good for their owner, in
// descending node order, each as (i, owner, i).
std::vector<self_cycle> find_useful_self_cycles(const paritygame& g);

solver_result solve_cycle_scc(const paritygame& g);
// Only p has nodes with several successors.
solver_result solve_single_player_scc(const paritygame& g, player p);
// Every priority has p's parity.
solver_result solve_single_parity_scc(const paritygame& g, player p);

// Only p has choices; any game. The strategy covers p's nodes.
solver_result compute_winning_nodes_for_direct(const paritygame& g, player p);
// The nodes p wins when p's nodes are bound to the strategy, descending.
std::vector<node> compute_winning_nodes_direct(const paritygame& g, const strategy& str, player p);

} // namespace Specialsolve
