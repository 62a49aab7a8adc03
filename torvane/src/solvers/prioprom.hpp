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
//
// With nodes kept, each rank has a list that holds every node of that rank,
// and maybe nodes that have left it since (a node's entry counts only while
// the node has the rank) and repeats: a node changes rank at the cost of a
// write, and lists are tidied when they are read or grow. A rank is dirty
// once a node may have come to it other than by a reset (its label raised
// or a choice recorded), so that resets pass over ranks that hold only nodes
// at their own priority with nothing recorded.
class label_index {
public:
  label_index() = default;
  // values ascending and distinct; counts only.
  label_index(std::vector<priority> values, int n);
  // The same keeping each label's nodes; own_rank[v] is the rank of v's own
  // priority (-1: none). Every node starts without rank.
  label_index(std::vector<priority> values, const std::vector<int>& own_rank);

  // The rank of a value, -1 when it is none of the values.
  int rank(priority value) const;
  // The number of values below value.
  int ranks_below(priority value) const;
  // The number of values up to value.
  int ranks_upto(priority value) const;
  int ranks() const { return static_cast<int>(values_.size()); }
  const std::vector<priority>& values() const { return values_; }
  priority value(int r) const { return values_[static_cast<std::size_t>(r)]; }
  int rank_of_node(node v) const { return node_rank_[static_cast<std::size_t>(v)]; }
  const int* node_ranks() const { return node_rank_.data(); }
  int count(int r) const { return count_[static_cast<std::size_t>(r)]; }
  // Gives v the rank r (-1: none); with nodes kept, r becomes dirty.
  void move(node v, int r);
  // With nodes kept: gives every node of nodes (distinct) the rank r, which
  // becomes dirty, calling each(v) on every node first (in the same pass,
  // so that its data is read once).
  template <class F>
  void move_all(const std::vector<node>& nodes, int r, F&& each);
  // With nodes kept: gives v its own rank (r stays as dirty as it was).
  void settle(node v);
  void mark_dirty(int r) { dirty_[static_cast<std::size_t>(r) >> 6] |= std::uint64_t{1} << (r & 63); }
  bool is_dirty(int r) const { return ((dirty_[static_cast<std::size_t>(r) >> 6] >> (r & 63)) & 1u) != 0; }
  // The highest rank below r that holds a node, -1 when none.
  int highest_below(int r) const;
  // The lowest rank that holds a node, -1 when none.
  int lowest() const;
  // With nodes kept: the highest dirty rank below r, -1 when none.
  int highest_dirty_below(int r) const;
  // With nodes kept: f(v) for each node v of rank r, once each, in no
  // particular order; f must not change ranks.
  template <class F>
  void for_each_at(int r, F&& f);
  // With nodes kept: moves each node of rank r to its own rank and then
  // calls f on it (f must not change ranks); r is no longer dirty. A node
  // that comes to a lower rank r may meet f again when that rank is reset.
  template <class F>
  void reset_rank(int r, F&& f);

private:
  void count_move(int from, int to) {
    if (from >= 0) leave_count(from, 1);
    if (to >= 0 && count_[static_cast<std::size_t>(to)]++ == 0) flip(occupied_, to);
  }
  // k nodes have left rank r (none when r is -1). A rank left empty drops
  // its list at once: a promotion empties the rank its region came from,
  // and a later pass over the stale entries would cost as much as the
  // region.
  void leave_count(int r, int k) {
    if (r < 0 || k == 0) return;
    if ((count_[static_cast<std::size_t>(r)] -= k) == 0) {
      flip(occupied_, r);
      if (with_nodes_) {
        lists_[static_cast<std::size_t>(r)].clear();
        fit(lists_[static_cast<std::size_t>(r)]);
        set_bit(exact_, r);
      }
      return;
    }
    // The nodes' entries no longer count.
    if (with_nodes_) clear_bit(exact_, r);
  }
  static void flip(std::vector<std::uint64_t>& mask, int r) {
    mask[static_cast<std::size_t>(r) >> 6] ^= std::uint64_t{1} << (r & 63);
  }
  static void set_bit(std::vector<std::uint64_t>& mask, int r) {
    mask[static_cast<std::size_t>(r) >> 6] |= std::uint64_t{1} << (r & 63);
  }
  static void clear_bit(std::vector<std::uint64_t>& mask, int r) {
    mask[static_cast<std::size_t>(r) >> 6] &= ~(std::uint64_t{1} << (r & 63));
  }
  static bool bit(const std::vector<std::uint64_t>& mask, int r) {
    return ((mask[static_cast<std::size_t>(r) >> 6] >> (r & 63)) & 1u) != 0;
  }
  void append(int r, node v) {
    std::vector<node>& list = lists_[static_cast<std::size_t>(r)];
    list.push_back(v);
    if (list.size() > 2 * static_cast<std::size_t>(count_[static_cast<std::size_t>(r)]) + 8)
      tidy(static_cast<std::size_t>(r));
  }
  // Drops the entries that do not count and repeats; the lists never hold
  // much more than twice their nodes, nor much more room than that.
  void tidy(std::size_t r) { tidy(r, [](node) {}); }
  // The same calling f on each node kept.
  template <class F>
  void tidy(std::size_t r, F&& f);
  // Gives back the room of a list that shrank to a quarter of it.
  static void fit(std::vector<node>& list) {
    if (list.capacity() > 4 * list.size() + 64) list.shrink_to_fit();
  }
  // The marks of the nodes met in a pass that drops repeats; clear between
  // passes.
  bool met(node v) const { return ((met_[static_cast<std::size_t>(v) >> 6] >> (v & 63)) & 1u) != 0; }
  void meet(node v) { met_[static_cast<std::size_t>(v) >> 6] |= std::uint64_t{1} << (v & 63); }
  void unmeet(node v) { met_[static_cast<std::size_t>(v) >> 6] &= ~(std::uint64_t{1} << (v & 63)); }

  std::vector<priority> values_;
  std::vector<int> node_rank_;
  std::vector<int> count_;
  std::vector<std::uint64_t> occupied_;
  bool with_nodes_ = false;
  std::vector<int> own_rank_;
  std::vector<std::vector<node>> lists_;
  std::vector<std::uint64_t> dirty_;
  // The ranks whose list holds exactly their nodes, each once.
  std::vector<std::uint64_t> exact_;
  std::vector<std::uint64_t> met_;
  std::vector<int> long_; // ranks whose list a reset made too long
};

template <class F>
void label_index::move_all(const std::vector<node>& nodes, int r, F&& each) {
  bool repeats = false; // whether some node had the rank already
  // Nodes come in runs of one rank (a region's target first): the counts
  // are changed once a run.
  int run_rank = -1, run = 0, moved = 0;
  for (const node v : nodes) {
    each(v);
    const std::size_t i = static_cast<std::size_t>(v);
    const int old = node_rank_[i];
    if (old == r) {
      repeats = true;
      continue;
    }
    node_rank_[i] = r;
    ++moved;
    if (old != run_rank) {
      leave_count(run_rank, run);
      run_rank = old;
      run = 0;
    }
    ++run;
  }
  leave_count(run_rank, run);
  if (moved > 0 && (count_[static_cast<std::size_t>(r)] += moved) == moved) flip(occupied_, r);
  mark_dirty(r);
  std::vector<node>& list = lists_[static_cast<std::size_t>(r)];
  if (static_cast<std::size_t>(count_[static_cast<std::size_t>(r)]) == nodes.size()) {
    // nodes holds every node of rank r.
    list.assign(nodes.begin(), nodes.end());
    set_bit(exact_, r);
    fit(list);
  } else {
    if (repeats) clear_bit(exact_, r);
    list.insert(list.end(), nodes.begin(), nodes.end());
    if (list.size() > 2 * static_cast<std::size_t>(count_[static_cast<std::size_t>(r)]) + 8)
      tidy(static_cast<std::size_t>(r));
  }
}

template <class F>
void label_index::for_each_at(int r, F&& f) {
  std::vector<node>& list = lists_[static_cast<std::size_t>(r)];
  if (bit(exact_, r)) {
    for (const node v : list) f(v);
    return;
  }
  tidy(static_cast<std::size_t>(r), f);
}

template <class F>
void label_index::tidy(std::size_t r, F&& f) {
  std::vector<node>& list = lists_[r];
  // The entries that count are written back in place, once each.
  std::size_t kept = 0;
  for (const node v : list) {
    if (node_rank_[static_cast<std::size_t>(v)] != static_cast<int>(r) || met(v)) continue;
    meet(v);
    list[kept++] = v;
    f(v);
  }
  list.resize(kept);
  for (const node v : list) unmeet(v);
  set_bit(exact_, static_cast<int>(r));
  fit(list);
}

template <class F>
void label_index::reset_rank(int r, F&& f) {
  const std::size_t k = static_cast<std::size_t>(r);
  clear_bit(dirty_, r);
  // The nodes whose own rank is r stay, written back in place; the others
  // go to their own rank's list.
  std::vector<node>& list = lists_[k];
  std::size_t kept = 0;
  int left = 0;
  for (std::size_t j = 0; j < list.size(); ++j) {
    const node v = list[j];
    const std::size_t i = static_cast<std::size_t>(v);
    if (node_rank_[i] != r || met(v)) continue;
    const int own = own_rank_[i];
    // A node that leaves has another rank at its repeats; one that stays is
    // marked.
    if (own != r) {
      ++left;
      if (count_[static_cast<std::size_t>(own)]++ == 0) flip(occupied_, own);
      node_rank_[i] = own;
      // Tidying needs the marks: lists grown too long are tidied after.
      std::vector<node>& to = lists_[static_cast<std::size_t>(own)];
      to.push_back(v);
      if (to.size() > 2 * static_cast<std::size_t>(count_[static_cast<std::size_t>(own)]) + 8) long_.push_back(own);
    } else {
      meet(v);
      list[kept++] = v;
    }
    f(v);
  }
  list.resize(kept);
  for (const node v : list) unmeet(v);
  leave_count(r, left);
  set_bit(exact_, r);
  fit(list);
  for (const int t : long_)
    if (lists_[static_cast<std::size_t>(t)].size() >
        2 * static_cast<std::size_t>(count_[static_cast<std::size_t>(t)]) + 8)
      tidy(static_cast<std::size_t>(t));
  long_.clear();
}

// Everything one search run owns; arrays are indexed by node and hold -1 for
// none.
//
// The subgame of a query at p is the set of live nodes labelled at most p:
// after an open region the search descends to the next label below, so the
// previous subgame without its region is exactly that set again, and the
// queries test membership by label instead of keeping the set.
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
  // The label of each live node's region (never below its own priority) by
  // rank; undefined slots and solved nodes have none (see label_of).
  label_index labels;           // over the priorities of the game's nodes
  std::vector<int> own_rank;    // rank of each node's own priority
  std::vector<player> rank_player; // the player who likes each rank's value
  bitset live_nodes;            // defined and not yet solved
  int live_count = 0;
  priority current_prio = -1;  // label of the next query
  int subgame_rank = -1;       // the latest query's subgame: live nodes of rank up to this
  bitset region;               // the latest query's region
  std::vector<node> region_nodes; // the same: target_nodes first, then in the order of attraction
  player region_player = -1;   // the latest query's player; -1 after a dominion
  std::vector<node> target_nodes;        // the latest query's nodes labelled p, ascending
  bitset seen;                           // the attractor's scratch, empty between queries
  Paritygame::strategy query_strategy;   // choices of the latest query, all inside its region
  Paritygame::strategy region_strategy;  // choices recorded for the current regions
  Paritygame::strategy result_strategy;
  Paritygame::solution result_solution;
  Paritygamebitset::node_queue queue0, queue1; // the attractor's work lists, empty between uses
  bool choices_kept = false;                   // query_strategy holds choices of the latest region's nodes
  // The rank the latest region was promoted to whole, until the next query
  // (or any other change of label); fresh_targets then holds the other nodes
  // of that rank.
  int region_in_rank = -1;
  std::vector<node> fresh_targets;
  // The words that hold the latest region's bits; none when first > last.
  std::pair<std::size_t, std::size_t> region_words{1, 0};
  // See scan_region: the successors outside the latest region, complete
  // when outs_complete; outs_reused when the latest query's target holds
  // that region whole.
  std::vector<node> out_opponent, out_player;
  bitset opponent_listed; // the nodes out_opponent holds
  bool outs_complete = false;
  bool outs_reused = false;
  bool finished = false;
  counters count;
};

// The label of v's region; -1 for undefined slots and solved nodes.
inline std::int64_t label_of(const search_state& s, node v) {
  const int r = s.labels.rank_of_node(v);
  return r < 0 ? -1 : s.labels.value(r);
}
// The labels of all slots.
std::vector<std::int64_t> labels_of(const search_state& s);

// Whether v belongs to the subgame of the latest query.
inline bool in_subgame(const search_state& s, node v) {
  const int r = s.labels.rank_of_node(v);
  return r >= 0 && r <= s.subgame_rank;
}

// Gives v the label (a priority of the game, or -1); InvalidArgument for any
// other value.
void set_label(search_state& s, node v, std::int64_t label);
// The same with the label given by its rank.
// Either may move a node of the latest region: the next query clears the
// region's bits.
inline void set_label_ranked(search_state& s, node v, int rank) {
  s.region_in_rank = -1;
  s.labels.move(v, rank);
}
// Back to the node's own priority, without a recorded choice.
inline void reset_node(search_state& s, node v) {
  s.region_in_rank = -1;
  s.region_strategy[static_cast<std::size_t>(v)] = -1;
  s.labels.settle(v);
}
// The same for the nodes of a rank that a reset of the label index has
// moved to their own rank.
inline void reset_moved(search_state& s, node v) { s.region_strategy[static_cast<std::size_t>(v)] = -1; }

// The query at current_prio: sets subgame_rank, region_player, target_nodes
// and region, and records the attractor's choices in query_strategy.
void query(search_state& s);

// The region's scan: whether it is open (region_is_open), handing
// on_escape(x, r) each successor x outside the region in a higher region
// (rank r) of the query's player, unless the region is found open first.
// With inner false only the target nodes are read.
//
// A region found closed leaves the successors outside it that lie above the
// subgame: out_opponent those of the opponent's nodes, out_player the
// escapes of the player's. When it is promoted whole, the next query's
// target holds it, and its nodes' other successors lie inside the next
// region or can never matter to it: the next scan reads those lists instead
// of the promoted nodes' edges (a promotion chain would read the same
// region's edges again at each step). The result is the same: it does not
// depend on the order of the nodes, every player's node of the promoted
// region has a successor inside it and keeps its choice from the previous
// query (which is the recorded one), and along the chain no node outside
// the regions moves up and ranks above the subgame do not change, so a
// player's successor that is no escape never becomes one.
template <class OnEscape>
bool scan_region(search_state& s, OnEscape&& on_escape, bool inner = true) {
  const player pl = s.region_player;
  const int* const rank = s.labels.node_ranks();
  const int bound = s.subgame_rank;
  const player* const rank_player = s.rank_player.data();
  const std::uint64_t* const region = s.region.words();
  const auto in_region = [region](node x) { return ((region[x >> 6] >> (x & 63)) & 1u) != 0; };
  const bool reuse = s.outs_reused;
  s.outs_reused = false;
  s.outs_complete = false;
  std::vector<node>& out_opponent = s.out_opponent;
  std::vector<node>& out_player = s.out_player;
  // Many of the opponent's nodes lead to the same few nodes above: each is
  // listed once.
  std::uint64_t* const listed = s.opponent_listed.words();
  const auto unlist = [listed](node x) { listed[x >> 6] &= ~(std::uint64_t{1} << (x & 63)); };
  const auto list_opponent = [listed, &out_opponent](node x) {
    std::uint64_t& word = listed[x >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (x & 63);
    if ((word & bit) != 0) return;
    word |= bit;
    out_opponent.push_back(x);
  };
  // Solved nodes have rank -1.
  bool open = false;
  if (reuse) {
    // The lists are filtered in place; after an open region they are not
    // read again.
    std::size_t k = 0;
    for (const node x : out_opponent) {
      const int r = rank[x];
      if (in_region(x) || r < 0) {
        unlist(x);
        continue;
      }
      if (r <= bound) {
        open = true;
        break;
      }
      out_opponent[k++] = x;
      if (rank_player[r] == pl) on_escape(x, r);
    }
    if (!open) {
      out_opponent.resize(k);
      k = 0;
      for (const node x : out_player) {
        if (in_region(x)) continue;
        const int r = rank[x];
        if (r <= bound || rank_player[r] != pl) continue;
        out_player[k++] = x;
        on_escape(x, r);
      }
      out_player.resize(k);
    }
  } else {
    // Every listed node is in the list (a scan that found the region open
    // may have left more there).
    for (const node x : out_opponent) unlist(x);
    out_opponent.clear();
    out_player.clear();
  }
  for (const node v : reuse ? s.fresh_targets : s.target_nodes) {
    const node* b = s.succ_begin(v);
    const node* e = s.succ_end(v);
    if (s.owner(v) != pl) {
      // The opponent may move to the part of the subgame the region does
      // not hold.
      if (open) continue;
      for (const node* x = b; x != e; ++x) {
        if (in_region(*x)) continue;
        const int r = rank[*x];
        if (r < 0) continue;
        if (r <= bound) {
          open = true;
          break;
        }
        list_opponent(*x);
        if (rank_player[r] == pl) on_escape(*x, r);
      }
      continue;
    }
    // The player stays by the choice recorded with the region, else by the
    // least successor inside it; without any, the region is open.
    node inside = -1;
    for (const node* x = b; x != e; ++x) {
      if (in_region(*x)) {
        if (inside < 0) inside = *x;
        continue;
      }
      if (open) continue;
      const int r = rank[*x];
      if (r > bound && rank_player[r] == pl) {
        out_player.push_back(*x);
        on_escape(*x, r);
      }
    }
    if (inside < 0) open = true;
    const std::size_t i = static_cast<std::size_t>(v);
    if (s.region_strategy[i] >= 0) s.query_strategy[i] = s.region_strategy[i];
    else if (inside >= 0) s.query_strategy[i] = inside;
  }
  if (open || !inner) return open;
  // The nodes after the target: an attracted node's successors outside the
  // region all lie above the subgame.
  for (auto u = s.region_nodes.begin() + static_cast<std::ptrdiff_t>(s.target_nodes.size()); u != s.region_nodes.end();
       ++u) {
    const bool players = s.owner(*u) == pl;
    for (const node* q = s.succ_begin(*u); q != s.succ_end(*u); ++q) {
      if (in_region(*q)) continue;
      const int r = rank[*q];
      if (r <= bound) continue;
      const bool escape = rank_player[r] == pl;
      if (!players) list_opponent(*q);
      else if (escape) out_player.push_back(*q);
      if (escape) on_escape(*q, r);
    }
  }
  s.outs_complete = true;
  return false;
}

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

// The region's nodes take the label of the rank, and the query's choices
// are recorded as the region's. With keep_choices they stay the query's as
// well (a promoted region's next query makes the same ones).
void relabel_region(search_state& s, int rank, bool keep_choices = false);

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
