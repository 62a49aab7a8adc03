// The switching rule "switchbest": each step rebuilds player 0's strategy by
// backward induction. It fixes the part of the game whose play is settled
// (player 0 nodes without a second choice that is as good as the current
// one, player 1 nodes restricted to their best answers), then walks back
// from it, estimating the valuation of every node it reaches and letting
// each player 0 node take the successor with the best estimate.
#pragma once

#include <vector>

#include "qorlib/src/data/qorexceptions.hpp"
#include "torvane/src/solvers/stratimpralgs.hpp"

namespace Switch_globally_best {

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
  if (list.empty()) throw Qorexceptions::Failure("Switch_globally_best.list_max: empty list");
  T m = list[0];
  for (std::size_t i = 1; i < list.size(); ++i)
    if (less(m, list[i])) m = list[i];
  return m;
}

// The step. Fails with "impossible" or "crap" when the backward pass meets a
// state it cannot continue from.
strategy improvement_policy_optimize_all_globally(const paritygame& game, const node_total_ordering& ord,
                                                  const strategy& s, const game_valuation& v);

// The back end of "switchbest".
solver_result strategy_improvement_optimize_all_globally_policy(const paritygame& game);

// Enters "switchbest" in the rule registry.
void register_();

} // namespace Switch_globally_best
