#pragma once
// Runs a test body on a thread with a small stack, so a walk that recursed once per level of its
// input would overflow it, and a guarded walk must stop in time.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>

namespace orvane_policy_core::testing_support {

template <class F>
void on_small_stack(std::size_t stack_bytes, F f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<F*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, &f), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace orvane_policy_core::testing_support
