#include "torvane/src/paritygame/transformations.hpp"

#include <algorithm>
#include <cstdint>

namespace Transformations {

using namespace Paritygame;

std::vector<node> remove_useless_self_cycles_inplace(paritygame& g) {
  std::vector<node> removed;
  for (node i = 0; i < g.size(); ++i) {
    const node_slot& s = g[i];
    if (s.priority < 0 || prio_good_for_player(s.priority, s.owner)) continue;
    if (s.successors.size() > 1 && s.successors.contains(i)) {
      pg_del_edge(g, i, i);
      removed.push_back(i);
    }
  }
  std::reverse(removed.begin(), removed.end());
  return removed;
}

std::vector<priority> compact_prio_inplace(paritygame& g, bool merge) {
  // The distinct priorities, ascending. When they lie in a range not much
  // wider than the number of nodes, a table over the range replaces sorting
  // and searching.
  priority lo = -1, hi = -1;
  std::size_t defined = 0;
  for (node i = 0; i < g.size(); ++i) {
    const priority p = g[i].priority;
    if (p < 0) continue;
    if (lo < 0 || p < lo) lo = p;
    if (p > hi) hi = p;
    ++defined;
  }
  const bool dense = defined > 0 && static_cast<std::uint64_t>(hi - lo) < 4 * static_cast<std::uint64_t>(defined) + 64;
  std::vector<int> rank;  // dense: index in old of priority lo + j
  std::vector<priority> old;
  if (dense) {
    rank.assign(static_cast<std::size_t>(hi - lo) + 1, -1);
    for (node i = 0; i < g.size(); ++i)
      if (g[i].priority >= 0) rank[static_cast<std::size_t>(g[i].priority - lo)] = 0;
    for (std::size_t j = 0; j < rank.size(); ++j)
      if (rank[j] == 0) {
        rank[j] = static_cast<int>(old.size());
        old.push_back(lo + static_cast<priority>(j));
      }
  } else {
    for (node i = 0; i < g.size(); ++i)
      if (g[i].priority >= 0) old.push_back(g[i].priority);
    std::sort(old.begin(), old.end());
    old.erase(std::unique(old.begin(), old.end()), old.end());
  }
  // New value of each distinct old priority, ascending.
  std::vector<priority> fresh(old.size());
  priority cur = 0;
  for (std::size_t k = 0; k < old.size(); ++k) {
    const priority p = old[k];
    if (k == 0) {
      cur = p % 2;
    } else {
      const priority last = old[k - 1];
      if (!(merge && p % 2 == last % 2)) cur += p % 2 != last % 2 ? 1 : 2;
    }
    fresh[k] = cur;
  }
  std::vector<priority> map(static_cast<std::size_t>(cur + 1), -1);
  for (std::size_t k = 0; k < old.size(); ++k) map[static_cast<std::size_t>(fresh[k])] = old[k];
  for (node i = 0; i < g.size(); ++i) {
    const priority p = g[i].priority;
    if (p < 0) continue;
    const std::size_t k = dense ? static_cast<std::size_t>(rank[static_cast<std::size_t>(p - lo)])
                                : static_cast<std::size_t>(std::lower_bound(old.begin(), old.end(), p) - old.begin());
    pg_set_priority(g, i, fresh[k]);
  }
  return map;
}

namespace {

// x + 1 without leaving the range of priorities.
priority next_above(priority x) { return x == INT64_MAX ? x : x + 1; }

struct interval {
  priority low = -1, high = -1;
  bool set() const { return low >= 0 || high >= 0; }
  void widen(priority x) {
    if (!set()) {
      low = high = x;
    } else if (x < low) {
      low = x;
    } else if (x > high) {
      high = x;
    }
  }
  void unset() { low = high = -1; }
};

priority min_prio(const paritygame& g, const nodeset& s) {
  priority m = -1;
  for (node u : s)
    if (m < 0 || g[u].priority < m) m = g[u].priority;
  return m;
}

} // namespace

void priority_propagation_inplace(paritygame& g) {
  const int n = g.size();
  std::vector<interval> succ_iv(static_cast<std::size_t>(n)), pred_iv(static_cast<std::size_t>(n));
  std::vector<node> queue;  // duplicate-free: a node waits at most once
  std::vector<char> waiting(static_cast<std::size_t>(n), 0);
  std::size_t head = 0;
  auto enqueue = [&](node v) {
    if (waiting[static_cast<std::size_t>(v)]) return;
    waiting[static_cast<std::size_t>(v)] = 1;
    queue.push_back(v);
  };
  for (node v = 0; v < n; ++v)
    if (g[v].priority >= 0) enqueue(v);
  while (head < queue.size()) {
    const node v = queue[head++];
    waiting[static_cast<std::size_t>(v)] = 0;
    if (head > 4096 && head * 2 > queue.size()) {
      queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(head));
      head = 0;
    }
    const node_slot& s = g[v];
    const priority pr = s.priority;
    const priority m = std::max(min_prio(g, s.predecessors), min_prio(g, s.successors));
    const priority t = std::max(m, pr);
    for (node u : s.predecessors)
      if (g[u].priority <= t) succ_iv[static_cast<std::size_t>(u)].widen(next_above(t));
    for (node u : s.successors)
      if (g[u].priority <= t) pred_iv[static_cast<std::size_t>(u)].widen(next_above(t));
    if (pr >= m) continue;
    pg_set_priority(g, v, m);
    interval& si = succ_iv[static_cast<std::size_t>(v)];
    interval& pi = pred_iv[static_cast<std::size_t>(v)];
    if (si.set() && si.low <= m)
      for (node u : s.successors)
        if (g[u].priority < m) enqueue(u);
    if (pi.set() && pi.low <= m)
      for (node u : s.predecessors)
        if (g[u].priority < m) enqueue(u);
    for (interval* iv : {&si, &pi}) {
      if (!iv->set()) continue;
      if (m >= iv->high)
        iv->unset();
      else if (iv->low <= m)
        iv->low = next_above(m);
    }
  }
}

// A forward search from i through nodes of priority below i's finds a cycle
// on which i's priority is the greatest exactly when the same search over
// predecessors does, so one direction decides.
void anti_propagation_inplace(paritygame& g) {
  const int n = g.size();
  std::vector<node> stack;
  for (node i = 0; i < n; ++i) {
    const priority p = g[i].priority;
    if (p <= 0) continue;
    detail::scratch visited(n);
    stack.clear();
    stack.push_back(i);
    bool found = false;
    while (!stack.empty() && !found) {
      const node x = stack.back();
      stack.pop_back();
      for (node w : g[x].successors) {
        if (w == i) {
          found = true;
          break;
        }
        if (g[w].priority < p && !visited.has(w)) {
          visited.set(w, 1);
          stack.push_back(w);
        }
      }
    }
    if (!found) pg_set_priority(g, i, 0);
  }
}

} // namespace Transformations
