#include "torvane/src/solvers/prioprom.hpp"

#include <algorithm>
#include <functional>

#include "qorlib/src/data/qorexceptions.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/paritygame/univsolve.hpp"

namespace Prioprom {

using Paritygamebitset::attr_bit;

namespace {

std::string str(std::int64_t x) { return std::to_string(x); }

// The search reads owners as players and follows every edge to a node in
// play; anything else is refused before the search starts.
void validate(const paritygame& g) {
  for (node v = 0; v < g.size(); ++v) {
    const Paritygame::node_slot& s = g[v];
    if (s.priority < 0) continue;
    if (s.owner != 0 && s.owner != 1)
      throw Qorexceptions::InvalidArgument("Prioprom.search: node " + str(v) + " has owner " + str(s.owner));
    for (node w : s.successors)
      if (g[w].priority < 0)
        throw Qorexceptions::InvalidArgument("Prioprom.search: edge from node " + str(v) + " to undefined node " +
                                             str(w));
  }
}

std::function<void(const std::function<void(node)>&)> members_of(const bitset& b) {
  return [&b](const std::function<void(node)>& f) { b.iter(f); };
}

int count_members(const bitset& b) {
  int k = 0;
  b.iter([&k](int) { ++k; });
  return k;
}

// A dead end is lost by its owner, and so is every node the opponent can
// force into one. The rest of the game has no dead end: a node all of whose
// successors were taken would have been taken itself.
void solve_dead_ends(search_state& s) {
  bitset dead[2] = {bitset(s.n), bitset(s.n)};
  bool any = false;
  s.live_nodes.iter([&](node v) {
    if (s.game[v].successors.empty()) {
      dead[s.game[v].owner].set(v);
      any = true;
    }
  });
  if (!any) return;
  for (player winner : {1, 0}) {
    const bitset& lost = dead[1 - winner];
    const bitset won =
        attr_bit(s.game, s.live_nodes, s.queue0, s.queue1, s.result_strategy, winner, lost, members_of(lost));
    won.iter([&](node v) { s.result_solution[static_cast<std::size_t>(v)] = winner; });
  }
  for (node v = 0; v < s.n; ++v)
    if (s.result_solution[static_cast<std::size_t>(v)] >= 0) s.live_nodes.unset(v);
}

} // namespace

search_state::search_state(const paritygame& g)
    : game(g),
      n(g.size()),
      region_prio(static_cast<std::size_t>(g.size()), -1),
      region(g.size()),
      target(g.size()),
      higher(g.size()),
      query_strategy(static_cast<std::size_t>(g.size()), -1),
      region_strategy(static_cast<std::size_t>(g.size()), -1),
      result_strategy(static_cast<std::size_t>(g.size()), -1),
      result_solution(Paritygame::sol_create(g)),
      escape_scratch(g.size()) {
  validate(g);
  live_nodes = Paritygamebitset::collect_nodes_bit(g, n);
  solve_dead_ends(*this);
  subgame = live_nodes;
  live_nodes.iter([this](node v) {
    ++live_count;
    region_prio[static_cast<std::size_t>(v)] = game[v].priority;
    current_prio = std::max(current_prio, game[v].priority);
  });
}

void query(search_state& s) {
  const priority p = s.current_prio;
  s.higher = Paritygamebitset::bit_dom_array_bound(s.region_prio, s.n, p);
  if (s.narrowing == 1) {
    s.subgame.difference(s.region);
  } else {
    s.subgame = s.live_nodes;
    s.subgame.difference(s.higher);
  }
  s.region_player = Paritygame::plr_benefits(p);
  std::fill(s.query_strategy.begin(), s.query_strategy.end(), -1);
  // Only live nodes carry a label, so the target of the empty game's query
  // (at -1) is empty.
  s.target = bitset(s.n);
  s.live_nodes.iter([&s, p](node v) {
    if (s.region_prio[static_cast<std::size_t>(v)] == p) s.target.set(v);
  });
  s.region = attr_bit(s.game, s.subgame, s.queue0, s.queue1, s.query_strategy, s.region_player, s.target,
                      members_of(s.target));
}

bool region_is_open(search_state& s) {
  const player pl = s.region_player;
  bitset outside = s.live_nodes;
  outside.difference(s.region);
  outside.difference(s.higher);
  // The player's target nodes stay in the region: by the choice recorded
  // when their region was made, else by their least successor inside it.
  s.target.iter([&](node v) {
    if (s.game[v].owner != pl) return;
    const std::size_t i = static_cast<std::size_t>(v);
    if (s.region_strategy[i] >= 0) {
      s.query_strategy[i] = s.region_strategy[i];
      return;
    }
    for (node x : s.game[v].successors)
      if (s.live_nodes.test(x) && s.region.test(x)) {
        s.query_strategy[i] = x;
        return;
      }
  });
  Paritygamebitset::pre_bit(s.game, s.escape_scratch, s.subgame, Paritygame::plr_opponent(pl), outside, s.n);
  bool open = false;
  s.target.iter([&](node v) { open = open || s.escape_scratch.test(v); });
  return open;
}

std::int64_t dispatcher(search_state& s) {
  if (region_is_open(s)) return 1;
  const player pl = s.region_player;
  // The lowest higher region of the player that the region can escape to.
  bool escapes = false;
  std::int64_t best = 0;
  s.region.iter([&](node u) {
    for (node x : s.game[u].successors) {
      if (!s.live_nodes.test(x) || !s.higher.test(x)) continue;
      const std::int64_t label = s.region_prio[static_cast<std::size_t>(x)];
      if (Paritygame::plr_benefits(label) != pl) continue;
      best = escapes ? std::min(best, label) : label;
      escapes = true;
    }
  });
  return escapes ? best : 0;
}

priority next_label_below(const search_state& s, priority p) {
  priority next = 0;
  for (const std::int64_t label : s.region_prio)
    if (label > next && label < p) next = label;
  return next;
}

void successor_open(search_state& s) {
  const priority p = s.current_prio;
  s.region.iter([&s, p](node v) { s.region_prio[static_cast<std::size_t>(v)] = p; });
  for (std::size_t i = 0; i < s.query_strategy.size(); ++i)
    if (s.query_strategy[i] >= 0) s.region_strategy[i] = s.query_strategy[i];
  s.current_prio = next_label_below(s, p);
}

void promote(search_state& s, priority q, lower_regions policy) {
  s.current_prio = q;
  for (node v = 0; v < s.n; ++v) {
    const std::size_t i = static_cast<std::size_t>(v);
    if (s.region.test(v)) {
      s.region_prio[i] = q;
    } else if (s.live_nodes.test(v) && s.region_prio[i] < q && policy != lower_regions::keep_all &&
               (policy == lower_regions::reset_all || Paritygame::plr_benefits(s.region_prio[i]) != s.region_player)) {
      s.region_prio[i] = s.game[v].priority;
      s.region_strategy[i] = -1;
    }
    if (s.query_strategy[i] >= 0) s.region_strategy[i] = s.query_strategy[i];
  }
}

void successor(search_state& s, std::int64_t result) {
  if (result == 1)
    successor_open(s);
  else
    promote(s, result, lower_regions::reset_all);
}

void dominion_step(search_state& s) {
  counters& c = s.count;
  c.max_queries = std::max(c.max_queries, c.phase_queries);
  c.max_promotions = std::max(c.max_promotions, c.phase_promotions);
  ++c.dominions;
  const player pl = s.region_player;
  if (count_members(s.region) == s.live_count) {
    for (std::size_t i = 0; i < s.query_strategy.size(); ++i)
      if (s.query_strategy[i] >= 0) s.result_strategy[i] = s.query_strategy[i];
    s.region.iter([&s, pl](node v) { s.result_solution[static_cast<std::size_t>(v)] = pl; });
    s.finished = true;
    return;
  }
  const bitset won =
      attr_bit(s.game, s.live_nodes, s.queue0, s.queue1, s.query_strategy, pl, s.region, members_of(s.region));
  s.live_count = 0;
  s.finished = true;
  s.current_prio = 0;
  s.narrowing = 0;
  for (node v = 0; v < s.n; ++v) {
    const std::size_t i = static_cast<std::size_t>(v);
    if (s.query_strategy[i] >= 0) s.result_strategy[i] = s.query_strategy[i];
    if (won.test(v)) s.result_solution[i] = pl;
    s.region_strategy[i] = -1;
    if (s.result_solution[i] == -1 && s.live_nodes.test(v)) {
      ++s.live_count;
      s.finished = false;
      s.region_prio[i] = s.game[v].priority;
      s.current_prio = std::max(s.current_prio, s.game[v].priority);
      s.subgame.set(v);
    } else {
      s.region_prio[i] = -1;
      s.live_nodes.unset(v);
      s.subgame.unset(v);
    }
  }
  s.region_player = -1;
  c.phase_queries = 0;
  c.phase_promotions = 0;
}

search_result result_of(search_state& s) {
  return search_result{std::move(s.result_solution), std::move(s.result_strategy), s.count.queries,
                       s.count.promotions,           s.count.max_queries,         s.count.max_promotions,
                       s.count.dominions};
}

search_result search(const paritygame& game) {
  search_state s(game);
  run(s, dispatcher, successor, [](search_state&) {});
  return result_of(s);
}

void send_statistics(const std::string& tag, bool leading_newline, const char* const (&texts)[5],
                     const search_result& r) {
  if (leading_newline) Basics::message_autotagged(2, [&tag] { return tag; }, [] { return std::string("\n"); });
  const std::int64_t numbers[5] = {r.queries, r.promotions, r.max_queries, r.max_promotions, r.dominions};
  for (int k = 0; k < 5; ++k)
    Basics::message_autotagged(2, [&tag] { return tag; }, [&] { return texts[k] + str(numbers[k]) + "\n"; });
}

Paritygame::solver_result ppsolve(const paritygame& game) {
  search_result r = search(game);
  static const char* const texts[5] = {"Total number of queries: ", "Total number of promotions: ",
                                       "Maximum number of queries: ", "Maximum number of promotions: ",
                                       "Number of dominions: "};
  send_statistics("PP", false, texts, r);
  return {std::move(r.solution), std::move(r.strategy)};
}

Paritygame::solver_result solve(paritygame& game) { return ppsolve(game); }

Paritygame::solver_result solve_in_universal(const Paritygame::solver& backend, const paritygame& game) {
  Univsolve::universal_statistics stats = Univsolve::universal_solve_init_statistics();
  return Univsolve::universal_solve_run(
      Univsolve::universal_solve_init_options_verbose(Univsolve::universal_solve_global_options()), stats, backend,
      game);
}

Paritygame::solver_result solveuniv(paritygame& game) { return solve_in_universal(solve, game); }

void register_() {
  Solverregistry::register_solver(solve, "prioprom", "pp", "use the original Priority Promotion procedure");
  Solverregistry::register_solver(solveuniv, "priopromuniv", "ppuniv",
                                  "use the original Priority Promotion procedure integrated with the universal solver");
}

} // namespace Prioprom
