#include "qorlib/src/utils/qorstack.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>

#include "qorlib/src/data/qorexceptions.hpp"

namespace Qorstack {

namespace {

// The low end of this thread's stack: set by run_on_large_stack for its
// helper threads, asked of the thread library once for any other thread.
struct stack_bounds {
  bool known = false;
  std::uintptr_t low = 0;
};

thread_local stack_bounds bounds;

std::uintptr_t stack_low() {
  if (!bounds.known) {
    bounds.known = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      std::size_t size = 0;
      if (pthread_attr_getstack(&attr, &addr, &size) == 0) bounds.low = reinterpret_cast<std::uintptr_t>(addr);
      pthread_attr_destroy(&attr);
    }
  }
  return bounds.low;
}

[[noreturn]] void fail(const std::string& why) {
  throw Qorexceptions::Failure("Qorstack.run_on_large_stack: " + why);
}

struct helper_context {
  const std::function<void()>* f;
  std::uintptr_t low;
  std::exception_ptr error;
};

void* helper_main(void* p) {
  auto* c = static_cast<helper_context*>(p);
  bounds.known = true;
  bounds.low = c->low;
  try {
    (*c->f)();
  } catch (...) {
    c->error = std::current_exception();
  }
  return nullptr;
}

// The mapping of a helper stack, released on every way out.
class stack_mapping {
public:
  stack_mapping(void* base, std::size_t size) : base_(base), size_(size) {}
  ~stack_mapping() { munmap(base_, size_); }
  stack_mapping(const stack_mapping&) = delete;
  stack_mapping& operator=(const stack_mapping&) = delete;

private:
  void* base_;
  std::size_t size_;
};

} // namespace

std::size_t stack_left() {
  const std::uintptr_t here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const std::uintptr_t low = stack_low();
  return low != 0 && here > low ? static_cast<std::size_t>(here - low) : 0;
}

void ensure_stack(std::size_t bytes, const std::string& who) {
  if (stack_left() < bytes) throw Qorexceptions::Failure(who + ": call stack exhausted");
}

namespace {

// Runs f on a helper thread with a fresh stack of `bytes`; false (with the
// reason) when the stack or the thread cannot be had, before f ran.
bool run_on_fresh_stack(std::size_t bytes, const std::function<void()>& f, std::string& why) {
  const long page_l = sysconf(_SC_PAGESIZE);
  const std::size_t page = page_l > 0 ? static_cast<std::size_t>(page_l) : 4096;
  // Round up to whole pages and add a guard page at the low end, so that an
  // overflow faults instead of writing into a neighbouring mapping.
  if (bytes > SIZE_MAX - 2 * page) {
    why = "stack size " + std::to_string(bytes) + " is too large";
    return false;
  }
  const std::size_t usable = (bytes + page - 1) / page * page;
  const std::size_t total = usable + page;
  void* base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                    -1, 0);
  if (base == MAP_FAILED) {
    why = "cannot reserve " + std::to_string(total) + " bytes of call stack: " + std::strerror(errno);
    return false;
  }
  stack_mapping mapping(base, total);
  if (mprotect(base, page, PROT_NONE) != 0) {
    why = std::string("cannot protect the guard page: ") + std::strerror(errno);
    return false;
  }

  char* const low = static_cast<char*>(base) + page;
  helper_context ctx{&f, reinterpret_cast<std::uintptr_t>(low), nullptr};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    why = "cannot set up a thread";
    return false;
  }
  int rc = pthread_attr_setstack(&attr, low, usable);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, helper_main, &ctx);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    why = std::string("cannot start a thread: ") + std::strerror(rc);
    return false;
  }
  pthread_join(thread, nullptr);
  if (ctx.error) std::rethrow_exception(ctx.error);
  return true;
}

} // namespace

void run_on_large_stack(std::size_t bytes, const std::function<void()>& f) {
  if (stack_left() >= bytes) {
    f();
    return;
  }
  std::string why;
  if (!run_on_fresh_stack(bytes, f, why)) fail(why);
}

void with_room(std::size_t room, std::size_t segment, const std::string& who, const std::function<void()>& f) {
  if (stack_left() >= room) {
    f();
    return;
  }
  std::string why;
  if (!run_on_fresh_stack(std::max(room, segment), f, why)) throw Qorexceptions::Failure(who + ": call stack exhausted");
}

} // namespace Qorstack
