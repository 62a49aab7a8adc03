// Processor-time stopwatches with nesting and run counts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Qortiming {

// Processor time of the process (user plus system), in seconds.
double clock_now();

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

} // namespace Qortiming
