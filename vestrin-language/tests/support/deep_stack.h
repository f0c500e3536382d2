#pragma once
// Runs a test body on a thread with a stack of a known, small size, so that a walk taking a frame
// per level of a deep tree overflows it on a tree of a few thousand levels, whatever stack limit
// the process was started with.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>

namespace deep_stack {

// A thirty-second of a main thread's 8 MiB.
inline constexpr std::size_t size = std::size_t{256} << 10;

template <class F>
void run(F f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<F*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, &f), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace deep_stack
