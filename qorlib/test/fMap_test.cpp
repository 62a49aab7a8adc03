/*
 * Checks a map whose add and remove return a new map and leave the given one unchanged, with
 * std::map as reference for random operations and hand-made cases for order, shape and comparison.
 * Keys are ordered either by the plain order, as for int and double, or by a compare function
 * supplied through Make. Some expected visiting orders depend on the shape of the tree, so a
 * change in balancing can break them while lookups stay right.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "qorlib/src/data/fMap.hpp"

using FMap::fmap;

namespace {

// Generic-form key orders.
struct Scaled {
  using t = int;
  // Shared by all tests that use this order, so it has to be reset just before the stretch being
  // counted.
  static inline int calls = 0;
  static int compare(const int& a, const int& b) {
    ++calls;
    // The factor makes results differ from -1, 0 and 1, so a test can tell whether a key
    // comparison is passed on unchanged.
    return (a - b) * 10;
  }
};
// Only the int decides, so (1, 'a') and (1, 'b') count as the same key although they can be told
// apart.
struct ByFirst {
  using t = std::pair<int, char>;
  static int compare(const t& a, const t& b) { return a.first - b.first; }
};
using SM = FMap::Make<Scaled>;
using PM = FMap::Make<ByFirst>;

int three_way(int a, int b) { return (a > b) - (a < b); }

fmap<int, int> of(std::vector<std::pair<int, int>> l) { return FMap::of_list(l); }
using bindings = std::vector<std::pair<int, int>>;

std::vector<int> keys(const fmap<int, int>& m) {
  // The comma expression appends the key and then hands the list back as the next accumulator.
  return FMap::fold([](int k, int, std::vector<int> acc) { return acc.push_back(k), acc; }, m, std::vector<int>());
}

} // namespace

TEST(FMap, AgreesWithStdMapOnRandomOperations) {
  // A fixed seed makes a failing step come up again on the next run.
  const unsigned seed = 424242;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };

  // Every version is kept beside its reference, and each step starts from a randomly chosen one,
  // so histories branch instead of forming one chain.
  std::vector<fmap<int, int>> maps{FMap::empty<int, int>()};
  std::vector<std::map<int, int>> refs{{}};
  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const std::size_t i = static_cast<std::size_t>(pick(static_cast<int>(maps.size())));
    // Few keys and only five values make overwriting, removal of present keys and equal bindings
    // likely.
    const int k = pick(300), v = pick(5);
    fmap<int, int> m;
    std::map<int, int> r = refs[i];
    if (pick(3) != 0) {
      m = FMap::add(k, v, maps[i]);
      r[k] = v;
    } else {
      m = FMap::remove(k, maps[i]);
      r.erase(k);
    }
    ASSERT_EQ(FMap::to_list(m), bindings(r.begin(), r.end()));
    ASSERT_EQ(FMap::size(m), static_cast<std::int64_t>(r.size()));
    const int probe = pick(300);
    ASSERT_EQ(FMap::is_defined(probe, m), r.count(probe) == 1);
    if (r.count(probe)) {
      ASSERT_EQ(FMap::find(probe, m), r.at(probe));
    } else {
      ASSERT_THROW(FMap::find(probe, m), Qorexceptions::NotFound);
    }
    const std::size_t j = static_cast<std::size_t>(pick(static_cast<int>(maps.size())));
    // std::map compares its bindings in key order, key before value, and this turns the outcome
    // into the sign expected of FMap::compare.
    const int want = r < refs[j] ? -1 : (refs[j] < r ? 1 : 0);
    ASSERT_EQ(three_way(FMap::compare(three_way, m, maps[j]), 0), want);
    ASSERT_EQ(FMap::equal([](int a, int b) { return a == b; }, m, maps[j]), r == refs[j]);
    maps.push_back(m);
    refs.push_back(r);
  }
  // Checks all versions again at the end: an operation that altered nodes shared with an older map
  // would show up here.
  for (std::size_t n = 0; n < maps.size(); ++n) {
    ASSERT_EQ(FMap::to_list(maps[n]), bindings(refs[n].begin(), refs[n].end())) << "version " << n;
  }
}

TEST(FMap, AddRemoveFind) {
  const fmap<int, int> m = of({{2, 20}, {1, 10}, {2, 30}});
  EXPECT_EQ(FMap::to_list(m), (std::vector<std::pair<int, int>>{{1, 10}, {2, 30}}));
  EXPECT_EQ(FMap::size(FMap::add(1, 11, m)), 2);
  EXPECT_EQ(FMap::find(1, FMap::add(1, 11, m)), 11);
  EXPECT_EQ(FMap::apply(m, 2), 30);
  EXPECT_EQ(FMap::to_list(FMap::remove(5, m)), FMap::to_list(m));
  EXPECT_TRUE(FMap::is_empty(FMap::remove(5, FMap::empty<int, int>())));
  EXPECT_THROW(FMap::find(1, FMap::empty<int, int>()), Qorexceptions::NotFound);
  EXPECT_THROW(FMap::apply(m, 3), Qorexceptions::NotFound);
  EXPECT_FALSE(FMap::is_defined(1, FMap::empty<int, int>()));
  EXPECT_TRUE(FMap::mem(2, m));

  // The new binding replaces the old one, key included.
  const PM::t<int> p = FMap::add({1, 'b'}, 2, PM::of_list<int>({{{1, 'a'}, 1}}));
  ASSERT_EQ(FMap::size(p), 1);
  EXPECT_EQ(FMap::to_list(p)[0].first.second, 'b');
  // The lookup succeeds with a third character because the order ignores it.
  EXPECT_EQ(FMap::find({1, 'z'}, p), 2);
}

TEST(FMap, WalksVisitKeysInOrder) {
  const fmap<int, int> m = of({{3, 0}, {1, 0}, {2, 0}});
  EXPECT_EQ(keys(m), (std::vector<int>{1, 2, 3}));
  std::vector<int> seen;
  FMap::iter([&](int k, int) { seen.push_back(k); }, m);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(FMap::rev_fold([](int k, int, std::string acc) { return acc + std::to_string(k); }, m, std::string()),
            "321");

  // Bindings first, then the left and right subtrees.
  seen.clear();
  // Returning true each time keeps for_all from stopping early, so seen holds the full visiting
  // order.
  EXPECT_TRUE(FMap::for_all([&](int k, int) { return seen.push_back(k), true; }, m));
  EXPECT_EQ(seen, (std::vector<int>{2, 1, 3}));
  // On an empty map the predicate is not consulted: for_all holds and exists does not.
  EXPECT_TRUE(FMap::for_all([](int, int) { return false; }, FMap::empty<int, int>()));
  EXPECT_FALSE(FMap::exists([](int, int) { return true; }, FMap::empty<int, int>()));
  EXPECT_FALSE(FMap::exists([](int k, int) { return k != 7; }, of({{7, 0}})));
  EXPECT_TRUE(FMap::exists([](int k, int) { return k == 3; }, m));
}

TEST(FMap, MapKeepsTheShapeAndCallsOncePerBinding) {
  const SM::t<int> m = SM::of_list<int>({{1, 10}, {2, 20}, {3, 30}});
  // Building the map has already called compare, so the count restarts before mapi.
  Scaled::calls = 0;
  std::vector<int> order;
  const auto texts = FMap::mapi(
      [&](int k, int v) {
        order.push_back(k);
        return std::to_string(k + v);
      },
      m);
  EXPECT_EQ(Scaled::calls, 0);
  // Right subtree, left subtree, then the node.
  EXPECT_EQ(order, (std::vector<int>{3, 1, 2}));
  // The same key at the root, 2, shows that the tree was carried over and not rebuilt.
  EXPECT_EQ(texts.tree().element().first, m.tree().element().first);
  EXPECT_EQ(FMap::to_list(texts), (std::vector<std::pair<int, std::string>>{{1, "11"}, {2, "22"}, {3, "33"}}));
  const auto halves = FMap::map([](int v) { return v / 2.0; }, m);
  EXPECT_EQ(FMap::find(3, halves), 15.0);
}

TEST(FMap, CompareAndEqual) {
  auto same_values = [](int, int) { return 0; };
  const fmap<int, int> k12 = of({{1, 0}, {2, 0}}), k123 = of({{1, 0}, {2, 0}, {3, 0}}), k13 = of({{1, 0}, {3, 0}});
  // When one map runs out first, the shorter one is the smaller.
  EXPECT_EQ(FMap::compare(same_values, k12, k123), -1);
  EXPECT_EQ(FMap::compare(same_values, k12, k13), -1);
  EXPECT_EQ(FMap::compare(same_values, k123, k12), 1);
  // Value and generic key comparisons come back unchanged.
  EXPECT_EQ(FMap::compare([](int, int) { return 7; }, k12, k12), 7);
  const SM::t<int> g12 = SM::of_list<int>({{1, 0}, {2, 0}}), g13 = SM::of_list<int>({{1, 0}, {3, 0}});
  // The first differing keys are 2 and 3, so the result is (2 - 3) * 10 = -10.
  EXPECT_EQ(FMap::compare(same_values, g12, g13), -10);

  auto eq = [](int a, int b) { return a == b; };
  // The two maps are built in opposite orders, so equality has to go by bindings and not by tree
  // shape.
  EXPECT_TRUE(FMap::equal(eq, of({{2, 5}, {1, 4}}), of({{1, 4}, {2, 5}})));
  EXPECT_FALSE(FMap::equal(eq, of({{1, 4}}), of({{1, 5}})));
  EXPECT_FALSE(FMap::equal(eq, k12, k123));
}

TEST(FMap, PlainKeyOrderStrictTests) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const fmap<double, int> m = FMap::of_list(std::vector<std::pair<double, int>>{{1.0, 1}, {2.0, 2}, {3.0, 3}});
  // The next step relies on 2.0 being at the root, since that is the key NaN meets first.
  ASSERT_EQ(m.tree().element().first, 2.0);
  // NaN is neither below nor above 2.0, so it is taken for the same key and replaces that binding;
  // the size stays 3.
  const fmap<double, int> n = FMap::add(nan, 9, m);
  const auto l = FMap::to_list(n);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0], std::pair(1.0, 1));
  EXPECT_TRUE(std::isnan(l[1].first));
  EXPECT_EQ(l[1].second, 9);
  EXPECT_EQ(l[2], std::pair(3.0, 3));
  // Structural equality of keys fails on NaN, even for the same map.
  EXPECT_FALSE(FMap::equal([](int, int) { return true; }, n, n));
  EXPECT_TRUE(FMap::equal([](int, int) { return true; }, m, m));

  // Adding to an empty map has no key to compare with, so this works; the failure comes only when
  // find has to compare two keys.
  const fmap<mpz_class, int> big = FMap::add(mpz_class(1), 1, FMap::empty<mpz_class, int>());
  try {
    FMap::find(mpz_class(1), big);
    ADD_FAILURE();
  } catch (const Qorexceptions::InvalidArgument& e) {
    EXPECT_STREQ(e.what(), "compare: abstract value");
  }
}
