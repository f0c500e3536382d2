#include "orvane_policy_core/kernel/deep_release.h"

namespace orvane_policy_core::kernel {
namespace {

// The work list of the release draining on this thread, if any. It lives in the draining scope,
// so nothing here needs destroying at thread exit and trees released during static or
// thread-local destruction stay safe.
thread_local WorkStack<std::shared_ptr<const void>, 16>* active_list = nullptr;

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
    std::shared_ptr<const void> node = own_list_.pop();
    node.reset();
  }
  active_list = nullptr;
}

void DeferredRelease::add(std::shared_ptr<const void> node) { active_list->push(std::move(node)); }

void StretchedRelease::let_allocator_sort_freed_blocks() {
  void* volatile block = ::operator new(2048);  // volatile: the pair must not be optimised away
  ::operator delete(block);
}

}  // namespace orvane_policy_core::kernel
