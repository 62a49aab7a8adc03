// Game transformations.
//
// In place, keeping the winner of every node: removing self loops only the
// owner's opponent could use, renumbering priorities densely, raising
// priorities no play can notice, and lowering to 0 priorities that are never
// the greatest on a cycle. Defined slots only.
//
// New games with the same winners: owners alternating along every edge,
// escape moves into small cycles lost by the mover, dead ends closed by losing
// self loops, renumbered nodes and priorities, and games with added nodes. In
// a game built by a transformation the given defined nodes keep their numbers
// (unless the operation renumbers) and added nodes follow from the given slot
// count upwards; undefined slots of the given game are fresh default slots in
// the result, as in pg_copy. Operations that read owners reject a defined node
// whose owner is neither 0 nor 1 (InvalidArgument), and sizes beyond the range
// of node ids are rejected too.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "torvane/src/paritygame/paritygame.hpp"

namespace Transformations {

using Paritygame::node;
using Paritygame::paritygame;
using Paritygame::player;
using Paritygame::priority;
using Paritygame::solution;
using Paritygame::solver_result;
using Paritygame::strategy;

// ---------------------------------------------------------------------------
// In-place priority simplifications

// Nodes whose self loop was deleted, in descending node order. A loop that is
// a node's only move stays.
std::vector<node> remove_useless_self_cycles_inplace(paritygame& g);
// The map from new priority to the (greatest) old one, -1 where none.
std::vector<priority> compact_prio_inplace(paritygame& g, bool merge);
void priority_propagation_inplace(paritygame& g);
void anti_propagation_inplace(paritygame& g);

// ---------------------------------------------------------------------------
// Alternating, escape-cycle and total transformations

// Every edge between nodes of one owner passes through an inserted node of the
// other owner (priority 0, the target's description followed by "'"). With
// completion, a dead end becomes a two-node cycle lost by its owner.
paritygame alternating_transformation(const paritygame& g, bool complete_dead_ends);
// Solution and strategy of the alternating game read on the given game's
// slots; a choice of an inserted node becomes that node's target. A node that
// is a dead end of the given game gets no choice (-1).
solver_result alternating_revertive_restriction(const paritygame& g, const paritygame& alternating,
                                                const solution& sol, const strategy& str);
// The same construction on a lazily explored game: node 2i stands for i and
// 2i + 1 is its inserted node; dead ends are not completed.
Paritygame::partial_paritygame partialpg_alternating_transformation(const Paritygame::partial_paritygame& pg);
// The answer for node v of the given game: the answer for 2v with its choice
// halved.
std::pair<player, std::optional<node>> partialpg_alternating_revertive_restriction(
    const Paritygame::partial_solution& sol, node v);

// Priorities raised by 2 and an extra move for every node into a cycle of four
// added nodes that the mover loses; with the return flag a fifth added node
// leads to node 0. Needs at least one slot. The winners on the given slots are
// those of the given game.
paritygame cheap_escape_cycles_transformation(const paritygame& g, bool return_node);

// Every defined dead end gets a self loop with the priority its owner loses.
void total_transformation_inplace(paritygame& g);
// Drops the choices of the dead ends of g, the game as it was before
// total_transformation_inplace.
void total_revertive_restriction_inplace(const paritygame& g, strategy& str);

// ---------------------------------------------------------------------------
// Renumbering transformations

// A game with node maps: new_to_old per new node, old_to_new per old slot
// (-1 for a slot without a new node).
struct renumbered_game {
  paritygame game;
  std::vector<node> new_to_old;
  std::vector<node> old_to_new;
};

// The defined slots, renumbered in ascending order; edges into undefined
// slots are dropped.
renumbered_game compress_nodes(const paritygame& g);
// All slots ordered by ascending priority (undefined slots first, ties in
// ascending node order).
renumbered_game sort_game_by_prio(const paritygame& g);
// Strictly increasing priorities along the node numbers, parities kept; meant
// for a game sorted by priority.
void uniquize_sorted_prios_inplace(paritygame& g);
// Distinct priorities with parities and the order of different priorities
// kept; equal priorities are spread in ascending node order.
void uniquize_prios_inplace(paritygame& g);
// Priorities p become M - p, M the greatest priority rounded up to even: the
// least priority seen infinitely often decides in the result. Needs at least
// one slot.
paritygame min_max_swap_transformation(const paritygame& g);
// Node i becomes i + k (k >= 0); slots 0 .. k - 1 stay undefined.
paritygame shift_game(const paritygame& g, int k);
// The games side by side in list order, without edges between them.
paritygame combine_games(const std::vector<paritygame>& games);

// ---------------------------------------------------------------------------
// Node-adding transformations. "The greatest node" is the first node of
// greatest priority. Each returns a new game; the given game's winners hold on
// its slots.

// Joins the leaf components through one pair of added nodes per player that
// owns a leaf entry. With at most one component the result is a copy of the
// given game (same size).
paritygame single_scc_transformation(const paritygame& g);
// Puts the priorities missing below the greatest one on a chain between the
// greatest node and its successors. With none missing the result is a copy of
// the given game (same size).
paritygame anti_priority_compactation_transformation(const paritygame& g);
// A chain of all priorities 0 .. k from the greatest node back to itself,
// k not good for its owner. Needs a defined node.
paritygame increase_priority_occurrence(const paritygame& g);
// A node whose priority is not good for its owner hands its choice, through
// an added node of priority 0, to that owner; the node itself goes to the
// opponent.
paritygame prio_alignment_transformation(const paritygame& g);
// Every node with a self loop gets an added node of its priority, owned by
// its opponent, with the single edge to it.
paritygame bouncing_node_transformation(const paritygame& g);
// A node with d > 2 successors also gets a chain of d - 2 two-way choices
// (priority 0, its owner) over the same successors.
paritygame normal_form_translation(const paritygame& g);
// Solution and strategy of the translated game read on the given game's slots;
// a choice into a chain follows the strategy to the successor it reaches.
solver_result normal_form_revertive_translation(const paritygame& g, const solution& sol, const strategy& str);
// Every edge i -> j passes through the added node n + j (priority 0, the
// opponent of j's owner); n + j is defined when j is.
paritygame dummy_transformation(const paritygame& g);

} // namespace Transformations
