/* Exception handler records for code that keeps its handlers in the runtime.
 * Each thread has its own chain, headed by kvor_exc_current. kvor_exc_begin
 * returns 0, and returns a second time with 1 when kvor_throw restores the
 * record: the stack and frame pointers and every callee-saved register of the
 * flavour's convention are then as they were at the first return, so optimised
 * callers may keep values in those registers across the call.
 *
 * Record layout past the public words (byte offsets):
 *   native:    40 rbx, 48 r12, 56 r13, 64 r14, 72 r15, 80 mxcsr, 84 x87 control
 *   Microsoft: 40 rbx, 48 rsi, 56 rdi, 64 r12, 72 r13, 80 r14, 88 r15,
 *              96..255 xmm6-xmm15, 256 mxcsr, 260 x87 control */
#include "core.h"

#include <stdlib.h>
#include <string.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif
#if defined(__SANITIZE_THREAD__) && !defined(KVOR_MSABI)
#include <setjmp.h>
/* Where the native record keeps the setjmp buffer of a build under the thread
 * checker: past the registers, and large enough for what _setjmp writes. */
#define EXC_TSAN_JMP_OFFSET 96
#define EXC_TSAN_JMP_OFFSET_TEXT "96"
_Static_assert(EXC_TSAN_JMP_OFFSET + sizeof(jmp_buf) <= 312, "the setjmp buffer fits the record");
#endif

_Static_assert(sizeof(kvor_exc_frame) == 312, "handler record is 312 bytes");

__thread kvor_exc_frame *kvor_exc_current = NULL;
__thread void *exc_hdl_head = NULL;

#if defined(KVOR_MSABI)
__asm__(".text\n"
        ".globl kvor_exc_begin\n"
        ".type kvor_exc_begin, @function\n"
        "kvor_exc_begin:\n"
        "    movq (%rsp), %rax\n"
        "    movq %rax, 0(%rcx)\n"
        "    leaq 8(%rsp), %rax\n"
        "    movq %rax, 8(%rcx)\n"
        "    movq %rbp, 16(%rcx)\n"
        "    movq %rbx, 40(%rcx)\n"
        "    movq %rsi, 48(%rcx)\n"
        "    movq %rdi, 56(%rcx)\n"
        "    movq %r12, 64(%rcx)\n"
        "    movq %r13, 72(%rcx)\n"
        "    movq %r14, 80(%rcx)\n"
        "    movq %r15, 88(%rcx)\n"
        "    movups %xmm6, 96(%rcx)\n"
        "    movups %xmm7, 112(%rcx)\n"
        "    movups %xmm8, 128(%rcx)\n"
        "    movups %xmm9, 144(%rcx)\n"
        "    movups %xmm10, 160(%rcx)\n"
        "    movups %xmm11, 176(%rcx)\n"
        "    movups %xmm12, 192(%rcx)\n"
        "    movups %xmm13, 208(%rcx)\n"
        "    movups %xmm14, 224(%rcx)\n"
        "    movups %xmm15, 240(%rcx)\n"
        "    stmxcsr 256(%rcx)\n"
        "    fnstcw 260(%rcx)\n"
        "    xorl %eax, %eax\n"
        "    ret\n"
        ".size kvor_exc_begin, .-kvor_exc_begin\n"
        ".globl kvor_exc_restore\n"
        ".type kvor_exc_restore, @function\n"
        "kvor_exc_restore:\n"
        "    movq 40(%rcx), %rbx\n"
        "    movq 48(%rcx), %rsi\n"
        "    movq 56(%rcx), %rdi\n"
        "    movq 64(%rcx), %r12\n"
        "    movq 72(%rcx), %r13\n"
        "    movq 80(%rcx), %r14\n"
        "    movq 88(%rcx), %r15\n"
        "    movups 96(%rcx), %xmm6\n"
        "    movups 112(%rcx), %xmm7\n"
        "    movups 128(%rcx), %xmm8\n"
        "    movups 144(%rcx), %xmm9\n"
        "    movups 160(%rcx), %xmm10\n"
        "    movups 176(%rcx), %xmm11\n"
        "    movups 192(%rcx), %xmm12\n"
        "    movups 208(%rcx), %xmm13\n"
        "    movups 224(%rcx), %xmm14\n"
        "    movups 240(%rcx), %xmm15\n"
        "    ldmxcsr 256(%rcx)\n"
        "    fldcw 260(%rcx)\n"
        "    movq 16(%rcx), %rbp\n"
        "    movq 8(%rcx), %rsp\n"
        "    movl $1, %eax\n"
        "    jmpq *0(%rcx)\n"
        ".size kvor_exc_restore, .-kvor_exc_restore\n");
#else
__asm__(".text\n"
        ".globl kvor_exc_begin\n"
        ".type kvor_exc_begin, @function\n"
        "kvor_exc_begin:\n"
        "    movq (%rsp), %rax\n"
        "    movq %rax, 0(%rdi)\n"
        "    leaq 8(%rsp), %rax\n"
        "    movq %rax, 8(%rdi)\n"
        "    movq %rbp, 16(%rdi)\n"
        "    movq %rbx, 40(%rdi)\n"
        "    movq %r12, 48(%rdi)\n"
        "    movq %r13, 56(%rdi)\n"
        "    movq %r14, 64(%rdi)\n"
        "    movq %r15, 72(%rdi)\n"
        "    stmxcsr 80(%rdi)\n"
        "    fnstcw 84(%rdi)\n"
#if defined(__SANITIZE_THREAD__)
        /* The thread checker learns of the handler through a setjmp whose buffer
         * lies in the record's unused tail; the longjmp of a throw comes back
         * here, with the record in %rbx, and the registers are then restored. */
        "    pushq %rbx\n"
        "    movq %rdi, %rbx\n"
        "    leaq " EXC_TSAN_JMP_OFFSET_TEXT "(%rdi), %rdi\n"
        "    call _setjmp@PLT\n"
        "    testl %eax, %eax\n"
        "    jnz 1f\n"
        "    popq %rbx\n"
        "    ret\n"
        "1:  movq %rbx, %rdi\n"
        "    jmp exc_restore_registers\n"
#else
        "    xorl %eax, %eax\n"
        "    ret\n"
#endif
        ".size kvor_exc_begin, .-kvor_exc_begin\n"
#if defined(__SANITIZE_THREAD__)
        ".type exc_restore_registers, @function\n"
        "exc_restore_registers:\n"
#else
        ".globl kvor_exc_restore\n"
        ".type kvor_exc_restore, @function\n"
        "kvor_exc_restore:\n"
#endif
        "    movq 40(%rdi), %rbx\n"
        "    movq 48(%rdi), %r12\n"
        "    movq 56(%rdi), %r13\n"
        "    movq 64(%rdi), %r14\n"
        "    movq 72(%rdi), %r15\n"
        "    ldmxcsr 80(%rdi)\n"
        "    fldcw 84(%rdi)\n"
        "    movq 16(%rdi), %rbp\n"
        "    movq 8(%rdi), %rsp\n"
        "    movl $1, %eax\n"
        "    jmpq *0(%rdi)\n"
#if defined(__SANITIZE_THREAD__)
        ".size exc_restore_registers, .-exc_restore_registers\n");

/* A longjmp the thread checker sees: it drops the checker's records of the
 * abandoned frames (else they pile up with every throw) and lands in
 * kvor_exc_begin, which restores the record. */
KVOR_API void kvor_exc_restore(kvor_exc_frame *rec) {
    longjmp(*(jmp_buf *)((char *)rec + EXC_TSAN_JMP_OFFSET), 1);
}
#else
        ".size kvor_exc_restore, .-kvor_exc_restore\n");
#endif
#endif

KVOR_API kvor_exc_frame *kvor_exc_new(void) {
    kvor_exc_frame *rec = (kvor_exc_frame *)calloc(1, sizeof(kvor_exc_frame));
    if (!rec) rt_fatal_line("kvor: out of memory em kvor_exc_new\n");
    return rec;
}

KVOR_API void kvor_exc_push(kvor_exc_frame *rec) {
    rec->prev = kvor_exc_current;
    kvor_exc_current = rec;
}

KVOR_API int64_t kvor_exc_payload(kvor_exc_frame *rec) { return rec->payload; }

KVOR_API void kvor_exc_end(kvor_exc_frame *rec) {
    if (rec && rec == kvor_exc_current) kvor_exc_current = rec->prev;
}

KVOR_API void kvor_exc_free(kvor_exc_frame *rec) { free(rec); }

KVOR_API int64_t kvor_exc_type(kvor_exc_frame *rec) { return rec->type; }

/* The program's names of the classes whose objects may be thrown: a count, then
 * that many pairs {vtable address, name}. A program without classes has none. */
__attribute__((weak)) const uint64_t kvor_exc_class_names[1];

/* The thrown value as the panic line names it: its type, and the value of a
 * number, bool, char or string. `type` is the value's type word (see
 * kvor_exc_frame): a scalar code is the kind number above nine zero bits; a
 * word that is no vtable of the program is the address of its type's text. */
static void exc_describe(char *out, size_t size, int64_t payload, int64_t type, const uint64_t *names) {
    out[0] = '\0';
    if (type == 0) {
        if (payload == 0) snprintf(out, size, "null");
        return;
    }
    if (type > 0 && type < 65536 && (type & 511) == 0) {
        double d;
        const char *text = (const char *)(uintptr_t)payload;
        switch (type >> 9) {
            case 1: snprintf(out, size, "int %lld", (long long)payload); return;
            case 2: snprintf(out, size, "uint %llu", (unsigned long long)payload); return;
            case 3:
                memcpy(&d, &payload, sizeof d);
                /* The shortest text that reads back as the same number. */
                for (int digits = 1; digits <= 17; digits++) {
                    snprintf(out, size, "double %.*g", digits, d);
                    if (strtod(out + 7, NULL) == d) break;
                }
                return;
            case 4: snprintf(out, size, "bool %s", payload ? "true" : "false"); return;
            case 5: snprintf(out, size, "char '%c'", (char)(payload & 0xFF)); return;
            case 6:
                if (!text) snprintf(out, size, "string null");
                else if (strlen(text) > 200) snprintf(out, size, "string \"%.200s...\"", text);
                else snprintf(out, size, "string \"%s\"", text);
                return;
            case 7: snprintf(out, size, "ptr 0x%llx", (unsigned long long)payload); return;
            default: return;
        }
    }
    const uint64_t count = names[0];
    const uint64_t *pairs = &names[1];
    for (uint64_t i = 0; i < count; i++) {
        if (pairs[2 * i] == (uint64_t)type) {
            snprintf(out, size, "%s", (const char *)(uintptr_t)pairs[2 * i + 1]);
            return;
        }
    }
    snprintf(out, size, "%.200s", (const char *)(uintptr_t)type);
}

KVOR_API void kvor_throw_uncaught(int64_t payload, int64_t type, const uint64_t *names) {
    char what[320], msg[400];
    exc_describe(what, sizeof what, payload, type, names ? names : kvor_exc_class_names);
    snprintf(msg, sizeof msg, "throw sem 'catch' ativo%s%s%s", what[0] ? ": " : "", what,
             kvor_task_running() ? " (lançado numa task)" : "");
    kvor_panic(msg);
}

KVOR_API void kvor_throw_typed(int64_t payload, int64_t type) {
    kvor_exc_frame *head = kvor_exc_current;
    /* The same report as a throw without a handler in x64 code. */
    if (!head) kvor_throw_uncaught(payload, type, NULL);
    head->payload = payload;
    head->type = type;
    kvor_exc_current = head->prev;
#if defined(__SANITIZE_ADDRESS__)
    /* The frames between here and the handler are abandoned. */
    __asan_handle_no_return();
#endif
    kvor_exc_restore(head);
}

KVOR_API void kvor_throw(int64_t payload) { kvor_throw_typed(payload, 0); }

KVOR_API void **kvor_exc_hdl_addr(void) { return &exc_hdl_head; }
