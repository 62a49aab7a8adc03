#include "torvane/src/solvers/prioprom.hpp"

#include <algorithm>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/qorstrings.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/paritygame/univsolve.hpp"

namespace Prioprom {

namespace {

using Qorstrings::str;

// The search reads owners as players and follows every edge to a node in
// play; anything else is refused before the search starts.
Compactgame::compact_game checked_form(const paritygame& g) {
  Compactgame::compact_game c = Compactgame::compact_of(g);
  c.check("Prioprom.search");
  return c;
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
    bitset won = lost;
    bitset seen = lost;
    Paritygamebitset::attract(
        Paritygamebitset::static_graph{s.form}, [&s](node w) { return s.live_nodes.test(w); }, s.queue0, s.queue1,
        s.result_strategy, winner, won, seen, [&lost](const auto& f) { lost.iter(f); }, [](node) {});
    won.iter([&](node v) { s.result_solution[static_cast<std::size_t>(v)] = winner; });
  }
  for (node v = 0; v < s.n; ++v)
    if (s.result_solution[static_cast<std::size_t>(v)] >= 0) s.live_nodes.unset(v);
}

} // namespace

// ---------------------------------------------------------------------------
// Label index

label_index::label_index(std::vector<priority> values, int n)
    : values_(std::move(values)),
      node_rank_(static_cast<std::size_t>(n), -1),
      count_(values_.size(), 0),
      occupied_((values_.size() + 63) / 64, 0) {}

label_index::label_index(std::vector<priority> values, const std::vector<int>& own_rank)
    : label_index(std::move(values), static_cast<int>(own_rank.size())) {
  with_nodes_ = true;
  own_rank_ = own_rank;
  lists_.resize(values_.size());
  dirty_.assign(occupied_.size(), 0);
  exact_.assign(occupied_.size(), ~std::uint64_t{0});
  met_.assign((own_rank_.size() + 63) / 64, 0);
}

int label_index::rank(priority value) const {
  const auto it = std::lower_bound(values_.begin(), values_.end(), value);
  return it != values_.end() && *it == value ? static_cast<int>(it - values_.begin()) : -1;
}

int label_index::ranks_below(priority value) const {
  return static_cast<int>(std::lower_bound(values_.begin(), values_.end(), value) - values_.begin());
}

int label_index::ranks_upto(priority value) const {
  return static_cast<int>(std::upper_bound(values_.begin(), values_.end(), value) - values_.begin());
}

void label_index::move(node v, int r) {
  const std::size_t i = static_cast<std::size_t>(v);
  const int old = node_rank_[i];
  if (!with_nodes_) {
    if (old == r) return;
    count_move(old, r);
    node_rank_[i] = r;
    return;
  }
  if (r < 0) {
    count_move(old, r);
    node_rank_[i] = r;
    return;
  }
  mark_dirty(r);
  if (old == r) return;
  count_move(old, r);
  node_rank_[i] = r;
  append(r, v);
}

void label_index::settle(node v) {
  const std::size_t i = static_cast<std::size_t>(v);
  const int r = own_rank_[i];
  if (r < 0) Qorexceptions::index_out_of_bounds();
  if (node_rank_[i] == r) return;
  count_move(node_rank_[i], r);
  node_rank_[i] = r;
  append(r, v);
}

namespace {

// The highest set bit below r in a mask over ranks, -1 when none.
int highest_bit_below(const std::vector<std::uint64_t>& mask, int r) {
  if (r <= 0) return -1;
  std::size_t w = static_cast<std::size_t>(r - 1) >> 6;
  std::uint64_t bits = mask[w] & (~std::uint64_t{0} >> (63 - ((r - 1) & 63)));
  while (true) {
    if (bits != 0) return static_cast<int>(w * 64 + 63 - static_cast<std::size_t>(__builtin_clzll(bits)));
    if (w == 0) return -1;
    bits = mask[--w];
  }
}

} // namespace

int label_index::highest_below(int r) const { return highest_bit_below(occupied_, r); }

int label_index::highest_dirty_below(int r) const { return highest_bit_below(dirty_, r); }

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
      own_rank(static_cast<std::size_t>(g.size()), -1),
      region(g.size()),
      seen(g.size()),
      query_strategy(static_cast<std::size_t>(g.size()), -1),
      region_strategy(static_cast<std::size_t>(g.size()), -1),
      result_strategy(static_cast<std::size_t>(g.size()), -1),
      result_solution(Paritygame::sol_create(g)),
      queue0(g.size()),
      queue1(g.size()),
      opponent_listed(g.size()) {
  std::vector<priority> values = priorities_of(form);
  for (const priority p : values) rank_player.push_back(Paritygame::plr_benefits(p));
  for (node v = 0; v < n; ++v)
    if (prio(v) >= 0)
      own_rank[static_cast<std::size_t>(v)] =
          static_cast<int>(std::lower_bound(values.begin(), values.end(), prio(v)) - values.begin());
  labels = label_index(std::move(values), own_rank);
  live_nodes = bitset(n);
  for (node v = 0; v < n; ++v)
    if (prio(v) >= 0) live_nodes.set(v);
  solve_dead_ends(*this);
  live_nodes.iter([this](node v) {
    ++live_count;
    reset_node(*this, v);
    current_prio = std::max(current_prio, prio(v));
  });
}

std::vector<std::int64_t> labels_of(const search_state& s) {
  std::vector<std::int64_t> out(static_cast<std::size_t>(s.n));
  for (node v = 0; v < s.n; ++v) out[static_cast<std::size_t>(v)] = label_of(s, v);
  return out;
}

void set_label(search_state& s, node v, std::int64_t label) {
  s.game.check(v);
  const int r = label < 0 ? -1 : s.labels.rank(label);
  if (label < -1 || (label >= 0 && r < 0))
    throw Qorexceptions::InvalidArgument("Prioprom.set_label: " + str(label) + " is no priority of the game");
  set_label_ranked(s, v, r);
}

void query(search_state& s) {
  const priority p = s.current_prio;
  // Only live nodes carry a label, so the target of the empty game's query
  // (at -1) is empty.
  const int r = p < 0 ? -1 : s.labels.rank(p);
  // After a promotion to p the previous region lies whole in the target.
  const bool holds_previous = r >= 0 && s.region_in_rank == r;
  s.outs_reused = holds_previous && s.outs_complete;
  s.outs_complete = false;
  // The previous query's choices all lie in its region, and the attractor
  // left its scratch set equal to the region. A promoted region keeps its
  // choices: they are the ones the dispatcher makes again.
  if (s.choices_kept && !holds_previous)
    for (const node v : s.region_nodes) s.query_strategy[static_cast<std::size_t>(v)] = -1;
  std::uint64_t* const region_bits = s.region.words();
  std::uint64_t* const seen_bits = s.seen.words();
  // Only the region's nodes have bits in either set: clearing their words
  // clears the sets, and the words the region spans are cleared at once
  // when they are fewer than its nodes (a region attracted from a few
  // targets spreads out). A region the target holds keeps its bits.
  if (!holds_previous) {
    const auto [first, last] = s.region_words;
    if (first <= last && last - first < s.region_nodes.size()) {
      std::fill(region_bits + first, region_bits + last + 1, 0);
      std::fill(seen_bits + first, seen_bits + last + 1, 0);
    } else {
      for (const node v : s.region_nodes) {
        region_bits[v >> 6] = 0;
        seen_bits[v >> 6] = 0;
      }
    }
  }
  s.region_in_rank = -1;
  s.region_nodes.clear();
  s.choices_kept = true;
  s.target_nodes.clear();
  s.region_player = Paritygame::plr_benefits(p);
  s.subgame_rank = p < 0 ? -1 : s.labels.ranks_upto(p) - 1;
  // The words that hold the target's bits; none when first > last.
  std::pair<std::size_t, std::size_t> target_words{1, 0};
  if (r >= 0 && s.labels.count(r) > 0) {
    std::size_t low = static_cast<std::size_t>(s.n), high = 0;
    // A rank's nodes come mostly in runs within a word (a region's target
    // is ascending): the bits of a run are gathered and written once, so
    // that writes to one word do not wait for each other.
    std::size_t word = 0;
    std::uint64_t bits = 0;
    const auto flush = [&] {
      if (bits == 0) return;
      region_bits[word] |= bits;
      seen_bits[word] |= bits;
      low = std::min(low, word);
      high = std::max(high, word);
    };
    const auto add = [&](node v) {
      const std::size_t w = static_cast<std::size_t>(v) >> 6;
      if (w != word) {
        flush();
        word = w;
        bits = 0;
      }
      bits |= std::uint64_t{1} << (v & 63);
    };
    if (holds_previous) {
      // The target is the previous region, whose bits are set, and the
      // nodes the promotion found at p.
      for (const node v : s.fresh_targets) add(v);
      low = std::min(low, s.region_words.first);
      high = std::max(high, s.region_words.second);
    } else {
      s.labels.for_each_at(r, add);
    }
    flush();
    target_words = {low, high};
  }
  const int* const rank = s.labels.node_ranks();
  const unsigned bound = static_cast<unsigned>(s.subgame_rank);
  // The words of the attracted nodes; none when first > last.
  std::pair<std::size_t, std::size_t> attracted_words{static_cast<std::size_t>(s.n), 0};
  // A live node's rank is at least 0, a solved one's -1: as unsigned numbers
  // the latter are above every bound the targets allow.
  Paritygamebitset::attract(
      Paritygamebitset::static_graph{s.form}, [rank, bound](node w) { return static_cast<unsigned>(rank[w]) <= bound; },
      s.queue0, s.queue1, s.query_strategy, s.region_player, s.region, s.seen,
      [&s, r, target_words](const auto& f) {
        // The target in ascending order, from its bits (the attractor adds
        // to the region only after this pass).
        if (target_words.first > target_words.second) return;
        s.region_nodes.reserve(static_cast<std::size_t>(s.labels.count(r)));
        s.region.iter_words(target_words.first, target_words.second, [&s, &f](node v) {
          s.region_nodes.push_back(v);
          f(v);
        });
        s.target_nodes.assign(s.region_nodes.begin(), s.region_nodes.end());
      },
      [&s, &attracted_words](node v) {
        s.region_nodes.push_back(v);
        const std::size_t w = static_cast<std::size_t>(v) >> 6;
        attracted_words.first = std::min(attracted_words.first, w);
        attracted_words.second = std::max(attracted_words.second, w);
      });
  s.region_words = {std::min(target_words.first, attracted_words.first),
                    std::max(target_words.second, attracted_words.second)};
}

bool region_is_open(search_state& s) {
  return scan_region(s, [](node, int) {}, false);
}

std::int64_t dispatcher(search_state& s) {
  // The lowest higher region of the player that the region can escape to.
  int best = -1;
  const auto escape = [&best](node, int r) {
    if (best < 0 || r < best) best = r;
  };
  if (scan_region(s, escape)) return 1;
  return best < 0 ? 0 : s.labels.value(best);
}

priority next_label_below(const search_state& s, priority p) {
  const int r = s.labels.highest_below(s.labels.ranks_below(p));
  return r < 0 ? 0 : s.labels.value(r);
}

void record_choices(search_state& s) {
  for (const node v : s.region_nodes) {
    const std::size_t i = static_cast<std::size_t>(v);
    if (s.query_strategy[i] < 0) continue;
    s.region_strategy[i] = s.query_strategy[i];
    s.query_strategy[i] = -1;
    s.labels.mark_dirty(s.labels.rank_of_node(v));
  }
  s.choices_kept = false;
}

void relabel_region(search_state& s, int rank, bool keep_choices) {
  // move_all leaves the rank dirty.
  node* const query_choice = s.query_strategy.data();
  node* const region_choice = s.region_strategy.data();
  // Without a branch: whether a node has a choice follows its owner, which
  // no predictor guesses.
  const auto record = [query_choice, region_choice](node v) {
    const node choice = query_choice[v];
    const node recorded = region_choice[v];
    region_choice[v] = choice >= 0 ? choice : recorded;
  };
  if (keep_choices) {
    s.labels.move_all(s.region_nodes, rank, record);
  } else {
    s.labels.move_all(s.region_nodes, rank, [&record, query_choice](node v) {
      record(v);
      query_choice[v] = -1;
    });
    s.choices_kept = false;
  }
}

void successor_open(search_state& s) {
  const priority p = s.current_prio;
  // Nothing lies below label 0, so the same query would come back forever;
  // without dead ends the lowest region always closes.
  if (p == 0) throw Qorexceptions::Failure("Prioprom.search: the region at label 0 is open");
  const int r = s.labels.rank(p);
  relabel_region(s, r);
  s.current_prio = next_label_below(s, p);
}

void promote(search_state& s, priority q, lower_regions policy, std::vector<node>* reset) {
  s.current_prio = q;
  const int rq = s.labels.rank(q);
  // The next query's target is the region and the nodes found at q (its
  // bits and choices are kept: see query).
  s.fresh_targets.clear();
  s.labels.for_each_at(rq, [&s](node v) { s.fresh_targets.push_back(v); });
  // The resets below touch only ranks below rq.
  relabel_region(s, rq, true);
  s.region_in_rank = rq;
  if (policy != lower_regions::keep_all) {
    // A rank that is not dirty is as a reset would leave it.
    for (int r = s.labels.highest_dirty_below(rq); r >= 0; r = s.labels.highest_dirty_below(r)) {
      if (policy == lower_regions::keep_player && s.rank_player[static_cast<std::size_t>(r)] == s.region_player)
        continue;
      s.labels.reset_rank(r, [&s, reset](node v) {
        reset_moved(s, v);
        if (reset) reset->push_back(v);
      });
    }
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
  const int size = static_cast<int>(s.region_nodes.size());
  // An empty region solves nothing, and the search would repeat itself.
  if (size == 0 && s.live_count > 0)
    throw Qorexceptions::Failure("Prioprom.search: a query found no region while nodes are left");
  if (size == s.live_count) {
    for (const node v : s.region_nodes) {
      const std::size_t i = static_cast<std::size_t>(v);
      if (s.query_strategy[i] >= 0) s.result_strategy[i] = s.query_strategy[i];
      s.result_solution[i] = pl;
    }
    s.finished = true;
    return;
  }
  // The region's attractor in the whole remaining game, from the region in
  // ascending order.
  std::vector<node> won;
  {
    bitset attr = s.region;
    bitset seen = s.region;
    std::vector<node> sources;
    s.region.iter([&sources](node v) { sources.push_back(v); });
    won = sources;
    Paritygamebitset::attract(
        Paritygamebitset::static_graph{s.form}, [&s](node w) { return s.live_nodes.test(w); }, s.queue0, s.queue1,
        s.query_strategy, pl, attr, seen,
        [&sources](const auto& f) {
          for (const node v : sources) f(v);
        },
        [&won](node v) { won.push_back(v); });
  }
  // The attractor's choices lie in it; only live nodes have labels or
  // recorded choices.
  for (const node v : won) {
    const std::size_t i = static_cast<std::size_t>(v);
    if (s.query_strategy[i] >= 0) s.result_strategy[i] = s.query_strategy[i];
    s.query_strategy[i] = -1;
    s.result_solution[i] = pl;
    s.region_strategy[i] = -1;
    set_label_ranked(s, v, -1);
    s.live_nodes.unset(v);
  }
  s.choices_kept = false;
  s.live_count -= static_cast<int>(won.size());
  // The nodes left go back to their own priorities.
  for (int r = s.labels.highest_dirty_below(s.labels.ranks()); r >= 0; r = s.labels.highest_dirty_below(r))
    s.labels.reset_rank(r, [&s](node v) { reset_moved(s, v); });
  const int top = s.labels.highest_below(s.labels.ranks());
  s.current_prio = top < 0 ? 0 : s.labels.value(top);
  s.finished = s.live_count == 0;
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
