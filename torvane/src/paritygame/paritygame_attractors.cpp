// Paritygame: attractors, dominions, partial games, priority reach and pre-images.
#include "torvane/src/paritygame/paritygame.hpp"

#include <algorithm>
#include <climits>

#include "torvane/src/paritygame/paritygame_internal.hpp"

namespace Paritygame {

// ---------------------------------------------------------------------------
// Attractors
//
// The queue is that of the plain re-testing attractor (every predecessor of a
// newly attracted node is appended, repeats included) and every node is tested
// when it is taken out, so the set and the choices are the same. Instead of
// walking all successors at each test, a counter per node holds how many of
// its successors are attracted (for the opponent) or how many allowed ones are
// (for the player); only the one successful test of a player's node walks its
// successors, to find the least allowed attracted one.

namespace {

struct allow_all {
  bool operator()(node) const { return true; }
};

struct allow_fn {
  const std::function<bool(node)>* f;
  bool operator()(node v) const { return (*f)(v); }
};

constexpr int in_a = 1;       // in the attractor
constexpr int in_t = 2;       // in the target
constexpr int excluded = 4;   // not allowed
constexpr int known = 8;      // counter initialised
constexpr int mine = 16;      // owned by the attracting player

// A node's flags live in entry.a. Its counter in entry.b is, for the
// player's nodes, the number of allowed attracted successors and, for the
// other nodes, the number of successors not yet attracted; both are set when
// the node is first met as a predecessor, so a node taken from the queue
// needs its slot only when it is attracted. Nodes already attracted are not
// queued again: they would be skipped when taken out, and leaving them out
// keeps the order of the others.
template <class Allowed>
nodeset attractor(const paritygame& g, strategy& str, player p, const nodeset& target, bool include,
                  Allowed user_allowed, const nodeset* exclude, bool overwrite) {
  check_members(g, target);
  if (exclude) check_members(g, *exclude);
  detail::scratch state(g.size());
  std::vector<node> attr;
  std::vector<node> queue;
  std::size_t head = 0;

  if (exclude)
    for (node v : *exclude) state.at(v).a = excluded;
  auto allowed = [&](node x) {
    if (exclude && (state.get(x) & excluded)) return false;
    return user_allowed(x);
  };
  auto attracted = [&](node x) {
    const int f = state.get(x);
    return (f & in_a) != 0 || (!include && (f & in_t) != 0);
  };
  // x has just become attracted (count) or is scheduled again: count it at
  // its allowed predecessors and queue those not yet attracted.
  auto count_and_schedule = [&](node x, bool count) {
    const bool x_allowed = allowed(x);
    // The predecessors' slots are read below; fetching them together lets
    // their memory accesses overlap.
    for (node u : g[x].predecessors) {
      __builtin_prefetch(&g[u]);
      state.prefetch(u);
    }
    for (node u : g[x].predecessors) {
      if (!allowed(u)) continue;
      detail::scratch::entry& e = state.at(u);
      if (!(e.a & known)) {
        e.a |= known;
        if (g[u].owner == p)
          e.a |= mine;
        else
          e.b = g[u].successors.size();
      }
      if (count) {
        if (!(e.a & mine))
          --e.b;
        else if (x_allowed)
          ++e.b;
      }
      if (!(e.a & in_a)) queue.push_back(u);
    }
  };

  for (node v : target) state.at(v).a |= include ? (in_t | in_a) : in_t;
  if (include) attr.assign(target.begin(), target.end());
  for (node v : target) count_and_schedule(v, true);

  while (head < queue.size()) {
    // A node waits long in the queue; its data is fetched a few turns ahead.
    if (head + 8 < queue.size()) {
      const node ahead = queue[head + 8];
      state.prefetch(ahead);
      __builtin_prefetch(&g[ahead]);
    }
    const node v = queue[head++];
    detail::scratch::entry& e = state.at(v);
    const int f = e.a;
    if (f & in_a) continue;
    if (f & mine) {
      if (e.b == 0) continue;
      node w = -1;
      for (node x : g[v].successors)
        if (attracted(x) && allowed(x)) {
          w = x;
          break;
        }
      if (w < 0) continue;
      check_index(str, v);
      if (overwrite || str[static_cast<std::size_t>(v)] < 0) str[static_cast<std::size_t>(v)] = w;
    } else if (e.b != 0) {
      continue;
    }
    state.at(v).a |= in_a;
    attr.push_back(v);
    count_and_schedule(v, !(f & in_t));
  }
  // A large attractor is listed faster by a scan of the flags than by a sort.
  if (attr.size() > static_cast<std::size_t>(g.size()) / 8) {
    nodeset r;
    r.reserve(static_cast<int>(attr.size()));
    for (node v = 0; v < g.size(); ++v)
      if (state.get(v) & in_a) r.append_greater(v);
    return r;
  }
  std::sort(attr.begin(), attr.end());
  return nodeset::of_sorted(attr);
}

} // namespace

nodeset attr_closure_inplace_p(const paritygame& g, strategy& str, player p, const nodeset& target, bool include,
                               const std::function<bool(node)>& allowed, bool overwrite) {
  if (!allowed) return attractor(g, str, p, target, include, allow_all{}, nullptr, overwrite);
  return attractor(g, str, p, target, include, allow_fn{&allowed}, nullptr, overwrite);
}

nodeset attr_closure_inplace(const paritygame& g, strategy& str, player p, const nodeset& target) {
  return attractor(g, str, p, target, true, allow_all{}, nullptr, true);
}

std::pair<nodeset, nodeset> attractor_closure_inplace_sol_strat(const paritygame& g, const std::function<bool(node)>&,
                                                                solution& sol, strategy& str, const nodeset& t0,
                                                                const nodeset& t1) {
  nodeset a0 = attractor(g, str, 0, t0, true, allow_all{}, &t1, true);
  nodeset a1 = attractor(g, str, 1, t1, true, allow_all{}, &t0, true);
  for (node v : a0) sol_set(sol, v, 0);
  for (node v : a1) sol_set(sol, v, 1);
  return {std::move(a0), std::move(a1)};
}

// ---------------------------------------------------------------------------
// Dominions, partial games, decision information

bool pg_set_closed(const paritygame& g, const nodeset& s, player p) {
  check_members(g, s);
  for (node v : s) {
    const node_slot& sl = g[v];
    if (sl.owner == p) {
      if (!ns_exists([&s](node w) { return s.contains(w); }, sl.successors)) return false;
    } else {
      if (!ns_for_all([&s](node w) { return s.contains(w); }, sl.successors)) return false;
    }
  }
  return true;
}

std::optional<strategy> pg_set_dominion(const solver& solve, const paritygame& g, const nodeset& s, player p) {
  if (!pg_set_closed(g, s, p)) return std::nullopt;
  paritygame sub = subgame_by_list(g, s);
  auto [sol, str] = solve(sub);
  if (sol.size() < static_cast<std::size_t>(s.size())) index_out_of_bounds();
  for (int w : sol)
    if (w != p) return std::nullopt;
  strategy result = str_create(g);
  for (std::size_t c = 0; c < str.size(); ++c) {
    if (str[c] == -1) continue;
    if (c >= static_cast<std::size_t>(s.size()) || str[c] < 0 || str[c] >= s.size()) index_out_of_bounds();
    result[static_cast<std::size_t>(s[static_cast<int>(c)])] = s[str[c]];
  }
  return result;
}

partial_paritygame induce_partialparitygame(const paritygame& g, node start) {
  const paritygame* gp = &g;
  partial_paritygame pg;
  pg.start = start;
  pg.successors = [gp](node v) {
    const nodeset& s = gp->at(v).successors;
    return Qorbasedata::LazyList::of_list(std::vector<node>(s.begin(), s.end()));
  };
  pg.data = [gp](node v) {
    const node_slot& s = gp->at(v);
    return std::make_pair(s.priority, s.owner);
  };
  pg.description = [gp](node v) { return pg_get_desc(*gp, v); };
  return pg;
}

std::pair<std::shared_ptr<std::int64_t>, partial_paritygame> induce_counting_partialparitygame(const paritygame& g,
                                                                                              node start) {
  auto counter = std::make_shared<std::int64_t>(0);
  auto seen = std::make_shared<std::vector<char>>(static_cast<std::size_t>(g.size()), 0);
  auto touch = [counter, seen, gp = &g](node v) {
    gp->check(v);
    char& m = (*seen)[static_cast<std::size_t>(v)];
    if (!m) {
      m = 1;
      ++*counter;
    }
  };
  partial_paritygame base = induce_partialparitygame(g, start);
  partial_paritygame pg;
  pg.start = start;
  pg.successors = [touch, f = base.successors](node v) {
    touch(v);
    return f(v);
  };
  pg.data = [touch, f = base.data](node v) {
    touch(v);
    return f(v);
  };
  pg.description = [touch, f = base.description](node v) {
    touch(v);
    return f(v);
  };
  return {counter, pg};
}

namespace {

// Expands an answer from v: a node takes its winner, follows its choice, or,
// without one, expands all its successors in ascending order (depth first,
// with an explicit stack).
void expand_answer(const paritygame& g, node v, const partial_solution& answer, solution& sol, strategy& str) {
  std::vector<node> stack{v};
  while (!stack.empty()) {
    node u = stack.back();
    stack.pop_back();
    while (true) {
      g.check(u);
      if (sol[static_cast<std::size_t>(u)] >= 0) break;
      auto [w, choice] = answer(u);
      if (w != 0 && w != 1)
        throw Qorexceptions::Failure("partial solver answered no winner for node " + std::to_string(u));
      sol[static_cast<std::size_t>(u)] = w;
      if (choice) {
        g.check(*choice);
        str[static_cast<std::size_t>(u)] = *choice;
        u = *choice;
        continue;
      }
      const nodeset& succ = g[u].successors;
      for (int i = succ.size() - 1; i >= 0; --i) stack.push_back(succ[i]);
      break;
    }
  }
}

} // namespace

solver_result partially_solve_dominion(const paritygame& g, node start, const partial_solver& solve) {
  solution sol = sol_create(g);
  strategy str = str_create(g);
  partial_solution answer = solve(induce_partialparitygame(g, start));
  expand_answer(g, start, answer, sol, str);
  return {std::move(sol), std::move(str)};
}

solver_result partially_solve_game(const paritygame& g, const partial_solver& solve) {
  solution sol = sol_create(g);
  strategy str = str_create(g);
  partial_paritygame base = induce_partialparitygame(g, 0);
  const solution* sp = &sol;
  auto succs = [sp, f = base.successors](node v) -> Qorbasedata::lazy_list<node> {
    if (v >= 0 && static_cast<std::size_t>(v) < sp->size() && (*sp)[static_cast<std::size_t>(v)] != -1)
      return Qorbasedata::LazyList::singleton(v);
    return f(v);
  };
  auto data = [sp, gp = &g, f = base.data](node v) -> std::pair<priority, player> {
    if (v >= 0 && static_cast<std::size_t>(v) < sp->size() && (*sp)[static_cast<std::size_t>(v)] != -1)
      return {(*sp)[static_cast<std::size_t>(v)], (*gp)[v].owner};
    return f(v);
  };
  for (node i = 0; i < g.size(); ++i) {
    if (sol[static_cast<std::size_t>(i)] != -1 || g[i].owner < 0) continue;
    partial_paritygame pg{i, succs, data, base.description};
    partial_solution answer = solve(pg);
    expand_answer(g, i, answer, sol, str);
  }
  return {std::move(sol), std::move(str)};
}

std::pair<bool, bool> get_player_decision_info(const paritygame& g) {
  bool p0 = false, p1 = false;
  for (node i = 0; i < g.size() && !(p0 && p1); ++i) {
    if (g[i].successors.size() > 1) {
      if (g[i].owner == 0)
        p0 = true;
      else
        p1 = true;
    }
  }
  return {p0, p1};
}

std::optional<player> is_single_parity_game(const paritygame& g) {
  bool seen_even = false, seen_odd = false;
  for (node i = 0; i < g.size() && !(seen_even && seen_odd); ++i) {
    if (g[i].priority < 0) continue;
    if (g[i].priority % 2 == 0)
      seen_even = true;
    else
      seen_odd = true;
  }
  if (seen_even && seen_odd) return std::nullopt;
  return seen_even ? plr_zero : plr_one;
}

std::int64_t number_of_strategies(const paritygame& g, player p, std::int64_t bound) {
  std::int64_t product = 1;
  for (node i = 0; i < g.size() && product < bound; ++i) {
    if (g[i].priority < 0 || g[i].owner != p) continue;
    const std::int64_t d = g[i].successors.size();
    if (d != 0 && product > INT64_MAX / d)
      product = INT64_MAX;
    else
      product *= d;
  }
  return std::min(product, bound);
}

// ---------------------------------------------------------------------------
// Priority reach, graph views, pre-images

namespace {
std::int64_t sat_add(std::int64_t a, std::int64_t b) { return a > INT64_MAX - b ? INT64_MAX : a + b; }
} // namespace

std::vector<std::vector<std::int64_t>> compute_priority_reach_array(const paritygame& game, player p) {
  const player q = plr_opponent(p);
  const priority m = pg_max_prio_for(game, q);
  const std::int64_t k = m / 2;
  if (k >= INT_MAX) throw Qorexceptions::InvalidArgument("compute_priority_reach_array: priorities too large");
  paritygame g = pg_copy(game);
  std::vector<std::vector<std::int64_t>> result(static_cast<std::size_t>(g.size()),
                                                std::vector<std::int64_t>(static_cast<std::size_t>(k + 1), 1));
  while (true) {
    const priority r = pg_max_prio_for(g, q);
    const priority s = pg_max_prio_for(g, p);
    if (r < 0) return result;
    if (s > r) {
      pg_remove_nodes(g, collect_nodes_by_prio(g, [r](priority x) { return x > r; }));
      continue;
    }
    const scc_decomposition d = strongly_connected_components(g);
    const std::size_t nc = d.components.size();
    std::vector<std::int64_t> count(nc, 0);
    // Successor components have higher numbers: counting from the last
    // component down gives each its sum over all paths.
    for (std::size_t c = nc; c-- > 0;) {
      std::int64_t sum = 0;
      for (int t : d.topology[c]) sum = sat_add(sum, count[static_cast<std::size_t>(t)]);
      for (node v : d.components[c])
        if (g[v].priority == r) sum = sat_add(sum, 1);
      count[c] = sum;
    }
    std::vector<node> collected;
    for (node i = 0; i < g.size(); ++i) {
      if (g[i].priority < 0) continue;
      const int ci = d.component_index[static_cast<std::size_t>(i)];
      result[static_cast<std::size_t>(i)][static_cast<std::size_t>(r / 2)] =
          sat_add(count[static_cast<std::size_t>(ci)], 1);
      if (g[i].priority == r) collected.push_back(i);
    }
    pg_remove_nodes(g, nodeset::of_sorted(collected));
  }
}

namespace {
dynamic_paritygame dynamic_nodes(const paritygame& g) {
  dynamic_paritygame r = dynamic_paritygame::make();
  for (node i = 0; i < g.size(); ++i)
    if (g[i].priority >= 0) r.add_node(i, dynamic_node_data{g[i].priority, g[i].owner, pg_get_desc(g, i)});
  return r;
}
} // namespace

dynamic_paritygame paritygame_to_dynamic_paritygame(const paritygame& g) {
  dynamic_paritygame r = dynamic_nodes(g);
  for (node i = 0; i < g.size(); ++i)
    if (g[i].priority >= 0)
      for (node j : g[i].successors) r.add_edge(i, j);
  return r;
}

dynamic_paritygame paritygame_to_dynamic_paritygame_by_strategy(const paritygame& g, const strategy& str) {
  dynamic_paritygame r = dynamic_nodes(g);
  for (node i = 0; i < g.size(); ++i) {
    if (g[i].priority < 0) continue;
    const int c = sol_get(str, i);
    if (c == -1) {
      for (node j : g[i].successors) r.add_edge(i, j);
    } else {
      r.add_edge(i, c);
    }
  }
  return r;
}

dynamic_paritygame dynamic_subgame_by_strategy(const dynamic_paritygame& graph, const strategy& str) {
  return graph.sub_graph_by_edge_pred([&str](node i, node j) {
    const int c = sol_get(str, i);
    return c == -1 || c == j;
  });
}

NodeSet::t diamond(const paritygame& g, const NodeSet::t& x) {
  check_members(g, x);
  std::vector<node> out;
  for (node v : x)
    for (node u : g[v].predecessors)
      if (g[u].priority >= 0) out.push_back(u);
  return nodeset::of_unsorted(std::move(out));
}

NodeSet::t box(const paritygame& g, const NodeSet::t& x) {
  const nodeset d = diamond(g, x);
  return ns_filter(
      [&](node v) {
        return g[v].priority >= 0 && ns_for_all([&x](node w) { return x.contains(w); }, g[v].successors);
      },
      d);
}

} // namespace Paritygame
