// Storage that grows in large blocks and never moves what it holds: chunked
// arrays of plain values and pools of contiguous runs. Growing copies
// nothing, so a large table costs its own size and at most one spare block
// (a doubling vector needs up to three times its size while it moves), and
// it is given back to the system in few large blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

namespace Qorarena {

// A growable array of plain values in chunks of 2^ChunkBits elements.
// References to elements stay valid while the array grows.
template <class T, int ChunkBits = 16>
class chunked_array {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "chunked arrays hold plain values");

public:
  static constexpr std::size_t chunk_size = std::size_t{1} << ChunkBits;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return chunks_[i >> ChunkBits][i & (chunk_size - 1)]; }
  const T& operator[](std::size_t i) const { return chunks_[i >> ChunkBits][i & (chunk_size - 1)]; }
  T& back() { return (*this)[size_ - 1]; }

  void push_back(const T& v) {
    if ((size_ & (chunk_size - 1)) == 0 && (size_ >> ChunkBits) == chunks_.size())
      chunks_.push_back(std::make_unique_for_overwrite<T[]>(chunk_size));
    (*this)[size_] = v;
    ++size_;
  }
  // Grows to n elements, the new ones set to v.
  void resize(std::size_t n, const T& v) {
    while (size_ < n) push_back(v);
  }
  // Bytes held.
  std::size_t memory() const { return chunks_.size() * chunk_size * sizeof(T); }

private:
  std::vector<std::unique_ptr<T[]>> chunks_;
  std::size_t size_ = 0;
};

// Contiguous runs of plain values handed out one after the other from large
// blocks; a run stays where it was put for the life of the pool.
template <class T>
class run_pool {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "pools hold plain values");

public:
  static constexpr std::size_t block_size = std::size_t{1} << 18;

  // Room for n values.
  T* allocate(std::size_t n) {
    used_ += n;
    if (n > block_size / 4) {  // a block of its own; the current one stays open
      blocks_.push_back(std::make_unique_for_overwrite<T[]>(n));
      held_ += n;
      return blocks_.back().get();
    }
    if (n > left_) {
      blocks_.push_back(std::make_unique_for_overwrite<T[]>(block_size));
      held_ += block_size;
      cur_ = blocks_.back().get();
      left_ = block_size;
    }
    T* p = cur_;
    cur_ += n;
    left_ -= n;
    return p;
  }
  // Copies [first, first + n) into a new run.
  T* copy(const T* first, std::size_t n) {
    T* p = allocate(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = first[i];
    return p;
  }
  std::size_t used() const { return used_; }
  std::size_t memory() const { return held_ * sizeof(T); }

private:
  std::vector<std::unique_ptr<T[]>> blocks_;
  T* cur_ = nullptr;
  std::size_t left_ = 0;
  std::size_t used_ = 0;
  std::size_t held_ = 0;
};

// A 64-bit finaliser for the hash tables below.
inline std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// Marks an empty slot of a key_map; callers never store or look up this key.
constexpr std::uint64_t empty_key = ~std::uint64_t{0};

namespace detail {

// The slots of an open-addressing table with linear probing, kept at most
// three quarters full. Traits: static Slot empty(); static bool
// vacant(const Slot&); static std::uint64_t hash(const Slot&).
template <class Slot, class Traits>
class open_slots {
public:
  std::size_t size() const { return count_; }
  std::size_t memory() const { return slots_.size() * sizeof(Slot); }

protected:
  open_slots() { rehash(16); }
  std::size_t home(std::uint64_t h) const { return static_cast<std::size_t>(h) & mask_; }
  std::size_t next(std::size_t s) const { return (s + 1) & mask_; }
  void grow_for_one() {
    if ((count_ + 1) * 4 > slots_.size() * 3) rehash(slots_.size() * 2);
  }
  // Puts a slot whose key is absent into the table (grow_for_one first).
  void place(const Slot& x) {
    std::size_t s = home(Traits::hash(x));
    while (!Traits::vacant(slots_[s])) s = next(s);
    slots_[s] = x;
    ++count_;
  }
  std::vector<Slot> slots_;

private:
  void rehash(std::size_t cap) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(cap, Traits::empty());
    mask_ = cap - 1;
    count_ = 0;
    for (const Slot& x : old)
      if (!Traits::vacant(x)) place(x);
  }
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

struct key_slot {
  std::uint64_t key;
  int value;
};
struct key_traits {
  static key_slot empty() { return {empty_key, 0}; }
  static bool vacant(const key_slot& x) { return x.key == empty_key; }
  static std::uint64_t hash(const key_slot& x) { return mix(x.key); }
};

struct pair_slot {
  std::uint64_t b;
  std::int32_t a;  // -1: empty
  std::int32_t v;
};
struct pair_traits {
  static pair_slot empty() { return {0, -1, 0}; }
  static bool vacant(const pair_slot& x) { return x.a < 0; }
  static std::uint64_t hash(const pair_slot& x) { return mix(x.b * 0x9e3779b97f4a7c15ULL ^ static_cast<std::uint32_t>(x.a)); }
};

} // namespace detail

// A map from 64-bit keys to ints. Key and value share one slot, so a lookup
// touches one cache line.
class key_map : public detail::open_slots<detail::key_slot, detail::key_traits> {
public:
  // The value of k, or -1.
  int find(std::uint64_t k) const {
    for (std::size_t s = home(mix(k));; s = next(s)) {
      const detail::key_slot& x = slots_[s];
      if (x.key == k) return x.value;
      if (x.key == empty_key) return -1;
    }
  }
  // Starts loading k's first slot, for a lookup soon after.
  void prefetch(std::uint64_t k) const { __builtin_prefetch(&slots_[home(mix(k))]); }
  // The value of k; when absent, v is stored and returned with fresh = true.
  int insert(std::uint64_t k, int v, bool& fresh) {
    const int known = find(k);
    fresh = known < 0;
    if (!fresh) return known;
    insert_absent(k, v);
    return v;
  }
  // Stores v under k, which the caller knows to be absent.
  void insert_absent(std::uint64_t k, int v) {
    grow_for_one();
    place({k, v});
  }
};

// A map from pairs (a, b), a in 0 .. 2^31 - 1, to non-negative ints, in
// 16-byte slots.
class pair_map : public detail::open_slots<detail::pair_slot, detail::pair_traits> {
public:
  // The value of (a, b), or -1.
  int find(std::int32_t a, std::uint64_t b) const {
    for (std::size_t s = home(detail::pair_traits::hash({b, a, 0}));; s = next(s)) {
      const detail::pair_slot& x = slots_[s];
      if (x.a == a && x.b == b) return x.v;
      if (x.a < 0) return -1;
    }
  }
  // Stores v for a pair the caller found absent.
  void insert(std::int32_t a, std::uint64_t b, int v) {
    grow_for_one();
    place({b, a, v});
  }
};

// Byte strings numbered 0, 1, 2, ... in the order they are first interned,
// each held once in a pool of large blocks; found by a hash of the bytes.
class byte_interner {
public:
  byte_interner();
  // The number of the bytes [p, p + n); fresh tells whether they are new.
  std::int32_t intern(const std::uint8_t* p, std::size_t n, bool& fresh);
  const std::uint8_t* data(std::int32_t id) const { return at_[static_cast<std::size_t>(id)]; }
  std::uint32_t length(std::int32_t id) const { return len_[static_cast<std::size_t>(id)]; }
  std::size_t size() const { return len_.size(); }
  std::size_t memory() const;

private:
  void grow();
  run_pool<std::uint8_t> bytes_;
  chunked_array<const std::uint8_t*> at_;
  chunked_array<std::uint32_t> len_;
  chunked_array<std::uint32_t> low_;  // the lower half of each string's hash, to re-place it on growth
  std::vector<std::uint64_t> slots_;  // (upper half of the hash << 32) | (number + 1); 0 empty
};

// A hash of n bytes.
std::uint64_t hash_bytes(const std::uint8_t* p, std::size_t n);

} // namespace Qorarena
