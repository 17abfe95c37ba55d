/* The managed heap: size-class spans carved from one reserved address range,
 * per-thread span caches, and a small table of large blocks.
 *
 * Invariants:
 * - A span holds slots of one size (16 bytes of count and header, then the
 *   payload). A slot is a registered block exactly when its header has
 *   GC_HDR_LIVE; a free slot's header is 0 and its first payload word links the
 *   span's free list. So "is p a registered block" is a range check, a slot
 *   start check and a header bit, without a lock.
 * - A span is owned by at most one thread cache. Only the owner pops its `free`
 *   list without a lock; other threads (releases, collections beside running
 *   threads) push freed slots onto `remote`, which the owner takes in one
 *   exchange; a collection while the owner is stopped pushes onto `free`. A
 *   span without owner is touched only under gc_lock. The owner word itself is read and written
 *   only through gc_span_owner and gc_span_set_owner (see gc.h).
 * - A thread cache holds two spans per class: one it allocates young blocks
 *   from and one it fills with blocks allocated old (gc_alloc_tenured), marked
 *   `old_fill` from then until a cache takes it for young blocks (the mark
 *   outlives the ownership: it chooses the free list the span goes back to
 *   once empty). Every span a thread allocates young blocks from is on the
 *   young list until a minor collection finds it unowned and without young
 *   blocks; a span filled old is on it only while it holds young blocks from
 *   before (it was taken from a partial list with them), so minor sweeps pass
 *   over the parts of a long split.
 * - Every young block of a span lies in a slot that minor sweeps look at: one
 *   marked in the span's young map or handed out from its never-used slots
 *   since its last sweep (from young_from on); so does every free slot. Only
 *   sweeps clear marks, only of slots they looked at (see "young maps").
 * - An empty span is on one of two free-span lists (under gc_lock): the warm
 *   list if young blocks filled it last, the other list otherwise. Young
 *   blocks take warm spans first; blocks allocated old take them only beyond
 *   GC_WARM_SPANS_KEPT, so a task that makes many old blocks does not take
 *   the spans that threads allocating young garbage recycle at every minor
 *   collection (whose pages and cache lines are theirs): it carves fresh
 *   spans instead.
 * - A span that an automatic collection left to the thread that filled it
 *   (gc_span_defer) is `unswept` until that thread or the next collection
 *   sweeps it: it sits on that thread's pending list, on no partial list, and
 *   only its filler (its owner, if any) allocates from it, after sweeping it.
 * - The partial lists change under gc_partial_lock, taken inside gc_lock where
 *   both are held: a thread sweeping its pending spans puts them back without
 *   gc_lock.
 * - Blocks above the largest size class, and blocks registered from outside
 *   the heap, are in the large table (under gc_lock). */
#include "gc.h"
#include "../collections/collections.h"
#include "../core/core.h"

#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#define GC_SMALL_MAX 16384u
#define GC_BUMP_PREFETCH 512
#define GC_RANGE_ALIGN (2ull << 20)

/* Payload sizes of the size classes: every multiple of 8 up to 64 bytes (an
 * object of three fields takes 40 bytes, not 48), every multiple of 16 up to
 * 128, then four classes per doubling. Payloads are 8-byte aligned. */
static const uint32_t gc_class_payload[GC_CLASS_COUNT] = {
    8,    16,   24,   32,   40,   48,   56,   64,   80,    96,    112,   128,   160,  192,  224,  256,  320, 384, 448, 512,
    640,  768,  896,  1024, 1280, 1536, 1792, 2048, 2560, 3072, 3584, 4096, 5120, 6144, 7168, 8192, 10240, 12288, 14336, 16384};
static uint8_t gc_class_of_words[GC_SMALL_MAX / 8 + 1];

gc_heap_range gc_range = {NULL, 0, 0, NULL, NULL};
static gc_span *gc_free_spans __attribute__((aligned(64))) = NULL;
/* Empty spans that young blocks filled last, kept apart (see gc_span_new). */
static gc_span *gc_free_warm = NULL;
static uint64_t gc_free_warm_count = 0;
static gc_span *gc_partial[GC_CLASS_COUNT];
static pthread_mutex_t gc_partial_lock = PTHREAD_MUTEX_INITIALIZER;
gc_span *gc_young_spans = NULL;
static pthread_once_t gc_heap_once = PTHREAD_ONCE_INIT;

/* KVOR_GC_NOCACHE (read once at start-up): a freed slot is filled with
 * GC_POISON_BYTE and not handed out again until its whole span is empty, so a
 * stale reference reads the pattern instead of a newer block. */
static int gc_heap_nocache = 0;
#define GC_POISON_BYTE 0xDB

static void gc_heap_init_once(void) {
    gc_heap_nocache = getenv("KVOR_GC_NOCACHE") != NULL;
    uint32_t c = 0;
    for (uint32_t w = 0; w <= GC_SMALL_MAX / 8; w++) {
        while (gc_class_payload[c] < w * 8) c++;
        gc_class_of_words[w] = (uint8_t)c;
    }
    /* Address space only, inaccessible until spans are carved from it (so that
     * tools that scan every readable mapping, such as a leak checker, pass over
     * it); pages are committed when first touched. Smaller reservations are
     * tried where the system limits the address space. */
    for (uint64_t bytes = 1ull << 38; bytes >= (1ull << 28); bytes >>= 1) {
        void *p = mmap(NULL, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) continue;
        uint64_t spans = bytes >> GC_SPAN_SHIFT;
        void *meta = mmap(NULL, spans * sizeof(gc_span), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        uint64_t map_bytes = spans * GC_SPAN_MAP_WORDS * 8;
        void *maps = meta == MAP_FAILED ? MAP_FAILED
                                        : mmap(NULL, map_bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (maps == MAP_FAILED) {
            if (meta != MAP_FAILED) munmap(meta, spans * sizeof(gc_span));
            munmap(p, bytes);
            continue;
        }
        gc_range.young_maps = (uint64_t *)maps;
        /* Spans start on a span boundary of the range, the range on a large
         * page boundary. */
        uintptr_t a = ((uintptr_t)p + GC_RANGE_ALIGN - 1) & ~(uintptr_t)(GC_RANGE_ALIGN - 1);
        gc_range.base = (char *)a;
        gc_range.reserved = bytes - (a - (uintptr_t)p);
        gc_range.reserved &= ~(GC_SPAN_BYTES - 1);
        __atomic_store_n(&gc_range.spans, (gc_span *)meta, __ATOMIC_RELEASE);
        return;
    }
    kvor_panic("gc: sem espaço de endereços para o heap");
}

void gc_heap_init(void) {
    if (!__atomic_load_n(&gc_range.spans, __ATOMIC_ACQUIRE)) pthread_once(&gc_heap_once, gc_heap_init_once);
}

static int gc_class_for(uint64_t n) { return n <= GC_SMALL_MAX ? gc_class_of_words[(n + 7) >> 3] : -1; }

char *gc_span_start(const gc_span *s) { return gc_range.base + ((uint64_t)(s - gc_range.spans) << GC_SPAN_SHIFT); }

gc_span *gc_span_of(const void *p) {
    uint64_t off = (uint64_t)((uintptr_t)p - (uintptr_t)gc_range.base);
    if (!gc_range.base || off >= __atomic_load_n(&gc_range.top, __ATOMIC_ACQUIRE)) return NULL;
    return &gc_range.spans[off >> GC_SPAN_SHIFT];
}

/* Payload address of slot i of span s. */
static void *gc_slot_payload(const gc_span *s, uint32_t i) { return gc_span_start(s) + (uint64_t)i * s->slot + GC_BLOCK_HDR_BYTES; }

/* ---- young maps ----
 *
 * A minor sweep looks only at the slots of a young span that may hold young
 * blocks, not at every slot carved: those handed out since the span's last
 * sweep from its never-used slots ([young_from, bump), which the allocation
 * path moves past without writing anything else), and those marked in its
 * young map. A slot is marked while it holds a block that stayed young at a
 * sweep or while it is free (on the span's free or remote list, or held by
 * kvor_tc_alloc), since whatever pops it then is a young block; a sweep
 * settles the marks of the slots it looked at, and a release of an old block
 * marks its slot. So a block promoted in place is not looked at again by minor
 * sweeps until it dies old, and an allocation from a free list writes no mark. */

static inline uint64_t *gc_span_young_map(const gc_span *s) {
    return gc_range.young_maps + (uint64_t)(s - gc_range.spans) * GC_SPAN_MAP_WORDS;
}

static inline uint32_t gc_span_slot_index(const gc_span *s, const void *p) {
    return (uint32_t)((((uint64_t)((const char *)p - gc_span_start(s))) - GC_BLOCK_HDR_BYTES) * s->magic >> 40);
}

/* Marks the slot of p in its span's young map (an old block's slot freed
 * outside a sweep); other threads may mark the same word meanwhile. */
static void gc_span_map_slot(gc_span *s, const void *p) {
    uint32_t i = gc_span_slot_index(s, p);
    __atomic_fetch_or(&gc_span_young_map(s)[i >> 6], 1ull << (i & 63), __ATOMIC_SEQ_CST);
}

/* 1 when minor sweeps look at the slot of p, in a span of the heap. */
int gc_span_maps_slot(const gc_span *s, const void *p) {
    uint32_t i = gc_span_slot_index(s, p);
    return i >= s->young_from || ((__atomic_load_n(&gc_span_young_map(s)[i >> 6], __ATOMIC_RELAXED) >> (i & 63)) & 1);
}

/* 1 when a slot whose header is hdr after a sweep stays marked: anything but
 * a registered old block (a young block, a free slot). So every slot below
 * young_from that is not marked holds a registered old block: whatever ends
 * one outside a sweep (a release, gc_heap_disown) marks its slot, and a
 * sweep counts the slots it passed over among the blocks its span holds. */
static inline __attribute__((always_inline)) int gc_slot_stays_mapped(uint64_t hdr) {
    return (hdr & (GC_HDR_LIVE | KVOR_HDR_OLD)) != (GC_HDR_LIVE | KVOR_HDR_OLD);
}

/* Settles word w of a young map beside running threads: `keep` marked, the
 * other slots looked at (`drop`) cleared unless a thread freed one meanwhile
 * (it marks the slot after it took the block's registration, which the check
 * after the clearing then sees). */
static void gc_span_map_settle_shared(gc_span *s, uint32_t w, uint64_t keep, uint64_t drop) {
    uint64_t *word = &gc_span_young_map(s)[w];
    if (keep) __atomic_fetch_or(word, keep, __ATOMIC_SEQ_CST);
    if (!drop) return;
    __atomic_fetch_and(word, ~drop, __ATOMIC_SEQ_CST);
    char *base = gc_span_start(s) + GC_BLOCK_HDR_BYTES + (uint64_t)w * 64 * s->slot;
    for (; drop; drop &= drop - 1) {
        int b = __builtin_ctzll(drop);
        if (gc_slot_stays_mapped(__atomic_load_n(&KVOR_BLOCK_HDR(base + (uint64_t)b * s->slot), __ATOMIC_SEQ_CST)))
            __atomic_fetch_or(word, 1ull << b, __ATOMIC_SEQ_CST);
    }
}

/* Calls fn for the block in slot p if it is registered; with `settle`, 1 when
 * the slot stays marked in its span's young map afterwards. */
static inline __attribute__((always_inline)) int gc_span_visit_slot(char *p, void (*fn)(void *p, void *ctx), void *ctx,
                                                                    int settle) {
    uint64_t hdr = __atomic_load_n(&KVOR_BLOCK_HDR(p), __ATOMIC_ACQUIRE);
    if (hdr & GC_HDR_LIVE) {
        fn(p, ctx);
        if (settle) hdr = __atomic_load_n(&KVOR_BLOCK_HDR(p), __ATOMIC_ACQUIRE);
    }
    return settle && gc_slot_stays_mapped(hdr);
}

/* Calls fn for every registered block of span s in a slot that its young map
 * marks or that lies at `from` or beyond; with `settle`, after a sweep by fn,
 * leaves marked exactly the slots that gc_slot_stays_mapped keeps and moves
 * young_from to the end of what was handed out. Inlined where fn is known, so
 * that a sweep makes no call per block. Returns the slots handed out that it
 * passed over (each a registered old block). */
inline __attribute__((always_inline)) uint32_t gc_span_each_young(gc_span *s, uint32_t from,
                                                                  void (*fn)(void *p, void *ctx), void *ctx,
                                                                  int settle) {
    uint64_t *map = gc_span_young_map(s);
    uint32_t n = __atomic_load_n(&s->bump, __ATOMIC_RELAXED), seen = 0;
    if (from > n) from = n;
    char *base = gc_span_start(s) + GC_BLOCK_HDR_BYTES;
    uint64_t slot = s->slot;
    for (uint32_t w = 0, lo = 0; lo < n; w++, lo += 64) {
        uint64_t bits = __atomic_load_n(&map[w], __ATOMIC_RELAXED);
        if (from < lo + 64) {
            uint32_t a = from > lo ? from - lo : 0, b = n - lo < 64 ? n - lo : 64;
            bits |= (b == 64 ? ~0ull : (1ull << b) - 1) & ~((1ull << a) - 1);
        }
        if (!bits) continue;
        seen += (uint32_t)__builtin_popcountll(bits);
        uint64_t keep = 0;
        if (bits == ~0ull) {
            /* Slots handed out since the last sweep, mostly: one after the other. */
            char *p = base + (uint64_t)lo * slot;
            for (int b = 0; b < 64; b++, p += slot) keep |= (uint64_t)gc_span_visit_slot(p, fn, ctx, settle) << b;
        } else {
            for (uint64_t todo = bits; todo; todo &= todo - 1) {
                int b = __builtin_ctzll(todo);
                char *p = base + (uint64_t)(lo + (uint32_t)b) * slot;
                keep |= (uint64_t)gc_span_visit_slot(p, fn, ctx, settle) << b;
            }
        }
        if (settle == GC_YOUNG_SETTLE_SOLO) map[w] = keep;
        else if (settle == GC_YOUNG_SETTLE_SHARED) gc_span_map_settle_shared(s, w, keep, bits & ~keep);
    }
    if (settle) s->young_from = n;
    return n - seen;
}

/* The owner hands out the span's next never-used slot. Other threads read the
 * bump count (membership tests of blocks they hold) without the owner's lock. */
static void *gc_slot_take_fresh(gc_span *s) {
    uint32_t i = s->bump;
    __atomic_store_n(&s->bump, i + 1, __ATOMIC_RELAXED);
    char *p = (char *)gc_slot_payload(s, i);
    /* The slots ahead were last touched long ago, if ever: they are fetched
     * while the caller fills this one. */
    __builtin_prefetch(p + GC_BUMP_PREFETCH, 1, 3);
    return p;
}

/* 1 when p is the payload address of a slot of a span in use. */
inline __attribute__((always_inline)) int gc_is_slot_start(const gc_span *s, const void *p) {
    uint64_t off = (uint64_t)((uintptr_t)p - (uintptr_t)gc_span_start(s)) - GC_BLOCK_HDR_BYTES;
    if (off >= GC_SPAN_BYTES) return 0;
    uint64_t i = (off * s->magic) >> 40;
    return i * s->slot == off && i < __atomic_load_n(&s->bump, __ATOMIC_RELAXED);
}

void *gc_heap_slot_holding(uintptr_t a) {
    gc_span *s = gc_span_of((const void *)a);
    if (!s || !s->cls) return NULL;
    uint64_t off = (uint64_t)(a - (uintptr_t)gc_span_start(s));
    uint64_t i = (off * s->magic) >> 40;
    if (i >= __atomic_load_n(&s->bump, __ATOMIC_RELAXED) || off - i * s->slot < GC_BLOCK_HDR_BYTES) return NULL;
    return gc_slot_payload(s, (uint32_t)i);
}

/* ---- large blocks ---- */

/* States of a large-table entry; a zeroed table is all empty. */
static gc_large_entry *gc_large = NULL;
static size_t gc_large_cap = 0, gc_large_len = 0, gc_large_tombs = 0;
/* Every address a large block ever started at lies in [gc_large_lo,
 * gc_large_hi] (written under gc_lock, read without it): a word outside is
 * no large block, without the lock and the table (the items of a list of
 * text constants, which a collection may read by the million). */
static uintptr_t gc_large_lo = UINTPTR_MAX, gc_large_hi = 0;

static size_t gc_large_home(const void *p, size_t cap) {
    uint64_t z = (uint64_t)(uintptr_t)p * 0x9E3779B97F4A7C15ull;
    return (size_t)((z ^ (z >> 29)) & (cap - 1));
}

gc_large_entry *gc_large_find(const void *p) {
    if (!gc_large) return NULL;
    size_t i = gc_large_home(p, gc_large_cap);
    for (size_t n = 0; n < gc_large_cap; n++) {
        gc_large_entry *e = &gc_large[i];
        if (e->state == GC_LARGE_EMPTY) return NULL;
        if (e->state == GC_LARGE_USED && e->p == p) return e;
        i = (i + 1) & (gc_large_cap - 1);
    }
    return NULL;
}

static void gc_large_rehash(size_t cap) {
    gc_large_entry *fresh = (gc_large_entry *)calloc(cap, sizeof *fresh);
    if (!fresh) kvor_panic("gc: sem memória para tabela");
    for (size_t k = 0; k < gc_large_cap; k++) {
        if (gc_large[k].state != GC_LARGE_USED) continue;
        size_t i = gc_large_home(gc_large[k].p, cap);
        while (fresh[i].state != GC_LARGE_EMPTY) i = (i + 1) & (cap - 1);
        fresh[i] = gc_large[k];
    }
    free(gc_large);
    gc_large = fresh;
    gc_large_cap = cap;
    gc_large_tombs = 0;
}

/* Under gc_lock. */
static void gc_large_add(void *p, int own) {
    if (gc_large_find(p)) return;
    if (!gc_large) gc_large_rehash(64);
    if (2 * (gc_large_len + gc_large_tombs + 1) > gc_large_cap)
        gc_large_rehash((gc_large_len + 1) * 4 > gc_large_cap ? gc_large_cap * 2 : gc_large_cap);
    size_t i = gc_large_home(p, gc_large_cap);
    while (gc_large[i].state == GC_LARGE_USED) i = (i + 1) & (gc_large_cap - 1);
    if (gc_large[i].state == GC_LARGE_TOMB) gc_large_tombs--;
    gc_large[i].p = p;
    gc_large[i].state = GC_LARGE_USED;
    gc_large[i].own = (uint8_t)own;
    gc_large_len++;
    if ((uintptr_t)p < gc_large_lo) __atomic_store_n(&gc_large_lo, (uintptr_t)p, __ATOMIC_RELAXED);
    if ((uintptr_t)p > gc_large_hi) __atomic_store_n(&gc_large_hi, (uintptr_t)p, __ATOMIC_RELAXED);
}

/* Large-table entries dropped so far: a reader that found a block in the table
 * knows it is still there (the same block at the same address) while the
 * count has not moved. */
uint64_t gc_large_drops = 0;

static void gc_large_drop(gc_large_entry *e) {
    __atomic_add_fetch(&gc_large_drops, 1, __ATOMIC_RELEASE);
    e->state = GC_LARGE_TOMB;
    e->p = NULL;
    gc_large_len--;
    gc_large_tombs++;
}

void gc_heap_for_each_large(void (*fn)(void *p, void *ctx), void *ctx) {
    for (size_t k = 0; k < gc_large_cap; k++)
        if (gc_large[k].state == GC_LARGE_USED) fn(gc_large[k].p, ctx);
}

int gc_heap_is_empty(void) { return gc_range.top == 0 && gc_large_len == 0; }

/* ---- membership ---- */

/* The span holding a word of the carved part of the range, null for any other
 * word. Reads span records only, never the word's block. */
inline __attribute__((always_inline)) gc_span *gc_heap_span_of_word(const void *p) {
    uint64_t off = (uint64_t)((uintptr_t)p - (uintptr_t)gc_range.base);
    if (off >= __atomic_load_n(&gc_range.top, __ATOMIC_ACQUIRE)) return NULL;
    return &gc_range.spans[off >> GC_SPAN_SHIFT];
}

static __attribute__((noinline)) int32_t gc_heap_contains_large(const void *p);

int gc_heap_large_bounds_hold(uintptr_t w) {
    return w >= __atomic_load_n(&gc_large_lo, __ATOMIC_RELAXED) && w <= __atomic_load_n(&gc_large_hi, __ATOMIC_RELAXED);
}

int32_t gc_heap_contains(const void *p) {
    uintptr_t a = (uintptr_t)p;
    if (!p || (a & 7) || a <= 0xFFFF) return 0;
    gc_span *s = gc_heap_span_of_word(p);
    /* A thread sweeping its spans late may update the header meanwhile. */
    if (s) return gc_is_slot_start(s, p) && (__atomic_load_n(&KVOR_BLOCK_HDR(p), __ATOMIC_RELAXED) & GC_HDR_LIVE) != 0;
    return gc_heap_contains_large(p);
}

/* Membership of a word outside the carved spans: the large-block table. */
static int32_t gc_heap_contains_large(const void *p) {
    if (!gc_range.base || (uintptr_t)p - (uintptr_t)gc_range.base < gc_range.reserved) return 0;
    if (__atomic_load_n(&gc_large_len, __ATOMIC_RELAXED) == 0) return 0;
    if ((uintptr_t)p < __atomic_load_n(&gc_large_lo, __ATOMIC_RELAXED) ||
        (uintptr_t)p > __atomic_load_n(&gc_large_hi, __ATOMIC_RELAXED))
        return 0;
    gc_lock_acquire();
    gc_large_entry *e = gc_large_find(p);
    int32_t r = e && (KVOR_BLOCK_HDR(p) & GC_HDR_LIVE) != 0;
    gc_lock_release();
    return r;
}

uint64_t gc_large_header(const void *p, uint64_t *drops) {
    if (!gc_range.base || (uintptr_t)p - (uintptr_t)gc_range.base < gc_range.reserved || ((uintptr_t)p & 7)) return 0;
    if (__atomic_load_n(&gc_large_len, __ATOMIC_RELAXED) == 0) return 0;
    if ((uintptr_t)p < __atomic_load_n(&gc_large_lo, __ATOMIC_RELAXED) ||
        (uintptr_t)p > __atomic_load_n(&gc_large_hi, __ATOMIC_RELAXED))
        return 0;
    gc_lock_acquire();
    uint64_t hdr = gc_large_find(p) ? KVOR_BLOCK_HDR(p) : 0;
    if (!(hdr & GC_HDR_LIVE)) hdr = 0;
    *drops = __atomic_load_n(&gc_large_drops, __ATOMIC_RELAXED);
    gc_lock_release();
    return hdr;
}

/* ---- thread caches ---- */

typedef struct gc_tcache {
    gc_span *cur[GC_CLASS_COUNT];
    gc_span *old[GC_CLASS_COUNT]; /* spans filled with blocks allocated old */
    gc_span *pending; /* spans left to this thread to sweep, linked through pending_next */
    struct gc_tcache *next;
} gc_tcache;

static gc_tcache *gc_tcaches = NULL;
static __thread gc_tcache *gc_my_cache = NULL;
static pthread_key_t gc_cache_key;
static pthread_once_t gc_cache_once = PTHREAD_ONCE_INIT;

gc_young_count gc_young = {0};

/* Takes a span out of its class's partial list (under gc_partial_lock). */
static void gc_partial_unlink_locked(gc_span *s) {
    if (s->prev) s->prev->next = s->next;
    else gc_partial[s->cls - 1] = s->next;
    if (s->next) s->next->prev = s->prev;
    s->next = s->prev = NULL;
    s->in_partial = 0;
}

static void gc_partial_unlink(gc_span *s) {
    pthread_mutex_lock(&gc_partial_lock);
    if (s->in_partial) gc_partial_unlink_locked(s);
    pthread_mutex_unlock(&gc_partial_lock);
}

/* Puts an unowned, swept span with free slots on its class's partial list. */
static void gc_partial_push(gc_span *s) {
    pthread_mutex_lock(&gc_partial_lock);
    if (!s->in_partial && !gc_span_owner(s) && !s->unswept) {
        s->in_partial = 1;
        s->prev = NULL;
        s->next = gc_partial[s->cls - 1];
        if (s->next) s->next->prev = s;
        gc_partial[s->cls - 1] = s;
    }
    pthread_mutex_unlock(&gc_partial_lock);
}

/* Takes the first span of class c's partial list, or null. */
static gc_span *gc_partial_take(int c) {
    pthread_mutex_lock(&gc_partial_lock);
    gc_span *s = gc_partial[c];
    if (s) gc_partial_unlink_locked(s);
    pthread_mutex_unlock(&gc_partial_lock);
    return s;
}

/* Releases the spans of a thread that ends (under gc_lock). */
static void gc_cache_release_locked(gc_tcache *tc) {
    /* Spans it had still to sweep stay unswept: the next collection sweeps them. */
    __atomic_store_n(&tc->pending, NULL, __ATOMIC_SEQ_CST);
    for (int k = 0; k < 2 * GC_CLASS_COUNT; k++) {
        gc_span **slot = k < GC_CLASS_COUNT ? &tc->cur[k] : &tc->old[k - GC_CLASS_COUNT];
        gc_span *s = *slot;
        if (!s) continue;
        *slot = NULL;
        gc_span_set_owner(s, NULL);
        void *r = __atomic_exchange_n(&s->remote, NULL, __ATOMIC_ACQUIRE);
        while (r) {
            void *next = *(void **)r;
            *(void **)r = s->free;
            s->free = r;
            r = next;
        }
        if (s->free) gc_partial_push(s);
    }
}

static void gc_cache_thread_exit(void *arg) {
    gc_tcache *tc = (gc_tcache *)arg;
    gc_young_bytes_flush(); /* the bytes of what the thread leaves behind count on */
    gc_tenured_flush();
    gc_lock_acquire();
    gc_cache_release_locked(tc);
    for (gc_tcache **pp = &gc_tcaches; *pp; pp = &(*pp)->next) {
        if (*pp == tc) {
            *pp = tc->next;
            break;
        }
    }
    gc_lock_release();
    free(tc);
    gc_my_cache = NULL;
}

static void gc_cache_key_init(void) { pthread_key_create(&gc_cache_key, gc_cache_thread_exit); }

static void gc_heap_stop_huge(void);

static gc_tcache *gc_thread_cache(void) {
    if (gc_my_cache) return gc_my_cache;
    pthread_once(&gc_cache_once, gc_cache_key_init);
    gc_tcache *tc = (gc_tcache *)calloc(1, sizeof *tc);
    if (!tc) kvor_panic("gc: sem memória para cache");
    gc_lock_acquire();
    tc->next = gc_tcaches;
    gc_tcaches = tc;
    if (tc->next) gc_heap_stop_huge();
    gc_lock_release();
    pthread_setspecific(gc_cache_key, tc);
    gc_my_cache = tc;
    return tc;
}

gc_tcache *gc_heap_my_cache(void) { return gc_my_cache; }

/* Bytes of the range (from its start) made accessible, with their span records. */
static uint64_t gc_heap_open = 0;
#define GC_OPEN_STEP (256ull * GC_SPAN_BYTES)

/* Small pages make a large heap costly (a fault per first touch, a cache of
 * translations too small for it): once the heap has grown past GC_HUGE_AFTER
 * bytes of spans while one thread allocates, it asks for large pages where the
 * system offers them on request. Smaller heaps keep small pages, so that a
 * small program's resident size is not rounded up to large pages. The heap
 * stops asking for good once a second thread allocates (the threads' spans
 * interleave, each partly touched, and large pages would make every touched
 * part wholly resident) or once it returns pages to the system (which would
 * otherwise fill the holes again when it merges small pages into large ones). */
#define GC_HUGE_AFTER (8ull << 20)
static int gc_heap_huge = 0; /* 0 not yet, 1 asked, 2 no longer */

static void gc_heap_want_huge(void) {
    if (gc_heap_huge || gc_range.top < GC_HUGE_AFTER || !gc_tcaches || gc_tcaches->next) return;
    gc_heap_huge = 1;
    madvise(gc_range.base, gc_heap_open, MADV_HUGEPAGE);
}

static void gc_heap_stop_huge(void) {
    if (gc_heap_huge == 1) madvise(gc_range.base, gc_heap_open, MADV_NOHUGEPAGE);
    gc_heap_huge = 2;
}

/* Makes the next part of the range and of the span records accessible (under gc_lock). */
static void gc_heap_open_more(void) {
    uint64_t step = gc_range.reserved - gc_heap_open < GC_OPEN_STEP ? gc_range.reserved - gc_heap_open : GC_OPEN_STEP;
    uint64_t first = gc_heap_open >> GC_SPAN_SHIFT, count = step >> GC_SPAN_SHIFT;
    uintptr_t page = 4096;
    uintptr_t meta_lo = (uintptr_t)&gc_range.spans[first] & ~(page - 1);
    uintptr_t meta_hi = ((uintptr_t)&gc_range.spans[first + count] + page - 1) & ~(page - 1);
    uintptr_t maps_lo = (uintptr_t)&gc_range.young_maps[first * GC_SPAN_MAP_WORDS] & ~(page - 1);
    uintptr_t maps_hi = ((uintptr_t)&gc_range.young_maps[(first + count) * GC_SPAN_MAP_WORDS] + page - 1) & ~(page - 1);
    if (mprotect(gc_range.base + gc_heap_open, step, PROT_READ | PROT_WRITE) != 0 ||
        mprotect((void *)meta_lo, meta_hi - meta_lo, PROT_READ | PROT_WRITE) != 0 ||
        mprotect((void *)maps_lo, maps_hi - maps_lo, PROT_READ | PROT_WRITE) != 0)
        kvor_panic("shared: sem memoria");
    if (gc_heap_huge == 1) madvise(gc_range.base + gc_heap_open, step, MADV_HUGEPAGE);
    gc_heap_open += step;
}

/* Warm free spans that blocks allocated old leave to young ones: a nursery's
 * worth (KVOR_GC_NURSERY_BYTES by default), as many as young blocks refill
 * between two collections. */
#define GC_WARM_SPANS_KEPT ((8ull << 20) / GC_SPAN_BYTES)

/* A span from a free-span list or fresh from the range, carved into class c
 * with every slot free, for blocks allocated old when `old` is set (under
 * gc_lock). */
static gc_span *gc_span_new(int c, int old) {
    gc_span *s = NULL;
    if (gc_free_warm && (!old || (!gc_free_spans && gc_free_warm_count > GC_WARM_SPANS_KEPT))) {
        s = gc_free_warm;
        gc_free_warm = s->next;
        gc_free_warm_count--;
    } else if (gc_free_spans) {
        s = gc_free_spans;
        gc_free_spans = s->next;
    } else {
        if (gc_range.top + GC_SPAN_BYTES > gc_range.reserved) kvor_panic("shared: sem memoria");
        if (gc_range.top == gc_heap_open) gc_heap_open_more();
        s = &gc_range.spans[gc_range.top >> GC_SPAN_SHIFT];
        __atomic_store_n(&gc_range.top, gc_range.top + GC_SPAN_BYTES, __ATOMIC_RELEASE);
        gc_heap_want_huge();
    }
    memset(s, 0, sizeof *s);
    s->slot = gc_class_payload[c] + GC_BLOCK_HDR_BYTES;
    s->magic = ((1ull << 40) + s->slot - 1) / s->slot;
    s->nslots = (uint32_t)(GC_SPAN_BYTES / s->slot);
    memset(gc_span_young_map(s), 0, (s->nslots + 63) / 64 * 8);
    s->cls = (uint32_t)c + 1;
    s->nfree = s->nslots;
    return s;
}

/* Returns an empty span to a free-span list, the warm one if young blocks
 * filled it last (under gc_lock). The span keeps its slot size until it is
 * carved again, so stale words that point into it still fail the header test. */

static void gc_span_retire(gc_span *s) {
    gc_partial_unlink(s);
    s->cls = 0;
    s->in_young = 0;
    __atomic_store_n(&s->bump, 0, __ATOMIC_RELAXED);
    s->free = NULL;
    s->nfree = 0;
    if (s->old_fill) {
        s->next = gc_free_spans;
        gc_free_spans = s;
    } else {
        s->next = gc_free_warm;
        gc_free_warm = s;
        gc_free_warm_count++;
    }
}

/* Returns the pages of free spans beyond `keep` bytes to the system (under
 * gc_lock), in runs of neighbouring spans: each call is costly. A returned
 * span has nslots 0 until it is carved again. */
void gc_heap_trim(uint64_t keep) {
    uint64_t held = 0;
    for (gc_span *s = gc_free_spans; s; s = s->next)
        if (s->nslots) held += GC_SPAN_BYTES;
    for (gc_span *s = gc_free_warm; s; s = s->next)
        if (s->nslots) held += GC_SPAN_BYTES;
    if (held <= keep) return;
    uint64_t excess = held - keep;
    uint64_t off = gc_range.top;
    while (off > 0 && excess > 0) {
        uint64_t end = off;
        while (off > 0 && excess > 0) {
            gc_span *s = &gc_range.spans[(off - GC_SPAN_BYTES) >> GC_SPAN_SHIFT];
            if (s->cls || !s->nslots) break;
            s->nslots = 0;
            off -= GC_SPAN_BYTES;
            excess -= GC_SPAN_BYTES;
        }
        if (off < end) {
            gc_heap_stop_huge();
            madvise(gc_range.base + off, end - off, MADV_DONTNEED);
        }
        else off -= GC_SPAN_BYTES;
    }
}

/* Gives the calling thread a span of class c with a free slot (under
 * gc_lock): its young span, or with `old` set the span it fills with blocks
 * allocated old, which goes on the young list only if it is there already and
 * whose slots count as young bytes only once they hold young blocks. */
static gc_span *gc_refill(gc_tcache *tc, int c, int old) {
    gc_span **slot = old ? &tc->old[c] : &tc->cur[c];
    gc_span *s = *slot;
    if (s) {
        void *r = __atomic_exchange_n(&s->remote, NULL, __ATOMIC_ACQUIRE);
        if (r || s->free || s->bump < s->nslots) {
            /* A sweep that ran while the thread waited for the lock may have
             * put slots on the free list already: both lists are kept. */
            if (r && s->free) {
                void **tail = (void **)r;
                while (*tail) tail = (void **)*tail;
                *tail = s->free;
            }
            if (r) s->free = r;
            return s;
        }
        gc_span_set_owner(s, NULL); /* full: found again by a sweep */
        *slot = NULL;
    }
    s = gc_partial_take(c);
    if (!s) s = gc_span_new(c, old);
    gc_span_set_owner(s, tc);
    s->filler = tc;
    s->old_fill = (uint8_t)old;
    s->lazy_clean = 0;
    if (!old) {
        if (!s->in_young) {
            s->in_young = 1;
            s->young_next = gc_young_spans;
            gc_young_spans = s;
        }
        __atomic_add_fetch(&gc_young.bytes, (int64_t)s->nfree * s->slot, __ATOMIC_RELAXED);
    }
    *slot = s;
    return s;
}

/* A free slot of class c for the calling thread, from the span it fills with
 * blocks allocated old when `old` is set: header 0, payload not cleared. */
static void *gc_slot_take(int c, int old) {
    gc_tcache *tc = gc_thread_cache();
    gc_span *s = old ? tc->old[c] : tc->cur[c];
    if (__builtin_expect(s != NULL, 1)) {
        void *p = s->free;
        if (p) {
            /* Free slots are rarely in cache: the next one is fetched while
             * the caller fills this one. */
            void *next = *(void **)p;
            s->free = next;
            if (next) __builtin_prefetch(next, 1, 3);
            return p;
        }
        if (s->bump < s->nslots) return gc_slot_take_fresh(s);
        p = __atomic_exchange_n(&s->remote, NULL, __ATOMIC_ACQUIRE);
        if (p) {
            s->free = *(void **)p;
            return p;
        }
    }
    gc_lock_take_parking(-1);
    s = gc_refill(tc, c, old);
    gc_lock_release();
    void *p = s->free;
    if (p) {
        s->free = *(void **)p;
        return p;
    }
    return gc_slot_take_fresh(s);
}

/* A released slot of the calling thread's span for `size`, or null. */
void *gc_heap_take_released(uint64_t size) {
    if (gc_heap_nocache) return NULL;
    int c = gc_class_for(size);
    gc_tcache *tc = gc_my_cache;
    if (c < 0 || !tc || !tc->cur[c]) return NULL;
    gc_span *s = tc->cur[c];
    if (!s->free) s->free = __atomic_exchange_n(&s->remote, NULL, __ATOMIC_ACQUIRE);
    void *p = s->free;
    if (p) s->free = *(void **)p;
    return p;
}

/* The header p had when the caller took GC_HDR_LIVE off it, or 0: of a release
 * and a sweep that free the same block at once, exactly one frees it (and
 * releases what a container block owns). */
static uint64_t gc_claim_hdr(void *p) {
    uint64_t hdr = __atomic_fetch_and(&KVOR_BLOCK_HDR(p), ~GC_HDR_LIVE, __ATOMIC_ACQ_REL);
    if (!(hdr & GC_HDR_LIVE)) return 0;
    if (GC_HDR_CLASS_OF(hdr) >= GC_CLASS_CONTAINER_MIN) gc_container_release(p, hdr);
    return hdr;
}

int gc_claim(void *p) { return gc_claim_hdr(p) != 0; }

/* Puts a slot that is no longer registered back on its span's free list; the
 * slot of a block that was old goes into the span's young map (the slot of a
 * young block is there or beyond young_from already). */
static void gc_slot_give(gc_span *s, void *p, int was_old) {
    __atomic_store_n(&KVOR_BLOCK_HDR(p), 0, __ATOMIC_RELAXED);
    if (was_old) gc_span_map_slot(s, p);
    if (gc_heap_nocache) {
        memset(p, GC_POISON_BYTE, s->slot - GC_BLOCK_HDR_BYTES);
        return;
    }
    gc_tcache *owner = gc_span_owner(s);
    if (owner && owner == gc_my_cache) {
        *(void **)p = s->free;
        s->free = p;
        return;
    }
    void *head = __atomic_load_n(&s->remote, __ATOMIC_RELAXED);
    do {
        *(void **)p = head;
    } while (!__atomic_compare_exchange_n(&s->remote, &head, p, 1, __ATOMIC_RELEASE, __ATOMIC_RELAXED));
}

/* Gives back a heap slot that kvor_tc_alloc handed out (not registered). */
void gc_heap_give_slot(void *p) {
    gc_span *s = gc_span_of(p);
    if (s) gc_slot_give(s, p, 0);
}

/* ---- blocks ---- */

/* Makes slot p a registered block of n payload bytes: payload zeroed unless
 * it is text, count 1, header bits added. */
static inline __attribute__((always_inline)) void *gc_block_init(void *p, uint64_t n, uint64_t hdr_bits) {
    KVOR_BLOCK_RC(p) = 1;
    __atomic_store_n(&KVOR_BLOCK_HDR(p), (n & KVOR_HDR_SIZE_MASK) | KVOR_HDR_MANAGED | GC_HDR_LIVE | hdr_bits,
                     __ATOMIC_RELEASE);
    return p;
}

/* Clears the first n bytes (at most 128) of a slot's payload, a multiple of 8
 * bytes, with plain stores (relaxed atomics keep them from becoming a call). */
static inline __attribute__((always_inline)) void gc_slot_clear_small(void *p, uint64_t n) {
    uint64_t *w = (uint64_t *)p;
    for (uint64_t i = 0; i < (n + 7) / 8; i++) __atomic_store_n(&w[i], 0, __ATOMIC_RELAXED);
    if (n == 0) w[0] = 0;
}

void *gc_heap_alloc(uint64_t n, uint64_t hdr_bits) {
    gc_heap_init();
    /* The size field cannot give the length of a longer text. */
    if ((hdr_bits & GC_HDR_TEXT) && n > KVOR_HDR_SIZE_MASK) hdr_bits |= GC_HDR_TEXT_UNSIZED;
    int c = gc_class_for(n);
    void *p;
    if (c >= 0) {
        /* A block allocated old takes a slot of a span minor sweeps pass over. */
        p = gc_slot_take(c, (hdr_bits & KVOR_HDR_OLD) != 0);
        /* The slot's payload is a multiple of 8 bytes, at least n. A text
         * block is written whole by its maker and never scanned. */
        if (!(hdr_bits & GC_HDR_TEXT) && n <= 128) {
            gc_slot_clear_small(p, n);
        } else if (!(hdr_bits & GC_HDR_TEXT)) {
            memset(p, 0, (size_t)n);
        }
    } else {
        char *raw = n <= SIZE_MAX - GC_BLOCK_HDR_BYTES ? (char *)malloc((size_t)n + GC_BLOCK_HDR_BYTES) : NULL;
        if (!raw) kvor_panic("shared: sem memoria");
        p = raw + GC_BLOCK_HDR_BYTES;
        /* Cleared in pieces before the collector knows the block: a collection
         * that runs meanwhile sees none of it. */
        gc_pacer pace = {0, {NULL, NULL, NULL, NULL}};
        if (!(hdr_bits & GC_HDR_TEXT)) gc_paced_fill(&pace, p, 0, (size_t)n);
        gc_lock_acquire();
        gc_large_add(p, 1);
        gc_lock_release();
        __atomic_add_fetch(&gc_young.bytes, (int64_t)n + GC_BLOCK_HDR_BYTES, __ATOMIC_RELAXED);
    }
    return gc_block_init(p, n, hdr_bits);
}

/* ---- the allocation entry ---- */

/* Set while a collector asks every mutator to stop (see gc/safepoints.c):
 * allocations are safe points. */
int32_t gc_stop_requested __attribute__((aligned(64))) = 0;

/* Allocations the calling thread may make before the collection rule is
 * applied again (granted by gc_maybe_collect, which counts the ones made). The
 * credit never covers more than GC_ALLOC_CREDIT_MAX blocks of up to 128 bytes,
 * and it ends when the thread adds a batch of young bytes of its own (list
 * items, say), so the fast path need not read the young bytes that every
 * allocating thread changes: the rule sees other threads' bytes a few
 * kilobytes later at most, and the thread's own at its next allocation. */
static __thread int32_t gc_alloc_credit = 0, gc_alloc_granted = 0;
#define GC_ALLOC_CREDIT_MAX 64

void gc_alloc_grant(int64_t n) {
    gc_alloc_credit = gc_alloc_granted = (int32_t)(n < 0 ? 0 : n > GC_ALLOC_CREDIT_MAX ? GC_ALLOC_CREDIT_MAX : n);
}

/* Young bytes the calling thread counted and has not yet added to
 * gc_young.bytes: one shared counter changed at every list growth by every
 * thread would move its cache line between processors all the time. */
static __thread int64_t gc_young_bytes_pending = 0;
#define GC_YOUNG_BYTES_BATCH (64 << 10)

void gc_young_bytes_flush(void) {
    if (gc_young_bytes_pending == 0) return;
    __atomic_add_fetch(&gc_young.bytes, gc_young_bytes_pending, __ATOMIC_RELAXED);
    gc_young_bytes_pending = 0;
    gc_alloc_granted -= gc_alloc_credit;
    gc_alloc_credit = 0;
}

int64_t gc_young_bytes_now(void) { return __atomic_load_n(&gc_young.bytes, __ATOMIC_RELAXED) + gc_young_bytes_pending; }

void gc_count_young_bytes(int64_t bytes) {
    gc_young_bytes_pending += bytes;
    if (gc_young_bytes_pending >= GC_YOUNG_BYTES_BATCH || gc_young_bytes_pending <= -GC_YOUNG_BYTES_BATCH)
        gc_young_bytes_flush();
}

/* ---- blocks allocated old ---- */

gc_tenured_count gc_tenured = {0};
/* The calling thread's bytes allocated old not yet added to gc_tenured (see
 * gc_tenured_flush), and its allocations old since it last applied the
 * collection rule. */
static __thread int64_t gc_tenured_pending = 0;
static __thread int32_t gc_tenured_unruled = 0;

void gc_tenured_flush(void) {
    if (gc_tenured_pending == 0) return;
    __atomic_add_fetch(&gc_tenured.bytes, gc_tenured_pending, __ATOMIC_RELAXED);
    gc_tenured_pending = 0;
}

void *gc_alloc_tenured(uint64_t n, uint64_t hdr_bits) {
    if (hdr_bits & ~GC_HDR_TEXT) kvor_panic("gc_alloc_tenured: bloco com referencias");
    /* As at every allocation, a stop requested meanwhile is let in. */
    if (++gc_tenured_unruled >= GC_TENURED_RULE_EVERY || !gc_my_cache ||
        __atomic_load_n(&gc_stop_requested, __ATOMIC_RELAXED)) {
        gc_tenured_unruled = 0;
        gc_maybe_collect();
    }
    void *p = gc_heap_alloc(n, hdr_bits | KVOR_HDR_OLD);
    int64_t bytes = (int64_t)gc_heap_block_bytes(p);
    gc_tenured_pending += bytes;
    /* A large block's bytes were counted young: they count old instead. */
    if (!gc_span_of(p)) gc_count_young_bytes(-bytes);
    return p;
}

/* The allocations made on credit since the last grant; the credit ends. */
int64_t gc_alloc_take_used(void) {
    int64_t used = gc_alloc_granted - gc_alloc_credit;
    gc_alloc_credit = gc_alloc_granted = 0;
    return used;
}


/* The allocation rule and the heap, for whatever the fast path does not serve.
 * It has the exported functions' calling convention: so has the entry, whose
 * fast path then calls nothing that clobbers what that convention keeps. */
static KVOR_API __attribute__((noinline)) void *gc_alloc_slow(uint64_t n, uint64_t hdr_bits) {
    gc_maybe_collect();
    return gc_heap_alloc(n, hdr_bits);
}

/* A new registered block of n payload bytes: a block of up to 128 bytes from
 * the calling thread's span while it has credit and no stop is requested,
 * everything else through the collection rule. */
KVOR_API void *gc_alloc_managed(uint64_t n, uint64_t hdr_bits) {
    gc_tcache *tc = gc_my_cache;
    if (__builtin_expect(gc_alloc_credit > 0 && tc && n <= 128, 1) &&
        !__atomic_load_n(&gc_stop_requested, __ATOMIC_RELAXED)) {
        gc_span *s = tc->cur[gc_class_of_words[(n + 7) >> 3]];
        void *p = NULL;
        if (s && s->free) {
            p = s->free;
            void *next = *(void **)p;
            s->free = next;
            if (next) __builtin_prefetch(next, 1, 3);
        } else if (s && s->bump < s->nslots) {
            p = gc_slot_take_fresh(s);
        }
        if (p) {
            gc_alloc_credit--;
            if (!(hdr_bits & GC_HDR_TEXT)) gc_slot_clear_small(p, n);
            return gc_block_init(p, n, hdr_bits);
        }
    }
    return gc_alloc_slow(n, hdr_bits);
}

uint64_t gc_heap_block_bytes(const void *p) {
    gc_span *s = gc_span_of(p);
    return s ? s->slot : (KVOR_BLOCK_HDR(p) & KVOR_HDR_SIZE_MASK) + GC_BLOCK_HDR_BYTES;
}

/* Frees a block whose header is already cleared of GC_HDR_LIVE or about to be:
 * a slot goes back to its span, a large block of the heap to the system. The
 * caller holds gc_lock for large blocks. */
void gc_heap_release_block(void *p) {
    gc_span *s = gc_span_of(p);
    if (s) {
        uint64_t hdr = gc_claim_hdr(p);
        if (hdr) gc_slot_give(s, p, (hdr & KVOR_HDR_OLD) != 0);
        return;
    }
    gc_large_entry *e = gc_large_find(p);
    if (!e) return;
    int own = e->own;
    gc_large_drop(e);
    uint64_t hdr = KVOR_BLOCK_HDR(p);
    if ((hdr & GC_HDR_LIVE) && GC_HDR_CLASS_OF(hdr) >= GC_CLASS_CONTAINER_MIN) gc_container_release(p, hdr);
    if (own) {
        KVOR_BLOCK_HDR(p) = 0;
        free((char *)p - GC_BLOCK_HDR_BYTES);
    } else {
        KVOR_BLOCK_HDR(p) &= ~GC_HDR_LIVE;
    }
}

/* Registers a block allocated elsewhere (under gc_lock); a slot of a span is
 * marked in its young map, since the block may be registered young. */
void gc_heap_adopt(void *p) {
    gc_heap_init();
    KVOR_BLOCK_HDR(p) |= GC_HDR_LIVE;
    gc_span *s = gc_span_of(p);
    if (s) gc_span_map_slot(s, p);
    else gc_large_add(p, 0);
}

/* Forgets a block without freeing it (under gc_lock). */
void gc_heap_disown(void *p) {
    KVOR_BLOCK_HDR(p) &= ~GC_HDR_LIVE;
    gc_span *s = gc_span_of(p);
    if (s) {
        gc_span_map_slot(s, p);
        return;
    }
    gc_large_entry *e = gc_large_find(p);
    if (e) gc_large_drop(e);
}

/* ---- walking (under gc_lock, with no other thread allocating) ---- */

void gc_heap_for_each_span(void (*fn)(gc_span *s, void *ctx), void *ctx) {
    for (uint64_t off = 0; off < gc_range.top; off += GC_SPAN_BYTES) {
        gc_span *s = &gc_range.spans[off >> GC_SPAN_SHIFT];
        if (s->cls) fn(s, ctx);
    }
}

/* Calls fn for every registered block of span s; inlined where fn is known, so
 * that a sweep makes no call per block. */
inline __attribute__((always_inline)) void gc_span_each_block(gc_span *s, void (*fn)(void *p, void *ctx),
                                                                     void *ctx) {
    char *slot = gc_span_start(s) + GC_BLOCK_HDR_BYTES;
    for (uint32_t i = 0, n = __atomic_load_n(&s->bump, __ATOMIC_RELAXED); i < n; i++, slot += s->slot)
        if (__atomic_load_n(&KVOR_BLOCK_HDR(slot), __ATOMIC_ACQUIRE) & GC_HDR_LIVE) fn(slot, ctx);
}

void gc_span_for_each_block(gc_span *s, void (*fn)(void *p, void *ctx), void *ctx) { gc_span_each_block(s, fn, ctx); }

/* After a sweep of span s: `live` registered blocks remain. An empty span
 * without owner goes back to the free-span list; one with room goes on its
 * class's partial list. */
void gc_span_after_sweep(gc_span *s, uint32_t live) {
    s->nfree = s->nslots - live;
    if (gc_span_owner(s)) return;
    if (live == 0) {
        gc_span_retire(s);
    } else if (s->free || s->bump < s->nslots) {
        gc_partial_push(s);
    }
}

/* Leaves span s, young and filled by a thread that is stopped or collecting,
 * to that thread to sweep once the world runs again (under gc_lock, by a
 * collection with every other mutator stopped); 0 when its filler has ended. */
int gc_span_defer(gc_span *s) {
    gc_tcache *tc = s->filler;
    gc_tcache *owner = gc_span_owner(s);
    if (!tc || !s->cls || (owner && owner != tc)) return 0;
    gc_tcache *t = gc_tcaches;
    while (t && t != tc) t = t->next;
    if (!t) return 0;
    gc_partial_unlink(s);
    s->unswept = 1;
    s->lazy_clean = 0;
    s->pending_next = tc->pending;
    __atomic_store_n(&tc->pending, s, __ATOMIC_RELAXED);
    return 1;
}

gc_span *gc_heap_pending_take(void) {
    gc_tcache *tc = gc_my_cache;
    return tc ? __atomic_exchange_n(&tc->pending, NULL, __ATOMIC_SEQ_CST) : NULL;
}

int gc_heap_has_pending(void) {
    gc_tcache *tc = gc_my_cache;
    return tc && __atomic_load_n(&tc->pending, __ATOMIC_RELAXED) != NULL;
}

void gc_heap_pending_forget(void) {
    for (gc_tcache *tc = gc_tcaches; tc; tc = tc->next) __atomic_store_n(&tc->pending, NULL, __ATOMIC_SEQ_CST);
}

void gc_span_after_late_sweep(gc_span *s, uint32_t live, uint32_t young_left) {
    s->nfree = s->nslots - live;
    /* A span its owner allocates young blocks from may receive them at any time. */
    int owned = gc_span_owner(s) != NULL;
    s->lazy_clean = young_left == 0 && !(owned && !s->old_fill);
    __atomic_store_n(&s->unswept, 0, __ATOMIC_RELEASE);
    if (!owned && (s->free || s->bump < s->nslots)) gc_partial_push(s);
}

/* Frees a slot during a sweep; solo: no other thread may release the block
 * meanwhile, so the claim needs no atomic step, and the slot goes straight
 * onto its span's free list: either every other thread is stopped or runs no
 * code (under gc_lock; an owner pops its list only while it runs), or the
 * block is unreachable and the span the sweeping thread's own or nobody's (a
 * late sweep). */
inline __attribute__((always_inline)) void gc_span_free_slot(gc_span *s, void *p, int solo) {
    if (solo) {
        uint64_t hdr = KVOR_BLOCK_HDR(p);
        if (!(hdr & GC_HDR_LIVE)) return;
        KVOR_BLOCK_HDR(p) = hdr & ~GC_HDR_LIVE;
        if (GC_HDR_CLASS_OF(hdr) >= GC_CLASS_CONTAINER_MIN) gc_container_release(p, hdr);
    } else if (!gc_claim(p)) {
        return; /* its thread released it meanwhile */
    }
    gc_tcache *owner = gc_span_owner(s);
    if (gc_heap_nocache || (!solo && owner && owner != gc_my_cache)) {
        gc_slot_give(s, p, 0); /* the sweep settles its young map */
        if (gc_heap_nocache) __atomic_store_n(&KVOR_BLOCK_HDR(p), GC_HDR_SWEPT, __ATOMIC_RELAXED);
        return;
    }
    KVOR_BLOCK_HDR(p) = 0;
    *(void **)p = s->free;
    s->free = p;
}

/* Releases every thread cache's spans (at exit, under gc_lock). */
void gc_heap_release_caches(void) {
    for (gc_tcache *tc = gc_tcaches; tc; tc = tc->next) gc_cache_release_locked(tc);
}
