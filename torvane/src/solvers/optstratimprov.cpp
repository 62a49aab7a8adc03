#include "torvane/src/solvers/optstratimprov.hpp"

#include <cstddef>
#include <set>

#include "qorlib/src/data/qorexceptions.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/paritygame/transformations.hpp"
#include "torvane/src/paritygame/univsolve.hpp"

namespace Optstratimprov {

namespace {

std::string str(std::int64_t x) { return std::to_string(x); }

std::size_t at(node v) { return static_cast<std::size_t>(v); }

void check_lengths(const estentry& a, const estentry& b, const char* who) {
  if (!a.infinite && !b.infinite && a.counts.size() != b.counts.size())
    throw Qorexceptions::InvalidArgument(std::string("Optstratimprov.") + who + ": vectors of different lengths");
}

// The value of the edge v -> w.
estentry value(const paritygame& g, const estimation& est, node w) { return add_est(est[at(w)], g[w].priority); }

void check_game(const paritygame& g) {
  for (node v = 0; v < g.size(); ++v) {
    const Paritygame::node_slot& s = g[v];
    if (s.priority < 0) throw Qorexceptions::InvalidArgument("Optstratimprov.solve_scc: node " + str(v) + " is undefined");
    if (s.owner != 0 && s.owner != 1)
      throw Qorexceptions::InvalidArgument("Optstratimprov.solve_scc: node " + str(v) + " has owner " + str(s.owner));
    if (s.successors.empty())
      throw Qorexceptions::InvalidArgument("Optstratimprov.solve_scc: node " + str(v) + " has no successor");
  }
}

void check_estimation(const paritygame& g, const estimation& est, const char* who) {
  if (est.size() < static_cast<std::size_t>(g.size()))
    throw Qorexceptions::InvalidArgument(std::string("Optstratimprov.") + who + ": estimation smaller than the game");
}

// Vectors beyond this many counts in one estimation are refused rather than
// attempted.
constexpr std::int64_t max_counts = std::int64_t{1} << 28;

} // namespace

// ---------------------------------------------------------------------------
// Estimates

estentry infinity() { return estentry{true, {}}; }
estentry zero_vector(int m) { return estentry{false, std::vector<std::int64_t>(static_cast<std::size_t>(m), 0)}; }

int compare(const estentry& a, const estentry& b) {
  if (a.infinite || b.infinite) return a.infinite == b.infinite ? 0 : (a.infinite ? 1 : -1);
  check_lengths(a, b, "compare");
  for (std::size_t k = a.counts.size(); k-- > 0;) {
    if (a.counts[k] == b.counts[k]) continue;
    const bool even = (k + 1) % 2 == 0;  // entry k counts priority k + 1
    const bool greater = a.counts[k] > b.counts[k];
    return greater == even ? 1 : -1;
  }
  return 0;
}

estentry add_est(const estentry& e, priority p) {
  if (e.infinite || p <= 0) return e;
  if (p > static_cast<priority>(e.counts.size()))
    throw Qorexceptions::InvalidArgument("Optstratimprov.add_est: priority " + str(p) + " beyond the vector");
  estentry r = e;
  ++r.counts[static_cast<std::size_t>(p - 1)];
  return r;
}

estentry addition(int m, const estentry& a, const estentry& b) {
  if (a.infinite || b.infinite) return infinity();
  check_lengths(a, b, "addition");
  estentry r = zero_vector(m);
  if (a.counts.size() != r.counts.size())
    throw Qorexceptions::InvalidArgument("Optstratimprov.addition: vectors of different lengths");
  for (std::size_t k = 0; k < r.counts.size(); ++k) r.counts[k] = a.counts[k] + b.counts[k];
  return r;
}

estentry subtraction(int m, const estentry& a, const estentry& b) {
  if (a.infinite) return b.infinite ? zero_vector(m) : infinity();
  if (b.infinite) throw Qorexceptions::Failure("neg infty");
  check_lengths(a, b, "subtraction");
  estentry r = zero_vector(m);
  if (a.counts.size() != r.counts.size())
    throw Qorexceptions::InvalidArgument("Optstratimprov.subtraction: vectors of different lengths");
  for (std::size_t k = 0; k < r.counts.size(); ++k) r.counts[k] = a.counts[k] - b.counts[k];
  return r;
}

bool is_zero(const estentry& e) {
  if (e.infinite) return false;
  for (std::int64_t c : e.counts)
    if (c != 0) return false;
  return true;
}

bool is_infty(const estentry& e) { return e.infinite; }

estentry minop(const std::vector<estentry>& a) {
  if (a.empty()) return infinity();
  std::size_t best = 0;
  for (std::size_t i = 1; i < a.size(); ++i)
    if (compare(a[i], a[best]) < 0) best = i;
  return a[best];
}

estentry maxop(const std::vector<estentry>& a) {
  if (a.empty()) throw Qorexceptions::InvalidArgument("Optstratimprov.maxop: empty array");
  std::size_t best = 0;
  for (std::size_t i = 1; i < a.size(); ++i)
    if (compare(a[i], a[best]) > 0) best = i;
  return a[best];
}

estentry improv_pot(const paritygame& g, int m, node v, node w, const estimation& est) {
  g.check(v);
  g.check(w);
  check_estimation(g, est, "improv_pot");
  return subtraction(m, value(g, est, w), est[at(v)]);
}

std::string format_estentry(const estentry& e) {
  if (e.infinite) return "+oo";
  std::string out = "[";
  bool first = true;
  for (std::size_t k = 0; k < e.counts.size(); ++k) {
    if (e.counts[k] == 0) continue;
    if (!first) out += ", ";
    first = false;
    out += str(static_cast<std::int64_t>(k) + 1) + ":" + str(e.counts[k]);
  }
  return out + "]";
}

std::string format_estimation(const estimation& est) {
  std::string out;
  for (std::size_t i = 0; i < est.size(); ++i) out += str(static_cast<std::int64_t>(i)) + " : " + format_estentry(est[i]) + "\n";
  return out;
}

// ---------------------------------------------------------------------------
// Estimations and arenas

estimation initial_estimation(const paritygame& g, int m) {
  estimation est(static_cast<std::size_t>(g.size()), zero_vector(m));
  for (node v = 0; v < g.size(); ++v) {
    if (g[v].owner != 1 || g[v].priority < 0) continue;
    if (g[v].successors.empty())
      throw Qorexceptions::InvalidArgument("Optstratimprov.initial_estimation: node " + str(v) + " has no successor");
    priority q = 2 * static_cast<priority>(m);
    for (node w : g[v].successors)
      if (Paritygame::reward(0, g[w].priority) <= Paritygame::reward(0, q)) q = g[w].priority;
    if (q > m)
      throw Qorexceptions::InvalidArgument("Optstratimprov.initial_estimation: priority " + str(q) + " beyond the vector");
    if (q > 0) est[at(v)].counts[static_cast<std::size_t>(q - 1)] = 1;
  }
  return est;
}

paritygame improvement_arena(const paritygame& g, const estimation& est) {
  check_estimation(g, est, "improvement_arena");
  return Paritygame::subgame_by_edge_pred(
      g, [&](node v, node w) { return compare(est[at(v)], value(g, est, w)) <= 0; });
}

paritygame zero_arena(const paritygame& a, const estimation& est) {
  check_estimation(a, est, "zero_arena");
  std::vector<char> all_tight(static_cast<std::size_t>(a.size()), 1);
  for (node v = 0; v < a.size(); ++v)
    for (node u : a[v].successors)
      if (compare(est[at(v)], value(a, est, u)) != 0) all_tight[at(v)] = 0;
  return Paritygame::subgame_by_edge_pred(a, [&](node v, node w) {
    return compare(est[at(v)], value(a, est, w)) == 0 && (a[v].owner == 1 || all_tight[at(v)]);
  });
}

estimation basic_update_step(const paritygame& a, int m, const estimation& est) {
  check_estimation(a, est, "basic_update_step");
  msg_tagged(3, [&] { return "\nEstimation:\n" + format_estimation(est) + "\n"; });
  msg_tagged(3, [&] { return "Arena:\n" + Paritygame::game_to_string(a) + "\n"; });
  const int n = a.size();
  estimation delta(static_cast<std::size_t>(n), infinity());
  std::vector<char> status(static_cast<std::size_t>(n), 0);  // 0 open, 1 finished, 2 all successors finished, 3 zero
  int remaining = n;
  // Stacks: the back is the front of the list.
  std::vector<node> r1, r2, r3;

  // Rule 4's candidates: the player 1 nodes with arena successors and status
  // 0, each with the least sum over its finished successors so far. The walk
  // over the list (filled at its front in ascending order) takes the least
  // value, among equal ones the lowest node.
  std::vector<estentry> reach(static_cast<std::size_t>(n), infinity());
  auto cand_less = [&reach](node x, node y) {
    const int c = compare(reach[at(x)], reach[at(y)]);
    return c < 0 || (c == 0 && x < y);
  };
  std::set<node, decltype(cand_less)> candidates(cand_less);
  auto leave_candidates = [&](node v) {
    if (status[at(v)] == 0) candidates.erase(v);
  };

  auto sum = [&](node v, node x) { return addition(m, delta[at(x)], improv_pot(a, m, v, x, est)); };
  auto sums = [&](node v) {
    std::vector<estentry> out;
    out.reserve(static_cast<std::size_t>(a[v].successors.size()));
    for (node x : a[v].successors) out.push_back(sum(v, x));
    return out;
  };

  Paritygame::pg_iterate(
      [&](node i, const Paritygame::node_slot& s) {
        if (s.successors.empty()) {
          (s.owner == 0 ? r3 : r1).push_back(i);
          status[at(i)] = 2;
        } else if (s.owner == 1) {
          candidates.insert(i);
        }
      },
      a);

  auto finish = [&](node v) {
    leave_candidates(v);
    status[at(v)] = 1;
    --remaining;
    for (node u : a[v].predecessors) {
      const char su = status[at(u)];
      if (su != 0 && su != 3) continue;
      bool all_finished = true;
      for (node x : a[u].successors)
        if (status[at(x)] != 1) all_finished = false;
      if (all_finished) {
        leave_candidates(u);
        (a[u].owner == 0 ? r3 : r1).push_back(u);
        status[at(u)] = 2;
        continue;
      }
      if (a[u].owner != 1) continue;
      for (node x : a[u].successors) {
        if (status[at(x)] == 1 && is_zero(delta[at(x)]) && is_zero(improv_pot(a, m, u, x, est))) {
          leave_candidates(u);
          r2.push_back(u);
          status[at(u)] = 3;
          break;
        }
      }
    }
  };
  // Once delta[v] is known, the candidates above v may reach further.
  auto offer = [&](node v) {
    for (node u : a[v].predecessors) {
      if (status[at(u)] != 0 || candidates.count(u) == 0) continue;
      estentry e = sum(u, v);
      if (compare(e, reach[at(u)]) >= 0) continue;
      candidates.erase(u);
      reach[at(u)] = std::move(e);
      candidates.insert(u);
    }
  };
  auto applied = [&](int rule, node v) {
    msg_tagged(3, [rule, v] { return "Rule " + str(rule) + " is applied to " + str(v) + " : "; });
  };
  auto done = [&](node v) {
    Basics::message(3, [&] { return format_estentry(delta[at(v)]) + "\n"; });
    offer(v);
  };

  while (remaining > 0) {
    if (!r1.empty()) {
      const node v = r1.back();
      r1.pop_back();
      if (status[at(v)] != 2) continue;
      applied(1, v);
      finish(v);
      delta[at(v)] = minop(sums(v));
      done(v);
    } else if (!r2.empty()) {
      const node v = r2.back();
      r2.pop_back();
      if (status[at(v)] != 3) continue;
      applied(2, v);
      finish(v);
      delta[at(v)] = zero_vector(m);
      done(v);
    } else if (!r3.empty()) {
      const node v = r3.back();
      r3.pop_back();
      if (status[at(v)] != 2) continue;
      applied(3, v);
      finish(v);
      delta[at(v)] = a[v].successors.empty() ? zero_vector(m) : maxop(sums(v));
      done(v);
    } else {
      if (candidates.empty())
        throw Qorexceptions::Failure("Optstratimprov.basic_update_step: impossible: no node left for rule 4");
      const node b = *candidates.begin();
      estentry e = reach[at(b)];
      applied(4, b);
      finish(b);
      delta[at(b)] = std::move(e);
      done(b);
    }
  }

  estimation out(static_cast<std::size_t>(n));
  for (node i = 0; i < n; ++i) out[at(i)] = addition(m, est[at(i)], delta[at(i)]);
  return out;
}

void update_strategy0(const paritygame& a, const estimation& est, strategy& str) {
  check_estimation(a, est, "update_strategy0");
  if (str.size() < static_cast<std::size_t>(a.size())) Qorexceptions::index_out_of_bounds("Optstratimprov.update_strategy0");
  for (node i = 0; i < a.size(); ++i) {
    if (a[i].owner != 0 || str[at(i)] != -1 || !est[at(i)].infinite || a[i].successors.empty()) continue;
    node best = a[i].successors[0];
    for (node x : a[i].successors)
      if (compare(est[at(best)], est[at(x)]) < 0) best = x;
    str[at(i)] = best;
  }
}

strategy get_intermediate_strategy0(const paritygame& a, const estimation& est, const strategy& str) {
  check_estimation(a, est, "get_intermediate_strategy0");
  if (str.size() < static_cast<std::size_t>(a.size()))
    Qorexceptions::index_out_of_bounds("Optstratimprov.get_intermediate_strategy0");
  strategy out = str;
  for (node i = 0; i < a.size(); ++i) {
    if (a[i].owner != 0 || out[at(i)] != -1 || a[i].successors.empty()) continue;
    node best = a[i].successors[0];
    estentry bv = value(a, est, best);
    for (node x : a[i].successors) {
      estentry xv = value(a, est, x);
      if (compare(bv, xv) < 0) {
        best = x;
        bv = std::move(xv);
      }
    }
    out[at(i)] = best;
  }
  return out;
}

strategy counter_strategy(const paritygame& zero, const estimation& est) {
  check_estimation(zero, est, "counter_strategy");
  const Paritygame::nodeset x = Paritygame::collect_nodes(zero, [&est](node v, const Paritygame::node_slot& s) {
    return s.owner == 0 && s.successors.empty() && !est[at(v)].infinite;
  });
  strategy s = Paritygame::str_create(zero);
  Paritygame::attr_closure_inplace(zero, s, 1, x);
  return s;
}

// ---------------------------------------------------------------------------
// The solver

solver_result solve_scc(paritygame& game) {
  check_game(game);
  if (game.size() == 0) return {Paritygame::solution(), strategy()};
  paritygame g = Transformations::alternating_transformation(game, false);
  const int n = g.size();
  msg_tagged(3, [n] { return "Entering SCC of size " + str(n) + "\n"; });
  const priority top = g[Paritygame::pg_max(g, Paritygame::ord_prio)].priority;
  if (top > max_counts / n)
    throw Qorexceptions::InvalidArgument("Optstratimprov.solve_scc: estimates of " + str(n) + " nodes with " + str(top) +
                                         " counts each are too large");
  const int m = static_cast<int>(top);

  estimation est = initial_estimation(g, m);
  strategy str0 = Paritygame::str_create(g);
  std::int64_t count = 0;
  paritygame arena;
  for (;;) {
    ++count;
    msg_tagged(2, [count] { return "Iteration: " + str(count) + "\r"; });
    arena = improvement_arena(g, est);
    estimation next = basic_update_step(arena, m, est);
    update_strategy0(arena, next, str0);
    msg_tagged(3, [&] {
      return "\nIntermediate strategy: " + Paritygame::format_strategy(get_intermediate_strategy0(arena, next, str0)) + "\n";
    });
    bool finished = true;
    for (std::size_t i = 0; i < est.size() && finished; ++i) finished = compare(next[i], est[i]) == 0;
    est = std::move(next);
    if (finished) break;
  }
  if (Basics::verbosity() == 2) Basics::message(2, [] { return std::string("\n"); });

  Paritygame::solution sol = Paritygame::sol_create(g);
  for (node i = 0; i < n; ++i) sol[at(i)] = est[at(i)].infinite ? 0 : 1;
  Paritygame::merge_strategies_inplace(str0, counter_strategy(zero_arena(arena, est), est));
  return Transformations::alternating_revertive_restriction(game, g, sol, str0);
}

solver_result solve(paritygame& game) {
  return Univsolve::universal_solve_global(solve_scc, game);
}

void register_() {
  Solverregistry::register_solver(solve, "optstratimprov", "os", "use the optimal strategy impr. algorithm due to Schewe");
}

} // namespace Optstratimprov
