#include "kernel/context_switch.h"

#ifdef OPC_OWN_CONTEXT_SWITCH

#if defined(__x86_64__)
// Saved frame, from the stack pointer up: MXCSR and the x87 control word (8 bytes), r15, r14,
// r13, r12, rbx, rbp, the return address.
asm(R"(
  .pushsection .text
  .p2align 4
  .globl opc_stack_enter
  .hidden opc_stack_enter
  .type opc_stack_enter, @function
opc_stack_enter:
  .cfi_startproc
  pushq %rbp
  .cfi_adjust_cfa_offset 8
  .cfi_rel_offset %rbp, 0
  pushq %rbx
  .cfi_adjust_cfa_offset 8
  .cfi_rel_offset %rbx, 0
  pushq %r12
  .cfi_adjust_cfa_offset 8
  .cfi_rel_offset %r12, 0
  pushq %r13
  .cfi_adjust_cfa_offset 8
  .cfi_rel_offset %r13, 0
  pushq %r14
  .cfi_adjust_cfa_offset 8
  .cfi_rel_offset %r14, 0
  pushq %r15
  .cfi_adjust_cfa_offset 8
  .cfi_rel_offset %r15, 0
  subq $8, %rsp
  .cfi_adjust_cfa_offset 8
  stmxcsr (%rsp)
  fnstcw 4(%rsp)
  movq %rsp, (%rdi)
  andq $-16, %rsi
  movq %rsi, %rsp
  .cfi_undefined %rip
  xorl %ebp, %ebp
  xorl %ebx, %ebx
  xorl %r12d, %r12d
  xorl %r13d, %r13d
  xorl %r14d, %r14d
  xorl %r15d, %r15d
  movq %rcx, %rdi
  callq *%rdx
  ud2
  .cfi_endproc
  .size opc_stack_enter, .-opc_stack_enter

  .p2align 4
  .globl opc_stack_resume
  .hidden opc_stack_resume
  .type opc_stack_resume, @function
opc_stack_resume:
  .cfi_startproc
  .cfi_undefined %rip
  movq %rdi, %rsp
  ldmxcsr (%rsp)
  fldcw 4(%rsp)
  addq $8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .cfi_endproc
  .size opc_stack_resume, .-opc_stack_resume
  .popsection
)");
#elif defined(__aarch64__)
// Saved frame, from the stack pointer up: x29 and x30 (the return address), x19..x28, d8..d15,
// FPCR, padding to keep the stack pointer 16-byte aligned.
asm(R"(
  .pushsection .text
  .p2align 4
  .globl opc_stack_enter
  .hidden opc_stack_enter
  .type opc_stack_enter, %function
opc_stack_enter:
  .cfi_startproc
  sub sp, sp, #176
  .cfi_def_cfa_offset 176
  stp x29, x30, [sp, #0]
  .cfi_offset x29, -176
  .cfi_offset x30, -168
  stp x19, x20, [sp, #16]
  stp x21, x22, [sp, #32]
  stp x23, x24, [sp, #48]
  stp x25, x26, [sp, #64]
  stp x27, x28, [sp, #80]
  stp d8, d9, [sp, #96]
  stp d10, d11, [sp, #112]
  stp d12, d13, [sp, #128]
  stp d14, d15, [sp, #144]
  mrs x9, fpcr
  str x9, [sp, #160]
  mov x9, sp
  str x9, [x0]
  and x1, x1, #-16
  mov sp, x1
  .cfi_undefined x30
  mov x29, xzr
  mov x30, xzr
  mov x19, xzr
  mov x20, xzr
  mov x21, xzr
  mov x22, xzr
  mov x23, xzr
  mov x24, xzr
  mov x25, xzr
  mov x26, xzr
  mov x27, xzr
  mov x28, xzr
  movi d8, #0
  movi d9, #0
  movi d10, #0
  movi d11, #0
  movi d12, #0
  movi d13, #0
  movi d14, #0
  movi d15, #0
  mov x0, x3
  blr x2
  brk #0x3e8
  .cfi_endproc
  .size opc_stack_enter, .-opc_stack_enter

  .p2align 4
  .globl opc_stack_resume
  .hidden opc_stack_resume
  .type opc_stack_resume, %function
opc_stack_resume:
  .cfi_startproc
  .cfi_undefined x30
  mov sp, x0
  ldr x9, [sp, #160]
  msr fpcr, x9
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
  add sp, sp, #176
  ret
  .cfi_endproc
  .size opc_stack_resume, .-opc_stack_resume
  .popsection
)");
#endif


#endif  // OPC_OWN_CONTEXT_SWITCH
