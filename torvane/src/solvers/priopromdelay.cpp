#include "torvane/src/solvers/priopromdelay.hpp"

#include <algorithm>

#include "torvane/src/paritygame/solverregistry.hpp"

namespace Priopromdelay {

using Paritygame::node;
using Paritygame::player;

delay_state::delay_state(const search_state& s) : delayed_prio(s.region_prio) {}

void delay_state::clear_records() {
  max_delayed = 0;
  delays_even = {};
  delays_odd = {};
  promotion_targets_0 = {};
  promotion_targets_1 = {};
}

std::int64_t dispatcher(search_state& s, delay_state& d) {
  const priority p = s.current_prio;
  if (Prioprom::region_is_open(s)) {
    s.region.iter([&d, p](node v) { d.delayed_prio[static_cast<std::size_t>(v)] = p; });
    return 1;
  }
  const player pl = s.region_player;
  // As in the original dispatcher, but the escape's label is the one it will
  // have once the recorded promotions are applied.
  bool escapes = false;
  std::int64_t best = 0;
  s.region.iter([&](node u) {
    for (node x : s.game[u].successors) {
      const std::size_t j = static_cast<std::size_t>(x);
      if (!s.live_nodes.test(x) || s.region_prio[j] <= p || Paritygame::plr_benefits(s.region_prio[j]) != pl)
        continue;
      best = escapes ? std::min(best, d.delayed_prio[j]) : d.delayed_prio[j];
      escapes = true;
    }
  });
  if (!escapes) return 0;
  const std::optional<std::int64_t> passed = FSet::min_elt(pl == 0 ? d.promotion_targets_1 : d.promotion_targets_0);
  bool delay = passed && *passed < best;
  if (!delay && !(FMap::is_empty(d.delays_even) && FMap::is_empty(d.delays_odd))) {
    const auto covers = [best](std::int64_t k, std::int64_t v) { return k <= best && best <= v; };
    delay = FMap::exists(covers, d.delays_even) || FMap::exists(covers, d.delays_odd);
  }
  if (!delay) return best;
  s.region.iter([&d, best](node v) { d.delayed_prio[static_cast<std::size_t>(v)] = best; });
  d.max_delayed = std::max(d.max_delayed, best);
  const bool lower = std::any_of(d.delayed_prio.begin(), d.delayed_prio.end(),
                                 [p](std::int64_t label) { return label >= 0 && label < p; });
  if (!lower) return -1;
  if (p % 2 == 0)
    d.delays_even = FMap::add(p, best, d.delays_even);
  else
    d.delays_odd = FMap::add(p, best, d.delays_odd);
  return 1;
}

void successor(search_state& s, delay_state& d, std::int64_t result) {
  if (result == 1) {
    Prioprom::successor_open(s);
    return;
  }
  if (result == -1) {
    const priority top = d.max_delayed;
    s.current_prio = top;
    for (node v = 0; v < s.n; ++v) {
      const std::size_t i = static_cast<std::size_t>(v);
      const std::int64_t label = d.delayed_prio[i];
      if (s.live_nodes.test(v) && label < top && Paritygame::plr_benefits(label) != Paritygame::plr_benefits(top)) {
        s.region_strategy[i] = -1;
        s.region_prio[i] = d.delayed_prio[i] = s.game[v].priority;
      } else {
        s.region_prio[i] = label;
      }
      if (s.query_strategy[i] >= 0) s.region_strategy[i] = s.query_strategy[i];
    }
    d.clear_records();
    return;
  }
  const priority q = result;
  const priority old = s.current_prio;
  const player pl = s.region_player;
  s.current_prio = q;
  for (node v = 0; v < s.n; ++v) {
    const std::size_t i = static_cast<std::size_t>(v);
    if (s.region.test(v)) {
      s.region_prio[i] = d.delayed_prio[i] = q;
    } else if (s.live_nodes.test(v) && s.region_prio[i] < q && Paritygame::plr_benefits(s.region_prio[i]) != pl) {
      s.region_prio[i] = d.delayed_prio[i] = s.game[v].priority;
      s.region_strategy[i] = -1;
    }
    if (s.query_strategy[i] >= 0) s.region_strategy[i] = s.query_strategy[i];
  }
  FSet::fset<std::int64_t>& targets = pl == 0 ? d.promotion_targets_0 : d.promotion_targets_1;
  targets = FSet::add(q, FSet::remove(old, targets));
  if (d.max_delayed < q) d.max_delayed = 0;
}

Prioprom::search_result search(const Paritygame::paritygame& game) {
  search_state s(game);
  delay_state d(s);
  Prioprom::run(
      s, [&d](search_state& st) { return dispatcher(st, d); },
      [&d](search_state& st, std::int64_t result) { successor(st, d, result); },
      [&d](search_state& st) {
        // The nodes that stay live are back at their own priorities.
        d.delayed_prio = st.region_prio;
        d.clear_records();
      });
  return Prioprom::result_of(s);
}

Paritygame::solver_result ppdelaysolve(const Paritygame::paritygame& game) {
  search_result r = search(game);
  static const char* const texts[5] = {"Total number of queries: ", "Total number of promotions: ",
                                       "Maximum number of queries: ", "Maximum number of promotions: ",
                                       "Number of dominions: "};
  Prioprom::send_statistics("DP", true, texts, r);
  return {std::move(r.solution), std::move(r.strategy)};
}

Paritygame::solver_result solve(Paritygame::paritygame& game) { return ppdelaysolve(game); }

Paritygame::solver_result solveuniv(Paritygame::paritygame& game) { return Prioprom::solve_in_universal(solve, game); }

void register_() {
  Solverregistry::register_solver(solve, "priopromdel", "dp", "use the Delayed Promotion procedure");
  Solverregistry::register_solver(solveuniv, "priopromdeluniv", "dpuniv",
                                  "use the Delayed Promotion procedure integrated with the universal solver");
}

} // namespace Priopromdelay
