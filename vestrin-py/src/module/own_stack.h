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
#include <cstddef>
#include <new>
#include <optional>

#include "orvane_policy_core/kernel/stack_switch.h"

namespace vestrin_py_native::own_stack {

// Room for every nesting count's limit with the sanitizers' frames, with a wide margin.
inline constexpr std::size_t own_stack_size = std::size_t{16} << 20;

// A caller's stack with at least this much left is used as it is. Only a stack with all of the
// module's own room left qualifies: with less, a walk that stops at the stack guard (validation,
// lowering) could refuse on one thread what it accepts on another, so the switch (tens of
// nanoseconds where the kernel has its own, see `kernel/context_switch.h`) is paid on every
// ordinary thread.
inline constexpr std::size_t direct_room = own_stack_size;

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

}  // namespace vestrin_py_native::own_stack
