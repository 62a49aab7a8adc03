#include <gtest/gtest.h>

#include <cmath>

#include "qorlib/src/utils/qortiming.hpp"

using namespace Qortiming;

namespace {
// Burns processor time until the clock has visibly moved.
void spend() {
  const double until = clock_now() + 0.002;
  volatile unsigned x = 0;
  while (clock_now() < until) x = x + 1;
}
} // namespace

TEST(Timers, FreshTimers) {
  const timer t = init(false);
  EXPECT_FALSE(state(t));
  EXPECT_EQ(read(t), 0.0);
  EXPECT_EQ(run_count(t), 0);
  EXPECT_EQ(format(t), "0.00 sec");
  EXPECT_TRUE(std::isnan(read_avg(t)));
  EXPECT_EQ(format_avg(t), "nan sec");

  timer s = init(true);
  EXPECT_TRUE(state(s));
  EXPECT_EQ(run_count(s), 1);
  start(s);
  EXPECT_EQ(s.nesting, 2);
  EXPECT_EQ(run_count(s), 1);
}

TEST(Timers, NestedStartsMakeOneRunFromTheFirstStart) {
  timer t = init(false);
  start(t);
  const double first = t.last_start;
  spend();
  start(t);
  stop(t);
  EXPECT_TRUE(state(t));
  EXPECT_EQ(run_count(t), 1);
  EXPECT_EQ(t.last_start, first);
  stop(t);
  EXPECT_FALSE(state(t));
  EXPECT_GT(read(t), 0.0);
  const double once = read(t);
  EXPECT_EQ(read(t), once);  // a stopped timer does not move
}

TEST(Timers, StopOnAStoppedTimerGoesBelowZero) {
  timer t = init(false);
  stop(t);
  EXPECT_EQ(t.nesting, -1);
  EXPECT_EQ(read(t), 0.0);
  start(t);  // back to 0: no run, no clock reading
  EXPECT_EQ(t.nesting, 0);
  EXPECT_EQ(run_count(t), 0);
  EXPECT_EQ(t.last_start, 0.0);
  EXPECT_FALSE(state(t));
}

TEST(Timers, IncrementByAddsCompletedRunsOnly) {
  timer other = init(false);
  start(other);
  spend();
  stop(other);
  const double done = read(other);
  start(other);  // an unfinished second run
  spend();
  timer t = init(false);
  increment_by(t, other);
  EXPECT_EQ(run_count(t), 2);
  EXPECT_EQ(read(t), done);
  EXPECT_FALSE(state(t));
}

TEST(Timers, FormatsTwoDecimals) {
  timer t = init(false);
  t.accumulated = 1.5;
  EXPECT_EQ(format(t), "1.50 sec");
  t.runs = 2;
  EXPECT_EQ(format_avg(t), "0.75 sec");
  t.accumulated = 1e300;
  EXPECT_EQ(format(t).size(), 301u + 3u + 4u);
}

TEST(Timers, HooksRunOutsideTheMeasuredStretchNewestFirst) {
  timer t = init(false);
  std::vector<std::string> calls;
  register_start_hook(t, [&](timer& x) { calls.push_back("start1 nesting " + std::to_string(x.nesting)); });
  register_start_hook(t, [&](timer&) { calls.push_back("start2"); });
  register_stop_hook(t, [&](timer& x) { calls.push_back("stop1 nesting " + std::to_string(x.nesting)); });
  start(t);
  stop(t);
  EXPECT_EQ(calls, (std::vector<std::string>{"start2", "start1 nesting 0", "stop1 nesting 0"}));
}

TEST(Timers, TimedFunctionStopsOnlyOnSuccess) {
  timer t = init(false);
  EXPECT_EQ(timed_function(t, [](int x) { return x * 2; }, 21), 42);
  EXPECT_FALSE(state(t));
  EXPECT_EQ(run_count(t), 1);
  EXPECT_THROW(timed_function(t, [](int) -> int { throw std::runtime_error("f"); }, 0), std::runtime_error);
  EXPECT_TRUE(state(t));
  EXPECT_EQ(t.nesting, 1);
}
