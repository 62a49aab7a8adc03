// Helpers shared by the solver tests: captured library messages, failure
// texts, small random games and the registered solvers.
#pragma once

#include <cstddef>
#include <functional>
#include <sstream>
#include <string>

#include "torvane/src/paritygame/paritygame.hpp"

namespace Solvercheck {

// Captures the library's messages at a verbosity while alive, with the
// times of tagged messages replaced by T.
class Messages {
public:
  explicit Messages(int verbosity);
  ~Messages();
  std::string text() const;

private:
  std::ostringstream out_;
};

// The text of what f throws, or "no failure".
std::string failure_text(const std::function<void()>& f);

// 1 to 12 nodes: a cycle through the live nodes keeps them one component,
// random edges add choices and self loops, and up to two nodes at the end
// are dead ends that others may enter. Priorities up to 6.
Paritygame::paritygame small_game();

// The solver registered under the identifier (the registry is filled once).
const Paritygame::solver& registered(const std::string& identifier);

// Runs f in a child process whose address space may grow by at most extra
// bytes above what the process holds (eight times that under the address
// sanitizer, whose allocator keeps freed memory for a while): work whose
// memory grew beyond that fails there. 0 when f answered true, 2 when false,
// 3 when it threw (bad_alloc included), 4 when no limit could be set.
int in_child_with_address_limit(std::size_t extra, const std::function<bool()>& f);

// Runs f on a thread whose call stack has the given size and rethrows what f
// throws: work whose stack grew with its input would overflow it.
void on_small_stack(std::size_t stack_bytes, const std::function<void()>& f);

} // namespace Solvercheck
