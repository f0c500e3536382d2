#include "orvane_policy_core/kernel/stack_guard.h"

#include <pthread.h>

namespace orvane_policy_core::kernel {
namespace {

// The bounds of this thread's own stack as the platform reports them; empty when it cannot
// (reading a main thread's bounds needs `/proc`). Stacks grow down on every target we build for.
StackBounds platform_bounds() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return {};
  void* base = nullptr;
  std::size_t size = 0;
  const bool read = pthread_attr_getstack(&attr, &base, &size) == 0;
  pthread_attr_destroy(&attr);
  const auto low = reinterpret_cast<std::uintptr_t>(base);
  // Leave the guard page out of the usable range.
  if (!read || low == 0 || size <= 4096) return {};
  return {low + 4096, low + size};
}

// The bounds the guard measures against on this thread: the platform's, read once (a thread's
// stack never moves), unless a scope replaced them.
StackBounds& current_bounds() {
  thread_local StackBounds bounds = platform_bounds();
  return bounds;
}

}  // namespace

std::size_t remaining_stack() {
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const StackBounds& bounds = current_bounds();
  if (!bounds.known() || here < bounds.low || here >= bounds.high) return unknown_stack;
  return here - bounds.low;
}

std::uintptr_t stack_limit_address() {
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const StackBounds& bounds = current_bounds();
  if (!bounds.known() || here < bounds.low || here >= bounds.high) return 0;
  return bounds.low + minimum_free_stack;
}

StackBoundsScope::StackBoundsScope(StackBounds bounds) : replaced_(current_bounds()) { current_bounds() = bounds; }

StackBoundsScope::~StackBoundsScope() { current_bounds() = replaced_; }

}  // namespace orvane_policy_core::kernel
