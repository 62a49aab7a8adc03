#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Flat open-addressing tables over 64-bit keys, shared by the game builders.
// Probing, growth and hashing are fixed: callers number nodes in insertion
// order and hash their own keys with mix, so changing either would change
// the games they build.
namespace Flatindex {

// A 64-bit finaliser; inline because it sits on every probe.
inline std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// Marks an empty slot; callers never store or look up this key.
constexpr std::uint64_t empty_key = ~std::uint64_t{0};

// Key -> int, with linear probing, kept at most three quarters full.
class flat_index {
public:
  flat_index() { rehash(16); }

  // The value of k, or -1.
  int find(std::uint64_t k) const {
    for (std::size_t s = mix(k) & mask_;; s = (s + 1) & mask_) {
      if (keys_[s] == k) return vals_[s];
      if (keys_[s] == empty_key) return -1;
    }
  }
  // The value of k; when absent, v is stored and returned with fresh = true.
  int insert(std::uint64_t k, int v, bool& fresh) {
    grow_for_one();
    for (std::size_t s = mix(k) & mask_;; s = (s + 1) & mask_) {
      if (keys_[s] == k) {
        fresh = false;
        return vals_[s];
      }
      if (keys_[s] == empty_key) {
        keys_[s] = k;
        vals_[s] = v;
        ++count_;
        fresh = true;
        return v;
      }
    }
  }
  // Stores v under k, which the caller knows to be absent.
  void insert_absent(std::uint64_t k, int v) {
    grow_for_one();
    std::size_t s = mix(k) & mask_;
    while (keys_[s] != empty_key) s = (s + 1) & mask_;
    keys_[s] = k;
    vals_[s] = v;
    ++count_;
  }
  std::size_t size() const { return count_; }

private:
  void grow_for_one() {
    if ((count_ + 1) * 4 > keys_.size() * 3) rehash(keys_.size() * 2);
  }
  void rehash(std::size_t cap);

  std::vector<std::uint64_t> keys_;
  std::vector<int> vals_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

} // namespace Flatindex
