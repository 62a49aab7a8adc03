// Switching rules that change one player 0 node per iteration:
// "strimprlocbest" switches the improvable node whose best successor has the
// greatest valuation, "strimprlocwrst" the one whose switch promises the
// smallest new valuation. A third rule answers player 1's counter-strategy;
// it is kept for experiments and not registered.
#pragma once

#include <vector>

#include "qorlib/src/data/qorexceptions.hpp"
#include "torvane/src/solvers/stratimpralgs.hpp"

namespace Switch_locally_best {

using Paritygame::node;
using Paritygame::paritygame;
using Paritygame::solver_result;
using Paritygame::strategy;
using Stratimpralgs::game_valuation;
using Stratimpralgs::node_total_ordering;

// The first of the maximal elements in list order: the running maximum m
// gives way to x only when less(m, x). An empty list is a failure.
template <class T, class Less>
T list_max(const std::vector<T>& list, Less&& less) {
  if (list.empty()) throw Qorexceptions::Failure("Switch_locally_best.list_max: empty list");
  T m = list[0];
  for (std::size_t i = 1; i < list.size(); ++i)
    if (less(m, list[i])) m = list[i];
  return m;
}
// The same on arrays.
template <class T, class Less>
T array_max(const std::vector<T>& a, Less&& less) {
  return list_max(a, std::forward<Less>(less));
}

// A copy of s in which the improvable node whose best successor has the
// greatest valuation is switched to it (the highest such node on ties); s
// itself when nothing improves.
strategy improvement_policy_optimize_best_locally(const paritygame& game, const node_total_ordering& ord,
                                                  const strategy& s, const game_valuation& v);
// As above with the node whose switch gives the smallest estimated valuation
// (the target's valuation with the node added to its path set).
strategy improvement_policy_optimize_worst_locally(const paritygame& game, const node_total_ordering& ord,
                                                   const strategy& s, const game_valuation& v);
// Switches every node to the successor, among those at least as good as its
// current choice, that is best against player 1's winning answer; falls back
// to the "switchall" step when that changes nothing.
strategy improvement_policy_by_counterstrategy(const paritygame& game, const node_total_ordering& ord,
                                               const strategy& s, const game_valuation& v);

// The valuation of a player 1 strategy t in the dual game (priorities raised
// by one, owners exchanged).
game_valuation evaluate_player1_strategy(const paritygame& game, const node_total_ordering& ord, const strategy& t);

// The back ends of the three rules.
solver_result strategy_improvement_optimize_best_locally_policy(const paritygame& game);
solver_result strategy_improvement_optimize_worst_locally_policy(const paritygame& game);
solver_result strategy_improvement_by_counterstrategy_policy(const paritygame& game);

// Enters "strimprlocbest" and "strimprlocwrst" in the rule registry.
void register_();

} // namespace Switch_locally_best
