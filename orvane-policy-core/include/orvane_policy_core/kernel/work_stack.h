#pragma once
// A last-in, first-out work list whose first `N` entries live inside the object.
//
// Iterative walks over trees (release, copy) keep their pending nodes on such a list. Most trees
// are small, and a heap-backed list for each one is a block allocated and freed again at once,
// for every tree: on a large input those blocks pile up among the tree's own freed nodes, and
// the allocator sorts them all again later. Here a walk allocates only once it holds more than
// `N` entries; the spill-over is an ordinary vector.
//
// Entries are built in place when pushed and destroyed when popped, so an unused slot costs no
// construction. Order: the last entry pushed is the first popped, across the inline slots and
// the spill-over alike.
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace orvane_policy_core::kernel {

template <class T, std::size_t N>
class WorkStack {
  static_assert(N > 0);

 public:
  WorkStack() = default;
  WorkStack(const WorkStack&) = delete;
  WorkStack& operator=(const WorkStack&) = delete;
  ~WorkStack() {
    for (std::size_t i = 0; i < inline_size_; ++i) std::destroy_at(slot(i));
  }

  bool empty() const { return inline_size_ == 0; }
  std::size_t size() const { return inline_size_ + spill_.size(); }

  // The spill-over is used only once the inline slots are full, and emptied before any inline
  // slot is popped, so that the order stays last in, first out.
  void push(T value) {
    if (inline_size_ < N) {
      std::construct_at(slot(inline_size_), std::move(value));
      ++inline_size_;
    } else {
      spill_.push_back(std::move(value));
    }
  }
  // Alias, so that helpers written for a vector fill this list too.
  void push_back(T value) { push(std::move(value)); }

  // Requires `!empty()`.
  T pop() {
    if (!spill_.empty()) {
      T value = std::move(spill_.back());
      spill_.pop_back();
      return value;
    }
    --inline_size_;
    T value = std::move(*slot(inline_size_));
    std::destroy_at(slot(inline_size_));
    return value;
  }

 private:
  T* slot(std::size_t i) { return std::launder(reinterpret_cast<T*>(storage_ + i * sizeof(T))); }

  alignas(T) std::byte storage_[N * sizeof(T)];
  std::size_t inline_size_ = 0;
  std::vector<T> spill_;
};

}  // namespace orvane_policy_core::kernel
