/*
 * Tests the raw balanced trees and the persistent sets and maps built on them. Trees are printed
 * with shape, so expected strings pin down rotations, heights and which element moves to a root.
 * Elements that compare equal but differ in a second field show which copy survives an operation,
 * and comparator identity is followed from one container to the next because structural comparison
 * refuses to mix two of them. At the end random operation sequences run beside std::set and
 * std::map, checking contents, balance and that older values stay as they were.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "qorlib/src/data/qorset.hpp"

using namespace Qorset;
using Qorbasedata::comparator;
using Qorbasedata::structural_compare;
namespace Comparators = Qorbasedata::Comparators;

namespace {

using P = std::pair<int, char>;
// Ignores the character, so {2, 'a'} and {2, 'b'} are equal to a set or map, and the character
// left in the result tells which copy was kept.
const comparator<P> by_first([](const P& a, const P& b) { return a.first < b.first ? -1 : (a.first > b.first); });

std::string text(int x) { return std::to_string(x); }
const Qorbasedata::formatter<int> itext = [](const int& x) { return std::to_string(x); };

// (left element/height right); a leaf is its element, Empty a dot.
template <class E>
std::string shape(const AvlTree::tree<E>& t) {
  if (!t) return ".";
  // A childless node is shortened only when its stored height is 1; a wrong height prints in full
  // and so shows up in the comparison.
  if (!t->left && !t->right && t->height == 1) return text(t->element);
  return "(" + shape(t->left) + " " + text(t->element) + "/" + std::to_string(t->height) + " " + shape(t->right) +
         ")";
}

// Checks stored heights and the balance tolerance at every node; gives the height.
template <class E>
int check_balanced(const AvlTree::tree<E>& t) {
  if (!t) return 0;
  const int hl = check_balanced(t->left), hr = check_balanced(t->right);
  EXPECT_EQ(t->height, 1 + std::max(hl, hr));
  EXPECT_LE(std::abs(hl - hr), 2);
  return t->height;
}

// Elements go in one at a time in the given order, which decides the shape: 1, 2, 3 gives a chain
// and 2, 1, 3 a full tree.
TreeSet<int> ints(std::initializer_list<int> xs) {
  TreeSet<int> s = TreeSet<int>::empty_def();
  for (int x : xs) s = s.add(x);
  return s;
}
TreeSet<P> pairs(std::initializer_list<P> xs) {
  TreeSet<P> s = TreeSet<P>::empty(by_first);
  for (const P& x : xs) s = s.add(x);
  return s;
}
TreeSet<int> one_to(int n) {
  TreeSet<int> s = TreeSet<int>::empty_def();
  for (int i = 1; i <= n; ++i) s = s.add(i);
  return s;
}

} // namespace

// ---------------------------------------------------------------------------
// AvlTree

TEST(AvlTree, ShapesOfInsertionAndRemoval) {
  // Three ascending inserts leave a chain, since an empty left side beside height 2 is within the
  // tolerance of 2. The fourth would make the difference 3, so the tree rotates and 2 becomes the
  // root.
  EXPECT_EQ(shape(one_to(3).tree()), "(. 1/3 (. 2/2 3))");
  EXPECT_EQ(shape(one_to(4).tree()), "(1 2/3 (. 3/2 4))");
  EXPECT_EQ(shape(one_to(7).tree()), "((1 2/2 3) 4/4 (. 5/3 (. 6/2 7)))");
  // 5, the least element of the taller right subtree, takes the place of the removed root 4.
  EXPECT_EQ(shape(one_to(7).remove(4).tree()), "((1 2/2 3) 5/3 (. 6/2 7))");
}

TEST(AvlTree, RerootAndJoin) {
  auto one = AvlTree::singleton(1), three = AvlTree::singleton(3);
  // reroot joins two trees without a middle element, so one of them has to give one up; here 1
  // moves to the root.
  EXPECT_EQ(shape(AvlTree::reroot(one, three)), "(. 1/2 3)");
  EXPECT_EQ(shape(AvlTree::join(5, AvlTree::empty<int>(), AvlTree::empty<int>())), "5");
  EXPECT_TRUE(AvlTree::is_empty(AvlTree::reroot(AvlTree::empty<int>(), AvlTree::empty<int>())));
  // join of very different heights stays balanced and ordered.
  auto big = one_to(100).tree();
  // 0 lies between -1 and the least of 1 to 100, as join needs its middle element to separate the
  // two sides. The count is 1 + 1 + 100 = 102.
  auto joined = AvlTree::join(0, AvlTree::singleton(-1), big);
  check_balanced(joined);
  EXPECT_EQ(AvlTree::cardinal(joined), 102);
  EXPECT_EQ(AvlTree::min_elt(joined), -1);
}

TEST(AvlTree, AccessorsAndNotFound) {
  auto t = one_to(4).tree();
  EXPECT_EQ(AvlTree::choose(t), 2);
  EXPECT_EQ(AvlTree::root(t), 2);
  EXPECT_EQ(AvlTree::min_elt(t), 1);
  EXPECT_EQ(AvlTree::max_elt(t), 4);
  EXPECT_EQ(AvlTree::height(t), 3);
  EXPECT_EQ(AvlTree::height_join(t, AvlTree::empty<int>()), 4);
  auto e = AvlTree::empty<int>();
  EXPECT_THROW(AvlTree::left(e), Qorexceptions::NotFound);
  EXPECT_THROW(AvlTree::right(e), Qorexceptions::NotFound);
  EXPECT_THROW(AvlTree::min_elt(e), Qorexceptions::NotFound);
  EXPECT_THROW(AvlTree::max_elt(e), Qorexceptions::NotFound);
  EXPECT_THROW(AvlTree::root(e), Qorexceptions::NotFound);
  EXPECT_THROW(AvlTree::choose(e), Qorexceptions::NotFound);
  EXPECT_THROW(AvlTree::take_min(e), Qorexceptions::NotFound);
  EXPECT_THROW(AvlTree::take_max(e), Qorexceptions::NotFound);
  EXPECT_THROW(AvlTree::take_min_iter(e), Qorexceptions::NotFound);
  EXPECT_THROW(AvlTree::take_max_iter(e), Qorexceptions::NotFound);
  // Unlike take_min_iter, the variants ending in 2 report an empty tree through an empty first
  // part instead of throwing.
  EXPECT_FALSE(AvlTree::take_min_iter2(e).first);
  EXPECT_FALSE(AvlTree::take_max_iter2(e).first);
}

TEST(AvlTree, WalkingRemaindersAreNotRebalanced) {
  auto t = one_to(7).tree();
  auto [m, rest] = AvlTree::take_min_iter(t);
  EXPECT_EQ(m, 1);
  // After the walk 2 is on top with nothing on its left, so the next minimum is at hand, but its
  // right side has height 4 against 0. That breaks the tolerance of 2, which take_min, further
  // down, keeps.
  EXPECT_EQ(shape(rest), "(. 2/5 (3 4/4 (. 5/3 (. 6/2 7))))");
  auto [x, rest2] = AvlTree::take_max_iter(t);
  EXPECT_EQ(x, 7);
  EXPECT_EQ(AvlTree::elements(rest2), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  auto [mn, bal] = AvlTree::take_min(t);
  EXPECT_EQ(mn, 1);
  check_balanced(bal);
}

TEST(AvlTree, WalksVisitEverythingInOrder) {
  auto t = one_to(5).tree();
  int calls = 0;
  // The element 1 settles the answer, yet five calls are made: the tree-level for_all and exists
  // do not stop early, unlike those of TreeSet.
  EXPECT_FALSE(AvlTree::for_all(
      [&calls](int x) {
        ++calls;
        return x > 1;
      },
      t));
  EXPECT_EQ(calls, 5);
  calls = 0;
  EXPECT_TRUE(AvlTree::exists(
      [&calls](int x) {
        ++calls;
        return x == 1;
      },
      t));
  EXPECT_EQ(calls, 5);
  auto cons = [](int x, std::vector<int> acc) {
    acc.insert(acc.begin(), x);
    return acc;
  };
  auto seven = one_to(7).tree();
  // cons puts each element in front, so an ascending result means fold_right starts at the
  // greatest, while fold starts at the least and comes out reversed.
  EXPECT_EQ(AvlTree::fold_right(cons, seven, std::vector<int>{}), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(AvlTree::fold(cons, seven, std::vector<int>{}), (std::vector<int>{7, 6, 5, 4, 3, 2, 1}));
  std::vector<int> seen;
  AvlTree::iter([&seen](int x) { seen.push_back(x); }, seven);
  EXPECT_EQ(seen, AvlTree::elements(seven));
}

// ---------------------------------------------------------------------------
// TreeSet

TEST(TreeSet, EqualElementsKeepTheStoredCopy) {
  EXPECT_EQ(pairs({{2, 'a'}}).add({2, 'b'}).min_elt(), (P{2, 'a'}));
  EXPECT_EQ(TreeSet<P>::of_list(by_first, {{1, 'a'}, {1, 'b'}}).elements(), (std::vector<P>{{1, 'a'}}));
  // With nocompare an element counts as equal to the one stored, so 1 and 9 are taken for
  // duplicates of 5.
  EXPECT_EQ(TreeSet<int>::empty(Comparators::nocompare<int>()).add(5).add(1).add(9).elements(),
            (std::vector<int>{5}));
}

TEST(TreeSet, UnionSurvivorsFollowHeights) {
  // Both trees have height 2, but {2, 'b'} is the root of its tree and {2, 'a'} a leaf, so the 'b'
  // copy survives whichever set makes the call.
  auto s1 = pairs({{1, 'a'}, {2, 'a'}}), s2 = pairs({{2, 'b'}, {3, 'b'}});
  const std::vector<P> expected{{1, 'a'}, {2, 'b'}, {3, 'b'}};
  EXPECT_EQ(s1.union_(s2).elements(), expected);
  EXPECT_EQ(s2.union_(s1).elements(), expected);
  // Heights 3 and 1: the copy from the taller tree stays, also when the shorter set makes the
  // call.
  auto tall = pairs({{1, 'a'}, {2, 'a'}, {3, 'a'}}), single = pairs({{2, 'b'}});
  EXPECT_EQ(tall.union_(single).elements()[1], (P{2, 'a'}));
  EXPECT_EQ(single.union_(tall).elements()[1], (P{2, 'a'}));
}

TEST(TreeSet, InterKeepsTheFirstSetsCopies) {
  auto tall = pairs({{1, 'a'}, {2, 'a'}, {3, 'a'}}), single = pairs({{2, 'b'}});
  EXPECT_EQ(tall.inter(single).elements(), (std::vector<P>{{2, 'a'}}));
  // Here the calling set decides, not the height: the short set keeps its own 'b'.
  EXPECT_EQ(single.inter(tall).elements(), (std::vector<P>{{2, 'b'}}));
}

TEST(TreeSet, Split) {
  auto [l, present, r] = one_to(7).split(4);
  EXPECT_EQ(shape(l.tree()), "(1 2/2 3)");
  EXPECT_TRUE(present);
  EXPECT_EQ(shape(r.tree()), "(. 5/3 (. 6/2 7))");
  auto [l0, p0, r0] = one_to(7).split(0);
  EXPECT_TRUE(l0.is_empty());
  EXPECT_FALSE(p0);
  EXPECT_EQ(shape(r0.tree()), shape(one_to(7).tree()));
}

TEST(TreeSet, CompareByContents) {
  struct Case {
    TreeSet<int> a, b;
    int expected;
  };
  // Contents are compared in ascending order and a prefix is the smaller: {1, 3} beats {1, 2, 5}
  // at 3 against 2. IntervalSet::compare would order those two the other way, since the least
  // unshared value, 2, is in the second.
  const Case cases[] = {
      {ints({1, 2}), ints({1, 2, 3}), -1},
      {ints({1, 3}), ints({1, 2, 5}), 1},
      {ints({}), ints({}), 0},
      {ints({}), ints({0}), -1},
      {ints({1, 2, 3}), ints({2, 1, 3}), 0}, // different shapes, same contents
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.compare(c.b), c.expected) << c.a.format(itext) << " vs " << c.b.format(itext);
    EXPECT_EQ(c.a.equal(c.b), c.expected == 0);
  }
}

TEST(TreeSet, Subset) {
  EXPECT_TRUE(ints({}).subset(ints({})));
  EXPECT_TRUE(ints({}).subset(ints({1})));
  EXPECT_FALSE(ints({1}).subset(ints({})));
  EXPECT_TRUE(ints({2, 5}).subset(one_to(7)));
  EXPECT_FALSE(ints({2, 8}).subset(one_to(7)));
  EXPECT_TRUE(one_to(7).subset(one_to(7)));
}

TEST(TreeSet, ForAllAndExistsGoRootFirstAndStop) {
  auto s = ints({1, 2, 3, 4});
  std::vector<int> seen;
  EXPECT_TRUE(s.for_all([&seen](int x) {
    seen.push_back(x);
    return true;
  }));
  // The root 2 is tested before 1, the least element, so the order of calls depends on the tree's
  // shape.
  EXPECT_EQ(seen, (std::vector<int>{2, 1, 3, 4}));
  seen.clear();
  EXPECT_FALSE(s.for_all([&seen](int x) {
    seen.push_back(x);
    return x != 1;
  }));
  EXPECT_EQ(seen, (std::vector<int>{2, 1}));
  seen.clear();
  EXPECT_TRUE(s.exists([&seen](int x) {
    seen.push_back(x);
    return x == 3;
  }));
  EXPECT_EQ(seen, (std::vector<int>{2, 1, 3}));
  EXPECT_TRUE(ints({}).for_all([](int) { return false; }));
  EXPECT_FALSE(ints({}).exists([](int) { return true; }));
}

TEST(TreeSet, FilterAndPartitionInsertRootFirst) {
  auto s = one_to(7);
  // Root-first order is 4 2 1 3 5 6 7; keeping all rebuilds by that order.
  EXPECT_EQ(shape(s.filter([](int) { return true; }).tree()), shape(ints({4, 2, 1, 3, 5, 6, 7}).tree()));
  auto [even, odd] = s.partition([](int x) { return x % 2 == 0; });
  EXPECT_EQ(even.elements(), (std::vector<int>{2, 4, 6}));
  // Partition meets the odd elements root first as 1, 3, 5, 7 and adds them in that order.
  EXPECT_EQ(shape(odd.tree()), shape(ints({1, 3, 5, 7}).tree()));
  EXPECT_TRUE(odd.get_compare().same(s.get_compare()));
}

TEST(TreeSet, SubsetsInBinaryCountingOrder) {
  std::vector<std::string> seen;
  auto record = [&seen](const TreeSet<int>& sub) {
    seen.push_back(sub.format(itext));
    return sub.cardinal();
  };
  EXPECT_EQ(ints({1, 2}).iterate_subsets(record), 2);
  EXPECT_EQ(seen, (std::vector<std::string>{"{}", "{2}", "{1}", "{1, 2}"}));
  seen.clear();
  ints({}).iterate_subsets(record);
  EXPECT_EQ(seen, (std::vector<std::string>{"{}"}));
  auto names = ints({1, 2, 3}).fold_subsets(
      [](const TreeSet<int>& sub, std::string acc) { return acc + sub.format(itext); }, std::string());
  // Read the subsets as binary numbers with the least element as the highest digit: {3} is 001,
  // {2} is 010, {2, 3} is 011, {1} is 100.
  EXPECT_EQ(names, "{}{3}{2}{2, 3}{1}{1, 3}{1, 2}{1, 2, 3}");
  int produced = 0, calls = 0;
  auto source = Qorbasedata::Iterators::of_list(std::vector<int>{3, 1, 3});
  auto counted = Qorbasedata::cb_iterator<int>([&](const std::function<bool(const int&)>& cb) {
    ++produced;
    source(cb);
  });
  // The source is read once, while the iterator is made: produced is 1 before and after two
  // passes. The repeated 3 collapses, so {1, 3} has 4 subsets and two passes make 8 calls.
  auto power = TreeSet<int>::power_iterator(Comparators::default_<int>(), counted);
  EXPECT_EQ(produced, 1);
  power([&calls](const TreeSet<int>&) { ++calls; });
  power([&calls](const TreeSet<int>&) { ++calls; });
  EXPECT_EQ(calls, 8);
  EXPECT_EQ(produced, 1);
}

TEST(TreeSet, FormatDupsAndIterators) {
  EXPECT_EQ(ints({3, 1, 2}).format(itext), "{1, 2, 3}");
  EXPECT_EQ(ints({}).format(itext), "{}");
  // The last occurrence of each value stays: the 1 at index 2, the 3, and the 2 at index 4.
  EXPECT_EQ(TreeSet<int>::remove_list_dups({1, 2, 1, 3, 2}), (std::vector<int>{1, 3, 2}));
  int calls = 0;
  one_to(5).to_iterator()([&calls](const int&) { return ++calls < 2; });
  EXPECT_EQ(calls, 2);
  auto grown = ints({1}).append_iterator(Qorbasedata::Iterators::of_list(std::vector<int>{5, 3}));
  EXPECT_EQ(grown.elements(), (std::vector<int>{1, 3, 5}));
}

TEST(TreeSet, SymDiffRemoveAbsentAndErrors) {
  EXPECT_EQ(ints({1, 2}).sym_diff(ints({2, 3})).elements(), (std::vector<int>{1, 3}));
  auto s = ints({1, 2, 3});
  EXPECT_EQ(shape(s.remove(9).tree()), shape(s.tree()));
  EXPECT_THROW(ints({}).min_elt(), Qorexceptions::NotFound);
  EXPECT_THROW(ints({}).max_elt(), Qorexceptions::NotFound);
  try {
    // A null tree is the empty tree. Removing from it is an InvalidArgument with a fixed text,
    // whereas asking for its least element is NotFound.
    TreeSet<int>::remove_min_elt(nullptr);
    FAIL();
  } catch (const Qorexceptions::InvalidArgument& e) {
    EXPECT_STREQ(e.what(), "TreeSet.remove_min_elt");
  }
  EXPECT_EQ(AvlTree::elements(TreeSet<int>::remove_min_elt(one_to(7).tree())), (std::vector<int>{2, 3, 4, 5, 6, 7}));
}

TEST(TreeSet, MapsKeepTheImageOfTheLeastSource) {
  // 2 and 3 map to {1, '2'} and {1, '3'}, which are equal under by_first; the image of 2 arrives
  // earlier and stays.
  auto halves = one_to(3).map2(by_first, [](int x) { return P{x / 2, static_cast<char>('0' + x)}; });
  EXPECT_EQ(halves.elements(), (std::vector<P>{{0, '1'}, {1, '2'}}));
  EXPECT_EQ(one_to(4).map([](int x) { return x % 2; }).elements(), (std::vector<int>{0, 1}));
  EXPECT_EQ(one_to(4).map_filter([](int x) { return x > 2 ? std::optional<int>(x) : std::nullopt; }).elements(),
            (std::vector<int>{3, 4}));
  auto texts = one_to(2).map2_def([](int x) { return std::to_string(x); });
  EXPECT_TRUE(texts.get_compare().same(Comparators::default_<std::string>()));
}

TEST(TreeSet, DefaultComparatorIdentities) {
  // same() tells comparator values apart by identity, not by the order they give. The three sets
  // sort alike, but empty_def carries a different comparator from singleton_def and of_list_def,
  // which share default_.
  auto a = TreeSet<int>::empty_def(), b = TreeSet<int>::singleton_def(1), c = TreeSet<int>::of_list_def({1});
  EXPECT_TRUE(a.get_compare().same(TreeSet<int>::empty_def().get_compare()));
  EXPECT_TRUE(a.get_compare().same(TreeSet<int>().get_compare()));
  EXPECT_FALSE(a.get_compare().same(b.get_compare()));
  EXPECT_TRUE(b.get_compare().same(c.get_compare()));
  EXPECT_TRUE(c.get_compare().same(TreeSet<int>::of_array_def({2}).get_compare()));
  EXPECT_TRUE(c.get_compare().same(Comparators::default_<int>()));
  EXPECT_FALSE(a.get_compare().same(TreeMap<int, int>::empty_def().get_compare()));
  EXPECT_FALSE(b.get_compare().same(TreeMap<int, int>::empty_def().get_compare()));
  EXPECT_TRUE(a.add(1).union_(b).get_compare().same(a.get_compare()));
}

TEST(TreeSet, DefaultOrderComparesShapesUnderTheSameComparator) {
  auto chain = ints({1, 2, 3}), bushy = ints({2, 1, 3});
  EXPECT_EQ(chain.compare(bushy), 0);
  // Equal contents are not enough here: chain has 1 at the root and bushy has 2.
  EXPECT_NE(structural_compare(chain, bushy), 0);
  EXPECT_EQ(structural_compare(chain, ints({1, 2, 3})), 0);
  EXPECT_EQ(structural_compare(ints({}), ints({0})), -1);
  try {
    // ints starts from empty_def and singleton_def uses default_, so the comparison meets two
    // different functions and gives up.
    structural_compare(ints({1}), TreeSet<int>::singleton_def(1));
    FAIL();
  } catch (const Qorexceptions::InvalidArgument& e) {
    EXPECT_STREQ(e.what(), "compare: functional value");
  }
  // A set of sets: the error reaches the operation, the arguments stay.
  auto family = TreeSet<TreeSet<int>>::empty_def().add(ints({1})).add(ints({2}));
  EXPECT_EQ(family.cardinal(), 2);
  // Adding compares the new set with stored ones whose comparator differs, so it throws; family is
  // persistent and still has both members.
  EXPECT_THROW(family.add(TreeSet<int>::singleton_def(3)), Qorexceptions::InvalidArgument);
  EXPECT_EQ(family.cardinal(), 2);
  EXPECT_TRUE(family.mem(ints({2})));
}

// ---------------------------------------------------------------------------
// TreeMap

namespace {
using IMap = TreeMap<int, std::string>;
IMap imap(std::initializer_list<std::pair<int, std::string>> kvs) {
  IMap m = IMap::empty_def();
  for (const auto& [k, v] : kvs) m = m.add(k, v);
  return m;
}
const Qorbasedata::formatter<std::pair<int, std::string>> binding_text =
    Qorbasedata::Formatters::product<int, std::string>([](const int& k) { return std::to_string(k); },
                                                       Qorbasedata::Formatters::def_string);
} // namespace

TEST(TreeMap, AddReplacesKeyAndValueInPlace) {
  using PM = TreeMap<P, std::string>;
  auto m = PM::empty(by_first).add({0, 'z'}, "w").add({1, 'a'}, "x").add({2, 'q'}, "v").add({3, 'q'}, "u");
  // A map replaces the key together with the value, where a set would keep the stored element.
  auto m2 = m.add({1, 'b'}, "y");
  EXPECT_EQ(m2.cardinal(), 4);
  // pairs() runs from the greatest key down, so index 2 of keys 3, 2, 1, 0 is key 1.
  EXPECT_EQ(m2.pairs()[2], (std::pair<P, std::string>{{1, 'b'}, "y"}));
  // Writes the tree in preorder, marking empty children with a dot, which fixes the shape as well
  // as the heights. The right child is pushed first so that the left one is popped first.
  auto heights = [](const PM& x) {
    std::string s;
    std::vector<const AvlTree::Node<std::pair<P, std::string>>*> st{x.tree().get()};
    while (!st.empty()) {
      auto n = st.back();
      st.pop_back();
      if (!n) {
        s += ".";
        continue;
      }
      s += std::to_string(n->element.first.first) + "/" + std::to_string(n->height) + " ";
      st.push_back(n->right.get());
      st.push_back(n->left.get());
    }
    return s;
  };
  EXPECT_EQ(heights(m2), heights(m));
  EXPECT_EQ(m.find({1, 'z'}), "x"); // the old map is unchanged
}

TEST(TreeMap, LookupsAndMissingKeys) {
  auto m = imap({{1, "a"}, {2, "b"}});
  EXPECT_EQ(m.find(2), "b");
  EXPECT_THROW(m.find(3), Qorexceptions::NotFound);
  EXPECT_FALSE(m.find_opt(3));
  EXPECT_EQ(m.find_opt(1), std::optional<std::string>("a"));
  EXPECT_FALSE(m.mem(3));
  EXPECT_EQ(imap({{5, "t"}}).find(5), "t"); // from a temporary map: a copy
  EXPECT_THROW(IMap::min_binding(nullptr), Qorexceptions::NotFound);
  try {
    IMap::remove_min_binding(nullptr);
    FAIL();
  } catch (const Qorexceptions::InvalidArgument& e) {
    EXPECT_STREQ(e.what(), "TreeMap.remove_min_elt");
  }
  EXPECT_EQ(IMap::min_binding(m.tree()).first, 1);
  EXPECT_EQ(IMap(m.get_compare(), IMap::remove_min_binding(m.tree())).pairs().size(), 1u);
}

TEST(TreeMap, OrdersOfWalks) {
  auto m = imap({{3, "c"}, {1, "a"}, {2, "b"}});
  const std::vector<std::pair<int, std::string>> down{{3, "c"}, {2, "b"}, {1, "a"}};
  EXPECT_EQ(m.pairs(), down);
  auto consed = m.fold(
      [](int k, const std::string& v, std::vector<std::pair<int, std::string>> acc) {
        acc.insert(acc.begin(), {k, v});
        return acc;
      },
      std::vector<std::pair<int, std::string>>{});
  EXPECT_EQ(consed, down);
  std::vector<int> keys;
  m.iter([&keys](int k, const std::string&) { keys.push_back(k); });
  EXPECT_EQ(keys, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(imap({{2, "b"}, {1, "a"}}).format(binding_text), "[(1,a), (2,b)]");
  EXPECT_EQ(imap({}).format(binding_text), "[]");

  auto seven = TreeMap<int, int>::empty_def();
  for (int i = 1; i <= 7; ++i) seven = seven.add(i, i);
  std::vector<int> tested;
  // Maps are tested in ascending key order and stop at the first false; a root-first walk as in
  // TreeSet would have begun, and ended, at 4.
  EXPECT_FALSE(seven.for_all([&tested](int k, int) {
    tested.push_back(k);
    return k < 4;
  }));
  EXPECT_EQ(tested, (std::vector<int>{1, 2, 3, 4}));
  int calls = 0;
  seven.to_key_iterator()([&calls](const int&) { return ++calls < 3; });
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(Qorbasedata::Iterators::to_list(seven.map([](int v) { return 10 * v; }).to_value_iterator()),
            (std::vector<int>{10, 20, 30, 40, 50, 60, 70}));
}

TEST(TreeMap, MapKeepsShapeAndVisitsRightLeftNode) {
  auto seven = TreeMap<int, int>::empty_def();
  for (int i = 1; i <= 7; ++i) seven = seven.add(i, i);
  std::vector<int> calls;
  auto mapped = seven.mapi([&calls](int k, int v) {
    calls.push_back(k);
    return std::to_string(v);
  });
  // At each node the right subtree comes first, then the left, then the node itself: 7, 6, 5 from
  // the right of the root, 3, 1, 2 from its left, then 4. This matters to functions with side
  // effects.
  EXPECT_EQ(calls, (std::vector<int>{7, 6, 5, 3, 1, 2, 4}));
  EXPECT_EQ(mapped.tree()->height, seven.tree()->height);
  EXPECT_EQ(mapped.tree()->element.first, 4);
  EXPECT_TRUE(mapped.get_compare().same(seven.get_compare()));
}

TEST(TreeMap, ReverseMapUpdateBySetFilter) {
  auto rev = TreeMap<P, int>::array_to_reverse_map({{1, 'x'}, {2, 'y'}, {1, 'z'}}, by_first);
  // Elements become keys and their indexes values. {1, 'z'} at index 2 equals {1, 'x'} at 0 and,
  // coming later, replaces both key and value.
  EXPECT_EQ(rev.pairs(), (std::vector<std::pair<P, int>>{{{2, 'y'}, 1}, {{1, 'z'}, 2}}));
  auto counts = TreeMap<std::string, int>::empty_def();
  int calls = 0;
  auto inc = [&calls](int v) {
    ++calls;
    return v + 1;
  };
  // A missing key starts from the given 0, and the function is applied to it as well, so the
  // result is 1, not 0.
  counts = counts.update("k", 0, inc);
  EXPECT_EQ(counts.find("k"), 1);
  counts = counts.add("k", 5).update("k", 0, inc);
  EXPECT_EQ(counts.find("k"), 6);
  EXPECT_EQ(calls, 2);
  auto sq = TreeMap<int, int>::by_set(ints({3, 1, 2}), [](int x) { return x * x; });
  EXPECT_EQ(sq.pairs(), (std::vector<std::pair<int, int>>{{3, 9}, {2, 4}, {1, 1}}));
  EXPECT_TRUE(sq.get_compare().same(ints({}).get_compare()));
  auto odd = sq.filter([](int k, int) { return k % 2; });
  EXPECT_EQ(odd.cardinal(), 2);
  auto m = imap({{1, "a"}, {2, "b"}, {3, "c"}});
  EXPECT_EQ(m.remove(9).tree(), m.tree());
  EXPECT_EQ(m.remove(2).pairs().size(), 2u);
}

TEST(TreeMap, CompareAndEqualByContents) {
  auto c = Comparators::default_<int>();
  auto m = [](std::initializer_list<std::pair<int, int>> kvs) {
    auto r = TreeMap<int, int>::empty_def();
    for (auto [k, v] : kvs) r = r.add(k, v);
    return r;
  };
  EXPECT_EQ(m({{1, 5}}).compare(c, m({{1, 7}})), -1);
  EXPECT_EQ(m({{1, 5}}).compare(c, m({{1, 5}, {2, 0}})), -1);
  EXPECT_EQ(m({}).compare(c, m({})), 0);
  EXPECT_EQ(m({{2, 0}}).compare(c, m({{1, 9}})), 1);
  // With values counted as equal whatever they are, the answers below depend on the keys alone.
  auto always = [](int, int) { return true; };
  EXPECT_TRUE(m({{1, 1}}).equal(always, m({{1, 2}})));
  EXPECT_FALSE(m({{1, 1}}).equal(always, m({{2, 1}})));
  EXPECT_FALSE(m({{1, 1}}).equal(always, m({{1, 1}, {2, 2}})));
}

TEST(TreeMap, DefaultComparatorIdentityAndShapeOrder) {
  auto a = TreeMap<int, int>::empty_def(), b = TreeMap<int, int>::singleton_def(1, 1);
  // For maps empty_def and singleton_def share one comparator, unlike for sets, so the two can be
  // compared structurally.
  EXPECT_TRUE(a.get_compare().same(b.get_compare()));
  EXPECT_EQ(structural_compare(a.add(1, 1), b), 0);
  EXPECT_EQ(structural_compare(a.add(1, 2), b), 1);
  // Passing default_ by hand gives a comparator other than the maps' own default, so even equal
  // contents cannot be compared.
  EXPECT_THROW(structural_compare(b, TreeMap<int, int>::singleton(Comparators::default_<int>(), 1, 1)),
               Qorexceptions::InvalidArgument);
}

// ---------------------------------------------------------------------------
// Randomised agreement with std::set / std::map

TEST(TreeSetProperty, AgreesWithStdSet) {
  const std::uint64_t seed = 20240611;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  auto below = [&rng](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };

  const int slots = 6;
  std::vector<TreeSet<int>> ts(slots, TreeSet<int>::empty_def());
  std::vector<std::set<int>> ss(slots);
  auto agree = [&](int i) {
    check_balanced(ts[i].tree());
    ASSERT_EQ(ts[i].elements(), std::vector<int>(ss[i].begin(), ss[i].end())) << "slot " << i;
  };

  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // Slots may coincide, so sets get combined with themselves and results overwrite arguments.
    const int i = below(slots), j = below(slots), k = below(slots);
    // The range switches every 250 steps between 60, where sets overlap heavily, and 600, where
    // they are sparser.
    const int range = step % 500 < 250 ? 60 : 600;
    const int x = below(range);
    std::set<int> expected;
    switch (below(9)) {
    case 0:
    case 1:
      ts[k] = ts[i].add(x);
      expected = ss[i];
      expected.insert(x);
      break;
    case 2:
      ts[k] = ts[i].remove(x);
      expected = ss[i];
      expected.erase(x);
      break;
    case 3:
      ts[k] = ts[i].union_(ts[j]);
      expected = ss[i];
      expected.insert(ss[j].begin(), ss[j].end());
      break;
    case 4:
      ts[k] = ts[i].inter(ts[j]);
      std::set_intersection(ss[i].begin(), ss[i].end(), ss[j].begin(), ss[j].end(),
                            std::inserter(expected, expected.end()));
      break;
    case 5:
      ts[k] = ts[i].diff(ts[j]);
      std::set_difference(ss[i].begin(), ss[i].end(), ss[j].begin(), ss[j].end(),
                          std::inserter(expected, expected.end()));
      break;
    case 6:
      ts[k] = ts[i].sym_diff(ts[j]);
      std::set_symmetric_difference(ss[i].begin(), ss[i].end(), ss[j].begin(), ss[j].end(),
                                    std::inserter(expected, expected.end()));
      break;
    case 7: {
      auto [l, present, r] = ts[i].split(x);
      check_balanced(l.tree());
      check_balanced(r.tree());
      EXPECT_EQ(present, ss[i].count(x) == 1);
      EXPECT_EQ(l.elements(), std::vector<int>(ss[i].begin(), ss[i].lower_bound(x)));
      EXPECT_EQ(r.elements(), std::vector<int>(ss[i].upper_bound(x), ss[i].end()));
      const bool take_left = below(2) == 0;
      ts[k] = take_left ? l : r;
      expected = take_left ? std::set<int>(ss[i].begin(), ss[i].lower_bound(x))
                           : std::set<int>(ss[i].upper_bound(x), ss[i].end());
      break;
    }
    default: {
      // Refills a slot from scratch, as intersections and differences would otherwise wear the
      // sets down.
      ts[k] = TreeSet<int>::empty_def();
      const int n = below(range);
      for (int m = 0; m < n; ++m) {
        const int y = below(range);
        ts[k] = ts[k].add(y);
        expected.insert(y);
      }
    }
    }
    // Stored only after the switch, because k may equal i or j and the cases still read the old
    // sets.
    ss[k] = expected;
    agree(k);
    EXPECT_EQ(ts[i].mem(x), ss[i].count(x) == 1);
    EXPECT_EQ(ts[i].subset(ts[j]), std::includes(ss[j].begin(), ss[j].end(), ss[i].begin(), ss[i].end()));
    const int lex = std::lexicographical_compare(ss[i].begin(), ss[i].end(), ss[j].begin(), ss[j].end())   ? -1
                    : std::lexicographical_compare(ss[j].begin(), ss[j].end(), ss[i].begin(), ss[i].end()) ? 1
                                                                                                           : 0;
    EXPECT_EQ(ts[i].compare(ts[j]), lex);
    if (step % 100 == 0)
      for (int s = 0; s < slots; ++s) agree(s); // persistence: no operation changed its arguments
  }
}

TEST(TreeMapProperty, AgreesWithStdMap) {
  const std::uint64_t seed = 777;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  auto m = TreeMap<int, int>::empty_def();
  std::map<int, int> ref;
  for (int step = 0; step < 5000; ++step) {
    const int key = static_cast<int>(rng() % 300), val = static_cast<int>(rng() % 1000);
    const auto before = m;
    const auto ref_before = ref;
    switch (rng() % 4) {
    case 0:
    case 1:
      m = m.add(key, val);
      ref[key] = val;
      break;
    case 2:
      m = m.remove(key);
      ref.erase(key);
      break;
    default:
      m = m.update(key, 0, [val](int v) { return v + val; });
      // operator[] starts a missing key at 0, matching the 0 handed to update.
      ref[key] += val;
    }
    check_balanced(m.tree());
    // Reverse iterators match the descending order of pairs().
    ASSERT_EQ(m.pairs(), (std::vector<std::pair<int, int>>(ref.rbegin(), ref.rend()))) << "step " << step;
    ASSERT_EQ(before.pairs(), (std::vector<std::pair<int, int>>(ref_before.rbegin(), ref_before.rend())));
    const int probe = static_cast<int>(rng() % 300);
    // count is asked first, as ref[probe] would insert a missing key and spoil the model.
    EXPECT_EQ(m.find_opt(probe), ref.count(probe) ? std::optional<int>(ref[probe]) : std::nullopt);
  }
}
