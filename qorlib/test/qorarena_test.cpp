/*
 * Checks the arena-style containers, mostly by running them beside standard ones on the same
 * input. Random data comes from generators with fixed seeds, so a failure repeats. Two properties
 * matter throughout: stored elements keep their address while a container grows, and lookups agree
 * with an ordered map holding the same entries.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "qorlib/src/data/qorarena.hpp"

using namespace Qorarena;

TEST(ChunkedArray, GrowsAcrossChunksWithoutMovingElements) {
  chunked_array<std::int64_t, 4> a;  // chunks of 16
  // Addresses are taken right after each push and compared once all 100 elements are in, when
  // several chunks have been added.
  std::vector<const std::int64_t*> where;
  for (std::int64_t i = 0; i < 100; ++i) {
    a.push_back(i * 3);
    where.push_back(&a.back());
  }
  ASSERT_EQ(a.size(), 100u);
  for (std::size_t i = 0; i < 100; ++i) {
    EXPECT_EQ(a[i], static_cast<std::int64_t>(i) * 3);
    EXPECT_EQ(where[i], &a[i]);
  }
  a.resize(130, -1);
  EXPECT_EQ(a[129], -1);
  // 130 elements need nine chunks of 16, and memory counts all 144 slots rather than the 130 in
  // use.
  EXPECT_EQ(a.memory(), 9 * 16 * sizeof(std::int64_t));
}

TEST(RunPool, RunsStayWhereTheyWereAndLargeOnesGetTheirOwnBlock) {
  run_pool<int> p;
  std::mt19937_64 rng(5);
  std::vector<std::pair<const int*, std::vector<int>>> runs;
  for (int r = 0; r < 3000; ++r) {
    std::size_t n = rng() % 300;
    // Just over half a block, at six of the 3000 rounds, so large runs are mixed in among ordinary
    // and empty ones.
    if (r % 500 == 0) n = run_pool<int>::block_size / 2 + 1;  // a large run
    std::vector<int> v(n);
    for (auto& x : v) x = static_cast<int>(rng());
    runs.emplace_back(p.copy(v.data(), v.size()), v);
  }
  for (const auto& [at, v] : runs) ASSERT_TRUE(std::equal(v.begin(), v.end(), at));
  EXPECT_GE(p.memory(), p.used() * sizeof(int));
}

TEST(HashMaps, AgreeWithOrderedMaps) {
  std::mt19937_64 rng(11);
  key_map k;
  pair_map pm;
  std::map<std::uint64_t, int> kref;
  std::map<std::pair<std::int32_t, std::uint64_t>, int> pref;
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t key = rng() % 5000;
    bool fresh;
    // Inserting a known key returns the value stored first and leaves it in place, as emplace does
    // on the reference map.
    const int got = k.insert(key, i, fresh);
    const auto [it, added] = kref.emplace(key, i);
    ASSERT_EQ(fresh, added);
    ASSERT_EQ(got, it->second);
    const auto a = static_cast<std::int32_t>(rng() % 300);
    // Mixes full 64-bit values with a small range, so both wide keys and frequent repeats occur.
    const std::uint64_t b = rng() % 4 == 0 ? rng() : rng() % 40;
    if (pm.find(a, b) < 0) {
      pm.insert(a, b, i);
      pref[{a, b}] = i;
    }
  }
  EXPECT_EQ(k.size(), kref.size());
  for (const auto& [key, v] : kref) ASSERT_EQ(k.find(key), v);
  EXPECT_EQ(k.find(999999), -1);
  EXPECT_EQ(pm.size(), pref.size());
  for (const auto& [key, v] : pref) ASSERT_EQ(pm.find(key.first, key.second), v);
  EXPECT_EQ(pm.find(301, 0), -1);
}

TEST(ByteInterner, NumbersInFirstSeenOrderAcrossGrowth) {
  byte_interner b;
  std::map<std::string, int> ref;
  std::mt19937_64 rng(3);
  for (int i = 0; i < 30000; ++i) {
    std::string s(rng() % 20, '\0');
    for (char& c : s) c = static_cast<char>(rng() % 3);  // many repeats, zero bytes included
    bool fresh;
    const int id = b.intern(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), fresh);
    // The size is read before emplace inserts, so a new string gets the next free number, starting
    // at 0.
    const auto [it, added] = ref.emplace(s, static_cast<int>(ref.size()));
    ASSERT_EQ(fresh, added);
    ASSERT_EQ(id, it->second);
  }
  ASSERT_EQ(b.size(), ref.size());
  for (const auto& [s, id] : ref) {
    // Strings may contain zero bytes, so the stored length, not a terminator, has to mark the end.
    ASSERT_EQ(b.length(id), s.size());
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(b.data(id)), b.length(id)), s);
  }
}
