// The nesting a direct matcher may reach.
#include "vestrin_language/peg/direct_matcher.h"

#include <algorithm>
#include <cstdint>

#include "orvane_policy_core/kernel/stack_guard.h"

namespace vestrin_language::peg {

// `nesting`, and no deeper than the stack left would let the grammar go, at a generous bound on
// the grammar's frames per rule (its own estimate is about 3 KB under the sanitizers and under
// 400 bytes otherwise).
std::size_t direct_nesting_allowed(std::size_t nesting) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr std::size_t frame_per_rule = 8192;
#else
  constexpr std::size_t frame_per_rule = 1024;
#endif
  std::size_t allowed = nesting;
  const std::uintptr_t bound = orvane_policy_core::kernel::stack_limit_address();
  if (bound != 0) {
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    allowed = std::min(allowed, here > bound ? (here - bound) / frame_per_rule : 0);
  }
  return allowed;
}

}  // namespace vestrin_language::peg
