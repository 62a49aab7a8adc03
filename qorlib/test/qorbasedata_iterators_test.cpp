/*
 * Checks callback iterators and lazy lists, above all how much work each one does and when. An
 * iterator here is a function that hands elements to a consumer until the consumer answers false.
 * Counting sources and consumers that stop after a set number of calls show whether combinators
 * pass a stop on, leave later sources untouched and start afresh on each run. The lazy list tests
 * count step calls in the same way to show that tails are computed anew on each request.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qorlib/src/data/qorbasedata.hpp"

using namespace Qorbasedata;
using Qorbasedata::Iterators::of_list;
using Qorbasedata::Iterators::to_list;
using IntIt = cb_iterator<int>;

namespace {
// An iterator that counts how many elements it presented.
IntIt counted(std::vector<int> xs, int& presented) {
  // presented is held by reference and must outlive the iterator. It is raised before the callback
  // runs, so the element on which a consumer stops is counted too.
  return [xs, &presented](const std::function<bool(const int&)>& cb) {
    for (int x : xs) {
      ++presented;
      if (!cb(x)) return;
    }
  };
}
// A consumer that records what it gets and answers false on the n-th call.
template <class E>
std::function<bool(const E&)> stop_at(std::vector<E>& seen, std::size_t n) {
  // The answer depends on the size of seen, so seen has to be empty at the start of a run. With n
  // = 2 the first call answers true and the second false.
  return [&seen, n](const E& e) {
    seen.push_back(e);
    return seen.size() < n;
  };
}
} // namespace

TEST(Iterators, QueriesOnEmptyAndNonEmpty) {
  const IntIt none = of_list(std::vector<int>{});
  EXPECT_TRUE(Iterators::is_empty(none));
  EXPECT_EQ(Iterators::cardinal(none), 0);
  EXPECT_TRUE(to_list(none).empty());
  // With no element the start value comes back unchanged. Likewise exists is false and forall is
  // true whatever the predicate says, and only first has no answer to give and throws.
  EXPECT_EQ(Iterators::fold(none, [](int e, int a) { return e + a; }, 42), 42);
  EXPECT_FALSE(Iterators::exists(none, [](int) { return true; }));
  EXPECT_TRUE(Iterators::forall(none, [](int) { return false; }));
  EXPECT_THROW(Iterators::first(none), Qorexceptions::NotFound);

  int presented = 0;
  const IntIt some = counted({4, 5, 6}, presented);
  EXPECT_FALSE(Iterators::is_empty(some));
  // One element is enough to decide that the iterator is not empty, so the run stops there.
  EXPECT_EQ(presented, 1);
  EXPECT_EQ(Iterators::first(some), 4);
  EXPECT_EQ(Iterators::cardinal(some), 3);
  presented = 0;
  EXPECT_TRUE(Iterators::exists(some, [](int x) { return x == 5; }));
  // The search ends at 5, the second element, and 6 is not presented. forall stops at the same
  // place, because 5 is its first counterexample.
  EXPECT_EQ(presented, 2);
  presented = 0;
  EXPECT_FALSE(Iterators::forall(some, [](int x) { return x < 5; }));
  EXPECT_EQ(presented, 2);
  auto rev = Iterators::fold(
      some,
      [](int e, std::vector<int> acc) {
        // Each element goes in front of the earlier ones, so a fold from left to right yields the
        // reversed list 6, 5, 4.
        acc.insert(acc.begin(), e);
        return acc;
      },
      std::vector<int>{});
  EXPECT_EQ(rev, (std::vector<int>{6, 5, 4}));
  std::vector<int> seen;
  Iterators::iter(some, [&seen](int x) { seen.push_back(x); });
  EXPECT_EQ(seen, (std::vector<int>{4, 5, 6}));
}

TEST(Iterators, ProducersReplayAndStop) {
  EXPECT_EQ(to_list(of_list(std::vector<int>{1, 2, 3})), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Iterators::to_array(Iterators::of_array(std::vector<int>{3, 2})), (std::vector<int>{3, 2}));
  std::vector<int> seen;
  of_list(std::vector<int>{1, 2, 3})(stop_at(seen, 1));
  EXPECT_EQ(seen, (std::vector<int>{1}));
  seen.clear();
  Iterators::singleton(7)([&seen](const int& x) {
    seen.push_back(x);
    return false;
  });
  EXPECT_EQ(seen, (std::vector<int>{7}));

  // The array's length is read when a run starts.
  auto arr = std::make_shared<std::vector<int>>(std::vector<int>{1, 2});
  // The iterator shares the array instead of copying it, so the 3 appended afterwards is part of
  // the next run.
  auto it = Iterators::of_array(arr);
  arr->push_back(3);
  EXPECT_EQ(to_list(it), (std::vector<int>{1, 2, 3}));
  // Shrinking the array during a run is an error, not a read past its end.
  EXPECT_THROW(it([&arr](const int&) {
    // The array is emptied while its first element is being presented. The consumer asks to go on,
    // and the next access must be caught.
    arr->clear();
    return true;
  }),
               Qorexceptions::InvalidArgument);
}

TEST(Iterators, ExplicitRunsItsSourceOnce) {
  int presented = 0;
  auto ex = Iterators::explicit_(counted({1, 2}, presented));
  // The source runs while explicit_ is being built, before anyone asks for an element. Later runs
  // replay the stored elements, so the count stays at 2.
  EXPECT_EQ(presented, 2);
  EXPECT_EQ(to_list(ex), (std::vector<int>{1, 2}));
  EXPECT_EQ(to_list(ex), (std::vector<int>{1, 2}));
  EXPECT_EQ(presented, 2);
}

TEST(Iterators, OfFullIteratorWalksToTheEnd) {
  int walked = 0;
  // A full iterator has no way to be stopped, since its callback returns nothing. The adapter
  // therefore lets it walk through all three elements and withholds those after the stop.
  full_iterator<int> g = [&walked](const std::function<void(const int&)>& f) {
    for (int x : {1, 2, 3}) {
      ++walked;
      f(x);
    }
  };
  std::vector<int> seen;
  Iterators::of_full_iterator(g)(stop_at(seen, 1));
  EXPECT_EQ(seen, (std::vector<int>{1}));
  EXPECT_EQ(walked, 3);
}

TEST(Iterators, MapFilterAttachSecondIfFirstEmpty) {
  auto doubled = Iterators::map([](int x) { return std::to_string(2 * x); }, of_list(std::vector<int>{1, 2}));
  EXPECT_EQ(to_list(doubled), (std::vector<std::string>{"2", "4"}));
  int tested = 0;
  auto odd = Iterators::filter(
      [&tested](int x) {
        ++tested;
        return x % 2 == 1;
      },
      of_list(std::vector<int>{1, 2, 3, 5}));
  std::vector<int> seen;
  odd(stop_at(seen, 2));
  EXPECT_EQ(seen, (std::vector<int>{1, 3}));
  // 1, 2 and 3 are tested, and the consumer stops on 3, so 5 does not reach the predicate.
  EXPECT_EQ(tested, 3);

  int second = 0;
  seen.clear();
  Iterators::attach(of_list(std::vector<int>{1, 2, 3}), counted({9}, second))(stop_at(seen, 2));
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  // The stop came inside the first iterator, so the second one was not started.
  EXPECT_EQ(second, 0);
  EXPECT_EQ(to_list(Iterators::attach(of_list(std::vector<int>{}), of_list(std::vector<int>{8, 9}))),
            (std::vector<int>{8, 9}));
  EXPECT_EQ(to_list(Iterators::attach(of_list(std::vector<int>{1}), of_list(std::vector<int>{2}))),
            (std::vector<int>{1, 2}));

  seen.clear();
  Iterators::second_if_first_empty(of_list(std::vector<int>{1, 2}), counted({9}, second))(stop_at(seen, 1));
  EXPECT_EQ(seen, (std::vector<int>{1}));
  // The first iterator presented an element, so the second stays unused, even though the consumer
  // stopped early.
  EXPECT_EQ(second, 0);
  EXPECT_EQ(to_list(Iterators::second_if_first_empty(of_list(std::vector<int>{1}), of_list(std::vector<int>{2}))),
            (std::vector<int>{1}));
  EXPECT_EQ(to_list(Iterators::second_if_first_empty(of_list(std::vector<int>{}), of_list(std::vector<int>{2}))),
            (std::vector<int>{2}));
}

TEST(Iterators, FlattenAndOptionIterator) {
  auto its = of_list(std::vector<IntIt>{of_list(std::vector<int>{1, 2}), of_list(std::vector<int>{}),
                                        of_list(std::vector<int>{3})});
  EXPECT_EQ(to_list(Iterators::flatten(its)), (std::vector<int>{1, 2, 3}));
  std::vector<int> seen;
  Iterators::flatten(its)(stop_at(seen, 2));
  // The stop falls on the last element of the first inner iterator and must still end the outer
  // walk; otherwise 3 would follow.
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));

  auto opts = to_list(Iterators::option_iterator(of_list(std::vector<int>{}))).size();
  EXPECT_EQ(opts, 1u);
  // The empty option comes first, then the elements. An empty source thus still yields one entry,
  // and a consumer that stops on it keeps the source from starting.
  EXPECT_EQ(to_list(Iterators::option_iterator(of_list(std::vector<int>{5}))),
            (std::vector<std::optional<int>>{std::nullopt, 5}));
  int presented = 0;
  Iterators::option_iterator(counted({1}, presented))([](const std::optional<int>&) { return false; });
  EXPECT_EQ(presented, 0);
}

TEST(Iterators, ProductsStopOnTheSharedFlag) {
  using PI = std::pair<int, char>;
  auto a = of_list(std::vector<int>{1, 2});
  auto b = Iterators::of_list(std::vector<char>{'x', 'y'});
  // The first iterator is the outer loop: 1 is paired with both letters before 2 is taken.
  EXPECT_EQ(to_list(Iterators::product(a, b)), (std::vector<PI>{{1, 'x'}, {1, 'y'}, {2, 'x'}, {2, 'y'}}));
  std::vector<PI> seen;
  Iterators::product(a, b)(stop_at(seen, 2));
  EXPECT_EQ(seen.size(), 2u);

  // An empty inner iterator: nothing presented, the outer one walked fully.
  int outer = 0;
  EXPECT_TRUE(to_list(Iterators::product(counted({1, 2, 3}, outer), Iterators::of_list(std::vector<char>{}))).empty());
  // No pair was made, so no consumer could ask for a stop, and the outer iterator runs through its
  // three elements.
  EXPECT_EQ(outer, 3);
  int inner = 0;
  auto counting_inner = cb_iterator<char>([&inner](const std::function<bool(const char&)>& cb) {
    ++inner;
    cb('z');
  });
  EXPECT_TRUE(to_list(Iterators::product(of_list(std::vector<int>{}), counting_inner)).empty());
  // The inner iterator is started once per outer element, so here not at all.
  EXPECT_EQ(inner, 0);

  // The consumer is not called again even by an outer iterator that goes on.
  auto stubborn = IntIt([](const std::function<bool(const int&)>& cb) {
    cb(1);
    cb(2);
  });
  std::vector<PI> after;
  Iterators::product(stubborn, b)(stop_at(after, 1));
  // stubborn ignores the false answer and presents 2 as well. The product has to remember the stop
  // by itself, or a second pair would arrive.
  EXPECT_EQ(after.size(), 1u);

  std::vector<int> asked;
  auto dep = Iterators::depend_product(of_list(std::vector<int>{1, 2, 3}), [&asked](int x) {
    asked.push_back(x);
    return of_list(std::vector<int>{x, 10 * x});
  });
  std::vector<std::pair<int, int>> got;
  dep(stop_at(got, 3));
  // The third pair is (2, 2), on which the consumer stops, so no inner iterator is requested for
  // 3.
  EXPECT_EQ(asked, (std::vector<int>{1, 2}));
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{1, 1}, {1, 10}, {2, 2}}));

  auto mp = Iterators::mapped_product(of_list(std::vector<int>{1, 2}),
                                      [](int x) { return of_list(std::vector<int>{x, 10 * x}); });
  // Only the inner elements are passed on; the outer ones merely choose the inner iterator.
  EXPECT_EQ(to_list(mp), (std::vector<int>{1, 10, 2, 20}));
}

TEST(Iterators, ErrorsPassThroughAndRunsStayIndependent) {
  auto it = Iterators::attach(of_list(std::vector<int>{1, 2}), of_list(std::vector<int>{3}));
  EXPECT_THROW(it([](const int& x) -> bool {
    if (x == 2) throw Qorexceptions::Failure("stop");
    return true;
  }),
               Qorexceptions::Failure);
  // The exception left the first run after element 2. A new run starts from the beginning, so the
  // iterator keeps no position between runs.
  EXPECT_EQ(to_list(it), (std::vector<int>{1, 2, 3}));
}

// ---------------------------------------------------------------------------
// Lazy lists

TEST(LazyList, EmptyAndSingleton) {
  auto none = LazyList::of_list(std::vector<int>{});
  EXPECT_TRUE(LazyList::empty(none));
  EXPECT_THROW(LazyList::head(none), Qorexceptions::NotFound);
  EXPECT_THROW(LazyList::tail(none), Qorexceptions::NotFound);
  EXPECT_THROW(LazyList::next(none), Qorexceptions::NotFound);
  auto one = LazyList::singleton(std::string("x"));
  EXPECT_EQ(LazyList::to_list(one), (std::vector<std::string>{"x"}));
  EXPECT_TRUE(LazyList::empty(LazyList::tail(one)));
  // next returns the remaining list first and the head second.
  auto [rest, h] = LazyList::next(LazyList::of_list(std::vector<int>{4, 5}));
  EXPECT_EQ(h, 4);
  EXPECT_EQ(LazyList::head(rest), 5);
}

TEST(LazyList, ArrayElementsAreReadWhenCellsAreMade) {
  auto arr = std::make_shared<std::vector<int>>(std::vector<int>{1, 2, 3});
  auto l = LazyList::of_array(arr);
  (*arr)[1] = 20;
  // The second cell is made only during this walk, so it picks up the 20 written after the list
  // was created.
  EXPECT_EQ(LazyList::to_list(l), (std::vector<int>{1, 20, 3}));
  EXPECT_EQ(LazyList::to_list(LazyList::of_array(std::vector<int>{7, 8})), (std::vector<int>{7, 8}));
}

TEST(LazyList, NothingIsMemoised) {
  int steps = 0;
  auto l = LazyList::make(
      [&steps](const int& s) -> std::optional<std::pair<int, int>> {
        ++steps;
        if (s >= 3) return std::nullopt;
        return std::pair<int, int>(s + 1, s);
      },
      0);
  // make runs the step function once straight away to get the first cell. Each of the two tail
  // calls then runs it again, giving 3.
  EXPECT_EQ(steps, 1);
  LazyList::tail(l);
  LazyList::tail(l);
  EXPECT_EQ(steps, 3);

  int mapped = 0;
  auto m = LazyList::map(
      [&mapped](int x) {
        ++mapped;
        return x * 2;
      },
      LazyList::of_list(std::vector<int>{1, 2, 3}));
  EXPECT_EQ(LazyList::to_list(m), (std::vector<int>{2, 4, 6}));
  // Three elements cost three calls in total. The two tail calls afterwards each map the second
  // element again, which brings the count to 5.
  EXPECT_EQ(mapped, 3);
  LazyList::tail(m);
  LazyList::tail(m);
  EXPECT_EQ(mapped, 5);

  // A stop on the first element produces no second cell.
  steps = 0;
  // This list has no end, so to_iterator must not compute a tail before the consumer has agreed to
  // continue.
  auto fresh = LazyList::make(
      [&steps](const int& s) -> std::optional<std::pair<int, int>> {
        ++steps;
        return std::pair<int, int>(s + 1, s);
      },
      0);
  LazyList::to_iterator(fresh)([](const int&) { return false; });
  EXPECT_EQ(steps, 1);
}

TEST(LazyList, LongListsWalkIteratively) {
  // A million cells would be likely to exhaust the stack if each one took a nested call, so the
  // walk has to be a loop, also through map.
  const int n = 1000000;
  auto l = LazyList::make(
      [n](const int& s) -> std::optional<std::pair<int, int>> {
        if (s >= n) return std::nullopt;
        return std::pair<int, int>(s + 1, s);
      },
      0);
  EXPECT_EQ(Iterators::cardinal(LazyList::to_iterator(l)), n);
  EXPECT_EQ(LazyList::to_list(LazyList::map([](int x) { return x + 1; }, l)).back(), n);
}

TEST(LazyList, DefaultOrderTreatsCellsAsFunctionValues) {
  auto a = LazyList::of_list(std::vector<int>{1}), b = LazyList::of_list(std::vector<int>{1});
  // The empty list sorts before a non-empty one, and a list equals itself. Lists a and b hold the
  // same element but have separately made cells, and functions cannot be compared by content, so
  // the last comparison throws.
  EXPECT_EQ(structural_compare(lazy_list<int>(), a), -1);
  EXPECT_EQ(structural_compare(a, a), 0);
  EXPECT_THROW(structural_compare(a, b), Qorexceptions::InvalidArgument);
}
