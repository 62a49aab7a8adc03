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

} // namespace Qorarena
