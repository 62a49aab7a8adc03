/*
 * Exercises the memo tables and the numbering table. A memo table runs its function once per
 * argument, where its comparator says which arguments are the same; the recursive kind also passes
 * the memoised function to the body so that inner calls share the results. A numbering table gives
 * values consecutive numbers from 0 in the order they are first seen and maps them back. Failures
 * and changes made during a run are checked for what they leave stored. The ordered and the hashed
 * form run through the same cases.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "qorlib/src/data/qorcache.hpp"

using Qorbasedata::comparator;

namespace {

// Wraps structural_compare for T as a comparator object, the form in which the tables take their
// order.
template <class T>
comparator<T> structural() {
  return comparator<T>(&Qorbasedata::structural_compare<T>);
}

// Texts equal when they differ only in letter case.
int caseless(const std::string& a, const std::string& b) {
  std::string x = a, y = b;
  // The cast to unsigned char is required: std::tolower is undefined for negative values other
  // than EOF, which a plain char can hold.
  for (char& c : x) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : y) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return Qorbasedata::structural_compare(x, y);
}

} // namespace

TEST(MemoTable, ComputesOncePerArgumentUnderItsComparator) {
  std::vector<std::string> calls;
  auto t = Qorcache::cache_function_make<std::string>(
      [&](const std::string& s) {
        calls.push_back(s);
        return s.size();
      },
      comparator<std::string>(caseless));
  EXPECT_EQ(Qorcache::cache_function_size(t), 0);
  auto m = Qorcache::cache_function_get(t);
  EXPECT_EQ(m("ab"), 2u);
  EXPECT_EQ(m("AB"), 2u);
  EXPECT_EQ(m("abc"), 3u);
  // "AB" is missing from the log because it equals "ab" here and was answered from the table; so
  // two entries serve three calls.
  EXPECT_EQ(calls, (std::vector<std::string>{"ab", "abc"}));
  EXPECT_EQ(Qorcache::cache_function_size(t), 2);
}

TEST(MemoTable, FailingComputationStoresNothing) {
  int calls = 0;
  auto t = Qorcache::cache_function_make<int>(
      [&](const int& x) {
        ++calls;
        if (x < 0) throw Qorexceptions::Failure("negative");
        return 2 * x;
      },
      structural<int>());
  auto m = t.get();
  EXPECT_THROW(m(-1), Qorexceptions::Failure);
  EXPECT_EQ(t.size(), 0);
  // The first failure left no entry, so the same argument runs the function again and fails again,
  // which gives two calls.
  EXPECT_THROW(m(-1), Qorexceptions::Failure);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(m(4), 8);
  EXPECT_EQ(t.size(), 1);
}

TEST(MemoTable, TwoArgumentsKeyByThePair) {
  int calls = 0;
  auto t = Qorcache::cache_function2_make<std::string, std::string>(
      [&](const std::string& a, const std::string& b) {
        ++calls;
        return a + b;
      },
      comparator<std::string>(caseless), structural<std::string>());
  auto m = Qorcache::cache_function2_get(t);
  EXPECT_EQ(m("x", "y"), "xy");
  EXPECT_EQ(m("X", "y"), "xy"); // equal under both comparators: stored result
  EXPECT_EQ(m("x", "Y"), "xY"); // differs under the second
  EXPECT_EQ(m("y", "y"), "yy");
  // Four lookups make three computations: ("X","y") finds the entry of ("x","y"), while "Y" is a
  // new key because the second comparator is case-sensitive.
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(Qorcache::cache_function2_size(t), 3);
}

TEST(RecursiveMemoTable, DistanceOverSharedDependenciesComputesEachOnce) {
  // Longest path to 0 in the DAG n -> n-1, n -> n-2 (n >= 2), 1 -> 0.
  using Table = Qorcache::recursive_memo_table<int, int>;
  std::map<int, int> calls;
  auto t = Table::cache_function_make(
      [&](const Table::memoised_type& m, const int& n) {
        ++calls[n];
        if (n == 0) return 0;
        if (n == 1) return 1 + m(0);
        const int a = m(n - 1);
        const int again = m(n - 1); // stored by now
        EXPECT_EQ(a, again);
        return 1 + std::max(a, m(n - 2));
      },
      structural<int>());
  auto dist = Table::cache_function_get(t);
  EXPECT_EQ(dist(30), 30);
  // Computing 30 reaches every argument from 0 to 30, which makes 31 entries.
  EXPECT_EQ(Table::cache_function_size(t), 31);
  for (const auto& [n, c] : calls) EXPECT_EQ(c, 1) << n;
}

TEST(RecursiveMemoTable, CycleFailsAndKeepsFinishedResults) {
  using Table = Qorcache::recursive_memo_table<int, int>;
  // 3 -> 2 -> 1 -> 3 is a cycle; 2 also needs 0, which finishes.
  auto t = Table::cache_function_make(
      [](const Table::memoised_type& m, const int& n) {
        // From 3 the calls go to 2, which first finishes 0, then to 1, which asks for 3 while it
        // is still being computed. That request raises the failure.
        if (n == 0) return 0;
        if (n == 2) m(0);
        return m(n == 1 ? 3 : n - 1) + 1;
      },
      structural<int>());
  auto m = Table::cache_function_get(t);
  try {
    m(3);
    FAIL() << "cycle not detected";
  } catch (const Qorexceptions::Failure& e) {
    EXPECT_STREQ(e.what(), "Qorcache.recursive_memo_table: cyclic dependency");
  }
  EXPECT_EQ(Table::cache_function_size(t), 1); // only 0 finished
  EXPECT_EQ(m(0), 0);
  // Starting at 1 enters the same cycle by another door: 1, 3, 2 and back to 1, with 0 now read
  // from the table.
  EXPECT_THROW(m(1), Qorexceptions::Failure); // nothing left marked in progress wrongly
  // cache_function makes a table and returns its memoised function in one step; here it sums 4 + 3
  // + 2 + 1 + 0 = 10.
  EXPECT_EQ(Table::cache_function(
                [](const Table::memoised_type& mm, const int& n) { return n <= 0 ? 0 : n + mm(n - 1); },
                structural<int>())(4),
            10);
}

namespace {

// Both kinds of numbering table must behave identically.
struct Kind {
  const char* name;
  bool hashed;
};
const Kind kinds[] = {{"ordered", false}, {"hashed", true}};

using Pair = std::pair<std::string, int>;

// Pairs are equal when their texts are: the number is a tag of the first copy.
Qorcache::numbering_table<Pair> pair_table(bool hashed) {
  comparator<Pair> by_text([](const Pair& a, const Pair& b) { return Qorbasedata::structural_compare(a.first, b.first); });
  // The hash reads only the text because equal values must hash equally. Including the number
  // would let {"a", 1} and {"a", 3} be numbered apart.
  if (hashed)
    return Qorcache::numbering_table<Pair>::make_hashed(
        by_text, [](const Pair& p) { return std::hash<std::string>()(p.first); }, Pair{"", -1});
  return Qorcache::numbering_table<Pair>::make(by_text, Pair{"", -1});
}

} // namespace

TEST(NumberingTable, FirstSeenNumbersAndFirstSeenValues) {
  for (const Kind& k : kinds) {
    auto t = pair_table(k.hashed);
    EXPECT_EQ(t.size(), 0) << k.name;
    EXPECT_EQ(t.encode({"a", 1}), 0) << k.name;
    t.touch({"b", 2});
    // An equal value neither takes a new number nor replaces the stored copy, so decode(0) below
    // still returns the tag 1, not 3.
    t.touch({"a", 3});
    EXPECT_EQ(t.encode({"b", 4}), 1) << k.name;
    EXPECT_EQ(t.encode({"c", 5}), 2) << k.name;
    EXPECT_EQ(t.size(), 3) << k.name;
    EXPECT_EQ(t.decode(0), (Pair{"a", 1})) << k.name;
    EXPECT_EQ(t.decode(1), (Pair{"b", 2})) << k.name;
    EXPECT_LT(t.compare(0, 2), 0) << k.name;
    EXPECT_EQ(t.compare(1, 1), 0) << k.name;
    // Valid numbers run from 0 to size - 1, so with three values 3 is just past the end and -1
    // just before the start.
    for (std::int64_t bad : {std::int64_t{3}, std::int64_t{-1}}) {
      try {
        t.decode(bad);
        ADD_FAILURE() << k.name;
      } catch (const Qorexceptions::InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "DynArray.get: index out of bounds") << k.name;
      }
      EXPECT_THROW(t.compare(0, bad), Qorexceptions::InvalidArgument) << k.name;
    }
  }
}

TEST(NumberingTable, BuildRecursivelyIsBreadthFirstInReportOrder) {
  const std::map<std::string, std::vector<std::string>> succ = {
      {"a", {"b", "c"}}, {"b", {"c", "d"}}, {"c", {"a"}}, {"d", {}}};
  for (const Kind& k : kinds) {
    auto t = pair_table(k.hashed);
    std::vector<std::string> expanded;
    // Expansion starts from values already in the table; an empty one has nothing to expand, so
    // the callback never runs.
    t.build_recursively([&](const Pair&, const std::function<bool(const Pair&)>&) { expanded.push_back("?"); });
    EXPECT_TRUE(expanded.empty()) << k.name;

    t.encode({"a", 0});
    t.build_recursively([&](const Pair& v, const std::function<bool(const Pair&)>& cb) {
      expanded.push_back(v.first);
      for (const std::string& s : succ.at(v.first)) cb({s, 0});
    });
    // "a" reports b and c, then "b" reports c again and d. Known values are not queued twice, so
    // the link from "c" back to "a" does not loop.
    EXPECT_EQ(expanded, (std::vector<std::string>{"a", "b", "c", "d"})) << k.name;
    std::vector<std::string> by_number;
    t.iterate()([&](const std::pair<std::int64_t, Pair>& p) {
      EXPECT_EQ(p.first, static_cast<std::int64_t>(by_number.size()));
      by_number.push_back(p.second.first);
      return true;
    });
    EXPECT_EQ(by_number, (std::vector<std::string>{"a", "b", "c", "d"})) << k.name;

    // The iterator-returning form of the expansion closes the table further.
    t.build_recursively([&](const Pair& v) -> Qorbasedata::cb_iterator<Pair> {
      // v is captured by copy because the returned iterator runs after the expansion call has
      // ended.
      return [v](const std::function<bool(const Pair&)>& cb) {
        if (v.first.size() < 3) cb({v.first + "x", 0});
      };
    });
    EXPECT_EQ(t.size(), 12) << k.name;
    EXPECT_EQ(t.decode(4).first, "ax") << k.name;
    EXPECT_EQ(t.decode(11).first, "dxx") << k.name;
  }
}

TEST(NumberingTable, IterateStopsAndSkipsValuesNumberedDuringTheRun) {
  auto t = pair_table(false);
  t.encode({"a", 0});
  t.encode({"b", 0});
  int visits = 0;
  t.iterate()([&](const std::pair<std::int64_t, Pair>&) {
    ++visits;
    return false;
  });
  EXPECT_EQ(visits, 1);
  visits = 0;
  t.iterate()([&](const std::pair<std::int64_t, Pair>& p) {
    ++visits;
    // "a!" and "b!" get numbers 2 and 3 while the run is going, yet it visits just the two values
    // present at its start.
    t.encode({p.second.first + "!", 0});
    return true;
  });
  EXPECT_EQ(visits, 2);
  EXPECT_EQ(t.size(), 4);
}

TEST(NumberingTable, FailingExpansionKeepsEarlierNumbers) {
  auto t = pair_table(false);
  t.encode({"a", 0});
  EXPECT_THROW(t.build_recursively([](const Pair& v, const std::function<bool(const Pair&)>& cb) {
    cb({v.first + "a", 0});
    if (v.first.size() == 3) throw Qorexceptions::Failure("stop");
  }),
               Qorexceptions::Failure);
  // "a" reports "aa", "aa" reports "aaa", and "aaa" reports "aaaa" before it throws. So four
  // values stay numbered, including the one reported by the failing expansion.
  EXPECT_EQ(t.size(), 4);
  EXPECT_EQ(t.encode({"aaa", 0}), 2);
}

TEST(NumberingTable, AgreesWithAReferenceMapOnRandomTuples) {
  using Tup = std::tuple<int, int, std::string>;
  const std::uint64_t seed = 2024;
  Qormaths::RandomUtils::seed(seed);
  auto ordered = Qorcache::numbering_table<Tup>::make(structural<Tup>(), Tup{});
  auto hashed = Qorcache::numbering_table<Tup>::make_hashed(
      structural<Tup>(),
      [](const Tup& t) {
        return std::hash<int>()(std::get<0>(t)) * 31 + std::hash<int>()(std::get<1>(t)) * 7 +
               std::hash<std::string>()(std::get<2>(t));
      },
      Tup{});
  std::map<Tup, std::int64_t> reference;
  for (int i = 0; i < 5000; ++i) {
    // The ranges 20, 20 and 3 allow 1200 different tuples, so 5000 steps are bound to repeat some
    // and test lookup as well as insertion.
    Tup v{static_cast<int>(Qormaths::RandomUtils::draw_below(20)), static_cast<int>(Qormaths::RandomUtils::draw_below(20)),
          std::string(static_cast<std::size_t>(Qormaths::RandomUtils::draw_below(3)), 'z')};
    // The size is read before emplace inserts, so a new tuple gets the next free number; for a
    // known one emplace changes nothing and returns the old number.
    const auto expected = reference.emplace(v, static_cast<std::int64_t>(reference.size())).first->second;
    ASSERT_EQ(ordered.encode(v), expected) << "seed " << seed << " step " << i;
    ASSERT_EQ(hashed.encode(v), expected) << "seed " << seed << " step " << i;
  }
  for (const auto& [v, n] : reference) {
    ASSERT_EQ(ordered.decode(n), v);
    ASSERT_EQ(hashed.decode(n), v);
  }
}
