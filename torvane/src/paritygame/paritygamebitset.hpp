// Node regions as bit sets, with the region operations and the attractor the
// priority promotion solvers need.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "qorlib/src/data/qorexceptions.hpp"
#include "torvane/src/paritygame/compactgame.hpp"
#include "torvane/src/paritygame/paritygame.hpp"

namespace Paritygamebitset {

using Paritygame::node;
using Paritygame::paritygame;
using Paritygame::player;

// A growable set of non-negative indices.
class bitset {
public:
  bitset() = default;
  explicit bitset(int capacity) : words_((static_cast<std::size_t>(capacity > 0 ? capacity : 0) + 63) / 64, 0) {}

  bool test(int i) const {
    const std::size_t w = static_cast<std::size_t>(i) >> 6;
    return i >= 0 && w < words_.size() && ((words_[w] >> (i & 63)) & 1u) != 0;
  }
  void set(int i) {
    const std::size_t w = static_cast<std::size_t>(i) >> 6;
    if (i < 0 || w >= words_.size()) grow(i);
    words_[w] |= std::uint64_t{1} << (i & 63);
  }
  void unset(int i) {
    const std::size_t w = static_cast<std::size_t>(i) >> 6;
    if (i >= 0 && w < words_.size()) words_[w] &= ~(std::uint64_t{1} << (i & 63));
  }
  // Removes every member of other.
  void difference(const bitset& other);
  // Members in ascending order.
  template <class F>
  void iter(F&& f) const {
    for (std::size_t w = 0; w < words_.size(); ++w)
      for (std::uint64_t bits = words_[w]; bits != 0; bits &= bits - 1)
        f(static_cast<int>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits))));
  }
  // Members in ascending order among the words first_word .. last_word
  // (indices 64 * first_word up to 64 * last_word + 63).
  template <class F>
  void iter_words(std::size_t first_word, std::size_t last_word, F&& f) const {
    const std::size_t end = std::min(last_word + 1, words_.size());
    for (std::size_t w = first_word; w < end; ++w)
      for (std::uint64_t bits = words_[w]; bits != 0; bits &= bits - 1)
        f(static_cast<int>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits))));
  }
  std::vector<int> members() const;
  // Makes room for the indices up to i (at least 0), so that words() covers
  // them.
  void room_for(int i) {
    if (static_cast<std::size_t>(i) >> 6 >= words_.size()) grow(i);
  }
  std::uint64_t* words() { return words_.data(); }
  const std::uint64_t* words() const { return words_.data(); }
  friend bool operator==(const bitset& a, const bitset& b) { return a.members() == b.members(); }

private:
  // Fails on a negative index, else makes room for i.
  void grow(int i);

  std::vector<std::uint64_t> words_;
};

// A first-in-first-out queue of nodes over a fixed room, for attractors in
// which a node waits at most once at a time: no allocation per use.
class node_queue {
public:
  node_queue() = default;
  // Room for n nodes at once.
  explicit node_queue(int n) : ring_(room_for(n)), mask_(ring_.size() - 1) {}
  bool empty() const { return head_ == tail_; }
  std::size_t size() const { return tail_ - head_; }
  // The k-th waiting node (0: the front), for k < size().
  node operator[](std::size_t k) const { return ring_[(head_ + k) & mask_]; }
  node front() const { return ring_[head_ & mask_]; }
  void pop_front() { ++head_; }
  // More than the room given fails.
  void push_back(node v) {
    if (tail_ - head_ == ring_.size()) Qorexceptions::index_out_of_bounds();
    ring_[tail_++ & mask_] = v;
  }

private:
  static std::size_t room_for(int n) {
    std::size_t r = 1;
    while (r < static_cast<std::size_t>(n > 0 ? n : 0)) r <<= 1;
    return r;
  }
  std::vector<node> ring_ = std::vector<node>(1);
  std::size_t mask_ = 0;
  std::size_t head_ = 0, tail_ = 0;
};

// The attractor of attr_bit on a graph read through size, pred_begin/
// pred_end, succ_begin/succ_end and owner, with the region as a membership
// test. attr and seen hold the target when called (seen may hold more nodes
// of attr); for_each_target(f) calls f on the target's nodes in the
// enumeration's order. Each attracted node is added to attr and handed to
// on_attract, in the order of attraction; afterwards seen holds exactly attr
// (seen's nodes outside attr are dropped). The queues must be empty and are
// left empty; str must have room for every node of the graph. A graph may
// offer prefetch_preds and prefetch_succs, which fetch a waiting node's
// lists a few turns ahead.
template <class Graph, class InRegion, class Queue, class Targets, class OnAttract>
void attract(const Graph& g, InRegion&& in_region, Queue& player_queue, Queue& opponent_queue,
             Paritygame::strategy& str, player p, bitset& attr, bitset& seen, Targets&& for_each_target,
             OnAttract&& on_attract) {
  const int n = g.size();
  if (str.size() < static_cast<std::size_t>(n)) Qorexceptions::index_out_of_bounds();
  // Every node of the graph has its bit from here on; the loops below read
  // and write bits without further checks.
  if (n > 0) {
    attr.room_for(n - 1);
    seen.room_for(n - 1);
  }
  std::uint64_t* const attr_bits = attr.words();
  std::uint64_t* const seen_bits = seen.words();
  node* const choice = str.data();
  const auto has = [](const std::uint64_t* bits, node v) { return ((bits[v >> 6] >> (v & 63)) & 1u) != 0; };
  const auto put = [](std::uint64_t* bits, node v) { bits[v >> 6] |= std::uint64_t{1} << (v & 63); };
  const auto enqueue_preds = [&](node v) __attribute__((always_inline)) {
    const node* e = g.pred_end(v);
    for (const node* q = g.pred_begin(v); q != e; ++q) {
      const node w = *q;
      if (has(seen_bits, w) || !in_region(w)) continue;
      put(seen_bits, w);
      if (g.owner(w) == p) {
        choice[w] = v;
        player_queue.push_back(w);
      } else {
        opponent_queue.push_back(w);
      }
    }
  };
  for_each_target(enqueue_preds);
  while (true) {
    if (!player_queue.empty()) {
      // Nodes wait in the queues; their data is fetched a few turns ahead.
      if (player_queue.size() > 8) g.prefetch(player_queue[8]);
      if constexpr (requires { g.prefetch_preds(node{}); })
        if (player_queue.size() > 3) g.prefetch_preds(player_queue[3]);
      const node v = player_queue.front();
      player_queue.pop_front();
      put(attr_bits, v);
      on_attract(v);
      enqueue_preds(v);
    } else if (!opponent_queue.empty()) {
      if (opponent_queue.size() > 8) g.prefetch(opponent_queue[8]);
      if constexpr (requires { g.prefetch_succs(node{}); })
        if (opponent_queue.size() > 3) g.prefetch_succs(opponent_queue[3]);
      const node v = opponent_queue.front();
      opponent_queue.pop_front();
      bool all = true;
      for (const node* q = g.succ_begin(v); q != g.succ_end(v) && all; ++q) all = has(attr_bits, *q) || !in_region(*q);
      if (all) {
        put(attr_bits, v);
        on_attract(v);
        enqueue_preds(v);
      } else {
        seen_bits[v >> 6] &= ~(std::uint64_t{1} << (v & 63));
      }
    } else {
      return;
    }
  }
}

// The static form read by attract: predecessors and successors as stored,
// owners as players.
struct static_graph {
  const Compactgame::compact_game& g;
  int size() const { return g.n; }
  const node* pred_begin(node v) const {
    if (static_cast<unsigned>(v) >= static_cast<unsigned>(g.n)) Qorexceptions::index_out_of_bounds();
    return g.pred_begin(v);
  }
  const node* pred_end(node v) const { return g.pred_end(v); }
  const node* succ_begin(node v) const { return g.succ_begin(v); }
  const node* succ_end(node v) const { return g.succ_end(v); }
  player owner(node v) const { return g.owner[static_cast<std::size_t>(v)]; }
  // Both offsets: an opponent's node is tested on its successors, and an
  // attracted node's successors are read by the solvers next.
  void prefetch(node v) const {
    __builtin_prefetch(&g.pred_at[v]);
    __builtin_prefetch(&g.succ_at[v]);
  }
  // A few turns later the lists themselves (their offsets are in cache by
  // then).
  void prefetch_preds(node v) const { __builtin_prefetch(g.pred + g.pred_at[v]); }
  void prefetch_succs(node v) const { __builtin_prefetch(g.succ + g.succ_at[v]); }
};

// None of the bits 0 .. n - 1 is set.
bool is_empty_bset(const bitset& bits, int n);
// The indices i < n with array[i] > bound.
bitset bit_dom_array_bound(const std::vector<std::int64_t>& array, int n, std::int64_t bound);
// The indices i < n of defined slots.
bitset collect_nodes_bit(const paritygame& g, int n);
// For the region's nodes i < n: the player's node is in out when a successor
// is in target; the other player's when every successor inside the region
// is; a slot without owner is cleared. Other bits of out stay.
void pre_bit(const paritygame& g, bitset& out, const bitset& region, player p, const bitset& target, int n);
// The attractor of the target for p inside the region; p's attracted nodes
// choose the node that queued them first. The queues must be empty.
bitset attr_bit(const paritygame& g, const bitset& region, std::deque<node>& player_queue,
                std::deque<node>& opponent_queue, Paritygame::strategy& str, player p, const bitset& target,
                const std::function<void(const std::function<void(node)>&)>& target_nodes);
// The same on the game's static form (the same set and choices).
bitset attr_bit(const Compactgame::compact_game& g, const bitset& region, std::deque<node>& player_queue,
                std::deque<node>& opponent_queue, Paritygame::strategy& str, player p, const bitset& target,
                const std::function<void(const std::function<void(node)>&)>& target_nodes);

} // namespace Paritygamebitset
