// Randomised switching rules of the policy-iteration solver: random facet
// (with a fresh draw per removed edge, or with one removal order fixed per
// run), dual random facet, randomised Bland's rule, switching every node at
// random among its choices that are not worse, and switching one improving
// edge drawn uniformly. Also a transformation that removes relay nodes
// (priority 0, one successor) and counts how many input edges each remaining
// edge stands for, with a solve wrapper and a facet start that draws edges in
// proportion to those counts.
//
// Every rule runs the improvement loop with the check flag off; a step never
// changes the strategy it is given.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "torvane/src/paritygame/paritygame.hpp"
#include "torvane/src/solvers/stratimpralgs.hpp"

namespace Switch_random {

using Paritygame::node;
using Paritygame::paritygame;
using Paritygame::solver_result;
using Paritygame::strategy;
using Stratimpralgs::game_valuation;
using Stratimpralgs::node_total_ordering;
using Stratimpralgs::rule_state;

using edge = std::pair<node, node>;
// Edges in lexicographic order (node, then successor).
using edge_set = std::set<edge>;

// Registers "randomfacet", "randomfacetord", "dualrandomfacet", "randombland",
// "switchhalf" and "randomedge", in this order.
void register_();

// Re-seeds the process-wide generator at the start of a run. The source is
// the system by default; tests replace it to make runs repeatable.
std::function<void()>& self_init_source();
void self_init();

// ---------------------------------------------------------------------------
// Random facet

struct facet_node {
  // Position 0 holds the current choice, 1 .. boundary-1 the removed edges
  // (the most recent last), boundary .. end the present ones. Player 1 nodes
  // and undefined slots: boundary 0, no successors.
  int boundary = 0;
  std::vector<node> successors;
};

struct facet_state {
  std::vector<facet_node> facet_nodes;  // one per slot
  // Present edges that are not the current choice of their node.
  int present_count = 0;
  // The owner of every removed edge; the most recent one at the back.
  std::vector<node> removed_stack;
  // Only the ordered variant: all player 0 edges in a fixed random order.
  std::vector<edge> edge_order;
  // Present counts per node as a prefix-sum tree, so that the k-th present
  // edge in node order is found without scanning all nodes.
  std::vector<int> present_tree;
};

// The facet rules keep their state through this pointer and update it in
// place; the policy hands back the same pointer.
using facet_state_ptr = std::shared_ptr<facet_state>;

// Re-seeds the generator and puts every player 0 node's choice s0(i) at
// position 0 of its successors. A choice that is not a successor fails.
facet_state improvement_policy_vorobyov_init_edges(const paritygame& game, const strategy& s0);
// As above, plus the removal order: a random permutation of all player 0
// edges.
facet_state improvement_policy_vorobyovordered_init_edges(const paritygame& game, const strategy& s0);
// One random facet step over a facet_state_ptr: removes every present edge
// (each drawn uniformly among the present ones), then puts them back, the
// most recent first, until one is strictly better than its node's choice;
// that one is switched. At most one switch.
std::pair<strategy, rule_state> improvement_policy_vorobyov(const paritygame& game, const node_total_ordering& ord,
                                                            rule_state state, const strategy& s,
                                                            const game_valuation& v);
// The same with the removals in the fixed order of edge_order.
std::pair<strategy, rule_state> improvement_policy_vorobyovordered(const paritygame& game,
                                                                   const node_total_ordering& ord, rule_state state,
                                                                   const strategy& s, const game_valuation& v);

solver_result strategy_improvement_vorobyov_policy(const paritygame& game);         // "randomfacet"
solver_result strategy_improvement_vorobyovordered_policy(const paritygame& game);  // "randomfacetord"

// ---------------------------------------------------------------------------
// Dual random facet

struct dual_facet_frame {
  paritygame frame_game;  // private copy; player 0 edges are removed and added
  edge_set edges;         // the player 0 edges of the frame's sub-problem
  edge_set candidates;    // edges that may be added to frame_game
  int budget = 0;         // how many more edges may be added
};

// The frames of a run; the top frame at the back.
using dual_facet_stack = std::vector<dual_facet_frame>;

// One frame: a copy of the game (dead ends completed as the loop completes
// them), all its player 0 edges, no candidates, budget 0.
dual_facet_stack improvement_policy_vorobyov2_init_edges(const paritygame& game);
// One dual step over a dual_facet_stack (held by value in the state): pushes
// a frame of the strategy's edges while the top frame is improvable, pops
// frames whose budget or candidates are exhausted, and otherwise adds one
// improving candidate, drawn uniformly, to the top frame and switches it.
std::pair<strategy, rule_state> improvement_policy_vorobyov2(const paritygame& game, const node_total_ordering& ord,
                                                             rule_state state, const strategy& s,
                                                             const game_valuation& v);
solver_result strategy_improvement_vorobyov2_policy(const paritygame& game);  // "dualrandomfacet"

// ---------------------------------------------------------------------------
// Simple randomised rules

// Re-seeds the generator; all player 0 edges in a random order.
std::vector<edge> improvement_policy_randomizedbland_init_edges(const paritygame& game, const strategy& ignored);
// Switches the first edge of the order (a std::vector<edge> in the state)
// that is strictly better than its node's choice; none is NotFound.
std::pair<strategy, rule_state> improvement_policy_randomizedbland(const paritygame& game,
                                                                   const node_total_ordering& ord, rule_state state,
                                                                   const strategy& s, const game_valuation& v);
solver_result strategy_improvement_randomizedbland_policy(const paritygame& game);  // "randombland"

// Every node redraws its choice among the successors that are not worse;
// passes repeat while nothing changed and some node had a second candidate.
strategy improvement_policy_all_randomly(const paritygame& game, const node_total_ordering& ord, const strategy& s,
                                         const game_valuation& v);
solver_result strategy_improvement_all_randomly_policy(const paritygame& game);  // "switchhalf"

// One strictly improving edge, drawn uniformly; none: s unchanged.
strategy improvement_policy_single_randomly(const paritygame& game, const node_total_ordering& ord,
                                            const strategy& s, const game_valuation& v);
solver_result strategy_improvement_single_randomly_policy(const paritygame& game);  // "randomedge"

// One node drawn uniformly, then one of its successors that are not worse.
strategy improvement_policy_single_node_edge_randomly(const paritygame& game, const node_total_ordering& ord,
                                                      const strategy& s, const game_valuation& v);
solver_result strategy_improvement_single_node_edge_randomly_policy(const paritygame& game);

// ---------------------------------------------------------------------------
// Multiple edges

// Per slot: for a kept node the multiplicity of each successor of the
// transformed game in increasing order; empty for every other slot.
using multiplicity_table = std::vector<std::vector<int>>;

// Relay nodes (priority 0, one successor, whose chain of such nodes ends at
// another node) become undefined; every chain from a kept node becomes one
// edge to the chain's end, counted per input edge. A node of priority 0 with
// one successor whose chain only runs in a cycle of such nodes is kept, as
// the chain has no other end. An edge into an undefined slot fails.
std::pair<paritygame, multiplicity_table> multiple_edge_transformation(const paritygame& game);
// Gives every node of the input game that the solution leaves unsolved the
// winner at the end of its chain (and its edge when the node belongs to that
// winner). In place.
void multiple_edge_backtransformation(const paritygame& game, Paritygame::solution& sol, strategy& str);
using multiple_edge_solver =
    std::function<solver_result(const paritygame&, const multiplicity_table&)>;
// Transforms, compresses, solves and maps back.
solver_result multiple_edge_solve(const paritygame& game, const multiple_edge_solver& solve);

// [(5, 2), (7, 1)] -> [5, 5, 7]; a negative count fails.
std::vector<node> vorobyov_map_multiplicity(const std::vector<std::pair<node, int>>& counts);
// The pairs (a(k), r(k)); r shorter than a fails.
std::vector<std::pair<node, int>> comb(const std::vector<node>& a, const std::vector<int>& r);
// The facet start with every successor repeated by its multiplicity.
facet_state policy_vorobyov_multiple_edges_init_edges(const paritygame& game, const strategy& s0,
                                                      const multiplicity_table& mult);

} // namespace Switch_random
