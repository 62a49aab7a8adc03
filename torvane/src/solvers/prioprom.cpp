#include "torvane/src/solvers/prioprom.hpp"

#include <algorithm>
#include <functional>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/qorstrings.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/paritygame/univsolve.hpp"

namespace Prioprom {

using Paritygamebitset::attr_bit;

namespace {

using Qorstrings::str;

// The search reads owners as players and follows every edge to a node in
// play; anything else is refused before the search starts.
Compactgame::compact_game checked_form(const paritygame& g) {
  Compactgame::compact_game c = Compactgame::compact_of(g);
  c.check("Prioprom.search");
  return c;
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
    if (s.succ_begin(v) == s.succ_end(v)) {
      dead[s.owner(v)].set(v);
      any = true;
    }
  });
  if (!any) return;
  for (player winner : {1, 0}) {
    const bitset& lost = dead[1 - winner];
    const bitset won =
        attr_bit(s.form, s.live_nodes, s.queue0, s.queue1, s.result_strategy, winner, lost, members_of(lost));
    won.iter([&](node v) { s.result_solution[static_cast<std::size_t>(v)] = winner; });
  }
  for (node v = 0; v < s.n; ++v)
    if (s.result_solution[static_cast<std::size_t>(v)] >= 0) s.live_nodes.unset(v);
}

} // namespace

// ---------------------------------------------------------------------------
// Label index

label_index::label_index(std::vector<priority> values, int n, bool with_nodes)
    : values_(std::move(values)),
      node_rank_(static_cast<std::size_t>(n), -1),
      count_(values_.size(), 0),
      occupied_((values_.size() + 63) / 64, 0),
      with_nodes_(with_nodes) {
  if (with_nodes_) {
    lists_.resize(values_.size());
    mark_.assign(static_cast<std::size_t>(n), 0);
  }
}

int label_index::rank(priority value) const {
  const auto it = std::lower_bound(values_.begin(), values_.end(), value);
  return it != values_.end() && *it == value ? static_cast<int>(it - values_.begin()) : -1;
}

int label_index::ranks_below(priority value) const {
  return static_cast<int>(std::lower_bound(values_.begin(), values_.end(), value) - values_.begin());
}

void label_index::move(node v, int r) {
  const std::size_t i = static_cast<std::size_t>(v);
  const int old = node_rank_[i];
  if (old == r) return;
  node_rank_[i] = r;
  if (old >= 0) {
    const std::size_t k = static_cast<std::size_t>(old);
    if (--count_[k] == 0) {
      occupied_[k >> 6] &= ~(std::uint64_t{1} << (old & 63));
      // Every entry left is stale.
      if (with_nodes_) std::vector<node>().swap(lists_[k]);
    } else if (with_nodes_ && lists_[k].size() > 2 * static_cast<std::size_t>(count_[k]) + 8) {
      compact(k);
    }
  }
  if (r < 0) return;
  const std::size_t k = static_cast<std::size_t>(r);
  if (count_[k]++ == 0) occupied_[k >> 6] |= std::uint64_t{1} << (r & 63);
  if (!with_nodes_) return;
  std::vector<node>& list = lists_[k];
  list.push_back(v);
  if (list.size() > 2 * static_cast<std::size_t>(count_[k]) + 8) compact(k);
}

// Drops stale and repeated entries; the lists never hold more than about
// twice their nodes, nor much more room than that.
void label_index::compact(std::size_t r) {
  if (++mark_gen_ == 0) {
    std::fill(mark_.begin(), mark_.end(), 0);
    mark_gen_ = 1;
  }
  std::vector<node>& list = lists_[r];
  std::size_t kept = 0;
  for (const node v : list) {
    const std::size_t i = static_cast<std::size_t>(v);
    if (node_rank_[i] != static_cast<int>(r) || mark_[i] == mark_gen_) continue;
    mark_[i] = mark_gen_;
    list[kept++] = v;
  }
  list.resize(kept);
  if (list.capacity() > 2 * kept + 8) list.shrink_to_fit();
}

const std::vector<node>& label_index::nodes_at(int r) {
  const std::size_t k = static_cast<std::size_t>(r);
  std::vector<node>& list = lists_[k];
  if (list.size() != static_cast<std::size_t>(count_[k])) compact(k);
  return list;
}

int label_index::highest_below(int r) const {
  if (r <= 0) return -1;
  std::size_t w = static_cast<std::size_t>(r - 1) >> 6;
  std::uint64_t bits = occupied_[w] & (~std::uint64_t{0} >> (63 - ((r - 1) & 63)));
  while (true) {
    if (bits != 0) return static_cast<int>(w * 64 + 63 - static_cast<std::size_t>(__builtin_clzll(bits)));
    if (w == 0) return -1;
    bits = occupied_[--w];
  }
}

int label_index::lowest() const {
  for (std::size_t w = 0; w < occupied_.size(); ++w)
    if (occupied_[w] != 0) return static_cast<int>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(occupied_[w])));
  return -1;
}

// ---------------------------------------------------------------------------
// The search

namespace {

// The distinct priorities, ascending; a table over their range replaces the
// sort when the range is not much wider than the game.
std::vector<priority> priorities_of(const Compactgame::compact_game& g) {
  priority lo = -1, hi = -1;
  for (const priority p : g.prio) {
    if (p < 0) continue;
    if (lo < 0 || p < lo) lo = p;
    hi = std::max(hi, p);
  }
  std::vector<priority> values;
  if (lo < 0) return values;
  if (static_cast<std::uint64_t>(hi - lo) < 4 * static_cast<std::uint64_t>(g.n) + 64) {
    std::vector<char> present(static_cast<std::size_t>(hi - lo) + 1, 0);
    for (const priority p : g.prio)
      if (p >= 0) present[static_cast<std::size_t>(p - lo)] = 1;
    for (std::size_t j = 0; j < present.size(); ++j)
      if (present[j]) values.push_back(lo + static_cast<priority>(j));
    return values;
  }
  for (const priority p : g.prio)
    if (p >= 0) values.push_back(p);
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

} // namespace

search_state::search_state(const paritygame& g)
    : game(g),
      n(g.size()),
      form(checked_form(g)),
      region_prio(static_cast<std::size_t>(g.size()), -1),
      own_rank(static_cast<std::size_t>(g.size()), -1),
      region(g.size()),
      target(g.size()),
      query_strategy(static_cast<std::size_t>(g.size()), -1),
      region_strategy(static_cast<std::size_t>(g.size()), -1),
      result_strategy(static_cast<std::size_t>(g.size()), -1),
      result_solution(Paritygame::sol_create(g)) {
  labels = label_index(priorities_of(form), n, true);
  for (node v = 0; v < n; ++v)
    if (prio(v) >= 0) own_rank[static_cast<std::size_t>(v)] = labels.rank(prio(v));
  live_nodes = bitset(n);
  for (node v = 0; v < n; ++v)
    if (prio(v) >= 0) live_nodes.set(v);
  solve_dead_ends(*this);
  subgame = live_nodes;
  live_nodes.iter([this](node v) {
    ++live_count;
    set_label_ranked(*this, v, prio(v), own_rank[static_cast<std::size_t>(v)]);
    current_prio = std::max(current_prio, prio(v));
  });
}

void set_label(search_state& s, node v, std::int64_t label) {
  s.game.check(v);
  const int r = label < 0 ? -1 : s.labels.rank(label);
  if (label < -1 || (label >= 0 && r < 0))
    throw Qorexceptions::InvalidArgument("Prioprom.set_label: " + str(label) + " is no priority of the game");
  set_label_ranked(s, v, label < 0 ? -1 : label, r);
}

void query(search_state& s) {
  const priority p = s.current_prio;
  // The previous query's choices all lie in its region.
  s.region.iter([&s](node v) { s.query_strategy[static_cast<std::size_t>(v)] = -1; });
  if (s.narrowing == 1) {
    s.subgame.difference(s.region);
  } else {
    // The live nodes without the higher ones.
    s.subgame = s.live_nodes;
    for (int r = s.labels.ranks() - 1; r >= 0 && s.labels.value(r) > p; r = s.labels.highest_below(r))
      if (s.labels.count(r) > 0)
        for (const node v : s.labels.nodes_at(r)) s.subgame.unset(v);
  }
  s.region_player = Paritygame::plr_benefits(p);
  for (const node v : s.target_nodes) s.target.unset(v);
  s.target_nodes.clear();
  // Only live nodes carry a label, so the target of the empty game's query
  // (at -1) is empty.
  const int r = p < 0 ? -1 : s.labels.rank(p);
  if (r >= 0 && s.labels.count(r) > 0) s.target_nodes = s.labels.nodes_at(r);
  for (const node v : s.target_nodes) s.target.set(v);
  s.region = attr_bit(s.form, s.subgame, s.queue0, s.queue1, s.query_strategy, s.region_player, s.target,
                      members_of(s.target));
}

bool region_is_open(search_state& s) {
  const player pl = s.region_player;
  const priority p = s.current_prio;
  // The live nodes neither in the region nor above it.
  const auto outside = [&s, p](node x) {
    return s.live_nodes.test(x) && !s.region.test(x) && s.region_prio[static_cast<std::size_t>(x)] <= p;
  };
  // The player's target nodes stay in the region: by the choice recorded
  // when their region was made, else by their least successor inside it.
  for (const node v : s.target_nodes) {
    if (s.owner(v) != pl) continue;
    const std::size_t i = static_cast<std::size_t>(v);
    if (s.region_strategy[i] >= 0) {
      s.query_strategy[i] = s.region_strategy[i];
      continue;
    }
    for (const node* x = s.succ_begin(v); x != s.succ_end(v); ++x)
      if (s.live_nodes.test(*x) && s.region.test(*x)) {
        s.query_strategy[i] = *x;
        break;
      }
  }
  // Within the subgame, a target node of the opponent that can move outside,
  // or one of the player's whose successors in the subgame all lie outside
  // (also when it has none there), opens the region.
  for (const node v : s.target_nodes) {
    const node* b = s.succ_begin(v);
    const node* e = s.succ_end(v);
    if (s.owner(v) != pl) {
      if (std::any_of(b, e, outside)) return true;
    } else if (std::all_of(b, e, [&](node x) { return !s.subgame.test(x) || outside(x); })) {
      return true;
    }
  }
  return false;
}

std::int64_t dispatcher(search_state& s) {
  if (region_is_open(s)) return 1;
  const player pl = s.region_player;
  const priority p = s.current_prio;
  // The lowest higher region of the player that the region can escape to.
  bool escapes = false;
  std::int64_t best = 0;
  s.region.iter([&](node u) {
    for (const node* q = s.succ_begin(u); q != s.succ_end(u); ++q) {
      const node x = *q;
      const std::int64_t label = s.region_prio[static_cast<std::size_t>(x)];
      if (!s.live_nodes.test(x) || label <= p || Paritygame::plr_benefits(label) != pl) continue;
      best = escapes ? std::min(best, label) : label;
      escapes = true;
    }
  });
  return escapes ? best : 0;
}

priority next_label_below(const search_state& s, priority p) {
  const int r = s.labels.highest_below(s.labels.ranks_below(p));
  return r < 0 ? 0 : s.labels.value(r);
}

void record_choices(search_state& s) {
  s.region.iter([&s](node v) {
    const std::size_t i = static_cast<std::size_t>(v);
    if (s.query_strategy[i] >= 0) s.region_strategy[i] = s.query_strategy[i];
  });
}

void successor_open(search_state& s) {
  const priority p = s.current_prio;
  // Nothing lies below label 0, so the same query would come back forever;
  // without dead ends the lowest region always closes.
  if (p == 0) throw Qorexceptions::Failure("Prioprom.search: the region at label 0 is open");
  const int r = s.labels.rank(p);
  s.region.iter([&s, p, r](node v) { set_label_ranked(s, v, p, r); });
  record_choices(s);
  s.current_prio = next_label_below(s, p);
}

void promote(search_state& s, priority q, lower_regions policy, std::vector<node>* reset) {
  s.current_prio = q;
  const int rq = s.labels.rank(q);
  s.region.iter([&s, q, rq](node v) { set_label_ranked(s, v, q, rq); });
  if (policy != lower_regions::keep_all) {
    for (int r = s.labels.highest_below(rq); r >= 0; r = s.labels.highest_below(r)) {
      if (policy == lower_regions::keep_player && Paritygame::plr_benefits(s.labels.value(r)) == s.region_player)
        continue;
      // Resetting moves nodes between the lists.
      s.scratch = s.labels.nodes_at(r);
      for (const node v : s.scratch) {
        reset_node(s, v);
        if (reset) reset->push_back(v);
      }
    }
  }
  record_choices(s);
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
  const int size = count_members(s.region);
  // An empty region solves nothing, and the search would repeat itself.
  if (size == 0 && s.live_count > 0)
    throw Qorexceptions::Failure("Prioprom.search: a query found no region while nodes are left");
  if (size == s.live_count) {
    s.region.iter([&s, pl](node v) {
      const std::size_t i = static_cast<std::size_t>(v);
      if (s.query_strategy[i] >= 0) s.result_strategy[i] = s.query_strategy[i];
      s.result_solution[i] = pl;
    });
    s.finished = true;
    return;
  }
  const bitset won =
      attr_bit(s.form, s.live_nodes, s.queue0, s.queue1, s.query_strategy, pl, s.region, members_of(s.region));
  // The attractor's choices lie in it; only live nodes have labels or
  // recorded choices.
  won.iter([&s, pl](node v) {
    const std::size_t i = static_cast<std::size_t>(v);
    if (s.query_strategy[i] >= 0) s.result_strategy[i] = s.query_strategy[i];
    s.query_strategy[i] = -1;
    s.result_solution[i] = pl;
  });
  s.live_count = 0;
  s.finished = true;
  s.current_prio = 0;
  s.narrowing = 0;
  const bitset was_live = s.live_nodes;
  was_live.iter([&](node v) {
    const std::size_t i = static_cast<std::size_t>(v);
    s.region_strategy[i] = -1;
    if (s.result_solution[i] == -1) {
      ++s.live_count;
      s.finished = false;
      set_label_ranked(s, v, s.prio(v), s.own_rank[i]);
      s.current_prio = std::max(s.current_prio, s.prio(v));
      s.subgame.set(v);
    } else {
      set_label_ranked(s, v, -1, -1);
      s.live_nodes.unset(v);
      s.subgame.unset(v);
    }
  });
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
