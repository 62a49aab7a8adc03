// Running work on a large call stack, and measuring the room left on the
// current one. Algorithms whose nesting grows with their input run their
// top-level call through run_on_large_stack and check the room left once per
// nesting level, so that deep inputs end in a clear error instead of a crash.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace Qorstack {

// Runs f on a helper thread whose call stack reserves `bytes` of address
// space (pages are committed only as they are touched), waits for it and
// rethrows whatever f threw. When the calling thread has `bytes` left
// already, f runs directly. The caller is blocked meanwhile, so f may use
// process-wide state as if it ran on the calling thread.
// Failure: "Qorstack.run_on_large_stack: " and the reason when no stack of
// that size can be reserved or no thread be started.
void run_on_large_stack(std::size_t bytes, const std::function<void()>& f);

// Bytes of call stack left below the current frame on this thread; 0 when
// the bounds of the stack are unknown.
std::size_t stack_left();

// Fails with who + ": call stack exhausted" when fewer than `bytes` are left.
void ensure_stack(std::size_t bytes, const std::string& who);

} // namespace Qorstack
