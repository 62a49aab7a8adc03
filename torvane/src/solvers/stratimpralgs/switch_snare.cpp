#include "torvane/src/solvers/stratimpralgs/switch_snare.hpp"

#include <cstddef>
#include <functional>
#include <queue>

#include "qorlib/src/data/qorexceptions.hpp"
#include "torvane/src/paritygame/univsolve.hpp"

namespace Switch_snare {

using Stratimpralgs::valuation_at;
using Stratimpralgs::node_valuation;
using Stratimpralgs::rule_state;

namespace {

std::size_t u(int x) { return static_cast<std::size_t>(x); }

struct view {
  const paritygame& game;
  const node_total_ordering& ord;
  const strategy& s;
  const game_valuation& v;

  bool better(node x, node y) const {
    return Stratimpralgs::node_valuation_ordering(game, ord, valuation_at(v, x), valuation_at(v, y)) > 0;
  }
  bool in_path(node x, node of) const { return Stratimpralgs::path_set_mem(game, ord, x, valuation_at(v, of).path); }
  node choice(node x) const { return x >= 0 && u(x) < s.size() ? s[u(x)] : -1; }
};

// The snare of the improving edge (i, j) whose target's play passes i.
snare build_snare(const view& w, node i, node j) {
  const paritygame& game = w.game;
  const int n = game.size();
  std::vector<char> in_r(u(n), 0), in_q(u(n), 0);
  std::priority_queue<node, std::vector<node>, std::greater<node>> q;
  const auto add = [&](node x) {
    if (x >= 0 && !in_q[u(x)]) {
      in_q[u(x)] = 1;
      q.push(x);
    }
  };
  add(j);
  while (!q.empty()) {
    const node k = q.top();
    q.pop();
    in_q[u(k)] = 0;
    if (in_r[u(k)] || !w.in_path(i, k)) continue;
    in_r[u(k)] = 1;
    if (game[k].owner == 0)
      add(w.choice(k));
    else
      for (node x : game[k].successors) add(x);
  }
  snare r;
  for (node k = 0; k < n; ++k) {
    if (!in_r[u(k)]) continue;
    r.nodes.push_back(k);
    if (k == i)
      r.snare_edges.emplace_back(i, j);
    else if (game[k].owner == 0)
      r.snare_edges.emplace_back(k, w.choice(k));
    else
      for (node x : game[k].successors)
        if (!in_r[u(x)]) r.escape_edges.emplace_back(k, x);
  }
  return r;
}

// Player 1 gains nothing by leaving: no escape edge (k, x) has the path of
// k equal to the path of x with k added.
bool applicable(const view& w, const snare& sn) {
  for (const edge& e : sn.escape_edges) {
    const Stratimpralgs::path_set& pk = valuation_at(w.v, e.first).path;
    if (pk == Stratimpralgs::path_set_add(w.game, w.ord, e.first, valuation_at(w.v, e.second).path)) return false;
  }
  return true;
}

} // namespace

snare_ref default_snare_sel(const paritygame&, const node_total_ordering&, const strategy&, const game_valuation&,
                            const std::vector<snare_ref>& snares) {
  return snares.empty() ? nullptr : snares.front();
}

std::pair<strategy, rule_state> improvement_policy_snare_based(const fallback_policy& fallback,
                                                               const snare_selector& sel, const paritygame& game,
                                                               const node_total_ordering& ord, rule_state state,
                                                               const strategy& s, const game_valuation& v) {
  snare_state* st = std::any_cast<snare_state>(&state);
  if (st == nullptr)
    throw Qorexceptions::InvalidArgument("Switch_snare.improvement_policy_snare_based: not a snare state");
  const view w{game, ord, s, v};
  bool just_selected = false;
  for (;;) {
    if (st->current) {
      const edge* last = nullptr;
      for (const edge& e : st->current->snare_edges) {
        const node c = w.choice(e.first);
        if (c >= 0 && e.second >= 0 && w.better(e.second, c)) last = &e;
      }
      if (last != nullptr) {
        strategy next = s;
        next[u(last->first)] = last->second;
        return {std::move(next), std::move(state)};
      }
      st->current = nullptr;
      // Selecting the same snare again would change nothing.
      if (just_selected) break;
    }
    for (node i = 0; i < game.size(); ++i) {
      const node c = w.choice(i);
      if (!game.defined(i) || game[i].owner != 0 || c < 0) continue;
      for (node j : game[i].successors)
        if (w.better(j, c) && w.in_path(i, j)) st->known.push_back(std::make_shared<const snare>(build_snare(w, i, j)));
    }
    std::vector<snare_ref> usable;
    for (auto it = st->known.rbegin(); it != st->known.rend(); ++it)
      if (applicable(w, **it)) usable.push_back(*it);
    snare_ref chosen = sel(game, ord, s, v, usable);
    if (!chosen) break;
    st->current = std::move(chosen);
    just_selected = true;
  }
  return {fallback(game, ord, s, v), std::move(state)};
}

solver_result strategy_improvement_snare_policy(const paritygame& game) {
  static const Stratimpralgs::improvement_policy policy =
      [](const paritygame& g, const node_total_ordering& ord, rule_state state, const strategy& s,
         const game_valuation& v) {
        return improvement_policy_snare_based(Stratimpralgs::improvement_policy_optimize_all_locally,
                                              default_snare_sel, g, ord, std::move(state), s, v);
      };
  // Every step must strictly improve (the check flag). On the game as given
  // a switch at an odd cycle node to a longer way back to itself counts as
  // improving yet changes no valuation, which would end the run on a sound
  // game; the run goes through the alternating game with escape cycles,
  // where no such switch has been met on many thousands of random games.
  return Stratimpralgs::strategy_improvement_p(game, Stratimpralgs::initial_strategy_by_best_reward,
                                               Stratimpralgs::node_total_ordering_by_position, policy,
                                               rule_state(snare_state{}), true, "STRIMPR_SNARE");
}

void register_() {
  Stratimpralgs::register_sub_solver(
      [](paritygame& game) {
        return Univsolve::universal_solve_global(strategy_improvement_snare_policy, game);
      },
      "snarememo", "sm", "Snare memorization policy iteration");
}

} // namespace Switch_snare
