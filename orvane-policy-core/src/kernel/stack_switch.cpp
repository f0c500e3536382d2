#include "orvane_policy_core/kernel/stack_switch.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESTRIN_ANNOTATE_FIBERS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VESTRIN_ANNOTATE_FIBERS 1
#endif
#ifdef VESTRIN_ANNOTATE_FIBERS
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

#include "kernel/context_switch.h"
#ifndef OPC_OWN_CONTEXT_SWITCH
#include <ucontext.h>
#endif

namespace orvane_policy_core::kernel {

namespace {

// The sanitizer keeps the state of stack memory (the poisoned guard zones around frames) in a
// shadow of its own, which an unmapping leaves as it was. Frames abandoned on a stack we made
// (the entry frame of each switch never returns) would otherwise poison whatever is mapped
// there next: another thread's stack of this kind, a segment, or heap. So a mapping's memory is
// marked clean when it is made and when it is given back.
void forget_stack_state([[maybe_unused]] void* mapped, [[maybe_unused]] std::size_t size) {
#ifdef VESTRIN_ANNOTATE_FIBERS
  __asan_unpoison_memory_region(mapped, size);
#endif
}

void unmap(void* mapped, std::size_t guard, std::size_t size) {
  if (mapped == nullptr) return;
  forget_stack_state(static_cast<char*>(mapped) + guard, size);
  munmap(mapped, guard + size);
}

}  // namespace

std::optional<StackMapping> StackMapping::make(std::size_t size) {
  const auto guard = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* mapped = mmap(nullptr, guard + size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (mapped == MAP_FAILED) return std::nullopt;
  if (mprotect(mapped, guard, PROT_NONE) != 0) {
    munmap(mapped, guard + size);
    return std::nullopt;
  }
  forget_stack_state(static_cast<char*>(mapped) + guard, size);
  return StackMapping(mapped, guard, size);
}

StackMapping::StackMapping(StackMapping&& other) noexcept
    : mapped_(std::exchange(other.mapped_, nullptr)), guard_(other.guard_), size_(other.size_) {}

StackMapping& StackMapping::operator=(StackMapping&& other) noexcept {
  if (this != &other) {
    unmap(mapped_, guard_, size_);
    mapped_ = std::exchange(other.mapped_, nullptr);
    guard_ = other.guard_;
    size_ = other.size_;
  }
  return *this;
}

StackMapping::~StackMapping() { unmap(mapped_, guard_, size_); }

StackBounds StackMapping::bounds() const {
  const auto low = reinterpret_cast<std::uintptr_t>(mapped_) + guard_;
  return {low, low + size_};
}

StackMapping new_stack_segment() {
  auto segment = StackMapping::make(stack_segment_size);
  if (!segment) throw std::bad_alloc();
  return std::move(*segment);
}

namespace {

struct Switch {
  void (*work)(void*) = nullptr;
  void* argument = nullptr;
  StackBounds bounds;
  std::exception_ptr error;
#ifdef OPC_OWN_CONTEXT_SWITCH
  void* caller = nullptr;  // the caller's saved stack pointer
#else
  ucontext_t caller;
  ucontext_t callee;
#endif
#ifdef VESTRIN_ANNOTATE_FIBERS
  const void* caller_bottom = nullptr;
  std::size_t caller_size = 0;
#endif
};

// The body, on the other stack, measured there; its exception is kept for the caller.
void run_body(Switch* s) {
#ifdef VESTRIN_ANNOTATE_FIBERS
  __sanitizer_finish_switch_fiber(nullptr, &s->caller_bottom, &s->caller_size);
#endif
  {
    StackBoundsScope measured(s->bounds);
    try {
      s->work(s->argument);
    } catch (...) {
      s->error = std::current_exception();
    }
  }
#ifdef VESTRIN_ANNOTATE_FIBERS
  // This context is never resumed: the next call on the stack starts afresh.
  __sanitizer_start_switch_fiber(nullptr, s->caller_bottom, s->caller_size);
#endif
}

#ifdef OPC_OWN_CONTEXT_SWITCH

// The first frame on the other stack.
void entry(void* raw) {
  auto* s = static_cast<Switch*>(raw);
  run_body(s);
  opc_stack_resume(s->caller);
  __builtin_trap();  // opc_stack_resume does not return
}

void switch_and_run(Switch& s, const StackMapping& /*stack*/) {
  opc_stack_enter(&s.caller, reinterpret_cast<void*>(s.bounds.high), entry, &s);
}

#else

// The first frame on the other stack. `makecontext` passes only `int`s: the pointer comes in
// two halves.
void entry(unsigned int low_half, unsigned int high_half) {
  auto* s = reinterpret_cast<Switch*>((static_cast<std::uintptr_t>(high_half) << 32) | low_half);
  run_body(s);
  swapcontext(&s->callee, &s->caller);
}

void switch_and_run(Switch& s, const StackMapping& stack) {
  if (getcontext(&s.callee) != 0) throw std::runtime_error("cannot switch stacks");
  s.callee.uc_stack.ss_sp = reinterpret_cast<void*>(s.bounds.low);
  s.callee.uc_stack.ss_size = stack.size();
  s.callee.uc_link = nullptr;
  const auto address = reinterpret_cast<std::uintptr_t>(&s);
  makecontext(&s.callee, reinterpret_cast<void (*)()>(entry), 2, static_cast<unsigned int>(address),
              static_cast<unsigned int>(address >> 32));
  swapcontext(&s.caller, &s.callee);
}

#endif

}  // namespace

void run_on_stack(const StackMapping& stack, void (*work)(void*), void* argument) {
  Switch s;
  s.work = work;
  s.argument = argument;
  s.bounds = stack.bounds();
#ifdef VESTRIN_ANNOTATE_FIBERS
  void* fake_stack = nullptr;
  __sanitizer_start_switch_fiber(&fake_stack, reinterpret_cast<const void*>(s.bounds.low), stack.size());
#endif
  switch_and_run(s, stack);
#ifdef VESTRIN_ANNOTATE_FIBERS
  __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
  if (s.error) std::rethrow_exception(s.error);
}

}  // namespace orvane_policy_core::kernel
