/*
 * Checks the persistent sets of FSet against std::set and against fixed examples. The random test
 * keeps a list of sets beside a parallel list of std::set references, applies one operation to
 * earlier versions, and compares contents, queries and tree shape before it stores the new pair.
 * The remaining tests pin what a comparison of contents does not show: which of two equal members
 * is kept, when a tree node is reused, the order of visits, and how values without a usable order
 * behave, such as NaN or functions. Two small comparison structs feed the generic form of the set,
 * while the other sets use the built-in order of their member type.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "qorlib/src/data/fSet.hpp"

using FSet::fset;

namespace {

// Generic-form ordered types.
struct ByFirst {
  using t = std::pair<int, int>;
  // Pairs with the same first part count as equal whatever their second part, so the second part
  // reveals which of two equal members a set kept. The subtraction has the right sign as long as
  // the difference fits in an int, as it does for the small values used here.
  static int compare(const t& a, const t& b) { return a.first - b.first; }
};
struct ByDifference {
  using t = int;
  // Returns the distance and not just a sign, so a set comparison that hands the result on can be
  // told from one that reduces it to -1, 0 or 1.
  static int compare(const int& a, const int& b) { return a - b; }
};
using PS = FSet::Make<ByFirst>;
using DS = FSet::Make<ByDifference>;

fset<int> of(std::initializer_list<int> l) { return FSet::of_list(std::vector<int>(l)); }
std::vector<int> vec(std::initializer_list<int> l) { return std::vector<int>(l); }

// Sizes add up and no side outweighs the other beyond the rotation threshold.
template <class T>
bool well_formed(const WbTree::wb_tree<T>& t, int& height) {
  if (t.is_empty()) {
    height = 0;
    return true;
  }
  // Both subtrees are checked before their sizes are used. The height is meaningful only when the
  // result is true, since a failing check returns before setting it.
  int hl = 0, hr = 0;
  if (!well_formed(t.left(), hl) || !well_formed(t.right(), hr)) return false;
  height = 1 + std::max(hl, hr);
  const std::int64_t ln = t.left().size(), rn = t.right().size();
  if (t.size() != ln + rn + 1) return false;
  // A node with a single child has sides of 0 and 1, and no multiple of 0 reaches 1, so totals up
  // to 1 are exempt. From two members below a node onwards, neither side may be empty.
  return ln + rn <= 1 || (ln <= WbTree::weight * rn && rn <= WbTree::weight * ln);
}

} // namespace

TEST(FSet, AgreesWithStdSetOnRandomOperations) {
  const unsigned seed = 12345;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  // The bound must be positive. That holds for the version lists, which start with the empty set
  // and only grow.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };

  // Every version stays reachable, so persistence is checked at the end.
  std::vector<fset<int>> sets{FSet::empty<int>()};
  std::vector<std::set<int>> refs{{}};
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // Both indices range over all versions made so far and may coincide, so old sets are used
    // again and a set is also combined with itself.
    const std::size_t i = static_cast<std::size_t>(pick(static_cast<int>(sets.size())));
    const std::size_t j = static_cast<std::size_t>(pick(static_cast<int>(sets.size())));
    // Only 400 different members exist, so additions often meet a member already present and
    // removals often find one to take out.
    const int x = pick(400);
    fset<int> s;
    std::set<int> r;
    switch (pick(6)) {
      case 0:
      case 1:
        s = FSet::add(x, sets[i]);
        r = refs[i];
        r.insert(x);
        break;
      case 2:
        s = FSet::remove(x, sets[i]);
        r = refs[i];
        r.erase(x);
        break;
      case 3:
        s = FSet::union_(sets[i], sets[j]);
        r = refs[i];
        r.insert(refs[j].begin(), refs[j].end());
        break;
      case 4:
        s = FSet::inter(sets[i], sets[j]);
        // Works because std::set iterates in ascending order, which the standard algorithm
        // requires of both inputs. The result r is still empty here.
        std::set_intersection(refs[i].begin(), refs[i].end(), refs[j].begin(), refs[j].end(),
                              std::inserter(r, r.end()));
        break;
      default:
        s = FSet::diff(sets[i], sets[j]);
        std::set_difference(refs[i].begin(), refs[i].end(), refs[j].begin(), refs[j].end(), std::inserter(r, r.end()));
        break;
    }
    int height = 0;
    ASSERT_TRUE(well_formed(s.tree(), height));
    ASSERT_EQ(FSet::elements(s), std::vector<int>(r.begin(), r.end()));
    ASSERT_EQ(FSet::size(s), static_cast<std::int64_t>(r.size()));
    ASSERT_EQ(FSet::mem(x, s), r.count(x) == 1);

    // The member x itself belongs to neither half: lower_bound ends the left half before x and
    // upper_bound starts the right half after it. For {1, 4, 7} split at 4 the halves are {1} and
    // {7}.
    auto [lo, present, hi] = FSet::split(x, s);
    ASSERT_EQ(present, r.count(x) == 1);
    ASSERT_EQ(FSet::elements(lo), std::vector<int>(r.begin(), r.lower_bound(x)));
    ASSERT_EQ(FSet::elements(hi), std::vector<int>(r.upper_bound(x), r.end()));

    ASSERT_EQ(FSet::subset(s, sets[j]), std::includes(refs[j].begin(), refs[j].end(), r.begin(), r.end()));
    // The less-than of std::set is lexicographic over the sorted members, so testing it both ways
    // gives the sign expected from the set comparison.
    const int want = r < refs[j] ? -1 : (refs[j] < r ? 1 : 0);
    ASSERT_EQ(FSet::compare(s, sets[j]), want);
    ASSERT_EQ(FSet::equal(s, sets[j]), want == 0);
    ASSERT_EQ(FSet::min_elt(s), r.empty() ? std::nullopt : std::optional<int>(*r.begin()));
    ASSERT_EQ(FSet::max_elt(s), r.empty() ? std::nullopt : std::optional<int>(*r.rbegin()));
    // Both lists grow together, because the same index must name a set and its reference.
    sets.push_back(s);
    refs.push_back(r);
  }
  // Versions share tree nodes, so an operation that changed a node in place would show up here as
  // a difference in an older version.
  for (std::size_t k = 0; k < sets.size(); ++k) {
    ASSERT_EQ(FSet::elements(sets[k]), std::vector<int>(refs[k].begin(), refs[k].end())) << "version " << k;
  }
}

TEST(FSet, StaysShallowOnSortedInsertionsAndRemovals) {
  fset<int> s;
  const int n = 100000;
  // Ascending insertion is the worst case for an unbalanced tree, which would become a chain of
  // height 100000. The bound below comes to about 53, as log2(100001) is about 16.6.
  for (int i = 0; i < n; ++i) s = FSet::add(i, s);
  int height = 0;
  ASSERT_TRUE(well_formed(s.tree(), height));
  EXPECT_LE(height, 3.2 * std::log2(n + 1.0));
  // Removes the even numbers, which leaves 1, 3, 5 and so on up to 99999. That is 50000 members
  // with 1 as the least.
  for (int i = 0; i < n; i += 2) s = FSet::remove(i, s);
  ASSERT_TRUE(well_formed(s.tree(), height));
  EXPECT_EQ(FSet::size(s), n / 2);
  EXPECT_EQ(FSet::choose(s), 1);
}

TEST(FSet, AddKeepsThePresentMember) {
  const fset<int> s = of({1, 2, 3, 4, 5});
  const int root = s.tree().element();
  // Comparing node addresses shows that adding the member at the root returns the same tree and
  // not an equal copy.
  EXPECT_EQ(FSet::add(root, s).tree().node(), s.tree().node());
  // Picks a member that is certainly not at the root. Adding it rebuilds the path down to it, so
  // the root node changes although the contents stay the same.
  const int deeper = root == 1 ? 5 : 1;
  const fset<int> t = FSet::add(deeper, s);
  EXPECT_NE(t.tree().node(), s.tree().node());
  EXPECT_EQ(FSet::elements(t), FSet::elements(s));

  // The generic form keeps the stored member of an equal one.
  const PS::t p = PS::of_list({{1, 10}, {2, 20}, {1, 30}});
  EXPECT_EQ(FSet::elements(p), (std::vector<std::pair<int, int>>{{1, 10}, {2, 20}}));
}

TEST(FSet, CombinationsTakeMembersOfTheSecondSet) {
  EXPECT_EQ(FSet::elements(FSet::union_(of({1, 2}), of({2, 3}))), vec({1, 2, 3}));
  const PS::t a = PS::singleton({1, 10}), b = PS::singleton({1, 20});
  EXPECT_EQ(FSet::elements(FSet::union_(a, b)), (std::vector<std::pair<int, int>>{{1, 20}}));
  EXPECT_EQ(FSet::elements(FSet::inter(a, b)), (std::vector<std::pair<int, int>>{{1, 20}}));

  const fset<int> s = of({1, 2, 3});
  // Subtracting the empty set hands back the first tree itself, which the node address proves.
  EXPECT_EQ(FSet::diff(s, FSet::empty<int>()).tree().node(), s.tree().node());
  EXPECT_TRUE(FSet::is_empty(FSet::diff(FSet::empty<int>(), s)));
  EXPECT_TRUE(FSet::is_empty(FSet::inter(s, FSet::empty<int>())));
  EXPECT_TRUE(FSet::is_empty(FSet::inter(FSet::empty<int>(), s)));

  auto [lo, present, hi] = FSet::split(1, s);
  EXPECT_TRUE(FSet::is_empty(lo));
  EXPECT_TRUE(present);
  EXPECT_EQ(FSet::elements(hi), vec({2, 3}));
}

TEST(FSet, SubsetAndCompare) {
  struct Case {
    std::vector<int> a, b;
    bool subset;
    int compare;
  };
  // Comparison goes through the sorted members and is unrelated to inclusion: {2} is a subset of
  // {1, 2}, yet compares greater because 2 is met against 1. A proper prefix compares less, and
  // the order in the input lists does not matter.
  const Case cases[] = {
      {{2}, {1, 2}, true, 1},
      {{5, 11}, {3, 4, 5, 10}, false, 1},
      {{}, {3}, true, -1},
      {{3}, {}, false, 1},
      {{1, 2}, {1, 2, 3}, true, -1},
      {{1, 3}, {1, 2, 9}, false, 1},
      {{4, 2, 1}, {1, 4, 2}, true, 0},
  };
  for (const auto& c : cases) {
    const fset<int> a = FSet::of_list(c.a), b = FSet::of_list(c.b);
    EXPECT_EQ(FSet::subset(a, b), c.subset);
    EXPECT_EQ(FSet::compare(a, b), c.compare);
    EXPECT_EQ(FSet::equal(a, b), c.compare == 0);
  }
  // The generic form passes the member comparison on unchanged.
  EXPECT_EQ(FSet::compare(DS::of_list({1, 5}), DS::of_list({1, 2})), 3);
  // Here the members never differ, one set just ends first, so the result is a plain -1 and no
  // member difference.
  EXPECT_EQ(FSet::compare(DS::of_list({1}), DS::of_list({1, 2})), -1);
}

TEST(FSet, WalksAndBuilders) {
  const fset<int> s = of({3, 1, 3, 2});
  EXPECT_EQ(FSet::elements(s), vec({1, 2, 3}));
  EXPECT_EQ(FSet::cardinal(s), 3);

  std::vector<int> order;
  FSet::iter([&](int x) { order.push_back(x); }, s);
  FSet::rev_iter([&](int x) { order.push_back(x); }, s);
  EXPECT_EQ(order, vec({1, 2, 3, 3, 2, 1}));
  EXPECT_EQ(FSet::fold([](int x, std::string acc) { return acc + std::to_string(x); }, s, std::string()), "123");
  EXPECT_EQ(FSet::rev_fold([](int x, std::string acc) { return acc + std::to_string(x); }, s, std::string()), "321");

  // exists and for_all test a node's member before its subtrees.
  order.clear();
  // The predicate records each member and then returns false through the comma operator, so the
  // search cannot stop early and the full visiting order is seen.
  EXPECT_FALSE(FSet::exists([&](int x) { return order.push_back(x), false; }, s));
  EXPECT_EQ(order, vec({2, 1, 3}));
  EXPECT_FALSE(FSet::exists([](int) { return false; }, of({7})));
  // With no member to refute it, for_all holds on the empty set even for a predicate that is never
  // true.
  EXPECT_TRUE(FSet::for_all([](int) { return false; }, FSet::empty<int>()));
  EXPECT_FALSE(FSet::for_all([](int x) { return x < 3; }, s));

  EXPECT_EQ(FSet::elements(FSet::map([](int) { return 0; }, s)), vec({0}));
  const auto texts = FSet::map([](int x) { return std::string(x, 'a'); }, s);
  EXPECT_EQ(FSet::elements(texts), (std::vector<std::string>{"a", "aa", "aaa"}));
  // Equal images keep the image of the least member.
  const PS::t p = PS::of_list({{1, 0}, {2, 0}, {3, 0}});
  // The images are (0, 1), (0, 2) and (0, 3), which are equal by their first part, and (0, 1)
  // comes from the least member.
  EXPECT_EQ(FSet::elements(FSet::map([](const std::pair<int, int>& x) { return std::pair(0, x.first); }, p)),
            (std::vector<std::pair<int, int>>{{0, 1}}));

  EXPECT_EQ(FSet::elements(FSet::filter([](int x) { return x != 2; }, s)), vec({1, 3}));
  auto [odd, even] = FSet::partition([](int x) { return x % 2 == 1; }, s);
  EXPECT_EQ(FSet::elements(odd), vec({1, 3}));
  EXPECT_EQ(FSet::elements(even), vec({2}));

  // On an empty set choose throws, whereas min_elt and max_elt report the absence through an empty
  // optional.
  EXPECT_THROW(FSet::choose(FSet::empty<int>()), Qorexceptions::NotFound);
  EXPECT_EQ(FSet::min_elt(FSet::empty<int>()), std::nullopt);
  EXPECT_EQ(FSet::max_elt(FSet::empty<int>()), std::nullopt);
  EXPECT_EQ(FSet::min_elt(of({4})), 4);
  EXPECT_EQ(FSet::max_elt(of({4})), 4);
  EXPECT_EQ(FSet::choose(of({4})), 4);
}

TEST(FSet, PlainOrderStrictTests) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Neither test holds for a NaN: it counts as equal to the first member met.
  const fset<double> f = FSet::of_list(std::vector<double>{1.0, 2.0, 3.0});
  EXPECT_EQ(FSet::add(nan, f).tree().node(), f.tree().node());
  EXPECT_TRUE(FSet::mem(nan, f));
  // Inside compound values too, but only where no difference came first.
  using P = std::pair<double, int>;
  const fset<P> pairs = FSet::of_list(std::vector<P>{{nan, 1}, {nan, 2}, {0.5, 3}});
  EXPECT_EQ(FSet::size(pairs), 1);
  const fset<std::vector<double>> lists = FSet::of_list(std::vector<std::vector<double>>{{1.0, nan}, {2.0, nan}});
  EXPECT_EQ(FSet::size(lists), 2);

  // Big integers and function values fail even against the very same value.
  const fset<mpz_class> big = FSet::singleton(mpz_class(5));
  try {
    FSet::add(mpz_class(5), big);
    ADD_FAILURE();
  } catch (const Qorexceptions::InvalidArgument& e) {
    EXPECT_STREQ(e.what(), "compare: abstract value");
  }
  // Passing the stored element itself shows that identity does not bypass the comparison.
  EXPECT_THROW(FSet::mem(big.tree().element(), big), Qorexceptions::InvalidArgument);
  const Qorbasedata::comparator<int> c([](int a, int b) { return a - b; });
  const auto fns = FSet::singleton(c);
  try {
    FSet::mem(c, fns);
    ADD_FAILURE();
  } catch (const Qorexceptions::InvalidArgument& e) {
    EXPECT_STREQ(e.what(), "compare: functional value");
  }
  // Shared values compare their contents, not their addresses.
  const auto p = std::make_shared<const int>(4);
  EXPECT_EQ(FSet::size(FSet::of_list(std::vector{p, std::make_shared<const int>(4), p})), 1);
}
