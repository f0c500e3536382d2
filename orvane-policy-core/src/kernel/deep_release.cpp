#include "orvane_policy_core/kernel/deep_release.h"

namespace orvane_policy_core::kernel {
namespace {

// The work list of the release draining on this thread, if any. It lives in the draining scope,
// so nothing here needs destroying at thread exit and trees released during static or
// thread-local destruction stay safe.
thread_local void* active_list = nullptr;

}  // namespace

DeferredRelease::DeferredRelease() {
  if (active_list == nullptr) {
    owner_ = true;
    active_list = &own_list_;
  }
}

DeferredRelease::~DeferredRelease() {
  if (!owner_) return;
  // Destroying a node may add its children to the list, so pop one at a time until it is empty.
  while (!own_list_.empty()) {
    Doomed doomed = own_list_.pop();
    if (doomed.block != nullptr) {
      doomed.destroy(doomed.block);
    } else {
      doomed.node.reset();
    }
  }
  active_list = nullptr;
}

void DeferredRelease::add(std::shared_ptr<const void> node) {
  static_cast<WorkList*>(active_list)->push(Doomed{std::move(node)});
}

void DeferredRelease::take_block(void* block, void (*destroy)(void*) noexcept) {
  static_cast<WorkList*>(active_list)->push(Doomed{nullptr, block, destroy});
}

void StretchedRelease::let_allocator_sort_freed_blocks() {
  void* volatile block = ::operator new(2048);  // volatile: the pair must not be optimised away
  ::operator delete(block);
}

}  // namespace orvane_policy_core::kernel
