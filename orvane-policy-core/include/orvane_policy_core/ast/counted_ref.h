#pragma once
// An owning pointer to an immutable value that shares one heap block with its reference count.
//
// Expression trees hold one such pointer per child: eight bytes in the node that holds it, and a
// single allocation (count, then value) per node made. A value kept anywhere else (in a vector,
// in a policy) is a plain value and pays nothing for the count. Counts are atomic, since trees
// are shared across threads; the value is never modified once made.
//
// The surface is the small part of a shared pointer's that callers use: `get`, `*`, `->`, a test
// for null, identity equality, `use_count` and `reset`; and `sole_value`, the value writable by
// its only owner. Releasing the last owner destroys the value in place; a value whose destructor
// would free a deep chain must make that release iterative itself (the expression node does: it
// moves the children of nodes it owns alone onto a work list first).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace orvane_policy_core::ast {

template <class T>
class CountedRef {
 public:
  CountedRef() noexcept = default;
  CountedRef(std::nullptr_t) noexcept {}

  // A new block holding a value made from `args` and one owner: the one returned.
  template <class... Args>
  static CountedRef make(Args&&... args) {
    CountedRef ref;
    ref.block_ = new Block(std::forward<Args>(args)...);
    return ref;
  }

  CountedRef(const CountedRef& other) noexcept : block_(other.block_) {
    // A new owner is made from an existing one, which keeps the block alive meanwhile.
    if (block_) block_->count.fetch_add(1, std::memory_order_relaxed);
  }
  CountedRef(CountedRef&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  CountedRef& operator=(const CountedRef& other) noexcept {
    CountedRef(other).swap(*this);
    return *this;
  }
  CountedRef& operator=(CountedRef&& other) noexcept {
    CountedRef(std::move(other)).swap(*this);
    return *this;
  }
  ~CountedRef() { drop(); }

  void reset() noexcept { CountedRef().swap(*this); }
  void swap(CountedRef& other) noexcept { std::swap(block_, other.block_); }

  const T* get() const noexcept { return block_ ? &block_->value : nullptr; }
  const T& operator*() const noexcept { return block_->value; }
  const T* operator->() const noexcept { return &block_->value; }
  explicit operator bool() const noexcept { return block_ != nullptr; }

  // The owners of the value; 0 for null. Exact only while no other thread copies or drops one;
  // a result of 1 is exact, since this owner is then the only one that could copy it.
  long use_count() const noexcept {
    return block_ ? static_cast<long>(block_->count.load(std::memory_order_acquire)) : 0;
  }

  // The value, writable, when this is its only owner (else null): nobody else can see a change.
  // Used to take a dying node's children without touching their counts.
  T* sole_value() noexcept {
    return block_ && block_->count.load(std::memory_order_acquire) == 1 ? &block_->value : nullptr;
  }

  friend bool operator==(const CountedRef& a, const CountedRef& b) noexcept {
    return a.block_ == b.block_;
  }
  friend bool operator==(const CountedRef& a, std::nullptr_t) noexcept { return !a.block_; }

 private:
  // The value first: its address is the block's, so `get` needs no test for null.
  struct Block {
    template <class... Args>
    explicit Block(Args&&... args) : value(std::forward<Args>(args)...) {}
    T value;
    std::atomic<std::uint64_t> count{1};
  };

  void drop() noexcept {
    if (!block_) return;
    // The sole owner skips the atomic write: no other thread holds the block to see it. Most
    // nodes die unshared, so this saves a locked instruction per node freed.
    if (block_->count.load(std::memory_order_acquire) == 1 ||
        block_->count.fetch_sub(1, std::memory_order_acq_rel) == 1)
      delete block_;
  }

  Block* block_ = nullptr;
};

}  // namespace orvane_policy_core::ast
