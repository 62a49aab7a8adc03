#include "torvane/src/paritygame/specialsolve.hpp"

#include <algorithm>
#include <deque>
#include <set>

namespace Specialsolve {

using namespace Paritygame;

solver_result compact_sol_strat_to_sol_strat(const paritygame& g, const std::vector<self_cycle>& cycles) {
  solution sol = sol_create(g);
  strategy str = str_create(g);
  for (const auto& [i, w, s] : cycles) {
    sol_set(sol, i, w);
    str_set(str, i, s);
  }
  return {std::move(sol), std::move(str)};
}

std::vector<self_cycle> find_useful_self_cycles(const paritygame& g) {
  std::vector<self_cycle> out;
  for (node i = g.size() - 1; i >= 0; --i) {
    const node_slot& s = g[i];
    if (s.priority >= 0 && s.successors.contains(i) && prio_good_for_player(s.priority, s.owner))
      out.emplace_back(i, s.owner, i);
  }
  return out;
}

solver_result solve_cycle_scc(const paritygame& g) {
  const node m = pg_max(g, ord_prio);
  const player w = plr_benefits(g[m].priority);
  solution sol(static_cast<std::size_t>(g.size()), w);
  strategy str = str_create(g);
  if (w != 0 && w != 1) return {sol_create(g), std::move(str)};  // no defined node
  if (g[m].owner == w && !g[m].successors.empty()) str[static_cast<std::size_t>(m)] = ns_some(g[m].successors);
  attr_closure_inplace(g, str, w, nodeset{m});
  return {std::move(sol), std::move(str)};
}

namespace {

// Marks the nodes that lie on a cycle of the subgraph induced by alive
// (iterative Tarjan). Only entries of alive nodes are written.
class cycle_finder {
public:
  explicit cycle_finder(int n)
      : index_(static_cast<std::size_t>(n), -1), low_(static_cast<std::size_t>(n), 0),
        on_stack_(static_cast<std::size_t>(n), 0) {}

  // alive_nodes lists the nodes with alive[v] set.
  void run(const paritygame& g, const std::vector<char>& alive, const std::vector<node>& alive_nodes,
           std::vector<char>& on_cycle) {
    int counter = 0;
    for (node s : alive_nodes) {
      if (index_[static_cast<std::size_t>(s)] >= 0) continue;
      enter(s, counter);
      while (!calls_.empty()) {
        auto& [v, i] = calls_.back();
        const nodeset& succ = g[v].successors;
        if (i < succ.size()) {
          const node w = succ[i++];
          if (!alive[static_cast<std::size_t>(w)]) continue;
          if (index_[static_cast<std::size_t>(w)] < 0) {
            enter(w, counter);
          } else if (on_stack_[static_cast<std::size_t>(w)]) {
            low_[static_cast<std::size_t>(v)] = std::min(low_[static_cast<std::size_t>(v)], index_[static_cast<std::size_t>(w)]);
          }
          continue;
        }
        const node done = v;
        calls_.pop_back();
        if (!calls_.empty()) {
          const node parent = calls_.back().first;
          low_[static_cast<std::size_t>(parent)] =
              std::min(low_[static_cast<std::size_t>(parent)], low_[static_cast<std::size_t>(done)]);
        }
        if (low_[static_cast<std::size_t>(done)] != index_[static_cast<std::size_t>(done)]) continue;
        std::size_t first = stack_.size();
        while (stack_[first - 1] != done) --first;
        --first;
        const bool cyclic = stack_.size() - first > 1 || g[done].successors.contains(done);
        for (std::size_t k = first; k < stack_.size(); ++k) {
          on_stack_[static_cast<std::size_t>(stack_[k])] = 0;
          on_cycle[static_cast<std::size_t>(stack_[k])] = cyclic ? 1 : 0;
        }
        stack_.resize(first);
      }
    }
    for (node v : alive_nodes) index_[static_cast<std::size_t>(v)] = -1;
  }

private:
  void enter(node v, int& counter) {
    index_[static_cast<std::size_t>(v)] = low_[static_cast<std::size_t>(v)] = counter++;
    stack_.push_back(v);
    on_stack_[static_cast<std::size_t>(v)] = 1;
    calls_.emplace_back(v, 0);
  }

  std::vector<int> index_, low_;
  std::vector<char> on_stack_;
  std::vector<node> stack_;
  std::vector<std::pair<node, int>> calls_;
};

// Spreads the winner p backwards from the solved nodes: a predecessor taken
// out of the pair queue gets p, and p's nodes choose the target of the last
// pair taken for them. Every pair (w, u) enters the queue at most once, when
// u is first taken (or, for the nodes solved before, at the start), so a
// plain queue keeps the order of a duplicate-free one, and a node taken again
// adds nothing.
void complete_solution_and_strategy(const paritygame& g, player p, solution& sol, strategy& str) {
  std::deque<std::pair<node, node>> queue;
  std::vector<char> taken(static_cast<std::size_t>(g.size()), 0);
  for (node i = 0; i < g.size(); ++i) {
    if (sol[static_cast<std::size_t>(i)] < 0) continue;
    for (node w : g[i].predecessors)
      if (sol[static_cast<std::size_t>(w)] < 0) queue.emplace_back(w, i);
  }
  while (!queue.empty()) {
    const auto [u, t] = queue.front();
    queue.pop_front();
    sol[static_cast<std::size_t>(u)] = p;
    if (g[u].owner == p) str[static_cast<std::size_t>(u)] = t;
    if (taken[static_cast<std::size_t>(u)]) continue;
    taken[static_cast<std::size_t>(u)] = 1;
    for (node w : g[u].predecessors)
      if (sol[static_cast<std::size_t>(w)] < 0) queue.emplace_back(w, u);
  }
}

} // namespace

// A plain candidate search would try, for each priority q
// good for p from the greatest down and each node v of priority q ascending,
// a backward search from v through the nodes of priority at most q or good
// for p, succeeding when it returns to v, and reset its visit array each
// time: quadratic on large components without a good cycle. The search
// succeeds exactly when v lies on a cycle of that subgraph, so the cycles are
// found once per q; only the successful candidate's search is run, to obtain
// its visit entries.
solver_result solve_single_player_scc(const paritygame& g, player p) {
  const int n = g.size();
  const player q_opp = plr_opponent(p);
  std::vector<priority> prios = pg_get_selected_priorities(g, [p](priority x) { return prio_good_for_player(x, p); });
  std::reverse(prios.begin(), prios.end());

  node found = -1;
  priority bound = -1;
  if (!prios.empty()) {
    // Cycles of a smaller subgraph are cycles of a larger one, so each round
    // looks only at the nodes that were on a cycle in the round before.
    std::vector<char> alive(static_cast<std::size_t>(n), 0), on_cycle(static_cast<std::size_t>(n), 0);
    std::vector<node> alive_nodes;
    for (node v = 0; v < n; ++v) alive_nodes.push_back(v);
    cycle_finder finder(n);
    for (priority q : prios) {
      std::vector<node> next;
      for (node v : alive_nodes) {
        const priority pv = g[v].priority;
        const bool in = pv <= q || prio_good_for_player(pv, p);
        alive[static_cast<std::size_t>(v)] = in;
        if (in) next.push_back(v);
      }
      finder.run(g, alive, next, on_cycle);
      for (node v : alive_nodes) alive[static_cast<std::size_t>(v)] = 0;
      alive_nodes.clear();
      for (node v : next)
        if (on_cycle[static_cast<std::size_t>(v)]) alive_nodes.push_back(v);
      for (node v : alive_nodes)
        if (g[v].priority == q) {
          found = v;
          break;
        }
      if (found >= 0) {
        bound = q;
        break;
      }
    }
  }

  solution sol = sol_create(g);
  strategy str = str_create(g);
  if (found < 0) {
    for (auto& w : sol) w = q_opp;
    for (node v = 0; v < n; ++v)
      if (g[v].owner == q_opp && !g[v].successors.empty()) str[static_cast<std::size_t>(v)] = g[v].successors[0];
    return {std::move(sol), std::move(str)};
  }

  // The backward search from the candidate, recording for each node the
  // successor through which it was reached.
  std::vector<node> visit(static_cast<std::size_t>(n), -1);
  std::deque<std::pair<node, node>> queue;
  for (node w : g[found].predecessors) queue.emplace_back(w, found);
  while (!queue.empty()) {
    const auto [u, t] = queue.front();
    queue.pop_front();
    if (visit[static_cast<std::size_t>(u)] >= 0) continue;
    const priority pu = g[u].priority;
    if (pu > bound && !prio_good_for_player(pu, p)) continue;
    visit[static_cast<std::size_t>(u)] = t;
    if (u == found) break;
    for (node w : g[u].predecessors) queue.emplace_back(w, u);
  }
  for (node i = 0; i < n; ++i) {
    if (visit[static_cast<std::size_t>(i)] < 0) continue;
    sol[static_cast<std::size_t>(i)] = p;
    if (g[i].owner == p) str[static_cast<std::size_t>(i)] = visit[static_cast<std::size_t>(i)];
  }
  complete_solution_and_strategy(g, p, sol, str);
  return {std::move(sol), std::move(str)};
}

solver_result solve_single_parity_scc(const paritygame& g, player p) {
  solution sol(static_cast<std::size_t>(g.size()), p);
  strategy str = str_create(g);
  for (node v = 0; v < g.size(); ++v)
    if (g[v].priority >= 0 && g[v].owner == p && !g[v].successors.empty())
      str[static_cast<std::size_t>(v)] = g[v].successors[0];
  return {std::move(sol), std::move(str)};
}

namespace {

// Takes nodes from the queue and attracts their predecessors that are still
// in the region, whatever their owner; p's nodes choose the node that
// attracted them unless they have a choice already.
template <class Preds, class Owner>
void list_attractor(Preds&& preds, Owner&& owner, strategy& str, std::vector<char>& in_region, std::deque<node>& queue,
                    player p) {
  while (!queue.empty()) {
    const node v = queue.front();
    queue.pop_front();
    for (node u : preds(v)) {
      if (!in_region[static_cast<std::size_t>(u)]) continue;
      in_region[static_cast<std::size_t>(u)] = 0;
      queue.push_back(u);
      if (owner(u) == p && str[static_cast<std::size_t>(u)] < 0) str[static_cast<std::size_t>(u)] = v;
    }
  }
}

// Decides a component in which p alone has choices and both parities occur
// below p's best priority: p wins when some node of a good priority lies on
// a cycle whose other priorities are at most its own. Local indices follow
// the ascending order of the component's nodes.
std::pair<player, strategy> solve_local_scc(const paritygame& g, const nodeset& comp, player p) {
  const int k = comp.size();
  auto local = [&comp](node v) -> int {
    const node* it = std::lower_bound(comp.begin(), comp.end(), v);
    return it != comp.end() && *it == v ? static_cast<int>(it - comp.begin()) : -1;
  };
  std::vector<priority> prio(static_cast<std::size_t>(k));
  std::vector<player> own(static_cast<std::size_t>(k));
  std::vector<std::vector<int>> succ(static_cast<std::size_t>(k));
  for (int i = 0; i < k; ++i) {
    const node_slot& s = g[comp[i]];
    prio[static_cast<std::size_t>(i)] = s.priority;
    own[static_cast<std::size_t>(i)] = s.owner;
    for (node w : s.successors) {
      const int j = local(w);
      if (j >= 0) succ[static_cast<std::size_t>(i)].push_back(j);
    }
  }
  std::vector<std::set<int>> ext(static_cast<std::size_t>(k));
  std::deque<std::pair<int, int>> queue;
  for (int i = 0; i < k; ++i)
    for (int j : succ[static_cast<std::size_t>(i)]) {
      ext[static_cast<std::size_t>(i)].insert(j);
      queue.emplace_back(i, j);
    }
  strategy lstr(static_cast<std::size_t>(k), -1);
  int cycle_at = -1;
  while (cycle_at < 0 && !queue.empty()) {
    const auto [a, b] = queue.front();
    queue.pop_front();
    const bool good = prio_good_for_player(prio[static_cast<std::size_t>(a)], p);
    if (a != b) {
      if (good && prio[static_cast<std::size_t>(a)] >= prio[static_cast<std::size_t>(b)]) {
        std::set<int>& ea = ext[static_cast<std::size_t>(a)];
        for (int c : ext[static_cast<std::size_t>(b)])
          if (ea.insert(c).second) queue.emplace_back(a, c);
      }
    } else if (good) {
      cycle_at = a;
    }
  }
  if (cycle_at < 0) return {plr_opponent(p), std::move(lstr)};

  // Realise the cycle through a on the unextended edges.
  const int a = cycle_at;
  std::vector<std::vector<int>> pred(static_cast<std::size_t>(k));
  for (int i = 0; i < k; ++i)
    for (int j : succ[static_cast<std::size_t>(i)]) pred[static_cast<std::size_t>(j)].push_back(i);
  for (auto& l : pred) std::reverse(l.begin(), l.end());  // descending local index
  std::vector<char> visited(static_cast<std::size_t>(k), 0);
  visited[static_cast<std::size_t>(a)] = 1;
  std::deque<int> seeds;
  for (int c : ext[static_cast<std::size_t>(a)])
    if (prio[static_cast<std::size_t>(c)] <= prio[static_cast<std::size_t>(a)]) seeds.push_back(c);
  std::size_t idle = 0;  // seeds re-queued in a row without progress
  while (true) {
    if (seeds.empty() || (idle > 0 && idle >= seeds.size())) throw Qorexceptions::Failure("impossible");
    const int u = seeds.front();
    seeds.pop_front();
    int least = -1;
    for (int j : succ[static_cast<std::size_t>(u)])
      if (visited[static_cast<std::size_t>(j)] && (least < 0 || j < least)) least = j;
    if (least < 0) {
      seeds.push_back(u);
      ++idle;
      continue;
    }
    idle = 0;
    visited[static_cast<std::size_t>(u)] = 1;
    if (own[static_cast<std::size_t>(u)] == p) lstr[static_cast<std::size_t>(u)] = least;
    if (u == a) break;
  }
  std::vector<char> in_region(static_cast<std::size_t>(k), 0);
  std::deque<node> q;
  for (int i = 0; i < k; ++i) {
    if (visited[static_cast<std::size_t>(i)])
      q.push_back(i);
    else
      in_region[static_cast<std::size_t>(i)] = 1;
  }
  list_attractor([&pred](node v) -> const std::vector<int>& { return pred[static_cast<std::size_t>(v)]; },
                 [&own](node v) { return own[static_cast<std::size_t>(v)]; }, lstr, in_region, q, p);
  return {p, std::move(lstr)};
}

priority max_prio_for(const paritygame& g, const nodeset& comp, player p) {
  priority best = -1;
  for (node v : comp)
    if (prio_good_for_player(g[v].priority, p)) best = std::max(best, g[v].priority);
  return best;
}

} // namespace

solver_result compute_winning_nodes_for_direct(const paritygame& g, player p) {
  const scc_decomposition d = strongly_connected_components(g);
  const std::size_t k = d.components.size();
  const player op = plr_opponent(p);
  std::vector<player> winner(k, -1);
  strategy str = str_create(g);
  std::vector<char> in_region(static_cast<std::size_t>(g.size()), 0);
  auto game_preds = [&g](node v) -> const nodeset& { return g[v].predecessors; };
  auto game_owner = [&g](node v) { return g[v].owner; };

  // Successor components carry higher numbers, so going down from the last
  // component decides every component after all it can reach.
  for (std::size_t r = k; r-- > 0;) {
    const nodeset& comp = d.components[r];
    const intvec& succs = d.topology[r];
    int won = -1;
    for (int s : succs) {
      won = s;
      if (winner[static_cast<std::size_t>(s)] == p) break;
    }
    auto region_of_r = [&] {
      for (node v : comp) in_region[static_cast<std::size_t>(v)] = 1;
    };
    auto clear_region = [&] {
      for (node v : comp) in_region[static_cast<std::size_t>(v)] = 0;
    };
    if (won >= 0 && winner[static_cast<std::size_t>(won)] == p) {
      winner[r] = p;
      region_of_r();
      std::deque<node> q(d.components[static_cast<std::size_t>(won)].begin(), d.components[static_cast<std::size_t>(won)].end());
      list_attractor(game_preds, game_owner, str, in_region, q, p);
      clear_region();
    } else if (comp.size() == 1) {
      const node v = comp[0];
      const node_slot& s = g[v];
      if (s.successors.empty()) {
        winner[r] = plr_opponent(s.owner);
      } else if (!s.successors.contains(v) || !prio_good_for_player(s.priority, p)) {
        winner[r] = op;
      } else {
        winner[r] = p;
        if (s.owner == p) str[static_cast<std::size_t>(v)] = v;
      }
    } else {
      const priority p1 = max_prio_for(g, comp, p);
      const priority p2 = max_prio_for(g, comp, op);
      if (p1 > p2) {
        winner[r] = p;
        region_of_r();
        std::deque<node> q;
        for (node v : comp)
          if (g[v].priority == p1) q.push_back(v);
        list_attractor(game_preds, game_owner, str, in_region, q, p);
        clear_region();
        for (node v : comp) {
          if (g[v].owner != p || str[static_cast<std::size_t>(v)] >= 0) continue;
          for (node w : g[v].successors)
            if (d.component_index[static_cast<std::size_t>(w)] == static_cast<int>(r)) {
              str[static_cast<std::size_t>(v)] = w;
              break;
            }
        }
      } else if (p1 < 0) {
        winner[r] = op;
      } else {
        auto [w, lstr] = solve_local_scc(g, comp, p);
        winner[r] = w;
        if (w == p)
          for (int i = 0; i < comp.size(); ++i)
            if (lstr[static_cast<std::size_t>(i)] >= 0)
              str[static_cast<std::size_t>(comp[i])] = comp[lstr[static_cast<std::size_t>(i)]];
      }
    }
  }
  solution sol = sol_create(g);
  for (std::size_t r = 0; r < k; ++r)
    for (node v : d.components[r]) sol[static_cast<std::size_t>(v)] = winner[r];
  return {std::move(sol), std::move(str)};
}

std::vector<node> compute_winning_nodes_direct(const paritygame& g, const strategy& str, player p) {
  const paritygame sub = subgame_by_strat(g, str);
  const solution sol = compute_winning_nodes_for_direct(sub, plr_opponent(p)).first;
  std::vector<node> out;
  for (node v = g.size() - 1; v >= 0; --v)
    if (sol[static_cast<std::size_t>(v)] == p) out.push_back(v);
  return out;
}

} // namespace Specialsolve
