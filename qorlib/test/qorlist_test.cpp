/*
 * Pins what the list helpers promise beyond their plain results: text layout, comparison results,
 * the order in which callbacks run and what empty input gives. The tests share no state and pass
 * small literal lists straight to the helpers. Callbacks that record their arguments reveal
 * evaluation order, which a returned list cannot show.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorlib/src/data/qorlist.hpp"

using namespace Qorlist;
using Qorbasedata::comparator;
using Qorbasedata::Comparators::default_;

namespace {
const Qorbasedata::formatter<int> int_text = [](const int& x) { return std::to_string(x); };
}

TEST(Qorlist, Formats) {
  EXPECT_EQ(format(int_text)({}), "[]");
  EXPECT_EQ(format(int_text)({1, 2, 3}), "[1, 2, 3]");
  EXPECT_EQ(format_plain(int_text)({4}), "4");
  EXPECT_EQ(format_plain(int_text)({4, 5}), "4 5");
  EXPECT_EQ(custom_format(int_text, "<", ">", ";", std::vector<int>{1, 2}), "<1;2>");
  EXPECT_EQ(format_int({-1, 20}), "[-1, 20]");
  EXPECT_EQ(format_plain_int({}), "");
  EXPECT_EQ(custom_format_int("{", "}", "|", {0, -3}), "{0|-3}");
}

TEST(Qorlist, InitCallsFromTheLastIndex) {
  std::vector<std::int64_t> calls;
  auto l = init(3, [&calls](std::int64_t i) {
    calls.push_back(i);
    return 10 * i;
  });
  // The callback sees 2, 1, 0 although the result is in index order, so a callback with side
  // effects depends on this.
  EXPECT_EQ(calls, (std::vector<std::int64_t>{2, 1, 0}));
  EXPECT_EQ(l, (std::vector<std::int64_t>{0, 10, 20}));
  // A negative count gives an empty list, not a failure.
  EXPECT_TRUE(init(-2, [](std::int64_t i) { return i; }).empty());
  EXPECT_EQ(make(2, std::string("a")), (std::vector<std::string>{"a", "a"}));
  EXPECT_TRUE(make(-1, 0).empty());
}

TEST(Qorlist, CompareListsIsLengthFirst) {
  EXPECT_LT(compare_lists(default_<int>(), std::vector<int>{}, std::vector<int>{0}), 0);
  EXPECT_EQ(compare_lists(default_<int>(), std::vector<int>{1, 2}, std::vector<int>{1, 2}), 0);
  EXPECT_GT(compare_lists(default_<int>(), std::vector<int>{1, 5}, std::vector<int>{1, 3}), 0);
  // One element against two: the shorter list is smaller even though 9 > 1, because lengths are
  // compared before elements.
  EXPECT_LT(compare_lists(default_<int>(), std::vector<int>{9}, std::vector<int>{1, 1}), 0);
  comparator<int> seven([](int a, int b) { return a == b ? 0 : -7; });
  // The element comparator's -7 comes back as it is, not reduced to -1.
  EXPECT_EQ(compare_lists(seven, std::vector<int>{1, 2}, std::vector<int>{1, 3}), -7);
}

TEST(Qorlist, ExtremesKeepTheFirstOfEquals) {
  using P = std::pair<int, char>;
  comparator<P> by_first([](const P& a, const P& b) { return a.first - b.first; });
  // Keys 1 and 3 each occur twice, so the letter shows which of the equal elements was picked.
  std::vector<P> l{{2, 'a'}, {1, 'b'}, {3, 'c'}, {1, 'd'}, {3, 'e'}};
  EXPECT_EQ(min_elt(by_first, l), (P{1, 'b'}));
  EXPECT_EQ(max_elt(by_first)(l), (P{3, 'c'}));
  // When all elements tie, both extremes must return the first one.
  comparator<P> all_equal([](const P&, const P&) { return 0; });
  EXPECT_EQ(min_elt(all_equal, l), (P{2, 'a'}));
  EXPECT_EQ(max_elt(all_equal)(l), (P{2, 'a'}));
  try {
    min_elt(by_first, std::vector<P>{});
    FAIL();
  } catch (const Qorexceptions::Failure& e) {
    EXPECT_STREQ(e.what(), "tl");
  }
  EXPECT_THROW(max_elt(by_first)({}), Qorexceptions::Failure);
}

TEST(Qorlist, IntersperseIteriFilterMap) {
  EXPECT_EQ(intersperse(0, std::vector<int>{1, 2}), (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(intersperse(0, std::vector<int>{1}), (std::vector<int>{1}));
  EXPECT_TRUE(intersperse(0, std::vector<int>{}).empty());
  std::vector<std::pair<std::int64_t, int>> seen;
  iteri([&seen](std::int64_t i, int x) { seen.push_back({i, x}); }, std::vector<int>{7, 8});
  EXPECT_EQ(seen, (std::vector<std::pair<std::int64_t, int>>{{0, 7}, {1, 8}}));
  std::vector<int> order;
  auto r = filter_map(
      [&order](int x) -> std::optional<int> {
        order.push_back(x);
        if (x % 2) return x * 10;
        return std::nullopt;
      },
      std::vector<int>{1, 2, 3});
  // Elements are visited from the back, yet the kept results 10 and 30 stay in input order.
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(r, (std::vector<int>{10, 30}));
}
