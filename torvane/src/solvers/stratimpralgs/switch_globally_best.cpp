/*
 * Computes a complete new player 0 strategy in each step instead of switching single edges. The
 * step builds a pruned flat graph, peels it down to a core in which play can stay, and then
 * spreads outwards from that core along backward edges. A marked node has its final estimate in
 * v2, and marking it may settle its predecessors, which wait in a queue. When the queue runs dry,
 * one player 1 node is settled early to get things moving again. The step keeps nothing between
 * calls, so the back end runs it with an empty rule state.
 */
#include "torvane/src/solvers/stratimpralgs/switch_globally_best.hpp"

#include <cstddef>
#include <functional>
#include <queue>
#include <set>

#include "torvane/src/paritygame/univsolve.hpp"

namespace Switch_globally_best {

using Stratimpralgs::valuation_at;
using Qorexceptions::Failure;
using Stratimpralgs::node_valuation;
using Stratimpralgs::node_valuation_ordering;

namespace {

std::size_t u(int x) { return static_cast<std::size_t>(x); }

// Flat adjacency of the game with player 0's worse edges removed: forward
// lists ascending per node, backward lists naming the edge they mirror.
struct graph {
  // The start arrays hold one entry more than there are nodes, so x owns the entries from
  // fstart[x] up to fstart[x + 1]. bedge leads from a backward entry to its forward edge, so a
  // flag kept per forward edge can be read from either side.
  std::vector<int> fstart, target, bstart, source, bedge;
  int succ_count(node x) const { return fstart[u(x) + 1] - fstart[u(x)]; }
};

// A set of nodes handed out least first.
class least_first {
public:
  // The flag in in_ keeps a node from being queued twice. take clears it, because a node taken too
  // early must be able to return when another of its successors is marked.
  explicit least_first(int n) : in_(u(n), 0) {}
  void add(node x) {
    if (in_[u(x)]) return;
    in_[u(x)] = 1;
    heap_.push(x);
  }
  bool empty() const { return heap_.empty(); }
  node take() {
    const node x = heap_.top();
    heap_.pop();
    in_[u(x)] = 0;
    return x;
  }

private:
  std::vector<char> in_;
  std::priority_queue<node, std::vector<node>, std::greater<node>> heap_;
};

} // namespace

strategy improvement_policy_optimize_all_globally(const paritygame& game, const node_total_ordering& ord,
                                                  const strategy& s, const game_valuation& v) {
  const int n = game.size();
  if (s.size() != u(n) || v.size() != u(n))
    throw Qorexceptions::InvalidArgument(
        "Switch_globally_best.improvement_policy_optimize_all_globally: strategy or valuation of the wrong length");
  const auto cmp = [&](const node_valuation& a, const node_valuation& b) {
    return node_valuation_ordering(game, ord, a, b);
  };
  const auto owner = [&game](node x) { return game[x].owner; };

  // The game without the successors of player 0 nodes that are strictly
  // worse than the current choice.
  graph dg;
  dg.fstart.assign(u(n) + 1, 0);
  for (node i = 0; i < n; ++i) {
    if (game.defined(i)) {
      const node c = s[u(i)];
      // Only player 0 nodes with a current choice lose edges. The choice itself is kept without
      // comparing, and successors as good as it stay too, so such a node keeps its choice as an
      // edge.
      const bool prune = owner(i) == 0 && c >= 0;
      for (node j : game[i].successors)
        if (!prune || j == c || cmp(valuation_at(v, j), valuation_at(v, c)) >= 0) dg.target.push_back(j);
    }
    dg.fstart[u(i) + 1] = static_cast<int>(dg.target.size());
  }
  const int m = static_cast<int>(dg.target.size());
  dg.bstart.assign(u(n) + 1, 0);
  // Counts each node's incoming edges one slot to the right, so that the running sum turns counts
  // into start offsets. For three nodes and targets 1, 1, 2 the counts 0, 0, 2, 1 become 0, 0, 2,
  // 3.
  for (int e = 0; e < m; ++e) ++dg.bstart[u(dg.target[u(e)]) + 1];
  for (int i = 0; i < n; ++i) dg.bstart[u(i) + 1] += dg.bstart[u(i)];
  dg.source.resize(u(m));
  dg.bedge.resize(u(m));
  {
    // Holds the next free slot per node; a copy is advanced so that bstart keeps the offsets.
    std::vector<int> fill(dg.bstart.begin(), dg.bstart.end() - 1);
    for (node i = 0; i < n; ++i)
      for (int e = dg.fstart[u(i)]; e < dg.fstart[u(i) + 1]; ++e) {
        const int k = fill[u(dg.target[u(e)])]++;
        dg.source[u(k)] = i;
        dg.bedge[u(k)] = e;
      }
  }

  // dg2: player 1 nodes keep only their best answers, player 0 nodes with a
  // choice leave; then every node that cannot stay inside leaves too.
  std::vector<char> in2(u(n), 0), edge2(u(m), 1);
  std::vector<node> work;
  for (node i = 0; i < n; ++i) {
    if (!game.defined(i)) continue;
    if (owner(i) == 1) {
      // Player 1 prefers low valuations, so edges strictly above the best answer are dropped and
      // ties stay.
      const node b = Stratimpralgs::best_decision_by_valuation_ordering(game, ord, v, i);
      for (int e = dg.fstart[u(i)]; e < dg.fstart[u(i) + 1]; ++e)
        if (cmp(valuation_at(v, dg.target[u(e)]), valuation_at(v, b)) > 0) edge2[u(e)] = 0;
      in2[u(i)] = 1;
    } else if (dg.succ_count(i) <= 1) {
      in2[u(i)] = 1;
    }
  }
  std::vector<int> out2(u(n), 0);
  for (node i = 0; i < n; ++i) {
    if (!in2[u(i)]) continue;
    for (int e = dg.fstart[u(i)]; e < dg.fstart[u(i) + 1]; ++e)
      if (edge2[u(e)] && in2[u(dg.target[u(e)])]) ++out2[u(i)];
    if (out2[u(i)] == 0) work.push_back(i);
  }
  // Which nodes leave does not depend on the order they are taken in.
  while (!work.empty()) {
    const node x = work.back();
    work.pop_back();
    in2[u(x)] = 0;
    for (int k = dg.bstart[u(x)]; k < dg.bstart[u(x) + 1]; ++k) {
      const node p = dg.source[u(k)];
      // Only edges counted in out2 are taken off again, so a node reaches zero once and is queued
      // once. Nodes that remain each have an edge to another remaining node or to themselves.
      if (in2[u(p)] && edge2[u(dg.bedge[u(k)])] && --out2[u(p)] == 0) work.push_back(p);
    }
  }

  game_valuation v2 = v;
  strategy s2 = s;
  std::vector<char> marked(u(n), 0);
  std::vector<int> marked_succ(u(n), 0);
  std::set<node> t_nodes;  // unmarked player 1 nodes with a marked successor
  int unmarked = 0;
  least_first s1(n);

  const auto mark = [&](node x) {
    // Must run once per node, since it lowers unmarked and raises the predecessors' counts each
    // time. Callers make sure that x is still unmarked.
    marked[u(x)] = 1;
    --unmarked;
    t_nodes.erase(x);
    for (int k = dg.bstart[u(x)]; k < dg.bstart[u(x) + 1]; ++k) {
      const node p = dg.source[u(k)];
      ++marked_succ[u(p)];
      if (!marked[u(p)] && owner(p) == 1) t_nodes.insert(p);
    }
  };
  const auto add_preds = [&](node x) {
    for (int k = dg.bstart[u(x)]; k < dg.bstart[u(x) + 1]; ++k) s1.add(dg.source[u(k)]);
  };
  // The best marked successor for the owner; ties keep the smaller index.
  const auto compute_update = [&](node x) {
    node c = -1;
    for (int e = dg.fstart[u(x)]; e < dg.fstart[u(x) + 1]; ++e) {
      const node j = dg.target[u(e)];
      if (!marked[u(j)]) continue;
      if (c < 0) {
        c = j;
        continue;
      }
      // The comparison is strict and targets ascend, which is what leaves the smaller index in
      // place on ties.
      const int r = cmp(v2[u(c)], v2[u(j)]);
      if (owner(x) == 0 ? r < 0 : r > 0) c = j;
    }
    if (c < 0) throw Failure("Switch_globally_best.compute_update: node " + std::to_string(x) + " has no marked successor");
    return c;
  };
  const auto estimate = [&](node x, node through) {
    // Extends the estimate of the chosen successor by one step: same cycle, x added to the path,
    // length one greater.
    const node_valuation& t = v2[u(through)];
    return node_valuation{t.cycle, Stratimpralgs::path_set_add(game, ord, x, t.path), t.length + 1};
  };

  for (node i = 0; i < n; ++i)
    if (game.defined(i)) ++unmarked;
  for (node i = 0; i < n; ++i)
    if (in2[u(i)]) mark(i);
  for (node i = 0; i < n; ++i)
    if (marked[u(i)]) add_preds(i);

  while (unmarked > 0) {
    while (!s1.empty()) {
      const node x = s1.take();
      if (marked[u(x)]) continue;
      // Once each remaining successor is marked, their estimates no longer change and the owner
      // can choose for good. Otherwise the node is dropped from the queue and comes back through
      // add_preds.
      if (marked_succ[u(x)] == dg.succ_count(x)) {
        const node c = compute_update(x);
        v2[u(x)] = estimate(x, c);
        if (owner(x) == 0) s2[u(x)] = c;
        mark(x);
        add_preds(x);
      } else if (owner(x) == 1) {
        for (int e = dg.fstart[u(x)]; e < dg.fstart[u(x) + 1]; ++e) {
          const node j = dg.target[u(e)];
          // x is unmarked, so v2 still holds its old valuation here.
          if (marked[u(j)] && cmp(estimate(x, j), v2[u(x)]) == 0) throw Failure("impossible");
        }
      }
    }
    if (unmarked == 0) break;
    // Without a candidate the loop below would leave chosen at -1, which is then used as an index.
    if (t_nodes.empty()) throw Failure("crap");
    // The player 1 node whose best marked answer is least, the highest on
    // ties.
    node chosen = -1;
    node_valuation least;
    for (auto it = t_nodes.rbegin(); it != t_nodes.rend(); ++it) {
      node_valuation e = estimate(*it, compute_update(*it));
      if (chosen < 0 || cmp(least, e) > 0) {
        chosen = *it;
        least = std::move(e);
      }
    }
    // Only queues the predecessors; they are examined in the next round, after mark has updated
    // their counts.
    add_preds(chosen);
    v2[u(chosen)] = std::move(least);
    mark(chosen);
  }
  return s2;
}

solver_result strategy_improvement_optimize_all_globally_policy(const paritygame& game) {
  // The adapter wraps a step without memory into the policy type that the loop expects, so the
  // rule state passed below can stay empty.
  static const Stratimpralgs::improvement_policy policy =
      Stratimpralgs::improvement_policy_no_user_data(improvement_policy_optimize_all_globally);
  return Stratimpralgs::strategy_improvement_p(game, Stratimpralgs::initial_strategy_by_last_edge,
                                               Stratimpralgs::node_total_ordering_by_position, policy,
                                               Stratimpralgs::rule_state(), false, "STRIMPR_GLOOPT");
}

void register_() {
  Stratimpralgs::register_sub_solver(
      [](paritygame& game) {
        return Univsolve::universal_solve_global(strategy_improvement_optimize_all_globally_policy, game);
      },
      "switchbest", "sb", "best combination of switches policy iteration");
}

} // namespace Switch_globally_best
