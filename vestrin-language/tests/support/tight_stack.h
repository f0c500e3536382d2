#pragma once
// A stack made small for the stack guard alone: while a `TightStack` lives, the guard on this
// thread sees `room` bytes below the frame that made it. A walk that still takes a native frame
// per link of a long chain, or per `!` of a long run, then stops with "recursion limit reached"
// at once, in every build, instead of passing on a large stack.
#include <cstddef>
#include <cstdint>

#include "orvane_policy_core/kernel/stack_guard.h"

namespace tight_stack {

class TightStack {
 public:
  explicit TightStack(std::size_t room)
      : scope_(orvane_policy_core::kernel::StackBounds{
            frame() - room - orvane_policy_core::kernel::minimum_free_stack, frame() + 4096}) {}

 private:
  static std::uintptr_t frame() { return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)); }
  orvane_policy_core::kernel::StackBoundsScope scope_;
};

}  // namespace tight_stack
