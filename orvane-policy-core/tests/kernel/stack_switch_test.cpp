#include "orvane_policy_core/kernel/stack_switch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "support/small_stack.h"

namespace {

using namespace orvane_policy_core::kernel;
using orvane_policy_core::testing_support::on_small_stack;

std::uintptr_t frame() { return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)); }

TEST(StackSwitch, RunsOnTheGivenStackMeasuredByTheGuard) {
  auto stack = StackMapping::make(std::size_t{1} << 20);
  ASSERT_TRUE(stack.has_value());
  const StackBounds bounds = stack->bounds();
  const std::size_t before = remaining_stack();
  const auto seen = run_on_stack(*stack, [&] {
    const std::uintptr_t here = frame();
    EXPECT_GE(here, bounds.low);
    EXPECT_LT(here, bounds.high);
    EXPECT_LE(remaining_stack(), bounds.high - bounds.low);
    return std::string("done");
  });
  EXPECT_EQ(seen, "done");
  // Back on the thread's own stack, measured against its own bounds again.
  EXPECT_NEAR(static_cast<double>(remaining_stack()), static_cast<double>(before), 4096.0);
  // The stack serves call after call, and an exception comes back to the caller.
  EXPECT_THROW(run_on_stack(*stack, [] { throw std::runtime_error("thrown over there"); }), std::runtime_error);
  int ran = 0;
  run_on_stack(*stack, [&] { ++ran; });
  EXPECT_EQ(ran, 1);
}

// A sum over a chain of `depth` frames of about 1 KiB each, every step through `with_stack_room`.
std::uint64_t deep_sum(std::uint64_t depth) {
  volatile char frame_bytes[1024] = {};
  frame_bytes[0] = static_cast<char>(depth);
  if (depth == 0) return 0;
  const std::uint64_t rest = with_stack_room([&] { return deep_sum(depth - 1); });
  return rest + depth + static_cast<std::uint64_t>(frame_bytes[0] - static_cast<char>(depth));
}

// Steps that cannot fail go on in new segments rather than overflow, on a 256 KiB thread.
TEST(StackSwitch, StepsWithStackRoomFinishOnASmallStack) {
  constexpr std::uint64_t depth = 20000;  // some 20 MiB of frames
  std::uint64_t sum = 0;
  on_small_stack(256 * 1024, [&] { sum = deep_sum(depth); });
  EXPECT_EQ(sum, depth * (depth + 1) / 2);
}

// Work whose frames differ from level to level: `width` bytes of locals per frame, `depth`
// frames, each step through `with_stack_room`; the deepest one throws when `thrown`.
std::uint64_t uneven_frames(std::uint64_t depth, std::size_t width, bool thrown) {
  char bytes[4096];
  for (std::size_t i = 0; i < width; ++i) bytes[i] = static_cast<char>(i + depth);
  if (depth == 0) {
    if (thrown) throw std::runtime_error("bottom");
    return 0;
  }
  const std::uint64_t below =
      with_stack_room([&] { return uneven_frames(depth - 1, (width * 7 + 512) % 4096, thrown); });
  return below + static_cast<unsigned char>(bytes[width / 2]);
}

// Threads one after another, each with a stack of its own kept for the thread's life (as a module
// keeps one per thread), some small and some of the default size: every switch onto and off a
// made stack, and every made stack given back, leaves no state behind that the next thread's
// frames could trip over. Checked by the sanitizer build, which must be told of each switch.
TEST(StackSwitch, SuccessiveThreadsWithStacksOfTheirOwn) {
  std::uint64_t first = 0;
  for (int round = 0; round < 12; ++round) {
    std::uint64_t got = 0;
    auto body = [&] {
      auto own = StackMapping::make(std::size_t{16} << 20);
      ASSERT_TRUE(own.has_value());
      for (int call = 0; call < 3; ++call) {
        got = run_on_stack(*own, [&] { return uneven_frames(600, 1024, false); });
        EXPECT_THROW(run_on_stack(*own, [] { uneven_frames(300, 3000, true); }), std::runtime_error);
      }
    };
    on_small_stack(round % 2 == 0 ? std::size_t{256} << 10 : std::size_t{8} << 20, body);
    if (round == 0) first = got;
    EXPECT_EQ(got, first) << round;
  }
}

}  // namespace
