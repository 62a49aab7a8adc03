/*
 * Implements the larger operations of a growable bit set and the region computations on games
 * built on it. One group scans the indices below n and turns a property of nodes or array entries
 * into a set, after checking that n fits the data. The attractor functions wrap either form of a
 * game in a small adapter and run the shared attract loop on it. They return a new set, while the
 * choices of attracted nodes are written into the caller's strategy.
 */
#include "torvane/src/paritygame/paritygamebitset.hpp"

namespace Paritygamebitset {

using namespace Paritygame;

// Callers come here only for an index that is negative or past the last word, so the resize never
// shrinks the set. Index 130 lies in word 2 and gives 3 words, the new ones zero.
void bitset::grow(int i) {
  if (i < 0) Qorexceptions::index_out_of_bounds();
  words_.resize((static_cast<std::size_t>(i) >> 6) + 1, 0);
}

void bitset::difference(const bitset& other) {
  // Words beyond the shorter set need no work: other has no members there, or this set has none to
  // lose.
  const std::size_t n = std::min(words_.size(), other.words_.size());
  for (std::size_t w = 0; w < n; ++w) words_[w] &= ~other.words_[w];
}

std::vector<int> bitset::members() const {
  std::vector<int> out;
  iter([&out](int i) { out.push_back(i); });
  return out;
}

bool is_empty_bset(const bitset& bits, int n) {
  // n may exceed the set's room, since test answers false past the last word.
  for (int i = 0; i < n; ++i)
    if (bits.test(i)) return false;
  return true;
}

namespace {
void check_count(int n, std::size_t size) {
  if (n < 0 || static_cast<std::size_t>(n) > size) Qorexceptions::index_out_of_bounds();
}
} // namespace

bitset bit_dom_array_bound(const std::vector<std::int64_t>& array, int n, std::int64_t bound) {
  check_count(n, array.size());
  bitset b(n);
  for (int i = 0; i < n; ++i)
    if (array[static_cast<std::size_t>(i)] > bound) b.set(i);
  return b;
}

bitset collect_nodes_bit(const paritygame& g, int n) {
  check_count(n, static_cast<std::size_t>(g.size()));
  bitset b(n);
  for (node i = 0; i < n; ++i)
    if (g[i].priority >= 0) b.set(i);
  return b;
}

// out must be a separate set from region and target: it is written during the scan, and later
// nodes would otherwise read the changed bits.
void pre_bit(const paritygame& g, bitset& out, const bitset& region, player p, const bitset& target, int n) {
  check_count(n, static_cast<std::size_t>(g.size()));
  for (node i = 0; i < n; ++i) {
    if (!region.test(i)) continue;
    const node_slot& s = g[i];
    bool in;
    if (s.owner == p) {
      in = ns_exists([&target](node w) { return target.test(w); }, s.successors);
    } else if (s.owner == plr_opponent(p)) {
      in = ns_for_all([&](node w) { return !region.test(w) || target.test(w); }, s.successors);
    } else {
      in = false;
    }
    if (in)
      out.set(i);
    else
      out.unset(i);
  }
}

namespace {

// The slot form, read as attract reads the static form.
struct slot_graph {
  // Held by reference, so the game must outlive the adapter. It has no prefetch_preds or
  // prefetch_succs, and attract leaves those steps out.
  const paritygame& g;
  int size() const { return g.size(); }
  const node* pred_begin(node v) const { return g.at(v).predecessors.begin(); }
  const node* pred_end(node v) const { return g[v].predecessors.end(); }
  const node* succ_begin(node v) const { return g[v].successors.begin(); }
  const node* succ_end(node v) const { return g[v].successors.end(); }
  player owner(node v) const { return g[v].owner; }
  void prefetch(node v) const { __builtin_prefetch(&g[v]); }
};

template <class Graph>
bitset attractor(const Graph& g, const bitset& region, std::deque<node>& player_queue, std::deque<node>& opponent_queue,
                 strategy& str, player p, const bitset& target,
                 const std::function<void(const std::function<void(node)>&)>& target_nodes) {
  bitset attr = target;
  // attract expects both sets to start as the target. They must be two copies, because a node is
  // marked seen while it waits but joins attr only once attracted.
  bitset seen = target;
  attract(
      g, [&region](node w) { return region.test(w); }, player_queue, opponent_queue, str, p, attr, seen,
      [&target_nodes](const auto& f) { target_nodes(f); }, [](node) {});
  return attr;
}

} // namespace

bitset attr_bit(const paritygame& g, const bitset& region, std::deque<node>& player_queue,
                std::deque<node>& opponent_queue, strategy& str, player p, const bitset& target,
                const std::function<void(const std::function<void(node)>&)>& target_nodes) {
  return attractor(slot_graph{g}, region, player_queue, opponent_queue, str, p, target, target_nodes);
}

bitset attr_bit(const Compactgame::compact_game& g, const bitset& region, std::deque<node>& player_queue,
                std::deque<node>& opponent_queue, strategy& str, player p, const bitset& target,
                const std::function<void(const std::function<void(node)>&)>& target_nodes) {
  return attractor(static_graph{g}, region, player_queue, opponent_queue, str, p, target, target_nodes);
}

} // namespace Paritygamebitset
