/*
 * Tests an answer in two stages. Local checks first look at each defined node and its edges; then,
 * for each player, the graph left by fixing that player's choices in its region is searched for a
 * cycle won by the other. The order matters: the second stage follows the chosen successors
 * without testing them, relying on the first. Nodes with a negative priority count as undefined
 * and are left out of both.
 */
#include "torvane/test/support/strategycheck.hpp"

#include <algorithm>
#include <vector>

namespace Strategycheck {

using Paritygame::node;
using Paritygame::paritygame;

namespace {

// Strongly connected components of the graph on the nodes with alive[v],
// by an iterative two-pass search. Returns the component id per node (-1 for
// dead nodes).
std::vector<int> components(const std::vector<std::vector<node>>& succ, const std::vector<bool>& alive) {
  // The first pass records nodes as their search finishes; the second walks predecessors from the
  // last finished node back, so each walk stays within one component.
  const std::size_t n = succ.size();
  std::vector<std::vector<node>> pred(n);
  for (std::size_t v = 0; v < n; ++v)
    if (alive[v])
      for (node w : succ[v])
        if (alive[static_cast<std::size_t>(w)]) pred[static_cast<std::size_t>(w)].push_back(static_cast<node>(v));
  std::vector<node> order;
  std::vector<char> seen(n, 0);
  std::vector<std::pair<node, std::size_t>> stack;
  for (std::size_t s = 0; s < n; ++s) {
    if (!alive[s] || seen[s]) continue;
    seen[s] = 1;
    stack.emplace_back(static_cast<node>(s), 0);
    while (!stack.empty()) {
      auto& [v, i] = stack.back();
      const auto& out = succ[static_cast<std::size_t>(v)];
      if (i < out.size()) {
        // i is advanced before the push, since emplace_back may move the stack and leave v and i
        // dangling.
        const node w = out[i++];
        if (alive[static_cast<std::size_t>(w)] && !seen[static_cast<std::size_t>(w)]) {
          seen[static_cast<std::size_t>(w)] = 1;
          stack.emplace_back(w, 0);
        }
      } else {
        order.push_back(v);
        stack.pop_back();
      }
    }
  }
  std::vector<int> comp(n, -1);
  int k = 0;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (comp[static_cast<std::size_t>(*it)] >= 0) continue;
    std::vector<node> work{*it};
    comp[static_cast<std::size_t>(*it)] = k;
    while (!work.empty()) {
      const node v = work.back();
      work.pop_back();
      for (node u : pred[static_cast<std::size_t>(v)])
        if (comp[static_cast<std::size_t>(u)] < 0) {
          comp[static_cast<std::size_t>(u)] = k;
          work.push_back(u);
        }
    }
    ++k;
  }
  return comp;
}

// Whether some cycle of the graph restricted to alive nodes has a greatest
// priority of parity 1 - w. Repeatedly splits into components and drops the
// top priority of each non-trivial component when it is w's.
bool has_bad_cycle(const paritygame& g, const std::vector<std::vector<node>>& succ, std::vector<bool> alive, int w) {
  const std::size_t n = succ.size();
  while (true) {
    const std::vector<int> comp = components(succ, alive);
    int k = 0;
    for (std::size_t v = 0; v < n; ++v) k = std::max(k, comp[v] + 1);
    std::vector<int> size(static_cast<std::size_t>(k), 0);
    std::vector<bool> loop(static_cast<std::size_t>(k), false);
    std::vector<std::int64_t> top(static_cast<std::size_t>(k), -1);
    for (std::size_t v = 0; v < n; ++v) {
      if (comp[v] < 0) continue;
      const std::size_t c = static_cast<std::size_t>(comp[v]);
      ++size[c];
      top[c] = std::max(top[c], g[static_cast<node>(v)].priority);
      for (node x : succ[v])
        if (static_cast<std::size_t>(x) == v) loop[c] = true;
    }
    bool changed = false;
    for (std::size_t v = 0; v < n; ++v) {
      if (comp[v] < 0) continue;
      const std::size_t c = static_cast<std::size_t>(comp[v]);
      // A single node without a self loop lies on no cycle; dropping it leaves the other
      // components as they are, so changed stays false.
      if (size[c] == 1 && !loop[c]) {
        alive[v] = false;
        continue;
      }
      // A component is strongly connected, so some cycle passes through its top node and has that
      // priority as its greatest.
      if (top[c] % 2 != w) return true;
      // A bad cycle cannot contain these nodes, but one may remain without them: with w = 0 and
      // priorities 4, 3 and 1, dropping 4 leaves 3 on top if 3 and 1 still form a cycle, and the
      // next round returns true. Each repeated round has removed a node, so the loop ends.
      if (g[static_cast<node>(v)].priority == top[c]) {
        alive[v] = false;
        changed = true;
      }
    }
    if (!changed) return false;
  }
}

std::string at(node v, const std::string& what) { return "node " + std::to_string(v) + ": " + what; }

} // namespace

std::string check(const paritygame& g, const Paritygame::solution& sol, const Paritygame::strategy& str) {
  const int n = g.size();
  if (sol.size() < static_cast<std::size_t>(n) || str.size() < static_cast<std::size_t>(n))
    return "solution or strategy shorter than the game";
  for (node v = 0; v < n; ++v) {
    if (g[v].priority < 0) continue;
    const int w = sol[static_cast<std::size_t>(v)];
    if (w != 0 && w != 1) return at(v, "no winner");
    // A winning owner without successors fails the first test whatever its choice, while a losing
    // one passes the empty loop below; this is how dead ends count against their owner.
    if (g[v].owner == w) {
      const node c = str[static_cast<std::size_t>(v)];
      if (c < 0 || !g[v].successors.contains(c)) return at(v, "winner's choice is not a successor");
      if (sol[static_cast<std::size_t>(c)] != w) return at(v, "winner's choice leaves the region");
    } else {
      for (node x : g[v].successors)
        if (sol[static_cast<std::size_t>(x)] != w) return at(v, "opponent can leave the region");
    }
  }
  for (int w = 0; w < 2; ++w) {
    std::vector<std::vector<node>> succ(static_cast<std::size_t>(n));
    std::vector<bool> alive(static_cast<std::size_t>(n), false);
    for (node v = 0; v < n; ++v) {
      if (g[v].priority < 0 || sol[static_cast<std::size_t>(v)] != w) continue;
      alive[static_cast<std::size_t>(v)] = true;
      // Only the winner is bound to its strategy; the opponent keeps all its edges, so whatever it
      // could play is covered.
      if (g[v].owner == w)
        succ[static_cast<std::size_t>(v)].push_back(str[static_cast<std::size_t>(v)]);
      else
        succ[static_cast<std::size_t>(v)].assign(g[v].successors.begin(), g[v].successors.end());
    }
    if (has_bad_cycle(g, succ, alive, w)) return "player " + std::to_string(w) + " region has a losing cycle";
  }
  return "";
}

} // namespace Strategycheck
