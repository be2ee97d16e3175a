/* The machine context switch for x86-64 (System V calling convention).

   A switch keeps what a called function must keep for its caller (RBX, RBP, R12 to R15, MXCSR
   and the x87 control word) plus the five words of the thread information block, so that the
   block always describes the running context's stack. transfer_t comes back in RAX:RDX and goes
   to functions in RDI:RSI. The record layout is in record_layout.h. */
#include "record_layout.h"

#define SAVED_R12 (CALLEE_SAVED + 0 * 8)
#define SAVED_R13 (CALLEE_SAVED + 1 * 8)
#define SAVED_R14 (CALLEE_SAVED + 2 * 8)
#define SAVED_R15 (CALLEE_SAVED + 3 * 8)
#define SAVED_RBX (CALLEE_SAVED + 4 * 8)
#define SAVED_RBP (CALLEE_SAVED + 5 * 8)

/* Pushes the running context's record below the return address and leaves its address in RSP.
   Leaves the block's thread-pointer offset in R10 and clobbers RAX, RCX, R8, R9 and R11;
   RDI, RSI and RDX are kept. */
.macro save_context
        leaq    -RESUME_ADDRESS(%rsp), %rsp
        .cfi_adjust_cfa_offset RESUME_ADDRESS
        movq    %r12, SAVED_R12(%rsp)
        .cfi_rel_offset %r12, SAVED_R12
        movq    %r13, SAVED_R13(%rsp)
        .cfi_rel_offset %r13, SAVED_R13
        movq    %r14, SAVED_R14(%rsp)
        .cfi_rel_offset %r14, SAVED_R14
        movq    %r15, SAVED_R15(%rsp)
        .cfi_rel_offset %r15, SAVED_R15
        movq    %rbx, SAVED_RBX(%rsp)
        .cfi_rel_offset %rbx, SAVED_RBX
        movq    %rbp, SAVED_RBP(%rsp)
        .cfi_rel_offset %rbp, SAVED_RBP
        stmxcsr MXCSR_SLOT(%rsp)
        fnstcw  X87_CW_SLOT(%rsp)
        movq    halyx_thread_information_block@GOTTPOFF(%rip), %r10
        movq    %fs:TIB_FIBER_DATA(%r10), %rax
        movq    %fs:TIB_DEALLOCATION_STACK(%r10), %rcx
        movq    %fs:TIB_STACK_LIMIT(%r10), %r8
        movq    %fs:TIB_STACK_BASE(%r10), %r9
        movq    %fs:TIB_EXCEPTION_LIST(%r10), %r11
        movq    %rax, FIBER_DATA(%rsp)
        movq    %rcx, DEALLOCATION_STACK(%rsp)
        movq    %r8, STACK_LIMIT(%rsp)
        movq    %r9, STACK_BASE(%rsp)
        movq    %r11, EXCEPTION_LIST(%rsp)
.endm

/* Puts the suspended record's address into RAX, makes `to` (RDI) the stack and loads its
   floating-point control, block words and registers; RSP is then `to`. (Skipping the control
   registers when they are unchanged was measured slower: the comparisons cost more than the
   loads.) Clobbers RCX, R8, R9 and R11; RSI and RDX are kept. */
.macro switch_to_rdi
        movq    %rsp, %rax
        movq    %rdi, %rsp
        ldmxcsr MXCSR_SLOT(%rsp)
        fldcw   X87_CW_SLOT(%rsp)
        movq    FIBER_DATA(%rsp), %rcx
        movq    DEALLOCATION_STACK(%rsp), %r8
        movq    STACK_LIMIT(%rsp), %r9
        movq    STACK_BASE(%rsp), %r11
        movq    %rcx, %fs:TIB_FIBER_DATA(%r10)
        movq    %r8, %fs:TIB_DEALLOCATION_STACK(%r10)
        movq    %r9, %fs:TIB_STACK_LIMIT(%r10)
        movq    %r11, %fs:TIB_STACK_BASE(%r10)
        movq    EXCEPTION_LIST(%rsp), %rcx
        movq    %rcx, %fs:TIB_EXCEPTION_LIST(%r10)
        movq    SAVED_R12(%rsp), %r12
        movq    SAVED_R13(%rsp), %r13
        movq    SAVED_R14(%rsp), %r14
        movq    SAVED_R15(%rsp), %r15
        movq    SAVED_RBX(%rsp), %rbx
        movq    SAVED_RBP(%rsp), %rbp
.endm

        .text

/* transfer_t jump_fcontext(fcontext_t to, void* data) */
        .globl  jump_fcontext
        .type   jump_fcontext, @function
        .p2align 4
jump_fcontext:
        .cfi_startproc
        save_context
        switch_to_rdi
        /* The resumed call returns {suspended context, data}; a fresh context's start routine
           takes the same pair. The record's layout matches the one pushed above, so the frame
           description holds for the resumed stack too. */
        movq    RESUME_ADDRESS(%rsp), %r8
        leaq    RESUME_ADDRESS + 8(%rsp), %rsp
        .cfi_adjust_cfa_offset -(RESUME_ADDRESS + 8)
        movq    %rsi, %rdx
        jmp     *%r8
        .cfi_endproc
        .size   jump_fcontext, . - jump_fcontext

/* transfer_t ontop_fcontext(fcontext_t to, void* data, transfer_t (*fn)(transfer_t)) */
        .globl  ontop_fcontext
        .type   ontop_fcontext, @function
        .p2align 4
ontop_fcontext:
        .cfi_startproc
        save_context
        switch_to_rdi
        /* fn runs on the resumed stack as if the resumed context had called it from its resume
           point: the resume address becomes fn's return address, and fn's result that of the
           resumed call (or, for a fresh context, the entry function's argument). */
        leaq    RESUME_ADDRESS(%rsp), %rsp
        .cfi_def_cfa_offset 8
        .cfi_restore %r12
        .cfi_restore %r13
        .cfi_restore %r14
        .cfi_restore %r15
        .cfi_restore %rbx
        .cfi_restore %rbp
        movq    %rax, %rdi
        jmp     *%rdx
        .cfi_endproc
        .size   ontop_fcontext, . - ontop_fcontext

/* fcontext_t make_fcontext(void* sp, size_t size, void (*fn)(transfer_t)) */
        .globl  make_fcontext
        .type   make_fcontext, @function
        .p2align 4
make_fcontext:
        .cfi_startproc
        leaq    -FRESH_RECORD_GAP(%rdi), %rax
        andq    $-STACK_ALIGNMENT, %rax
        subq    $FRESH_RECORD_SIZE, %rax
        /* A fresh context starts with the floating-point control of the thread that made it. */
        stmxcsr MXCSR_SLOT(%rax)
        fnstcw  X87_CW_SLOT(%rax)
        movq    $0, FIBER_DATA(%rax)
        movq    %rdi, STACK_BASE(%rax)
        subq    %rsi, %rdi
        movq    %rdi, STACK_LIMIT(%rax)
        movq    %rdi, DEALLOCATION_STACK(%rax)
        movq    %rdx, SAVED_RBX(%rax)
        leaq    .Lentry_returned(%rip), %rcx
        movq    %rcx, SAVED_RBP(%rax)
        leaq    fcontext_start(%rip), %rcx
        movq    %rcx, RESUME_ADDRESS(%rax)
        /* The fresh chain is one record ending in the final handler of the creating thread's
           chain, or empty when that chain is empty (null, or the end marker alone). */
        movq    $CHAIN_END, REGISTRATION_NEXT(%rax)
        movq    halyx_thread_information_block@GOTTPOFF(%rip), %rcx
        movq    %fs:TIB_EXCEPTION_LIST(%rcx), %rcx
        testq   %rcx, %rcx
        jz      .Lempty_chain
        cmpq    $CHAIN_END, %rcx
        je      .Lempty_chain
.Lfollow_chain:
        movq    (%rcx), %rdx
        testq   %rdx, %rdx
        jz      .Lfinal_record
        cmpq    $CHAIN_END, %rdx
        je      .Lfinal_record
        movq    %rdx, %rcx
        jmp     .Lfollow_chain
.Lfinal_record:
        movq    8(%rcx), %rdx
        movq    %rdx, REGISTRATION_HANDLER(%rax)
        leaq    REGISTRATION_NEXT(%rax), %rdx
        movq    %rdx, EXCEPTION_LIST(%rax)
        ret
.Lempty_chain:
        movq    $0, REGISTRATION_HANDLER(%rax)
        movq    $CHAIN_END, EXCEPTION_LIST(%rax)
        ret
        .cfi_endproc
        .size   make_fcontext, . - make_fcontext

/* The first resumption of a fresh context lands here, with RSP at the record's transfer slots
   and the transfer_t in RAX:RDX. The entry function (RBX) is entered as if called by the exit
   routine (RBP), with the stack aligned as at any call. Nothing lies below this frame, so the
   return address column is undefined: unwinders and debuggers stop here. */
        .type   fcontext_start, @function
        .p2align 4
fcontext_start:
        .cfi_startproc
        .cfi_undefined %rip
        movq    %rax, (%rsp)
        movq    %rdx, 8(%rsp)
        movq    %rax, %rdi
        movq    %rdx, %rsi
        pushq   %rbp
        jmp     *%rbx
        .cfi_endproc
        .size   fcontext_start, . - fcontext_start

/* Reached only when an entry function returns: the process ends with status 0. This is the
   bottom frame of every context. The entry function's return address is the label after the
   first instruction, so that the address an unwinder looks up (one before it) lies in here. */
        .type   fcontext_exit, @function
        .p2align 4
fcontext_exit:
        .cfi_startproc
        .cfi_undefined %rip
        nop
.Lentry_returned:
        xorl    %edi, %edi
        call    _ZN5halyx3crt5_exitEi@PLT
        hlt
        .cfi_endproc
        .size   fcontext_exit, . - fcontext_exit

        .section .note.GNU-stack, "", @progbits
