// The priority promotion solver. Nodes are partitioned into regions, each
// with a label (a priority). A query at label p takes the attractor, for the
// player who likes p, of the nodes labelled p inside the live nodes labelled
// at most p; the dispatcher then finds the region open (the search descends
// to the next lower label), closed with escapes only into higher regions of
// the same player (the region is promoted to the lowest such label), or
// closed in the whole remaining game: a dominion, whose attractor is solved
// and removed before the search starts again from the top.
//
// The search state is shared by the modified, the region recovery and the
// delayed variants, which replace the successor step (and, for the delayed
// one, extend the dispatcher).
//
// Before the search, nodes that can be forced into a dead end (a node without
// successors, lost by its owner) are solved by the two dead-end attractors:
// a player's dead end would otherwise keep its region open forever.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "torvane/src/paritygame/paritygame.hpp"
#include "torvane/src/paritygame/paritygamebitset.hpp"
#include "torvane/src/torvane/basics.hpp"

namespace Prioprom {

using Paritygame::node;
using Paritygame::paritygame;
using Paritygame::player;
using Paritygame::priority;
using Paritygamebitset::bitset;

// The counters of one search run. A phase is the sequence of queries up to
// and including the one that finds a dominion.
struct counters {
  std::int64_t queries = 0;
  std::int64_t promotions = 0;
  std::int64_t phase_queries = 0;
  std::int64_t phase_promotions = 0;
  std::int64_t max_queries = 0;
  std::int64_t max_promotions = 0;
  std::int64_t dominions = 0;
};

// Everything one search run owns; arrays are indexed by node and hold -1 for
// none.
struct search_state {
  // Validates the game (owners 0 or 1, successors defined; InvalidArgument
  // otherwise), solves the dead-end attractors and sets up the search over
  // the remaining nodes.
  explicit search_state(const paritygame& game);

  const paritygame& game;
  int n;
  // Label of each live node's region (never below its own priority); -1 for
  // undefined slots and solved nodes.
  std::vector<std::int64_t> region_prio;
  bitset live_nodes;  // defined and not yet solved
  int live_count = 0;
  priority current_prio = -1;  // label of the next query
  bitset subgame;              // the live nodes labelled at most the query's label
  bitset region;               // the latest query's region
  player region_player = -1;   // the latest query's player; -1 after a dominion
  bitset target;               // the latest query's nodes labelled p
  bitset higher;               // the latest query's nodes labelled above p
  Paritygame::strategy query_strategy;   // choices of the latest query
  Paritygame::strategy region_strategy;  // choices recorded for the current regions
  Paritygame::strategy result_strategy;
  Paritygame::solution result_solution;
  std::deque<node> queue0, queue1;  // the attractor's work lists, empty between uses
  bitset escape_scratch;
  std::int64_t narrowing = 0;  // the dispatcher's last result; 1 narrows the next subgame
  bool finished = false;
  counters count;
};

// The query at current_prio: sets higher, subgame, region_player, target and
// region, and records the attractor's choices in query_strategy.
void query(search_state& s);

// Whether the opponent can leave the region inside the subgame, or a target
// node of the player cannot stay in it. Records first the player's choices at
// the target nodes: the one recorded with their region, else the least
// successor in the region.
bool region_is_open(search_state& s);

// 1 when the region is open, 0 when it is a dominion, else the label q > p
// (of p's parity) it is promoted to.
std::int64_t dispatcher(search_state& s);

// After an open region: it takes the label p, its choices are recorded, and
// the search goes on at the next label below p.
void successor_open(search_state& s);

// Which regions below a promotion's label keep their label and choices.
enum class lower_regions { reset_all, keep_player, keep_all };

// The region is promoted to q; lower live nodes are reset to their own
// priority as the policy says; the region's choices are recorded.
void promote(search_state& s, priority q, lower_regions policy);

// The successor step of the original procedure after the dispatcher's result
// (1 or a promotion label): a promotion resets every lower region.
void successor(search_state& s, std::int64_t result);

// The largest label strictly between 0 and p among all slots, 0 when none.
priority next_label_below(const search_state& s, priority p);

// Solves the region's attractor (or the whole rest when the region holds
// every live node), clears the recorded choices and restarts from the
// largest remaining priority; sets finished when no live node is left.
void dominion_step(search_state& s);

// The main loop with a variant's dispatcher and successor. after_dominion
// runs after every dominion step.
template <class Dispatcher, class Successor, class AfterDominion>
void run(search_state& s, Dispatcher&& dispatch, Successor&& succ, AfterDominion&& after_dominion) {
  while (!s.finished) {
    ++s.count.queries;
    ++s.count.phase_queries;
    query(s);
    std::int64_t result = dispatch(s);
    while (result != 0) {
      ++s.count.queries;
      ++s.count.phase_queries;
      if (result > 1) {
        ++s.count.promotions;
        ++s.count.phase_promotions;
      }
      succ(s, result);
      s.narrowing = result;
      query(s);
      result = dispatch(s);
    }
    dominion_step(s);
    after_dominion(s);
  }
}

struct search_result {
  Paritygame::solution solution;
  Paritygame::strategy strategy;
  std::int64_t queries;
  std::int64_t promotions;
  std::int64_t max_queries;
  std::int64_t max_promotions;
  std::int64_t dominions;
};

search_result result_of(search_state& s);

search_result search(const paritygame& game);

// The five statistics lines at level 2 under the tag, each text followed by
// its number and "\n", in the order queries, promotions, maximum queries,
// maximum promotions, dominions; with leading_newline first a message "\n".
void send_statistics(const std::string& tag, bool leading_newline, const char* const (&texts)[5],
                     const search_result& r);

// search with its statistics messages.
Paritygame::solver_result ppsolve(const paritygame& game);
Paritygame::solver_result solve(Paritygame::paritygame& game);

// The universal solver with the library's global options and the whole-game
// solver as its back end.
Paritygame::solver_result solve_in_universal(const Paritygame::solver& backend, const paritygame& game);
Paritygame::solver_result solveuniv(Paritygame::paritygame& game);

// Registers "prioprom", then "priopromuniv".
void register_();

template <class Text>
void msg_tagged(int level, Text&& text) {
  Basics::message_autotagged(level, [] { return std::string("PP"); }, std::forward<Text>(text));
}

} // namespace Prioprom
