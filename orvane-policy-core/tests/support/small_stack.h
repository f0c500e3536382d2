#pragma once
// Runs a test body on a thread with a small stack, so a walk that recursed once per level of its
// input would overflow it, and a guarded walk must stop in time. A test that a walk takes no
// native frame per level runs it on 256 KiB with a few thousand levels: fewer stack bytes a level
// than a main thread's 8 MiB gave 200,000 levels, so a recursive walk fails the same way, in a
// fraction of the time, whatever stack limit the process was started with.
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
