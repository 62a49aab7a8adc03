/*
 * Solves parity games by reducing them to discounted payoff games and running strategy iteration
 * with exact rationals. Priorities become signed powers of the node count, and a discount factor
 * just below 1 is derived from the node count and the greatest priority. Two loops are nested: the
 * outer one improves player 0's choices, and for each of them the inner one finds player 1's best
 * reply. Each reply is valued by walking the single path that a pair of strategies leaves from a
 * node. The sign of the final value decides the winner.
 */
#include "torvane/src/solvers/stratimprdisc.hpp"

#include <cmath>
#include <cstddef>

#include "qorlib/src/data/qorstrings.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/paritygame/univsolve.hpp"

namespace Stratimprdisc {

namespace {

using Qorstrings::str;

std::size_t at(node v) { return static_cast<std::size_t>(v); }

// Values carry denominators up to (4 n^(p+3))^n; beyond this many bits a
// run is refused rather than left to exhaust the memory.
constexpr double max_value_bits = 268435456.0;  // 2^28

// n^p as a big integer, refused when it would exceed the bound.
mpz_class power_of(int n, Paritygame::priority p, const char* who) {
  // Using n + 1 rounds the estimate up and keeps the logarithm defined for n = 0. A negative p
  // would pass this test and turn huge in the unsigned cast below, so callers reject it first.
  if (static_cast<double>(p) * std::log2(static_cast<double>(n) + 1.0) > max_value_bits)
    throw Qorexceptions::InvalidArgument(std::string("Stratimprdisc.") + who + ": " + str(n) + " to the power " + str(p) +
                                         " is too large");
  mpz_class r;
  mpz_ui_pow_ui(r.get_mpz_t(), static_cast<unsigned long>(n), static_cast<unsigned long>(p));
  return r;
}

// The reduction relies on these conditions: power_of needs a priority of at least 0, the
// improvement loops tell players apart by owner 0 or 1, and best_successor reads the first
// successor unconditionally.
void check_game(const paritygame& g) {
  for (node v = 0; v < g.size(); ++v) {
    const Paritygame::node_slot& s = g[v];
    if (s.priority < 0) throw Qorexceptions::InvalidArgument("Stratimprdisc.solve': node " + str(v) + " is undefined");
    if (s.owner != 0 && s.owner != 1)
      throw Qorexceptions::InvalidArgument("Stratimprdisc.solve': node " + str(v) + " has owner " + str(s.owner));
    if (s.successors.empty())
      throw Qorexceptions::InvalidArgument("Stratimprdisc.solve': node " + str(v) + " has no successor");
  }
}

// Every node has a choice among its successors.
void check_strategy(const payoffgame& dpg, const strategy& s, const char* who) {
  if (s.size() < dpg.size()) Qorexceptions::index_out_of_bounds(std::string("Stratimprdisc.") + who);
  for (std::size_t v = 0; v < dpg.size(); ++v) {
    const std::vector<node>& succ = dpg[v].successors;
    const node c = s[v];
    bool found = false;
    for (node w : succ) found = found || w == c;
    if (!found)
      throw Qorexceptions::InvalidArgument(std::string("Stratimprdisc.") + who + ": node " +
                                           str(static_cast<std::int64_t>(v)) + " has no successor chosen");
  }
}

// Must run before best_successor, which reads successors[0], and before values are indexed by
// successor.
void check_successors(const payoffgame& dpg, const char* who) {
  for (std::size_t v = 0; v < dpg.size(); ++v) {
    if (dpg[v].successors.empty())
      throw Qorexceptions::InvalidArgument(std::string("Stratimprdisc.") + who + ": node " +
                                           str(static_cast<std::int64_t>(v)) + " has no successor");
    for (node w : dpg[v].successors)
      if (w < 0 || static_cast<std::size_t>(w) >= dpg.size())
        Qorexceptions::index_out_of_bounds(std::string("Stratimprdisc.") + who);
  }
}

// The first successor of greatest (player 0) or least (otherwise) value.
node best_successor(const payoffnode& nd, const valuation& v, bool greatest) {
  node best = nd.successors[0];
  for (node w : nd.successors) {
    // The comparison is strict, so ties keep the earlier successor: for values 3, 5, 5 and
    // greatest set, the second one wins.
    const int c = cmp(v[at(w)], v[at(best)]);
    if (greatest ? c > 0 : c < 0) best = w;
  }
  return best;
}

} // namespace

payoffgame paritygame_to_payoffgame(const paritygame& game) {
  const int n = game.size();
  payoffgame dpg(static_cast<std::size_t>(n));
  for (node i = 0; i < n; ++i) {
    const Paritygame::node_slot& s = game[i];
    if (s.priority < 0)
      throw Qorexceptions::InvalidArgument("Stratimprdisc.paritygame_to_payoffgame: node " + str(i) + " is undefined");
    mpz_class p = power_of(n, s.priority, "paritygame_to_payoffgame");
    // Even priorities pay player 0 and odd ones player 1. With 4 nodes, priority 2 gives 16 and
    // priority 3 gives -64.
    if (s.priority % 2 == 1) p = -p;
    payoffnode& d = dpg[at(i)];
    d.payoff = rational(p);
    d.owner = s.owner;
    d.successors.assign(s.successors.begin(), s.successors.end());
    if (s.description) d.description = *s.description;
  }
  return dpg;
}

rational get_paritygame_discount_factor(const paritygame& game) {
  const int n = game.size();
  const Paritygame::priority p = game[Paritygame::pg_max(game, Paritygame::ord_prio)].priority;
  if (p < 0) throw Qorexceptions::InvalidArgument("Stratimprdisc.get_paritygame_discount_factor: no defined slot");
  mpz_class d = power_of(n, p, "get_paritygame_discount_factor");
  // Starting from a big integer keeps the whole product out of int arithmetic. For n = 2 and p =
  // 1, d is 2 * 4 * 8 = 64 and the factor is 63/64.
  d *= mpz_class(4) * n * n * n;
  // 1 - 1/d = (d - 1) / d, already in lowest terms.
  rational lambda(d - 1, d);
  lambda.canonicalize();
  return lambda;
}

// A strategy leaves one edge per node, so a walk ends either in a new cycle or at a node already
// valued. Values are then filled in backwards along the walk, which handles each node once without
// solving a linear system. Lambda must not be 1, or the division for a cycle would be by zero.
valuation dpg_compute_valuation_for_strategy(const payoffgame& dpg, const rational& lambda, const strategy& str) {
  check_strategy(dpg, str, "dpg_compute_valuation_for_strategy");
  const std::size_t n = dpg.size();
  valuation val(n);
  std::vector<char> finished(n, 0), on_path(n, 0);
  std::vector<node> path;
  rational acc, power;
  for (std::size_t i = 0; i < n; ++i) {
    if (finished[i]) continue;
    node x = static_cast<node>(i);
    while (!finished[at(x)] && !on_path[at(x)]) {
      path.push_back(x);
      on_path[at(x)] = 1;
      x = str[at(x)];
    }
    if (on_path[at(x)]) {
      // The cycle through x: its discounted sum from x on, repeated forever.
      acc = 0;
      std::size_t len = 0;
      node y;
      // Unwinds the cycle from its last node back to x, each step discounting what follows. For
      // payoffs 1 at x and 2 at its successor with lambda 1/2, acc goes 2, then 1 + 1 = 2;
      // dividing by 1 - 1/4 gives 8/3.
      do {
        y = path.back();
        path.pop_back();
        on_path[at(y)] = 0;
        ++len;
        acc = dpg[at(y)].payoff + lambda * acc;
      } while (y != x);
      mpz_class num, den;
      mpz_pow_ui(num.get_mpz_t(), lambda.get_num_mpz_t(), static_cast<unsigned long>(len));
      mpz_pow_ui(den.get_mpz_t(), lambda.get_den_mpz_t(), static_cast<unsigned long>(len));
      // 1 - lambda^len = (den - num) / den.
      power = rational(den - num, den);
      power.canonicalize();
      val[at(x)] = acc / power;
      // Only x is valued here. The cycle's other nodes stay unfinished, and a later walk from them
      // runs into x and values them below.
      finished[at(x)] = 1;
    }
    // What remains is the path leading to x. Taking it from the back means that each node's chosen
    // successor already has its value.
    while (!path.empty()) {
      const node y = path.back();
      path.pop_back();
      on_path[at(y)] = 0;
      finished[at(y)] = 1;
      val[at(y)] = dpg[at(y)].payoff + lambda * val[at(str[at(y)])];
    }
  }
  return val;
}

// Computes player 1's best reply to the player 0 choices in str by strategy iteration. Player 1's
// entries in str are ignored, so they may be -1; player 0's must name real successors.
valuation dpg_compute_valuation(const payoffgame& dpg, const rational& lambda, const strategy& str) {
  check_successors(dpg, "dpg_compute_valuation");
  if (str.size() < dpg.size()) Qorexceptions::index_out_of_bounds("Stratimprdisc.dpg_compute_valuation");
  strategy s = str;
  for (std::size_t i = 0; i < dpg.size(); ++i)
    if (dpg[i].owner == 1) s[i] = dpg[i].successors[0];
  for (;;) {
    valuation v = dpg_compute_valuation_for_strategy(dpg, lambda, s);
    bool changed = false;
    for (std::size_t i = 0; i < dpg.size(); ++i) {
      if (dpg[i].owner != 1) continue;
      const node best = best_successor(dpg[i], v, false);
      // Switches only on a strict gain. Switching between equal values could keep the loop running
      // forever.
      if (v[at(s[i])] > v[at(best)]) {
        s[i] = best;
        changed = true;
      }
    }
    if (!changed) return v;
  }
}

solver_result solve_discountedpayoffgame(const payoffgame& dpg, const rational& lambda) {
  check_successors(dpg, "solve_discountedpayoffgame");
  const std::size_t n = dpg.size();
  strategy s(n, -1);
  // Player 0 starts greedily with the successor of greatest payoff; player 1's entries stay -1
  // until the first improvement pass.
  for (std::size_t i = 0; i < n; ++i) {
    if (dpg[i].owner != 0) continue;
    node best = dpg[i].successors[0];
    for (node w : dpg[i].successors)
      if (dpg[at(w)].payoff > dpg[at(best)].payoff) best = w;
    s[i] = best;
  }
  valuation v;
  bool changed = true;
  std::int64_t count = 0;
  while (changed) {
    ++count;
    msg_tagged(2, [count] { return "Iteration: " + str(count) + "\r"; });
    v = dpg_compute_valuation(dpg, lambda, s);
    msg_tagged(3, [&s] { return Paritygame::format_strategy(s) + "\n"; });
    changed = false;
    for (std::size_t i = 0; i < n; ++i) {
      const bool zero = dpg[i].owner == 0;
      const node best = best_successor(dpg[i], v, zero);
      if (dpg[i].owner == 1) {
        // Does not count as a change, since the next valuation recomputes player 1's reply anyway.
        // After the last round it leaves player 1's final choices in s.
        s[i] = best;
      } else if (v[at(s[i])] < v[at(best)]) {
        s[i] = best;
        changed = true;
      }
    }
  }
  Basics::message(2, [] { return std::string("\n"); });

  Paritygame::solution sol = Paritygame::sol_make(static_cast<int>(n));
  // A value of exactly zero goes to player 0.
  for (std::size_t i = 0; i < n; ++i) sol[i] = sgn(v[i]) < 0 ? 1 : 0;
  // A choice is kept only where the owner wins the node; elsewhere -1 marks that there is none.
  for (std::size_t i = 0; i < n; ++i)
    if (sol[i] != dpg[i].owner) s[i] = -1;
  return {std::move(sol), std::move(s)};
}

solver_result solve_p(paritygame& game) {
  check_game(game);
  const int n = game.size();
  // An empty game has no greatest priority to look up, so it is answered before pg_max.
  if (n == 0) return {Paritygame::solution(), strategy()};
  const Paritygame::priority p = game[Paritygame::pg_max(game, Paritygame::ord_prio)].priority;
  // Estimates the size of the denominators before any big number is built. For 1000 nodes and
  // priorities up to 10 this is about 130,000 bits, far below the bound.
  const double bits = static_cast<double>(n) * (static_cast<double>(p) + 3.0) * std::log2(static_cast<double>(n) + 1.0);
  if (bits > max_value_bits)
    throw Qorexceptions::InvalidArgument("Stratimprdisc.solve': the values of " + str(n) +
                                         " nodes with priorities up to " + str(p) + " are too large");
  return solve_discountedpayoffgame(paritygame_to_payoffgame(game), get_paritygame_discount_factor(game));
}

solver_result solve(paritygame& game) {
  return Univsolve::universal_solve_global(solve_p, game);
}

void register_() {
  Solverregistry::register_solver(solve, "stratimprdisc", "sid", "solve parity game by reduction to discounted payoff games");
}

} // namespace Stratimprdisc
