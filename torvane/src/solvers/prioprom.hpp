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

#include "torvane/src/paritygame/compactgame.hpp"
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

// The live nodes by label, so that a query finds its target, and the search
// the next label, without a pass over all slots. Labels are drawn from a fixed
// set of values (the game's priorities) and handled by rank.
class label_index {
public:
  label_index() = default;
  // values ascending and distinct; with_nodes keeps each label's nodes.
  label_index(std::vector<priority> values, int n, bool with_nodes);

  // The rank of a value, -1 when it is none of the values.
  int rank(priority value) const;
  // The number of values below value.
  int ranks_below(priority value) const;
  int ranks() const { return static_cast<int>(values_.size()); }
  const std::vector<priority>& values() const { return values_; }
  priority value(int r) const { return values_[static_cast<std::size_t>(r)]; }
  int rank_of_node(node v) const { return node_rank_[static_cast<std::size_t>(v)]; }
  int count(int r) const { return count_[static_cast<std::size_t>(r)]; }
  // Gives v the rank r (-1: none).
  void move(node v, int r);
  // The highest rank below r that holds a node, -1 when none.
  int highest_below(int r) const;
  // The lowest rank that holds a node, -1 when none.
  int lowest() const;
  // The nodes of rank r, in no particular order (with_nodes only); valid
  // until the next move.
  const std::vector<node>& nodes_at(int r);

private:
  void compact(std::size_t r);

  std::vector<priority> values_;
  std::vector<int> node_rank_;
  std::vector<int> count_;
  std::vector<std::uint64_t> occupied_;
  bool with_nodes_ = false;
  // A node's entry stays in its old list until the list is next compacted
  // or emptied.
  std::vector<std::vector<node>> lists_;
  std::vector<std::uint32_t> mark_;
  std::uint32_t mark_gen_ = 0;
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
  // The game's static form: the search reads owners, priorities and edges
  // there (see compact_of on how long it may live).
  Compactgame::compact_game form;
  // The successors of v, ascending.
  const node* succ_begin(node v) const { return form.succ_begin(v); }
  const node* succ_end(node v) const { return form.succ_end(v); }
  player owner(node v) const { return form.owner[static_cast<std::size_t>(v)]; }
  priority prio(node v) const { return form.prio[static_cast<std::size_t>(v)]; }
  // Label of each live node's region (never below its own priority); -1 for
  // undefined slots and solved nodes. Changed only through set_label.
  std::vector<std::int64_t> region_prio;
  label_index labels;           // over the priorities of the game's nodes
  std::vector<int> own_rank;    // rank of each node's own priority
  bitset live_nodes;            // defined and not yet solved
  int live_count = 0;
  priority current_prio = -1;  // label of the next query
  bitset subgame;              // the live nodes labelled at most the query's label
  bitset region;               // the latest query's region
  player region_player = -1;   // the latest query's player; -1 after a dominion
  bitset target;               // the latest query's nodes labelled p
  std::vector<node> target_nodes;        // the same, in no particular order
  Paritygame::strategy query_strategy;   // choices of the latest query, all inside its region
  Paritygame::strategy region_strategy;  // choices recorded for the current regions
  Paritygame::strategy result_strategy;
  Paritygame::solution result_solution;
  std::deque<node> queue0, queue1;  // the attractor's work lists, empty between uses
  std::vector<node> scratch;
  std::int64_t narrowing = 0;  // the dispatcher's last result; 1 narrows the next subgame
  bool finished = false;
  counters count;
};

// Gives v the label (a priority of the game, or -1); InvalidArgument for any
// other value.
void set_label(search_state& s, node v, std::int64_t label);
// The same with the label's rank known.
inline void set_label_ranked(search_state& s, node v, std::int64_t label, int rank) {
  s.region_prio[static_cast<std::size_t>(v)] = label;
  s.labels.move(v, rank);
}
// Back to the node's own priority, without a recorded choice.
inline void reset_node(search_state& s, node v) {
  set_label_ranked(s, v, s.prio(v), s.own_rank[static_cast<std::size_t>(v)]);
  s.region_strategy[static_cast<std::size_t>(v)] = -1;
}

// The query at current_prio: sets subgame, region_player, target and region,
// and records the attractor's choices in query_strategy.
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
// priority as the policy says (and added to reset when it is given); the
// region's choices are recorded.
void promote(search_state& s, priority q, lower_regions policy, std::vector<node>* reset = nullptr);

// Records the query's choices (all inside its region) as the region's.
void record_choices(search_state& s);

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
