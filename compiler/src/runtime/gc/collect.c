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
 * - Lists and maps are promoted like objects by a minor collection that marks
 *   from roots (word blocks never are). Their references to young blocks are
 *   kept by cards, not the remembered set (gc/list_cards.c): every store that
 *   may put a young block into a list or map marks its card, a minor collection
 *   reads an old list or map only on its dirty cards (found through the index
 *   of old arrays by card), a young one of at least GC_LIST_CARDS_MIN_CAP items
 *   or slots of capacity on its dirty cards too, and after the sweep a card
 *   stays dirty exactly while an item on it names a block that stayed young.
 *   So a minor collection costs the young blocks and the cards stored since
 *   the last one, not the number of live or dead lists and maps, and the work
 *   on a list or map that only grows follows the entries stored, not its
 *   length times the collections.
 * - A minor sweep looks at the slots of the young spans that may hold young
 *   blocks (gc/heap.c, gc_span_each_young), never at the blocks it or an
 *   earlier collection promoted in place: its work follows the blocks made
 *   since the last collection, those that stay young, and the free slots.
 * - A block that holds no references may be allocated old (gc_alloc_tenured):
 *   minor collections pass over it like a promoted one, their sweeps over the
 *   spans its thread fills with such blocks (off the young list, gc/heap.c),
 *   and its bytes count towards the next major collection (gc_tenured, once
 *   the function that allocated it returns) instead of the next minor one.
 * - With no slot or permanent root at all, a block is live while its reference
 *   count is not 0; otherwise it is live when marked.
 * - A minor collection that leaves spans to their threads (below) promotes a
 *   survivor as it scans it (gc_promote_marked): every block is promoted or
 *   stays young before the world starts again, so a write barrier that runs
 *   afterwards sees each block's final generation. Any other minor collection
 *   promotes in its own sweep.
 * - An automatic minor collection that stopped the world sweeps no span that a
 *   live thread filled: it leaves each to that thread (gc_span_defer), which
 *   sweeps it as it leaves the stop (gc_sweep_late), beside the others' running
 *   code, before it allocates again. What such a sweep does is free the young
 *   blocks left unmarked and clear the marks of those that stay young, nothing
 *   that a running thread could observe. Every collection first sweeps the
 *   spans still unswept, as the collection that left them would have
 *   (gc_settle_late_sweeps), so its marking starts from clear marks.
 * - A collection started by an allocation also treats the allocating thread's
 *   stack words and registers as conservative roots: the operands of the
 *   runtime call that allocates are referenced from nowhere else. */
#include "gc.h"
#include "../core/core.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <sched.h>

void **grey_list = NULL;
size_t grey_count = 0, grey_cap = 64;
int64_t gc_collections = 0, gc_total_freed = 0, gc_last_freed = 0, gc_max_pause_ns = 0;
int32_t gc_in_collection = 0;
int32_t gc_minor_count_since_major = 0;
/* Collection settings, read from KVOR_GC_* once, by the first allocation or
 * collection. */
typedef struct gc_settings {
    int64_t block_threshold; /* KVOR_GC_ALLOC_THRESHOLD: blocks between automatic collections; -1 off */
    int block_adaptive;      /* the threshold is the default one: it grows with the stack scanned */
    int64_t nursery_bytes;   /* KVOR_GC_NURSERY_BYTES: bytes between automatic collections */
    int promo_age;           /* KVOR_GC_PROMO_AGE */
    int pressure;            /* KVOR_GC_PRESSURE */
    int conservative;        /* KVOR_GC_CONSERVATIVE */
    int nofree;              /* KVOR_GC_NOFREE */
    int trace;               /* KVOR_GC_TRACE */
    int debug;               /* KVOR_GC_DEBUG */
    int verify;              /* KVOR_GC_VERIFY: the heap verifier runs before and after every collection */
} gc_settings;

static gc_settings gc_cfg;
static pthread_once_t gc_cfg_once = PTHREAD_ONCE_INIT;

/* Old-generation bytes now, and the old bytes at which the next automatic
 * major collection runs (gc_major_trigger_next): what the last major
 * collection left alive plus a half of it, up to a whole of it as far as what
 * was promoted since the major before died old, but never below the level of
 * the one before. So a growing old generation, whose promoted blocks stay
 * alive, is collected each time it has grown by half (the marking of majors
 * stays within twice the bytes promoted between them), and a program whose
 * live data is built and dropped whole peaks at about one and a half times
 * that data; a program whose promoted blocks live a while and die old (lists
 * held by objects that are replaced) is collected when the old generation has
 * doubled, so each major collection frees at least what it marks instead of a
 * third of what it sweeps. Once a major collection has freed much, the old
 * generation refills the memory it already touched (no fresh pages, no kernel
 * zeroing) and is not traced again on the way, as a trigger at half the growth
 * of what was left would do at every step back up to its peak. */
static int64_t gc_old_bytes = 0, gc_major_trigger_bytes = 0;
/* What the last major collection left alive (the base the promotions since are counted from). */
static int64_t gc_old_bytes_left = 0;
#define GC_MAJOR_FLOOR_BYTES (16ll << 20)

int64_t gc_major_trigger_next(int64_t trigger, int64_t left_before, int64_t old_before, int64_t left) {
    int64_t promoted = old_before - left_before, died = old_before - left;
    if (died < 0) died = 0;
    if (promoted < died) promoted = died;
    /* The extra half of `left`, scaled by the share of the promoted bytes that died. */
    int64_t extra = promoted > 0 ? (int64_t)((double)(left / 2) * (double)died / (double)promoted) : 0;
    int64_t next = left + left / 2 + extra;
    return next > trigger ? next : trigger;
}

int64_t gc_major_trigger(void) { return gc_major_trigger_bytes; }

/* What the automatic rule reads at every check and only collections write: a
 * cache line apart from the counters that allocating threads change.
 * - minor_work: words the last minor collection traced and walked (see
 *   gc_collection_due);
 * - stack_words: words of the stack the last automatic minor collection scanned;
 * - tenured_limit: bytes allocated old (gc_tenured) at which the old
 *   generation reaches the level of the next major collection. */
static struct __attribute__((aligned(64))) {
    int64_t minor_work;
    uint64_t stack_words;
    int64_t tenured_limit;
} gc_rule = {0, 0, GC_MAJOR_FLOOR_BYTES};

/* Under gc_lock: old bytes now, those allocated old since the last collection included. */
static int64_t gc_old_bytes_now(void) { return gc_old_bytes + __atomic_load_n(&gc_tenured.bytes, __ATOMIC_RELAXED); }

/* Under gc_lock, at the end of every collection: where blocks allocated old make the next major one due. */
static void gc_rule_set_tenured_limit(void) {
    int64_t level = gc_major_trigger_bytes > GC_MAJOR_FLOOR_BYTES ? gc_major_trigger_bytes : GC_MAJOR_FLOOR_BYTES;
    __atomic_store_n(&gc_rule.tenured_limit, level - gc_old_bytes, __ATOMIC_RELAXED);
}

int64_t gc_now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static void gc_read_settings(void) {
    const char *v = getenv("KVOR_GC_ALLOC_THRESHOLD");
    gc_cfg.block_threshold = 32768;
    gc_cfg.block_adaptive = !v || !*v;
    if (v && *v) {
        long long t = atoll(v);
        gc_cfg.block_threshold = t > 0 ? t : -1;
    }
    v = getenv("KVOR_GC_NURSERY_BYTES");
    long long nb = v && *v ? atoll(v) : 0;
    gc_cfg.nursery_bytes = nb > 0 ? nb : (8ll << 20);
    v = getenv("KVOR_GC_PROMO_AGE");
    long long a = v && *v ? atoll(v) : 1;
    gc_cfg.promo_age = (a >= 1 && a <= 999999) ? (int)a : 1;
    gc_cfg.pressure = getenv("KVOR_GC_PRESSURE") != NULL;
    v = getenv("KVOR_GC_CONSERVATIVE");
    gc_cfg.conservative = !v || v[0] != '0';
    gc_cfg.nofree = getenv("KVOR_GC_NOFREE") != NULL;
    gc_cfg.trace = getenv("KVOR_GC_TRACE") != NULL;
    gc_cfg.debug = getenv("KVOR_GC_DEBUG") != NULL;
    v = getenv("KVOR_GC_VERIFY");
    gc_cfg.verify = v && *v && v[0] != '0';
}

static int gc_cfg_ready = 0;

static void gc_read_settings_once(void) {
    gc_read_settings();
    __atomic_store_n(&gc_cfg_ready, 1, __ATOMIC_RELEASE);
}

static const gc_settings *gc_settings_get(void) {
    if (!__atomic_load_n(&gc_cfg_ready, __ATOMIC_ACQUIRE)) pthread_once(&gc_cfg_once, gc_read_settings_once);
    return &gc_cfg;
}

int gc_has_roots(void) {
    return __atomic_load_n(&gc_stacks_traced, __ATOMIC_ACQUIRE) || gc_slot_root_count() + gc_perm_count > 0;
}

/* Under gc_lock: 1 when another thread may run generated code or allocate, so
 * that a collection needs every mutator stopped. */
static int gc_others_may_run(void) { return gc_tasks_active() > 0 || gc_mutators_run_elsewhere(); }

/* Under gc_lock, for a collection: 1 when no other thread can release a block
 * while it sweeps, so that the sweep may use plain stores. A collection runs
 * either with no other mutator able to run or with every one stopped, and a
 * stopped mutator touches no managed block until the world starts again. */
static int gc_sweep_alone(void) { return gc_world_stopped || !gc_others_may_run(); }

/* ---- marking primitives ---- */

/* 1 when no registered block carries a mark: every collection leaves its
 * survivors unmarked (old ones included), so the next one needs no pass that
 * clears marks. Marking outside a collection (a caller of the exported steps)
 * clears it. */
static int gc_marks_clean = 0;

/* Doubles the grey stack (creating it with 64 entries). */
static __attribute__((noinline)) void gc_grey_grow(void) {
    size_t cap = grey_list ? grey_cap * 2 : (grey_cap ? grey_cap : 64);
    void **grown = (void **)realloc(grey_list, cap * sizeof(void *));
    if (!grown) kvor_panic("grey_push: sem memoria");
    grey_list = grown;
    grey_cap = cap;
}

/* Marks p, unmarked, and pushes it on the grey stack. */
static inline __attribute__((always_inline)) void gc_grey_mark(void *p) {
    KVOR_BLOCK_HDR(p) |= KVOR_HDR_MARK;
    gc_marks_clean = 0;
    if (__builtin_expect(!grey_list || grey_count == grey_cap, 0)) gc_grey_grow();
    grey_list[grey_count++] = p;
}

void grey_push(void *p) {
    if (!p || (KVOR_BLOCK_HDR(p) & KVOR_HDR_MARK)) return;
    gc_grey_mark(p);
}

/* Words traced since the counter was last cleared (under gc_lock): the cost of
 * a collection's marking. */
static int64_t gc_traced_words = 0;
/* Entries of the index of old lists and maps by card (gc/list_cards.c) that the
 * running minor collection read a piece through or entered: each costs the
 * reads of a record, its header and its items, far apart in memory, where a
 * traced word costs a read next to the one before (see gc_collection_due). */
static int64_t gc_index_entries = 0;
#define GC_WORDS_PER_INDEX_ENTRY 64
/* What gc_minor_traced_words reports: gc_traced_words at the end of the last minor collection. */
static int64_t gc_last_traced_words = 0;

/* Set while a minor collection marks: a block in a span without young blocks
 * is old, and its references to young blocks are in the remembered set, so it
 * is passed over without reading its header. */
static int gc_minor_marking = 0;

/* The block being scanned whose young references must be remembered, or null:
 * during a minor collection a young block it will promote (a reference to a
 * block that stays young makes the promoted block remembered; every other
 * promoted block references only blocks promoted with it or old ones), during
 * a major collection that rebuilds the remembered set an old block (a
 * reference to any young block makes it remembered). */
static void *gc_scan_parent = NULL;
static int gc_minor_promo_age = 1;
static int gc_major_remembers = 0;
/* Set while a minor collection that decides liveness by marking marks: lists
 * and maps are promoted like other blocks (see gc_promotes_class). */
static int gc_minor_promotes_containers = 0;

/* 1 for the header of a list or map record: its references are items of an
 * array read by its cards once it is old, never through the remembered set. */
static inline int gc_is_carded(uint64_t hdr) {
    uint32_t c = GC_HDR_CLASS_OF(hdr);
    return c == GC_CLASS_LIST || c == GC_CLASS_MAP;
}

/* 1 when a minor collection promotes blocks of this header's class: every
 * class but word blocks (generated code stores into them with no barrier),
 * lists and maps only when liveness comes from marking (their items are then
 * read by their cards, which only such a collection settles). */
static inline int gc_promotes_class(uint64_t hdr, int containers) {
    uint32_t c = GC_HDR_CLASS_OF(hdr);
    return c < GC_CLASS_CONTAINER_MIN || (containers && c != GC_CLASS_WORDS);
}

/* Set while a minor collection that decides liveness by marking marks: a
 * survivor it promotes is made old as it is scanned. Its bytes are counted in
 * gc_mark_promoted_bytes until the sweep adds them to the old generation's. */
static int gc_promote_at_mark = 0;
static int64_t gc_mark_promoted_bytes = 0;

/* 1 when a young block with header hdr is not promoted by this minor collection. */
static inline __attribute__((always_inline)) int gc_stays_young(uint64_t hdr) {
    if (hdr & KVOR_HDR_OLD) return 0;
    if (!gc_promotes_class(hdr, gc_minor_promotes_containers) || (hdr & GC_HDR_PINNED)) return 1;
    return (int64_t)((hdr & GC_HDR_AGE_MASK) >> GC_HDR_AGE_SHIFT) + 1 < gc_minor_promo_age;
}

/* Makes young block p, with header hdr, old: it survived the marking of this
 * minor collection, which will not promote it again or trace it twice (a
 * minor collection passes over old blocks). */
static inline __attribute__((always_inline)) void gc_promote_marked(void *p, uint64_t hdr) {
    uint64_t fresh;
    do {
        fresh = (hdr & ~(KVOR_HDR_MARK | GC_HDR_PINNED | GC_HDR_AGE_MASK)) | KVOR_HDR_OLD;
    } while (!__atomic_compare_exchange_n(&KVOR_BLOCK_HDR(p), &hdr, fresh, 1, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
    gc_mark_promoted_bytes += (int64_t)gc_heap_block_bytes(p);
}

/* How a word names a block: exactly, conservatively, or as a word of a
 * thread's stack (conservatively, and it pins a young block during a minor
 * collection: see GC_HDR_PINNED). */
enum { GC_REF_CONSERVATIVE = 0, GC_REF_EXACT = 1, GC_REF_STACK = 2 };

/* Greys registered block p found in a word of `parent` (see gc_scan_parent);
 * conservative words (exact 0) also need the managed flag and a non-zero size. */
static inline __attribute__((always_inline)) void gc_grey_block(void *p, int exact, void *parent) {
    uint64_t hdr = KVOR_BLOCK_HDR(p);
    if (!(hdr & GC_HDR_LIVE)) return;
    if (exact == GC_REF_STACK) {
        exact = GC_REF_CONSERVATIVE;
        if (gc_minor_marking && !(hdr & (KVOR_HDR_OLD | GC_HDR_PINNED)) && (hdr & KVOR_HDR_MANAGED) &&
            (hdr & KVOR_HDR_SIZE_MASK))
            hdr = __atomic_or_fetch(&KVOR_BLOCK_HDR(p), GC_HDR_PINNED, __ATOMIC_RELAXED);
    }
    if (parent && (gc_major_remembers ? !(hdr & KVOR_HDR_OLD) : gc_stays_young(hdr)))
        gc_rem_insert(parent, "gc_rem_add: sem memoria");
    /* A minor collection never traces an old block: its references to young
     * blocks are in the remembered set or on dirty cards. */
    if (gc_minor_marking && (hdr & KVOR_HDR_OLD)) return;
    if (hdr & KVOR_HDR_MARK) return;
    if (!exact && (!(hdr & KVOR_HDR_MANAGED) || !(hdr & KVOR_HDR_SIZE_MASK))) return;
    if (hdr & GC_HDR_TEXT) {
        /* Nothing to scan: marked (or promoted), traced, never greyed. */
        if (gc_promote_at_mark && !gc_stays_young(hdr)) {
            gc_promote_marked(p, hdr);
            gc_traced_words++;
            return;
        }
        KVOR_BLOCK_HDR(p) |= KVOR_HDR_MARK;
        gc_marks_clean = 0;
        gc_traced_words++;
        return;
    }
    gc_grey_mark(p);
}

/* Marking reads the header of every block it is referred to, mostly a cache
 * miss: candidates wait in a small ring with their header prefetched, and are
 * greyed when a later candidate pushes them out or when the grey stack runs dry
 * (gc_prefetch_flush). The ring is empty whenever marking is not running. */
#define GC_PREFETCH_RING 16
typedef struct gc_prefetch_entry {
    void *p, *parent;
    int exact;
} gc_prefetch_entry;
static gc_prefetch_entry gc_prefetch_ring[GC_PREFETCH_RING];
static unsigned gc_prefetch_head = 0, gc_prefetch_len = 0;

static inline __attribute__((always_inline)) void gc_prefetch_add(void *p, int exact) {
    /* Slots are not line-aligned (an object of three words takes 40 bytes):
     * the header and the first payload words may sit on two lines. */
    __builtin_prefetch(&KVOR_BLOCK_HDR(p), 1, 3);
    __builtin_prefetch((const char *)p + 23, 0, 3);
    unsigned slot = (gc_prefetch_head + gc_prefetch_len) % GC_PREFETCH_RING;
    if (gc_prefetch_len == GC_PREFETCH_RING) {
        gc_prefetch_entry e = gc_prefetch_ring[slot];
        gc_prefetch_head = (gc_prefetch_head + 1) % GC_PREFETCH_RING;
        gc_prefetch_ring[slot] = (gc_prefetch_entry){p, gc_scan_parent, exact};
        gc_grey_block(e.p, e.exact, e.parent);
        return;
    }
    gc_prefetch_ring[slot] = (gc_prefetch_entry){p, gc_scan_parent, exact};
    gc_prefetch_len++;
}

/* Greys every waiting candidate; 1 when there was one. */
static int gc_prefetch_flush(void) {
    if (gc_prefetch_len == 0) return 0;
    while (gc_prefetch_len > 0) {
        gc_prefetch_entry e = gc_prefetch_ring[gc_prefetch_head];
        gc_prefetch_head = (gc_prefetch_head + 1) % GC_PREFETCH_RING;
        gc_prefetch_len--;
        gc_grey_block(e.p, e.exact, e.parent);
    }
    return 1;
}

/* Empties the grey stack and the ring: what an interrupted marking left is not
 * traced by the next one. */
static void gc_mark_reset(void) {
    grey_count = 0;
    gc_prefetch_len = 0;
}

static __attribute__((noinline)) void gc_grey_large(void *p, int exact) {
    if (gc_heap_contains(p)) gc_grey_block(p, exact, gc_scan_parent);
}

/* Greys the block a reference word names, if it is a registered block this
 * collection traces: during a minor collection a block in a span without young
 * blocks is old, and its references to young blocks are in the remembered set,
 * so it is passed over without reading its header. */
static inline __attribute__((always_inline)) void gc_grey_ref(uint64_t w, int exact) {
    if (w <= 0xFFFF || (w & 7)) return;
    void *p = (void *)(uintptr_t)w;
    /* The span and the slot come from the word's offset in the heap range. */
    uint64_t off = w - (uintptr_t)gc_range.base;
    if (off >= __atomic_load_n(&gc_range.top, __ATOMIC_ACQUIRE)) {
        gc_grey_large(p, exact);
        return;
    }
    const gc_span *s = &gc_range.spans[off >> GC_SPAN_SHIFT];
    uint64_t in = (off & (GC_SPAN_BYTES - 1)) - GC_BLOCK_HDR_BYTES;
    if (in >= GC_SPAN_BYTES) return;
    uint64_t i = (in * s->magic) >> 40;
    if (i * s->slot != in || i >= __atomic_load_n(&s->bump, __ATOMIC_RELAXED)) return;
    if (s->in_young || !gc_minor_marking) gc_prefetch_add(p, exact);
}

void visit_grey(void *p) { gc_grey_ref((uint64_t)(uintptr_t)p, 1); }

static void gc_visit_stack_word(uint64_t w) { gc_grey_ref(w, GC_REF_STACK); }

/* Walks the words of block p that may hold references: the bitmap words of its
 * class descriptor exactly and the words past the bitmap conservatively, or the
 * first 64 words conservatively without a descriptor. Stops early when `fn`
 * returns non-zero and returns that value. */
/* Calls fn(word, 1) for the n words from w; stops early like gc_walk_obj. */
static int gc_walk_words(const uint64_t *w, size_t n, int (*fn)(uint64_t w, int exact)) {
    for (size_t i = 0; i < n; i++) {
        int r = fn(w[i], 1);
        if (r) return r;
    }
    return 0;
}

/* The references of a container block (see GC_CLASS_LIST). */
static int gc_walk_container(void *p, uint32_t c, size_t words, int (*fn)(uint64_t w, int exact)) {
    if (c == GC_CLASS_LIST) {
        const kvor_list *l = (const kvor_list *)p;
        return l->items && l->len > 0 ? gc_walk_words((const uint64_t *)l->items, (size_t)l->len, fn) : 0;
    }
    if (c == GC_CLASS_MAP) {
        const kvor_map *m = (const kvor_map *)p;
        for (int64_t i = 0; m->slots && i < m->cap; i++) {
            if (m->slots[i].hash <= KVOR_MAP_DELETED) continue;
            int r = fn((uint64_t)m->slots[i].key, 1);
            if (!r) r = fn((uint64_t)m->slots[i].value, 1);
            if (r) return r;
        }
        return 0;
    }
    return gc_walk_words((const uint64_t *)p, words, fn);
}

static int gc_walk_obj(void *p, int (*fn)(uint64_t w, int exact)) {
    uint64_t hdr = KVOR_BLOCK_HDR(p);
    if (hdr & GC_HDR_TEXT) return 0;
    size_t words = (size_t)((hdr & KVOR_HDR_SIZE_MASK) / 8);
    uint32_t c = (uint32_t)((hdr & KVOR_HDR_CLASS_MASK) >> KVOR_HDR_CLASS_SHIFT);
    const uint64_t *w = (const uint64_t *)p;
    if (c >= GC_CLASS_CONTAINER_MIN) return gc_walk_container(p, c, words, fn);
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
    gc_grey_ref(w, exact);
    return 0;
}

/* Greys the n words from w (the hot loop of lists and word blocks). */
static void gc_grey_words(const int64_t *w, int64_t n) {
    for (int64_t i = 0; i < n; i++) gc_grey_ref((uint64_t)w[i], 1);
}


/* Set while a minor collection that decides liveness by marking marks: a list
 * of at least GC_LIST_CARDS_MIN_CAP items is read on its dirty cards only (see
 * gc/list_cards.c), and the cards read are settled after the sweep. */
static int gc_list_cards_on = 0;

/* Greys the items on dirty cards of the len items from `items`; returns the
 * words read. */
static int64_t gc_grey_dirty_items(const int64_t *items, int64_t len) {
    int64_t scanned = 0;
    const int64_t *end = items + len;
    const int64_t group = GC_LIST_CARD_GROUP * (GC_LIST_CARD_BYTES / 8);
    for (const int64_t *at = items; at < end;) {
        /* A list that only grows has its dirty cards at its end: clean ones
         * are passed over a group at a time. */
        if (gc_list_cards_group_clean(at) && end - at >= group) {
            at += group;
            continue;
        }
        const int64_t *next = (const int64_t *)(((uintptr_t)at | (GC_LIST_CARD_BYTES - 1)) + 1);
        if (next > end) next = end;
        if (gc_list_card_dirty(at)) {
            gc_grey_words(at, next - at);
            gc_list_part_scanned(at, (size_t)(next - at));
            scanned += next - at;
        }
        at = next;
    }
    return scanned;
}

/* Greys the keys and values of the used slots among the n from `slots`. */
static void gc_grey_slots(const kvor_map_slot *slots, int64_t n) {
    for (int64_t i = 0; i < n; i++) {
        if (slots[i].hash <= KVOR_MAP_DELETED) continue;
        gc_grey_ref((uint64_t)slots[i].key, 1);
        gc_grey_ref((uint64_t)slots[i].value, 1);
    }
}

/* Greys the slots on dirty cards of the cap slots from `slots` (a slot is on
 * the card of its first word); returns the words read. */
static int64_t gc_grey_dirty_slots(const kvor_map_slot *slots, int64_t cap) {
    const size_t size = sizeof(kvor_map_slot);
    uintptr_t base = (uintptr_t)slots, end = base + (uintptr_t)cap * size;
    int64_t scanned = 0;
    for (uintptr_t at = base; at < end;) {
        uintptr_t next = (at | (GC_LIST_CARD_BYTES - 1)) + 1;
        if (gc_list_cards_group_clean((const void *)at) && end - at >= GC_LIST_CARD_GROUP * GC_LIST_CARD_BYTES) {
            next = at + GC_LIST_CARD_GROUP * GC_LIST_CARD_BYTES;
        } else if (gc_list_card_dirty((const void *)at)) {
            /* The slots whose first word lies in [at, next). */
            int64_t first = (int64_t)((at - base + size - 1) / size);
            int64_t last = (int64_t)(((next < end ? next : end) - base + size - 1) / size);
            gc_grey_slots(slots + first, last - first);
            gc_map_part_scanned(slots + first, (size_t)(last - first));
            scanned += 3 * (last - first);
        }
        at = next;
    }
    return scanned;
}

/* The piece [lo, hi) of old list or map `owner`'s array on one dirty card
 * (gc_list_owners_scan), or of one promoted now: greys the items up to the
 * list's length (the map's used slots whose first word lies there) and hands
 * the piece to the settling of the cards, an empty one as well (so that a card
 * whose pieces hold nothing young is cleared). */
static void gc_scan_owner_piece(const void *owner, uintptr_t lo, uintptr_t hi) {
    if (GC_HDR_CLASS_OF(KVOR_BLOCK_HDR(owner)) == GC_CLASS_LIST) {
        const kvor_list *l = (const kvor_list *)owner;
        uintptr_t end = (uintptr_t)(l->items + l->len);
        int64_t n = hi < end ? (int64_t)(hi - lo) / 8 : lo < end ? (int64_t)(end - lo) / 8 : 0;
        gc_grey_words((const int64_t *)lo, n);
        gc_list_part_scanned((const int64_t *)lo, (size_t)n);
        gc_traced_words += 1 + n;
        gc_index_entries++;
        return;
    }
    const kvor_map *m = (const kvor_map *)owner;
    const size_t size = sizeof(kvor_map_slot);
    uintptr_t base = (uintptr_t)m->slots;
    int64_t first = (int64_t)((lo - base + size - 1) / size), last = (int64_t)((hi - base + size - 1) / size);
    if (last > m->cap) last = m->cap;
    if (last <= first) {
        gc_list_part_scanned((const int64_t *)lo, 0);
        return;
    }
    gc_grey_slots(m->slots + first, last - first);
    gc_map_part_scanned(m->slots + first, (size_t)(last - first));
    gc_traced_words += 1 + 3 * (last - first);
    gc_index_entries++;
}

/* The lists and maps the running minor collection promotes, entered under
 * their cards once its sweep has made them old. */
static void **gc_promoted_containers = NULL;
static size_t gc_promoted_len = 0, gc_promoted_cap = 0;

/* A young list or map that this minor collection promotes: its items are read
 * as for an old one on all its cards (a large one on its dirty cards: the
 * others name no young block), so that the settling keeps dirty exactly the
 * cards where it names a block that stays young. */
static void gc_scan_promoted_container(void *p) {
    if (gc_promoted_len == gc_promoted_cap) {
        size_t cap = gc_promoted_cap ? gc_promoted_cap * 2 : 256;
        void **grown = (void **)realloc(gc_promoted_containers, cap * sizeof *grown);
        if (!grown) kvor_panic("gc: sem memoria para listas promovidas");
        gc_promoted_containers = grown;
        gc_promoted_cap = cap;
    }
    gc_promoted_containers[gc_promoted_len++] = p;
    uint64_t hdr = KVOR_BLOCK_HDR(p);
    const kvor_list *l = (const kvor_list *)p;
    const kvor_map *m = (const kvor_map *)p;
    int64_t cap = GC_HDR_CLASS_OF(hdr) == GC_CLASS_LIST ? l->cap : m->cap;
    if (cap >= GC_LIST_CARDS_MIN_CAP) {
        gc_scan_obj(p);
        return;
    }
    gc_traced_words += 1 + (int64_t)((hdr & KVOR_HDR_SIZE_MASK) / 8);
    size_t bytes = gc_container_array_bytes(p, hdr);
    if (!bytes) return;
    uintptr_t lo = GC_HDR_CLASS_OF(hdr) == GC_CLASS_LIST ? (uintptr_t)l->items : (uintptr_t)m->slots;
    for (uintptr_t at = lo, end = lo + bytes; at < end;) {
        uintptr_t next = (at | (GC_LIST_CARD_BYTES - 1)) + 1;
        if (next > end) next = end;
        gc_scan_owner_piece(p, at, next);
        at = next;
    }
}

/* After the sweep: the lists and maps promoted are old now (a block pinned
 * meanwhile stayed young); each is entered under its cards. Returns the bytes
 * of their arrays, which join the old generation. */
static int64_t gc_enter_promoted_containers(void) {
    int64_t bytes = 0;
    for (size_t i = 0; i < gc_promoted_len; i++) {
        void *p = gc_promoted_containers[i];
        uint64_t hdr = KVOR_BLOCK_HDR(p);
        if (!(hdr & GC_HDR_LIVE) || !(hdr & KVOR_HDR_OLD)) continue;
        gc_list_owner_add_promoted(p, hdr);
        size_t array = gc_container_array_bytes(p, hdr);
        gc_index_entries += 1 + (int64_t)(array / GC_LIST_CARD_BYTES);
        bytes += (int64_t)array;
    }
    gc_promoted_len = 0;
    return bytes;
}

void gc_scan_obj(void *p) {
    if (!p) return;
    uint64_t hdr = KVOR_BLOCK_HDR(p);
    uint32_t c = GC_HDR_CLASS_OF(hdr);
    if (hdr & GC_HDR_TEXT) {
        gc_traced_words++;
        return;
    }
    gc_traced_words += 1 + (int64_t)((hdr & KVOR_HDR_SIZE_MASK) / 8);
    if (c == GC_CLASS_LIST) {
        const kvor_list *l = (const kvor_list *)p;
        if (l->items && gc_list_cards_on && l->cap >= GC_LIST_CARDS_MIN_CAP) {
            gc_traced_words += l->len / (GC_LIST_CARD_BYTES / 8) + gc_grey_dirty_items(l->items, l->len);
        } else if (l->items) {
            gc_grey_words(l->items, l->len);
            gc_traced_words += l->len;
        }
    } else if (c == GC_CLASS_MAP) {
        const kvor_map *m = (const kvor_map *)p;
        if (m->slots && gc_list_cards_on && m->cap >= GC_LIST_CARDS_MIN_CAP) {
            gc_traced_words += m->cap * (int64_t)sizeof(kvor_map_slot) / GC_LIST_CARD_BYTES +
                               gc_grey_dirty_slots(m->slots, m->cap);
        } else if (m->slots) {
            gc_grey_slots(m->slots, m->cap);
            gc_traced_words += 3 * m->cap;
        }
    } else if (c == GC_CLASS_WORDS) {
        gc_grey_words((const int64_t *)p, (int64_t)((hdr & KVOR_HDR_SIZE_MASK) / 8));
    } else if (c != 0 && c < GC_CLASS_CONTAINER_MIN && (int32_t)c <= class_desc_count && class_desc_table[c].bitmap) {
        /* An object of a class: the words its bitmap names exactly, the words
         * past the bitmap conservatively (as gc_walk_obj walks them). */
        const class_desc *d = &class_desc_table[c];
        const uint64_t *w = (const uint64_t *)p;
        size_t words = (size_t)((hdr & KVOR_HDR_SIZE_MASK) / 8);
        size_t exact = (size_t)d->bitmap_bytes * 8 < words ? (size_t)d->bitmap_bytes * 8 : words;
        for (size_t i = 0; i < exact; i++)
            if ((d->bitmap[i / 8] >> (i % 8)) & 1) gc_grey_ref(w[i], 1);
        for (size_t i = exact; i < words; i++) gc_grey_ref(w[i], 0);
    } else {
        gc_walk_obj(p, gc_grey_word);
    }
}

/* 1 when the word is a registered young block. */
static int gc_word_is_young(uint64_t w, int exact) {
    (void)exact;
    if (!w || (w & 7)) return 0;
    void *p = (void *)(uintptr_t)w;
    /* A young block lies in a span on the young list or among the large
     * blocks: of a word into any other span, no block header is read (the
     * items of a long split's list name parts in spans of their own). */
    const gc_span *s = gc_heap_span_of_word(p);
    if (s && !s->in_young) return 0;
    return gc_heap_contains(p) && !(KVOR_BLOCK_HDR(p) & KVOR_HDR_OLD);
}

static int gc_word_young(uint64_t w) { return gc_word_is_young(w, 1); }

int64_t gc_minor_traced_words(void) { return __atomic_load_n(&gc_last_traced_words, __ATOMIC_RELAXED); }

static void gc_visit_root(void **r) {
    if (!r) return;
    if (gc_heap_contains(r)) {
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
    while (grey_count > 0 || gc_prefetch_flush()) {
        while (grey_count > 0) {
            if (scanned == n) {
                gc_lock_release();
                return 0;
            }
            void *p = grey_list[--grey_count];
            uint64_t hdr = KVOR_BLOCK_HDR(p);
            gc_scan_parent = gc_major_remembers && (hdr & KVOR_HDR_OLD) && !gc_is_carded(hdr) ? p : NULL;
            gc_scan_obj(p);
            scanned++;
        }
    }
    gc_scan_parent = NULL;
    gc_lock_release();
    return 1;
}

static void gc_drain(void) {
    while (!kvor_gc_step(4096)) {
    }
}

/* Drains the grey stack of a minor collection (under gc_lock), remembering
 * each block to be promoted that references a block that stays young (a list
 * or map to be promoted keeps such items on dirty cards instead). */
static void gc_drain_minor(void) {
    while (grey_count > 0 || gc_prefetch_flush()) {
        while (grey_count > 0) {
            void *p = grey_list[--grey_count];
            uint64_t hdr = KVOR_BLOCK_HDR(p);
            int promoted = !(hdr & KVOR_HDR_OLD) && !gc_stays_young(hdr);
            if (promoted && gc_promote_at_mark) gc_promote_marked(p, hdr);
            if (promoted && gc_is_carded(hdr)) {
                gc_scan_promoted_container(p);
                continue;
            }
            gc_scan_parent = promoted ? p : NULL;
            gc_scan_obj(p);
            gc_scan_parent = NULL;
        }
    }
}

/* The top (highest address) of the calling thread's stack, 0 when unknown. */
uintptr_t gc_stack_base(void) {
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
 * keeps between frames and words never written: a memory checker is told that
 * the copy of each word is defined, so that it does not report the scan itself. */
__attribute__((no_sanitize_address)) void gc_push_stack_range(uintptr_t lo, uintptr_t hi) {
    uintptr_t b = (lo + 7) & ~(uintptr_t)7;
    for (uintptr_t a = b; a + 8 <= hi; a += 8) {
        uint64_t w = *(const uint64_t *)a;
        VALGRIND_MAKE_MEM_DEFINED(&w, sizeof w);
        /* Optimised code may keep only an address inside a block (an element
         * of a tuple, a field) while the block is in use. */
        void *start = gc_heap_slot_holding((uintptr_t)w);
        gc_visit_stack_word(start ? (uint64_t)(uintptr_t)start : w);
    }
}

/* The calling thread's stack words between begin and end (at most up to its base). */
void gc_push_stack_words(void *begin, void *end) {
    uintptr_t e = (uintptr_t)end;
    uintptr_t base = gc_stack_base();
    if (base && base < e) e = base;
    gc_push_stack_range((uintptr_t)begin, e);
}

KVOR_API void kvor_gc_push_stack(void *begin, void *end) {
    gc_lock_acquire();
    gc_push_stack_words(begin, end);
    gc_lock_release();
}

/* ---- sweeping helpers ---- */

static void gc_count_block_any(void *p, void *ctx) {
    (void)p;
    (*(size_t *)ctx)++;
}

/* Keeps in the remembered set exactly the registered blocks that reference a
 * young block, lists and maps aside (their cards keep their items); entries
 * of blocks freed by the sweep (header 0) drop out. */
static void gc_rem_refilter(void) {
    size_t i = 0;
    while (i < gc_rem_count) {
        void *p = gc_remembered[i];
        uint64_t hdr = KVOR_BLOCK_HDR(p);
        if ((hdr & GC_HDR_LIVE) && (hdr & KVOR_HDR_REM) && !gc_is_carded(hdr) && gc_walk_obj(p, gc_word_is_young)) {
            i++;
            continue;
        }
        if (hdr & GC_HDR_LIVE) KVOR_BLOCK_HDR(p) &= ~KVOR_HDR_REM;
        gc_remembered[i] = gc_remembered[--gc_rem_count];
    }
}

static void gc_rem_if_young_refs(void *p, void *ctx) {
    (void)ctx;
    uint64_t hdr = KVOR_BLOCK_HDR(p);
    if ((hdr & KVOR_HDR_OLD) && !gc_is_carded(hdr) && gc_walk_obj(p, gc_word_is_young))
        gc_rem_insert(p, "gc_rem_add: sem memoria");
}

static void gc_rem_span(gc_span *s, void *ctx) { gc_span_for_each_block(s, gc_rem_if_young_refs, ctx); }

/* After a full trace the old generation is all marked again: remember every old
 * block that references a young one. */
static void gc_rem_rebuild(void) {
    gc_rem_clear();
    gc_heap_for_each_span(gc_rem_span, NULL);
    gc_heap_for_each_large(gc_rem_if_young_refs, NULL);
}

static void gc_update_stats(int64_t freed, int64_t start_ns) {
    int64_t pause = gc_now_ns() - start_ns;
    __atomic_add_fetch(&gc_collections, 1, __ATOMIC_RELAXED);
    gc_total_freed += freed;
    gc_last_freed = freed;
    if (pause > gc_max_pause_ns) gc_max_pause_ns = pause;
}

/* The roots, the stacks' words among them: the stopped mutators' with
 * `roots`, and the calling thread's in [stack_lo, stack_hi) when given. */
static void gc_grey_roots(int roots, void *stack_lo, void *stack_hi) {
    gc_for_each_root(gc_visit_root);
    if (roots) gc_ext_mark_all();
    gc_mark_stacks(roots, stack_lo, stack_hi);
}

/* ---- sweeping ---- */

/* Each worker of a shared sweep counts into a state of its own at every block:
 * states sit on cache lines of their own, or the workers' counting would move
 * lines between their processors all the time. */
typedef struct __attribute__((aligned(64))) gc_sweep_state {
    int major;           /* 0: young blocks only */
    int roots;           /* liveness by mark (1) or by count (0) */
    int promo;           /* minor: age at which a survivor is promoted */
    int nofree;          /* minor: dead blocks are forgotten, not freed */
    int containers;      /* minor: lists and maps are promoted too (gc_promotes_class) */
    int solo;            /* no other thread may release a block meanwhile: plain stores */
    int defer;           /* minor: spans that live threads filled are left to them (gc_span_defer) */
    int late;            /* a late sweep: a dead block is unreachable, so no thread can release it meanwhile */
    int64_t freed;
    int64_t old_bytes;   /* bytes of the old blocks left */
    int64_t looked;      /* slots looked at */
    pthread_mutex_t *lists; /* while helpers sweep beside: guards the heap's span lists */
    uint32_t live;       /* registered blocks left in the current span */
    uint32_t young_left; /* young blocks left in the current span */
    gc_span *span;       /* null for large blocks */
    gc_span *young;      /* the young list being rebuilt */
    void **frees;        /* a helper's item and slot arrays left to the collecting thread */
    size_t frees_len, frees_cap;
} gc_sweep_state;

/* Set (under gc_lock) once a collection has left a span to its thread: until
 * the next collection settles the late sweeps, none has anything to settle. */
static int gc_late_left = 0;

/* The state of the shared sweep the calling thread works on, or null. */
static __thread gc_sweep_state *gc_sweep_helping = NULL;

/* The C library frees memory into the arena of the thread that allocated it,
 * under that arena's lock: workers of a shared sweep that freed the arrays of
 * a thread's dead lists at once would queue on its lock. A worker frees the
 * arrays of the blocks in the spans that it filled itself (its own arena, and
 * its own cache of free chunks, which its next lists reuse); it leaves the
 * others to the collecting thread, which frees them after the sweep. */
void gc_free_array(void *a) {
    gc_sweep_state *st = gc_sweep_helping;
    if (!a) return;
    if (st && !(st->span && gc_heap_my_cache() && st->span->filler == gc_heap_my_cache())) {
        if (st->frees_len == st->frees_cap) {
            size_t cap = st->frees_cap ? st->frees_cap * 2 : 1024;
            void **grown = (void **)realloc(st->frees, cap * sizeof *grown);
            if (grown) {
                st->frees = grown;
                st->frees_cap = cap;
            }
        }
        if (st->frees_len < st->frees_cap) {
            st->frees[st->frees_len++] = a;
            return;
        }
    }
    free(a);
}

/* Replaces a block's header unless its thread released the block meanwhile;
 * with no other thread running, nobody can. */
static inline __attribute__((always_inline)) int gc_hdr_update(const gc_sweep_state *st, void *p, uint64_t old,
                                                               uint64_t fresh) {
    if (st->solo) {
        KVOR_BLOCK_HDR(p) = fresh;
        return 1;
    }
    return __atomic_compare_exchange_n(&KVOR_BLOCK_HDR(p), &old, fresh, 0, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
}

static inline __attribute__((always_inline)) void gc_sweep_block(void *p, void *ctx) {
    gc_sweep_state *st = (gc_sweep_state *)ctx;
    uint64_t hdr = __atomic_load_n(&KVOR_BLOCK_HDR(p), __ATOMIC_ACQUIRE);
    int old = (hdr & KVOR_HDR_OLD) != 0;
    if (!st->major && old) {
        st->live++;
        return;
    }
    if (st->roots ? (hdr & KVOR_HDR_MARK) != 0 : KVOR_BLOCK_RC(p) != 0) {
        st->live++;
        if (old) {
            st->old_bytes += st->span ? (int64_t)st->span->slot : (int64_t)gc_heap_block_bytes(p);
            if (gc_is_carded(hdr)) st->old_bytes += (int64_t)gc_container_array_bytes(p, hdr);
            /* Survivors leave unmarked: the next major collection needs no
             * pass that clears marks. */
            if (hdr & KVOR_HDR_MARK) gc_hdr_update(st, p, hdr, hdr & ~KVOR_HDR_MARK);
            return;
        }
        /* Young survivors leave unmarked (so that the next minor collection
         * traces through them) and unpinned. */
        uint64_t fresh = hdr & ~(KVOR_HDR_MARK | GC_HDR_PINNED);
        if (!st->major && gc_promotes_class(hdr, st->containers)) {
            uint64_t age = ((fresh & GC_HDR_AGE_MASK) >> GC_HDR_AGE_SHIFT) + 1;
            if ((int64_t)age >= st->promo && !(hdr & GC_HDR_PINNED)) {
                /* Marking remembered the promoted blocks that reference blocks
                 * staying young; without marking, liveness came from counts
                 * and the refilter decides. */
                if (gc_hdr_update(st, p, hdr, (fresh & ~GC_HDR_AGE_MASK) | KVOR_HDR_OLD)) {
                    st->old_bytes += st->span ? (int64_t)st->span->slot : (int64_t)gc_heap_block_bytes(p);
                    if (!st->roots) gc_rem_insert(p, "gc_rem_add: sem memoria");
                }
                return;
            }
            if (age > 255) age = 255;
            fresh = (fresh & ~GC_HDR_AGE_MASK) | (age << GC_HDR_AGE_SHIFT);
        }
        gc_hdr_update(st, p, hdr, fresh);
        st->young_left++;
        return;
    }
    st->freed++;
    if (st->nofree) {
        gc_heap_disown(p);
        if (hdr & KVOR_HDR_REM) gc_rem_forget(p);
        return;
    }
    if (st->span) {
        /* A remembered entry drops out at the refilter. */
        gc_span_free_slot(st->span, p, st->solo || st->late);
    } else {
        if (hdr & KVOR_HDR_REM) gc_rem_forget(p);
        gc_heap_release_block(p);
    }
}

/* Slots the last collection's sweep looked at in spans (late sweeps aside). */
int64_t gc_last_sweep_slots = 0;

/* A major sweep looks at every slot handed out, a minor one at those that may
 * hold young blocks (gc_span_each_young), and counts those it passed over as
 * live; either settles the span's young map. */
static void gc_sweep_span(gc_span *s, void *ctx) {
    gc_sweep_state *st = (gc_sweep_state *)ctx;
    st->span = s;
    st->live = st->young_left = 0;
    uint32_t passed = gc_span_each_young(s, st->major ? 0 : s->young_from, gc_sweep_block, st,
                                         st->solo ? GC_YOUNG_SETTLE_SOLO : GC_YOUNG_SETTLE_SHARED);
    st->live += passed;
    st->looked += s->young_from - passed;
    if (!st->nofree) {
        if (st->lists) pthread_mutex_lock(st->lists);
        gc_span_after_sweep(s, st->live);
        if (st->lists) pthread_mutex_unlock(st->lists);
    }
    st->span = NULL;
    /* A span stays young while it holds young blocks or its owner allocates
     * young blocks from it. */
    if (s->cls && ((gc_span_owner(s) && !s->old_fill) || st->young_left)) {
        s->in_young = 1;
        s->young_next = st->young;
        st->young = s;
    } else {
        s->in_young = 0;
    }
}

/* Large blocks are few: a snapshot of the table is swept, since freeing edits it. */
static void gc_collect_large(void *p, void *ctx) {
    gc_sweep_state *st = (gc_sweep_state *)ctx;
    void **list = (void **)st->span;
    list[st->live++] = p;
}

static void gc_sweep_large(gc_sweep_state *st) {
    size_t n = 0;
    gc_heap_for_each_large(gc_count_block_any, &n);
    if (n == 0) return;
    void **list = (void **)malloc(n * sizeof(void *));
    if (!list) kvor_panic("gc: sem memória para varredura");
    st->span = (gc_span *)(void *)list;
    st->live = 0;
    gc_heap_for_each_large(gc_collect_large, st);
    st->span = NULL;
    for (size_t i = 0; i < n; i++) gc_sweep_block(list[i], st);
    free(list);
}

/* ---- death watchers ---- */

#define GC_MAX_DEATH_WATCHES 4
static void (*gc_death_watches[GC_MAX_DEATH_WATCHES])(void);
static int gc_death_watch_count = 0;
/* The collection whose sweep is next, while its watchers run. */
static const gc_sweep_state *gc_dying = NULL;

void gc_add_death_watch(void (*watch)(void)) {
    gc_lock_acquire();
    if (gc_death_watch_count < GC_MAX_DEATH_WATCHES) gc_death_watches[gc_death_watch_count++] = watch;
    gc_lock_release();
}

int gc_block_dies(const void *p) {
    const gc_sweep_state *st = gc_dying;
    if (!st || !p || !gc_heap_contains(p)) return 0;
    uint64_t hdr = __atomic_load_n(&KVOR_BLOCK_HDR(p), __ATOMIC_ACQUIRE);
    if (!st->major && (hdr & KVOR_HDR_OLD)) return 0;
    return st->roots ? (hdr & KVOR_HDR_MARK) == 0 : KVOR_BLOCK_RC(p) == 0;
}

static void gc_watch_deaths(const gc_sweep_state *st) {
    gc_dying = st;
    for (int i = 0; i < gc_death_watch_count; i++) gc_death_watches[i]();
    gc_dying = NULL;
}

/* A minor sweep shared with the helpers (gc/sweepers.c): each worker takes the
 * next span of the list in turn, with a state of its own. */
typedef struct gc_sweep_share {
    gc_span **spans;
    uint8_t *taken; /* per span: 1 once a worker has taken it */
    size_t count;
    size_t next;
    gc_sweep_state states[GC_SWEEP_WORKERS];
} gc_sweep_share;

/* 1 when the calling worker takes span i of the share (each is taken once). */
static int gc_sweep_take(gc_sweep_share *share, size_t i) {
    return !__atomic_load_n(&share->taken[i], __ATOMIC_RELAXED) && !__atomic_exchange_n(&share->taken[i], 1, __ATOMIC_ACQ_REL);
}

static void gc_sweep_job_spans(gc_sweep_share *share, gc_sweep_state *st);

static void gc_sweep_job(int worker, void *ctx) {
    gc_sweep_share *share = (gc_sweep_share *)ctx;
    gc_sweep_state *st = &share->states[worker];
    gc_sweep_helping = st;
    gc_sweep_job_spans(share, st);
    gc_sweep_helping = NULL;
}

static void gc_sweep_job_spans(gc_sweep_share *share, gc_sweep_state *st) {
    /* A parked mutator first sweeps the spans it filled, whose slots its
     * processor's cache likely holds still; then any span nobody took. */
    gc_tcache *mine = gc_heap_my_cache();
    for (size_t i = 0; mine && i < share->count; i++)
        if (share->spans[i]->filler == mine && gc_sweep_take(share, i)) gc_sweep_span(share->spans[i], st);
    for (;;) {
        size_t i = __atomic_fetch_add(&share->next, 1, __ATOMIC_RELAXED);
        if (i >= share->count) return;
        if (gc_sweep_take(share, i)) gc_sweep_span(share->spans[i], st);
    }
}

/* Young spans below which a minor sweep stays on the collecting thread: waking
 * the helpers costs more than they save. */
#define GC_SHARED_SWEEP_SPANS 16
/* Young spans per worker at hand (the collecting thread and the mutators that
 * the stop parked) below which no helper is woken: a sleeping helper is woken a
 * hundred microseconds or more after it is called, some milliseconds on a busy
 * machine, and its waking costs the collecting thread tens of microseconds of
 * its own on a virtual machine; that many spans take a processor about a
 * millisecond to sweep. */
#define GC_HELPED_SWEEP_SPANS 64

/* Sweeps the young spans with the helpers and the parked mutators; 0 (and
 * nothing swept) when the sweep stays on this thread: blocks freed without
 * marking or kept unfreed edit the collector's tables, a sweep beside running
 * threads needs every header change to be atomic, and a thread that collects
 * with no other thread stopped waiting for it, or with a sweep too short for
 * helpers and none parked to share it, pays more for the sharing than it saves. */
static int gc_sweep_shared(gc_sweep_state *st) {
    static gc_span **spans = NULL;
    static uint8_t *taken = NULL;
    static size_t spans_cap = 0;
    if (st->major || !st->roots || st->nofree || !st->solo || !gc_world_stopped) return 0;
    size_t count = 0;
    for (gc_span *s = gc_young_spans; s; s = s->young_next) count++;
    int parked = gc_world_parked();
    int helped = count / (size_t)(parked + 1) >= GC_HELPED_SWEEP_SPANS;
    if (count < GC_SHARED_SWEEP_SPANS || (!helped && parked == 0)) return 0;
    if (count > spans_cap) {
        size_t cap = count * 2;
        gc_span **grown = (gc_span **)realloc(spans, cap * sizeof *grown);
        if (!grown) return 0;
        spans = grown;
        uint8_t *flags = (uint8_t *)realloc(taken, cap);
        if (!flags) return 0;
        taken = flags;
        spans_cap = cap;
    }
    count = 0;
    for (gc_span *s = gc_young_spans; s; s = s->young_next) spans[count++] = s;
    pthread_mutex_t lists = PTHREAD_MUTEX_INITIALIZER;
    gc_sweep_share share;
    memset(&share, 0, sizeof share);
    share.spans = spans;
    share.taken = taken;
    memset(taken, 0, count);
    share.count = count;
    for (int w = 0; w < GC_SWEEP_WORKERS; w++) {
        share.states[w] = *st;
        share.states[w].freed = share.states[w].old_bytes = share.states[w].looked = 0;
        share.states[w].young = NULL;
        share.states[w].frees = NULL;
        share.states[w].frees_len = share.states[w].frees_cap = 0;
        share.states[w].lists = &lists;
    }
    int workers = gc_sweepers_run(gc_sweep_job, &share, helped ? GC_SWEEPERS_MAX : 0);
    for (int w = 0; w < workers; w++) {
        gc_sweep_state *part = &share.states[w];
        st->freed += part->freed;
        st->old_bytes += part->old_bytes;
        st->looked += part->looked;
        for (size_t i = 0; i < part->frees_len; i++) free(part->frees[i]);
        free(part->frees);
        while (part->young) {
            gc_span *s = part->young;
            part->young = s->young_next;
            s->young_next = st->young;
            st->young = s;
        }
    }
    pthread_mutex_destroy(&lists);
    return 1;
}

static void gc_shared_budget_reset(void);
static int64_t gc_allocators(void);
static int64_t gc_nursery_bytes(const gc_settings *cfg, int64_t allocators);

static void gc_sweep(gc_sweep_state *st) {
    gc_watch_deaths(st);
    st->young = NULL;
    st->old_bytes = 0;
    st->looked = 0;
    if (st->major) {
        gc_heap_for_each_span(gc_sweep_span, st);
    } else if (st->defer) {
        gc_span *s = gc_young_spans;
        while (s) {
            gc_span *next = s->young_next;
            if (gc_span_defer(s)) {
                gc_late_left = 1;
                s->young_next = st->young;
                st->young = s;
            } else {
                gc_sweep_span(s, st);
            }
            s = next;
        }
    } else if (!gc_sweep_shared(st)) {
        gc_span *s = gc_young_spans;
        while (s) {
            gc_span *next = s->young_next;
            gc_sweep_span(s, st);
            s = next;
        }
    }
    gc_young_spans = st->young;
    gc_last_sweep_slots = st->looked;
    gc_sweep_large(st);
    /* A major sweep passes over every old block, those allocated old included;
     * a minor one over those it promotes. */
    int64_t tenured = __atomic_exchange_n(&gc_tenured.bytes, 0, __ATOMIC_RELAXED);
    if (st->major) gc_old_bytes = 0;
    else gc_old_bytes += tenured;
    gc_old_bytes += st->old_bytes + gc_mark_promoted_bytes;
    gc_mark_promoted_bytes = 0;
    __atomic_store_n(&gc_young.bytes, 0, __ATOMIC_RELAXED);
    gc_shared_budget_reset();
}


/* ---- sweeps left to the threads that filled the spans ---- */

/* Set by the automatic collection while it runs with the world stopped: its
 * minor sweep leaves the spans of live threads to them. */
static int gc_defer_sweeps = 0;
/* Blocks freed by late sweeps since the last collection (atomic). */
static int64_t gc_late_freed = 0;
/* Threads inside gc_sweep_late. A collection that runs without stopping the
 * world (no thread may run generated code) still finds threads leaving a safe
 * region: it empties the pending lists and then waits for those that took
 * theirs first. */
static int32_t gc_late_sweepers = 0;

/* The state a late sweep runs with: a minor sweep by mark whose promotions
 * were made as the survivors were scanned. */
static gc_sweep_state gc_late_state(int solo) {
    gc_sweep_state st = {0};
    st.roots = 1;
    st.promo = gc_settings_get()->promo_age;
    st.containers = 1;
    st.solo = solo;
    return st;
}

/* Sweeps the spans the last collection left to the calling thread, beside
 * running threads. The thread is not safe meanwhile, so a collection that stops
 * the world waits for it to end; one that runs without a stop waits for it in
 * gc_settle_late_sweeps. */
void gc_sweep_late(void) {
    if (!gc_heap_has_pending()) return;
    __atomic_add_fetch(&gc_late_sweepers, 1, __ATOMIC_SEQ_CST);
    gc_sweep_state st = gc_late_state(0);
    st.late = 1;
    gc_span *next = gc_heap_pending_take();
    while (next) {
        gc_span *s = next;
        next = s->pending_next;
        st.span = s;
        st.live = st.young_left = 0;
        st.live += gc_span_each_young(s, s->young_from, gc_sweep_block, &st, GC_YOUNG_SETTLE_SHARED);
        st.span = NULL;
        gc_span_after_late_sweep(s, st.live, st.young_left);
    }
    __atomic_add_fetch(&gc_late_freed, st.freed, __ATOMIC_RELAXED);
    __atomic_sub_fetch(&gc_late_sweepers, 1, __ATOMIC_SEQ_CST);
}

/* At the start of every collection (under gc_lock, no other mutator running):
 * sweeps the spans whose threads have not swept them yet, and takes off the
 * young list the spans that late sweeps left without young blocks and that no
 * cache has taken since. Returns the blocks late sweeps freed. */
static int64_t gc_settle_late_sweeps(void) {
    if (!gc_late_left) return 0;
    gc_late_left = 0;
    gc_heap_pending_forget();
    while (__atomic_load_n(&gc_late_sweepers, __ATOMIC_SEQ_CST) != 0) __builtin_ia32_pause();
    gc_sweep_state st = gc_late_state(1);
    gc_span *keep = NULL, *s = gc_young_spans;
    while (s) {
        gc_span *next = s->young_next;
        if (s->unswept) {
            st.span = s;
            st.live = st.young_left = 0;
            st.live += gc_span_each_young(s, s->young_from, gc_sweep_block, &st, GC_YOUNG_SETTLE_SOLO);
            st.span = NULL;
            s->unswept = 0;
            s->lazy_clean = st.young_left == 0 && !(gc_span_owner(s) && !s->old_fill);
            gc_span_after_sweep(s, st.live);
        }
        if (s->cls && ((gc_span_owner(s) && !s->old_fill) || !s->lazy_clean)) {
            s->young_next = keep;
            keep = s;
        } else {
            s->in_young = 0;
        }
        s = next;
    }
    gc_young_spans = keep;
    return st.freed + __atomic_exchange_n(&gc_late_freed, 0, __ATOMIC_RELAXED);
}

/* ---- clearing marks (only after marking outside a collection) ---- */

static void gc_unmark_block(void *p, void *ctx) {
    (void)ctx;
    KVOR_BLOCK_HDR(p) &= ~KVOR_HDR_MARK;
}

static void gc_unmark_young_block(void *p, void *ctx) {
    if (!(KVOR_BLOCK_HDR(p) & KVOR_HDR_OLD)) gc_unmark_block(p, ctx);
}

static void gc_unmark_span(gc_span *s, void *ctx) { gc_span_for_each_block(s, gc_unmark_block, ctx); }

/* Young blocks sit in the young spans and among the large blocks. */
static void gc_unmark_young(void) {
    for (gc_span *s = gc_young_spans; s; s = s->young_next)
        gc_span_each_young(s, s->young_from, gc_unmark_young_block, NULL, GC_YOUNG_READ);
    gc_heap_for_each_large(gc_unmark_young_block, NULL);
}

/* ---- minor collection ---- */

/* One minor collection; with a stack range, its words are conservative roots. */
static int64_t gc_minor_impl(void *stack_lo, void *stack_hi) {
    const gc_settings *cfg = gc_settings_get();
    gc_heap_init();
    gc_lock_acquire();
    if (cfg->trace) {
        size_t young = gc_count_young_blocks(), old = gc_count_old_blocks();
        fprintf(stderr, "[gc] minor start young=%zu old=%zu roots=%zu(+%zu perm) rem=%zu map=%zu\n", young, old,
                gc_slot_root_count(), gc_perm_count, gc_rem_count, young + old);
        gc_trace_stopped();
    }
    /* The trace's own walks of the heap are not the collection's time. */
    int64_t start = gc_now_ns();
    int64_t late_freed = gc_settle_late_sweeps();
    if (cfg->verify) gc_verify_heap(0, "minor", 1, stack_lo, stack_hi);
    kvor_gc_cards_scan();
    if (cfg->trace) fprintf(stderr, "[gc] minor cards ok\n");
    gc_mark_reset();
    if (!gc_marks_clean) gc_unmark_young();
    gc_traced_words = 0;
    gc_index_entries = 0;
    int roots = gc_has_roots();
    gc_list_owners_take_moved();
    gc_minor_marking = 1;
    /* Only a collection that leaves spans to their threads promotes as it
     * marks; any other promotes in its own sweep, with plain stores. */
    int defer = gc_defer_sweeps && roots && !cfg->nofree && gc_world_stopped;
    gc_promote_at_mark = defer;
    gc_list_cards_on = roots;
    gc_minor_promotes_containers = roots;
    gc_minor_promo_age = cfg->promo_age;
    gc_grey_roots(roots, roots ? stack_lo : NULL, stack_hi);
    /* Every block a stack names is pinned before any block is scanned, so
     * that a promoted block that references a pinned one is remembered. */
    gc_prefetch_flush();
    for (size_t i = 0; i < gc_rem_count; i++)
        if (!gc_is_carded(KVOR_BLOCK_HDR(gc_remembered[i]))) gc_scan_obj(gc_remembered[i]);
    /* Old lists and maps: their items on dirty cards. */
    if (roots) gc_list_owners_scan(gc_scan_owner_piece);
    if (cfg->trace) fprintf(stderr, "[gc] minor rem ok\n");
    gc_drain_minor();
    gc_minor_marking = 0;
    gc_minor_promotes_containers = 0;
    gc_promote_at_mark = 0;
    if (cfg->trace) fprintf(stderr, "[gc] minor mark ok t=%lld\n", (long long)((gc_now_ns() - start) / 1000));

    gc_sweep_state st = {0};
    st.roots = roots;
    st.promo = cfg->promo_age;
    st.nofree = cfg->nofree;
    st.containers = roots;
    st.solo = gc_sweep_alone();
    st.defer = defer;
    gc_sweep(&st);
    gc_marks_clean = 1;
    gc_old_bytes += gc_enter_promoted_containers();
    gc_rem_refilter();
    if (gc_list_cards_on) gc_list_cards_settle(gc_word_young);
    gc_list_cards_on = 0;
    /* The refilter walked the remembered blocks again. */
    __atomic_store_n(&gc_rule.minor_work, 2 * gc_traced_words + GC_WORDS_PER_INDEX_ENTRY * gc_index_entries,
                     __ATOMIC_RELAXED);
    __atomic_store_n(&gc_last_traced_words, gc_traced_words, __ATOMIC_RELAXED);

    /* A collection that leaves spans to their threads counts the blocks they free
     * at the next one, with those it frees itself. */
    int64_t freed = st.freed + late_freed;
    gc_update_stats(freed, start);
    gc_rule_set_tenured_limit();
    if (cfg->verify) gc_verify_heap(1, "minor", 1, stack_lo, stack_hi);
    if (cfg->trace)
        fprintf(stderr, "[gc] minor end freed=%lld young=%zu old=%zu dt_us=%lld\n", (long long)freed,
                gc_count_young_blocks(), gc_count_old_blocks(), (long long)((gc_now_ns() - start) / 1000));
    gc_lock_release();
    return freed;
}

KVOR_API int64_t kvor_gc_minor(void) { return gc_minor_impl(NULL, NULL); }

/* ---- major collection ---- */

/* Full mark and sweep; with a stack range, its words are conservative roots. */
static int64_t gc_sweep_impl(void *stack_lo, void *stack_hi) {
    const gc_settings *cfg = gc_settings_get();
    gc_heap_init();
    gc_lock_acquire();
    if (cfg->trace)
        fprintf(stderr, "[gc] sweep(major) start young=%zu old=%zu roots=%zu\n", gc_count_young_blocks(),
                gc_count_old_blocks(), gc_slot_root_count());
    if (cfg->trace) gc_trace_stopped();
    int64_t start = gc_now_ns();
    gc_total_freed += gc_settle_late_sweeps();
    if (gc_heap_is_empty()) {
        gc_lock_release();
        return 0;
    }
    /* Callers empty the remembered set before a major collection: it needs none. */
    if (cfg->verify) gc_verify_heap(0, "major", 0, stack_lo, stack_hi);
    gc_list_owners_take_moved();
    if (!gc_marks_clean) {
        gc_heap_for_each_span(gc_unmark_span, NULL);
        gc_heap_for_each_large(gc_unmark_block, NULL);
    }
    gc_mark_reset();
    int roots = gc_has_roots();
    /* Marking reaches every live block: it rebuilds the remembered set on the
     * way. Without roots, liveness comes from counts and a pass rebuilds it. */
    if (roots) gc_rem_clear();
    gc_major_remembers = roots;
    gc_grey_roots(roots, stack_lo, stack_hi);
    gc_drain();
    gc_major_remembers = 0;
    gc_sweep_state st = {0};
    st.major = 1;
    st.roots = roots;
    st.solo = gc_sweep_alone();
    uint64_t old_before = (uint64_t)gc_old_bytes;
    int64_t old_found = gc_old_bytes_now();
    gc_sweep(&st);
    gc_marks_clean = 1;
    gc_list_owners_purge();
    if (!roots) gc_rem_rebuild();
    gc_major_trigger_bytes = gc_major_trigger_next(gc_major_trigger_bytes, gc_old_bytes_left, old_found, gc_old_bytes);
    gc_old_bytes_left = gc_old_bytes;
    gc_rule_set_tenured_limit();
    /* The old generation grows again before the next major collection,
     * and a program that filled it once likely fills it again: pages it will
     * use anyway stay, sparing their faults (first touches are costly). */
    uint64_t keep = 4 * (uint64_t)gc_old_bytes > old_before ? 4 * (uint64_t)gc_old_bytes : old_before;
    gc_heap_trim(2 * (uint64_t)gc_nursery_bytes(cfg, gc_allocators()) + keep);
    gc_update_stats(st.freed, start);
    if (cfg->verify) gc_verify_heap(1, "major", 1, stack_lo, stack_hi);
    gc_lock_release();
    return st.freed;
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

/* The calling thread's stack words from `frame` up to the stack base (at most
 * 64 MiB); both null when the base is not above the frame. */
static void gc_stack_window(uintptr_t frame, void **lo, void **hi) {
    uintptr_t base = gc_stack_base();
    *lo = *hi = NULL;
    if (base > frame) {
        *lo = (void *)frame;
        *hi = (void *)(base - frame > (64u << 20) ? frame + (64u << 20) : base);
    }
}

/* The pressure collection's own frame is the start of the scanned stack range,
 * so it must stay a real frame. */
__attribute__((noinline)) static int64_t gc_pressure_impl(int conservative) {
    const gc_settings *cfg = gc_settings_get();
    if (cfg->debug)
        fprintf(stderr, "[gc_pressure] roots=%zu young=%zu old=%zu\n", gc_slot_root_count(), gc_count_young_blocks(),
                gc_count_old_blocks());
    gc_rem_clear();
    memset(gc_cards, 0, sizeof gc_cards);
    void *lo = NULL, *hi = NULL;
    /* A program whose roots are its stacks (see kvor_gc_trace_stacks) loses its
     * locals without the scan, so the switch does not apply to it. */
    if (conservative || __atomic_load_n(&gc_stacks_traced, __ATOMIC_ACQUIRE))
        gc_stack_window((uintptr_t)__builtin_frame_address(0), &lo, &hi);
    int64_t freed = gc_sweep_impl(lo, hi);
    if (cfg->debug)
        fprintf(stderr, "[gc_pressure] major freed=%lld young=%zu old=%zu\n", (long long)freed,
                gc_count_young_blocks(), gc_count_old_blocks());
    gc_minor_count_since_major = 0;
    return freed;
}

/* The program's gc_pressure(): the blocks this collection freed, 0 when another thread
 * may be running generated code and the collection waits for a later turn. */
KVOR_API int32_t kvor_gc_pressure(void) {
    gc_lock_acquire();
    int64_t freed = gc_others_may_run() ? 0 : gc_pressure_impl(gc_settings_get()->conservative);
    gc_lock_release();
    return freed > INT32_MAX ? INT32_MAX : (int32_t)freed;
}

KVOR_API int64_t kvor_gc(void) {
    gc_lock_acquire();
    int64_t freed = 0;
    if (gc_others_may_run()) {
        /* Another thread may be running generated code: collect later. */
    } else if (gc_settings_get()->pressure) {
        freed = gc_pressure_impl(gc_settings_get()->conservative);
    } else if (++gc_minor_count_since_major <= 9) {
        freed = kvor_gc_minor();
    } else {
        gc_rem_clear();
        memset(gc_cards, 0, sizeof gc_cards);
        freed = gc_sweep_impl(NULL, NULL);
        gc_minor_count_since_major = 0;
    }
    gc_lock_release();
    return freed;
}

/* An automatic collection starts inside an allocation, often inside a runtime
 * function whose managed operands (a string being concatenated, an element
 * being added) and the allocating caller's temporaries live only in registers
 * and unregistered stack words. Those operands must survive, so the stack words
 * of the allocating thread, from this frame up, are conservative roots of the
 * collection, at any depth of slot roots. KVOR_GC_CONSERVATIVE governs the
 * pressure collection only: turning it off must not let an allocation free its
 * caller's operands. The frame must stay real and below the frame that spilled
 * the registers. */
__attribute__((noinline)) static void gc_auto_scan(int major) {
    if (major) {
        gc_pressure_impl(1);
        return;
    }
    void *lo = NULL, *hi = NULL;
    gc_stack_window((uintptr_t)__builtin_frame_address(0), &lo, &hi);
    __atomic_store_n(&gc_rule.stack_words, ((uintptr_t)hi - (uintptr_t)lo) / 8, __ATOMIC_RELAXED);
    gc_minor_impl(lo, hi);
}

/* Spills the callee-saved registers into this frame, above the scanned range's
 * start, so that references held only in them are seen. */
__attribute__((noinline)) static void gc_auto_collect(int major) {
    __builtin_unwind_init();
    gc_auto_scan(major);
    __asm__ volatile("" ::: "memory"); /* keeps the call from becoming a tail call */
}

/* Blocks the calling thread allocated since the collection numbered gc_tl_epoch. */
static __thread int64_t gc_tl_blocks = 0;
static __thread int64_t gc_tl_epoch = 0;

/* Threads that allocate at once share one budget of blocks and one of young
 * bytes between collections, both in proportion to their number: a collection
 * costs about as much with eight threads' young blocks as with one thread's
 * (its marking follows the survivors, each thread sweeps the spans it filled),
 * so the collections of eight threads that allocate as much as one each are no
 * more frequent than that one thread's, however their progress interleaves,
 * and their young blocks and bytes stay within GC_ALLOCATORS_MAX times one
 * thread's. The threads counted are those that allocated, in one of the last
 * GC_ALLOCATORS_PERIODS periods between collections or in the running one, at
 * least a quarter of what the thread that allocated most did in that period
 * (GC_SHARED_BATCH blocks at least). Eight threads that allocate alike all
 * count, whatever the budget and however unevenly their processors run: a
 * thread that its processor's scheduler left out of a few short periods still
 * counts. A thread beside them that allocated once and now sleeps, waits or
 * computes, or allocates a few blocks now and then, adds nothing to the budget
 * once those periods are past (its blocks still count), so the thread that does
 * allocate is collected about as often as it would be alone. Each thread's
 * blocks join the shared count in batches of GC_SHARED_BATCH, so that the
 * allocating threads do not write one cache line at every allocation. Changed
 * without gc_lock by atomic steps; emptied by the collection. */
#define GC_SHARED_BATCH 1024
#define GC_ALLOCATORS_MAX 8
#define GC_ALLOCATORS_PERIODS 8
static struct __attribute__((aligned(64))) {
    int64_t blocks; /* handed in since the last collection */
    int64_t top;    /* the most one thread handed in since the last collection */
} gc_shared = {0, 0};
/* The threads counted, which every check of the budget reads: a cache line apart
 * from the counts above, which the allocating threads write at every batch, and
 * written only when a thread starts to count in a period and by collections. */
static struct __attribute__((aligned(64))) {
    int32_t allocators;        /* threads counted since the last collection */
    int32_t allocators_before; /* threads counted in the last GC_ALLOCATORS_PERIODS periods */
} gc_counted = {0, 0};
/* The calling thread's blocks not yet handed in, the shared count as it saw it
 * when it last handed a batch in, and whether it counts among the allocators
 * since the collection numbered gc_tl_epoch. */
static __thread int64_t gc_tl_unshared = 0;
static __thread int64_t gc_tl_shared_seen = 0;
static __thread int gc_tl_counted = 0;

/* Threads whose allocations share the budget. */
static int64_t gc_allocators(void) {
    int64_t now = __atomic_load_n(&gc_counted.allocators, __ATOMIC_RELAXED);
    int64_t before = __atomic_load_n(&gc_counted.allocators_before, __ATOMIC_RELAXED);
    int64_t n = now > before ? now : before;
    if (n < 1) n = 1;
    return n > GC_ALLOCATORS_MAX ? GC_ALLOCATORS_MAX : n;
}

/* Starts a period of the shared budget (under gc_lock, by a collection). */
static void gc_shared_budget_reset(void) {
    __atomic_store_n(&gc_shared.blocks, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&gc_shared.top, 0, __ATOMIC_RELAXED);
    int32_t allocators = __atomic_exchange_n(&gc_counted.allocators, 0, __ATOMIC_RELAXED);
    /* The period that ends is numbered gc_collections (see gc_count_allocations);
     * a thread never counted has 0. */
    int64_t since = __atomic_load_n(&gc_collections, __ATOMIC_RELAXED) + 2 - GC_ALLOCATORS_PERIODS;
    int32_t recent = gc_mutators_allocating_since(since > 1 ? since : 1);
    __atomic_store_n(&gc_counted.allocators_before, recent > allocators ? recent : allocators, __ATOMIC_RELAXED);
}

void gc_count_allocations(int64_t n) {
    int64_t epoch = __atomic_load_n(&gc_collections, __ATOMIC_RELAXED);
    if (gc_tl_epoch != epoch) {
        gc_tl_epoch = epoch;
        gc_tl_blocks = 0;
        gc_tl_unshared = gc_tl_shared_seen = gc_tl_counted = 0;
    }
    int64_t added = n + gc_alloc_take_used();
    gc_tl_blocks += added;
    gc_tl_unshared += added;
    if (gc_tl_unshared < GC_SHARED_BATCH) return;
    int64_t top = __atomic_load_n(&gc_shared.top, __ATOMIC_RELAXED);
    while (top < gc_tl_blocks &&
           !__atomic_compare_exchange_n(&gc_shared.top, &top, gc_tl_blocks, 0, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
    if (!gc_tl_counted && gc_tl_blocks * 4 >= top) {
        gc_tl_counted = 1;
        __atomic_add_fetch(&gc_counted.allocators, 1, __ATOMIC_RELAXED);
        if (gc_me) __atomic_store_n(&gc_me->alloc_period, epoch + 1, __ATOMIC_RELAXED);
    }
    gc_tl_shared_seen = __atomic_add_fetch(&gc_shared.blocks, gc_tl_unshared, __ATOMIC_RELAXED);
    gc_tl_unshared = 0;
}

/* The allocation that started a collection is the first the next one counts. */
static void gc_count_after_collection(void) {
    gc_tl_epoch = __atomic_load_n(&gc_collections, __ATOMIC_RELAXED);
    gc_tl_blocks = 1;
    gc_tl_unshared = 1;
    gc_tl_shared_seen = 0;
    gc_tl_counted = 0;
}

/* A minor collection traces again every live block that stays young (word
 * blocks are never promoted) and every remembered old block, and reads the old
 * lists and maps on every dirty card, however few blocks were allocated since
 * the last one. So the next automatic collection waits until the allocations
 * since the last one are in proportion to what it traced (each index entry it
 * read or entered counted as GC_WORDS_PER_INDEX_ENTRY words: lists that live a
 * while, whose adds dirty the cards of the old arrays beside theirs, make every
 * minor collection read many): at most GC_WORDS_PER_BLOCK traced words per
 * allocated block and GC_WORDS_PER_BYTE per allocated byte. Collections stay as frequent as the
 * settings ask while the traced set is small, and their total cost stays linear
 * in the allocations when it is large. */
#define GC_WORDS_PER_BLOCK 64
#define GC_WORDS_PER_BYTE 0.25

/* Blocks the allocating threads together (`allocators` of them) may have
 * allocated since the last collection before the next one is due by count; -1
 * when none ever is. With KVOR_GC_ALLOC_THRESHOLD, the blocks of the calling
 * thread alone. */
static int64_t gc_due_blocks(const gc_settings *cfg, int64_t allocators) {
    if (cfg->block_threshold < 0) return -1;
    /* A threshold set by KVOR_GC_ALLOC_THRESHOLD is kept exactly, per thread: a
     * collection after every n-th allocation makes every point a collection
     * may fall at reachable by a test. */
    if (!cfg->block_adaptive) return cfg->block_threshold;
    /* A minor collection costs at least a pass over the allocating thread's
     * stack: with the default threshold, at least as many blocks as that pass
     * reads words are allocated between two of them; and after a minor that
     * traced much, allocations in proportion to that work. */
    int64_t threshold = cfg->block_threshold * allocators;
    int64_t words = (int64_t)__atomic_load_n(&gc_rule.stack_words, __ATOMIC_RELAXED);
    if (words > threshold) threshold = words;
    int64_t blocks = __atomic_load_n(&gc_rule.minor_work, __ATOMIC_RELAXED) / GC_WORDS_PER_BLOCK;
    return blocks < threshold ? threshold : blocks;
}

/* The young bytes the allocating threads together (`allocators` of them) may
 * have since the last collection: a nursery each. Each thread fills spans of
 * its own and sweeps them itself, so its young bytes per period are those of a
 * thread alone, however many allocate beside it. */
static int64_t gc_nursery_bytes(const gc_settings *cfg, int64_t allocators) {
    return cfg->nursery_bytes * allocators;
}

/* Young bytes at which the next collection is due. */
static int64_t gc_due_bytes(const gc_settings *cfg, int64_t allocators) {
    int64_t nursery = gc_nursery_bytes(cfg, allocators);
    int64_t bytes = (int64_t)((double)__atomic_load_n(&gc_rule.minor_work, __ATOMIC_RELAXED) / GC_WORDS_PER_BYTE);
    return bytes < nursery ? nursery : bytes;
}

/* Blocks counted towards the next collection: the calling thread's with a set
 * threshold, every allocating thread's otherwise (as the thread last saw the
 * others' batches, a few thousand blocks behind at most). */
static int64_t gc_counted_blocks(const gc_settings *cfg) {
    int64_t epoch = __atomic_load_n(&gc_collections, __ATOMIC_RELAXED);
    if (gc_tl_epoch != epoch) return 0;
    if (!cfg->block_adaptive) return gc_tl_blocks;
    return gc_tl_shared_seen + gc_tl_unshared;
}

static int gc_collection_due(const gc_settings *cfg) {
    int64_t allocators = gc_allocators();
    int64_t blocks = gc_due_blocks(cfg, allocators);
    if (blocks < 0) return 0;
    gc_count_allocations(1);
    return gc_counted_blocks(cfg) > blocks || gc_young_bytes_now() >= gc_due_bytes(cfg, allocators) ||
           __atomic_load_n(&gc_tenured.bytes, __ATOMIC_RELAXED) > __atomic_load_n(&gc_rule.tenured_limit, __ATOMIC_RELAXED);
}

/* Lets the calling thread allocate without applying the rule while no
 * collection can fall due: by the blocks counted, or by the young bytes. */
static void gc_grant_credit(const gc_settings *cfg) {
    int64_t blocks = gc_due_blocks(cfg, gc_allocators());
    if (blocks < 0) gc_alloc_grant(INT32_MAX);
    else gc_alloc_grant(blocks - gc_counted_blocks(cfg));
}

/* Set when a collection fell due while tasks ran: the next thread that waits
 * for a task or joins them once none runs collects (see gc_collect_deferred). */
static int gc_deferred = 0;

/* The automatic collection itself (under gc_lock, with no task running). */
static void gc_auto_collect_locked(void) {
    int64_t old = gc_old_bytes_now();
    int major = old > GC_MAJOR_FLOOR_BYTES && old > gc_major_trigger_bytes;
    __atomic_store_n(&gc_deferred, 0, __ATOMIC_RELAXED);
    gc_in_collection = 1;
    gc_auto_collect(major);
    gc_in_collection = 0;
}

int gc_world_stop(void);
void gc_world_start(void);
void gc_safepoint(void);

/* A running mutator that finds gc_lock taken tries for it this many times,
 * pausing between tries, then yields its processor between tries for up to
 * GC_LOCK_PATIENCE_NS (about a minor collection's stop beside allocating
 * threads) before it sleeps on the lock. */
#define GC_LOCK_SPINS 256
#define GC_LOCK_PATIENCE_NS 200000LL

static int gc_lock_take_parking_slow(int64_t seen);

int gc_lock_take_parking(int64_t seen) {
    gc_mutator *m = gc_me;
    if (!m || __atomic_load_n(&m->safe, __ATOMIC_RELAXED)) {
        gc_lock_acquire();
        return 1;
    }
    if (pthread_mutex_trylock(&gc_lock) == 0) return 1;
    /* A collection of this thread's own does not count as waiting: it is
     * what the waiters are let in before. */
    if (seen >= 0) return gc_lock_take_parking_slow(seen);
    gc_lock_wait_begin();
    int taken = gc_lock_take_parking_slow(seen);
    gc_lock_wait_end();
    return taken;
}

static int gc_lock_take_parking_slow(int64_t seen) {
    int64_t until = 0;
    for (int tries = 0;; tries++) {
        if (pthread_mutex_trylock(&gc_lock) == 0) return 1;
        if (seen >= 0 && __atomic_load_n(&gc_collections, __ATOMIC_RELAXED) != seen) return 0;
        if (__atomic_load_n(&gc_stop_requested, __ATOMIC_RELAXED)) {
            gc_safepoint();
            tries = 0;
            until = 0;
            continue;
        }
        if (tries < GC_LOCK_SPINS) {
            __builtin_ia32_pause();
            continue;
        }
        int64_t now = gc_now_ns();
        if (!until) until = now + GC_LOCK_PATIENCE_NS;
        if (now >= until) break;
        sched_yield();
    }
    gc_lock_acquire_uncounted();
    return 1;
}

/* Takes gc_lock for an automatic collection that fell due after collection
 * number `seen`; 0 (and the lock not taken) once another thread's collection
 * has ended meanwhile. With KVOR_GC_ALLOC_THRESHOLD every thread collects at
 * every point its threshold falls at. */
static int gc_lock_to_collect(const gc_settings *cfg, int64_t seen) {
    gc_lock_let_waiters_in();
    if (!cfg->block_adaptive) {
        gc_lock_acquire_uncounted();
        return 1;
    }
    return gc_lock_take_parking(seen);
}

/* Automatic rule, applied before a new block is allocated: a collection once
 * the nursery's bytes were handed out since the last one, or once the
 * allocating thread made KVOR_GC_ALLOC_THRESHOLD blocks (32768 by default,
 * more while deep stacks make each collection costly); a major one when the
 * old generation has grown by half since the last major collection. While
 * tasks run nothing is collected and the count starts again. */
void gc_maybe_collect(void) {
    gc_mutator_register_allocating();
    gc_safepoint();
    gc_sweep_late();
    const gc_settings *cfg = gc_settings_get();
    int64_t seen = __atomic_load_n(&gc_collections, __ATOMIC_RELAXED);
    if (!gc_collection_due(cfg)) {
        gc_grant_credit(cfg);
        return;
    }
    if (!gc_lock_to_collect(cfg, seen)) {
        gc_grant_credit(cfg);
        return;
    }
    /* Threads that allocate at once fall due together: once one of them has
     * collected, the others' allocations count from that collection on. A
     * threshold set by KVOR_GC_ALLOC_THRESHOLD still collects at every point
     * it falls at. */
    int superseded = cfg->block_adaptive && __atomic_load_n(&gc_collections, __ATOMIC_RELAXED) != seen;
    if (!gc_in_collection && !superseded) {
        if (!gc_others_may_run()) {
            gc_auto_collect_locked();
            gc_count_after_collection();
        } else if (gc_world_stop()) {
            gc_defer_sweeps = 1;
            gc_auto_collect_locked();
            gc_defer_sweeps = 0;
            gc_world_start();
            gc_count_after_collection();
        } else {
            __atomic_store_n(&gc_young.bytes, 0, __ATOMIC_RELAXED);
            gc_shared_budget_reset();
            gc_tl_blocks = gc_tl_unshared = gc_tl_shared_seen = gc_tl_counted = 0;
            __atomic_store_n(&gc_deferred, 1, __ATOMIC_RELAXED);
        }
    }
    gc_lock_release();
    /* Its own spans, once the lock is free for the others' refills. */
    gc_sweep_late();
    gc_grant_credit(cfg);
}

/* Frames of the calling thread are scanned like those of an allocating one. */
void gc_collect_deferred(void) {
    if (!__atomic_load_n(&gc_deferred, __ATOMIC_RELAXED) || gc_tasks_active() > 0) return;
    gc_lock_acquire();
    if (__atomic_load_n(&gc_deferred, __ATOMIC_RELAXED) && !gc_in_collection && !gc_others_may_run())
        gc_auto_collect_locked();
    gc_lock_release();
}

KVOR_API int64_t kvor_gc_stats_collections(void) { return gc_collections; }
KVOR_API int64_t kvor_gc_stats_freed(void) { return gc_total_freed; }
KVOR_API int64_t kvor_gc_stats_max_pause(void) { return gc_max_pause_ns; }
KVOR_API int64_t kvor_gc_stats_last_freed(void) { return gc_last_freed; }
