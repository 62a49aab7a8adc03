#include "torvane/src/torvane/basics.hpp"

#include <chrono>
#include <cstdio>
#include <iostream>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/utils/qortiming.hpp"

namespace Basics {

message_settings& settings() {
  static message_settings s{&std::cout, 1, 0.0, 0};
  return s;
}

void init() { settings() = message_settings{&std::cout, 1, 0.0, 0}; }

double processor_time() { return Qortiming::clock_now(); }

namespace {

// Reading the processor clock is a system call (several hundred ns). Solvers
// send tagged messages in loops whose messages are suppressed at the default
// verbosity, and each such call must still move the last message time. A
// suppressed call therefore reads only the monotonic clock (served without a
// system call) and extrapolates processor time from an anchor, which a real
// processor-clock read refreshes at least once per millisecond. The estimate
// can run ahead of processor time only by the time the process spent off the
// processor within that millisecond.
struct clock_anchor {
  bool valid = false;
  double cpu = 0.0;
  std::int64_t mono_ns = 0;
};

clock_anchor& anchor() {
  static clock_anchor a;
  return a;
}

std::int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double real_stamp() {
  clock_anchor& a = anchor();
  a.cpu = processor_time();
  a.mono_ns = monotonic_ns();
  a.valid = true;
  return a.cpu;
}

constexpr std::int64_t anchor_refresh_ns = 1000000;

} // namespace

void init_message_timing() { settings().last_message_time = real_stamp(); }

namespace detail {

void write(const std::string& text) {
  std::ostream& out = *settings().message_output;
  out << text;
  out.flush();
}

std::string indent(int depth, const std::string& text) {
  if (depth < 0) throw Qorexceptions::InvalidArgument("Basics.message_depth: negative depth");
  std::string s(static_cast<std::size_t>(depth) * 2, ' ');
  s += text;
  return s;
}

std::string tag_prefix(const std::string& tag, double elapsed_seconds) {
  std::string s = "[";
  s += tag;
  if (s.size() > 1 && s[1] >= 'a' && s[1] <= 'z') s[1] = static_cast<char>(s[1] - 'a' + 'A');
  // An estimated earlier stamp may lie a little after the real one.
  const double ms = elapsed_seconds > 0.0 ? elapsed_seconds * 1000.0 : 0.0;
  char buf[64];
  std::snprintf(buf, sizeof buf, ": %.2f msec]  ", ms);
  s += buf;
  return s;
}

double stamp(bool written) {
  if (written) return real_stamp();
  clock_anchor& a = anchor();
  const std::int64_t now = monotonic_ns();
  if (!a.valid || now - a.mono_ns >= anchor_refresh_ns || now < a.mono_ns) return real_stamp();
  return a.cpu + static_cast<double>(now - a.mono_ns) * 1e-9;
}

} // namespace detail

std::vector<std::string> split_by_newline(const std::string& s) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start < s.size()) {
    const std::size_t nl = s.find('\n', start);
    if (nl == std::string::npos) {
      pieces.push_back(s.substr(start));
      break;
    }
    pieces.push_back(s.substr(start, nl - start + 1));
    start = nl + 1;
  }
  return pieces;
}

} // namespace Basics
