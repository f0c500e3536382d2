#include "orvane_policy_core/kernel/stack_guard.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using orvane_policy_core::kernel::recursion_limit_message;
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

}  // namespace
