#include "module/own_stack.h"

namespace vestrin_py_native::own_stack {

namespace {

struct ThreadStack {
  std::optional<orvane_policy_core::kernel::StackMapping> stack;
  bool in_use = false;
};

ThreadStack& thread_stack() {
  thread_local ThreadStack mine;
  return mine;
}

}  // namespace

const orvane_policy_core::kernel::StackMapping* available() {
  ThreadStack& mine = thread_stack();
  if (mine.in_use) return nullptr;
  if (!mine.stack) {
    mine.stack = orvane_policy_core::kernel::StackMapping::make(own_stack_size);
    if (!mine.stack) throw std::bad_alloc();
  }
  return &*mine.stack;
}

InUse::InUse() { thread_stack().in_use = true; }
InUse::~InUse() { thread_stack().in_use = false; }

}  // namespace vestrin_py_native::own_stack
