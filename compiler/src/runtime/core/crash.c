/* Crash report: a fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL) prints one line
 * "[CRASH] code=0x..." on standard error, with the Windows exception code of
 * the fault, and then lets the default action end the process. The handler runs
 * on an alternate signal stack so that a stack overflow is reported too: that one
 * is told first in words, "kvor: estouro de pilha na função '<name>'", and stops
 * an attached debugger as a run-time error does before the process ends. Apart
 * from that stop it uses only async-signal-safe calls (formatting into a stack
 * buffer, write, open, pread). */
#include "core.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#define CRASH_ACCESS_VIOLATION 0xC0000005u
#define CRASH_INT_DIVIDE_BY_ZERO 0xC0000094u
#define CRASH_INT_OVERFLOW 0xC0000095u
#define CRASH_FLT_INVALID 0xC0000090u
#define CRASH_ILLEGAL_INSTRUCTION 0xC000001Du
#define CRASH_STACK_OVERFLOW 0xC00000FDu
/* Room for the debugger's command loop too, which a stack overflow may run here. */
#define CRASH_ALTSTACK_BYTES (128 * 1024)

static const int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

/* The lowest address of the thread's stack, noted when the handler is installed
 * for the thread (finding it inside the handler is not async-signal-safe). */
static __thread uintptr_t crash_stack_lo = 0;

static void crash_note_thread_stack(void) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void *base = NULL;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &base, &size) == 0) crash_stack_lo = (uintptr_t)base;
    pthread_attr_destroy(&attr);
}

/* A fault just below the thread's stack (its guard area) is a stack overflow;
 * without the noted bounds, a fault within 64 KiB below the stack pointer. */
static int crash_is_stack_overflow(uintptr_t fault, uintptr_t rsp) {
    if (crash_stack_lo) return fault < crash_stack_lo && fault + 1024 * 1024 >= crash_stack_lo;
    return fault < rsp + 4096 && fault + 65536 >= rsp;
}

/* Reads bytes of our own memory without faulting: 0 when they are unreadable. */
static int crash_read_self(uintptr_t addr, void *out, size_t n) {
    struct iovec local = {out, n};
    struct iovec remote = {(void *)addr, n};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == (ssize_t)n;
}

static unsigned crash_hex_digit(char c) {
    if (c >= '0' && c <= '9') return (unsigned)(c - '0');
    if (c >= 'a' && c <= 'f') return (unsigned)(c - 'a' + 10);
    return 16;
}

/* Protection of the mapping holding `addr`, as the Windows page-protection
 * constant (0 when no mapping holds it), read from /proc/self/maps. */
static uint32_t crash_protection(uintptr_t addr) {
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[4096];
    char line[512];
    size_t len = 0;
    uint32_t result = 0;
    ssize_t got;
    int done = 0;
    while (!done && (got = read(fd, buf, sizeof buf)) > 0) {
        for (ssize_t i = 0; i < got && !done; i++) {
            if (buf[i] != '\n') {
                if (len < sizeof line - 1) line[len++] = buf[i];
                continue;
            }
            line[len] = 0;
            len = 0;
            uintptr_t lo = 0, hi = 0;
            const char *p = line;
            unsigned d;
            while ((d = crash_hex_digit(*p)) < 16) lo = lo * 16 + d, p++;
            if (*p++ != '-') continue;
            while ((d = crash_hex_digit(*p)) < 16) hi = hi * 16 + d, p++;
            if (*p++ != ' ' || addr < lo || addr >= hi) continue;
            int r = p[0] == 'r', w = p[1] == 'w', x = p[2] == 'x';
            if (x) result = w ? 0x40 : (r ? 0x20 : 0x10);
            else result = w ? 0x04 : (r ? 0x02 : 0x01);
            done = 1;
        }
    }
    close(fd);
    return result;
}

static void crash_write(const char *text, size_t len) {
    ssize_t w = write(STDERR_FILENO, text, len);
    (void)w;
}

/* Writes "kvor: <what>" for a stack overflow, naming the function it happened in
 * when it can; `what` keeps the text for the debugger. */
static void crash_tell_overflow(uintptr_t rip, uintptr_t rsp, char *what, size_t size) {
    char name[256];
    if (kvor_crash_function_name(rip, rsp, name, sizeof name))
        snprintf(what, size, "estouro de pilha na função '%s'", name);
    else
        snprintf(what, size, "estouro de pilha");
    char line[340];
    int n = snprintf(line, sizeof line, "kvor: %s\n", what);
    if (n > 0) crash_write(line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
}

void kvor_crash_handler(int sig, siginfo_t *info, void *uctx) {
    ucontext_t *uc = (ucontext_t *)uctx;
    greg_t *g = uc->uc_mcontext.gregs;
    uintptr_t rip = (uintptr_t)g[REG_RIP];
    uintptr_t rsp = (uintptr_t)g[REG_RSP];
    uintptr_t fault = (uintptr_t)info->si_addr;
    uint32_t code = CRASH_ACCESS_VIOLATION;
    uint32_t nparams = 0;
    uint64_t info0 = 0;

    if (sig == SIGSEGV || sig == SIGBUS) {
        if (crash_is_stack_overflow(fault, rsp)) {
            code = CRASH_STACK_OVERFLOW;
            nparams = 2;
            info0 = 1;
        } else {
            uint64_t err = (uint64_t)g[REG_ERR];
            nparams = 2;
            info0 = (err & 0x10) ? 8 : ((err & 0x2) ? 1 : 0);
        }
    } else if (sig == SIGFPE) {
        code = info->si_code == FPE_INTDIV   ? CRASH_INT_DIVIDE_BY_ZERO
               : info->si_code == FPE_INTOVF ? CRASH_INT_OVERFLOW
                                             : CRASH_FLT_INVALID;
    } else if (sig == SIGILL) {
        code = CRASH_ILLEGAL_INSTRUCTION;
    }

    char overflow[320] = "";
    if (code == CRASH_STACK_OVERFLOW) crash_tell_overflow(rip, rsp, overflow, sizeof overflow);

    Dl_info dl;
    uintptr_t base = 0;
    if (dladdr((void *)rip, &dl) && dl.dli_fbase) base = (uintptr_t)dl.dli_fbase;

    unsigned char bytes[8] = {0};
    if (!crash_read_self(rip, bytes, sizeof bytes)) memset(bytes, 0, sizeof bytes);
    uint64_t rdi = (uint64_t)g[REG_RDI];

    char line[640];
    int n = snprintf(line, sizeof line,
                     "[CRASH] code=0x%x nparams=%u info0=0x%llx addr=0x%llx rip_off=0x%llx rdi=0x%llx "
                     "rdi_off=0x%llx rax=0x%llx rcx=0x%llx rdx=0x%llx r8=0x%llx r9=0x%llx rsp_off=0x%llx "
                     "bytes=%02x %02x %02x %02x %02x %02x %02x %02x-protx rip=%x rdi=%x rsp=%x\n",
                     (unsigned)code, (unsigned)nparams, (unsigned long long)info0, (unsigned long long)rip,
                     (unsigned long long)(rip - base), (unsigned long long)rdi,
                     (unsigned long long)(rdi - base), (unsigned long long)g[REG_RAX],
                     (unsigned long long)g[REG_RCX], (unsigned long long)g[REG_RDX],
                     (unsigned long long)g[REG_R8], (unsigned long long)g[REG_R9],
                     (unsigned long long)(rsp - base), bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
                     bytes[5], bytes[6], bytes[7], (unsigned)crash_protection(rip),
                     (unsigned)crash_protection((uintptr_t)rdi), (unsigned)crash_protection(rsp));
    if (n > 0) crash_write(line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
    /* An attached debugger stops here, as at a failed run-time check. */
    if (code == CRASH_STACK_OVERFLOW && kvor_dbg_exc_report) kvor_dbg_exc_report(KVOR_ERR_STACK_OVERFLOW, overflow);
    /* Continue the search: the default action ends the process when the
     * faulting instruction runs again. */
    signal(sig, SIG_DFL);
}

/* Gives the calling thread an alternate signal stack unless it has one. */
static void crash_ensure_altstack(void) {
    stack_t current;
    if (sigaltstack(NULL, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_sp) return;
    static __thread int crash_altstack_failed = 0;
    static __thread void *crash_altstack_mem = NULL; /* kept for the thread's life */
    if (crash_altstack_failed) return;
    stack_t ss;
    ss.ss_sp = crash_altstack_mem = malloc(CRASH_ALTSTACK_BYTES);
    ss.ss_size = CRASH_ALTSTACK_BYTES;
    ss.ss_flags = 0;
    if (!ss.ss_sp || sigaltstack(&ss, NULL) != 0) {
        free(ss.ss_sp);
        crash_altstack_mem = NULL;
        crash_altstack_failed = 1;
    }
}

/* Installs the crash filter (again) and returns the previous SIGSEGV handler.
 * Also gives the calling thread an alternate stack; worker threads call it
 * when they start. */
KVOR_API void *kvor_install_crash_handler(void) {
    crash_ensure_altstack();
    if (!crash_stack_lo) crash_note_thread_stack();
    struct sigaction sa, old;
    memset(&sa, 0, sizeof sa);
    memset(&old, 0, sizeof old);
    sa.sa_sigaction = kvor_crash_handler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    void *previous = NULL;
    for (size_t i = 0; i < sizeof crash_signals / sizeof crash_signals[0]; i++) {
        if (sigaction(crash_signals[i], &sa, &old) == 0 && crash_signals[i] == SIGSEGV)
            previous = (old.sa_flags & SA_SIGINFO) ? (void *)old.sa_sigaction : (void *)old.sa_handler;
    }
    return previous;
}
