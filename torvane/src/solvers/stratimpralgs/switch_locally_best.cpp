/*
 * Computes improvement steps for strategy iteration from a strategy and its valuation. Two of them
 * change a single node: they share one list of improvable nodes and differ in how list_max ranks
 * it. The third values player 1's answer in a dual game and lets that second valuation choose
 * among the successors that do not worsen a node. The steps keep nothing between calls and return
 * a new strategy, so the back ends pass an empty rule_state to the generic improvement loop.
 */
#include "torvane/src/solvers/stratimpralgs/switch_locally_best.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "torvane/src/paritygame/univsolve.hpp"

namespace Switch_locally_best {

using Stratimpralgs::valuation_at;
using Univsolve::universal_solve_global;

using Stratimpralgs::node_valuation;
using Stratimpralgs::node_valuation_ordering;

namespace {

// Switching node i to b is a strict gain under the valuation the list was built from.
struct candidate {
  node i;
  node b;
};

// The improvable nodes with their best successors, highest node first.
std::vector<candidate> candidates(const paritygame& game, const node_total_ordering& ord, const strategy& s,
                                  const game_valuation& v) {
  std::vector<candidate> list;
  // The smaller size bounds the loop, so neither the strategy nor the game is indexed past its
  // end.
  const node n = static_cast<node>(std::min(s.size(), static_cast<std::size_t>(game.size())));
  for (node i = 0; i < n; ++i) {
    const node c = s[static_cast<std::size_t>(i)];
    if (c < 0) continue;
    const node b = Stratimpralgs::best_decision_by_valuation_ordering(game, ord, v, i);
    // A tie is no candidate, so an empty list means that no single switch improves the strategy.
    if (node_valuation_ordering(game, ord, valuation_at(v, c), valuation_at(v, b)) < 0) list.push_back({i, b});
  }
  // Built by putting each new candidate in front.
  std::reverse(list.begin(), list.end());
  return list;
}

} // namespace

strategy improvement_policy_optimize_best_locally(const paritygame& game, const node_total_ordering& ord,
                                                  const strategy& s, const game_valuation& v) {
  const std::vector<candidate> list = candidates(game, ord, s, v);
  strategy result = s;
  if (list.empty()) return result;
  // Ties fall to the highest node because the list descends and list_max moves on only for a
  // strictly greater entry: with nodes 5 and 2 equal, 5 comes first and stays.
  const candidate best = Switch_locally_best::list_max(list, [&](const candidate& x, const candidate& y) {
    return node_valuation_ordering(game, ord, valuation_at(v, x.b), valuation_at(v, y.b)) < 0;
  });
  result[static_cast<std::size_t>(best.i)] = best.b;
  return result;
}

strategy improvement_policy_optimize_worst_locally(const paritygame& game, const node_total_ordering& ord,
                                                   const strategy& s, const game_valuation& v) {
  const std::vector<candidate> list = candidates(game, ord, s, v);
  strategy result = s;
  if (list.empty()) return result;
  // The switch is judged by the target's valuation passed through the node;
  // the length is left as it is.
  std::vector<std::pair<candidate, node_valuation>> estimated;
  estimated.reserve(list.size());
  for (const candidate& c : list) {
    const node_valuation& t = valuation_at(v, c.b);
    estimated.emplace_back(c, node_valuation{t.cycle, Stratimpralgs::path_set_add(game, ord, c.i, t.path), t.length});
  }
  const auto worst = Switch_locally_best::list_max(estimated, [&](const auto& x, const auto& y) {
    // The test is turned round, so list_max ends on the smallest estimate; on equal estimates the
    // higher node, met first, stays.
    return node_valuation_ordering(game, ord, x.second, y.second) > 0;
  });
  result[static_cast<std::size_t>(worst.first.i)] = worst.first.b;
  return result;
}

// Raising a priority by one flips its parity, and exchanging owners makes player 1's nodes player
// 0's, so t can be valued as a player 0 strategy. A player 1 node of priority 3 becomes a player 0
// node of priority 4. The change is made on a copy, leaving the caller's game as it was.
game_valuation evaluate_player1_strategy(const paritygame& game, const node_total_ordering& ord, const strategy& t) {
  paritygame dual = Paritygame::pg_copy(game);
  for (node i = 0; i < dual.size(); ++i)
    if (dual.defined(i)) {
      Paritygame::pg_set_priority(dual, i, dual[i].priority + 1);
      Paritygame::pg_set_owner(dual, i, Paritygame::plr_opponent(dual[i].owner));
    }
  return Stratimpralgs::evaluate_strategy(dual, ord, t);
}

strategy improvement_policy_by_counterstrategy(const paritygame& game, const node_total_ordering& ord,
                                               const strategy& s, const game_valuation& v) {
  const strategy none(static_cast<std::size_t>(game.size()), -1);
  // The strategy passed is all -1 rather than s, so player 0's current choices enter only through
  // v.
  const strategy t = Stratimpralgs::winning_strategies(game, ord, none, v);
  const game_valuation w = evaluate_player1_strategy(game, ord, t);
  strategy next(s.size(), -1);
  bool changed = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const node c = s[i];
    if (c < 0) continue;
    const node ni = static_cast<node>(i);
    // The successors at least as good as the current choice (c among them).
    std::vector<node> good;
    for (node y : game.at(ni).successors)
      if (Stratimpralgs::node_valuation_total_ordering(game, ord, v, y, c) >= 0) good.push_back(y);
    // The filter keeps the order of the successor set, which of_sorted needs.
    const Paritygame::nodeset f_set = Paritygame::nodeset::of_sorted(good);
    if (f_set.empty()) Qorexceptions::index_out_of_bounds();  // c is no successor of the node
    // Here w ranks the successors, while v has already decided which may take part. The comparison
    // is made on the original game, not on the dual.
    const node f = Paritygame::ns_max(f_set, [&](node cand, node x) {
      return Stratimpralgs::node_valuation_total_ordering(game, ord, w, x, cand) >= 0;
    });
    // The filter above used the total order, which can place f over c although their valuations
    // tie; the node then keeps c.
    next[i] = node_valuation_ordering(game, ord, valuation_at(v, c), valuation_at(v, f)) < 0 ? f : c;
    changed = changed || next[i] != c;
  }
  // The pick by w can land on c or on a tie at every node even though v still allows a strict
  // gain, so the all-switch step takes over to keep the loop moving.
  if (!changed) return Stratimpralgs::improvement_policy_optimize_all_locally(game, ord, s, v);
  return next;
}

solver_result strategy_improvement_optimize_best_locally_policy(const paritygame& game) {
  // Built on the first call and shared by later ones, which is possible because the rule holds no
  // data of its own.
  static const Stratimpralgs::improvement_policy policy =
      Stratimpralgs::improvement_policy_no_user_data(improvement_policy_optimize_best_locally);
  return Stratimpralgs::strategy_improvement(game, Stratimpralgs::initial_strategy_by_best_reward,
                                             Stratimpralgs::node_total_ordering_by_position, policy,
                                             Stratimpralgs::rule_state(), false, "STRIMPR_LOCOPTBEST");
}

solver_result strategy_improvement_optimize_worst_locally_policy(const paritygame& game) {
  static const Stratimpralgs::improvement_policy policy =
      Stratimpralgs::improvement_policy_no_user_data(improvement_policy_optimize_worst_locally);
  return Stratimpralgs::strategy_improvement_p(game, Stratimpralgs::initial_strategy_by_last_edge,
                                               Stratimpralgs::node_total_ordering_by_position, policy,
                                               Stratimpralgs::rule_state(), false, "STRIMPR_LOCOPTWORST");
}

solver_result strategy_improvement_by_counterstrategy_policy(const paritygame& game) {
  static const Stratimpralgs::improvement_policy policy =
      Stratimpralgs::improvement_policy_no_user_data(improvement_policy_by_counterstrategy);
  return Stratimpralgs::strategy_improvement_p(game, Stratimpralgs::initial_strategy_by_last_edge,
                                               Stratimpralgs::node_total_ordering_by_position, policy,
                                               Stratimpralgs::rule_state(), false, "STRIMPR_BYCOU");
}

void register_() {
  Stratimpralgs::register_sub_solver(
      [](paritygame& game) { return universal_solve_global(strategy_improvement_optimize_best_locally_policy, game); },
      "strimprlocbest", "sibe", "use strategy improvement w. single best local optimization");
  Stratimpralgs::register_sub_solver(
      [](paritygame& game) { return universal_solve_global(strategy_improvement_optimize_worst_locally_policy, game); },
      "strimprlocwrst", "siwo", "use strategy improvement w. single worst local optimization");
}

} // namespace Switch_locally_best
