// Random games for the solving benchmark, in the parity game text format on
// standard output: every node gets a random owner, a priority below
// PRIORITIES (default 1000) and 2 to 5 distinct successors other than itself.
//
// Usage: gengame NODES [SEED [PRIORITIES]]
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "qorlib/src/data/qormaths.hpp"

namespace {

using Qormaths::RandomUtils::draw_below;

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "gengame: %s\nUsage: gengame NODES [SEED [PRIORITIES]]\n", why.c_str());
  std::exit(2);
}

// Converts one argument strictly in base 10. errno is cleared first because strtoll reports
// overflow only through it. An empty text leaves end at the start, trailing characters such as the
// x of "12x" leave it short of the terminator, and both end in usage(), which does not return.
std::int64_t number(const char* text, std::int64_t low, std::int64_t high, const char* what) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v < low || v > high)
    usage(std::string(what) + " must be a number from " + std::to_string(low) + " to " + std::to_string(high));
  return v;
}

// Collects the output in memory and hands it to stdio in large pieces. A failed write exits with
// status 2, even from the destructor.
class writer {
public:
  ~writer() { flush(); }
  void put(char c) { buf_.push_back(c); }
  void put(const char* s) { buf_ += s; }
  void put_int(std::int64_t v) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters and a terminator, so k
    // stays below the buffer size.
    char tmp[24];
    const int k = std::snprintf(tmp, sizeof tmp, "%lld", static_cast<long long>(v));
    buf_.append(tmp, static_cast<std::size_t>(k));
  }
  void line_done() {
    if (buf_.size() >= (1u << 20)) flush();
  }
  void flush() {
    if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), stdout) != buf_.size()) {
      std::fprintf(stderr, "gengame: cannot write the game\n");
      std::exit(2);
    }
    buf_.clear();
  }

private:
  std::string buf_;
};

} // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) usage("wrong number of arguments");
  // The minimum of 6 keeps the successor loop finite: a node may need 5 distinct successors
  // besides itself.
  const int n = static_cast<int>(number(argv[1], 6, 100000000, "NODES"));
  const std::int64_t seed = argc > 2 ? number(argv[2], 0, INT64_MAX, "SEED") : 1;
  const std::int64_t prios = argc > 3 ? number(argv[3], 1, INT64_MAX, "PRIORITIES") : 1000;
  Qormaths::RandomUtils::seed(static_cast<std::uint64_t>(seed));
  writer out;
  out.put("parity ");
  // The header carries the highest node number, not the count: 6 nodes give "parity 5;".
  out.put_int(n - 1);
  out.put(";\n");
  std::vector<int> succ;
  for (int v = 0; v < n; ++v) {
    out.put_int(v);
    out.put(' ');
    out.put_int(draw_below(prios));
    out.put(' ');
    out.put_int(draw_below(2));
    out.put(' ');
    const int d = 2 + static_cast<int>(draw_below(4));
    succ.clear();
    // Draws again on a self-loop or a repeat. With at most four earlier entries, a linear scan is
    // enough.
    while (static_cast<int>(succ.size()) < d) {
      const int w = static_cast<int>(draw_below(n));
      bool seen = w == v;
      for (int x : succ) seen = seen || x == w;
      if (!seen) succ.push_back(w);
    }
    for (std::size_t k = 0; k < succ.size(); ++k) {
      if (k > 0) out.put(',');
      out.put_int(succ[k]);
    }
    out.put(';');
    out.put('\n');
    out.line_done();
  }
  out.flush();
  // fwrite may have only filled stdio's buffer, so a full disk can first show here.
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "gengame: cannot write the game\n");
    return 2;
  }
  return 0;
}
