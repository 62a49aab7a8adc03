/*
 * Checks nesting, run counts and elapsed time of Qortiming timers, then timing objects, which pass
 * their starts and stops on to a parent, and the profiler, which keeps an entry count and a timer
 * per name. A run opens when nesting goes from 0 to 1 and closes when it returns to 0; the results
 * expected of parents and profiler entries follow from that rule. Tests that need a duration above
 * zero call spend between start and stop.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/utils/qortiming.hpp"

using namespace Qortiming;

namespace {
// Burns processor time until the clock has visibly moved.
void spend() {
  // Waiting for 2 ms of clock_now time lets the tests demand a duration above 0 without guessing
  // an iteration count.
  const double until = clock_now() + 0.002;
  // Volatile keeps the increments from being optimised away, and unsigned lets x wrap without
  // undefined behaviour.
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
  // With no runs the average is NaN, which compares unequal even to itself, so EXPECT_EQ could not
  // check it.
  EXPECT_TRUE(std::isnan(read_avg(t)));
  EXPECT_EQ(format_avg(t), "nan sec");

  timer s = init(true);
  EXPECT_TRUE(state(s));
  EXPECT_EQ(run_count(s), 1);
  // Starting a running timer only deepens the nesting, from 1 to 2; a run is counted when it
  // opens.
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
  // Nesting drops from 2 to 1, so the run stays open until the second stop.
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
  // Nesting may go negative: the surplus stop is remembered and cancels the next start.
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
  // Runs are counted at their start, so the 2 includes the open second run, while the time added
  // covers just the first.
  EXPECT_EQ(run_count(t), 2);
  EXPECT_EQ(read(t), done);
  EXPECT_FALSE(state(t));
}

// Stretches far shorter than the clock's resampling interval still add up to
// the share of processor time they take.
TEST(Timers, ManyShortRunsAddUpToTheirShare) {
  // Each stretch is far shorter than the clock's resample interval and far
  // longer than a timer call, whose own cost would otherwise weigh on one
  // side (more so on a loaded machine). The share is right on average; a
  // loaded machine that preempts the run in long slices can put one attempt
  // far off, while a bias would put every attempt off.
  std::vector<std::string> attempts;
  for (int attempt = 0; attempt < 3; ++attempt) {
    timer inner = init(false);
    timer outer = init(true);
    volatile unsigned x = 0;
    for (int round = 0; round < 30000; ++round) {
      // Outer covers both loops and inner only the first, 1000 of 2000 increments, so the share
      // should lie near 0.5.
      start(inner);
      for (int i = 0; i < 1000; ++i) x = x + 1;
      stop(inner);
      for (int i = 0; i < 1000; ++i) x = x + 1;
    }
    stop(outer);
    ASSERT_EQ(run_count(inner), 30000);
    ASSERT_GT(read(outer), 0.0);
    const double share = read(inner) / read(outer);
    // One attempt within the band is enough; the test fails only when all three miss it.
    if (share > 0.3 && share < 0.7) break;
    attempts.push_back(std::to_string(read(inner)) + " of " + std::to_string(read(outer)));
  }
  // The message is evaluated only on failure, when attempts holds exactly three entries, so the
  // indexes are valid.
  EXPECT_LT(attempts.size(), 3u) << attempts[0] << "; " << attempts[1] << "; " << attempts[2];
  double last = 0.0;
  for (int i = 0; i < 100000; ++i) {
    const double now = timer_clock();
    // The clock may repeat a value but must not step back.
    ASSERT_GE(now, last);
    last = now;
  }
  EXPECT_LE(last, clock_now());
}

TEST(Timers, FormatsTwoDecimals) {
  timer t = init(false);
  t.accumulated = 1.5;
  EXPECT_EQ(format(t), "1.50 sec");
  t.runs = 2;
  EXPECT_EQ(format_avg(t), "0.75 sec");
  t.accumulated = 1e300;
  // Written out, 1e300 has 301 integer digits, then ".00" and " sec", 308 characters in all, so
  // the result must not be cut to a small buffer.
  EXPECT_EQ(format(t).size(), 301u + 3u + 4u);
}

TEST(Timers, HooksRunOutsideTheMeasuredStretchNewestFirst) {
  timer t = init(false);
  std::vector<std::string> calls;
  register_start_hook(t, [&](timer& x) { calls.push_back("start1 nesting " + std::to_string(x.nesting)); });
  register_start_hook(t, [&](timer&) { calls.push_back("start2"); });
  register_stop_hook(t, [&](timer& x) { calls.push_back("stop1 nesting " + std::to_string(x.nesting)); });
  // Start hooks run before nesting rises and the stop hook after it has dropped, so both see
  // nesting 0.
  start(t);
  stop(t);
  EXPECT_EQ(calls, (std::vector<std::string>{"start2", "start1 nesting 0", "stop1 nesting 0"}));
}

TEST(Timers, TimedFunctionStopsOnlyOnSuccess) {
  timer t = init(false);
  EXPECT_EQ(timed_function(t, [](int x) { return x * 2; }, 21), 42);
  EXPECT_FALSE(state(t));
  EXPECT_EQ(run_count(t), 1);
  // The exception passes through without a stop, which leaves the second run open.
  EXPECT_THROW(timed_function(t, [](int) -> int { throw std::runtime_error("f"); }, 0), std::runtime_error);
  EXPECT_TRUE(state(t));
  EXPECT_EQ(t.nesting, 1);
}

TEST(TimingObjects, AChildRunsItsParentWhichCoversIt) {
  const auto parent = new_root_object();
  const auto child = new_object(parent);
  start(child);
  EXPECT_TRUE(state(parent));
  spend();
  stop(child);
  EXPECT_FALSE(state(parent));
  EXPECT_EQ(run_count(parent), 1);
  EXPECT_EQ(run_count(child), 1);
  EXPECT_GE(read(parent), read(child));
  EXPECT_GT(read(child), 0.0);

  // Parent started first: still one parent run, covering the whole stretch.
  const auto p2 = new_root_object();
  const auto c2 = new_object(p2);
  start(p2);
  spend();
  // Raises the parent's nesting from 1 to 2, and the child's stop lowers it to 1 again, so no
  // second parent run opens.
  start(c2);
  spend();
  stop(c2);
  EXPECT_TRUE(state(p2));
  stop(p2);
  EXPECT_EQ(run_count(p2), 1);
  EXPECT_GT(read(p2), read(c2));
}

TEST(TimingObjects, OverlappingChildrenCountOnceInTheParent) {
  const auto parent = new_root_object();
  const auto a = new_object(parent), b = new_object(parent);
  start(a);
  start(b);
  // The parent's nesting reached 2 through the two children, so one stop leaves it at 1 and
  // running.
  stop(a);
  EXPECT_TRUE(state(parent));
  stop(b);
  EXPECT_FALSE(state(parent));
  EXPECT_EQ(run_count(parent), 1);
}

TEST(TimingObjects, StartsReachUpToTheFirstRootObjectOnly) {
  const auto above = new_root_object();
  const auto top = new_root_object();
  const auto middle = new_object(top);
  const auto leaf = new_object(middle);
  start(leaf);
  EXPECT_TRUE(state(middle));
  EXPECT_TRUE(state(top));
  EXPECT_FALSE(state(above));
  // A new root object still has a parent, the global root, but starts are not passed on to it.
  EXPECT_FALSE(state(top->parent_object));
  stop(leaf);
  EXPECT_FALSE(state(top));

  EXPECT_FALSE(is_root_object(top));
  EXPECT_TRUE(is_root_object(top->parent_object));
  EXPECT_EQ(&as_timing_object(leaf), &leaf->object_timer);
  EXPECT_EQ(format(new_root_object()), "0.00 sec");
}

TEST(TimingObjects, DisposeUnlinksButKeepsTheHooks) {
  const auto parent = new_root_object();
  const auto keep = new_object(parent);
  const auto gone = new_object(parent);
  ASSERT_EQ(parent->child_objects.size(), 2u);
  EXPECT_EQ(parent->child_objects.front().lock(), gone);  // newest first
  dispose_object(gone);
  ASSERT_EQ(parent->child_objects.size(), 1u);
  EXPECT_EQ(parent->child_objects.front().lock(), keep);
  // A disposed object is gone from the parent's list, yet its start and stop still drive the
  // parent's timer.
  start(gone);
  EXPECT_TRUE(state(parent));
  stop(gone);
  dispose_object(parent->parent_object);  // the global root stays as it is
  EXPECT_TRUE(is_root_object(parent->parent_object));
}

TEST(Profiler, EntriesAndRunsAreCountedApart) {
  profiler p;
  EXPECT_EQ(format(p), "[]");
  enter(p, "b");
  enter(p, "b");
  leave(p, "b");
  // Both names refer into the table and are used again after "a" is entered, so adding a name must
  // not move existing entries.
  auto& [entries, t] = p.bindings.at("b");
  EXPECT_EQ(entries, 2);
  EXPECT_TRUE(state(t));
  EXPECT_EQ(run_count(t), 1);
  leave(p, "b");
  EXPECT_FALSE(state(t));
  EXPECT_THROW(leave(p, "never"), Qorexceptions::NotFound);

  enter(p, "a");
  leave(p, "a");
  // Fixed times make the text exact; the entries come out ordered by name, although "b" was
  // entered first.
  t.accumulated = 1.25;
  p.bindings.at("a").second.accumulated = 0.0;
  EXPECT_EQ(format(p), "[a->(1, 0.00 sec), b->(2, 1.25 sec)]");
}

TEST(Profiler, ProfiledCallsLeaveOnlyOnSuccess) {
  profiler p;
  EXPECT_EQ(profile2(p, "add", [](int a, int b) { return a + b; }, 2, 3), 5);
  EXPECT_EQ(profile5(p, "sum5", [](int a, int b, int c, int d, int e) { return a + b + c + d + e; }, 1, 2, 3, 4, 5),
            15);
  int seen = 0;
  profile1(p, "void", [&seen](int x) { seen = x; }, 7);
  EXPECT_EQ(seen, 7);
  EXPECT_FALSE(state(p.bindings.at("add").second));
  EXPECT_THROW(profile1(p, "add", [](int) -> int { throw std::runtime_error("f"); }, 0), std::runtime_error);
  // The call that threw counts as an entry too, and its timer is left running.
  EXPECT_EQ(p.bindings.at("add").first, 2);
  EXPECT_TRUE(state(p.bindings.at("add").second));
  EXPECT_EQ(&global_profiler(), &global_profiler());
}
