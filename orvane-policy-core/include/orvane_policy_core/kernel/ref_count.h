#pragma once
// The reference count of a shared immutable block: source texts, expression nodes and long texts
// each keep one beside their data, in the same heap block.
//
// A new count holds one holder, the one that made the block. `retain` adds a holder; `release`
// drops one and says whether it was the last, in which case the caller destroys and frees the
// block. Counts are atomic, since trees and texts are shared across threads, and both common
// cases skip the locked instruction: while the process has never started a second thread the
// count changes with plain loads and stores, and a release by the only holder (most blocks die
// unshared) writes nothing, since no other holder is left to see the count.
//
// The count is not part of the value it guards: holders of a const block retain and release it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#endif

namespace orvane_policy_core::kernel {

// True while the process has never started a second thread; it never turns back. Until then,
// as the standard library's shared pointer does, counts change without locked instructions.
inline bool single_threaded() noexcept {
#if __has_include(<sys/single_threaded.h>)
  return ::__libc_single_threaded != 0;
#else
  return false;
#endif
}

// `Count` is the counter's type: `RefCount` counts in a `std::size_t`; a block that many small
// values share may count in 32 bits to keep its head small, where no process could hold that
// many handles to one block.
template <class Count>
class BasicRefCount {
 public:
  constexpr BasicRefCount() noexcept = default;
  // A count of `holders`; 0 suits a constant block that is never counted.
  constexpr explicit BasicRefCount(Count holders) noexcept : count_(holders) {}
  BasicRefCount(const BasicRefCount&) = delete;
  BasicRefCount& operator=(const BasicRefCount&) = delete;

  // Only a holder retains: its own hold keeps the block alive meanwhile.
  void retain() const noexcept {
    if (single_threaded()) {
      count_.store(count_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    } else {
      count_.fetch_add(1, std::memory_order_relaxed);
    }
  }

  // True when the caller was the last holder. Acquire-release orders every other holder's reads
  // of the block before its destruction.
  [[nodiscard]] bool release() const noexcept {
    const Count before = count_.load(std::memory_order_acquire);
    if (before == 1) return true;
    if (single_threaded()) {
      count_.store(before - 1, std::memory_order_relaxed);
      return false;
    }
    return count_.fetch_sub(1, std::memory_order_acq_rel) == 1;
  }

  // The holders. Exact only while no other thread retains or releases; a result of 1 read by a
  // holder is exact, since that holder alone could then add another.
  std::size_t load(std::memory_order order = std::memory_order_acquire) const noexcept {
    return count_.load(order);
  }

 private:
  mutable std::atomic<Count> count_{1};
};
using RefCount = BasicRefCount<std::size_t>;
static_assert(sizeof(RefCount) == sizeof(std::size_t));

}  // namespace orvane_policy_core::kernel
