/* Collections: minor (young blocks, traced from the roots and the remembered
 * set), major (both generations) and pressure (major plus the caller's stack
 * words), with iterative marking through the grey stack.
 *
 * Invariants:
 * - A collection runs to the end under gc_lock on the thread that started it.
 * - Marks are cleared when a collection starts: a minor collection clears only
 *   young marks, so live old blocks stay marked and are not traced again from
 *   the roots; their references to young blocks are found through the
 *   remembered set. After every collection the set holds each old block that
 *   still references a young block, so a young subtree stored into an old
 *   object survives every minor collection until it is promoted.
 * - With no slot or permanent root at all, a block is live while its reference
 *   count is not 0; otherwise it is live when marked.
 * - A collection started by an allocation also treats the allocating thread's
 *   stack words and registers as conservative roots: the operands of the
 *   runtime call that allocates are referenced from nowhere else. */
#include <stdlib.h>
#include <string.h>
#include <time.h>

void **grey_list = NULL;
size_t grey_count = 0, grey_cap = 64;
int64_t gc_collections = 0, gc_total_freed = 0, gc_last_freed = 0, gc_max_pause_ns = 0;
int64_t gc_alloc_young_threshold = 0;
int32_t gc_in_collection = 0;
int32_t gc_minor_count_since_major = 0;
static int32_t gc_pressure_env = -1;
static int32_t gc_conservative_stack_scan_enabled = -1;
static int32_t gc_nofree = -1;

static int64_t gc_now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static int gc_has_roots(void) { return gc_slot_root_count() + gc_perm_count > 0; }

/* ---- marking primitives ---- */

void grey_push(void *p) {
    if (!p) return;
    uint64_t *hdr = &KVOR_BLOCK_HDR(p);
    if (*hdr & KVOR_HDR_MARK) return;
    *hdr |= KVOR_HDR_MARK;
    if (!grey_list || grey_count == grey_cap) {
        size_t cap = grey_list ? grey_cap * 2 : (grey_cap ? grey_cap : 64);
        void **grown = (void **)realloc(grey_list, cap * sizeof(void *));
        if (!grown) kvor_panic("grey_push: sem memoria");
        grey_list = grown;
        grey_cap = cap;
    }
    grey_list[grey_count++] = p;
}

/* Exact candidate: a registered block whose mark is clear. */
void visit_grey(void *p) {
    if (p && gc_map_contains(p) && !(KVOR_BLOCK_HDR(p) & KVOR_HDR_MARK)) grey_push(p);
}

/* Conservative candidate: also needs the managed flag and a non-zero size. */
static void gc_visit_conservative(uint64_t w) {
    if (w <= 0xFFFF || (w & 7)) return;
    void *p = (void *)(uintptr_t)w;
    if (!gc_map_contains(p)) return;
    uint64_t hdr = KVOR_BLOCK_HDR(p);
    if ((hdr & KVOR_HDR_MANAGED) && (hdr & KVOR_HDR_SIZE_MASK) && !(hdr & KVOR_HDR_MARK)) grey_push(p);
}

/* Walks the words of block p that may hold references: the bitmap words of its
 * class descriptor exactly and the words past the bitmap conservatively, or the
 * first 64 words conservatively without a descriptor. Stops early when `fn`
 * returns non-zero and returns that value. */
static int gc_walk_obj(void *p, int (*fn)(uint64_t w, int exact)) {
    uint64_t hdr = KVOR_BLOCK_HDR(p);
    size_t words = (size_t)((hdr & KVOR_HDR_SIZE_MASK) / 8);
    uint32_t c = (uint32_t)((hdr & KVOR_HDR_CLASS_MASK) >> KVOR_HDR_CLASS_SHIFT);
    const uint64_t *w = (const uint64_t *)p;
    if (c != 0 && (int32_t)c <= class_desc_count && class_desc_table[c].bitmap) {
        const class_desc *d = &class_desc_table[c];
        for (size_t i = 0; i < words; i++) {
            int r = 0;
            if (i / 8 < (size_t)d->bitmap_bytes) {
                if ((d->bitmap[i / 8] >> (i % 8)) & 1) r = fn(w[i], 1);
            } else {
                r = fn(w[i], 0);
            }
            if (r) return r;
        }
        return 0;
    }
    size_t n = words < 64 ? words : 64;
    for (size_t i = 0; i < n; i++) {
        int r = fn(w[i], 0);
        if (r) return r;
    }
    return 0;
}

static int gc_grey_word(uint64_t w, int exact) {
    if (exact) visit_grey((void *)(uintptr_t)w);
    else gc_visit_conservative(w);
    return 0;
}

void gc_scan_obj(void *p) {
    if (p) gc_walk_obj(p, gc_grey_word);
}

/* 1 when the word is a registered young block. */
static int gc_word_is_young(uint64_t w, int exact) {
    (void)exact;
    if (!w || (w & 7)) return 0;
    gc_map_entry *e = gc_map_find((void *)(uintptr_t)w);
    return e && !e->old;
}

static void gc_visit_root(void **r) {
    if (!r) return;
    if (gc_map_contains(r)) {
        visit_grey(r);
        return;
    }
    void *w = *r;
    if (w) visit_grey(w);
}

KVOR_API int64_t kvor_gc_step(int32_t budget) {
    int32_t n = budget <= 0 ? 64 : budget;
    int32_t scanned = 0;
    gc_lock_acquire();
    while (grey_count > 0) {
        if (scanned == n) {
            gc_lock_release();
            return 0;
        }
        void *p = grey_list[--grey_count];
        gc_scan_obj(p);
        scanned++;
    }
    gc_lock_release();
    return 1;
}

static void gc_drain(void) {
    while (!kvor_gc_step(4096)) {
    }
}

/* The top (highest address) of the calling thread's stack, 0 when unknown. */
static uintptr_t gc_stack_base(void) {
    static __thread uintptr_t base = 0;
    if (base) return base;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    void *lo = NULL;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &lo, &size) == 0) base = (uintptr_t)lo + size;
    pthread_attr_destroy(&attr);
    return base;
}

/* Stack words are read as they are, including what the compiler or a sanitizer
 * keeps between frames. */
__attribute__((no_sanitize_address)) void gc_push_stack_words(void *begin, void *end) {
    uintptr_t b = ((uintptr_t)begin + 7) & ~(uintptr_t)7;
    uintptr_t e = (uintptr_t)end;
    uintptr_t base = gc_stack_base();
    if (base && base < e) e = base;
    for (uintptr_t a = b; a + 8 <= e; a += 8) gc_visit_conservative(*(const uint64_t *)a);
}

KVOR_API void kvor_gc_push_stack(void *begin, void *end) {
    gc_lock_acquire();
    gc_push_stack_words(begin, end);
    gc_lock_release();
}

/* ---- sweeping helpers ---- */

static int gc_block_live(void *p, int roots) {
    return roots ? (KVOR_BLOCK_HDR(p) & KVOR_HDR_MARK) != 0 : KVOR_BLOCK_RC(p) != 0;
}

/* Forgets a dead block at index i of its table (map, table, remembered set). */
static void gc_forget_dead(void *p, int old, size_t i) {
    gc_map_remove(p);
    gc_table_remove_at(old, i);
    if (KVOR_BLOCK_HDR(p) & KVOR_HDR_REM) gc_rem_forget(p);
}

/* Keeps in the remembered set exactly the blocks that reference a young block. */
static void gc_rem_refilter(void) {
    size_t i = 0;
    while (i < gc_rem_count) {
        void *p = gc_remembered[i];
        if (gc_walk_obj(p, gc_word_is_young)) {
            i++;
            continue;
        }
        KVOR_BLOCK_HDR(p) &= ~KVOR_HDR_REM;
        gc_remembered[i] = gc_remembered[--gc_rem_count];
    }
}

/* After a full trace the old generation is all marked again: remember every old
 * block that references a young one. */
static void gc_rem_rebuild(void) {
    gc_rem_clear();
    for (size_t i = 0; i < gc_count_old; i++) {
        void *p = gc_registered_old[i];
        if (p && gc_walk_obj(p, gc_word_is_young)) gc_rem_insert(p, "gc_rem_add: sem memoria");
    }
}

static int gc_promo_age(void) {
    const char *v = getenv("KVOR_GC_PROMO_AGE");
    if (!v || !*v) return 2;
    long long a = atoll(v);
    return (a >= 1 && a <= 999999) ? (int)a : 2;
}

static void gc_update_stats(int64_t freed, int64_t start_ns) {
    int64_t pause = gc_now_ns() - start_ns;
    gc_collections++;
    gc_total_freed += freed;
    gc_last_freed = freed;
    if (pause > gc_max_pause_ns) gc_max_pause_ns = pause;
}

static void gc_grey_roots(int roots) {
    gc_for_each_root(gc_visit_root);
    if (roots) gc_ext_mark_all();
}

/* ---- minor collection ---- */

/* One minor collection; with a stack range, its words are conservative roots. */
static int64_t gc_minor_impl(void *stack_lo, void *stack_hi) {
    gc_lock_acquire();
    int64_t start = gc_now_ns();
    int trace = getenv("KVOR_GC_TRACE") != NULL;
    if (trace)
        fprintf(stderr, "[gc] minor start young=%zu old=%zu roots=%zu(+%zu perm) rem=%zu map=%zu\n",
                gc_count_young, gc_count_old, gc_slot_root_count(), gc_perm_count, gc_rem_count, gc_map_len);
    /* Growth keeps the live entries under half the capacity, so the rebuild that
     * drops tombstones waits until they take a quarter of it: rebuilding at a
     * lower load would copy the whole map at nearly every collection. */
    if (gc_map && gc_map_tombs >= gc_map_cap / 4) gc_map_resize(gc_map_cap);
    kvor_gc_cards_scan();
    if (trace) fprintf(stderr, "[gc] minor cards ok\n");

    for (size_t i = 0; i < gc_count_young; i++)
        if (gc_registered_young[i]) KVOR_BLOCK_HDR(gc_registered_young[i]) &= ~KVOR_HDR_MARK;
    grey_count = 0;
    int roots = gc_has_roots();
    gc_grey_roots(roots);
    if (roots && stack_lo && stack_hi) gc_push_stack_words(stack_lo, stack_hi);
    for (size_t i = 0; i < gc_rem_count; i++) gc_scan_obj(gc_remembered[i]);
    if (trace) fprintf(stderr, "[gc] minor rem ok\n");
    gc_drain();

    if (trace) {
        fprintf(stderr, "[gc] minor mark ok t=%lld\n", (long long)((gc_now_ns() - start) / 1000));
        size_t bad = 0;
        for (size_t i = 0; i < gc_count_young; i++) {
            void *p = gc_registered_young[i];
            if (!p || (KVOR_BLOCK_HDR(p) & KVOR_HDR_MANAGED)) continue;
            if (bad < 5)
                fprintf(stderr, "[gc] BAD young[%zu]=%p hdr=%llx\n", i, p,
                        (unsigned long long)KVOR_BLOCK_HDR(p));
            bad++;
        }
        if (bad) fprintf(stderr, "[gc] BAD total=%zu\n", bad);
    }

    if (gc_nofree < 0) gc_nofree = getenv("KVOR_GC_NOFREE") != NULL;
    int promo = gc_promo_age();
    int64_t freed = 0;
    size_t i = 0;
    while (i < gc_count_young) {
        void *p = gc_registered_young[i];
        if (!p) {
            gc_table_remove_at(0, i);
            continue;
        }
        if (gc_block_live(p, roots)) {
            uint8_t age = ++gc_young_age[i];
            if ((int)age >= promo) {
                KVOR_BLOCK_HDR(p) |= KVOR_HDR_OLD;
                kvor_gc_register_old(p);
                gc_rem_insert(p, "gc_rem_add: sem memoria");
                gc_table_remove_at(0, i);
                continue;
            }
            i++;
            continue;
        }
        uint64_t size = KVOR_BLOCK_HDR(p) & KVOR_HDR_SIZE_MASK;
        gc_forget_dead(p, 0, i);
        if (!gc_nofree) kvor_tc_free(p, size);
        freed++;
    }
    gc_rem_refilter();

    gc_update_stats(freed, start);
    if (trace)
        fprintf(stderr, "[gc] minor end freed=%lld young=%zu old=%zu dt_us=%lld\n", (long long)freed,
                gc_count_young, gc_count_old, (long long)((gc_now_ns() - start) / 1000));
    gc_lock_release();
    return freed;
}

KVOR_API int64_t kvor_gc_minor(void) { return gc_minor_impl(NULL, NULL); }

/* ---- major collection ---- */

static int64_t gc_sweep_table(int old, int roots) {
    int64_t freed = 0;
    void **table = old ? gc_registered_old : gc_registered_young;
    size_t *count = old ? &gc_count_old : &gc_count_young;
    size_t i = 0;
    while (i < *count) {
        void *p = table[i];
        if (!p) {
            gc_table_remove_at(old, i);
            continue;
        }
        if (gc_block_live(p, roots)) {
            i++;
            continue;
        }
        uint64_t size = KVOR_BLOCK_HDR(p) & KVOR_HDR_SIZE_MASK;
        gc_forget_dead(p, old, i);
        kvor_tc_free(p, size);
        freed++;
    }
    return freed;
}

/* Full mark and sweep; with a stack range, its words are conservative roots. */
static int64_t gc_sweep_impl(void *stack_lo, void *stack_hi) {
    gc_lock_acquire();
    int64_t start = gc_now_ns();
    if (getenv("KVOR_GC_TRACE"))
        fprintf(stderr, "[gc] sweep(major) start young=%zu old=%zu roots=%zu\n", gc_count_young, gc_count_old,
                gc_slot_root_count());
    if (gc_count_young == 0 && gc_count_old == 0) {
        gc_lock_release();
        return 0;
    }
    for (size_t i = 0; i < gc_count_young; i++)
        if (gc_registered_young[i]) KVOR_BLOCK_HDR(gc_registered_young[i]) &= ~KVOR_HDR_MARK;
    for (size_t i = 0; i < gc_count_old; i++)
        if (gc_registered_old[i]) KVOR_BLOCK_HDR(gc_registered_old[i]) &= ~KVOR_HDR_MARK;
    grey_count = 0;
    int roots = gc_has_roots();
    gc_grey_roots(roots);
    if (stack_lo && stack_hi) gc_push_stack_words(stack_lo, stack_hi);
    gc_drain();
    int64_t freed = gc_sweep_table(0, roots);
    freed += gc_sweep_table(1, roots);
    gc_rem_rebuild();
    gc_update_stats(freed, start);
    gc_lock_release();
    return freed;
}

KVOR_API int64_t kvor_gc_sweep(void) { return gc_sweep_impl(NULL, NULL); }

KVOR_API int64_t kvor_gc_major(void) {
    gc_lock_acquire();
    gc_rem_clear();
    memset(gc_cards, 0, sizeof gc_cards);
    int64_t freed = gc_sweep_impl(NULL, NULL);
    gc_lock_release();
    return freed;
}

static int gc_conservative_on(void) {
    if (gc_conservative_stack_scan_enabled < 0) {
        const char *v = getenv("KVOR_GC_CONSERVATIVE");
        gc_conservative_stack_scan_enabled = !v || v[0] != '0';
    }
    return gc_conservative_stack_scan_enabled;
}

/* The calling thread's stack words from `frame` up to the lower of frame + 1 MiB
 * and the stack base; both null when the base is not above the frame. */
static void gc_stack_window(uintptr_t frame, void **lo, void **hi) {
    uintptr_t base = gc_stack_base();
    *lo = *hi = NULL;
    if (base > frame) {
        *lo = (void *)frame;
        *hi = (void *)(frame + 1048576 < base ? frame + 1048576 : base);
    }
}

/* The pressure collection's own frame is the start of the scanned stack range,
 * so it must stay a real frame. */
__attribute__((noinline)) static int64_t gc_pressure_impl(void) {
    int debug = getenv("KVOR_GC_DEBUG") != NULL;
    if (debug)
        fprintf(stderr, "[gc_pressure] roots=%zu young=%zu old=%zu\n", gc_slot_root_count(), gc_count_young,
                gc_count_old);
    int conservative = gc_conservative_on();
    gc_rem_clear();
    memset(gc_cards, 0, sizeof gc_cards);
    void *lo = NULL, *hi = NULL;
    if (conservative) gc_stack_window((uintptr_t)__builtin_frame_address(0), &lo, &hi);
    int64_t freed = gc_sweep_impl(lo, hi);
    if (debug)
        fprintf(stderr, "[gc_pressure] major freed=%lld young=%zu old=%zu\n", (long long)freed, gc_count_young,
                gc_count_old);
    gc_minor_count_since_major = 0;
    return freed;
}

KVOR_API void kvor_gc_pressure(void) {
    gc_lock_acquire();
    if (gc_tasks_active() == 0) gc_pressure_impl();
    gc_lock_release();
}

KVOR_API int64_t kvor_gc(void) {
    gc_lock_acquire();
    int64_t freed = 0;
    if (gc_tasks_active() > 0) {
        /* Another thread may be running generated code: collect later. */
    } else {
        if (gc_pressure_env < 0) gc_pressure_env = getenv("KVOR_GC_PRESSURE") != NULL;
        if (gc_pressure_env) {
            freed = gc_pressure_impl();
        } else if (++gc_minor_count_since_major <= 9) {
            freed = kvor_gc_minor();
        } else {
            gc_rem_clear();
            memset(gc_cards, 0, sizeof gc_cards);
            freed = gc_sweep_impl(NULL, NULL);
            gc_minor_count_since_major = 0;
        }
    }
    gc_lock_release();
    return freed;
}

/* An automatic collection starts inside an allocation, often inside a runtime
 * function whose managed operands (a string being concatenated, an element
 * being added) and the allocating caller's temporaries live only in registers
 * and unregistered stack words. Those operands must survive, so the stack words
 * of the allocating thread, from this frame up, are conservative roots of the
 * collection. KVOR_GC_CONSERVATIVE governs the pressure collection only: turning
 * it off must not let an allocation free its caller's operands.
 * The frame must stay real and below the frame that spilled the registers. */
__attribute__((noinline)) static void gc_auto_minor_scan(void) {
    void *lo = NULL, *hi = NULL;
    gc_stack_window((uintptr_t)__builtin_frame_address(0), &lo, &hi);
    gc_minor_impl(lo, hi);
}

/* Spills the callee-saved registers into this frame, above the scanned range's
 * start, so that references held only in them are seen. */
__attribute__((noinline)) static void gc_auto_minor(void) {
    __builtin_unwind_init();
    gc_auto_minor_scan();
    __asm__ volatile("" ::: "memory"); /* keeps the call from becoming a tail call */
}

/* Automatic rule, applied before a new block is registered (under gc_lock). */
static void gc_maybe_collect_before_register(void) {
    if (gc_in_collection) return;
    if (gc_alloc_young_threshold <= 0) {
        const char *v = getenv("KVOR_GC_ALLOC_THRESHOLD");
        if (!v || !*v) {
            gc_alloc_young_threshold = 32768;
        } else {
            long long t = atoll(v);
            if (t <= 0) return;
            gc_alloc_young_threshold = t;
        }
    }
    if ((int64_t)gc_count_young < gc_alloc_young_threshold) return;
    if (gc_slot_root_count() > 16) return;
    if (gc_tasks_active() > 0) return;
    gc_in_collection = 1;
    gc_auto_minor();
    gc_in_collection = 0;
}

KVOR_API int64_t kvor_gc_stats_collections(void) { return gc_collections; }
KVOR_API int64_t kvor_gc_stats_freed(void) { return gc_total_freed; }
KVOR_API int64_t kvor_gc_stats_max_pause(void) { return gc_max_pause_ns; }
KVOR_API int64_t kvor_gc_stats_last_freed(void) { return gc_last_freed; }
