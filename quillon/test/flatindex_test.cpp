#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "quillon/src/automata/flatindex.hpp"

namespace {

using Flatindex::empty_key;
using Flatindex::flat_index;

// Keys that collide modulo small capacities exercise probing and the
// re-placement on rehash, not only the lucky first slot.
std::vector<std::uint64_t> random_keys(std::size_t n, std::uint32_t seed, bool narrow) {
  std::mt19937_64 rng(seed);
  std::vector<std::uint64_t> keys;
  keys.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t k = rng();
    if (narrow) k %= n / 2 + 1;  // many repeats
    if (k == empty_key) k = 0;
    keys.push_back(k);
  }
  return keys;
}

TEST(FlatIndex, MatchesUnorderedMapAcrossRehashes) {
  for (const bool narrow : {false, true}) {
    SCOPED_TRACE(narrow ? "repeating keys" : "spread keys");
    flat_index idx;
    std::unordered_map<std::uint64_t, int> ref;
    const auto keys = random_keys(5000, 12345u, narrow);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const int v = static_cast<int>(i);
      bool fresh = false;
      const int got = idx.insert(keys[i], v, fresh);
      const auto [it, added] = ref.emplace(keys[i], v);
      ASSERT_EQ(fresh, added) << "at " << i;
      ASSERT_EQ(got, it->second) << "at " << i;
      ASSERT_EQ(idx.size(), ref.size());
    }
    // Everything stored survives every growth step.
    for (const auto& [k, v] : ref) ASSERT_EQ(idx.find(k), v);
    // Absent keys report -1.
    for (const std::uint64_t k : random_keys(2000, 999u, false))
      if (!ref.count(k)) {
        ASSERT_EQ(idx.find(k), -1);
      }
  }
}

TEST(FlatIndex, InsertAbsentAgreesWithInsert) {
  flat_index a, b;
  std::vector<std::uint64_t> keys;
  for (std::uint64_t k : random_keys(3000, 7u, false))
    if (a.find(k) < 0) {
      a.insert_absent(k, static_cast<int>(keys.size()));
      keys.push_back(k);
    }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    bool fresh = false;
    b.insert(keys[i], static_cast<int>(i), fresh);
  }
  ASSERT_EQ(a.size(), keys.size());
  ASSERT_EQ(b.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    ASSERT_EQ(a.find(keys[i]), static_cast<int>(i));
    ASSERT_EQ(b.find(keys[i]), static_cast<int>(i));
  }
}

// ~0 is the slot marker, so callers never store it; every other key,
// including its neighbours and keys with the top bits set, is ordinary.
TEST(FlatIndex, EmptyKeyRule) {
  flat_index idx;
  EXPECT_EQ(idx.find(0), -1);
  EXPECT_EQ(idx.find(empty_key - 1), -1);
  bool fresh = false;
  EXPECT_EQ(idx.insert(empty_key - 1, 4, fresh), 4);
  EXPECT_TRUE(fresh);
  EXPECT_EQ(idx.insert(0, 5, fresh), 5);
  EXPECT_TRUE(fresh);
  EXPECT_EQ(idx.insert(0, 6, fresh), 5);
  EXPECT_FALSE(fresh);
  idx.insert_absent(std::uint64_t{3} << 62, 7);
  EXPECT_EQ(idx.find(empty_key - 1), 4);
  EXPECT_EQ(idx.find(0), 5);
  EXPECT_EQ(idx.find(std::uint64_t{3} << 62), 7);
  EXPECT_EQ(idx.size(), 3u);
}

// Game numberings and hashes depend on these exact values.
TEST(FlatIndex, MixIsPinned) {
  EXPECT_EQ(Flatindex::mix(0), 0u);
  EXPECT_EQ(Flatindex::mix(1), 0xb456bcfc34c2cb2cULL);
  EXPECT_EQ(Flatindex::mix(0x123456789abcdefULL), 0x87cbfbfe89022ceaULL);
}

} // namespace
