#pragma once
// Releasing trees of shared children without recursion proportional to their height.
//
// Dropping the last reference to a node destroys its children, which drop theirs, and so on: a
// chain a million nodes deep would overflow the stack. A node type avoids this by handing its
// child references to `release_children` from its destructor:
//
//   Node::~Node() { kernel::release_children(left_, right_, items_); }
//
// The outermost release on a thread drains a work list: each child whose last reference it holds
// is destroyed there, and that child's own destructor only adds its children to the same list.
// The stack depth stays constant whatever the shape of the tree.
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "orvane_policy_core/kernel/work_stack.h"

namespace orvane_policy_core::kernel {

class DeferredRelease {
 public:
  // The first scope on a thread owns the work list and drains it when it ends; scopes opened
  // while it is draining (from the destructors it runs) add to that same list.
  DeferredRelease();
  ~DeferredRelease();
  DeferredRelease(const DeferredRelease&) = delete;
  DeferredRelease& operator=(const DeferredRelease&) = delete;

  template <class T>
  void take(std::shared_ptr<T>& child) {
    if (!child) return;
    if (child.use_count() == 1) {
      add(std::shared_ptr<const void>(std::move(child)));
    } else {
      child.reset();  // others still hold it: dropping one reference destroys nothing
    }
  }
  template <class T>
  void take(std::optional<std::shared_ptr<T>>& child) {
    if (child) take(*child);
  }
  template <class T, class A>
  void take(std::vector<std::shared_ptr<T>, A>& children) {
    for (auto& child : children) take(child);
  }
  // A block of a handle that counts its own holders, whose last holder has let go of it: freed
  // by `destroy(block)` from the list, where the handles it holds are let go of in turn.
  void take_block(void* block, void (*destroy)(void*) noexcept);

 private:
  // A shared node, or a counted block with the function that frees it.
  struct Doomed {
    std::shared_ptr<const void> node;
    void* block = nullptr;
    void (*destroy)(void*) noexcept = nullptr;
  };
  // Most releases hold a few nodes at once; only a wide or long tree spills onto the heap.
  using WorkList = WorkStack<Doomed, 16>;

  void add(std::shared_ptr<const void> node);

  bool owner_ = false;
  WorkList own_list_;
};

// Moves every given child reference (shared pointers, optional shared pointers or vectors of
// them) out of the node being destroyed, releasing them iteratively.
template <class... Children>
void release_children(Children&... children) {
  DeferredRelease scope;
  (scope.take(children), ...);
}

// For a set dropping its many trees one by one: call after each tree, and every few dozen calls
// it asks the allocator for one block past the sizes it keeps aside, and gives it back. A glibc
// heap merges freed small blocks with their neighbours only when such a request comes, sorting
// what it merged on the way; through one long run of frees with nothing asked, what it merges
// piles up on one unsorted list, and every later merge reaches into that list at cold, scattered
// places, so a large set took about three times the time per tree of a small one to drop.
// Elsewhere it costs one allocation per stretch.
class StretchedRelease {
 public:
  void after_one() {
    if (++released_ % per_stretch == 0) let_allocator_sort_freed_blocks();
  }

 private:
  static constexpr std::size_t per_stretch = 64;
  static void let_allocator_sort_freed_blocks();
  std::size_t released_ = 0;
};

}  // namespace orvane_policy_core::kernel
