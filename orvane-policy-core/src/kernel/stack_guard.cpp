#include "orvane_policy_core/kernel/stack_guard.h"

#include <pthread.h>

#include <cstdint>

namespace orvane_policy_core::kernel {
namespace {

// The lowest usable address of this thread's stack (stacks grow down on every target we build
// for). Read once per thread: the bounds of a thread's stack never change.
std::uintptr_t stack_floor() {
  thread_local const std::uintptr_t floor = [] {
    pthread_attr_t attr;
    void* base = nullptr;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstack(&attr, &base, &size);
      pthread_attr_destroy(&attr);
    }
    std::uintptr_t low = reinterpret_cast<std::uintptr_t>(base);
    // Leave the guard page out of the usable range.
    return low == 0 ? 0 : low + 4096;
  }();
  return floor;
}

}  // namespace

std::size_t remaining_stack() {
  char marker = 0;
  auto here = reinterpret_cast<std::uintptr_t>(&marker);
  std::uintptr_t floor = stack_floor();
  if (floor == 0 || here <= floor) return 0;
  return here - floor;
}

}  // namespace orvane_policy_core::kernel
