/*
 * Gives each distinct byte string a dense integer id, counting up from 0 in order of first
 * appearance. A string is hashed, then looked up by linear probing in a power-of-two table; a miss
 * copies its bytes and appends to parallel arrays indexed by id, which later confirm matches and
 * let the table be rebuilt without rehashing.
 */
#include "qorlib/src/data/qorarena.hpp"

#include <climits>
#include <cstring>
#include <stdexcept>

#include "qorlib/src/data/qorexceptions.hpp"

namespace Qorarena {

std::uint64_t hash_bytes(const std::uint8_t* p, std::size_t n) {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ n;
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = mix(h ^ w) + 0x632be59bd9b4e019ULL;
    p += 8;
    n -= 8;
  }
  // The 0 to 7 leftover bytes are zero-padded, so only the length mixed into h separates strings
  // differing in trailing zeros.
  std::uint64_t w = 0;
  if (n > 0) std::memcpy(&w, p, n);
  return mix(h ^ w ^ (static_cast<std::uint64_t>(n) << 56));
}

byte_interner::byte_interner() : slots_(64, 0) {}

std::int32_t byte_interner::intern(const std::uint8_t* p, std::size_t n, bool& fresh) {
  const std::uint64_t h = hash_bytes(p, n);
  const std::uint64_t tag = h >> 32 << 32;
  // Keeps a quarter of the slots empty so that probing ends: 64 slots hold 48 strings, and the
  // next call doubles them, even for a known string.
  if ((size() + 1) * 4 > slots_.size() * 3) grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t s = h & mask;; s = (s + 1) & mask) {
    const std::uint64_t x = slots_[s];
    if (x == 0) {
      if (size() >= static_cast<std::size_t>(INT32_MAX) || n > UINT32_MAX)
        throw Qorexceptions::Failure("byte_interner: too many strings");
      const auto id = static_cast<std::int32_t>(size());
      at_.push_back(bytes_.copy(p, n));
      len_.push_back(static_cast<std::uint32_t>(n));
      low_.push_back(static_cast<std::uint32_t>(h));
      // Storing id + 1 keeps 0 free to mean an empty slot.
      slots_[s] = tag | static_cast<std::uint64_t>(id + 1);
      fresh = true;
      return id;
    }
    if ((x >> 32 << 32) != tag) continue;
    const auto id = static_cast<std::int32_t>((x & 0xffffffffu) - 1);
    if (len_[static_cast<std::size_t>(id)] == n && std::memcmp(at_[static_cast<std::size_t>(id)], p, n) == 0) {
      fresh = false;
      return id;
    }
  }
}

void byte_interner::grow() {
  // The slot of a string depends on the lower half of its hash only while
  // the table has at most 2^32 slots, which 2^31 strings never need.
  std::vector<std::uint64_t> fresh(slots_.size() * 2, 0);
  const std::size_t mask = fresh.size() - 1;
  for (std::size_t s = 0; s < slots_.size(); ++s) {
    const std::uint64_t x = slots_[s];
    if (x == 0) continue;
    const std::size_t id = (x & 0xffffffffu) - 1;
    // Slots keep only the upper hash half, so the position comes from low_.
    std::size_t t = low_[id] & mask;
    while (fresh[t] != 0) t = (t + 1) & mask;
    fresh[t] = x;
  }
  slots_ = std::move(fresh);
}

std::size_t byte_interner::memory() const {
  return bytes_.memory() + at_.memory() + len_.memory() + low_.memory() + slots_.size() * sizeof(std::uint64_t);
}

} // namespace Qorarena
