#include "qorlib/src/utils/qortiming.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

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

namespace {

// A cheap monotonic counter: only compared with itself, to tell when the
// processor clock is due for a new reading.
std::uint64_t ticks() {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
#endif
}

// About 20 to 100 microseconds of wall time, whatever the counter's rate.
constexpr std::uint64_t resample_ticks = std::uint64_t{1} << 17;

} // namespace

double timer_clock() {
  // Reading the processor clock is a system call that costs far more than
  // the short stretches the game and automaton wrappers time. Readings are
  // taken at most once per resample interval and repeated in between: every
  // value is the process's processor time at most an interval ago. A stretch
  // inside a timer then gains the time since the last reading when the next
  // reading falls into it, which on average is its own length.
  struct sample {
    double cpu = 0.0;
    std::uint64_t mark = 0;
    bool taken = false;
  };
  static sample s;
  const std::uint64_t now = ticks();
  if (s.taken && now - s.mark < resample_ticks) return s.cpu;
  s.cpu = clock_now();
  s.mark = ticks();
  s.taken = true;
  return s.cpu;
}

timer init(bool started) {
  timer t;
  if (started) {
    t.runs = 1;
    t.nesting = 1;
    t.last_start = timer_clock();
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
    t.last_start = timer_clock();
  }
}

void stop(timer& t) {
  const std::int64_t before = t.nesting;
  t.nesting = plus(t.nesting, -1);
  if (before == 1) t.accumulated = timer_clock() + t.accumulated - t.last_start;
  for (std::size_t i = t.stop_hooks.size(); i-- > 0;) t.stop_hooks[i](t);
}

bool state(const timer& t) { return t.nesting > 0; }

double read(const timer& t) { return state(t) ? timer_clock() + t.accumulated - t.last_start : t.accumulated; }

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

namespace {

const timer_object_ref& global_root_object() {
  static const timer_object_ref root = std::make_shared<timer_object>();
  return root;
}

const timer_object_ref& need(const timer_object_ref& o, const char* where) {
  if (!o) throw Qorexceptions::InvalidArgument(std::string(where) + ": no timing object given");
  return o;
}

} // namespace

void init_globals() {
  (void)global_root_object();
  (void)global_profiler();
}

timer_object_ref new_object(const timer_object_ref& parent) {
  need(parent, "Qortiming.new_object");
  auto o = std::make_shared<timer_object>();
  o->parent_object = parent;
  // Drop entries of children that no longer exist while we are here.
  auto& kids = parent->child_objects;
  kids.erase(std::remove_if(kids.begin(), kids.end(), [](const auto& w) { return w.expired(); }), kids.end());
  kids.insert(kids.begin(), o);
  register_start_hook(o->object_timer, [parent](timer&) { start(parent->object_timer); });
  register_stop_hook(o->object_timer, [parent](timer&) { stop(parent->object_timer); });
  return o;
}

timer_object_ref new_root_object() {
  auto o = std::make_shared<timer_object>();
  o->parent_object = global_root_object();
  return o;
}

bool is_root_object(const timer_object_ref& object) { return object == global_root_object(); }

void dispose_object(const timer_object_ref& object) {
  need(object, "Qortiming.dispose_object");
  if (is_root_object(object) || !object->parent_object) return;
  auto& kids = object->parent_object->child_objects;
  kids.erase(std::remove_if(kids.begin(), kids.end(),
                            [&object](const auto& w) { return w.expired() || w.lock() == object; }),
             kids.end());
}

void start(const timer_object_ref& object) { start(need(object, "Qortiming.start")->object_timer); }
void stop(const timer_object_ref& object) { stop(need(object, "Qortiming.stop")->object_timer); }
bool state(const timer_object_ref& object) { return state(need(object, "Qortiming.state")->object_timer); }
double read(const timer_object_ref& object) { return read(need(object, "Qortiming.read")->object_timer); }
std::int64_t run_count(const timer_object_ref& object) {
  return run_count(need(object, "Qortiming.run_count")->object_timer);
}
std::string format(const timer_object_ref& object) { return format(need(object, "Qortiming.format")->object_timer); }
timer& as_timing_object(const timer_object_ref& object) {
  return need(object, "Qortiming.as_timing_object")->object_timer;
}

profiler& global_profiler() {
  static profiler p;
  return p;
}

void enter(profiler& p, const std::string& key) {
  const auto it = p.bindings.find(key);
  if (it == p.bindings.end()) {
    p.bindings.emplace(key, std::make_pair(std::int64_t{1}, init(true)));
    return;
  }
  start(it->second.second);
  it->second.first = plus(it->second.first, 1);
}

void leave(profiler& p, const std::string& key) {
  const auto it = p.bindings.find(key);
  if (it == p.bindings.end()) throw Qorexceptions::NotFound();
  stop(it->second.second);
}

std::string format(const profiler& p) {
  std::string out = "[";
  bool first = true;
  for (const auto& [key, binding] : p.bindings) {
    if (!first) out += ", ";
    first = false;
    out += key;
    out += "->(";
    out += std::to_string(binding.first);
    out += ", ";
    out += format(binding.second);
    out += ")";
  }
  return out + "]";
}

} // namespace Qortiming
