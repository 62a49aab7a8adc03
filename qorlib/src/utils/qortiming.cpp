#include "qorlib/src/utils/qortiming.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "qorlib/src/data/qorexceptions.hpp"

namespace Qortiming {

namespace {

std::int64_t plus(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

std::string seconds_text(double s) {
  // A timer without runs averages to not-a-number; print it without the sign
  // bit that the division may leave on it.
  if (std::isnan(s)) return "nan sec";
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%.2f sec", s);
  if (n < 0) throw Qorexceptions::Failure("Qortiming.format: cannot print the time");
  if (static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%.2f sec", s);
  big.pop_back();
  return big;
}

} // namespace

double clock_now() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

timer init(bool started) {
  timer t;
  if (started) {
    t.runs = 1;
    t.nesting = 1;
    t.last_start = clock_now();
  }
  return t;
}

void start(timer& t) {
  // Hook work happens before the clock is read, so it is not measured.
  for (std::size_t i = t.start_hooks.size(); i-- > 0;) t.start_hooks[i](t);
  const std::int64_t before = t.nesting;
  t.nesting = plus(t.nesting, 1);
  if (before == 0) {
    t.runs = plus(t.runs, 1);
    t.last_start = clock_now();
  }
}

void stop(timer& t) {
  const std::int64_t before = t.nesting;
  t.nesting = plus(t.nesting, -1);
  if (before == 1) t.accumulated = clock_now() + t.accumulated - t.last_start;
  for (std::size_t i = t.stop_hooks.size(); i-- > 0;) t.stop_hooks[i](t);
}

bool state(const timer& t) { return t.nesting > 0; }

double read(const timer& t) { return state(t) ? clock_now() + t.accumulated - t.last_start : t.accumulated; }

std::int64_t run_count(const timer& t) { return t.runs; }

std::string format(const timer& t) { return seconds_text(read(t)); }

double read_avg(const timer& t) { return read(t) / static_cast<double>(t.runs); }

std::string format_avg(const timer& t) { return seconds_text(read_avg(t)); }

void register_start_hook(timer& t, std::function<void(timer&)> hook) { t.start_hooks.push_back(std::move(hook)); }

void register_stop_hook(timer& t, std::function<void(timer&)> hook) { t.stop_hooks.push_back(std::move(hook)); }

void increment_by(timer& t, const timer& other) {
  t.runs = plus(t.runs, other.runs);
  t.accumulated += other.accumulated;
}

} // namespace Qortiming
