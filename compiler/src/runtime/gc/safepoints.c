/* Stopping the threads that run tasks so that a collection can run beside
 * them. A thread that spawns, runs or waits for tasks is a mutator. While a
 * collection is requested, a mutator stops at its next safe point with its
 * registers stored on its stack: an allocation, a poll that generated code
 * makes at every loop back edge and function entry (kvor_gc_poll), or a
 * blocking call of the runtime (a wait inside the task runtime, a sleep, a read
 * of input, a socket call), which runs as a safe region from start to end. The
 * collector then scans the stacks of the stopped mutators conservatively
 * besides its own; a mutator that parks for the stop reads its own stack for
 * it first (gc/stack_scan.c).
 *
 * Invariants:
 * - A mutator is "safe" exactly while it runs no generated code and writes no
 *   managed block: parked at a safe point or inside a safe region. Its stack
 *   from `sp` up to `base` holds every reference it keeps meanwhile. A safe
 *   region may read a block that a frame above `sp` keeps (a string it sends),
 *   never write one: results go to managed memory after the region.
 * - A mutator leaves the safe state only while no stop is requested: it clears
 *   its flag, then looks at the request and, if one came, sets the flag again
 *   and sleeps on the request word until the collector clears it (both sides
 *   use sequentially consistent operations, so the collector never counts a
 *   running mutator as stopped).
 * - A mutator that becomes safe while a stop is requested bumps gc_safe_epoch
 *   and wakes the collector, which sleeps on that word while any mutator is
 *   not safe: nobody spins.
 * - Runtime code whose work grows with its input lets a stop in within about
 *   a millisecond of that work, as generated code does at its polls: it polls
 *   between pieces of its work (gc_pace: GC_PIECE_BYTES of bytes,
 *   GC_PIECE_ITEMS of items or slots) or runs the work as a safe region when
 *   it touches only memory that no collection frees (malloc'd buffers, blocks
 *   its frames keep, read only). At a poll, every block it still uses is named
 *   by the payload address that the allocation returned, in its pacer: the collector reads an address inside a large block as
 *   no reference, so a pointer into the middle of a long string keeps nothing.
 *   A result in the making is such a block too; a list it fills goes through
 *   the list functions (which mark the cards the collector reads lists and maps
 *   by, and the entries of a table being rebuilt are still in the old one). The collector
 *   moves no block, so the addresses stay valid across the poll.
 * - A mutator that waits for gc_lock is safe meanwhile (gc_lock_acquire), so a
 *   collector holding it never waits for a thread that waits for the collector.
 * - The collector requests a stop under gc_lock and waits until every mutator
 *   is safe. Generated code polls at every back edge and entry and every
 *   blocking call of the runtime is a safe region, so in a program of its own
 *   code this takes as long as the longest stretch of runtime work that does
 *   not block. Only a thread blocked outside the runtime (in a C function that
 *   a program declares `extern`, or stopped by a debugger) can stay unsafe: after
 *   GC_STOP_PATIENCE_NS the collector gives that stop up and the collection is
 *   held off until a later chance (gc_collect_deferred). Until that thread is
 *   safe again, later stops wait for it GC_STOP_RETRY_NS only, so a thread
 *   that stays blocked outside costs the others one long wait, not one each. */
#include "gc.h"
#include "../core/core.h"

#include <errno.h>
#include <linux/futex.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

gc_mutator *gc_mutators = NULL; /* changes under gc_lock */
static int32_t gc_alloc_mutators = 0;  /* under gc_lock: those registered by an allocation */
__thread gc_mutator *gc_me = NULL;
int32_t gc_world_stopped = 0; /* under gc_lock: the mutators' stacks are roots */
static pthread_key_t gc_mutator_key;
static pthread_once_t gc_mutator_once = PTHREAD_ONCE_INIT;

static void gc_become_safe(gc_mutator *m);

/* A thread that ends touches no managed block any more: it counts as stopped,
 * with nothing on its stack to scan, while it waits for gc_lock to leave. */
static void gc_mutator_exit(void *arg) {
    gc_mutator *m = (gc_mutator *)arg;
    m->sp = 0;
    gc_become_safe(m);
    gc_lock_acquire();
    for (gc_mutator **pp = &gc_mutators; *pp; pp = &(*pp)->next) {
        if (*pp == m) {
            *pp = m->next;
            break;
        }
    }
    if (m->by_alloc) gc_alloc_mutators--;
    gc_lock_release();
    free(m->kept);
    free(m);
    gc_me = NULL;
}

static void gc_mutator_key_init(void) { pthread_key_create(&gc_mutator_key, gc_mutator_exit); }

static void gc_mutator_add(int by_alloc) {
    pthread_once(&gc_mutator_once, gc_mutator_key_init);
    gc_mutator *m = (gc_mutator *)calloc(1, sizeof *m);
    if (!m) kvor_panic("gc: sem memória para thread");
    m->base = gc_stack_base();
    m->by_alloc = by_alloc;
    gc_lock_acquire();
    m->next = gc_mutators;
    gc_mutators = m;
    if (by_alloc) gc_alloc_mutators++;
    gc_lock_release();
    pthread_setspecific(gc_mutator_key, m);
    gc_me = m;
}

void gc_mutator_register(void) {
    if (!gc_me) gc_mutator_add(0);
}

/* Any thread that allocates managed blocks is a mutator from its first
 * allocation on, whoever started it: collections stop it at its safe points. */
void gc_mutator_register_allocating(void) {
    if (__builtin_expect(gc_me == NULL, 0)) gc_mutator_add(1);
}

/* Under gc_lock: 1 when a thread other than the caller, registered by its
 * allocations, may be running outside the task runtime (so a collection must
 * stop it even while no task is queued or running). */
int gc_mutators_run_elsewhere(void) { return gc_alloc_mutators - (gc_me && gc_me->by_alloc ? 1 : 0) > 0; }

int gc_mutators_allocating_since(int64_t period) {
    int n = 0;
    for (gc_mutator *m = gc_mutators; m; m = m->next)
        if (__atomic_load_n(&m->alloc_period, __ATOMIC_RELAXED) >= period) n++;
    return n;
}

/* Mutators asleep on the request word (see gc_world_parked). */
static int32_t gc_parked = 0;

int gc_world_parked(void) { return __atomic_load_n(&gc_parked, __ATOMIC_RELAXED); }

/* Bumped (and its sleepers woken) whenever a mutator becomes safe while a stop
 * is requested: the collector sleeps on it while it waits for the mutators. */
static int32_t gc_safe_epoch = 0;

static long gc_futex(int32_t *word, int op, int32_t value, const struct timespec *timeout) {
    return syscall(SYS_futex, word, op, value, timeout, NULL, 0);
}

/* A minor collection beside allocating threads stops them for a few hundred
 * microseconds, and each stop hands the parked mutators a job (their share of
 * the sweep) and then ends: a thread that sleeps on the request word is woken
 * by the system tens of microseconds later each time, while every other
 * mutator waits for it. So a parked mutator first watches the word for up to
 * GC_PARK_WATCH_NS, and the collector watches the mutators for up to
 * GC_STOP_WATCH_NS before it sleeps, whenever every stopped mutator can have a
 * processor of its own: the mutators the stop waited for and the collector fit
 * on the processors, and the last stop took no longer than a watch (a longer
 * one means that the mutators waited for processors, which a watching thread
 * would take from them). gc_park_watch_ns is the parked mutators' watch for
 * the running stop (0: they sleep at once); set by the collector. */
#define GC_PARK_WATCH_NS 200000LL
#define GC_STOP_WATCH_NS 50000LL
static int64_t gc_park_watch_ns = 0;
static int64_t gc_last_stop_ns = 0; /* under gc_lock */

/* Watches *word while it holds `value`, for at most `ns` nanoseconds: 1 once
 * it changed, 0 when the time ran out. */
static int gc_watch_word(const int32_t *word, int32_t value, int64_t ns) {
    if (ns <= 0) return 0;
    int64_t until = 0;
    for (unsigned i = 1;; i++) {
        if (__atomic_load_n(word, __ATOMIC_SEQ_CST) != value) return 1;
        __builtin_ia32_pause();
        if ((i & 63) == 0) {
            int64_t now = gc_now_ns();
            if (!until) until = now + ns;
            else if (now >= until) return 0;
        }
    }
}

/* The processors this process may run on: its affinity mask when it was first
 * asked (taskset, a container's cpuset), else those online. A thread that
 * watches a word on a processor that another thread needs keeps that thread
 * from its work (with a real-time policy, for good), so every count of
 * processors at hand starts from this one. */
int gc_processors(void) {
    static int cpus = 0;
    int n = __atomic_load_n(&cpus, __ATOMIC_RELAXED);
    if (n) return n;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
    if (n < 1) {
        long online = sysconf(_SC_NPROCESSORS_ONLN);
        n = online > 1 ? (int)online : 1;
    }
    __atomic_store_n(&cpus, n, __ATOMIC_RELAXED);
    return n;
}

/* Under gc_lock, as a stop is requested: 1 when every mutator that is not safe
 * yet, and the collector, can have a processor while the world stops. */
static int gc_stop_may_watch(void) {
    int cpus = gc_processors();
    if (gc_last_stop_ns > GC_PARK_WATCH_NS) return 0;
    int running = 1;
    for (gc_mutator *m = gc_mutators; m; m = m->next)
        if (m != gc_me && !__atomic_load_n(&m->safe, __ATOMIC_SEQ_CST)) running++;
    return running <= cpus;
}

/* Marks `m` safe; while a stop is requested, wakes the collector that waits for it.
 * Every turn of a mutator to safe goes through here. */
static void gc_become_safe(gc_mutator *m) {
    __atomic_store_n(&m->safe, 1, __ATOMIC_SEQ_CST);
    __atomic_store_n(&m->unresponsive, 0, __ATOMIC_RELAXED);
    if (__atomic_load_n(&gc_stop_requested, __ATOMIC_SEQ_CST)) {
        __atomic_add_fetch(&gc_safe_epoch, 1, __ATOMIC_SEQ_CST);
        gc_futex(&gc_safe_epoch, FUTEX_WAKE_PRIVATE, INT32_MAX, NULL);
    }
}

/* Marks the calling mutator safe with its stack from `regs` up: a local of the
 * caller, which stored its callee-saved registers there and stays below every
 * frame that holds references until it leaves the safe state. */
static void gc_enter_safe(const uint64_t *regs) {
    gc_mutator *m = gc_me;
    if (!m) return;
    m->sp = (uintptr_t)regs;
    gc_become_safe(m);
}

/* Leaves the safe state once no stop is requested, sleeping while one is. With
 * `held` (a mutex the caller holds), the mutex is released while the thread waits. */
static void gc_leave_safe(pthread_mutex_t *held) {
    gc_mutator *m = gc_me;
    if (!m) return;
    for (;;) {
        __atomic_store_n(&m->safe, 0, __ATOMIC_SEQ_CST);
        if (!__atomic_load_n(&gc_stop_requested, __ATOMIC_SEQ_CST)) {
            /* Its stack changes from here on: words it kept stand for no stop. No
             * collector reads them now, as this thread is no longer safe. */
            __atomic_store_n(&m->prescan, 0, __ATOMIC_RELAXED);
            /* Running again: the spans the last collection left to this thread. */
            gc_sweep_late();
            return;
        }
        /* A stop requested since the last one ended may have seen this mutator unsafe
         * just now: the collector sleeps until a mutator becomes safe, so it is told. */
        gc_become_safe(m);
        if (held) pthread_mutex_unlock(held);
        /* Its stack's words for the collection, read while the collector waits
         * for the other threads to stop (it reads the stack itself if it comes
         * first). */
        gc_stack_prescan(m);
        /* The collector changes the word to wake the parked mutators when it
         * hands out a share of its work (see gc_sweepers_run). */
        int32_t requested;
        __atomic_add_fetch(&gc_parked, 1, __ATOMIC_RELAXED);
        while ((requested = __atomic_load_n(&gc_stop_requested, __ATOMIC_SEQ_CST)) != 0) {
            gc_sweepers_help(&m->sweep_round);
            if (!gc_watch_word(&gc_stop_requested, requested, __atomic_load_n(&gc_park_watch_ns, __ATOMIC_RELAXED)))
                gc_futex(&gc_stop_requested, FUTEX_WAIT_PRIVATE, requested, NULL);
            /* A stop that followed the last one at once finds it still parked. */
            gc_stack_prescan(m);
        }
        __atomic_sub_fetch(&gc_parked, 1, __ATOMIC_RELAXED);
        if (held) pthread_mutex_lock(held);
    }
}

/* gc_enter_safe for a wait (a condition, a futex word, a blocking call): the
 * thread stops counting among those that allocate at once until it allocates
 * again as they do (see gc_count_allocations), so a thread that allocated and
 * now sleeps or waits adds nothing to the others' budget. A thread parked at a
 * safe point for a stop, or one its processor's scheduler left out, keeps
 * counting. */
static void gc_enter_wait(const uint64_t *regs) {
    if (gc_me) __atomic_store_n(&gc_me->alloc_period, 0, __ATOMIC_RELAXED);
    gc_enter_safe(regs);
}

#define GC_SPILL_REGISTERS(regs)                                                                         \
    __asm__ volatile("movq %%rbx, 0(%0)\n\tmovq %%rbp, 8(%0)\n\tmovq %%r12, 16(%0)\n\t"                \
                     "movq %%r13, 24(%0)\n\tmovq %%r14, 32(%0)\n\tmovq %%r15, 40(%0)"                  \
                     :                                                                                   \
                     : "r"(regs)                                                                         \
                     : "memory")

/* Waits on cv with mutex held (as pthread_cond_wait) as a safe mutator. */
__attribute__((noinline)) void gc_safe_cond_wait(pthread_cond_t *cv, pthread_mutex_t *mutex) {
    uint64_t regs[6];
    GC_SPILL_REGISTERS(regs);
    gc_enter_wait(regs);
    pthread_cond_wait(cv, mutex);
    gc_leave_safe(mutex);
    __asm__ volatile("" ::"r"(regs) : "memory");
}

/* Locks mutex (as pthread_mutex_lock) as a safe mutator while it waits. */
__attribute__((noinline)) void gc_safe_mutex_lock(pthread_mutex_t *mutex) {
    uint64_t regs[6];
    GC_SPILL_REGISTERS(regs);
    gc_enter_safe(regs);
    pthread_mutex_lock(mutex);
    gc_leave_safe(mutex);
    __asm__ volatile("" ::"r"(regs) : "memory");
}

/* Sleeps while *word holds `expected` (or until woken through the word's
 * futex, or until `timeout` passed when it is not null) as a safe mutator;
 * 1 when the time ran out. Returns at once when the word differs already. A
 * pause of the collector's own (`pause`) is no wait of the program's: the
 * thread keeps counting among those that allocate. */
__attribute__((noinline)) static int gc_safe_futex_sleep(int32_t *word, int32_t expected,
                                                         const struct timespec *timeout, int pause) {
    uint64_t regs[6];
    GC_SPILL_REGISTERS(regs);
    if (pause) gc_enter_safe(regs);
    else gc_enter_wait(regs);
    long r = gc_futex(word, FUTEX_WAIT_PRIVATE, expected, timeout);
    int timed_out = r != 0 && errno == ETIMEDOUT;
    gc_leave_safe(NULL);
    __asm__ volatile("" ::"r"(regs) : "memory");
    return timed_out;
}

void gc_safe_futex_wait(int32_t *word, int32_t expected) { gc_safe_futex_sleep(word, expected, NULL, 0); }

int gc_safe_futex_wait_for(int32_t *word, int32_t expected, int64_t ms) {
    struct timespec timeout = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    return gc_safe_futex_sleep(word, expected, &timeout, 0);
}

int gc_safe_futex_pause_for(int32_t *word, int32_t expected, int64_t ms) {
    struct timespec timeout = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    return gc_safe_futex_sleep(word, expected, &timeout, 1);
}

/* Set while the calling mutator is safe inside a runtime call, for the trace. */
static void gc_mark_in_call(int32_t in_call) {
    if (gc_me) __atomic_store_n(&gc_me->in_call, in_call, __ATOMIC_RELAXED);
}

/* Runs fn(ctx) as a safe region: fn blocks (sleeps, reads, waits for a peer)
 * and writes no managed block. errno is fn's when it returns. */
__attribute__((noinline)) long gc_blocking(long (*fn)(void *ctx), void *ctx) {
    uint64_t regs[6];
    GC_SPILL_REGISTERS(regs);
    void (*hook)(void) = __atomic_load_n(&gc_piece_hook, __ATOMIC_RELAXED);
    if (hook) hook();
    gc_mark_in_call(1);
    gc_enter_wait(regs);
    long r = fn(ctx);
    int saved_errno = errno;
    gc_leave_safe(NULL);
    gc_mark_in_call(0);
    errno = saved_errno;
    __asm__ volatile("" ::"r"(regs) : "memory");
    return r;
}

/* Safe point: stops here while a collection is requested. */
__attribute__((noinline)) static void gc_park(void) {
    uint64_t regs[6];
    GC_SPILL_REGISTERS(regs);
    gc_enter_safe(regs);
    gc_leave_safe(NULL);
    __asm__ volatile("" ::"r"(regs) : "memory");
}

void gc_safepoint(void) {
    if (__builtin_expect(__atomic_load_n(&gc_stop_requested, __ATOMIC_RELAXED) != 0, 0)) gc_park();
}

void (*gc_piece_hook)(void) = NULL;

/* The pacer, in its owner's frame above the stack range the park hands the
 * collector, names the blocks its work uses until the park returns. */
__attribute__((noinline)) void gc_park_pacer(const gc_pacer *p) {
    void (*hook)(void) = __atomic_load_n(&gc_piece_hook, __ATOMIC_RELAXED);
    if (hook) {
        uint64_t regs[6];
        GC_SPILL_REGISTERS(regs);
        hook();
        __asm__ volatile("" ::"r"(regs) : "memory");
    }
    gc_mark_in_call(1);
    gc_park();
    gc_mark_in_call(0);
    __asm__ volatile("" ::"r"(p) : "memory");
}

#if defined(__x86_64__)
/* The slow path of the poll generated code makes where it loops or enters a
 * function, taken once it read a requested stop. Generated code may hold values
 * in any register there, so every general and vector register is kept (the
 * general ones on the stack, where the collector's scan sees references among
 * them) and the call into C runs on a 16-byte aligned stack. Entered with
 * either convention; it takes no argument and returns nothing. */
__asm__(".pushsection .text\n"
        ".globl kvor_gc_poll\n .type kvor_gc_poll, @function\n .p2align 4\n"
        "kvor_gc_poll:\n"
        "    pushq %rbp\n movq %rsp, %rbp\n"
        "    pushq %rax\n pushq %rcx\n pushq %rdx\n pushq %rbx\n pushq %rsi\n pushq %rdi\n"
        "    pushq %r8\n pushq %r9\n pushq %r10\n pushq %r11\n pushq %r12\n pushq %r13\n"
        "    pushq %r14\n pushq %r15\n"
        "    andq $-16, %rsp\n subq $256, %rsp\n"
        "    movdqu %xmm0, 0(%rsp)\n movdqu %xmm1, 16(%rsp)\n movdqu %xmm2, 32(%rsp)\n"
        "    movdqu %xmm3, 48(%rsp)\n movdqu %xmm4, 64(%rsp)\n movdqu %xmm5, 80(%rsp)\n"
        "    movdqu %xmm6, 96(%rsp)\n movdqu %xmm7, 112(%rsp)\n movdqu %xmm8, 128(%rsp)\n"
        "    movdqu %xmm9, 144(%rsp)\n movdqu %xmm10, 160(%rsp)\n movdqu %xmm11, 176(%rsp)\n"
        "    movdqu %xmm12, 192(%rsp)\n movdqu %xmm13, 208(%rsp)\n movdqu %xmm14, 224(%rsp)\n"
        "    movdqu %xmm15, 240(%rsp)\n"
        "    call gc_poll_park\n"
        "    movdqu 0(%rsp), %xmm0\n movdqu 16(%rsp), %xmm1\n movdqu 32(%rsp), %xmm2\n"
        "    movdqu 48(%rsp), %xmm3\n movdqu 64(%rsp), %xmm4\n movdqu 80(%rsp), %xmm5\n"
        "    movdqu 96(%rsp), %xmm6\n movdqu 112(%rsp), %xmm7\n movdqu 128(%rsp), %xmm8\n"
        "    movdqu 144(%rsp), %xmm9\n movdqu 160(%rsp), %xmm10\n movdqu 176(%rsp), %xmm11\n"
        "    movdqu 192(%rsp), %xmm12\n movdqu 208(%rsp), %xmm13\n movdqu 224(%rsp), %xmm14\n"
        "    movdqu 240(%rsp), %xmm15\n"
        "    leaq -112(%rbp), %rsp\n"
        "    popq %r15\n popq %r14\n popq %r13\n popq %r12\n popq %r11\n popq %r10\n"
        "    popq %r9\n popq %r8\n popq %rdi\n popq %rsi\n popq %rbx\n popq %rdx\n"
        "    popq %rcx\n popq %rax\n"
        "    popq %rbp\n ret\n"
        ".size kvor_gc_poll, .-kvor_gc_poll\n"
        ".popsection\n");

/* The C side of kvor_gc_poll (the platform's convention, called from the stub only). */
__attribute__((used, noinline)) static void gc_poll_park(void) { gc_park(); }
#endif

/* How long a stop waits for a mutator that does not become safe: only a thread
 * blocked outside the runtime can take that long (see the invariants above);
 * the shorter wait applies while a mutator that a stop gave up on stays unsafe. */
#define GC_STOP_PATIENCE_NS 1000000000LL
#define GC_STOP_RETRY_NS 10000000LL

/* 1 once every mutator but the caller is safe. */
static int gc_all_safe(void) {
    for (gc_mutator *m = gc_mutators; m; m = m->next)
        if (m != gc_me && !__atomic_load_n(&m->safe, __ATOMIC_SEQ_CST)) return 0;
    return 1;
}

static int64_t gc_stop_patience(void) {
    for (gc_mutator *m = gc_mutators; m; m = m->next)
        if (m != gc_me && __atomic_load_n(&m->unresponsive, __ATOMIC_RELAXED)) return GC_STOP_RETRY_NS;
    return GC_STOP_PATIENCE_NS;
}

/* Under gc_lock: asks every other mutator to stop and sleeps until all are
 * safe; 0 (and no stop) when one stays unsafe past the patience. The request
 * word holds 1 from here on, and more once the collector has called the parked
 * mutators to share its work (every value but 0 asks for a stop). */
int gc_world_stop(void) {
    int watch = gc_stop_may_watch();
    __atomic_store_n(&gc_park_watch_ns, watch ? GC_PARK_WATCH_NS : 0, __ATOMIC_RELAXED);
    __atomic_add_fetch(&gc_stop_number, 1, __ATOMIC_RELEASE);
    __atomic_store_n(&gc_stop_requested, 1, __ATOMIC_SEQ_CST);
    int64_t start = gc_now_ns();
    int64_t deadline = start + gc_stop_patience();
    for (;;) {
        int32_t epoch = __atomic_load_n(&gc_safe_epoch, __ATOMIC_SEQ_CST);
        if (gc_all_safe()) break;
        if (watch && gc_watch_word(&gc_safe_epoch, epoch, GC_STOP_WATCH_NS)) continue;
        watch = 0;
        int64_t left = deadline - gc_now_ns();
        if (left <= 0) {
            for (gc_mutator *m = gc_mutators; m; m = m->next)
                if (m != gc_me && !__atomic_load_n(&m->safe, __ATOMIC_SEQ_CST))
                    __atomic_store_n(&m->unresponsive, 1, __ATOMIC_RELAXED);
            gc_last_stop_ns = gc_now_ns() - start;
            gc_world_start();
            return 0;
        }
        /* A mutator that became safe after the epoch was read changed it. */
        struct timespec timeout = {(time_t)(left / 1000000000LL), (long)(left % 1000000000LL)};
        gc_futex(&gc_safe_epoch, FUTEX_WAIT_PRIVATE, epoch, &timeout);
    }
    gc_last_stop_ns = gc_now_ns() - start;
    gc_world_stopped = 1;
    return 1;
}

void gc_world_call_parked(void) {
    __atomic_add_fetch(&gc_stop_requested, 1, __ATOMIC_SEQ_CST);
    gc_futex(&gc_stop_requested, FUTEX_WAKE_PRIVATE, INT32_MAX, NULL);
}

void gc_world_start(void) {
    gc_world_stopped = 0;
    __atomic_store_n(&gc_stop_requested, 0, __ATOMIC_SEQ_CST);
    gc_futex(&gc_stop_requested, FUTEX_WAKE_PRIVATE, INT32_MAX, NULL);
}

void gc_trace_stopped(void) {
    if (!gc_world_stopped) return;
    int threads = 0, in_calls = 0;
    for (gc_mutator *m = gc_mutators; m; m = m->next) {
        if (m == gc_me) continue;
        threads++;
        in_calls += __atomic_load_n(&m->in_call, __ATOMIC_RELAXED) != 0;
    }
    /* Whether the program's main thread collects: a stop made by a task's own
     * allocation does not stop that task, so a reader of the trace tells apart
     * whose stops it counts. */
    int by_main = syscall(SYS_gettid) == getpid();
    fprintf(stderr, "[gc] stopped collection=%lld threads=%d in_calls=%d by_main=%d\n",
            (long long)__atomic_load_n(&gc_collections, __ATOMIC_RELAXED) + 1, threads, in_calls, by_main);
}
