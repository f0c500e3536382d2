#pragma once
// One holder of a counted heap block, in the room of one pointer: the ownership half of the
// shared handles (source texts, expression children). Each handle wraps one and adds only what
// is its own: how a block is made, what it reads, what it compares.
//
// `Block` keeps its count in a member `count` (a `RefCount`) and frees a block whose last holder
// left through `static void destroy(Block*)`, so a block whose destructor is large can free it
// out of line. Copying a handle adds a holder, moving one leaves null behind, and the last
// holder's release destroys the block. `Fixed`, when given, is a constant block held without a
// count: never retained, released nor freed, so any number of handles may name it.
#include <cstddef>
#include <utility>

#include "orvane_policy_core/kernel/ref_count.h"

namespace orvane_policy_core::kernel {

template <class Block, const Block* Fixed = nullptr>
class CountedHandle {
 public:
  constexpr CountedHandle() noexcept = default;
  // Takes over one holder of `block`: a new block's first, or `Fixed`.
  constexpr explicit CountedHandle(Block* block) noexcept : block_(block) {}

  CountedHandle(const CountedHandle& other) noexcept : block_(other.block_) {
    if (counted()) block_->count.retain();
  }
  CountedHandle(CountedHandle&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  CountedHandle& operator=(const CountedHandle& other) noexcept {
    CountedHandle(other).swap(*this);
    return *this;
  }
  CountedHandle& operator=(CountedHandle&& other) noexcept {
    CountedHandle(std::move(other)).swap(*this);
    return *this;
  }
  ~CountedHandle() {
    if (counted() && block_->count.release()) Block::destroy(block_);
  }

  void swap(CountedHandle& other) noexcept { std::swap(block_, other.block_); }

  Block* block() const noexcept { return block_; }

  // The holders of the block; 0 for none and for `Fixed`, which nothing holds.
  std::size_t use_count() const noexcept { return counted() ? block_->count.load() : 0; }

  friend bool operator==(const CountedHandle&, const CountedHandle&) = default;

 private:
  bool counted() const noexcept { return block_ != nullptr && block_ != Fixed; }

  Block* block_ = nullptr;
};

}  // namespace orvane_policy_core::kernel
