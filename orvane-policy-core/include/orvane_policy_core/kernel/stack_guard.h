#pragma once
// Every recursive walk over input-shaped trees asks this guard before it descends, so deep
// input fails with "recursion limit reached" instead of overflowing the stack.
#include <cstddef>
#include <string_view>

namespace orvane_policy_core::kernel {

// A walk stops when fewer bytes than this remain on the calling thread's stack.
inline constexpr std::size_t minimum_free_stack = 102400;

inline constexpr std::string_view recursion_limit_message = "recursion limit reached";

// Bytes left between the current frame and the end of the calling thread's stack.
std::size_t remaining_stack();

// True when a recursive step must not be taken.
inline bool stack_is_low() { return remaining_stack() < minimum_free_stack; }

}  // namespace orvane_policy_core::kernel
