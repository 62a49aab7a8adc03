#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/utils/qorstack.hpp"

namespace {

constexpr std::size_t mib = std::size_t{1} << 20;

// Recursion with frames of about 1 KiB, called through a volatile pointer so
// that the compiler can neither shrink the frames nor turn the recursion into
// a loop. deep(k) answers k.
int deep_frame(int k);
int (*volatile deep)(int) = deep_frame;
int deep_frame(int k) {
  volatile char pad[1024];
  pad[0] = static_cast<char>(k);
  if (k == 0) return 0;
  return deep(k - 1) + (pad[0] == static_cast<char>(k) ? 1 : 0);
}

// The room left below k nested frames of about 1 KiB.
std::size_t left_below_frame(int k);
std::size_t (*volatile left_below)(int) = left_below_frame;
std::size_t left_below_frame(int k) {
  volatile char pad[1024];
  pad[0] = 0;
  if (k == 0) return Qorstack::stack_left() + static_cast<std::size_t>(pad[0]);
  return left_below(k - 1) + static_cast<std::size_t>(pad[0]);
}

std::string failure_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

TEST(Qorstack, RecursionFarBeyondTheDefaultStack) {
  // 250000 frames of 1 KiB: about 30 times the usual 8 MiB limit.
  int r = -1;
  Qorstack::run_on_large_stack(1024 * mib, [&r] { r = deep(250000); });
  EXPECT_EQ(r, 250000);
}

TEST(Qorstack, FailuresOfTheWorkReachTheCaller) {
  EXPECT_EQ(failure_text([] {
              Qorstack::run_on_large_stack(64 * mib, [] { throw Qorexceptions::Failure("from the helper"); });
            }),
            "from the helper");
  EXPECT_THROW(Qorstack::run_on_large_stack(64 * mib, [] { throw Qorexceptions::NotFound(); }), Qorexceptions::NotFound);
}

TEST(Qorstack, EnoughRoomRunsOnTheCallingThread) {
  const pthread_t caller = pthread_self();
  bool same = false;
  Qorstack::run_on_large_stack(16 * 1024, [&] { same = pthread_equal(caller, pthread_self()) != 0; });
  EXPECT_TRUE(same);
  // A large stack is entered once: nested requests it can serve run in place.
  bool nested_same = false;
  Qorstack::run_on_large_stack(256 * mib, [&] {
    const pthread_t helper = pthread_self();
    EXPECT_FALSE(pthread_equal(caller, helper));
    EXPECT_GE(Qorstack::stack_left(), 255 * mib);
    Qorstack::run_on_large_stack(64 * mib, [&] { nested_same = pthread_equal(helper, pthread_self()) != 0; });
  });
  EXPECT_TRUE(nested_same);
}

TEST(Qorstack, RoomLeftAndItsCheck) {
  std::size_t outer = 0, inner = 0;
  Qorstack::run_on_large_stack(64 * mib, [&] {
    outer = Qorstack::stack_left();
    inner = left_below(8);
    EXPECT_NO_THROW(Qorstack::ensure_stack(32 * mib, "Work"));
    EXPECT_EQ(failure_text([] { Qorstack::ensure_stack(65 * mib, "Work"); }), "Work: call stack exhausted");
  });
  EXPECT_LE(outer, 64 * mib);
  EXPECT_GE(outer, 63 * mib);
  EXPECT_GE(outer - inner, 8192u);
  EXPECT_GT(Qorstack::stack_left(), 0u);  // the main thread's bounds are known too
}

// Nests k levels of about 1 KiB, each asking for 64 KiB of room, and counts
// the levels that ran on a fresh segment.
int nested_with_room(int k, int& segments, std::size_t segment) {
  volatile char pad[1024];
  pad[0] = 0;
  if (k == 0) return 0;
  int r = 0;
  const std::size_t before = Qorstack::stack_left();
  Qorstack::with_room(64 * 1024, segment, "Work", [&] {
    if (Qorstack::stack_left() > before) ++segments;
    r = nested_with_room(k - 1, segments, segment) + 1 + pad[0];
  });
  return r;
}

TEST(Qorstack, RoomGrowsInSegmentsAsDeepAsNeeded) {
  // 20000 levels of about 1.2 KiB in segments of 1 MiB: room is asked for at
  // every level, and a fresh segment is taken only when the last runs low.
  int segments = 0;
  int depth = 0;
  Qorstack::run_on_large_stack(256 * 1024, [&] { depth = nested_with_room(20000, segments, mib); });
  EXPECT_EQ(depth, 20000);
  EXPECT_GE(segments, 10);
  EXPECT_LE(segments, 200);
  // Enough room: the work runs where it is asked for.
  const pthread_t caller = pthread_self();
  bool same = false;
  Qorstack::with_room(64 * 1024, mib, "Work", [&] { same = pthread_equal(caller, pthread_self()) != 0; });
  EXPECT_TRUE(same);
  // Failures of the work pass through the segments unchanged.
  EXPECT_EQ(
      failure_text([] { Qorstack::with_room(64 * mib, mib, "Work", [] { throw Qorexceptions::Failure("deep inside"); }); }),
      "deep inside");
  // No segment to be had: the clear error of the caller.
  EXPECT_EQ(failure_text([] { Qorstack::with_room(64 * mib, SIZE_MAX / 2, "Work", [] {}); }), "Work: call stack exhausted");
}

TEST(Qorstack, AbsurdSizesFailClearly) {
  EXPECT_EQ(failure_text([] { Qorstack::run_on_large_stack(SIZE_MAX, [] {}); }),
            "Qorstack.run_on_large_stack: stack size " + std::to_string(SIZE_MAX) + " is too large");
  const std::string t = failure_text([] { Qorstack::run_on_large_stack(SIZE_MAX / 2, [] {}); });
  EXPECT_EQ(t.rfind("Qorstack.run_on_large_stack: cannot reserve ", 0), 0u) << t;
}

} // namespace
