#include "orvane_policy_core/kernel/stack_guard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using orvane_policy_core::kernel::minimum_free_stack;
using orvane_policy_core::kernel::recursion_limit_message;
using orvane_policy_core::kernel::stack_limit_address;
using orvane_policy_core::kernel::StackBounds;
using orvane_policy_core::kernel::StackBoundsScope;
using orvane_policy_core::kernel::unknown_stack;
using orvane_policy_core::kernel::remaining_stack;
using orvane_policy_core::kernel::stack_is_low;

// Recurses without bound but for the guard; returns the depth reached when it stopped.
std::optional<std::size_t> descend(std::size_t depth) {
  volatile char frame[256] = {};
  frame[0] = static_cast<char>(depth);
  if (stack_is_low()) return depth;
  auto deeper = descend(depth + 1);
  (void)frame[0];  // keeps the frame alive across the call
  return deeper ? deeper : std::nullopt;
}

TEST(StackGuard, ReportsBeforeTheStackOverflows) {
  auto stopped_at = descend(0);
  ASSERT_TRUE(stopped_at.has_value());
  EXPECT_GT(*stopped_at, 100u);
}

TEST(StackGuard, HasRoomAtTheTopOfATest) {
  EXPECT_GT(remaining_stack(), orvane_policy_core::kernel::minimum_free_stack);
  EXPECT_FALSE(stack_is_low());
  EXPECT_EQ(std::string(recursion_limit_message), "recursion limit reached");
}

std::uintptr_t frame() { return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)); }

// Bounds the guard cannot use (unreadable, or not holding the current frame) mean enough stack:
// the walks' nesting counts then bound the depth.
TEST(StackGuard, BoundsItCannotUseMeanEnoughStack) {
  std::vector<char> heap(1 << 16);
  const auto heap_low = reinterpret_cast<std::uintptr_t>(heap.data());
  const struct {
    const char* what;
    StackBounds bounds;
  } cases[] = {
      {"unreadable", StackBounds{}},
      {"a stack elsewhere", StackBounds{heap_low, heap_low + heap.size()}},
      {"the frame above them", StackBounds{frame() - 2 * minimum_free_stack, frame() - minimum_free_stack}},
  };
  for (const auto& c : cases) {
    StackBoundsScope scope(c.bounds);
    EXPECT_EQ(remaining_stack(), unknown_stack) << c.what;
    EXPECT_FALSE(stack_is_low()) << c.what;
    EXPECT_EQ(stack_limit_address(), 0u) << c.what;
  }
}

// Bounds that hold the frame are measured: the guard trips within `minimum_free_stack` of the low end.
TEST(StackGuard, MeasuresAgainstTheBoundsInForce) {
  const std::uintptr_t here = frame();
  const struct {
    std::size_t below;
    bool low;
  } cases[] = {{minimum_free_stack / 2, true}, {minimum_free_stack * 3, false}};
  for (const auto& c : cases) {
    const StackBounds bounds{here - c.below, here + 65536};
    StackBoundsScope scope(bounds);
    EXPECT_EQ(stack_is_low(), c.low) << c.below;
    // Measured from this test's frame or a callee's, a little below `here`.
    EXPECT_LE(remaining_stack(), c.below) << c.below;
    EXPECT_GT(remaining_stack(), c.below - 4096) << c.below;
    EXPECT_EQ(stack_limit_address(), bounds.low + minimum_free_stack) << c.below;
  }
}

TEST(StackGuard, ScopesNestAndRestore) {
  const std::size_t before = remaining_stack();
  ASSERT_NE(before, unknown_stack);
  {
    StackBoundsScope unknown{StackBounds{}};
    {
      StackBoundsScope tight{StackBounds{frame() - 1024, frame() + 65536}};
      EXPECT_TRUE(stack_is_low());
    }
    EXPECT_EQ(remaining_stack(), unknown_stack);
    // With the bounds unknown, a walk guarded by the stack alone would not stop: walks carry counts.
    EXPECT_FALSE(stack_is_low());
  }
  EXPECT_NEAR(static_cast<double>(remaining_stack()), static_cast<double>(before), 4096.0);
}

}  // namespace
