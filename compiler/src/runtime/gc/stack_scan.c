/* The stacks a collection reads as conservative roots. A mutator that parks
 * for a stop first reads its own stack, on its own processor and while the
 * collector still waits for the other threads to stop, and keeps the words
 * that may name a managed block; the collecting thread then greys those words
 * instead of reading the whole stack itself. So the stop of many threads reads
 * their stacks at once, before the pause, instead of in turn inside it while
 * every other thread waits.
 *
 * Invariants:
 * - A mutator reads its own stack only from `sp` up, after `sp` was set for
 *   the stop and before it leaves the safe state: those words do not change
 *   until it runs again. It keeps every word inside the heap's reserved range
 *   or between the lowest and highest address a large block ever started at,
 *   as they were when it read them. Any word that names a block at the
 *   collection lies in one of those, unless the block was allocated after the
 *   thread stopped changing its stack: no word of a stopped thread refers to
 *   such a block. The collecting thread greys the words kept as it greys the
 *   words it reads (gc_push_stack_range), so what is pinned, marked and
 *   promoted is what its own reading would give.
 * - `prescan` holds the number of the stop it belongs to and a state: read
 *   (kept words valid for that stop), being read, or given up (the collector
 *   reads the stack itself). The mutator starts a read by a compare-and-swap
 *   from another stop's number, so it never starts after the collector gave
 *   the stop's read up; the collector greys the kept words only in the state
 *   "read" of the running stop (acquire), and reads the stack itself in every
 *   other case, a read still going on included. The kept words are written
 *   only by their mutator, before its release of "read", and read only by the
 *   collector of that stop, which ends before the next stop's number exists.
 *   A mutator that leaves the safe state clears `prescan` (stop 0, never
 *   requested) before it runs, so words it kept while a stop's number was
 *   already given out but its request not yet seen stand for no stop.
 * - A mutator that cannot keep a word (no memory) leaves the state "being
 *   read": the collector reads that stack itself. */
#include "gc.h"

#include <stdlib.h>

enum { GC_PRESCAN_READING = 1, GC_PRESCAN_READ = 2, GC_PRESCAN_GIVEN_UP = 3 };

uint64_t gc_stop_number = 0;
int64_t gc_stacks_read_by_owners = 0;

static uint64_t gc_prescan_word(uint64_t stop, int state) { return stop << 2 | (uint64_t)state; }

/* Keeps w among m's words; 0 when there is no memory for it. */
static int gc_prescan_keep(gc_mutator *m, uint64_t w) {
    if (m->kept_len == m->kept_cap) {
        size_t cap = m->kept_cap ? m->kept_cap * 2 : 256;
        uint64_t *grown = (uint64_t *)realloc(m->kept, cap * sizeof *grown);
        if (!grown) return 0;
        m->kept = grown;
        m->kept_cap = cap;
    }
    m->kept[m->kept_len++] = w;
    return 1;
}

/* 1 when the word may name a block at any later collection (see the invariants):
 * fixed bounds and the large blocks' bounds, no span record. */
static inline int gc_prescan_may_name(uint64_t w) {
    if (w <= 0xFFFF) return 0;
    if (w - (uint64_t)(uintptr_t)gc_range.base < gc_range.reserved) return 1;
    return gc_heap_large_bounds_hold(w);
}

__attribute__((no_sanitize_address)) void gc_stack_prescan(gc_mutator *m) {
    uint64_t stop = __atomic_load_n(&gc_stop_number, __ATOMIC_ACQUIRE);
    uint64_t v = __atomic_load_n(&m->prescan, __ATOMIC_RELAXED);
    if ((v >> 2) == stop || !m->sp || m->sp >= m->base || !gc_range.base) return;
    if (!__atomic_compare_exchange_n(&m->prescan, &v, gc_prescan_word(stop, GC_PRESCAN_READING), 0, __ATOMIC_ACQ_REL,
                                     __ATOMIC_RELAXED))
        return;
    m->kept_len = 0;
    for (uintptr_t a = (m->sp + 7) & ~(uintptr_t)7; a + 8 <= m->base; a += 8) {
        uint64_t w = *(const uint64_t *)a;
        VALGRIND_MAKE_MEM_DEFINED(&w, sizeof w);
        if (gc_prescan_may_name(w) && !gc_prescan_keep(m, w)) return;
    }
    __atomic_store_n(&m->prescan, gc_prescan_word(stop, GC_PRESCAN_READ), __ATOMIC_RELEASE);
}

/* With the world stopped: 1 when m's kept words stand for its stack in this
 * stop; otherwise 0, and m starts no read for this stop any more. */
static int gc_stack_prescanned(gc_mutator *m) {
    uint64_t stop = gc_stop_number;
    uint64_t v = __atomic_load_n(&m->prescan, __ATOMIC_ACQUIRE);
    while ((v >> 2) != stop)
        if (__atomic_compare_exchange_n(&m->prescan, &v, gc_prescan_word(stop, GC_PRESCAN_GIVEN_UP), 0,
                                        __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            return 0;
    return v == gc_prescan_word(stop, GC_PRESCAN_READ);
}

void gc_mark_stacks(int mutators, void *lo, void *hi) {
    for (gc_mutator *m = gc_mutators; mutators && gc_world_stopped && m; m = m->next) {
        if (m == gc_me || !m->sp || m->sp >= m->base) continue;
        if (gc_stack_prescanned(m)) {
            gc_push_stack_range((uintptr_t)m->kept, (uintptr_t)(m->kept + m->kept_len));
            gc_stacks_read_by_owners++;
        } else {
            gc_push_stack_range(m->sp, m->base);
        }
    }
    if (lo && hi) gc_push_stack_words(lo, hi);
}
