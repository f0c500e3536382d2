#pragma once
// The machine-level switch under `run_on_stack`, where we know the calling convention (x86-64
// without a shadow stack, which a hand-made return cannot satisfy, and aarch64 on Linux):
// `OPC_OWN_CONTEXT_SWITCH` is defined there. Elsewhere `run_on_stack` uses `swapcontext`, which
// also saves and restores the signal mask with system calls, some microseconds a switch.
//
// `opc_stack_enter(saved, top, entry, argument)` saves what a call must preserve (the
// callee-saved registers and the floating-point control state: x86-64 MXCSR and the x87 control
// word, aarch64 FPCR) on the current stack, stores the stack pointer in `*saved`, moves to `top`
// (aligned down to 16 bytes) and calls `entry(argument)` there. `entry` must not return: it
// ends with `opc_stack_resume(*saved)`, which restores all of that and returns from
// `opc_stack_enter` to its caller. No system call; the signal mask is the thread's throughout.
// Nothing may unwind out of `entry`: its frame has no return address for unwinders, and a null
// frame pointer ends frame-chain walks there. The preserved registers start cleared on the new
// stack, so nothing of the caller's passes through them and a register the switch failed to
// restore shows at once, whatever the frames there use.
#if defined(__linux__) && defined(__x86_64__) && !(defined(__CET__) && (__CET__ & 2))
#define OPC_OWN_CONTEXT_SWITCH 1
#elif defined(__linux__) && defined(__aarch64__)
#define OPC_OWN_CONTEXT_SWITCH 1
#endif

#ifdef OPC_OWN_CONTEXT_SWITCH
extern "C" {
void opc_stack_enter(void** saved, void* top, void (*entry)(void*), void* argument);
void opc_stack_resume(void* saved);
}
#endif
