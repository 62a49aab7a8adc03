/*
 * Tests sets of integers stored as disjoint closed intervals in a height-balanced tree. Adding a
 * value or interval must merge neighbours that touch, and removing an inner value must cut an
 * interval in two, so that a set has a single maximal form. The helpers turn a set into an
 * interval list or a std::set and check the tree beneath it. Tables of worked cases cover the
 * single operations, a bounded order whose steps throw at its ends exposes steps past them, and
 * long random runs compare results with std::set and check that the arguments stay unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qorlib/src/data/qorset.hpp"

using namespace Qorset;

namespace {

using Set = IntervalSet<int>;
using Iv = std::pair<int, int>;
using Ivs = std::vector<Iv>;

// Inserts the intervals one by one, so touching ones merge and the tree's shape depends on the
// order they are listed in.
Set of(const Ivs& ivs, const discrete_order<int>& o = int_order()) {
  Set s = Set::empty(o);
  for (const Iv& iv : ivs) s = s.insert(iv);
  return s;
}
Ivs intervals(const Set& s) { return AvlTree::elements(s.tree()); }
std::vector<int> values(std::initializer_list<int> xs) { return xs; }

// Stored heights, the balance tolerance, and intervals that are non-empty,
// in order and never touching. Gives the height.
int check_tree(const AvlTree::tree<Iv>& t) {
  if (!t) return 0;
  const int hl = check_tree(t->left), hr = check_tree(t->right);
  EXPECT_EQ(t->height, 1 + std::max(hl, hr));
  // The tolerance is 2, one looser than the usual AVL rule, so a node with an empty side and a
  // subtree of height 2 is accepted.
  EXPECT_LE(std::abs(hl - hr), 2) << "at [" << t->element.first << ", " << t->element.second << "]";
  EXPECT_LE(t->element.first, t->element.second);
  return t->height;
}
// Between neighbours at least one value must be missing: after [1, 3] the next interval may start
// at 5, but a start at 4 means a merge was missed. The comparison is done in 64 bits so that an
// end at the largest int does not overflow when 1 is added.
void check_maximal(const Set& s) {
  check_tree(s.tree());
  const Ivs ivs = intervals(s);
  for (std::size_t i = 1; i < ivs.size(); ++i)
    EXPECT_GT(std::int64_t{ivs[i].first}, std::int64_t{ivs[i - 1].second} + 1) << "intervals " << i - 1 << " and " << i;
}
std::set<int> model(const Set& s) {
  const std::vector<int> v = s.elements();
  return {v.begin(), v.end()};
}

// An order on 0..9 whose pred and succ fail outside that range, standing for
// a type with bounds.
const discrete_order<int>& bounded() {
  static const discrete_order<int> o{
      Qorbasedata::Comparators::default_<int>(),
      [](const int& x) {
        // Throwing here turns a needless step below 0 into a test failure instead of a
        // harmless-looking -1.
        if (x <= 0) throw Qorexceptions::Failure("pred below the range");
        return x - 1;
      },
      [](const int& x) {
        if (x >= 9) throw Qorexceptions::Failure("succ above the range");
        return x + 1;
      },
      [](const int& lo, const int& hi) { return std::int64_t{hi} - lo; }};
  return o;
}

} // namespace

// ---------------------------------------------------------------------------
// Single elements and intervals

TEST(IntervalSet, AddMergesNeighbours) {
  Set s = Set::empty(int_order()).add(1).add(3);
  EXPECT_EQ(intervals(s), (Ivs{{1, 1}, {3, 3}}));
  s = s.add(2);
  EXPECT_EQ(intervals(s), (Ivs{{1, 3}}));
  s = s.add(5);
  EXPECT_EQ(intervals(s), (Ivs{{1, 3}, {5, 5}}));
  // 4 touches both [1, 3] and [5, 5], so one add closes the gap and two intervals become one.
  s = s.add(4);
  EXPECT_EQ(intervals(s), (Ivs{{1, 5}}));
  // Growing downward into the left neighbour, and a present value.
  Set d = of({{1, 2}, {4, 6}, {10, 10}}).add(3);
  EXPECT_EQ(intervals(d), (Ivs{{1, 6}, {10, 10}}));
  // Comparing tree() asks for the same root back, not merely an equal set, so adding a present
  // value must not rebuild the path.
  EXPECT_EQ(d.add(5).tree(), d.tree());
}

TEST(IntervalSet, InsertCases) {
  struct Case {
    Ivs start;
    Iv added;
    Ivs expected;
  };
  // Touching counts as overlapping here: [3, 7] next to [1, 2] and [8, 9] gives [1, 9]. [4, 21]
  // leaves [1, 2] alone because 3 is missing, swallows [5, 5] and [8, 9], and stretches to the end
  // of [20, 30], giving [4, 30].
  const Case cases[] = {
      {{{1, 2}, {8, 9}}, {4, 6}, {{1, 2}, {4, 6}, {8, 9}}},
      {{{1, 2}, {8, 9}}, {3, 7}, {{1, 9}}},
      {{{1, 2}, {8, 9}}, {0, 0}, {{0, 2}, {8, 9}}},
      {{{1, 2}, {5, 5}, {8, 9}, {20, 30}}, {4, 21}, {{1, 2}, {4, 30}}},
      {{{1, 2}, {5, 5}, {8, 9}, {20, 30}}, {-5, 40}, {{-5, 40}}},
      {{{1, 9}}, {3, 4}, {{1, 9}}},
      {{}, {7, 7}, {{7, 7}}},
  };
  for (const Case& c : cases) {
    const Set s = of(c.start).insert(c.added);
    EXPECT_EQ(intervals(s), c.expected) << "inserting [" << c.added.first << ", " << c.added.second << "]";
    check_maximal(s);
  }
  EXPECT_THROW(Set::empty(int_order()).insert({5, 4}), Qorexceptions::InvalidArgument);
}

TEST(IntervalSet, RemoveAndSplit) {
  const Set s = of({{1, 5}});
  EXPECT_EQ(intervals(s.remove(3)), (Ivs{{1, 2}, {4, 5}}));
  // Removing an end value shortens its interval instead of splitting it, so [1, 2] becomes [2, 2].
  EXPECT_EQ(intervals(s.remove(3).remove(1).remove(5)), (Ivs{{2, 2}, {4, 4}}));
  EXPECT_EQ(intervals(of({{1, 1}, {3, 3}}).remove(1)), (Ivs{{3, 3}}));
  EXPECT_EQ(s.remove(9).tree(), s.tree()); // an absent value changes nothing

  // A split gives the values below 3, whether 3 was present, and the values above; 3 itself lands
  // in neither half.
  auto [below, present, above] = s.split(3);
  EXPECT_EQ(intervals(below), (Ivs{{1, 2}}));
  EXPECT_TRUE(present);
  EXPECT_EQ(intervals(above), (Ivs{{4, 5}}));
  auto [b2, p2, a2] = s.split(7);
  EXPECT_EQ(intervals(b2), (Ivs{{1, 5}}));
  EXPECT_FALSE(p2);
  EXPECT_TRUE(a2.is_empty());
  // 12 is the first value of its interval, so nothing of that interval goes left and the right
  // half starts at 13.
  auto [b3, p3, a3] = of({{1, 3}, {6, 8}, {12, 14}}).split(12);
  EXPECT_EQ(intervals(b3), (Ivs{{1, 3}, {6, 8}}));
  EXPECT_TRUE(p3);
  EXPECT_EQ(intervals(a3), (Ivs{{13, 14}}));
}

TEST(IntervalSet, QueriesAndNotFound) {
  const Set s = of({{1, 3}, {10, 10}});
  EXPECT_EQ(s.cardinal(), 4);
  EXPECT_EQ(s.elements(), values({1, 2, 3, 10}));
  // Prepending yields ascending values because fold_right visits the largest first; fold goes the
  // other way and so appends.
  EXPECT_EQ(s.fold_right([](int x, std::vector<int> acc) { return acc.insert(acc.begin(), x), acc; }, std::vector<int>()),
            values({1, 2, 3, 10}));
  EXPECT_EQ(s.fold([](int x, std::vector<int> acc) { return acc.push_back(x), acc; }, std::vector<int>()),
            values({1, 2, 3, 10}));
  EXPECT_TRUE(s.mem(2));
  EXPECT_FALSE(s.mem(5));
  EXPECT_EQ(s.min_elt(), 1);
  EXPECT_EQ(s.max_elt(), 10);

  // The root of {[1,1], [3,3], [5,5]} built in this order is [3,3].
  const Set three = of({{1, 1}, {3, 3}, {5, 5}});
  EXPECT_EQ(three.choose(), 3);
  EXPECT_EQ(three.height(), 2);

  const Set e = Set::empty(int_order());
  EXPECT_TRUE(e.is_empty());
  EXPECT_EQ(e.height(), 0);
  EXPECT_EQ(e.cardinal(), 0);
  EXPECT_THROW(e.min_elt(), Qorexceptions::NotFound);
  EXPECT_THROW(e.max_elt(), Qorexceptions::NotFound);
  EXPECT_THROW(e.choose(), Qorexceptions::NotFound);
  EXPECT_EQ(intervals(Set::singleton(int_order(), 4)), (Ivs{{4, 4}}));
}

TEST(IntervalSet, PredicatesSeeEveryElementOnce) {
  const Set s = of({{1, 6}});
  EXPECT_EQ(intervals(s.filter([](int x) { return x % 2 == 0; })), (Ivs{{2, 2}, {4, 4}, {6, 6}}));
  auto [yes, no] = s.partition([](int x) { return x < 4; });
  EXPECT_EQ(intervals(yes), (Ivs{{1, 3}}));
  EXPECT_EQ(intervals(no), (Ivs{{4, 6}}));

  // for_all, exists and count never stop early; filter and partition visit
  // a node's interval downward before its subtrees.
  const Set three = of({{1, 2}, {5, 6}, {9, 10}});
  std::vector<int> seen;
  // Makes a predicate that gives a fixed answer and logs its argument, so the order and number of
  // calls can be checked.
  auto record = [&seen](bool answer) {
    return [&seen, answer](int x) {
      seen.push_back(x);
      return answer;
    };
  };
  EXPECT_FALSE(three.for_all(record(false)));
  EXPECT_EQ(seen, values({1, 2, 5, 6, 9, 10}));
  seen.clear();
  EXPECT_TRUE(three.exists(record(true)));
  EXPECT_EQ(seen.size(), 6u);
  EXPECT_EQ(three.count([](int x) { return x > 4; }), 4);
  seen.clear();
  three.filter(record(true));
  // From the root [5, 6] filter goes to the right subtree before the left; partition, below, goes
  // left first. A predicate with side effects sees the difference.
  EXPECT_EQ(seen, values({6, 5, 10, 9, 2, 1}));
  seen.clear();
  three.partition(record(true));
  EXPECT_EQ(seen, values({6, 5, 2, 1, 10, 9}));
}

TEST(IntervalSet, OrderChecks) {
  discrete_order<int> partial = int_order();
  // An order with one function missing is refused when the set is created, before an operation
  // could call it.
  partial.succ = nullptr;
  EXPECT_THROW(Set::empty(partial), Qorexceptions::InvalidArgument);

  // int_order fails at the type's bounds instead of wrapping, and the
  // element count of a 64-bit set may not fit.
  EXPECT_THROW(int_order().pred(std::numeric_limits<int>::min()), Qorexceptions::InvalidArgument);
  EXPECT_THROW(int_order().succ(std::numeric_limits<int>::max()), Qorexceptions::InvalidArgument);
  constexpr std::int64_t lo64 = std::numeric_limits<std::int64_t>::min(), hi64 = std::numeric_limits<std::int64_t>::max();
  // The span of the whole 64-bit range is 2^64 - 1, which a signed 64-bit result cannot hold.
  EXPECT_THROW(int_order<std::int64_t>().distance(lo64, hi64), Qorexceptions::InvalidArgument);
  using Set64 = IntervalSet<std::int64_t>;
  // [0, hi64] holds 2^63 values, one more than the largest int64, so cardinal must fail; [1, hi64]
  // holds exactly hi64 and just fits.
  EXPECT_THROW(Set64::empty(int_order<std::int64_t>()).insert({0, hi64}).cardinal(), Qorexceptions::Failure);
  EXPECT_EQ(Set64::empty(int_order<std::int64_t>()).insert({1, hi64}).cardinal(), hi64);
}

// Every operation on sets holding the least and greatest value of a bounded
// order works without stepping past them.
TEST(IntervalSet, BoundsOfTheOrderAreNeverCrossed) {
  const std::uint64_t seed = 99;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  auto draw = [&rng] { return static_cast<int>(rng() % 10); };
  auto random_set = [&] {
    Set s = Set::empty(bounded());
    std::set<int> m;
    // Up to seven intervals over ten values make sets that often hold 0 or 9, where a step outward
    // would throw.
    for (int k = static_cast<int>(rng() % 8); k > 0; --k) {
      int a = draw(), b = draw();
      if (a > b) std::swap(a, b);
      s = s.insert({a, b});
      for (int v = a; v <= b; ++v) m.insert(v);
    }
    return std::make_pair(s, m);
  };
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    auto [s1, m1] = random_set();
    auto [s2, m2] = random_set();
    ASSERT_EQ(model(s1), m1);
    const int x = draw();
    std::set<int> expect = m1;
    expect.insert(x);
    EXPECT_EQ(model(s1.add(x)), expect);
    expect = m1;
    expect.erase(x);
    EXPECT_EQ(model(s1.remove(x)), expect);
    auto [below, present, above] = s1.split(x);
    EXPECT_EQ(present, m1.count(x) == 1);
    EXPECT_EQ(below.cardinal() + above.cardinal() + (present ? 1 : 0), s1.cardinal());
    std::set<int> u = m1, i, d;
    u.insert(m2.begin(), m2.end());
    std::set_intersection(m1.begin(), m1.end(), m2.begin(), m2.end(), std::inserter(i, i.end()));
    std::set_difference(m1.begin(), m1.end(), m2.begin(), m2.end(), std::inserter(d, d.end()));
    EXPECT_EQ(model(s1.union_(s2)), u);
    EXPECT_EQ(model(s1.inter(s2)), i);
    EXPECT_EQ(model(s1.diff(s2)), d);
    EXPECT_EQ(s1.subset(s2), std::includes(m2.begin(), m2.end(), m1.begin(), m1.end()));
    EXPECT_EQ(model(s1.filter([](int v) { return v % 3 != 0; })).size(),
              static_cast<std::size_t>(std::count_if(m1.begin(), m1.end(), [](int v) { return v % 3 != 0; })));
  }
}

// ---------------------------------------------------------------------------
// Set algebra

TEST(IntervalSetAlgebra, UnionInterDiffCases) {
  struct Case {
    Ivs a, b, uni, inter, diff;
  };
  // In the first case [1, 3] and [4, 6] share no value, yet their union is one interval because
  // they touch. In the last, [1, 3] and [9, 11] fill the gaps between single values, giving [0, 4]
  // and [8, 12].
  const Case cases[] = {
      {{{1, 3}}, {{4, 6}}, {{1, 6}}, {}, {{1, 3}}},
      {{{1, 2}, {10, 12}}, {{3, 9}}, {{1, 12}}, {}, {{1, 2}, {10, 12}}},
      {{{1, 10}}, {{2, 3}, {5, 6}, {8, 12}}, {{1, 12}}, {{2, 3}, {5, 6}, {8, 10}}, {{1, 1}, {4, 4}, {7, 7}}},
      {{{1, 5}}, {{6, 9}}, {{1, 9}}, {}, {{1, 5}}},
      {{{1, 10}}, {{3, 4}, {7, 7}}, {{1, 10}}, {{3, 4}, {7, 7}}, {{1, 2}, {5, 6}, {8, 10}}},
      {{{1, 10}}, {{0, 20}}, {{0, 20}}, {{1, 10}}, {}},
      {{{1, 4}}, {}, {{1, 4}}, {}, {{1, 4}}},
      {{}, {{1, 4}}, {{1, 4}}, {}, {}},
      {{{0, 0}, {4, 4}, {8, 8}, {12, 12}}, {{1, 3}, {9, 11}}, {{0, 4}, {8, 12}}, {}, {{0, 0}, {4, 4}, {8, 8}, {12, 12}}},
  };
  for (const Case& c : cases) {
    const Set a = of(c.a), b = of(c.b);
    EXPECT_EQ(intervals(a.union_(b)), c.uni);
    EXPECT_EQ(intervals(b.union_(a)), c.uni);
    EXPECT_EQ(intervals(a.inter(b)), c.inter);
    EXPECT_EQ(intervals(b.inter(a)), c.inter);
    EXPECT_EQ(intervals(a.diff(b)), c.diff);
  }
  // The result carries the first set's order.
  const Set other = Set::empty(bounded()).add(3);
  EXPECT_EQ(intervals(of({}).union_(other)), (Ivs{{3, 3}}));
  // pred(0) tells the two orders apart: int_order answers -1 and the bounded one throws.
  EXPECT_EQ(of({}).union_(other).order().pred(0), -1);
  EXPECT_THROW(other.union_(of({})).order().pred(0), Qorexceptions::Failure);
  EXPECT_EQ(other.diff(of({})).tree(), other.tree());
}

TEST(IntervalSetAlgebra, CompareEqualSubset) {
  // The set that owns the least value not shared is the greater one. Here that value is 1, so the
  // first set wins, although 1 < 2 would make it the smaller in a plain lexicographic order.
  EXPECT_GT(of({{1, 5}}).compare(of({{2, 5}})), 0);
  EXPECT_LT(of({{1, 3}}).compare(of({{1, 5}})), 0);
  EXPECT_LT(of({{1, 3}}).compare(of({{1, 3}, {7, 8}})), 0);
  EXPECT_GT(of({{1, 3}, {7, 8}}).compare(of({{1, 3}})), 0);
  EXPECT_EQ(of({}).compare(of({})), 0);
  const Set s = of({{1, 3}, {7, 8}});
  EXPECT_EQ(s.compare(s), 0);
  EXPECT_TRUE(s.equal(Set::empty(int_order()).add(8).add(2).add(7).add(1).add(3)));
  EXPECT_FALSE(s.equal(of({{1, 3}})));

  EXPECT_TRUE(of({{2, 3}}).subset(of({{1, 5}})));
  EXPECT_FALSE(of({{2, 6}}).subset(of({{1, 5}})));
  EXPECT_TRUE(of({{1, 2}, {4, 5}}).subset(of({{1, 5}})));
  EXPECT_TRUE(of({}).subset(of({})));
  EXPECT_FALSE(of({{1, 1}}).subset(of({})));
  EXPECT_FALSE(of({{1, 2}, {9, 9}}).subset(of({{1, 5}})));
  EXPECT_TRUE(of({{4, 4}, {9, 9}}).subset(of({{1, 5}, {7, 10}})));

  // A comparator answering INT_MIN: the negated answer stays positive.
  discrete_order<int> extreme = int_order();
  extreme.compare = [](const int& a, const int& b) { return a < b ? std::numeric_limits<int>::min() : (a > b); };
  // The first set starts at 1 against 2, so the comparator answers INT_MIN while compare must come
  // out positive; negating INT_MIN overflows an int, so that answer cannot simply be negated.
  EXPECT_GT(of({{1, 2}}, extreme).compare(of({{2, 2}}, extreme)), 0);
}

// Random operation sequences against std::set: every result holds the right
// elements in maximal, disjoint intervals of a balanced tree, and no
// argument changes.
TEST(IntervalSetAlgebra, AgreesWithStdSet) {
  const std::uint64_t seed = 20250117;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  auto below = [&rng](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };

  std::vector<std::pair<Set, std::set<int>>> pool;
  pool.emplace_back(Set::empty(int_order()), std::set<int>());
  auto pick = [&]() -> const std::pair<Set, std::set<int>>& { return pool[static_cast<std::size_t>(below(static_cast<int>(pool.size())))]; };

  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // Both picks may hit the same slot, so operations of a set with itself occur too.
    const auto a = pick(), b = pick();
    const int span = 1 + below(400);
    Set r = a.first;
    std::set<int> m = a.second;
    switch (below(9)) {
    case 0: {
      const int x = below(span);
      r = a.first.add(x);
      m.insert(x);
      break;
    }
    case 1: {
      const int x = below(span), len = below(12);
      r = a.first.insert({x, x + len});
      for (int v = x; v <= x + len; ++v) m.insert(v);
      break;
    }
    case 2: {
      // When the set is not empty, two times in three a value known to be present is removed, as a
      // random one would often miss and leave the set unchanged.
      const int x = a.second.empty() || below(3) == 0 ? below(span) : *std::next(a.second.begin(), below(static_cast<int>(a.second.size())));
      r = a.first.remove(x);
      m.erase(x);
      break;
    }
    case 3:
      r = a.first.union_(b.first);
      m.insert(b.second.begin(), b.second.end());
      break;
    case 4: {
      r = a.first.inter(b.first);
      m.clear();
      std::set_intersection(a.second.begin(), a.second.end(), b.second.begin(), b.second.end(), std::inserter(m, m.end()));
      break;
    }
    case 5: {
      r = a.first.diff(b.first);
      m.clear();
      std::set_difference(a.second.begin(), a.second.end(), b.second.begin(), b.second.end(), std::inserter(m, m.end()));
      break;
    }
    case 6: {
      const int x = below(span);
      auto [lo, present, hi] = a.first.split(x);
      EXPECT_EQ(present, a.second.count(x) == 1);
      EXPECT_EQ(model(hi), std::set<int>(a.second.upper_bound(x), a.second.end()));
      check_maximal(hi);
      r = lo;
      m = std::set<int>(a.second.begin(), a.second.lower_bound(x));
      break;
    }
    case 7: {
      // Dropping multiples of 2 to 5 cuts long intervals into many short ones, which filter and
      // partition must rebuild into a balanced tree.
      const int k = 2 + below(4);
      auto keep = [k](int v) { return v % k != 0; };
      auto [yes, no] = a.first.partition(keep);
      std::set<int> y, n;
      for (int v : a.second) (keep(v) ? y : n).insert(v);
      EXPECT_EQ(model(no), n);
      check_maximal(no);
      EXPECT_EQ(model(yes), y);
      r = below(2) ? yes : a.first.filter(keep);
      m = y;
      break;
    }
    default: {
      // Comparisons: the greater set holds the least element of the
      // symmetric difference.
      std::set<int> sd;
      std::set_symmetric_difference(a.second.begin(), a.second.end(), b.second.begin(), b.second.end(),
                                    std::inserter(sd, sd.end()));
      const int c = a.first.compare(b.first);
      if (sd.empty()) EXPECT_EQ(c, 0);
      else EXPECT_EQ(c > 0, a.second.count(*sd.begin()) == 1) << "compare gave " << c;
      EXPECT_EQ(a.first.equal(b.first), sd.empty());
      EXPECT_EQ(a.first.subset(b.first), std::includes(b.second.begin(), b.second.end(), a.second.begin(), a.second.end()));
      EXPECT_EQ(a.first.cardinal(), static_cast<std::int64_t>(a.second.size()));
      const int x = below(span);
      EXPECT_EQ(a.first.mem(x), a.second.count(x) == 1);
      // Comparisons make no new set, so the checks after the switch and the pool update are
      // skipped.
      continue;
    }
    }
    ASSERT_EQ(model(r), m);
    check_maximal(r);
    ASSERT_EQ(model(a.first), a.second);
    ASSERT_EQ(model(b.first), b.second);
    // Results feed later steps: the pool grows to 60 sets, after which a random slot is
    // overwritten.
    if (pool.size() < 60) pool.emplace_back(r, m);
    else pool[static_cast<std::size_t>(below(60))] = {r, m};
  }
}

// Large sets: deep paths and long streams stay balanced; nothing recurses
// along the number of intervals.
TEST(IntervalSetAlgebra, LargeSetsStayBalanced) {
  Set evens = Set::empty(int_order()), threes = evens;
  // No two even numbers touch, so this makes 100000 one-value intervals; threes does the same with
  // multiples of 3.
  for (int i = 0; i < 200000; i += 2) evens = evens.add(i);
  for (int i = 0; i < 300000; i += 3) threes = threes.add(i);
  check_tree(evens.tree());
  EXPECT_EQ(evens.cardinal(), 100000);
  const Set u = evens.union_(threes);
  check_maximal(u);
  // The shared values are the multiples of 6 below 200000, from 0 to 199998, which is 199998 / 6 +
  // 1 = 33334.
  EXPECT_EQ(u.cardinal(), 100000 + 100000 - 33334);
  EXPECT_EQ(evens.inter(threes).cardinal(), 33334);
  EXPECT_EQ(threes.diff(evens).cardinal(), 100000 - 33334);
  // Streams whose intervals all lie above the walked tree.
  Set high = Set::empty(int_order());
  for (int i = 0; i < 1000; ++i) high = high.add(1000000 + 2 * i);
  const Set low = of({{-10, -5}, {-3, -1}});
  check_maximal(low.union_(high));
  check_maximal(high.union_(evens));
  // A single interval is cut by 100000 one-value ones, so one node has to turn into a large tree
  // of odd numbers and a long tail.
  EXPECT_EQ(of({{0, 1999999}}).diff(evens).cardinal(), 2000000 - 100000);
}
