#include "orvane_policy_core/kernel/stack_switch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfenv>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/small_stack.h"

namespace {

using namespace orvane_policy_core::kernel;
using orvane_policy_core::testing_support::on_small_stack;

std::uintptr_t frame() { return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)); }

TEST(StackSwitch, RunsOnTheGivenStackMeasuredByTheGuard) {
  auto stack = StackMapping::make(std::size_t{1} << 20);
  ASSERT_TRUE(stack.has_value());
  const StackBounds bounds = stack->bounds();
  const std::size_t before = remaining_stack();
  const auto seen = run_on_stack(*stack, [&] {
    const std::uintptr_t here = frame();
    EXPECT_GE(here, bounds.low);
    EXPECT_LT(here, bounds.high);
    EXPECT_LE(remaining_stack(), bounds.high - bounds.low);
    return std::string("done");
  });
  EXPECT_EQ(seen, "done");
  // Back on the thread's own stack, measured against its own bounds again.
  EXPECT_NEAR(static_cast<double>(remaining_stack()), static_cast<double>(before), 4096.0);
  // The stack serves call after call, and an exception comes back to the caller.
  EXPECT_THROW(run_on_stack(*stack, [] { throw std::runtime_error("thrown over there"); }), std::runtime_error);
  int ran = 0;
  run_on_stack(*stack, [&] { ++ran; });
  EXPECT_EQ(ran, 1);
}

// A sum over a chain of `depth` frames of about 1 KiB each, every step through `with_stack_room`.
std::uint64_t deep_sum(std::uint64_t depth) {
  volatile char frame_bytes[1024] = {};
  frame_bytes[0] = static_cast<char>(depth);
  if (depth == 0) return 0;
  const std::uint64_t rest = with_stack_room([&] { return deep_sum(depth - 1); });
  return rest + depth + static_cast<std::uint64_t>(frame_bytes[0] - static_cast<char>(depth));
}

// Steps that cannot fail go on in new segments rather than overflow, on a 256 KiB thread.
TEST(StackSwitch, StepsWithStackRoomFinishOnASmallStack) {
  constexpr std::uint64_t depth = 20000;  // some 20 MiB of frames
  std::uint64_t sum = 0;
  on_small_stack(256 * 1024, [&] { sum = deep_sum(depth); });
  EXPECT_EQ(sum, depth * (depth + 1) / 2);
}

// Work whose frames differ from level to level: `width` bytes of locals per frame, `depth`
// frames, each step through `with_stack_room`; the deepest one throws when `thrown`.
std::uint64_t uneven_frames(std::uint64_t depth, std::size_t width, bool thrown) {
  char bytes[4096];
  for (std::size_t i = 0; i < width; ++i) bytes[i] = static_cast<char>(i + depth);
  if (depth == 0) {
    if (thrown) throw std::runtime_error("bottom");
    return 0;
  }
  const std::uint64_t below =
      with_stack_room([&] { return uneven_frames(depth - 1, (width * 7 + 512) % 4096, thrown); });
  return below + static_cast<unsigned char>(bytes[width / 2]);
}

// Threads one after another, each with a stack of its own kept for the thread's life (as a module
// keeps one per thread), some small and some of the default size: every switch onto and off a
// made stack, and every made stack given back, leaves no state behind that the next thread's
// frames could trip over. Checked by the sanitizer build, which must be told of each switch.
TEST(StackSwitch, SuccessiveThreadsWithStacksOfTheirOwn) {
  std::uint64_t first = 0;
  for (int round = 0; round < 12; ++round) {
    std::uint64_t got = 0;
    auto body = [&] {
      auto own = StackMapping::make(std::size_t{16} << 20);
      ASSERT_TRUE(own.has_value());
      for (int call = 0; call < 3; ++call) {
        got = run_on_stack(*own, [&] { return uneven_frames(600, 1024, false); });
        EXPECT_THROW(run_on_stack(*own, [] { uneven_frames(300, 3000, true); }), std::runtime_error);
      }
    };
    on_small_stack(round % 2 == 0 ? std::size_t{256} << 10 : std::size_t{8} << 20, body);
    if (round == 0) first = got;
    EXPECT_EQ(got, first) << round;
  }
}

// The floating-point control state the calling convention preserves across a call (x86-64: the
// MXCSR control bits and the x87 control word; aarch64: FPCR), or 0 where we do not read it.
std::uint64_t fp_control() {
#if defined(__x86_64__)
  std::uint32_t mxcsr = 0;
  std::uint16_t x87 = 0;
  asm volatile("stmxcsr %0\n\tfnstcw %1" : "=m"(mxcsr), "=m"(x87));
  return (std::uint64_t{x87} << 32) | (mxcsr & ~std::uint32_t{0x3f});  // less the status flags
#elif defined(__aarch64__)
  std::uint64_t fpcr = 0;
  asm volatile("mrs %0, fpcr" : "=r"(fpcr));
  return fpcr;
#else
  return 0;
#endif
}

// Flush-to-zero and x87 single precision on x86-64, flush-to-zero on aarch64: control bits beside
// the rounding mode that a body may set and must not hand back to its caller.
void set_other_fp_controls() {
#if defined(__x86_64__)
  std::uint32_t mxcsr = 0;
  std::uint16_t x87 = 0;
  asm volatile("stmxcsr %0\n\tfnstcw %1" : "=m"(mxcsr), "=m"(x87));
  mxcsr |= 0x8040;                               // flush to zero, denormals are zero
  x87 = static_cast<std::uint16_t>(x87 & ~0x300);  // single precision
  asm volatile("ldmxcsr %0\n\tfldcw %1" : : "m"(mxcsr), "m"(x87));
#elif defined(__aarch64__)
  std::uint64_t fpcr = 0;
  asm volatile("mrs %0, fpcr" : "=r"(fpcr));
  fpcr |= std::uint64_t{1} << 24;
  asm volatile("msr fpcr, %0" : : "r"(fpcr));
#endif
}

// A body may change the floating-point control state (the rounding mode and the rest) and return
// or throw: the caller finds its own state again, and the body starts from the caller's.
TEST(StackSwitch, FloatingPointControlStateIsTheCallersOnBothSides) {
  auto stack = StackMapping::make(std::size_t{1} << 20);
  ASSERT_TRUE(stack.has_value());
  struct Case {
    int outside;
    int inside;
    bool throws;
  };
  const Case cases[] = {
      {FE_TONEAREST, FE_UPWARD, false},   {FE_TONEAREST, FE_DOWNWARD, true}, {FE_UPWARD, FE_TOWARDZERO, false},
      {FE_DOWNWARD, FE_TONEAREST, false}, {FE_TOWARDZERO, FE_UPWARD, true},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(std::fesetround(c.outside), 0);
    const std::uint64_t before = fp_control();
    int seen_inside = -1;
    std::uint64_t control_inside = 0;
    auto body = [&] {
      seen_inside = std::fegetround();
      control_inside = fp_control();
      std::fesetround(c.inside);
      set_other_fp_controls();
      if (c.throws) throw std::runtime_error("after changing the mode");
    };
    if (c.throws) {
      EXPECT_THROW(run_on_stack(*stack, body), std::runtime_error);
    } else {
      run_on_stack(*stack, body);
    }
    const int after = std::fegetround();
    const std::uint64_t control_after = fp_control();
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(seen_inside, c.outside) << c.outside << " -> " << c.inside;
    EXPECT_EQ(control_inside, before) << c.outside << " -> " << c.inside;
    EXPECT_EQ(after, c.outside) << c.outside << " -> " << c.inside;
    EXPECT_EQ(control_after, before) << c.outside << " -> " << c.inside;
  }
}

// Work that fills the registers on the other stack: frames deep, integer and floating values.
__attribute__((noinline)) double busy(int depth, double x) {
  volatile double sink = x;
  if (depth == 0) return sink;
  return busy(depth - 1, sink * 1.0001 + depth) + static_cast<double>(depth % 7);
}

// The switch with as few compiled frames as can be between the caller and it (each such frame
// saves and restores the registers it uses itself, hiding a register the switch forgot):
// `opc_test_switch_with_patterns(stack, entry, out)` puts a pattern in every callee-saved
// register, runs `entry` on `stack` through `opc_test_run` and then writes the registers to
// `out`.
#if defined(__x86_64__) || defined(__aarch64__)
#define OPC_TEST_REGISTER_PATTERNS 1
extern "C" void opc_test_switch_with_patterns(const void* stack, void (*entry)(void*), std::uint64_t* out);
extern "C" [[gnu::used]] void opc_test_run(const void* stack, void (*entry)(void*)) {
  run_on_stack(*static_cast<const StackMapping*>(stack), entry, nullptr);
}
#if defined(__x86_64__)
constexpr std::size_t saved_registers = 6;
// rbx, rbp, r12..r15
constexpr std::uint64_t patterns[saved_registers] = {0x1111111111111111, 0x2222222222222222, 0x3333333333333333,
                                                     0x4444444444444444, 0x5555555555555555, 0x6666666666666666};
asm(R"(
  .pushsection .text
  .p2align 4
  .type opc_test_switch_with_patterns, @function
opc_test_switch_with_patterns:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  pushq %rdx
  subq $16, %rsp
  movabsq $0x1111111111111111, %rbx
  movabsq $0x2222222222222222, %rbp
  movabsq $0x3333333333333333, %r12
  movabsq $0x4444444444444444, %r13
  movabsq $0x5555555555555555, %r14
  movabsq $0x6666666666666666, %r15
  callq opc_test_run
  addq $16, %rsp
  popq %rdx
  movq %rbx, 0(%rdx)
  movq %rbp, 8(%rdx)
  movq %r12, 16(%rdx)
  movq %r13, 24(%rdx)
  movq %r14, 32(%rdx)
  movq %r15, 40(%rdx)
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .size opc_test_switch_with_patterns, .-opc_test_switch_with_patterns
  .popsection
)");
#elif defined(__aarch64__)
constexpr std::size_t saved_registers = 19;
// x19..x29, d8..d15 (the bits of the double)
constexpr std::uint64_t patterns[saved_registers] = {0x1919, 0x2020, 0x2121, 0x2222, 0x2323, 0x2424, 0x2525,
                                                     0x2626, 0x2727, 0x2828, 0x2929, 0x0808, 0x0909, 0x1010,
                                                     0x1111, 0x1212, 0x1313, 0x1414, 0x1515};
asm(R"(
  .pushsection .text
  .p2align 4
  .type opc_test_switch_with_patterns, %function
opc_test_switch_with_patterns:
  sub sp, sp, #192
  stp x29, x30, [sp, #0]
  stp x19, x20, [sp, #16]
  stp x21, x22, [sp, #32]
  stp x23, x24, [sp, #48]
  stp x25, x26, [sp, #64]
  stp x27, x28, [sp, #80]
  stp d8, d9, [sp, #96]
  stp d10, d11, [sp, #112]
  stp d12, d13, [sp, #128]
  stp d14, d15, [sp, #144]
  str x2, [sp, #160]
  mov x19, #0x1919
  mov x20, #0x2020
  mov x21, #0x2121
  mov x22, #0x2222
  mov x23, #0x2323
  mov x24, #0x2424
  mov x25, #0x2525
  mov x26, #0x2626
  mov x27, #0x2727
  mov x28, #0x2828
  mov x29, #0x2929
  mov x9, #0x0808
  fmov d8, x9
  mov x9, #0x0909
  fmov d9, x9
  mov x9, #0x1010
  fmov d10, x9
  mov x9, #0x1111
  fmov d11, x9
  mov x9, #0x1212
  fmov d12, x9
  mov x9, #0x1313
  fmov d13, x9
  mov x9, #0x1414
  fmov d14, x9
  mov x9, #0x1515
  fmov d15, x9
  bl opc_test_run
  ldr x2, [sp, #160]
  stp x19, x20, [x2, #0]
  stp x21, x22, [x2, #16]
  stp x23, x24, [x2, #32]
  stp x25, x26, [x2, #48]
  stp x27, x28, [x2, #64]
  str x29, [x2, #80]
  stp d8, d9, [x2, #88]
  stp d10, d11, [x2, #104]
  stp d12, d13, [x2, #120]
  stp d14, d15, [x2, #136]
  ldp d14, d15, [sp, #144]
  ldp d12, d13, [sp, #128]
  ldp d10, d11, [sp, #112]
  ldp d8, d9, [sp, #96]
  ldp x27, x28, [sp, #80]
  ldp x25, x26, [sp, #64]
  ldp x23, x24, [sp, #48]
  ldp x21, x22, [sp, #32]
  ldp x19, x20, [sp, #16]
  ldp x29, x30, [sp, #0]
  add sp, sp, #192
  ret
  .size opc_test_switch_with_patterns, .-opc_test_switch_with_patterns
  .popsection
)");
#endif

std::vector<std::uint64_t> registers_around(const StackMapping& stack, void (*entry)(void*)) {
  std::vector<std::uint64_t> out(saved_registers, 0);
  opc_test_switch_with_patterns(&stack, entry, out.data());
  return out;
}

struct RegisterCase {
  const char* name;
  void (*entry)(void*);
};

TEST(StackSwitch, CalleeSavedRegistersComeBackAsTheCallerLeftThem) {
  auto stack = StackMapping::make(std::size_t{1} << 20);
  ASSERT_TRUE(stack.has_value());
  static std::optional<StackMapping> inner;
  inner = StackMapping::make(std::size_t{256} << 10);
  ASSERT_TRUE(inner.has_value());
  const RegisterCase cases[] = {
      {"straight back", [](void*) {}},
      {"after work", [](void*) { busy(50, 1.5); }},
      {"after a run on a third stack", [](void*) { run_on_stack(*inner, [] { busy(30, 3.5); }); }},
  };
  for (const RegisterCase& c : cases) {
    const std::vector<std::uint64_t> seen = registers_around(*stack, c.entry);
    for (std::size_t i = 0; i < saved_registers; ++i) {
      EXPECT_EQ(seen[i], patterns[i]) << c.name << ": register " << i;
    }
  }
  inner.reset();
}
#endif

// Values a caller keeps across a switch, more than there are callee-saved registers, integer and
// floating: spilled or kept in registers, all come back.
__attribute__((noinline)) std::int64_t keep_values_across(const StackMapping& stack, const volatile std::int64_t* in,
                                                          const volatile double* fin) {
  const std::int64_t a = in[0], b = in[1], c = in[2], d = in[3], e = in[4], f = in[5], g = in[6], h = in[7];
  const double p = fin[0], q = fin[1], r = fin[2], s = fin[3], t = fin[4], u = fin[5], v = fin[6], w = fin[7],
               x = fin[8];
  const double got = run_on_stack(stack, [] { return busy(40, 0.5); });
  return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h +
         static_cast<std::int64_t>(p + 2 * q + 3 * r + 4 * s + 5 * t + 6 * u + 7 * v + 8 * w + 9 * x) +
         static_cast<std::int64_t>(got > 0);
}

TEST(StackSwitch, ValuesTheCallerKeepsSurviveTheSwitch) {
  auto stack = StackMapping::make(std::size_t{1} << 20);
  ASSERT_TRUE(stack.has_value());
  volatile std::int64_t in[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
  volatile double fin[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::int64_t expected = 1;  // `got > 0`
  for (int i = 0; i < 8; ++i) expected += (i + 1) * in[i];
  for (int i = 0; i < 9; ++i) expected += static_cast<std::int64_t>((i + 1) * fin[i]);
  EXPECT_EQ(keep_values_across(*stack, in, fin), expected);
}

// Runs nest: each body runs on its own stack, measured against it, and after an inner run the
// outer body is back on its stack and measured against it again; an exception from the innermost
// run passes through the outer bodies to the caller.
TEST(StackSwitch, NestedRunsEachOnTheirOwnStack) {
  constexpr int levels = 4;
  std::vector<StackMapping> stacks;
  for (int i = 0; i < levels; ++i) {
    auto stack = StackMapping::make(std::size_t{256} << 10);
    ASSERT_TRUE(stack.has_value());
    stacks.push_back(std::move(*stack));
  }
  auto on = [](const StackMapping& stack) {
    const std::uintptr_t here = frame();
    const StackBounds bounds = stack.bounds();
    return here >= bounds.low && here < bounds.high && remaining_stack() < bounds.high - bounds.low;
  };
  std::vector<std::string> faults;
  // Runs level `level` and those below it; each checks where it is before and after the inner run.
  auto nest = [&](auto&& self, int level, bool throws) -> int {
    if (level == levels) {
      if (throws) throw std::runtime_error("innermost");
      return 0;
    }
    return run_on_stack(stacks[level], [&] {
      const std::size_t before = remaining_stack();
      if (!on(stacks[level])) faults.push_back("not on stack " + std::to_string(level) + " before");
      const int below = self(self, level + 1, throws);
      if (!on(stacks[level])) faults.push_back("not on stack " + std::to_string(level) + " after");
      if (remaining_stack() + 4096 < before) faults.push_back("stack " + std::to_string(level) + " measured wrong");
      return below + 1;
    });
  };
  EXPECT_EQ(nest(nest, 0, false), levels);
  EXPECT_THROW(nest(nest, 0, true), std::runtime_error);
  EXPECT_TRUE(faults.empty()) << faults.front();
}

// Thousands of switches on many threads at once, each thread with its stacks (the results and
// the exceptions each call's own), some calls nested.
TEST(StackSwitch, ThousandsOfSwitchesOnManyThreads) {
  constexpr int threads = 8;
  constexpr int calls = 3000;
  std::atomic<int> wrong{0};
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      auto own = StackMapping::make(std::size_t{1} << 20);
      auto inner = StackMapping::make(std::size_t{256} << 10);
      if (!own || !inner) {
        ++wrong;
        return;
      }
      for (int i = 0; i < calls; ++i) {
        const int key = t * calls + i;
        try {
          const int got = run_on_stack(*own, [&] {
            if (i % 97 == 0) throw std::runtime_error(std::to_string(key));
            if (i % 11 == 0) return run_on_stack(*inner, [&] { return key * 3; });
            return key * 3;
          });
          if (got != key * 3 || i % 97 == 0) ++wrong;
        } catch (const std::runtime_error& e) {
          if (i % 97 != 0 || e.what() != std::to_string(key)) ++wrong;
        }
      }
    });
  }
  for (auto& thread : running) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A frame of `frame_bytes`, then the next, until the guard reports fewer than `stop` bytes
// left; returns the least room seen. Every frame's bytes are checked on the way back.
__attribute__((noinline)) std::size_t descend(std::size_t stop, std::uint64_t level, bool* intact) {
  volatile unsigned char bytes[2048];
  for (std::size_t i = 0; i < sizeof bytes; i += 64) bytes[i] = static_cast<unsigned char>(level + i);
  const std::size_t room = remaining_stack();
  const std::size_t least = room < stop ? room : descend(stop, level + 1, intact);
  for (std::size_t i = 0; i < sizeof bytes; i += 64) {
    if (bytes[i] != static_cast<unsigned char>(level + i)) *intact = false;
  }
  return least;
}

// The whole of the stack is the body's: a recursion reaches within a few frames of its end (and
// the guard measures it there), and the stack serves the next call as well.
TEST(StackSwitch, ARecursionReachesNearTheEndOfTheStack) {
  for (const std::size_t size : {std::size_t{1} << 20, std::size_t{16} << 20}) {
    auto stack = StackMapping::make(size);
    ASSERT_TRUE(stack.has_value());
    for (int call = 0; call < 2; ++call) {
      bool intact = true;
      const std::size_t least = run_on_stack(*stack, [&] { return descend(16384, 0, &intact); });
      EXPECT_LT(least, std::size_t{16384}) << size;
      EXPECT_TRUE(intact) << size;
    }
  }
}

}  // namespace
