// Running work on a large call stack, and measuring the room left on the
// current one. Algorithms whose nesting grows with their input ask for room
// once per nesting level (with_room), so that the call stack grows in
// segments as deep as the input needs and a depth beyond the memory ends in a
// clear error instead of a crash.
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

// Runs f with at least `room` bytes of call stack: directly when this thread
// has them left, otherwise on a fresh segment of max(room, segment) bytes (a
// helper thread whose stack it is; the caller waits meanwhile and failures of
// f reach it). A nesting that asks at every level thus chains one segment
// after another only as deep as it goes: the address space taken follows the
// depth reached, never a bound given in advance.
// Failure: who + ": call stack exhausted" when no segment can be had.
void with_room(std::size_t room, std::size_t segment, const std::string& who, const std::function<void()>& f);

} // namespace Qorstack
