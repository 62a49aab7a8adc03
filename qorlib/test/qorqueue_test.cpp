/*
 * Checks that the plain queue built from lists, arrays and sets hands elements out in source
 * order, and that the unique queue ignores an element that is still waiting yet accepts it again
 * once taken. Fixed cases come first; the last test runs three unique queues in step with a
 * std::deque that follows the same rule, so a wrong order or a lost element shows at the next
 * take.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "qorlib/src/data/qormaths.hpp"
#include "qorlib/src/data/qorqueue.hpp"

namespace {

template <class E>
std::vector<E> drain(Qorqueue::queue<E> q) {
  std::vector<E> out;
  while (!q.is_empty()) out.push_back(q.take());
  return out;
}

} // namespace

TEST(Queue, BuildersKeepSourceOrder) {
  EXPECT_TRUE(Qorqueue::of_list(std::vector<int>{}).is_empty());
  EXPECT_EQ(drain(Qorqueue::of_array(std::vector<int>{3, 1, 2})), (std::vector<int>{3, 1, 2}));
  auto q = Qorqueue::of_list(std::vector<std::string>{"a", "b"});
  EXPECT_EQ(q.length(), 2);
  EXPECT_EQ(q.peek(), "a");
  EXPECT_EQ(drain(q), (std::vector<std::string>{"a", "b"}));
  auto s = Qorset::TreeSet<int>::of_list_def({3, 1, 2});
  EXPECT_EQ(drain(Qorqueue::of_plainset(s)), (std::vector<int>{1, 2, 3}));
  // b - a is negative when a is the larger, so this set walks 3, 2, 1 and the queue must follow
  // the set's order, not the numeric one.
  auto down = Qorset::TreeSet<int>::of_list(Qorbasedata::comparator<int>([](const int& a, const int& b) { return b - a; }),
                                            {3, 1, 2});
  EXPECT_EQ(drain(Qorqueue::of_plainset(down)), (std::vector<int>{3, 2, 1}));
  Qorqueue::queue<int> empty;
  EXPECT_THROW(empty.take(), Qorqueue::Empty);
  EXPECT_THROW(empty.peek(), Qorqueue::Empty);
}

TEST(UniqueQueue, SkipsWaitingElementsButRequeuesTakenOnes) {
  auto q = Qorqueue::create<int>();
  Qorqueue::add(1, q);
  Qorqueue::add(2, q);
  // 1 is still waiting, so this add is dropped; otherwise the takes would give 1, 2, 1.
  Qorqueue::add(1, q);
  EXPECT_EQ(Qorqueue::take(q), 1);
  EXPECT_EQ(Qorqueue::take(q), 2);
  EXPECT_TRUE(Qorqueue::is_empty(q));

  Qorqueue::add(1, q);
  EXPECT_EQ(Qorqueue::take(q), 1);
  Qorqueue::add(1, q);
  EXPECT_EQ(Qorqueue::take(q), 1);
  try {
    Qorqueue::take(q);
    FAIL();
  } catch (const Qorqueue::Empty& e) {
    EXPECT_STREQ(e.what(), "Qorqueue.take: empty queue");
  }
}

TEST(UniqueQueue, EqualValuesBuiltSeparatelyAreOneElement) {
  using P = std::pair<std::string, std::vector<int>>;
  auto q = Qorqueue::unique_queue<P>::create();
  q.add(P{"x", {1, 2}});
  // Separate objects with equal contents count as one waiting element, while the {1} vector below
  // makes a different one, hence length 2.
  q.add(P{std::string("x"), std::vector<int>{1, 2}});
  q.add(P{"x", {1}});
  EXPECT_EQ(q.length(), 2);
  EXPECT_EQ(q.take(), (P{"x", {1, 2}}));
  q.add(P{"x", {1, 2}});
  EXPECT_EQ(q.take(), (P{"x", {1}}));
  EXPECT_EQ(q.take(), (P{"x", {1, 2}}));
}

TEST(UniqueQueue, AgreesWithAReferenceModel) {
  // Hash-backed (integers, texts) and ordered (pairs) waiting sets alike.
  const std::uint64_t seed = 31337;
  Qormaths::RandomUtils::seed(seed);
  Qorqueue::unique_queue<int> ints;
  Qorqueue::unique_queue<std::string> texts;
  Qorqueue::unique_queue<std::pair<int, int>> pairs;
  std::deque<int> model;
  for (int step = 0; step < 20000; ++step) {
    if (Qormaths::RandomUtils::draw_below(3) > 0) {
      const int x = static_cast<int>(Qormaths::RandomUtils::draw_below(50));
      ints.add(x);
      texts.add(std::to_string(x));
      // Dividing by 7 maps distinct numbers to distinct pairs, for example 23 to {3, 2} and 24 to
      // {3, 3}, so a pair repeats exactly when x repeats.
      pairs.add({x / 7, x % 7});
      if (std::find(model.begin(), model.end(), x) == model.end()) model.push_back(x);
    } else if (!model.empty()) {
      const int x = model.front();
      model.pop_front();
      ASSERT_EQ(ints.take(), x) << "seed " << seed << " step " << step;
      ASSERT_EQ(texts.take(), std::to_string(x)) << "seed " << seed << " step " << step;
      ASSERT_EQ(pairs.take(), std::make_pair(x / 7, x % 7)) << "seed " << seed << " step " << step;
    } else {
      ASSERT_TRUE(ints.is_empty());
      ASSERT_THROW(ints.take(), Qorqueue::Empty);
    }
  }
}
