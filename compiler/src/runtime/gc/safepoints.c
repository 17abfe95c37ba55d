/* Stopping the threads that run tasks so that a collection can run beside
 * them. A thread that spawns, runs or waits for tasks is a mutator. While a
 * collection is requested, a mutator stops at its next safe point (an
 * allocation, or a wait inside the task runtime) with its callee-saved
 * registers stored on its stack; the collector then scans the stacks of the
 * stopped mutators conservatively besides its own.
 *
 * Invariants:
 * - A mutator is "safe" exactly while it runs no generated code and touches no
 *   managed block: parked at a safe point or sleeping inside the task runtime.
 *   Its stack from `sp` up to `base` holds every reference it keeps meanwhile.
 * - A mutator leaves the safe state only while no stop is requested: it clears
 *   its flag, then looks at the request and, if one came, sets the flag again
 *   and waits (both sides use sequentially consistent operations, so the
 *   collector never counts a running mutator as stopped).
 * - A mutator that waits for gc_lock is safe meanwhile (gc_lock_acquire), so a
 *   collector holding it never waits for a thread that waits for the collector.
 * - The collector requests a stop under gc_lock and gives up when a mutator does
 *   not become safe in time (it may be blocked outside the runtime's waits); the
 *   collection is then held off until a later chance. */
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

/* A thread that ends touches no managed block any more: it counts as stopped,
 * with nothing on its stack to scan, while it waits for gc_lock to leave. */
static void gc_mutator_exit(void *arg) {
    gc_mutator *m = (gc_mutator *)arg;
    m->sp = 0;
    __atomic_store_n(&m->safe, 1, __ATOMIC_SEQ_CST);
    gc_lock_acquire();
    for (gc_mutator **pp = &gc_mutators; *pp; pp = &(*pp)->next) {
        if (*pp == m) {
            *pp = m->next;
            break;
        }
    }
    if (m->by_alloc) gc_alloc_mutators--;
    gc_lock_release();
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

/* Marks the calling mutator safe with its stack from `regs` up: a local of the
 * caller, which stored its callee-saved registers there and stays below every
 * frame that holds references until it leaves the safe state. */
static void gc_enter_safe(const uint64_t *regs) {
    gc_mutator *m = gc_me;
    if (!m) return;
    m->sp = (uintptr_t)regs;
    __atomic_store_n(&m->safe, 1, __ATOMIC_SEQ_CST);
}

/* Leaves the safe state once no stop is requested. With `held` (a mutex the
 * caller holds), the mutex is released while the thread waits. */
static void gc_leave_safe(pthread_mutex_t *held) {
    gc_mutator *m = gc_me;
    if (!m) return;
    for (;;) {
        __atomic_store_n(&m->safe, 0, __ATOMIC_SEQ_CST);
        if (!__atomic_load_n(&gc_stop_requested, __ATOMIC_SEQ_CST)) return;
        __atomic_store_n(&m->safe, 1, __ATOMIC_SEQ_CST);
        if (held) pthread_mutex_unlock(held);
        while (__atomic_load_n(&gc_stop_requested, __ATOMIC_SEQ_CST)) sched_yield();
        if (held) pthread_mutex_lock(held);
    }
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
    gc_enter_safe(regs);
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
 * 1 when the time ran out. Returns at once when the word differs already. */
__attribute__((noinline)) static int gc_safe_futex_sleep(int32_t *word, int32_t expected,
                                                         const struct timespec *timeout) {
    uint64_t regs[6];
    GC_SPILL_REGISTERS(regs);
    gc_enter_safe(regs);
    long r = syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, timeout, NULL, 0);
    int timed_out = r != 0 && errno == ETIMEDOUT;
    gc_leave_safe(NULL);
    __asm__ volatile("" ::"r"(regs) : "memory");
    return timed_out;
}

void gc_safe_futex_wait(int32_t *word, int32_t expected) { gc_safe_futex_sleep(word, expected, NULL); }

int gc_safe_futex_wait_for(int32_t *word, int32_t expected, int64_t ms) {
    struct timespec timeout = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    return gc_safe_futex_sleep(word, expected, &timeout);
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

/* Under gc_lock: asks every other mutator to stop and waits until all are safe;
 * 0 (and no stop) when one is not safe within the time limit. */
int gc_world_stop(void) {
    __atomic_store_n(&gc_stop_requested, 1, __ATOMIC_SEQ_CST);
    int64_t deadline = gc_now_ns() + 20000000;
    for (gc_mutator *m = gc_mutators; m; m = m->next) {
        if (m == gc_me) continue;
        while (!__atomic_load_n(&m->safe, __ATOMIC_SEQ_CST)) {
            if (gc_now_ns() > deadline) {
                __atomic_store_n(&gc_stop_requested, 0, __ATOMIC_SEQ_CST);
                return 0;
            }
            sched_yield();
        }
    }
    gc_world_stopped = 1;
    return 1;
}

void gc_world_start(void) {
    gc_world_stopped = 0;
    __atomic_store_n(&gc_stop_requested, 0, __ATOMIC_SEQ_CST);
}

/* Under gc_lock while the world is stopped: the stopped mutators' stacks. */
void gc_mark_mutator_stacks(void) {
    if (!gc_world_stopped) return;
    for (gc_mutator *m = gc_mutators; m; m = m->next)
        if (m != gc_me && m->sp && m->sp < m->base) gc_push_stack_range(m->sp, m->base);
}
