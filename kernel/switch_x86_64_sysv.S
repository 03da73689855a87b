/*
 * Context save and resume for x86-64, System V calling convention (Linux).
 *
 * Saved frame (struct __cpu_jmp_buf, kernel/cpujmp.h):
 *
 *   offset  field   holds
 *      0    j_sp    %rsp as it is after cpusetjmp has returned
 *      8    j_ip    the return address of the cpusetjmp call
 *     16    j_bp    %rbp
 *     24    j_bx    %rbx
 *     32    j_r12   %r12   (thread start: the entry function)
 *     40    j_r13   %r13   (thread start: its argument)
 *     48    j_r14   %r14
 *     56    j_r15   %r15
 *     64    j_flag  the emulated flags word (pc_cpu.flags, 16 bits)
 *
 * Only callee-saved registers are kept: cpusetjmp is an ordinary call, so
 * the caller already assumes every other register is lost. The x87 control
 * word and MXCSR are shared by all threads and not saved.
 *
 * Stack alignment: at a call instruction %rsp is a multiple of 16, so j_sp
 * (the stack pointer after the call has returned) is one too. A prepared
 * start context keeps that rule, and cpu_thread_start calls the entry with
 * %rsp a multiple of 16, as the convention requires.
 *
 * Resuming writes the flags word and jumps to j_ip with no call into the
 * emulated platform in between, so no interrupt point can fall between
 * restoring IF and continuing: the pair acts as one interrupt return.
 */

#define J_SP    0
#define J_IP    8
#define J_BP    16
#define J_BX    24
#define J_R12   32
#define J_R13   40
#define J_R14   48
#define J_R15   56
#define J_FLAG  64

    .text

/* The context of the caller of the routine running, saved into the buffer
 * at BUF: the stack pointer and the address it returns to, the
 * callee-saved registers, and the emulated flags word (the first field of
 * pc_cpu), IF included. Uses %rax and %rcx. */
.macro save_context buf
    movq    (%rsp), %rax            /* return address */
    leaq    8(%rsp), %rcx           /* stack pointer once we have returned */
    movq    %rcx, J_SP(\buf)
    movq    %rax, J_IP(\buf)
    movq    %rbp, J_BP(\buf)
    movq    %rbx, J_BX(\buf)
    movq    %r12, J_R12(\buf)
    movq    %r13, J_R13(\buf)
    movq    %r14, J_R14(\buf)
    movq    %r15, J_R15(\buf)
    movzwl  pc_cpu(%rip), %ecx
    movw    %cx, J_FLAG(\buf)
.endm

/* The callee-saved registers of the context saved at BUF. */
.macro restore_registers buf
    movq    J_BP(\buf), %rbp
    movq    J_BX(\buf), %rbx
    movq    J_R12(\buf), %r12
    movq    J_R13(\buf), %r13
    movq    J_R14(\buf), %r14
    movq    J_R15(\buf), %r15
.endm

/* int cpusetjmp(__cpu_jmp_buf* jmpb) -- jmpb in %rdi */
    .globl  cpusetjmp
    .type   cpusetjmp, @function
    .p2align 4
cpusetjmp:
    .cfi_startproc
    save_context %rdi
    xorl    %eax, %eax              /* first return: 0 */
    ret
    .cfi_endproc
    .size   cpusetjmp, .-cpusetjmp

/* void cpulongjmp(__cpu_jmp_buf* jmpb, int value) -- jmpb in %rdi, value in %esi */
    .globl  cpulongjmp
    .type   cpulongjmp, @function
    .p2align 4
cpulongjmp:
    .cfi_startproc
    movl    %esi, %eax              /* cpusetjmp's second result */
    testl   %eax, %eax              /* a value of 0 ... */
    jnz     1f
    movl    $1, %eax                /* ... becomes 1, so it cannot look like the first return */
1:  restore_registers %rdi
    movq    J_SP(%rdi), %rsp        /* switch to the saved stack */
    movq    J_IP(%rdi), %rdx        /* fetch the resume address before the flags change */
    movzwl  J_FLAG(%rdi), %ecx      /* the saved flags word ... */
    movw    %cx, pc_cpu(%rip)       /* ... becomes the CPU's, IF included */
    jmp     *%rdx                   /* and continue there at once, as IRET would */
    .cfi_endproc
    .size   cpulongjmp, .-cpulongjmp

/* int cpuswitch(__cpu_jmp_buf* save, __cpu_jmp_buf* resume) -- save in %rdi, resume in %rsi
 *
 * cpusetjmp into save and cpulongjmp into resume in one call. The resumed
 * context is entered by a return, not a jump: the call that saved it and
 * the call being made now are normally the same call in the scheduler, so
 * the processor's return-address predictor, which expects the return of
 * the call just made, guesses right; and every later return up the resumed
 * thread's stack stays matched with a call the predictor has seen. A jump
 * would leave one unmatched entry behind and cost a mispredicted return
 * on each of the next few levels. */
    .globl  cpuswitch
    .type   cpuswitch, @function
    .p2align 4
cpuswitch:
    .cfi_startproc
    save_context %rdi               /* where save resumes: our return */
    restore_registers %rsi          /* the resumed context's registers */
    movq    J_SP(%rsi), %rsp        /* its stack */
    movq    J_IP(%rsi), %rdx        /* its resume address */
    movzwl  J_FLAG(%rsi), %ecx      /* its flags word ... */
    movw    %cx, pc_cpu(%rip)       /* ... becomes the CPU's, IF included */
    movl    $1, %eax                /* its cpusetjmp or cpuswitch returns 1 */
    pushq   %rdx                    /* its resume address, just below its stack pointer */
    ret                             /* and continue there at once, as IRET would */
    .cfi_endproc
    .size   cpuswitch, .-cpuswitch

/* Thread start: reached by resuming a context from cpu_prepare_start,
 * with the entry function in %r12 and its argument in %r13. */
    .globl  cpu_thread_start
    .type   cpu_thread_start, @function
    .p2align 4
cpu_thread_start:
    .cfi_startproc
    .cfi_undefined rip              /* the outermost frame of the thread: unwinders stop here */
    xorl    %ebp, %ebp              /* no caller frame to chain to */
    movq    %r13, %rdi              /* the entry's argument */
    callq   *%r12                   /* entry(argument); %rsp is a multiple of 16 here */
    ud2                             /* an entry must end its thread, never return */
    .cfi_endproc
    .size   cpu_thread_start, .-cpu_thread_start

    .section .note.GNU-stack,"",@progbits
