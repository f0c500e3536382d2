#pragma once
// An owning pointer to an immutable value that shares one heap block with its reference count.
//
// Expression trees hold one such pointer per child: eight bytes in the node that holds it, and a
// single allocation (value, then count) per node made. A value kept anywhere else (in a vector,
// in a policy) is a plain value and pays nothing for the count. The count is a
// `kernel::RefCount`, atomic since trees are shared across threads; the value is never modified
// once made.
//
// The surface is the small part of a shared pointer's that callers use: `get`, `*`, `->`, a test
// for null, identity equality, `use_count` and `reset`; and `sole_value`, the value writable by
// its only owner. Releasing the last owner destroys the value in place; a value whose destructor
// would free a deep chain must make that release iterative itself (the expression node does: it
// moves the children of nodes it owns alone onto a work list first).
#include <cstddef>
#include <utility>

#include "orvane_policy_core/kernel/counted_handle.h"
#include "orvane_policy_core/kernel/ref_count.h"

namespace orvane_policy_core::ast {

template <class T>
class CountedRef {
 public:
  CountedRef() noexcept = default;
  CountedRef(std::nullptr_t) noexcept {}

  // A new block holding a value made from `args` and one owner: the one returned.
  template <class... Args>
  static CountedRef make(Args&&... args) {
    return CountedRef(Handle(new Block(std::forward<Args>(args)...)));
  }

  void reset() noexcept { CountedRef().swap(*this); }
  void swap(CountedRef& other) noexcept { handle_.swap(other.handle_); }

  const T* get() const noexcept { return handle_.block() ? &handle_.block()->value : nullptr; }
  const T& operator*() const noexcept { return handle_.block()->value; }
  const T* operator->() const noexcept { return &handle_.block()->value; }
  explicit operator bool() const noexcept { return handle_.block() != nullptr; }

  // The owners of the value; 0 for null. Exact only while no other thread copies or drops one;
  // a result of 1 is exact, since this owner is then the only one that could copy it.
  long use_count() const noexcept { return static_cast<long>(handle_.use_count()); }

  // The value, writable, when this is its only owner (else null): nobody else can see a change.
  // Used to take a dying node's children without touching their counts.
  T* sole_value() noexcept { return handle_.use_count() == 1 ? &handle_.block()->value : nullptr; }

  // Written out rather than defaulted: a defaulted comparison would instantiate `Block`, which
  // needs a complete `T`, wherever a node type merely declares a child.
  friend bool operator==(const CountedRef& a, const CountedRef& b) noexcept {
    return a.handle_.block() == b.handle_.block();
  }
  friend bool operator==(const CountedRef& a, std::nullptr_t) noexcept { return !a; }

 private:
  // The value first: its address is the block's, so `get` needs no test for null.
  struct Block {
    template <class... Args>
    explicit Block(Args&&... args) : value(std::forward<Args>(args)...) {}
    T value;
    kernel::RefCount count;

    static void destroy(Block* block) noexcept { delete block; }
  };
  using Handle = kernel::CountedHandle<Block>;

  explicit CountedRef(Handle handle) noexcept : handle_(std::move(handle)) {}

  Handle handle_;
};

}  // namespace orvane_policy_core::ast
