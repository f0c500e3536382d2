#pragma once
// The module's work runs on a stack the module owns, of a known size, instead of the caller's.
//
// Python threads may run on small stacks (`threading.stack_size`), and how much stack a call has
// left decides where the stack guard stops deep input. Run on the caller's stack, the same
// request could decide one way on the main thread and another on a small thread. Every call is
// therefore run on a stack of `own_stack_size` bytes that the calling thread keeps for its life
// (reserved, and committed only as it is touched), with the guard measuring against it: the
// answer is a function of the request alone. A caller's stack with room for all of that is used
// as it is (`direct_room`). The work stays on the calling thread (a switch of
// stacks, not of threads); a call made while already on that stack runs where it is.
//
// What the work builds is dropped there too (`release`): freeing a deep tree may take as much
// stack as building it did.
//
// A thread is readied on its first entry (`prepare_thread`): the thread-local storage that
// throwing and catching an exception needs (the C++ runtime's, and that of every loaded library)
// is allocated lazily on its first use, and the C library ends the process when that allocation
// fails. So it is had while memory is still there, and running out of memory later is an
// ordinary `std::bad_alloc` on any thread.
#include <cstddef>
#include <memory>
#include <new>
#include <optional>

#include "orvane_policy_core/kernel/stack_switch.h"

namespace vestrin_py_native::own_stack {

// Room for every nesting count's limit with the sanitizers' frames, with a wide margin.
inline constexpr std::size_t own_stack_size = std::size_t{16} << 20;

// A caller's stack with at least this much left is used as it is. Only a stack with all of the
// module's own room left qualifies: with less, a walk that stops at the stack guard (validation,
// lowering) could refuse on one thread what it accepts on another, so the switch (some tens of
// nanoseconds, no system call) is paid on every ordinary thread.
inline constexpr std::size_t direct_room = own_stack_size;

// Readies the calling thread for the module's work, once per thread: false (nothing thrown, as
// throwing is what this readies) when memory is too short for it; the caller then reports
// memory exhaustion without any C++ exception.
bool prepare_thread() noexcept;

// This thread's stack for the module's work, made on first use (`std::bad_alloc` when it cannot
// be), or nothing while a call already runs on it.
const orvane_policy_core::kernel::StackMapping* available();

// Marks the thread's stack in use for the life of the object.
class InUse {
 public:
  InUse();
  ~InUse();
  InUse(const InUse&) = delete;
  InUse& operator=(const InUse&) = delete;
};

// `body()` run on the module's stack; its result (or exception) comes back to the caller.
template <class Body>
auto run(Body&& body) -> decltype(body()) {
  const std::size_t room = orvane_policy_core::kernel::remaining_stack();
  if (room != orvane_policy_core::kernel::unknown_stack && room >= direct_room) return body();
  const orvane_policy_core::kernel::StackMapping* stack = available();
  if (stack == nullptr) return body();
  InUse in_use;
  return orvane_policy_core::kernel::run_on_stack(*stack, body);
}

// Destroys `value` on the module's stack. False when no such stack could be had (the thread was
// not readied, or its stack cannot be mapped): `value` is then kept, never freed on a stack
// that may be too small for it.
template <class T>
[[nodiscard]] bool release(std::unique_ptr<T> value) noexcept {
  if (value == nullptr) return true;
  if (!prepare_thread()) {
    (void)value.release();
    return false;
  }
  try {
    run([&] { value.reset(); });
    return true;
  } catch (...) {  // only the stack's mapping can fail: destructors do not throw
    (void)value.release();
    return false;
  }
}

}  // namespace vestrin_py_native::own_stack
