// Round-robin switching rules: each iteration switches one player 0 edge,
// the first improving one met while walking the edges in a fixed cyclic
// order from where the previous iteration stopped. "switchroundrob" walks
// the nodes by index, each from a random successor up to its greatest one;
// "switchroundrobse" sorts the edges once by the roles that the node
// descriptions of two lower-bound game families give them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "torvane/src/solvers/stratimpralgs.hpp"

namespace Switch_cunningham {

using Paritygame::node;
using Paritygame::paritygame;
using Paritygame::solver_result;
using Paritygame::strategy;
using Stratimpralgs::game_valuation;
using Stratimpralgs::node_total_ordering;

// (v, w) with w a successor of v; (-1, -1) stands for no edge.
using edge = std::pair<node, node>;
inline constexpr edge no_edge{-1, -1};

// The edge after the given one in the cyclic order, on the game the policy
// is handed.
using next_function = std::function<edge(const paritygame&, const edge&)>;

// The rule state: where the walk stands and how it goes on.
struct roundrobin_state {
  edge current;
  next_function next;
};

// Switches the first improving edge from the state's edge on and keeps that
// edge as the next start. The state travels in a Stratimpralgs::rule_state.
// Fails when there is no edge to start from or no player 0 edge improves.
std::pair<strategy, Stratimpralgs::rule_state> improvement_policy_optimize_roundrobin(
    const paritygame& game, const node_total_ordering& ord, Stratimpralgs::rule_state state, const strategy& s,
    const game_valuation& v);

// A random edge of the first node after v (cyclically) that player 1 does
// not own; undefined slots and nodes without successors are passed over.
// no_edge when there is no such node.
edge improvement_policy_optimize_roundrobin_default_first_edge(const paritygame& game, node v);
// The next successor of the same node, or the first edge of the next node.
edge improvement_policy_optimize_roundrobin_default_next(const paritygame& game, const edge& e);

// Comparator on edges: negative, zero or positive.
using edge_comparator = std::function<int(const paritygame&, const edge&, const edge&)>;

// Player 0's edges sorted by the comparator, with each edge's position.
class edge_ordering {
public:
  edge_ordering(const paritygame& game, std::vector<edge> sorted);
  const std::vector<edge>& edges() const { return edges_; }
  // The edge's place in edges(); NotFound for an edge that is not there.
  int position(const edge& e) const;

private:
  std::vector<int> start_;  // per node, the index of its first edge in rank_
  std::vector<node> succ_;  // the successors of player 0 nodes, by node
  std::vector<int> rank_;   // per successor entry, its position in edges_
  std::vector<edge> edges_;
};

edge_ordering improvement_policy_optimize_roundrobin_ordering_build(const paritygame& game,
                                                                    const edge_comparator& cmp);
// The first edge of the ordering (no_edge when it is empty).
edge improvement_policy_optimize_roundrobin_ordering_first(const paritygame& game, const edge_ordering& o);
// The edge after e, cyclically.
edge improvement_policy_optimize_roundrobin_ordering_next(const paritygame& game, const edge_ordering& o,
                                                          const edge& e);

// A node's description read as a letter and two numbers: none gives
// ('!', 0, 0), one character c gives (c, -1, -1), "c(i,j...)" gives (c, i, j)
// and "c" followed by a number i gives (c, i, -1). A number that does not
// read fails with "int_of_string".
struct node_code {
  char letter;
  std::int64_t i;
  std::int64_t j;
};
node_code description_code(const paritygame& game, node v);

// Edge orders of the two lower-bound families (the second for games with a
// node described "e0").
int lower_bound_construction_round_robin_compare(const paritygame& game, const edge& a, const edge& b);
int lower_bound_construction_round_robin_compare_exp(const paritygame& game, const edge& a, const edge& b);

solver_result strategy_improvement_optimize_roundrobin_policy(const paritygame& game);
solver_result strategy_improvement_optimize_roundrobin_policy_lower_bound(const paritygame& game);

// The first node in index order with this description.
std::optional<node> lookup_node(const paritygame& game, const std::string& desc);

// Enters "switchroundrob" and "switchroundrobse" in the rule registry.
void register_();

} // namespace Switch_cunningham
