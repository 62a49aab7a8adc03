/*
 * Solves small parity games by trying each positional strategy of a player and letting the
 * opponent answer in the graph that remains. best_for counts through the strategies, opponent_wins
 * finds the nodes lost under one of them from cycles and dead ends, and the largest region kept is
 * the answer. solve does this for both players independently and fails if the two regions do not
 * complement each other. Undefined slots, marked by a negative priority, are in neither region.
 */
#include "torvane/test/support/bruteforce.hpp"

#include <stdexcept>

namespace Bruteforce {

using Paritygame::node;
using Paritygame::paritygame;
using Paritygame::player;

namespace {

// Nodes u of the graph whose priority has parity q and that lie on a cycle
// inside the nodes of priority at most prio(u).
std::vector<bool> good_cycle_nodes(const paritygame& g, const std::vector<std::vector<node>>& succ, player q) {
  const int n = g.size();
  std::vector<bool> res(static_cast<std::size_t>(n), false);
  // Holds the last start node whose search visited a node, so nothing needs clearing between
  // searches.
  std::vector<int> seen(static_cast<std::size_t>(n), -1);
  for (node u = 0; u < n; ++u) {
    // A cycle has a node of its greatest priority, so testing u as that node is enough. On a cycle
    // of priorities 2 and 3, the 2 fails because 3 is above its bound, and the 3 counts for player
    // 1.
    const auto pu = g[u].priority;
    if (pu < 0 || pu % 2 != q) continue;
    // Depth-first search from u's successors within priority <= pu.
    std::vector<node> stack(succ[static_cast<std::size_t>(u)].begin(), succ[static_cast<std::size_t>(u)].end());
    bool found = false;
    while (!stack.empty() && !found) {
      const node x = stack.back();
      stack.pop_back();
      if (g[x].priority > pu || seen[static_cast<std::size_t>(x)] == u) continue;
      // The search starts at u's successors and never stamps u itself, so meeting u here proves a
      // cycle, a self loop included.
      if (x == u) {
        found = true;
        break;
      }
      seen[static_cast<std::size_t>(x)] = u;
      for (node y : succ[static_cast<std::size_t>(x)]) stack.push_back(y);
    }
    res[static_cast<std::size_t>(u)] = found;
  }
  return res;
}

// With the choices of p fixed (choice[v] = -1: all edges stay), the nodes
// from which the opponent can force a win: reach a dead end of p or a cycle
// whose greatest priority is the opponent's.
std::vector<bool> opponent_wins(const paritygame& g, const std::vector<node>& choice, player p) {
  const int n = g.size();
  const player q = 1 - p;
  std::vector<std::vector<node>> succ(static_cast<std::size_t>(n));
  for (node v = 0; v < n; ++v) {
    if (g[v].priority < 0) continue;
    if (g[v].owner == p && choice[static_cast<std::size_t>(v)] >= 0) {
      succ[static_cast<std::size_t>(v)].push_back(choice[static_cast<std::size_t>(v)]);
    } else {
      for (node w : g[v].successors)
        if (g[w].priority >= 0) succ[static_cast<std::size_t>(v)].push_back(w);
    }
  }
  std::vector<bool> goal = good_cycle_nodes(g, succ, q);
  // A dead end of the opponent is no goal: the opponent is stuck there, so the node stays won by
  // p.
  for (node v = 0; v < n; ++v)
    if (g[v].priority >= 0 && g[v].owner == p && succ[static_cast<std::size_t>(v)].empty()) goal[static_cast<std::size_t>(v)] = true;
  // Backward closure: v wins for q when some successor does.
  std::vector<std::vector<node>> pred(static_cast<std::size_t>(n));
  for (node v = 0; v < n; ++v)
    for (node w : succ[static_cast<std::size_t>(v)]) pred[static_cast<std::size_t>(w)].push_back(v);
  std::vector<bool> win(static_cast<std::size_t>(n), false);
  std::vector<node> work;
  for (node v = 0; v < n; ++v)
    if (goal[static_cast<std::size_t>(v)]) {
      win[static_cast<std::size_t>(v)] = true;
      work.push_back(v);
    }
  while (!work.empty()) {
    const node v = work.back();
    work.pop_back();
    for (node u : pred[static_cast<std::size_t>(v)])
      if (!win[static_cast<std::size_t>(u)]) {
        win[static_cast<std::size_t>(u)] = true;
        work.push_back(u);
      }
  }
  return win;
}

// The largest region p wins with a positional strategy, and that strategy.
std::pair<std::vector<bool>, std::vector<node>> best_for(const paritygame& g, player p) {
  const int n = g.size();
  std::vector<node> mine;
  // A double, since the product of many successor counts could overflow an int before the limit of
  // 2^20 is checked.
  double product = 1;
  for (node v = 0; v < n; ++v)
    if (g[v].priority >= 0 && g[v].owner == p && !g[v].successors.empty()) {
      mine.push_back(v);
      product *= g[v].successors.size();
    }
  if (product > 1 << 20) throw std::runtime_error("Bruteforce: too many strategies");
  std::vector<int> digit(mine.size(), 0);
  std::vector<node> choice(static_cast<std::size_t>(n), -1);
  std::vector<bool> best;
  std::vector<node> best_choice;
  int best_count = -1;
  while (true) {
    for (std::size_t k = 0; k < mine.size(); ++k)
      choice[static_cast<std::size_t>(mine[k])] = g[mine[k]].successors[digit[k]];
    const std::vector<bool> lost = opponent_wins(g, choice, p);
    std::vector<bool> won(static_cast<std::size_t>(n), false);
    int count = 0;
    for (node v = 0; v < n; ++v)
      if (g[v].priority >= 0 && !lost[static_cast<std::size_t>(v)]) {
        won[static_cast<std::size_t>(v)] = true;
        ++count;
      }
    // The greatest count suffices: in a parity game one positional strategy wins a player's whole
    // region, and no strategy wins more. Starting from -1 stores the first strategy even if it
    // wins nothing.
    if (count > best_count) {
      best_count = count;
      best = won;
      best_choice = choice;
    }
    // Counts like an odometer with digit 0 fastest: successor counts 2 and 3 give 00, 10, 01, 11,
    // 02, 12, then all digits wrap and the loop ends. With no choices to make, k equals the size
    // at once and one pass is enough.
    std::size_t k = 0;
    while (k < mine.size() && ++digit[k] == g[mine[k]].successors.size()) digit[k++] = 0;
    if (k == mine.size()) break;
  }
  return {best, best_choice};
}

} // namespace

Paritygame::solver_result solve(const paritygame& g) {
  const int n = g.size();
  auto [w0, s0] = best_for(g, 0);
  auto [w1, s1] = best_for(g, 1);
  Paritygame::solution sol = Paritygame::sol_create(g);
  Paritygame::strategy str = Paritygame::str_create(g);
  for (node v = 0; v < n; ++v) {
    if (g[v].priority < 0) continue;
    const std::size_t i = static_cast<std::size_t>(v);
    if (w0[i] == w1[i]) throw std::runtime_error("Bruteforce: regions not complementary");
    sol[i] = w0[i] ? 0 : 1;
    // The stored choices also cover nodes that their player loses, so entries are copied just
    // where the owner wins.
    if (g[v].owner == sol[i]) str[i] = sol[i] == 0 ? s0[i] : s1[i];
  }
  return {sol, str};
}

std::vector<bool> wins_with_strategy(const paritygame& g, const Paritygame::strategy& str, player p) {
  std::vector<node> choice(static_cast<std::size_t>(g.size()), -1);
  for (node v = 0; v < g.size(); ++v)
    if (g[v].priority >= 0 && g[v].owner == p) choice[static_cast<std::size_t>(v)] = str[static_cast<std::size_t>(v)];
  const std::vector<bool> lost = opponent_wins(g, choice, p);
  std::vector<bool> won(static_cast<std::size_t>(g.size()), false);
  // Undefined slots are not in lost either, so without the priority test they would count as won.
  for (node v = 0; v < g.size(); ++v) won[static_cast<std::size_t>(v)] = g[v].priority >= 0 && !lost[static_cast<std::size_t>(v)];
  return won;
}

} // namespace Bruteforce
