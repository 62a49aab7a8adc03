/*
 * Moves a hash table's entries to a new capacity, since a key's slot depends on it.
 */
#include "quillon/src/automata/flatindex.hpp"

#include <utility>

namespace Flatindex {

void flat_index::rehash(std::size_t cap) {
  std::vector<std::uint64_t> ok = std::move(keys_);
  std::vector<int> ov = std::move(vals_);
  keys_.assign(cap, empty_key);
  vals_.assign(cap, 0);
  // cap must be a power of two: 8 gives mask 7, reaching slots 0 to 7.
  mask_ = cap - 1;
  for (std::size_t i = 0; i < ok.size(); ++i) {
    if (ok[i] == empty_key) continue;
    std::size_t s = mix(ok[i]) & mask_;
    while (keys_[s] != empty_key) s = (s + 1) & mask_;
    keys_[s] = ok[i];
    vals_[s] = ov[i];
  }
}

} // namespace Flatindex
