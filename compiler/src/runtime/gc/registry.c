/* Collector bookkeeping: registration, the slot and permanent roots, the class
 * descriptors, the write barrier with its remembered set and card table, and
 * start-up and exit handling.
 *
 * Invariants (gc_lock is one recursive process-wide lock):
 * - A mutator never waits for gc_lock while it counts as running: a wait for it
 *   is a safe point (gc_lock_acquire).
 * - A block is registered exactly while its header has GC_HDR_LIVE; it is old
 *   exactly when header bit 32 is set (see gc/heap.c).
 * - Header bit 36 is set exactly while the block is in the remembered set, and
 *   a block is in the set at most once. The set changes under gc_lock.
 * - An old block that points to a young block is in the remembered set (or sits
 *   on a dirty card) until that young block is promoted or freed.
 * - Each thread owns its slot-root stack and pushes and pops it without a lock;
 *   the collector reads every stack through the list of stacks while no other
 *   thread runs generated code. A thread's stack is dropped when it exits. */
#include "gc.h"
#include "../core/core.h"

#include <linux/futex.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

pthread_mutex_t gc_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
int32_t gc_lock_waiting = 0;

/* A running mutator that finds the lock taken waits for it as a safe mutator
 * (with its registers stored on its stack): the holder may be a collector that
 * waits for every mutator to stop. Any other thread (not a mutator, or one that
 * counts as stopped already, as while it ends) waits plainly. */
void gc_lock_acquire_uncounted(void) {
    if (pthread_mutex_trylock(&gc_lock) == 0) return;
    gc_mutator *m = gc_me;
    if (m && !__atomic_load_n(&m->safe, __ATOMIC_RELAXED)) gc_safe_mutex_lock(&gc_lock);
    else pthread_mutex_lock(&gc_lock);
}

void gc_lock_acquire(void) {
    if (pthread_mutex_trylock(&gc_lock) == 0) return;
    gc_lock_wait_begin();
    gc_lock_acquire_uncounted();
    gc_lock_wait_end();
}

void gc_lock_release(void) { pthread_mutex_unlock(&gc_lock); }

/* Threads asleep in gc_lock_let_waiters_in, woken when the last waiter has
 * taken the lock. */
static int32_t gc_lock_courteous = 0;

void gc_lock_wait_begin(void) { __atomic_add_fetch(&gc_lock_waiting, 1, __ATOMIC_SEQ_CST); }

void gc_lock_wait_end(void) {
    if (__atomic_sub_fetch(&gc_lock_waiting, 1, __ATOMIC_SEQ_CST) == 0 &&
        __atomic_load_n(&gc_lock_courteous, __ATOMIC_SEQ_CST))
        syscall(SYS_futex, &gc_lock_waiting, FUTEX_WAKE_PRIVATE, INT32_MAX, NULL, NULL, 0);
}

/* A thread that collects again and again (a small threshold, or much garbage)
 * takes the lock back a few microseconds after it released it, long before a
 * waiter is running again on a busy machine, and would hold another thread's
 * allocation off through any number of collections. So before it takes the
 * lock to collect, it sleeps (as a safe mutator: stops come in) until the
 * threads waiting for the lock have taken it, for up to GC_LOCK_COURTESY_MS. */
#define GC_LOCK_COURTESY_MS 1

void gc_lock_let_waiters_in(void) {
    int32_t waiting = __atomic_load_n(&gc_lock_waiting, __ATOMIC_SEQ_CST);
    if (!waiting || gc_in_collection) return;
    __atomic_add_fetch(&gc_lock_courteous, 1, __ATOMIC_SEQ_CST);
    int64_t until = gc_now_ns() + GC_LOCK_COURTESY_MS * 1000000LL;
    while ((waiting = __atomic_load_n(&gc_lock_waiting, __ATOMIC_SEQ_CST)) != 0 && gc_now_ns() < until)
        gc_safe_futex_pause_for(&gc_lock_waiting, waiting, GC_LOCK_COURTESY_MS);
    __atomic_sub_fetch(&gc_lock_courteous, 1, __ATOMIC_SEQ_CST);
}

static int64_t gc_tasks_running = 0;

int64_t gc_tasks_active_add(int64_t delta) { return __atomic_add_fetch(&gc_tasks_running, delta, __ATOMIC_SEQ_CST); }
int64_t gc_tasks_active(void) { return __atomic_load_n(&gc_tasks_running, __ATOMIC_ACQUIRE); }

void ***gc_perm_roots = NULL;
size_t gc_perm_count = 0, gc_perm_cap = 64;
int gc_stacks_traced = 0;
class_desc class_desc_table[256];
int32_t class_desc_count = 0;
void **gc_remembered = NULL;
size_t gc_rem_count = 0, gc_rem_cap = 64;
uint8_t gc_cards[GC_CARD_COUNT];
int32_t gc_atexit_registered = 0;

/* ---- start-up and exit ---- */

/* Exit handlers run with the native convention; the exported cleanups may not. */
static void gc_atexit_cleanup(void) { kvor_gc_cleanup(); }
static void gc_atexit_cleanup_rem(void) { kvor_gc_cleanup_rem(); }

KVOR_API void kvor_gc_init(void) {
    gc_heap_init();
    gc_lock_acquire();
    if (!gc_atexit_registered) {
        atexit(gc_atexit_cleanup);
        atexit(gc_atexit_cleanup_rem);
        gc_atexit_registered = 1;
    }
    gc_lock_release();
}

/* ---- slot roots (per thread) and permanent roots ---- */

typedef struct gc_root_stack {
    void **roots;
    size_t count, cap;
    struct gc_root_stack *next;
} gc_root_stack;

static gc_root_stack *gc_root_stacks = NULL;
static __thread gc_root_stack *gc_my_roots = NULL;
static pthread_key_t gc_roots_key;
static pthread_once_t gc_roots_once = PTHREAD_ONCE_INIT;

/* A thread that ends takes its stack out of the list: its entries point into a
 * stack that no longer exists. */
static void gc_roots_thread_exit(void *arg) {
    gc_root_stack *s = (gc_root_stack *)arg;
    gc_lock_acquire();
    for (gc_root_stack **pp = &gc_root_stacks; *pp; pp = &(*pp)->next) {
        if (*pp == s) {
            *pp = s->next;
            break;
        }
    }
    gc_lock_release();
    free(s->roots);
    free(s);
    gc_my_roots = NULL; /* a later registration on this thread starts a new stack */
}

static void gc_roots_key_init(void) { pthread_key_create(&gc_roots_key, gc_roots_thread_exit); }

static gc_root_stack *gc_thread_stack(void) {
    if (gc_my_roots) return gc_my_roots;
    pthread_once(&gc_roots_once, gc_roots_key_init);
    gc_root_stack *s = (gc_root_stack *)calloc(1, sizeof *s);
    if (!s) kvor_panic("gc_add_root: sem memoria");
    s->cap = 64;
    gc_lock_acquire();
    s->next = gc_root_stacks;
    gc_root_stacks = s;
    gc_lock_release();
    pthread_setspecific(gc_roots_key, s);
    gc_my_roots = s;
    return s;
}

/* Growth moves the stack's entries, so it happens under gc_lock. */
static __attribute__((noinline)) void gc_stack_grow(gc_root_stack *s, size_t extra, const char *oom) {
    gc_lock_acquire();
    size_t cap = s->cap ? s->cap : 64;
    while (cap < s->count + extra) cap *= 2;
    void **grown = (void **)realloc(s->roots, cap * sizeof(void *));
    if (!grown) kvor_panic(oom);
    s->roots = grown;
    s->cap = cap;
    gc_lock_release();
}

/* The slow path of gc_stack_reserve. It has the exported functions' calling
 * convention, so that their common path calls nothing that clobbers what that
 * convention keeps (saving it would cost more than the push). */
static KVOR_API __attribute__((noinline)) gc_root_stack *gc_stack_reserve_slow(size_t extra, const char *oom) {
    gc_root_stack *s = gc_my_roots ? gc_my_roots : gc_thread_stack();
    if (!s->roots || s->count + extra > s->cap) gc_stack_grow(s, extra, oom);
    return s;
}

/* The calling thread's stack with room for `extra` more entries: every frame
 * with reference locals pushes its slots, so the common case is two tests. */
static inline __attribute__((always_inline)) gc_root_stack *gc_stack_reserve(size_t extra, const char *oom) {
    gc_root_stack *s = gc_my_roots;
    if (__builtin_expect(s && s->roots && s->count + extra <= s->cap, 1)) return s;
    return gc_stack_reserve_slow(extra, oom);
}

size_t gc_slot_root_count(void) {
    size_t n = 0;
    for (gc_root_stack *s = gc_root_stacks; s; s = s->next) n += s->count;
    return n;
}

size_t gc_thread_root_count(void) { return gc_my_roots ? __atomic_load_n(&gc_my_roots->count, __ATOMIC_ACQUIRE) : 0; }

/* Visits every root entry: all threads' slot roots, then the permanent roots. */
void gc_for_each_root(void (*visit)(void **entry)) {
    for (gc_root_stack *s = gc_root_stacks; s; s = s->next)
        for (size_t i = 0; i < s->count; i++) visit((void **)s->roots[i]);
    for (size_t i = 0; i < gc_perm_count; i++) visit(gc_perm_roots[i]);
}

/* Generated code calls these two at the entry and the exit of every frame that holds
 * slot roots: each starts a cache line of its own, so that their cost does not hang on
 * where the code linked before them happens to end (a deep recursion ran a tenth slower
 * when kvor_gc_register_slots straddled a line). */
#define GC_FRAME_ENTRY_ALIGN __attribute__((aligned(64)))

GC_FRAME_ENTRY_ALIGN KVOR_API void kvor_gc_register_slots(const int64_t *offsets, void *base, int32_t n) {
    if (!offsets || !base || n <= 0) return;
    gc_root_stack *s = gc_stack_reserve((size_t)n, "gc_register_slots: sem memoria");
    size_t count = s->count;
    void **dst = s->roots + count;
    for (int32_t i = 0; i < n; i++) dst[i] = (char *)base + offsets[i];
    __atomic_store_n(&s->count, count + (size_t)n, __ATOMIC_RELEASE);
}

KVOR_API void kvor_gc_add_root(void *slot) {
    if (!slot) return;
    gc_root_stack *s = gc_stack_reserve(1, "gc_add_root: sem memoria");
    s->roots[s->count] = slot;
    __atomic_store_n(&s->count, s->count + 1, __ATOMIC_RELEASE);
}

/* Number of slot roots the calling thread has registered; a handler of the x64 back end
 * drops the roots of the frames a throw unwound down to the depth its try recorded. */
KVOR_API int64_t kvor_gc_root_depth(void) { return (int64_t)gc_thread_root_count(); }

GC_FRAME_ENTRY_ALIGN KVOR_API void kvor_gc_pop_roots(int32_t n) {
    if (n <= 0) return;
    gc_root_stack *s = gc_my_roots;
    if (s) __atomic_store_n(&s->count, (size_t)n > s->count ? 0 : s->count - (size_t)n, __ATOMIC_RELEASE);
}

static void gc_stack_remove(gc_root_stack *s, void *slot) {
    for (size_t i = 0; i < s->count; i++) {
        if (s->roots[i] == slot) {
            s->roots[i] = s->roots[--s->count];
            return;
        }
    }
}

KVOR_API void kvor_gc_remove_root(void *slot) {
    gc_lock_acquire();
    if (gc_my_roots) gc_stack_remove(gc_my_roots, slot);
    gc_lock_release();
}

KVOR_API void kvor_gc_unregister_slots(const int64_t *offsets, void *base, int32_t n) {
    if (!offsets || !base || n <= 0) return;
    gc_lock_acquire();
    if (gc_my_roots)
        for (int32_t i = 0; i < n; i++) gc_stack_remove(gc_my_roots, (char *)base + offsets[i]);
    gc_lock_release();
}

KVOR_API void kvor_gc_add_roots_batch(void *const *slots, int32_t n) {
    if (!slots || n <= 0) return;
    gc_lock_acquire();
    if (!gc_perm_roots || gc_perm_count + (size_t)n > gc_perm_cap) {
        size_t cap = gc_perm_cap ? gc_perm_cap : 64;
        while (cap < gc_perm_count + (size_t)n) cap *= 2;
        void ***grown = (void ***)realloc(gc_perm_roots, cap * sizeof(void **));
        if (!grown) kvor_panic("gc_add_roots_batch: sem memoria");
        gc_perm_roots = grown;
        gc_perm_cap = cap;
    }
    for (int32_t i = 0; i < n; i++)
        if (slots[i]) gc_perm_roots[gc_perm_count++] = (void **)slots[i];
    gc_lock_release();
}

KVOR_API void kvor_gc_trace_stacks(void) { __atomic_store_n(&gc_stacks_traced, 1, __ATOMIC_RELEASE); }

KVOR_API void kvor_gc_remove_roots_batch(void *const *slots, int32_t n) {
    if (!slots || n <= 0) return;
    gc_lock_acquire();
    for (int32_t i = 0; i < n; i++) {
        if (!slots[i]) continue;
        for (size_t k = 0; k < gc_perm_count; k++) {
            if (gc_perm_roots[k] == (void **)slots[i]) {
                gc_perm_roots[k] = gc_perm_roots[--gc_perm_count];
                break;
            }
        }
    }
    gc_lock_release();
}

/* ---- class descriptors ---- */

KVOR_API int64_t kvor_set_class_desc(int32_t size, int32_t bitmap_bytes, const uint8_t *bitmap) {
    gc_lock_acquire();
    if (class_desc_count >= 255) {
        gc_lock_release();
        return -1;
    }
    int32_t c = ++class_desc_count;
    class_desc_table[c].size = size;
    class_desc_table[c].bitmap_bytes = bitmap_bytes > 0 ? bitmap_bytes : 0;
    class_desc_table[c].bitmap = bitmap_bytes >= 1 ? bitmap : NULL;
    gc_lock_release();
    return c;
}

/* ---- remembered set and cards ---- */

/* Every write of a card byte (gc_cards, kvor_list_cards) and of header bit 36 is an
 * atomic store or read-modify-write: running threads set cards and read bit 36
 * without the lock while another thread's barrier holds it. A collection reads and
 * clears them while no other thread runs generated code or the runtime. */
void gc_rem_insert(void *obj, const char *oom) {
    uint64_t *hdr = &KVOR_BLOCK_HDR(obj);
    if (__atomic_load_n(hdr, __ATOMIC_RELAXED) & KVOR_HDR_REM) return;
    if (!gc_remembered || gc_rem_count == gc_rem_cap) {
        size_t cap = gc_remembered ? gc_rem_cap * 2 : (gc_rem_cap ? gc_rem_cap : 64);
        void **grown = (void **)realloc(gc_remembered, cap * sizeof(void *));
        if (!grown) kvor_panic(oom);
        gc_remembered = grown;
        gc_rem_cap = cap;
    }
    __atomic_fetch_or(hdr, KVOR_HDR_REM, __ATOMIC_RELAXED);
    gc_remembered[gc_rem_count++] = obj;
}

/* Takes a block out of the remembered set and clears its bit 36: a search,
 * needed only when a remembered block is freed outside a collection. */
void gc_rem_forget(void *obj) {
    for (size_t i = 0; i < gc_rem_count; i++) {
        if (gc_remembered[i] == obj) {
            gc_remembered[i] = gc_remembered[--gc_rem_count];
            break;
        }
    }
    __atomic_fetch_and(&KVOR_BLOCK_HDR(obj), ~KVOR_HDR_REM, __ATOMIC_RELAXED);
}

/* Empties the remembered set, clearing bit 36 of every member. */
void gc_rem_clear(void) {
    for (size_t i = 0; i < gc_rem_count; i++) KVOR_BLOCK_HDR(gc_remembered[i]) &= ~KVOR_HDR_REM;
    gc_rem_count = 0;
}

size_t gc_card_of(const void *a) { return ((uintptr_t)a >> GC_CARD_SHIFT) & (GC_CARD_COUNT - 1); }

/* The card of an old block, or of a word of a large one, that the next minor
 * collection must look at (kvor_gc_cards_scan). Set without the lock: a barrier
 * that waits for the collector's lock lets a collection run meanwhile, and the
 * word is stored already, so the holder's card is set first and that collection
 * finds the holder through the cards. */
static void gc_card_mark(const void *holder) {
    __atomic_store_n(&gc_cards[gc_card_of(holder)], 1, __ATOMIC_RELEASE);
}

KVOR_API void kvor_write_barrier_slow(void *obj, void *field) {
    (void)field;
    if (!obj) return;
    gc_card_mark(obj);
    gc_lock_acquire();
    /* Generated code tests any object's header inline; only managed blocks may
     * be touched here. */
    if (gc_heap_contains(obj)) gc_rem_insert(obj, "remembered set: sem memoria");
    gc_lock_release();
}

KVOR_API void kvor_gc_rem_add(void *obj) {
    if (!obj) return;
    gc_lock_acquire();
    gc_rem_insert(obj, "gc_rem_add: sem memoria");
    gc_lock_release();
}

/* 1 when `a` lies in the calling thread's stack above this frame: a word there is
 * read by every collection's scan of the stacks and needs no barrier. */
static int gc_on_own_stack(uintptr_t a) {
    uintptr_t base = gc_stack_base();
    return base != 0 && a >= (uintptr_t)__builtin_frame_address(0) && a < base;
}

KVOR_API void kvor_write_barrier(void *obj, void *slot) {
    if (!obj && !slot) return;
    if (!obj) {
        /* Only the stored word's address is known: it may be a list's item or a map
         * slot (its card), a word of a block of the heap, or a local of a caller. */
        gc_list_card_mark(slot);
        if (gc_on_own_stack((uintptr_t)slot)) return;
        /* The block that holds the slot is live (its word was just stored), so its
         * span stays while it is looked up without the lock. */
        obj = gc_heap_slot_holding((uintptr_t)slot);
        if (!obj) {
            /* A word of a large block (the card scan reads every card over an old
             * one), a global (a root) or memory outside the heap. */
            gc_card_mark(slot);
            return;
        }
    } else if (!gc_heap_contains(obj)) {
        gc_card_mark(slot ? slot : obj);
        return;
    }
    uint64_t hdr = __atomic_load_n(&KVOR_BLOCK_HDR(obj), __ATOMIC_RELAXED);
    if (!(hdr & KVOR_HDR_OLD) || (hdr & KVOR_HDR_REM)) return;
    kvor_write_barrier_slow(obj, slot);
}

KVOR_API void kvor_gc_cards_clear(void) {
    gc_lock_acquire();
    for (size_t i = 0; i < GC_CARD_COUNT; i++) __atomic_store_n(&gc_cards[i], 0, __ATOMIC_RELAXED);
    gc_lock_release();
}

static void gc_card_remember(void *p, void *ctx) {
    (void)ctx;
    if ((KVOR_BLOCK_HDR(p) & KVOR_HDR_OLD) && gc_cards[gc_card_of(p)]) gc_rem_insert(p, "gc_rem_add: sem memoria");
}

static void gc_card_remember_span(gc_span *s, void *ctx) { gc_span_for_each_block(s, gc_card_remember, ctx); }

/* A large block may hold the stored word far from its start, and a barrier that knew
 * only the word's address marked that word's card: any card over the block counts. */
static void gc_card_remember_large(void *p, void *ctx) {
    (void)ctx;
    if (!(KVOR_BLOCK_HDR(p) & KVOR_HDR_OLD)) return;
    uintptr_t first = (uintptr_t)p >> GC_CARD_SHIFT;
    uintptr_t last = ((uintptr_t)p + gc_heap_block_bytes(p)) >> GC_CARD_SHIFT;
    if (last - first >= GC_CARD_COUNT) last = first + GC_CARD_COUNT - 1;
    for (uintptr_t c = first; c <= last; c++)
        if (gc_cards[c & (GC_CARD_COUNT - 1)]) {
            gc_rem_insert(p, "gc_rem_add: sem memoria");
            return;
        }
}

/* The blocks of the heap's spans whose payload starts in the card-sized window
 * from address a (the window lies in one span: spans are card-aligned). */
static void gc_card_remember_window(uintptr_t a) {
    gc_span *s = gc_heap_span_of_word((const void *)a);
    if (!s || !s->cls || !s->slot) return;
    uintptr_t first = (uintptr_t)gc_span_start(s) + GC_BLOCK_HDR_BYTES, end = a + ((uintptr_t)1 << GC_CARD_SHIFT);
    uint64_t i = a > first ? (a - first + s->slot - 1) / s->slot : 0;
    for (uint32_t n = __atomic_load_n(&s->bump, __ATOMIC_RELAXED); i < n; i++) {
        char *p = (char *)(first + i * s->slot);
        if ((uintptr_t)p >= end) break;
        if (__atomic_load_n(&KVOR_BLOCK_HDR(p), __ATOMIC_ACQUIRE) & GC_HDR_LIVE) gc_card_remember(p, NULL);
    }
}

/* Dirty cards beyond this share of the table make the scan walk every span. */
#define GC_CARDS_WINDOWED_MAX (GC_CARD_COUNT / 4)

/* The dirty cards, counted a word of the table at a time: every minor collection
 * counts them, and at a short collection interval nearly all the table is clear. */
static size_t gc_cards_dirty(void) {
    size_t dirty = 0;
    for (size_t i = 0; i < GC_CARD_COUNT; i += sizeof(uint64_t)) {
        uint64_t word;
        memcpy(&word, &gc_cards[i], sizeof word);
        if (!word) continue;
        for (size_t k = 0; k < sizeof word; k++) dirty += gc_cards[i + k] != 0;
    }
    return dirty;
}

/* Remembers the old blocks on dirty cards. With few cards dirty, only the
 * windows of the carved range that those cards cover are read (the table
 * wraps around every GC_CARD_COUNT cards), so that a barrier's card costs the
 * next minor collection its windows, not a walk of the whole heap. */
KVOR_API void kvor_gc_cards_scan(void) {
    gc_lock_acquire();
    size_t dirty = gc_cards_dirty();
    if (dirty > GC_CARDS_WINDOWED_MAX || !gc_range.base) {
        if (dirty) gc_heap_for_each_span(gc_card_remember_span, NULL);
    } else if (dirty) {
        uintptr_t lo = (uintptr_t)gc_range.base >> GC_CARD_SHIFT;
        uintptr_t hi = ((uintptr_t)gc_range.base + __atomic_load_n(&gc_range.top, __ATOMIC_ACQUIRE)) >> GC_CARD_SHIFT;
        for (uintptr_t c = 0; c < GC_CARD_COUNT; c++) {
            if (!gc_cards[c]) continue;
            for (uintptr_t k = lo + ((c - lo) & (GC_CARD_COUNT - 1)); k < hi; k += GC_CARD_COUNT)
                gc_card_remember_window(k << GC_CARD_SHIFT);
        }
    }
    if (dirty) {
        gc_heap_for_each_large(gc_card_remember_large, NULL);
        memset(gc_cards, 0, sizeof gc_cards);
    }
    gc_lock_release();
}

/* ---- registration ---- */


KVOR_API void kvor_gc_register(void *p) {
    if (!p) return;
    gc_maybe_collect();
    gc_lock_acquire();
    /* Young before it is registered: a late sweep beside this thread that
     * looks at its slot meanwhile finds it either unregistered or young, and
     * keeps the slot in its span's young map. */
    KVOR_BLOCK_HDR(p) &= ~(GC_HDR_AGE_MASK | KVOR_HDR_OLD);
    gc_heap_adopt(p);
    gc_lock_release();
}

KVOR_API void kvor_gc_register_old(void *p) {
    if (!p) return;
    gc_lock_acquire();
    gc_heap_adopt(p);
    KVOR_BLOCK_HDR(p) = (KVOR_BLOCK_HDR(p) & ~GC_HDR_AGE_MASK) | KVOR_HDR_OLD;
    gc_lock_release();
}

void gc_forget_remembered(void *p) { gc_rem_forget(p); }

KVOR_API void kvor_gc_unregister(void *p) {
    if (!p) return;
    gc_lock_acquire();
    if (gc_heap_contains(p)) {
        gc_heap_disown(p);
        if (KVOR_BLOCK_HDR(p) & KVOR_HDR_REM) gc_rem_forget(p);
    }
    gc_lock_release();
}

static void gc_count_block(void *p, void *ctx) {
    size_t *n = (size_t *)ctx;
    n[(KVOR_BLOCK_HDR(p) & KVOR_HDR_OLD) ? 1 : 0]++;
}

static void gc_count_span(gc_span *s, void *ctx) { gc_span_for_each_block(s, gc_count_block, ctx); }

static size_t gc_count_blocks(int old) {
    size_t n[2] = {0, 0};
    gc_lock_acquire();
    if (gc_range.spans) {
        gc_heap_for_each_span(gc_count_span, n);
        gc_heap_for_each_large(gc_count_block, n);
    }
    gc_lock_release();
    return n[old];
}

size_t gc_count_young_blocks(void) { return gc_count_blocks(0); }
size_t gc_count_old_blocks(void) { return gc_count_blocks(1); }

/* ---- exit ---- */

/* Frees a growable table and leaves it empty at its initial capacity. */
#define GC_TABLE_RELEASE(table, count, cap) \
    do {                                    \
        free(table);                        \
        (table) = NULL;                     \
        (count) = 0;                        \
        (cap) = 64;                         \
    } while (0)

/* Threads that still run tasks may use the tables until the process ends, so
 * the exit handlers free nothing while a task is queued or running. The heap
 * itself stays: exit handlers may still read blocks. */
KVOR_API void kvor_gc_cleanup_rem(void) {
    gc_lock_acquire();
    if (gc_tasks_active() == 0) {
        for (size_t i = 0; i < gc_rem_count; i++) KVOR_BLOCK_HDR(gc_remembered[i]) &= ~KVOR_HDR_REM;
        GC_TABLE_RELEASE(gc_remembered, gc_rem_count, gc_rem_cap);
        for (gc_root_stack *s = gc_root_stacks; s; s = s->next) GC_TABLE_RELEASE(s->roots, s->count, s->cap);
        GC_TABLE_RELEASE(gc_perm_roots, gc_perm_count, gc_perm_cap);
    }
    gc_lock_release();
}

KVOR_API void kvor_gc_cleanup(void) {
    gc_lock_acquire();
    if (gc_tasks_active() == 0) GC_TABLE_RELEASE(grey_list, grey_count, grey_cap);
    gc_lock_release();
}

#undef GC_TABLE_RELEASE
