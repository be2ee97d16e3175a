/* The machine context switch for i386 (System V calling convention, as Linux uses it).

   A switch keeps what a called function must keep for its caller (EDI, ESI, EBX, EBP, MXCSR
   and the x87 control word) plus the five words of the thread information block, so that the
   block always describes the running context's stack. Arguments come on the stack. A transfer_t
   is returned in memory: the caller passes the result's address as a hidden first argument, the
   callee writes the result there, returns the address in EAX and removes it from the stack
   (`ret $4`). The record layout is in record_layout.h. */
#include "record_layout.h"

#define SAVED_EDI (CALLEE_SAVED + 0 * 4)
#define SAVED_ESI (CALLEE_SAVED + 1 * 4)
#define SAVED_EBX (CALLEE_SAVED + 2 * 4)
#define SAVED_EBP (CALLEE_SAVED + 3 * 4)

/* Where a suspended call's arguments lie in its record: the hidden result address, then `to`,
   `data` and (for ontop_fcontext) `fn`. */
#define RESULT_ADDRESS TRANSFER_FCTX
#define ARGUMENT_TO (RESUME_ADDRESS + 2 * 4)
#define ARGUMENT_DATA (RESUME_ADDRESS + 3 * 4)
#define ARGUMENT_FN (RESUME_ADDRESS + 4 * 4)

/* Pushes the running context's record below the return address and leaves its address in ESP.
   Leaves the block's thread-pointer offset in EBX (whose own value is saved) and clobbers EAX,
   ECX, EDX, ESI and EDI. */
.macro save_context
        leal    -RESUME_ADDRESS(%esp), %esp
        .cfi_adjust_cfa_offset RESUME_ADDRESS
        movl    %edi, SAVED_EDI(%esp)
        .cfi_rel_offset %edi, SAVED_EDI
        movl    %esi, SAVED_ESI(%esp)
        .cfi_rel_offset %esi, SAVED_ESI
        movl    %ebx, SAVED_EBX(%esp)
        .cfi_rel_offset %ebx, SAVED_EBX
        movl    %ebp, SAVED_EBP(%esp)
        .cfi_rel_offset %ebp, SAVED_EBP
        stmxcsr MXCSR_SLOT(%esp)
        fnstcw  X87_CW_SLOT(%esp)
        call    fcontext_load_return_address_ecx
        addl    $_GLOBAL_OFFSET_TABLE_, %ecx
        movl    halyx_thread_information_block@GOTNTPOFF(%ecx), %ebx
        movl    %gs:TIB_FIBER_DATA(%ebx), %eax
        movl    %gs:TIB_DEALLOCATION_STACK(%ebx), %ecx
        movl    %gs:TIB_STACK_LIMIT(%ebx), %edx
        movl    %gs:TIB_STACK_BASE(%ebx), %esi
        movl    %gs:TIB_EXCEPTION_LIST(%ebx), %edi
        movl    %eax, FIBER_DATA(%esp)
        movl    %ecx, DEALLOCATION_STACK(%esp)
        movl    %edx, STACK_LIMIT(%esp)
        movl    %esi, STACK_BASE(%esp)
        movl    %edi, EXCEPTION_LIST(%esp)
.endm

/* With ESP at the resumed record: loads its floating-point control, block words and registers
   (EBX last, as it holds the block's offset until then). The control registers are loaded
   unconditionally, as on x86-64, where comparing them first measured slower. Clobbers ESI and
   EDI before restoring them; EAX, ECX and EDX are kept. */
.macro restore_context
        ldmxcsr MXCSR_SLOT(%esp)
        fldcw   X87_CW_SLOT(%esp)
        movl    FIBER_DATA(%esp), %esi
        movl    DEALLOCATION_STACK(%esp), %edi
        movl    %esi, %gs:TIB_FIBER_DATA(%ebx)
        movl    %edi, %gs:TIB_DEALLOCATION_STACK(%ebx)
        movl    STACK_LIMIT(%esp), %esi
        movl    STACK_BASE(%esp), %edi
        movl    %esi, %gs:TIB_STACK_LIMIT(%ebx)
        movl    %edi, %gs:TIB_STACK_BASE(%ebx)
        movl    EXCEPTION_LIST(%esp), %esi
        movl    %esi, %gs:TIB_EXCEPTION_LIST(%ebx)
        movl    SAVED_EDI(%esp), %edi
        movl    SAVED_ESI(%esp), %esi
        movl    SAVED_EBX(%esp), %ebx
        movl    SAVED_EBP(%esp), %ebp
.endm

        .text

/* transfer_t jump_fcontext(fcontext_t to, void* data) */
        .globl  jump_fcontext
        .type   jump_fcontext, @function
        .p2align 4
jump_fcontext:
        .cfi_startproc
        save_context
        movl    %esp, %eax
        movl    ARGUMENT_DATA(%esp), %edx
        movl    ARGUMENT_TO(%esp), %esp
        restore_context
        /* The resumed call returns {suspended context, data} through its result address; a
           fresh record's result address names its own transfer slots, which the start routine
           hands to the entry function. The record's layout matches the one pushed above, so
           the frame description holds for the resumed stack too. */
        movl    RESULT_ADDRESS(%esp), %ecx
        movl    %eax, (%ecx)
        movl    %edx, 4(%ecx)
        movl    %ecx, %eax
        movl    RESUME_ADDRESS(%esp), %ecx
        leal    RESULT_ADDRESS + 4(%esp), %esp
        .cfi_def_cfa_offset 0
        .cfi_offset %eip, RESUME_ADDRESS - (RESULT_ADDRESS + 4)
        jmp     *%ecx
        .cfi_endproc
        .size   jump_fcontext, . - jump_fcontext

/* transfer_t ontop_fcontext(fcontext_t to, void* data, transfer_t (*fn)(transfer_t)) */
        .globl  ontop_fcontext
        .type   ontop_fcontext, @function
        .p2align 4
ontop_fcontext:
        .cfi_startproc
        save_context
        movl    %esp, %eax
        movl    ARGUMENT_DATA(%esp), %edx
        movl    ARGUMENT_FN(%esp), %ecx
        movl    ARGUMENT_TO(%esp), %esp
        restore_context
        /* fn runs on the resumed stack as if the resumed context had called it at its resume
           point and passed on its own result address: fn's result becomes that of the resumed
           call (or, for a fresh context, the entry function's argument). fn's frame is built
           just below the resume address, over the record words already loaded, so that a fresh
           record's exception chain above it stays intact. */
        leal    RESUME_ADDRESS(%esp), %esp
        .cfi_def_cfa_offset 4
        .cfi_restore %edi
        .cfi_restore %esi
        .cfi_restore %ebx
        .cfi_restore %ebp
        pushl   %edx
        .cfi_adjust_cfa_offset 4
        pushl   %eax
        .cfi_adjust_cfa_offset 4
        pushl   3 * 4(%esp)
        .cfi_adjust_cfa_offset 4
        call    *%ecx
        /* fn removed its result address; drop its argument and return as the resumed call. */
        .cfi_adjust_cfa_offset -4
        addl    $8, %esp
        .cfi_adjust_cfa_offset -8
        ret     $4
        .cfi_endproc
        .size   ontop_fcontext, . - ontop_fcontext

/* fcontext_t make_fcontext(void* sp, size_t size, void (*fn)(transfer_t)) */
        .globl  make_fcontext
        .type   make_fcontext, @function
        .p2align 4
make_fcontext:
        .cfi_startproc
        movl    4(%esp), %eax
        leal    -FRESH_RECORD_GAP(%eax), %eax
        andl    $-STACK_ALIGNMENT, %eax
        subl    $FRESH_RECORD_SIZE, %eax
        /* A fresh context starts with the floating-point control of the thread that made it. */
        stmxcsr MXCSR_SLOT(%eax)
        fnstcw  X87_CW_SLOT(%eax)
        movl    $0, FIBER_DATA(%eax)
        movl    4(%esp), %ecx
        movl    %ecx, STACK_BASE(%eax)
        subl    8(%esp), %ecx
        movl    %ecx, STACK_LIMIT(%eax)
        movl    %ecx, DEALLOCATION_STACK(%eax)
        movl    12(%esp), %ecx
        movl    %ecx, SAVED_EBX(%eax)
        leal    TRANSFER_FCTX(%eax), %ecx
        movl    %ecx, RESULT_ADDRESS(%eax)
        call    fcontext_load_return_address_ecx
        addl    $_GLOBAL_OFFSET_TABLE_, %ecx
        leal    fcontext_start@GOTOFF(%ecx), %edx
        movl    %edx, RESUME_ADDRESS(%eax)
        leal    .Lentry_returned@GOTOFF(%ecx), %edx
        movl    %edx, SAVED_EBP(%eax)
        /* The fresh chain is one record ending in the final handler of the creating thread's
           chain, or empty when that chain is empty (null, or the end marker alone). */
        movl    $CHAIN_END, REGISTRATION_NEXT(%eax)
        movl    halyx_thread_information_block@GOTNTPOFF(%ecx), %ecx
        movl    %gs:TIB_EXCEPTION_LIST(%ecx), %ecx
        testl   %ecx, %ecx
        jz      .Lempty_chain
        cmpl    $CHAIN_END, %ecx
        je      .Lempty_chain
.Lfollow_chain:
        movl    (%ecx), %edx
        testl   %edx, %edx
        jz      .Lfinal_record
        cmpl    $CHAIN_END, %edx
        je      .Lfinal_record
        movl    %edx, %ecx
        jmp     .Lfollow_chain
.Lfinal_record:
        movl    4(%ecx), %edx
        movl    %edx, REGISTRATION_HANDLER(%eax)
        leal    REGISTRATION_NEXT(%eax), %edx
        movl    %edx, EXCEPTION_LIST(%eax)
        ret
.Lempty_chain:
        movl    $0, REGISTRATION_HANDLER(%eax)
        movl    $CHAIN_END, EXCEPTION_LIST(%eax)
        ret
        .cfi_endproc
        .size   make_fcontext, . - make_fcontext

/* The first resumption of a fresh context lands here, with ESP just above the record's
   transfer slots, which now hold the transfer_t. The entry function (EBX) is entered as if
   called by the exit routine (EBP), with the slots as its argument and the stack aligned as at
   any call. Nothing lies below this frame, so the return address column is undefined:
   unwinders and debuggers stop here. */
        .type   fcontext_start, @function
        .p2align 4
fcontext_start:
        .cfi_startproc
        .cfi_undefined %eip
        subl    $4, %esp
        pushl   %ebp
        jmp     *%ebx
        .cfi_endproc
        .size   fcontext_start, . - fcontext_start

/* Reached only when an entry function returns: the process ends with status 0. This is the
   bottom frame of every context. The entry function's return address is the label after the
   first instruction, so that the address an unwinder looks up (one before it) lies in here. */
        .type   fcontext_exit, @function
        .p2align 4
fcontext_exit:
        .cfi_startproc
        .cfi_undefined %eip
        nop
.Lentry_returned:
        call    fcontext_load_return_address_ecx
        addl    $_GLOBAL_OFFSET_TABLE_, %ecx
        subl    $12, %esp
        pushl   $0
        call    *_ZN5halyx3crt5_exitEi@GOT(%ecx)
        hlt
        .cfi_endproc
        .size   fcontext_exit, . - fcontext_exit

/* ECX = the caller's return address: with it, position-independent code finds its global
   offset table. */
        .type   fcontext_load_return_address_ecx, @function
        .p2align 4
fcontext_load_return_address_ecx:
        .cfi_startproc
        movl    (%esp), %ecx
        ret
        .cfi_endproc
        .size   fcontext_load_return_address_ecx, . - fcontext_load_return_address_ecx

        .section .note.GNU-stack, "", @progbits
