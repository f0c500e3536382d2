#pragma once
// Running code on another stack of the same thread: a stack the caller owns, or a fresh one
// taken only when the stack guard says the current one is short.
//
// `with_stack_room` is for recursive steps that cannot fail (copies, comparisons, conversions
// whose depth the input's own nesting count already bounds): rather than refuse, the step goes
// on in a new stack segment, so such a walk finishes on any thread, however small its stack.
// `run_on_stack` runs a call on a given stack, measured by the guard, and comes back; the
// Python module runs every call this way so that answers never depend on the caller's stack.
// The switch stays on the calling thread; an exception thrown on the other stack is caught
// there and rethrown on the caller's.
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

#include "orvane_policy_core/kernel/stack_guard.h"

namespace orvane_policy_core::kernel {

// A stack mapped for running code on, with an inaccessible page below it so that an overflow
// faults instead of writing into whatever lies beneath. Pages are committed as they are used.
class StackMapping {
 public:
  // Nothing when the memory cannot be had.
  static std::optional<StackMapping> make(std::size_t size);
  StackMapping(StackMapping&& other) noexcept;
  StackMapping& operator=(StackMapping&& other) noexcept;
  ~StackMapping();

  StackBounds bounds() const;
  std::size_t size() const { return size_; }

 private:
  StackMapping(void* mapped, std::size_t guard, std::size_t size) : mapped_(mapped), guard_(guard), size_(size) {}
  void* mapped_ = nullptr;
  std::size_t guard_ = 0;
  std::size_t size_ = 0;
};

// Runs `work(argument)` on `stack` and returns when it has finished; the guard measures against
// `stack` meanwhile. The stack must not be in use by a call in progress.
void run_on_stack(const StackMapping& stack, void (*work)(void*), void* argument);

// The same for any callable; its result (or exception) comes back to the caller.
template <class Body>
auto run_on_stack(const StackMapping& stack, Body&& body) -> decltype(body()) {
  using Result = decltype(body());
  if constexpr (std::is_void_v<Result>) {
    run_on_stack(stack, [](void* b) { (*static_cast<std::remove_reference_t<Body>*>(b))(); }, &body);
  } else {
    std::optional<Result> result;
    struct Call {
      std::remove_reference_t<Body>* body;
      std::optional<Result>* result;
    } call{&body, &result};
    run_on_stack(stack, [](void* c) {
      auto* call = static_cast<Call*>(c);
      call->result->emplace((*call->body)());
    }, &call);
    return std::move(*result);
  }
}

// The size of the segments `with_stack_room` takes.
inline constexpr std::size_t stack_segment_size = std::size_t{1} << 20;

// A new segment of `stack_segment_size`; throws `std::bad_alloc` when there is no memory.
StackMapping new_stack_segment();

// `body()` here when the guard has room for it, else on a new stack segment.
template <class Body>
auto with_stack_room(Body&& body) -> decltype(body()) {
  if (!stack_is_low()) return body();
  return run_on_stack(new_stack_segment(), std::forward<Body>(body));
}

}  // namespace orvane_policy_core::kernel
