/*
 * Solves a parity game by handing Prioprom::run a dispatcher and a successor that share one
 * search_state and one delay_state. The dispatcher classifies the current region and returns a
 * code or a target label, and the successor acts on that number. Two labellings run side by side:
 * s.labels holds what the search has carried out, d.delayed what it will hold once the recorded
 * promotions are applied. Changes of a search label made here are mirrored through follow, while
 * set_ranked lets the two differ and marks the node.
 */
#include "torvane/src/solvers/priopromdelay.hpp"

#include <algorithm>

#include "torvane/src/paritygame/solverregistry.hpp"

namespace Priopromdelay {

using Paritygame::node;
using Paritygame::player;

delay_state::delay_state(const search_state& s)
    : delayed_prio(static_cast<std::size_t>(s.n), -1),
      delayed(s.labels.values(), s.n),
      is_marked(static_cast<std::size_t>(s.n), 0) {
  copy_labels(s);
}

// Costs a pass over all n nodes, since any of them may have changed. The flags are cleared through
// the marked list, so is_marked and marked stay in step.
void delay_state::copy_labels(const search_state& s) {
  for (node v = 0; v < s.n; ++v) follow(v, Prioprom::label_of(s, v), s.labels.rank_of_node(v));
  for (const node v : marked) is_marked[static_cast<std::size_t>(v)] = 0;
  marked.clear();
}

void delay_state::clear_records() {
  max_delayed = 0;
  delays_even = {};
  delays_odd = {};
  promotion_targets_0 = {};
  promotion_targets_1 = {};
}

void delay_state::set(node v, std::int64_t label) {
  if (v < 0 || static_cast<std::size_t>(v) >= delayed_prio.size()) Qorexceptions::index_out_of_bounds();
  // Negative labels skip the rank lookup and get rank -1. The test below then lets -1 through as
  // "no label" but rejects -5, and also a label such as 4 when no rank exists for it.
  const int r = label < 0 ? -1 : delayed.rank(label);
  if (label < -1 || (label >= 0 && r < 0))
    throw Qorexceptions::InvalidArgument("Priopromdelay.set: " + std::to_string(label) + " is no priority of the game");
  set_ranked(v, label, r);
}

std::int64_t dispatcher(search_state& s, delay_state& d) {
  const priority p = s.current_prio;
  // As in the original dispatcher, but the escape's label is the one it will
  // have once the recorded promotions are applied.
  bool escapes = false;
  std::int64_t best = 0;
  // Keeps the smallest delayed label among the escapes. The 0 in best means nothing until escapes
  // is true.
  const auto escape = [&](node x, int) {
    const std::int64_t label = d.delayed_prio[static_cast<std::size_t>(x)];
    best = escapes ? std::min(best, label) : label;
    escapes = true;
  };
  if (Prioprom::scan_region(s, escape)) {
    // The region takes the label p in the search as well.
    const int r = s.labels.rank(p);
    for (const node v : s.region_nodes) d.follow(v, p, r);
    return 1;
  }
  if (!escapes) return 0;
  const player pl = s.region_player;
  // Comparing with the opponent's smallest target is enough: with targets {6, 10} and best 8, 6 <
  // 8 delays the promotion, while {10} alone does not.
  const std::optional<std::int64_t> passed = FSet::min_elt(pl == 0 ? d.promotion_targets_1 : d.promotion_targets_0);
  bool delay = passed && *passed < best;
  if (!delay && !(FMap::is_empty(d.delays_even) && FMap::is_empty(d.delays_odd))) {
    // A recorded delay 4 -> 9 covers best 7, as 4 <= 7 <= 9, and both end points count as inside.
    const auto covers = [best](std::int64_t k, std::int64_t v) { return k <= best && best <= v; };
    delay = FMap::exists(covers, d.delays_even) || FMap::exists(covers, d.delays_odd);
  }
  if (!delay) return best;
  const int rb = d.delayed.rank(best);
  for (const node v : s.region_nodes) d.set_ranked(v, best, rb);
  d.max_delayed = std::max(d.max_delayed, best);
  // Only live nodes have delayed labels.
  const int lowest = d.delayed.lowest();
  if (lowest < 0 || d.delayed.value(lowest) >= p) return -1;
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
    const player top_player = Paritygame::plr_benefits(top);
    s.current_prio = top;
    // A live node whose delayed label lies below top and has the other
    // parity is reset, every other one takes its delayed label. Nodes whose
    // two labels differ are all marked; the others need a reset only in
    // dirty ranks.
    for (const node v : d.marked) {
      const std::size_t i = static_cast<std::size_t>(v);
      d.is_marked[i] = 0;
      const std::int64_t label = d.delayed_prio[i];
      // A mark is only a hint: follow can make the two labels equal again without removing it, and
      // the node may have been solved since.
      if (!s.live_nodes.test(v) || s.labels.rank_of_node(v) == d.delayed.rank_of_node(v)) continue;
      if (label < top && Paritygame::plr_benefits(label) != top_player) {
        Prioprom::reset_node(s, v);
        d.follow(v, s.prio(v), s.own_rank[i]);
      } else {
        Prioprom::set_label_ranked(s, v, d.delayed.rank_of_node(v));
      }
    }
    // Walks down through the dirty ranks below top, skipping those of top's player, whose regions
    // remain usable.
    for (int r = s.labels.highest_dirty_below(s.labels.ranks_below(top)); r >= 0; r = s.labels.highest_dirty_below(r)) {
      if (s.rank_player[static_cast<std::size_t>(r)] == top_player) continue;
      s.labels.reset_rank(r, [&s, &d](node v) {
        Prioprom::reset_moved(s, v);
        d.follow(v, s.prio(v), s.own_rank[static_cast<std::size_t>(v)]);
      });
    }
    d.marked.clear();
    Prioprom::record_choices(s);
    d.clear_records();
    return;
  }
  const priority q = result;
  // The label being left is needed after the promotion to update the target set.
  const priority old = s.current_prio;
  const player pl = s.region_player;
  std::vector<node> reset;
  Prioprom::promote(s, q, Prioprom::lower_regions::keep_player, &reset);
  const int rq = s.labels.rank(q);
  for (const node v : s.region_nodes) d.follow(v, q, rq);
  for (const node v : reset) d.follow(v, s.prio(v), s.own_rank[static_cast<std::size_t>(v)]);
  FSet::fset<std::int64_t>& targets = pl == 0 ? d.promotion_targets_0 : d.promotion_targets_1;
  // The region may have reached its old label by an earlier promotion, so that target is replaced:
  // {3, 9} becomes {7, 9} when 3 is promoted to 7.
  targets = FSet::add(q, FSet::remove(old, targets));
  // Once q exceeds the largest recorded target, that maximum no longer counts and later delays
  // start it afresh.
  if (d.max_delayed < q) d.max_delayed = 0;
}

Prioprom::search_result search(const Paritygame::paritygame& game) {
  search_state s(game);
  // Built after s because it copies the starting labels. The callbacks hold it by reference, so it
  // has to outlive the run.
  delay_state d(s);
  Prioprom::run(
      s, [&d](search_state& st) { return dispatcher(st, d); },
      [&d](search_state& st, std::int64_t result) { successor(st, d, result); },
      [&d](search_state& st) {
        // The nodes that stay live are back at their own priorities.
        d.copy_labels(st);
        d.clear_records();
      });
  return Prioprom::result_of(s);
}

Paritygame::solver_result ppdelaysolve(const Paritygame::paritygame& game) {
  search_result r = search(game);
  static const char* const texts[5] = {"Total number of queries: ", "Total number of promotions: ",
                                       "Maximum number of queries: ", "Maximum number of promotions: ",
                                       "Number of dominions: "};
  // The statistics are sent while r is still whole; the next line moves its solution and strategy
  // out.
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
