/* Run-time checks. A failing check writes "kvor: <text>" on standard error,
 * followed by " (linha N)" when the generated code passed the source line,
 * reports its error code to an attached debugger and exits with status 1; a
 * passing check returns. Generated code tests in line and calls the *_fail
 * functions, with the line, only on the failing side. In the Microsoft-convention
 * flavour the bounds and overflow checks are assembly stubs that change no
 * register on success. */
#include "core.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

static KVOR_NORETURN void checks_fail(int32_t code, const char *text) {
    fprintf(stderr, "kvor: %s\n", text);
    fflush(stderr);
    if (kvor_dbg_exc_report) kvor_dbg_exc_report(code, text);
    exit(1);
}

/* The failure of a check at a source line (0: unknown, nothing appended). */
static KVOR_NORETURN void checks_fail_at(int32_t code, const char *text, int64_t line) {
    if (line <= 0) checks_fail(code, text);
    char buf[640];
    snprintf(buf, sizeof buf, "%s (linha %lld)", text, (long long)line);
    checks_fail(code, buf);
}

KVOR_API KVOR_NORETURN void kvor_bounds_fail(int64_t index, int64_t length, int64_t line) {
    char buf[256];
    snprintf(buf, sizeof buf, "índice %lld fora dos limites do array (tamanho %lld)", (long long)index,
             (long long)length);
    checks_fail_at(KVOR_ERR_BOUNDS, buf, line);
}

KVOR_API KVOR_NORETURN void kvor_overflow_fail(int64_t value, int64_t low, int64_t high, int64_t line) {
    char buf[256];
    snprintf(buf, sizeof buf, "overflow em operação inteira (valor %lld fora de [%lld, %lld])", (long long)value,
             (long long)low, (long long)high);
    checks_fail_at(KVOR_ERR_INT_OVERFLOW, buf, line);
}

KVOR_API KVOR_NORETURN void checks_bounds_fail(int64_t index, int64_t length) __attribute__((used));
KVOR_API KVOR_NORETURN void checks_bounds_fail(int64_t index, int64_t length) { kvor_bounds_fail(index, length, 0); }

KVOR_API KVOR_NORETURN void checks_overflow_fail(int64_t value, int64_t low, int64_t high) __attribute__((used));
KVOR_API KVOR_NORETURN void checks_overflow_fail(int64_t value, int64_t low, int64_t high) {
    kvor_overflow_fail(value, low, high, 0);
}

/* The decimal text of a 128-bit magnitude, with a minus sign when `negative`. */
static void checks_wide_text(char *out, size_t size, int negative, unsigned __int128 magnitude) {
    char digits[48];
    size_t n = 0;
    do {
        digits[n++] = (char)('0' + (int)(magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    size_t at = 0;
    if (negative && at + 1 < size) out[at++] = '-';
    while (n > 0 && at + 1 < size) out[at++] = digits[--n];
    out[at] = '\0';
}

KVOR_API KVOR_NORETURN void kvor_int_overflow(int64_t a, int64_t b, int64_t operation, int64_t line) {
    const int op = (int)(operation & 15);
    const int unsigned_operands = (operation & 16) != 0;
    const int unsigned_result = (operation & 32) != 0;
    const int bits = (int)((operation >> 8) & 127);
    /* The exact value as a sign and a magnitude: an unsigned product needs all 128 bits. */
    const __int128 sa = unsigned_operands ? (__int128)(uint64_t)a : (__int128)a;
    const __int128 sb = unsigned_operands ? (__int128)(uint64_t)b : (__int128)b;
    int negative = 0;
    unsigned __int128 magnitude = 0;
    if (op == 2) {
        negative = (sa < 0) != (sb < 0) && sa != 0 && sb != 0;
        magnitude = (unsigned __int128)(sa < 0 ? -sa : sa) * (unsigned __int128)(sb < 0 ? -sb : sb);
    } else if (op == 4) {
        const uint64_t count = (uint64_t)b > 64 ? 64 : (uint64_t)b;
        negative = sa < 0;
        magnitude = (unsigned __int128)(sa < 0 ? -sa : sa) << count;
    } else {
        const __int128 exact = op == 0 ? sa + sb : op == 1 ? sa - sb : op == 3 ? -sa : sa;
        negative = exact < 0;
        magnitude = (unsigned __int128)(exact < 0 ? -exact : exact);
    }
    char value[48], low[48], high[48];
    checks_wide_text(value, sizeof value, negative, magnitude);
    const unsigned __int128 top = (unsigned __int128)1 << (unsigned_result ? bits : bits - 1);
    checks_wide_text(low, sizeof low, !unsigned_result, unsigned_result ? 0 : top);
    checks_wide_text(high, sizeof high, 0, top - 1);
    char buf[256];
    if (op == 6 && b != 0) {
        /* The result of a built-in function; b is the address of its name. */
        snprintf(buf, sizeof buf, "overflow em %s() (valor %s fora de [%s, %s])", (const char *)(intptr_t)b, value, low,
                 high);
    } else {
        snprintf(buf, sizeof buf, "overflow em operação inteira (valor %s fora de [%s, %s])", value, low, high);
    }
    checks_fail_at(KVOR_ERR_INT_OVERFLOW, buf, line);
}

#if defined(KVOR_MSABI)
/* index in %rcx, length in %rdx; value in %rcx, low in %rdx, high in %r8. The
 * failure bodies are entered by a tail jump with the arguments still in place. */
__asm__(".text\n"
        ".globl kvor_bounds_check\n"
        ".type kvor_bounds_check, @function\n"
        "kvor_bounds_check:\n"
        "    testq %rcx, %rcx\n"
        "    js 1f\n"
        "    cmpq %rdx, %rcx\n"
        "    jge 1f\n"
        "    ret\n"
        "1:  jmp checks_bounds_fail@PLT\n"
        ".size kvor_bounds_check, .-kvor_bounds_check\n"
        ".globl kvor_overflow_check\n"
        ".type kvor_overflow_check, @function\n"
        "kvor_overflow_check:\n"
        "    cmpq %rdx, %rcx\n"
        "    jl 1f\n"
        "    cmpq %r8, %rcx\n"
        "    jg 1f\n"
        "    ret\n"
        "1:  jmp checks_overflow_fail@PLT\n"
        ".size kvor_overflow_check, .-kvor_overflow_check\n");
#else
KVOR_API void kvor_bounds_check(int64_t index, int64_t length) {
    if (index < 0 || index >= length) checks_bounds_fail(index, length);
}

KVOR_API void kvor_overflow_check(int64_t value, int64_t low, int64_t high) {
    if (value < low || value > high) checks_overflow_fail(value, low, high);
}
#endif

KVOR_API int64_t kvor_list_check(int64_t index, const kvor_list *list, int64_t line) {
    int64_t length = list ? list->len : 0;
    if (index < 0 || index >= length) {
        char buf[256];
        snprintf(buf, sizeof buf, "índice %lld fora dos limites do list (tamanho %lld)", (long long)index,
                 (long long)length);
        checks_fail_at(KVOR_ERR_LIST_BOUNDS, buf, line);
    }
    return length;
}

/* `what` names the operation and the null operand ("Add em list nulo"); generated
 * code calls this on the cold side of its own null test, with the statement's line. */
KVOR_API KVOR_NORETURN void kvor_null_fail(const char *what, int64_t line) {
    checks_fail_at(KVOR_ERR_NULL, what ? what : "operação sobre valor nulo", line);
}

KVOR_API void kvor_float_overflow_check(const double *value) {
    uint64_t bits;
    memcpy(&bits, value, sizeof bits);
    uint64_t exponent = (bits >> 52) & 0x7FF;
    uint64_t fraction = bits & 0xFFFFFFFFFFFFFull;
    if (exponent != 0x7FF) return;
    const char *what = fraction != 0 ? "NaN" : ((bits >> 63) ? "-inf" : "+inf");
    char buf[256];
    snprintf(buf, sizeof buf, "overflow em operação float (valor %s)", what);
    checks_fail(KVOR_ERR_FLOAT_OVERFLOW, buf);
}

KVOR_API KVOR_NORETURN void kvor_float_cast_overflow(int64_t value_bits, int64_t low, int64_t high, int64_t line) {
    double value;
    memcpy(&value, &value_bits, sizeof value);
    char shown[64];
    if (isnan(value)) snprintf(shown, sizeof shown, "NaN");
    else if (isinf(value)) snprintf(shown, sizeof shown, "%s", value < 0 ? "-inf" : "+inf");
    else snprintf(shown, sizeof shown, "%.17g", value);
    char buf[256];
    if (low == 0) {
        snprintf(buf, sizeof buf, "overflow em operação inteira (valor %s fora de [0, %llu])", shown,
                 (unsigned long long)high);
    } else {
        snprintf(buf, sizeof buf, "overflow em operação inteira (valor %s fora de [%lld, %lld])", shown,
                 (long long)low, (long long)high);
    }
    checks_fail_at(KVOR_ERR_INT_OVERFLOW, buf, line);
}

KVOR_API void *kvor_class_cast_check(void *object, const void *const *table, int64_t line) {
    if (object == NULL) return object;
    const void *vtable = *(const void *const *)object;
    for (const void *const *held = table + 2; *held != NULL; ++held) {
        if (*held == vtable) return object;
    }
    const char *found = "?";
    for (const void *const *entry = (const void *const *)table[1]; entry[0] != NULL; entry += 2) {
        if (entry[0] == vtable) {
            found = (const char *)entry[1];
            break;
        }
    }
    char buf[512];
    snprintf(buf, sizeof buf, "cast inválido na linha %lld: o objeto é da classe '%s', não '%s'", (long long)line,
             found, (const char *)table[0]);
    checks_fail(KVOR_ERR_CLASS_CAST, buf);
}

KVOR_API void kvor_divide_by_zero(int64_t line) { checks_fail_at(KVOR_ERR_DIV_ZERO, "divisão por zero", line); }

KVOR_API void kvor_match_fail(int64_t line) {
    checks_fail_at(KVOR_ERR_MATCH, "match não correspondeu a nenhum braço", line);
}

static KVOR_NORETURN void checks_panic_at(const char *msg, int64_t line) {
    char buf[512];
    snprintf(buf, sizeof buf, "panic: %s", msg ? msg : "(sem mensagem)");
    checks_fail_at(KVOR_ERR_PANIC, buf, line);
}

KVOR_API void kvor_panic(const char *msg) { checks_panic_at(msg, 0); }

KVOR_API void kvor_unwrap_fail(const char *what, int64_t line) { checks_panic_at(what, line); }

/* The process reports only the low 8 bits of a status, so a status outside
 * 0..255 could read as another one, or as success (256): it is a run-time
 * error instead. Within range, exit handlers run and streams are flushed. */
KVOR_API void kvor_exit_prog(int64_t status) {
    if (status < 0 || status > 255) {
        char buf[128];
        snprintf(buf, sizeof buf, "status de saída %lld fora de [0, 255]", (long long)status);
        checks_fail(KVOR_ERR_EXIT_STATUS, buf);
    }
    exit((int)status);
}

KVOR_API void kvor_assert(int64_t cond, const char *msg, int64_t line) {
    if (cond) return;
    if (msg == NULL) checks_fail_at(KVOR_ERR_ASSERT, "assert falhou", line);
    char buf[512];
    snprintf(buf, sizeof buf, "assert falhou: %s", msg);
    checks_fail_at(KVOR_ERR_ASSERT, buf, line);
}

KVOR_NORETURN void rt_check_fail(int32_t code, const char *text) { checks_fail(code, text); }

KVOR_NORETURN void rt_check_fail_at(int32_t code, const char *what, int64_t line) {
    char buf[512];
    if (line > 0) snprintf(buf, sizeof buf, "%s (linha %lld)", what, (long long)line);
    else snprintf(buf, sizeof buf, "%s", what);
    checks_fail(code, buf);
}
