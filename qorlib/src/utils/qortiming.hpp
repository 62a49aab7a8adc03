// Processor-time stopwatches with nesting and run counts, timing objects whose
// runs include their children's, and a profiler of entered regions.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Qortiming {

// Processor time of the process (user plus system), in seconds.
double clock_now();
// The clock of the timers: the processor time of the process, read afresh at
// most every few tens of microseconds and repeated in between, so that
// starting and stopping a timer costs no system call.
double timer_clock();

// A stopwatch. Only the outermost start and its matching stop delimit a run;
// inner starts and stops change `nesting` alone. A timer is used in place
// (its address is its identity); copy it only to take a snapshot.
struct timer {
  std::int64_t runs = 0;       // outermost starts, plus runs added by increment_by
  std::int64_t nesting = 0;    // starts minus stops; running while above 0
  double accumulated = 0.0;    // seconds of completed runs, plus increment_by
  double last_start = 0.0;     // clock at the last outermost start
  // Newest last in storage, called newest first.
  std::vector<std::function<void(timer&)>> start_hooks;
  std::vector<std::function<void(timer&)>> stop_hooks;
};

// A new timer; running with one run counted when started is true.
timer init(bool started);
// Calls the start hooks, then counts a run and reads the clock when nesting
// was 0.
void start(timer& t);
// Adds the run's time when nesting was 1, then calls the stop hooks. A stop on
// a stopped timer drives nesting below 0 and adds nothing.
void stop(timer& t);
bool state(const timer& t);
double read(const timer& t);
std::int64_t run_count(const timer& t);
// read printed "%.2f sec".
std::string format(const timer& t);
// read / runs; not a number when no run was counted.
double read_avg(const timer& t);
std::string format_avg(const timer& t);

// For the timing objects of this module only.
void register_start_hook(timer& t, std::function<void(timer&)> hook);
void register_stop_hook(timer& t, std::function<void(timer&)> hook);

// Adds the other timer's runs and completed time; its unfinished run is not
// included, and this timer's nesting and last start stay.
void increment_by(timer& t, const timer& other);

// Starts the timer, applies f to the argument, stops it, returns the result.
// When f throws, the failure propagates and the timer stays running.
template <class F, class A>
decltype(auto) timed_function(timer& t, F&& f, A&& argument) {
  start(t);
  if constexpr (std::is_void_v<std::invoke_result_t<F, A>>) {
    std::forward<F>(f)(std::forward<A>(argument));
    stop(t);
  } else {
    decltype(auto) result = std::forward<F>(f)(std::forward<A>(argument));
    stop(t);
    return result;
  }
}

// ---------------------------------------------------------------------------
// Timing objects: a tree of timers in which running a child also runs its
// parent, so that a parent's time covers its children's.

struct timer_object;
using timer_object_ref = std::shared_ptr<timer_object>;

struct timer_object {
  timer object_timer;
  // Null only for the global root, whose parent is itself. A child holds its
  // parent (its hooks run it); the parent's list does not hold its children.
  timer_object_ref parent_object;
  std::vector<std::weak_ptr<timer_object>> child_objects;  // newest first
};

// Creates the global root object and the process-wide profiler. Called once
// by the program's start-up; they are also created on first use.
void init_globals();

// A new stopped object under the parent: its starts start the parent first,
// its stops stop the parent afterwards, and so on up to the first object made
// by new_root_object.
timer_object_ref new_object(const timer_object_ref& parent);
// A new stopped object under the global root that runs nothing else.
timer_object_ref new_root_object();
// True only for the global root.
bool is_root_object(const timer_object_ref& object);
// Unlinks the object from its parent's children; its hooks stay.
void dispose_object(const timer_object_ref& object);
void start(const timer_object_ref& object);
void stop(const timer_object_ref& object);
bool state(const timer_object_ref& object);
double read(const timer_object_ref& object);
std::int64_t run_count(const timer_object_ref& object);
std::string format(const timer_object_ref& object);
timer& as_timing_object(const timer_object_ref& object);

// ---------------------------------------------------------------------------
// Profiler: per key, how often a region was entered and a timer of its time.

struct profiler {
  std::map<std::string, std::pair<std::int64_t, timer>> bindings;  // key -> (entries, timer)
};

// The process-wide profiler.
profiler& global_profiler();

// Counts an entry and starts the key's timer (a new running one the first
// time).
void enter(profiler& p, const std::string& key);
// Stops the key's timer; a key never entered is a not-found failure.
void leave(profiler& p, const std::string& key);
// "[" key "->(" entries ", " time ")" ... "]" in ascending key order.
std::string format(const profiler& p);

// enter, apply f, leave, return f's result. When f throws, the failure
// propagates and the region stays entered.
template <class F, class... Args>
decltype(auto) profile(profiler& p, const std::string& key, F&& f, Args&&... args) {
  enter(p, key);
  if constexpr (std::is_void_v<std::invoke_result_t<F, Args...>>) {
    std::forward<F>(f)(std::forward<Args>(args)...);
    leave(p, key);
  } else {
    decltype(auto) result = std::forward<F>(f)(std::forward<Args>(args)...);
    leave(p, key);
    return result;
  }
}
template <class F, class A1>
decltype(auto) profile1(profiler& p, const std::string& key, F&& f, A1&& a1) {
  return profile(p, key, std::forward<F>(f), std::forward<A1>(a1));
}
template <class F, class A1, class A2>
decltype(auto) profile2(profiler& p, const std::string& key, F&& f, A1&& a1, A2&& a2) {
  return profile(p, key, std::forward<F>(f), std::forward<A1>(a1), std::forward<A2>(a2));
}
template <class F, class A1, class A2, class A3>
decltype(auto) profile3(profiler& p, const std::string& key, F&& f, A1&& a1, A2&& a2, A3&& a3) {
  return profile(p, key, std::forward<F>(f), std::forward<A1>(a1), std::forward<A2>(a2), std::forward<A3>(a3));
}
template <class F, class A1, class A2, class A3, class A4>
decltype(auto) profile4(profiler& p, const std::string& key, F&& f, A1&& a1, A2&& a2, A3&& a3, A4&& a4) {
  return profile(p, key, std::forward<F>(f), std::forward<A1>(a1), std::forward<A2>(a2), std::forward<A3>(a3),
                 std::forward<A4>(a4));
}
template <class F, class A1, class A2, class A3, class A4, class A5>
decltype(auto) profile5(profiler& p, const std::string& key, F&& f, A1&& a1, A2&& a2, A3&& a3, A4&& a4, A5&& a5) {
  return profile(p, key, std::forward<F>(f), std::forward<A1>(a1), std::forward<A2>(a2), std::forward<A3>(a3),
                 std::forward<A4>(a4), std::forward<A5>(a5));
}

} // namespace Qortiming
