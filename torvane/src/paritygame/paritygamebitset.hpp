// Node regions as bit sets, with the region operations and the attractor the
// priority promotion solvers need.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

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
  void set(int i);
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
  std::vector<int> members() const;
  friend bool operator==(const bitset& a, const bitset& b) { return a.members() == b.members(); }

private:
  std::vector<std::uint64_t> words_;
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
