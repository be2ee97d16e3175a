/* The layout of a context record and of the thread information block, shared by the switch (the
   .S sources) and the C++ that checks it. Offsets are bytes from the record's address, the
   fcontext_t.

   A suspended context's record is what jump_fcontext or ontop_fcontext pushed below the return
   address of its own call, so the resume address is that return address. A fresh record (made
   by make_fcontext) adds, above the resume address, the transfer slots that the entry function
   receives as its argument and a one-record exception chain.

     +0                   MXCSR (4 bytes), then the x87 control word (2 bytes, 2 unused)
     +8                   the thread information block's FiberData, DeallocationStack,
                          StackLimit, StackBase and ExceptionList, a word each
     CALLEE_SAVED         the registers the calling convention keeps across a call:
                          i386 EDI, ESI, EBX, EBP; x86-64 R12, R13, R14, R15, RBX, RBP
     RESUME_ADDRESS       where the context goes on when it is resumed
     TRANSFER_FCTX        fresh record: the entry function's transfer_t, fctx then data
                          (i386: before the first resumption, the address of these slots)
     REGISTRATION_NEXT    fresh record: the chain's one record, next link then handler

   i386 returns a transfer_t through a pointer that the caller passes as a hidden first
   argument, so in a suspended i386 record the word at TRANSFER_FCTX is that pointer of the
   suspended call, followed by the call's `to` and `data`. Resuming writes the transfer_t
   through it. A fresh record's pointer names the record's own transfer slots, so that the first
   resumption fills them the same way. */
#ifndef HALYX_CONTEXT_SRC_RECORD_LAYOUT_H
#define HALYX_CONTEXT_SRC_RECORD_LAYOUT_H

#if defined(__x86_64__)
#define RECORD_WORD 8
#define CALLEE_SAVED_COUNT 6
#else
#define RECORD_WORD 4
#define CALLEE_SAVED_COUNT 4
#endif

#define MXCSR_SLOT 0
#define X87_CW_SLOT 4
#define FP_CONTROL_BYTES 8
#define FIBER_DATA (FP_CONTROL_BYTES + 0 * RECORD_WORD)
#define DEALLOCATION_STACK (FP_CONTROL_BYTES + 1 * RECORD_WORD)
#define STACK_LIMIT (FP_CONTROL_BYTES + 2 * RECORD_WORD)
#define STACK_BASE (FP_CONTROL_BYTES + 3 * RECORD_WORD)
#define EXCEPTION_LIST (FP_CONTROL_BYTES + 4 * RECORD_WORD)
#define CALLEE_SAVED (FP_CONTROL_BYTES + 5 * RECORD_WORD)
#define RESUME_ADDRESS (CALLEE_SAVED + CALLEE_SAVED_COUNT * RECORD_WORD)
#define TRANSFER_FCTX (RESUME_ADDRESS + 1 * RECORD_WORD)
#define TRANSFER_DATA (RESUME_ADDRESS + 2 * RECORD_WORD)
#define REGISTRATION_NEXT (RESUME_ADDRESS + 3 * RECORD_WORD)
#define REGISTRATION_HANDLER (RESUME_ADDRESS + 4 * RECORD_WORD)
#define FRESH_RECORD_SIZE (RESUME_ADDRESS + 5 * RECORD_WORD)

/* make_fcontext places a fresh record this many bytes or more below the stack top, with its
   transfer slots (the entry function's argument) on a 16-byte boundary, as the calling
   conventions want the stack at a call. */
#define FRESH_RECORD_GAP 8
#define STACK_ALIGNMENT 16

/* The thread information block (platform/include/halyx/platform/threads.hpp, NT_TIB). */
#define TIB_EXCEPTION_LIST (0 * RECORD_WORD)
#define TIB_STACK_BASE (1 * RECORD_WORD)
#define TIB_STACK_LIMIT (2 * RECORD_WORD)
#define TIB_FIBER_DATA (3 * RECORD_WORD)
#define TIB_DEALLOCATION_STACK (4 * RECORD_WORD)

/* The end of an exception chain, all bits of a word set. */
#define CHAIN_END (-1)

#endif
