/*
 * Checks the growable array DynArray and the free functions on vectors beside it. The array keeps
 * its length apart from its capacity, and a replaceable rule picks a new capacity as elements come
 * and go, so many tests compare both numbers. Error cases compare exact message texts, some of
 * which name the inner method that noticed the problem. Tests of random operations seed the shared
 * generator, repeat the draws by hand and then compare the generator's next output, which reveals
 * an extra or a missing draw.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "qorlib/src/data/qorarray.hpp"

using Qorarray::DynArray;
using Qorexceptions::InvalidArgument;
using Qorexceptions::NotFound;

namespace {

using IntDyn = DynArray<int>;

// The -1 passed to create is the filler for unused slots; it should not show up in any list the
// tests read back.
IntDyn of(std::initializer_list<int> xs) {
  IntDyn a = IntDyn::create(-1);
  for (int x : xs) a.add(x);
  return a;
}

// Runs f and returns the invalid-argument text it raised ("" for none).
std::string invalid_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const InvalidArgument& e) {
    return e.what();
  }
  return "";
}

} // namespace

TEST(DynArray, DefaultRuleGrowsAndShrinksGeometrically) {
  IntDyn a = IntDyn::create(0);
  EXPECT_EQ(a.capacity(), 0);
  std::vector<std::int64_t> caps;
  for (int i = 0; i < 7; ++i) {
    a.add(i);
    caps.push_back(a.capacity());
  }
  // Growth goes to twice the needed length: one element gives 2, the third 6 and the seventh 14.
  EXPECT_EQ(caps, (std::vector<std::int64_t>{2, 2, 6, 6, 6, 6, 14}));
  a.delete_(0);
  a.delete_(0);
  ASSERT_EQ(a.length(), 5);
  // Five elements in 14 slots do not yet shrink the array, so the loop below starts just before
  // the first reduction.
  ASSERT_EQ(a.capacity(), 14);
  std::vector<std::int64_t> shrink;
  while (a.length() > 0) {
    a.delete_(a.length() / 2);
    shrink.push_back(a.capacity());
  }
  // The capacity after each deletion, at lengths 4, 3, 2, 1 and 0. A reduction again goes to twice
  // the length, as 4 gives 8, but length 3 keeps 8, so a single deletion does not always
  // reallocate. An emptied array gives up all its slots.
  EXPECT_EQ(shrink, (std::vector<std::int64_t>{8, 8, 4, 2, 0}));
}

TEST(DynArray, InsertDeleteAndAccessKeepOrder) {
  IntDyn a = of({1, 2, 3});
  a.insert(0, 0);
  a.insert(2, 9);
  // Inserting at the length itself is allowed and appends; one further is an error.
  a.insert(a.length(), 4);
  EXPECT_EQ(a.to_list(), (std::vector<int>{0, 1, 9, 2, 3, 4}));
  a.delete_(2);
  a.set(0, 7);
  EXPECT_EQ(a.to_array(), (std::vector<int>{7, 1, 2, 3, 4}));
  EXPECT_EQ(a.get(4), 4);
  EXPECT_EQ(a.pop(), 4);
  a.delete_last();
  EXPECT_EQ(a.to_list(), (std::vector<int>{7, 1, 2}));
}

TEST(DynArray, IndexErrorsHaveTheirTextsAndChangeNothing) {
  struct Case {
    const char* what;
    std::function<void(IntDyn&)> op;
    std::string text;
  };
  // Insertion accepts 0 to the length, the other operations stop one short of it. Unordered
  // deletion with a bad index reports the text of set, because it writes the last element into the
  // given slot through that method.
  const std::vector<Case> cases = {
      {"insert past length", [](IntDyn& a) { a.insert(4, 0); }, "DynArray.insert: index out of bounds"},
      {"insert negative", [](IntDyn& a) { a.insert(-1, 0); }, "DynArray.insert: index out of bounds"},
      {"delete at length", [](IntDyn& a) { a.delete_(3); }, "DynArray.delete: index out of bounds"},
      {"delete negative", [](IntDyn& a) { a.delete_(-1); }, "DynArray.delete: index out of bounds"},
      {"get at length", [](IntDyn& a) { a.get(3); }, "DynArray.get: index out of bounds"},
      {"get negative", [](IntDyn& a) { a.get(-1); }, "DynArray.get: index out of bounds"},
      {"set at length", [](IntDyn& a) { a.set(3, 0); }, "DynArray.set: index out of bounds"},
      {"unordered delete, bad index", [](IntDyn& a) { a.delete_disregarding_ordering(5); },
       "DynArray.set: index out of bounds"},
  };
  for (const Case& c : cases) {
    // A fresh array for each case, so the checks on contents and capacity show what that one
    // failed call left behind.
    IntDyn a = of({1, 2, 3});
    EXPECT_EQ(invalid_text([&] { c.op(a); }), c.text) << c.what;
    EXPECT_EQ(a.to_list(), (std::vector<int>{1, 2, 3})) << c.what;
    EXPECT_EQ(a.capacity(), 6) << c.what;
  }

  IntDyn empty = IntDyn::create(0);
  // pop reads the last element through get, and on an empty array that index is -1, hence the text
  // of get.
  EXPECT_EQ(invalid_text([&] { empty.pop(); }), "DynArray.get: index out of bounds");
  // Here the last element is read before the slot is written, so an empty array fails in get,
  // unlike the bad index above, which fails in set.
  EXPECT_EQ(invalid_text([&] { empty.delete_disregarding_ordering(0); }), "DynArray.get: index out of bounds");
  EXPECT_EQ(invalid_text([&] { empty.delete_last(); }), "DynArray.delete_last: empty array");
  // The draw with bound 0 fails first, so the message comes from the random helper.
  EXPECT_EQ(invalid_text([&] { empty.take_random(); }), "RandomUtils: bound must be positive");
  EXPECT_EQ(invalid_text([] { IntDyn::init(0, -1, [](std::int64_t) { return 0; }); }),
            "DynArray.init: negative size");
  EXPECT_EQ(empty.length(), 0);
}

TEST(DynArray, FillAppendAndInit) {
  IntDyn a = of({1, 2, 3, 4, 5});
  // fill only lengthens: a target of 3 leaves five elements alone, while 7 adds two zeros.
  a.fill(3, 0);
  EXPECT_EQ(a.to_list(), (std::vector<int>{1, 2, 3, 4, 5}));
  a.fill(7, 0);
  EXPECT_EQ(a.to_list(), (std::vector<int>{1, 2, 3, 4, 5, 0, 0}));

  IntDyn src = of({1, 2});
  IntDyn dst = of({9});
  IntDyn::append(src, dst);
  EXPECT_EQ(src.to_list(), (std::vector<int>{1, 2}));
  EXPECT_EQ(dst.to_list(), (std::vector<int>{9, 1, 2}));
  // With source and target the same, the walk has to stop at the original three elements, or it
  // would chase its own additions.
  IntDyn::append(dst, dst);
  EXPECT_EQ(dst.to_list(), (std::vector<int>{9, 1, 2, 9, 1, 2}));

  std::vector<std::int64_t> calls;
  // The first argument is the filler, the second the length. The function runs once per index in
  // ascending order, and the capacity is exactly the length, with no room to spare.
  IntDyn b = IntDyn::init(-1, 4, [&](std::int64_t i) {
    calls.push_back(i);
    return static_cast<int>(i * i);
  });
  EXPECT_EQ(calls, (std::vector<std::int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(b.to_list(), (std::vector<int>{0, 1, 4, 9}));
  EXPECT_EQ(b.capacity(), 4);
}

TEST(DynArray, MapSharesTheRuleCellAndCopyDoesNot) {
  // Gives results the default rule would not: four elements lead to 14 slots, whereas the default
  // keeps the 6 already there. The capacity thus tells which rule was in use.
  const Qorarray::capacity_updater exact_plus_ten = [](std::int64_t needed, std::int64_t) { return needed + 10; };

  IntDyn source = of({1, 2, 3});
  DynArray<std::string> mapped = source.map(std::string(), [](int x) { return std::to_string(x); });
  EXPECT_EQ(mapped.to_list(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(mapped.capacity(), 3);
  // The rule is set on the mapped array, yet the source follows it on its next add, because both
  // refer to one rule.
  mapped.set_capacity_updater(exact_plus_ten);
  source.add(4);
  EXPECT_EQ(source.capacity(), 14);

  IntDyn other = of({1, 2, 3});
  IntDyn copied = other.copy();
  EXPECT_EQ(copied.capacity(), other.capacity());
  // A copy has its own rule, so the original stays at 6 and only the copy goes to 14. The elements
  // are separate as well, as the write below shows.
  copied.set_capacity_updater(exact_plus_ten);
  other.add(4);
  copied.add(4);
  EXPECT_EQ(other.capacity(), 6);
  EXPECT_EQ(copied.capacity(), 14);
  copied.set(0, 100);
  EXPECT_EQ(other.get(0), 1);
}

TEST(DynArray, RuleReturningTooLittleIsRejected) {
  IntDyn a = of({1, 2});
  // Installing the rule raises nothing; its result is checked when an add consults it. The
  // capacity 0 is then refused before the element is stored, so both old elements survive.
  a.set_capacity_updater([](std::int64_t, std::int64_t) { return std::int64_t{0}; });
  EXPECT_EQ(invalid_text([&] { a.add(3); }), "DynArray.update_capacity: capacity below the length");
  EXPECT_EQ(a.to_list(), (std::vector<int>{1, 2}));
}

TEST(DynArray, UnorderedRemovalAndPop) {
  DynArray<std::string> a = DynArray<std::string>::create("");
  for (const char* s : {"x", "y", "z"}) a.add(s);
  // The last element fills the gap: removing x from x, y, z leaves z, y. Nothing else moves, so
  // the order changes but the cost does not depend on the index.
  a.delete_disregarding_ordering(0);
  EXPECT_EQ(a.to_list(), (std::vector<std::string>{"z", "y"}));
  // Removing the last element itself must also work, with the slot overwritten by its own value
  // before the array gets shorter.
  a.delete_disregarding_ordering(1);
  EXPECT_EQ(a.to_list(), (std::vector<std::string>{"z"}));
  EXPECT_EQ(a.pop(), "z");
  EXPECT_EQ(a.length(), 0);
  EXPECT_EQ(a.capacity(), 0);
}

TEST(DynArray, TakeRandomMakesOneDrawAndRemovesThatElement) {
  const std::uint64_t seed = 4242;
  for (int round = 0; round < 20; ++round) {
    Qormaths::RandomUtils::seed(seed + round);
    const std::int64_t r = Qormaths::RandomUtils::draw_below(5);
    // Takes the generator's next output after one draw. Seeing the same number after take_random
    // proves that it made exactly one draw of the same kind.
    const std::uint64_t after = Qormaths::RandomUtils::generator()();
    IntDyn a = of({10, 11, 12, 13, 14});
    Qormaths::RandomUtils::seed(seed + round);
    EXPECT_EQ(a.take_random(), 10 + r) << "seed " << seed + round;
    EXPECT_EQ(Qormaths::RandomUtils::generator()(), after) << "seed " << seed + round;
    std::vector<int> expected = {10, 11, 12, 13, 14};
    // Repeats the unordered removal by hand. For r = 4 the slot holds 14 already and only pop_back
    // has an effect.
    expected[static_cast<std::size_t>(r)] = 14;
    expected.pop_back();
    EXPECT_EQ(a.to_list(), expected) << "seed " << seed + round;
  }
}

TEST(DynArray, IteratorsStopAndSeeRemovals) {
  IntDyn a = of({5, 6, 7});
  std::vector<std::pair<std::int64_t, int>> seen;
  // The callback's result says whether to go on, so returning false ends the walk after the first
  // pair.
  a.to_iteratori()([&](const std::pair<std::int64_t, int>& p) {
    seen.push_back(p);
    return false;
  });
  EXPECT_EQ(seen, (std::vector<std::pair<std::int64_t, int>>{{0, 5}}));

  std::vector<int> elems;
  // The walk keeps its starting length of 3 while the callback removes elements. After 5 and 6 one
  // element is left, so reading index 2 fails in get.
  EXPECT_EQ(invalid_text([&] {
              a.to_iterator()([&](const int& x) {
                elems.push_back(x);
                a.delete_last();
                return true;
              });
            }),
            "DynArray.get: index out of bounds");
  EXPECT_EQ(elems, (std::vector<int>{5, 6}));

  IntDyn b = IntDyn::create(0);
  // The array is a temporary that lives until the end of this statement, so its iterator has to be
  // used up within it.
  b.append_iterator(of({1, 2, 3}).to_iterator());
  EXPECT_EQ(b.to_list(), (std::vector<int>{1, 2, 3}));
}

TEST(DynArray, WalksSurviveCallbacksThatChangeTheArray) {
  // Walks re-read the backing array at every index: growth is harmless and a
  // backing array that shrank below the index is an error, not a stray read.
  IntDyn a = of({1, 2, 3});
  std::vector<int> seen;
  // The end is fixed at three before the first call; otherwise the twenty additions per step would
  // keep the walk going.
  a.iter([&](int x) {
    seen.push_back(x);
    for (int k = 0; k < 20; ++k) a.add(k);
  });
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));

  IntDyn b = of({1, 2, 3});
  // The message lacks a method name because this walk reads the backing array directly instead of
  // going through get.
  EXPECT_EQ(invalid_text([&] { b.iter([&](int) { b.clear(); }); }), "index out of bounds");

  IntDyn c = of({1, 2, 3});
  c.map_inplace([](int x) { return 10 * x; });
  EXPECT_EQ(c.to_list(), (std::vector<int>{10, 20, 30}));
  // The accumulator may have a type of its own, here a string, and the elements are taken from
  // left to right.
  EXPECT_EQ(c.fold_left([](std::string acc, int x) { return acc + "," + std::to_string(x); }, std::string("s")),
            "s,10,20,30");
  std::vector<std::int64_t> idx;
  c.iteri([&](std::int64_t i, int) { idx.push_back(i); });
  EXPECT_EQ(idx, (std::vector<std::int64_t>{0, 1, 2}));
}

TEST(ArrayOps, SortWithPermutationsGivesBothMaps) {
  // The comparison is three-way: negative, zero or positive, not a bool as std::sort expects.
  const auto alpha = [](const std::string& x, const std::string& y) { return x.compare(y); };
  auto [sorted, new_to_old, old_to_new] = Qorarray::sort_with_permutations(std::vector<std::string>{"c", "a", "b"}, alpha);
  EXPECT_EQ(sorted, (std::vector<std::string>{"a", "b", "c"}));
  // new_to_old gives the old index for a sorted position: a comes first and was at 1, b was at 2
  // and c at 0. old_to_new is the inverse, so c, once at 0, is now at 2.
  EXPECT_EQ(new_to_old.table(), (std::vector<std::int64_t>{1, 2, 0}));
  EXPECT_EQ(old_to_new.table(), (std::vector<std::int64_t>{2, 0, 1}));
  for (std::int64_t outside : {std::int64_t{3}, std::int64_t{-1}}) {
    // Outside the table both maps return the index unchanged, so for an empty input they act as
    // the identity.
    EXPECT_EQ(new_to_old(outside), outside);
    EXPECT_EQ(old_to_new(outside), outside);
  }

  auto [none, n2o, o2n] = Qorarray::sort_with_permutations(std::vector<std::string>{}, alpha);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(n2o(0), 0);
  EXPECT_EQ(o2n(5), 5);
}

TEST(ArrayOps, SortWithPermutationsOrdersTiesByTheFixedHeapSort) {
  // Keys 1 0 1 0 1: the heap sort puts the tied elements in this order.
  using P = std::pair<int, char>;
  const std::vector<P> a = {{1, 'a'}, {0, 'b'}, {1, 'c'}, {0, 'd'}, {1, 'e'}};
  const auto by_key = [](const P& x, const P& y) { return x.first - y.first; };
  auto [sorted, new_to_old, old_to_new] = Qorarray::sort_with_permutations(a, by_key);
  // The order of ties is part of the contract although it is not stable: a was the first element
  // with key 1 and ends up last. A stable sort would give a, c, e, so replacing the algorithm
  // breaks this test.
  EXPECT_EQ(sorted, (std::vector<P>{{0, 'b'}, {0, 'd'}, {1, 'c'}, {1, 'e'}, {1, 'a'}}));
  EXPECT_EQ(new_to_old.table(), (std::vector<std::int64_t>{1, 3, 2, 4, 0}));
  for (std::int64_t k = 0; k < 5; ++k) EXPECT_EQ(old_to_new(new_to_old(k)), k);
}

TEST(ArrayOps, SortWithPermutationsAgreesWithSortingOnRandomInput) {
  const std::uint64_t seed = 77;
  Qormaths::RandomUtils::seed(seed);
  for (int round = 0; round < 50; ++round) {
    std::vector<int> a(static_cast<std::size_t>(Qormaths::RandomUtils::draw_below(40)));
    // Up to 39 elements but only ten possible values, so ties are frequent. Their order is left
    // open here; the checks ask for the right values and for two maps that undo each other.
    for (int& x : a) x = static_cast<int>(Qormaths::RandomUtils::draw_below(10));
    auto [sorted, new_to_old, old_to_new] =
        Qorarray::sort_with_permutations(a, [](int x, int y) { return Qorbasedata::structural_compare(x, y); });
    std::vector<int> expected = a;
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(sorted, expected) << "seed " << seed << " round " << round;
    for (std::size_t k = 0; k < a.size(); ++k) {
      ASSERT_EQ(a[static_cast<std::size_t>(new_to_old(static_cast<std::int64_t>(k)))], sorted[k]);
      ASSERT_EQ(old_to_new(new_to_old(static_cast<std::int64_t>(k))), static_cast<std::int64_t>(k));
    }
  }
}

TEST(ArrayOps, SearchesAndTheirBounds) {
  const std::vector<std::string> a = {"x", "y", "x"};
  EXPECT_EQ(Qorarray::index_of(a, std::string("x")), 0);
  EXPECT_EQ(Qorarray::index_of_last(a, std::string("x")), 2);
  // The extra index is where the search starts: forward from 1 finds the x at 2, and the backward
  // version below finds the one at 0.
  EXPECT_EQ(Qorarray::index_of2(a, std::string("x"), 1), 2);
  EXPECT_EQ(Qorarray::index_of2_last(a, std::string("x"), 1), 0);
  EXPECT_TRUE(Qorarray::mem(std::string("y"), a));
  EXPECT_FALSE(Qorarray::mem(std::string("z"), a));

  const auto is_y = [](const std::string& s) { return s == "y"; };
  EXPECT_EQ(Qorarray::find(is_y, a), 1);
  EXPECT_EQ(Qorarray::find_last(is_y, a), 1);

  EXPECT_THROW(Qorarray::index_of(a, std::string("z")), NotFound);
  EXPECT_THROW(Qorarray::find2(is_y, a, 2), NotFound);
  // Starting one step past the end, at 3 going forward or at -1 going backward, is a valid empty
  // search and reports NotFound. Starting beyond the opposite end, as in the last two checks, is
  // an index error.
  EXPECT_THROW(Qorarray::find2(is_y, a, 3), NotFound);
  EXPECT_THROW(Qorarray::find2_last(is_y, a, -1), NotFound);
  EXPECT_THROW(Qorarray::find_last(is_y, std::vector<std::string>{}), NotFound);
  EXPECT_EQ(invalid_text([&] { Qorarray::find2(is_y, a, -1); }), "index out of bounds");
  EXPECT_EQ(invalid_text([&] { Qorarray::index_of2_last(a, std::string("x"), 3); }), "index out of bounds");
}

TEST(ArrayOps, ExtremesQuantifiersAndFilter) {
  const auto icmp = [](int x, int y) { return Qorbasedata::structural_compare(x, y); };
  // Among equal extremes the lowest index is returned, for the minimum and the maximum alike.
  EXPECT_EQ(Qorarray::min_elt_idx(icmp, std::vector<int>{2, 1, 1}), 1);
  EXPECT_EQ(Qorarray::max_elt_idx(icmp, std::vector<int>{3, 1, 3}), 0);
  EXPECT_EQ(Qorarray::max_elt(icmp, std::vector<int>{3, 1, 4}), 4);
  // An empty input also gives 0, which is not a valid index there. Callers have to check the size
  // first; min_elt and max_elt fail when they read that element.
  EXPECT_EQ(Qorarray::min_elt_idx(icmp, std::vector<int>{}), 0);
  EXPECT_EQ(invalid_text([&] { Qorarray::min_elt(icmp, std::vector<int>{}); }), "index out of bounds");
  EXPECT_EQ(invalid_text([&] { Qorarray::max_elt(icmp, std::vector<int>{}); }), "index out of bounds");

  int calls = 0;
  const auto small = [&](std::int64_t, int x) {
    ++calls;
    return x < 3;
  };
  EXPECT_FALSE(Qorarray::forall(std::vector<int>{1, 5, 2}, small));
  // The walk ends at 5, the first element to fail. exists then adds two more calls, stopping at 1,
  // which makes four in total.
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(Qorarray::exists(std::vector<int>{5, 1, 2}, small));
  EXPECT_EQ(calls, 4);
  EXPECT_TRUE(Qorarray::forall(std::vector<int>{}, small));
  EXPECT_FALSE(Qorarray::exists(std::vector<int>{}, small));
  EXPECT_EQ(Qorarray::filter([](int x) { return x % 2 == 1; }, std::vector<int>{1, 2, 3, 5}),
            (std::vector<int>{1, 3, 5}));
  EXPECT_EQ(Qorarray::of_rev_list(std::vector<int>{1, 2, 3}), (std::vector<int>{3, 2, 1}));
}

TEST(ArrayOps, Formatting) {
  const auto dec = [](int x) { return std::to_string(x); };
  EXPECT_EQ(Qorarray::format(dec, std::vector<int>{1, 2, 3}), "[1, 2, 3]");
  EXPECT_EQ(Qorarray::format_plain(dec, std::vector<int>{1, 2, 3}), "1 2 3");
  EXPECT_EQ(Qorarray::format(dec, std::vector<int>{}), "[]");
  EXPECT_EQ(Qorarray::format_plain(dec, std::vector<int>{}), "");
  // The strings are opening, closing and separator, in that order; with one element the separator
  // does not appear.
  EXPECT_EQ(Qorarray::custom_format(dec, "O", "C", "S", std::vector<int>{7}), "O7C");
  const auto at = [](std::int64_t i, const std::string& s) { return std::to_string(i) + "=" + s; };
  EXPECT_EQ(Qorarray::formati(at, std::vector<std::string>{"a", "b"}), "[0=a, 1=b]");
  EXPECT_EQ(Qorarray::format_plaini(at, std::vector<std::string>{"a", "b"}), "0=a 1=b");
  EXPECT_EQ(Qorarray::IntArray::format(std::vector<std::int64_t>{-3, 0, 12}), "[-3, 0, 12]");
  // The integer variants need no element printer and accept int as well as 64-bit vectors.
  EXPECT_EQ(Qorarray::IntArray::format_plain(std::vector<int>{-1, 2}), "-1 2");
  EXPECT_EQ(Qorarray::IntArray::custom_format("<", ">", ";", std::vector<int>{1, 2}), "<1;2>");
}

TEST(ArrayOps, ShuffleDrawsBoundsNDownToOne) {
  const std::uint64_t seed = 99;
  const std::vector<char> a = {'a', 'b', 'c', 'd', 'e'};

  // The same draws made by hand give the same permutation.
  Qormaths::RandomUtils::seed(seed);
  std::vector<char> pool = a, expected;
  // Each round draws an index below bound, outputs that element and moves the last one of the
  // remaining pool into its place. For bound 5 and r = 1, b is output and e takes its slot. The
  // final round has just one candidate but still uses up a draw.
  for (std::int64_t bound = 5; bound >= 1; --bound) {
    const std::int64_t r = Qormaths::RandomUtils::draw_below(bound);
    expected.push_back(pool[static_cast<std::size_t>(r)]);
    pool[static_cast<std::size_t>(r)] = pool[static_cast<std::size_t>(bound - 1)];
  }
  const std::uint64_t after = Qormaths::RandomUtils::generator()();

  Qormaths::RandomUtils::seed(seed);
  EXPECT_EQ(Qorarray::shuffle(a), expected) << "seed " << seed;
  EXPECT_EQ(Qormaths::RandomUtils::generator()(), after) << "seed " << seed;
  // The result is a new vector; the input keeps its order.
  EXPECT_EQ(a, (std::vector<char>{'a', 'b', 'c', 'd', 'e'}));

  Qormaths::RandomUtils::seed(seed);
  EXPECT_EQ(Qorarray::shuffle(std::vector<char>{'x'}), std::vector<char>{'x'});
  Qormaths::RandomUtils::seed(seed);
  // Works out the generator's state after a single draw with bound 1, to show that shuffling one
  // element makes that draw too. Skipping it as a shortcut would alter the random numbers that
  // later code receives.
  Qormaths::RandomUtils::draw_below(1);
  const std::uint64_t after_one = Qormaths::RandomUtils::generator()();
  Qormaths::RandomUtils::seed(seed);
  Qorarray::shuffle(std::vector<char>{'x'});
  EXPECT_EQ(Qormaths::RandomUtils::generator()(), after_one);
}
