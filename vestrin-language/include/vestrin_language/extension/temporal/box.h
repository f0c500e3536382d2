#pragma once
// `Box<T>`: the owning pointer through which the temporal syntax tree holds its children. It
// behaves like a value: copying a box copies the whole subtree, and the subtree dies with the box
// (or with the last box sharing it, `share`).
//
// Trees built from user text can be very deep without deep source nesting (a chain of a hundred
// thousand `&&` operands folds into that many nested nodes), so neither copying nor destroying a
// box may recurse once per level. Destruction hands the child to the kernel's deferred release;
// copying defers the copy of every nested box to a work list drained by the outermost copy on
// the thread. Both keep the stack depth constant whatever the shape of the tree.
//
// A box is never empty except after it was moved from; a moved-from box may only be assigned to
// or destroyed.
#include <memory>
#include <utility>
#include <vector>

#include "orvane_policy_core/kernel/deep_release.h"
#include "orvane_policy_core/kernel/work_stack.h"

namespace vestrin_language::extension::temporal::ast {

namespace detail {

// One pending copy: make `*target` hold a copy of `*source`.
struct PendingCopy {
  void (*run)(void* target, const void* source);
  void* target;
  const void* source;
};

// The outermost copy on a thread owns the work list and drains it before it returns; copies
// started while it drains (by the copy constructors it runs) only add to that list.
class DeferredCopy {
 public:
  DeferredCopy();
  ~DeferredCopy();
  DeferredCopy(const DeferredCopy&) = delete;
  DeferredCopy& operator=(const DeferredCopy&) = delete;

  void add(PendingCopy copy);
  // Runs every pending copy, including those that running them adds. Only the owner drains.
  void drain();

 private:
  bool owner_ = false;
  // Most copies hold a few pending boxes at once; only a wide or long tree spills onto the heap.
  orvane_policy_core::kernel::WorkStack<PendingCopy, 16> own_list_;
};

}  // namespace detail

template <class T>
class Box {
 public:
  Box(T value) : ptr_(std::make_shared<T>(std::move(value))) {}  // NOLINT: implicit by design
  template <class... Args>
  static Box make(Args&&... args) {
    return Box(std::make_shared<T>(std::forward<Args>(args)...));
  }

  // A box holding the same node as `other`, for a read-only node written at many places (the key
  // test relativization writes at every keyed node and guard): built once, not copied. Nothing may
  // change a shared node; a copy of a box holding one shares it too.
  static Box share(const Box& other) { return Box(other.ptr_); }

  Box(const Box& other) {
    if (!other.ptr_) return;
    // A shared node stays shared in the copy: it is never changed, and copying it at every place
    // it is written would undo the sharing.
    if (other.ptr_.use_count() > 1) {
      ptr_ = other.ptr_;
      return;
    }
    detail::DeferredCopy scope;
    scope.add({&Box::copy_into, this, other.ptr_.get()});
    scope.drain();
  }
  Box(Box&& other) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) *this = Box(other);
    return *this;
  }
  Box& operator=(Box&& other) noexcept {
    if (this != &other) {
      // `other` may lie inside this box's subtree (a node replaced by one of its own
      // descendants): take it out before the old subtree goes.
      std::shared_ptr<T> taken = std::move(other.ptr_);
      release();
      ptr_ = std::move(taken);
    }
    return *this;
  }
  ~Box() { release(); }

  T& operator*() { return *ptr_; }
  const T& operator*() const { return *ptr_; }
  T* operator->() { return ptr_.get(); }
  const T* operator->() const { return ptr_.get(); }
  T* get() { return ptr_.get(); }
  const T* get() const { return ptr_.get(); }
  // False only for a moved-from box.
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  explicit Box(std::shared_ptr<T> ptr) : ptr_(std::move(ptr)) {}

  static void copy_into(void* target, const void* source) {
    // Copying T copies its own boxes, which only queue their work on the active list.
    static_cast<Box*>(target)->ptr_ = std::make_shared<T>(*static_cast<const T*>(source));
  }
  void release() {
    if (ptr_) orvane_policy_core::kernel::release_children(ptr_);
  }

  // Shared only through `share`: the shared pointer is what the kernel's deferred release takes.
  std::shared_ptr<T> ptr_;
};

}  // namespace vestrin_language::extension::temporal::ast
