#include "orvane_policy_core/kernel/stack_switch.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cfenv>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>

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

#include <boost/context/fiber.hpp>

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

namespace context = boost::context;

// The stack of a switch as Boost.Context sees it: ours, mapped before and kept after, so there
// is nothing to allocate or give back.
struct BorrowedStack {
  context::stack_context given;
  context::stack_context allocate() { return given; }
  void deallocate(context::stack_context&) noexcept {}
};

#ifdef VESTRIN_ANNOTATE_FIBERS
struct CallerStack {
  const void* bottom = nullptr;
  std::size_t size = 0;
};
#endif

}  // namespace

void run_on_stack(const StackMapping& stack, void (*work)(void*), void* argument) {
  const StackBounds bounds = stack.bounds();
  context::stack_context given;
  given.sp = reinterpret_cast<void*>(bounds.high);
  given.size = stack.size();
  std::exception_ptr error;
#ifdef VESTRIN_ANNOTATE_FIBERS
  CallerStack caller_stack;
#endif
#if !defined(__x86_64__)
  // Boost.Context keeps the floating-point control state across a switch on x86-64 only
  // (MXCSR and the x87 control word); elsewhere the caller's is put back here, as a call would.
  std::fenv_t caller_env;
  std::fegetenv(&caller_env);
#endif
  // Runs on the other stack, measured there; nothing thrown leaves it (an exception crossing the
  // switch would find no frames above), so the body's exception is kept for the caller. The
  // fiber ends by returning to the caller, and is never resumed.
  auto entry = [&](context::fiber&& caller) -> context::fiber {
#ifdef VESTRIN_ANNOTATE_FIBERS
    __sanitizer_finish_switch_fiber(nullptr, &caller_stack.bottom, &caller_stack.size);
#endif
    {
      StackBoundsScope measured(bounds);
      try {
        work(argument);
      } catch (...) {
        error = std::current_exception();
      }
    }
#ifdef VESTRIN_ANNOTATE_FIBERS
    // This context is never resumed: the next call on the stack starts afresh.
    __sanitizer_start_switch_fiber(nullptr, caller_stack.bottom, caller_stack.size);
#endif
    return std::move(caller);
  };
  context::fiber callee(std::allocator_arg, context::preallocated(given.sp, given.size, given), BorrowedStack{given},
                        entry);
#ifdef VESTRIN_ANNOTATE_FIBERS
  // Boost.Context announces no switch to the sanitizer itself.
  void* fake_stack = nullptr;
  __sanitizer_start_switch_fiber(&fake_stack, reinterpret_cast<const void*>(bounds.low), stack.size());
#endif
  callee = std::move(callee).resume();
#ifdef VESTRIN_ANNOTATE_FIBERS
  __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
#if !defined(__x86_64__)
  std::fesetenv(&caller_env);
#endif
  if (error) std::rethrow_exception(error);
}

}  // namespace orvane_policy_core::kernel
