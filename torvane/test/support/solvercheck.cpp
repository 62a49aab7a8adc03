/*
 * Redirects library messages into a string, draws random games from the shared generator, caches
 * solvers by identifier and runs callables under a memory or stack limit. The two limited runners
 * report differently: a child process can hand back just an exit status, while a thread shares
 * memory with its caller and can hand back the exception itself.
 */
#include "torvane/test/support/solvercheck.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <map>
#include <numeric>
#include <regex>
#include <stdexcept>
#include <vector>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/solvers.hpp"
#include "torvane/src/torvane/basics.hpp"
#include "torvane/test/support/librarystartup.hpp"

namespace Solvercheck {

using namespace Paritygame;
using Qormaths::RandomUtils::draw_below;

Messages::Messages(int verbosity) {
  Basics::init();
  Basics::set_verbosity(verbosity);
  Basics::set_message_output(out_);
}

Messages::~Messages() { Basics::init(); }

// The pattern wants exactly two decimals: "0.03 msec" becomes "T", while "0.031 msec" stays as it
// is.
std::string Messages::text() const { return std::regex_replace(out_.str(), std::regex(R"(\d+\.\d\d msec)"), "T"); }

namespace {
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t sanitizer_scale = 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::size_t sanitizer_scale = 8;
#else
constexpr std::size_t sanitizer_scale = 1;
#endif
#else
constexpr std::size_t sanitizer_scale = 1;
#endif
} // namespace

int in_child_with_address_limit(std::size_t extra, const std::function<bool()>& f) {
  extra *= sanitizer_scale;
  const pid_t pid = fork();
  if (pid < 0) return 4;
  if (pid == 0) {
    int status = 3;
    try {
      std::size_t pages = 0;
      std::ifstream("/proc/self/statm") >> pages;
      // The first field of statm is the total size in pages; if it cannot be read, pages stays 0
      // and the child leaves with 4.
      const std::size_t here = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
      const rlimit lim{here + extra, here + extra};
      if (here == 0 || setrlimit(RLIMIT_AS, &lim) != 0) _exit(4);
      status = f() ? 0 : 2;
    } catch (...) {
      status = 3;
    }
    // Leaving by _exit skips exit handlers and stream flushing, which would otherwise repeat
    // output the child inherited in its buffers.
    _exit(status);
  }
  int st = 0;
  // A child ended by a signal has no exit status and counts as 3, like one that threw.
  if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return 3;
  return WEXITSTATUS(st);
}

std::string failure_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

paritygame small_game() {
  const int n = 1 + static_cast<int>(draw_below(12));
  // With n = 5 and a draw of 2, nodes 0 to 2 are live and 3 and 4 get no outgoing edge; max keeps
  // one live node when n is 1 or 2.
  const int live = std::max(1, n - static_cast<int>(draw_below(3)));
  const priority max_prio = 1 + draw_below(6);
  paritygame g = pg_create(n);
  for (node v = 0; v < n; ++v) {
    pg_set_priority(g, v, draw_below(max_prio + 1));
    pg_set_owner(g, v, static_cast<player>(draw_below(2)));
  }
  std::vector<node> perm(static_cast<std::size_t>(live));
  std::iota(perm.begin(), perm.end(), 0);
  for (int i = live - 1; i > 0; --i)
    std::swap(perm[static_cast<std::size_t>(i)], perm[static_cast<std::size_t>(draw_below(i + 1))]);
  for (int i = 0; i < live; ++i)
    pg_add_edge(g, perm[static_cast<std::size_t>(i)], perm[static_cast<std::size_t>((i + 1) % live)]);
  for (node v = 0; v < live; ++v)
    for (int k = static_cast<int>(draw_below(4)); k > 0; --k) pg_add_edge(g, v, static_cast<node>(draw_below(n)));
  return g;
}

const solver& registered(const std::string& identifier) {
  Librarystartup::start_up();
  // Map nodes stay in place, so the references handed out stay valid.
  static std::map<std::string, solver> made;
  auto it = made.find(identifier);
  if (it == made.end()) it = made.emplace(identifier, Solvers::find_solver(identifier).factory({})).first;
  return it->second;
}

void on_small_stack(std::size_t stack_bytes, const std::function<void()>& f) {
  struct context {
    const std::function<void()>* f;
    std::exception_ptr error;
  } ctx{&f, nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* c = static_cast<context*>(p);
        try {
          (*c->f)();
        } catch (...) {
          c->error = std::current_exception();
        }
        return nullptr;
      },
      &ctx);
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("on_small_stack: no thread could be started");
  // The thread uses ctx in this frame, so the function must neither return nor read error before
  // the join.
  pthread_join(thread, nullptr);
  if (ctx.error) std::rethrow_exception(ctx.error);
}

} // namespace Solvercheck
