#pragma once
// Every recursive walk over input-shaped trees asks this guard before it descends, so deep
// input fails with "recursion limit reached" instead of overflowing the stack.
//
// The guard measures the current frame against the calling thread's stack bounds, read once per
// thread from the platform. When it cannot tell (the bounds are unreadable, as for a main thread
// in a process without `/proc`, or the frame lies outside them: a fiber, a sanitizer's fake
// stack), it answers that there is enough stack, and the walks' own nesting counts, each sized
// for a default 8 MiB stack, bound the depth. Code that runs on a stack it made itself states
// that stack's bounds with a `StackBoundsScope`, so the guard measures against them there.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace orvane_policy_core::kernel {

// A walk stops when fewer bytes than this remain on the calling thread's stack.
inline constexpr std::size_t minimum_free_stack = 102400;

inline constexpr std::string_view recursion_limit_message = "recursion limit reached";

// What `remaining_stack` answers when the guard cannot tell.
inline constexpr std::size_t unknown_stack = std::numeric_limits<std::size_t>::max();

// The usable range of a stack: frames lie in [low, high). Empty when unknown.
struct StackBounds {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
  bool known() const { return low < high; }
};

// Bytes left between the current frame and the end of the calling thread's stack;
// `unknown_stack` when the guard cannot tell.
std::size_t remaining_stack();

// True when a recursive step must not be taken.
inline bool stack_is_low() { return remaining_stack() < minimum_free_stack; }

// The lowest frame address at which a step may still be taken (`remaining_stack()` at least
// `minimum_free_stack`), for loops that compare one address per step; 0 when the guard cannot
// tell. Valid while the calling code stays on the same stack.
std::uintptr_t stack_limit_address();

// While it lives, the guard on this thread measures against `bounds` instead of the bounds the
// platform reports: for code running on a stack it made itself, and for tests (empty bounds act
// as bounds the platform cannot read). Scopes nest; each restores what it replaced.
class StackBoundsScope {
 public:
  explicit StackBoundsScope(StackBounds bounds);
  ~StackBoundsScope();
  StackBoundsScope(const StackBoundsScope&) = delete;
  StackBoundsScope& operator=(const StackBoundsScope&) = delete;

 private:
  StackBounds replaced_;
};

}  // namespace orvane_policy_core::kernel
