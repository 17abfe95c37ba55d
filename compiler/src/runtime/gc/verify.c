/* The heap verifier (KVOR_GC_VERIFY): before and after every collection it
 * walks what the roots reach, with its own table of visited blocks (no header
 * bit changes), and ends the program with status 3 and one line on standard
 * error at the first fault it finds:
 * - a reference that a collection follows exactly (a field its class marks, a
 *   list item, a map key or value, a word of a word block, a slot root) names
 *   a freed block, a block of a span returned to the heap, or holds the pattern
 *   KVOR_GC_NOCACHE fills freed blocks with;
 * - a reachable old block references a live young block while it is neither in
 *   the remembered set nor on a dirty card (the next minor collection would not
 *   see the young block through it); an item of a list or a slot of a map that
 *   minor collections read by its cards (an old one, or a large one) names a
 *   young block on a clean card, or an old one does so while it is not entered
 *   under that card (gc_list_owner_known); or a reachable young block sits in a
 *   span that minor collections pass over, or in a slot of a young span that
 *   minor sweeps pass over (neither marked in its young map nor handed out
 *   since its last sweep);
 * - a reachable list or map record and its item or slot array disagree: no
 *   array for its capacity, an array inside the managed heap or smaller than
 *   the capacity says, or one array shared by two records (one of them kept an
 *   array that was freed and handed out again).
 * Conservative roots (stack words, registered unmanaged ranges, scanner words)
 * and words that a collection reads conservatively are followed but never
 * reported: they may hold anything.
 *
 * The walk runs under gc_lock with no other mutator running, from the roots the
 * collection itself uses (including the stack range of the thread that
 * collects). Without any root, liveness is the reference count, and every
 * block with a count above 0 is a root. */
#include "gc.h"
#include "../core/core.h"

#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define GC_VERIFY_POISON_WORD 0xDBDBDBDBDBDBDBDBull

/* An open-addressing table of addresses, each with a value when `stride` is 2
 * (0 is no key). The tables live from one walk to the next, emptied at the
 * start of each: with the collector's torture settings a walk runs at every
 * allocation, and building them again each time cost more than the walk. */
typedef struct gc_vtable {
    uintptr_t *slots; /* key, then its value when stride is 2 */
    size_t stride;
    size_t cap, len;
} gc_vtable;

typedef struct gc_verifier {
    gc_vtable seen;   /* blocks reached */
    gc_vtable arrays; /* item or slot array -> the record holding it */
    void **work;
    size_t work_len, work_cap;
    int64_t collection;
    const char *phase;
    int check_remembered;
} gc_verifier;

static gc_verifier *gc_vfy = NULL;
/* The tables and the work list, kept between walks (under gc_lock). */
static gc_verifier gc_vkept = {{NULL, 1, 0, 0}, {NULL, 2, 0, 0}, NULL, 0, 0, 0, NULL, 0};

static size_t gc_vtable_home(uintptr_t k, size_t cap) {
    uint64_t z = (uint64_t)k * 0x9E3779B97F4A7C15ull;
    return (size_t)((z ^ (z >> 29)) & (cap - 1));
}

static void gc_vtable_grow(gc_vtable *t) {
    size_t cap = t->cap ? t->cap * 2 : 1024;
    size_t stride = t->stride;
    uintptr_t *slots = (uintptr_t *)calloc(cap * stride, sizeof *slots);
    if (!slots) kvor_panic("gc verify: sem memoria");
    for (size_t i = 0; i < t->cap; i++) {
        const uintptr_t *from = &t->slots[i * stride];
        if (!from[0]) continue;
        size_t j = gc_vtable_home(from[0], cap);
        while (slots[j * stride]) j = (j + 1) & (cap - 1);
        memcpy(&slots[j * stride], from, stride * sizeof *slots);
    }
    free(t->slots);
    t->slots = slots;
    t->cap = cap;
}

/* Empties the table for the next walk; one much larger than the last walk
 * needed is given back, so that emptying stays in proportion to a walk. */
static void gc_vtable_clear(gc_vtable *t) {
    if (t->cap > 1024 && t->cap > 8 * t->len) {
        free(t->slots);
        t->slots = NULL;
        t->cap = 0;
    } else if (t->slots) {
        memset(t->slots, 0, t->cap * t->stride * sizeof *t->slots);
    }
    t->len = 0;
}

/* Adds k with value v; returns 0 when k was new, else 1 with *old its value. */
static int gc_vtable_put(gc_vtable *t, uintptr_t k, uintptr_t v, uintptr_t *old) {
    if (2 * (t->len + 1) > t->cap) gc_vtable_grow(t);
    size_t stride = t->stride;
    size_t i = gc_vtable_home(k, t->cap);
    uintptr_t *at;
    while ((at = &t->slots[i * stride])[0]) {
        if (at[0] == k) {
            if (old) *old = stride > 1 ? at[1] : 0;
            return 1;
        }
        i = (i + 1) & (t->cap - 1);
    }
    at[0] = k;
    if (stride > 1) at[1] = v;
    t->len++;
    return 0;
}

/* Where in its holder a faulty word sits. */
typedef enum { GC_VF_FIELD, GC_VF_ITEM, GC_VF_KEY, GC_VF_VALUE, GC_VF_ROOT, GC_VF_RECORD } gc_vf_place;

static const char *gc_verify_kind(const void *block) {
    if (!block) return "root";
    uint64_t hdr = KVOR_BLOCK_HDR(block);
    switch (GC_HDR_CLASS_OF(hdr)) {
    case GC_CLASS_LIST: return "list";
    case GC_CLASS_MAP: return "map";
    case GC_CLASS_WORDS: return "words";
    default: return (hdr & GC_HDR_TEXT) ? "text" : (hdr & KVOR_HDR_OLD) ? "old object" : "object";
    }
}

/* The one line of a fault, then exit status 3 (no exit handlers: the collector's
 * lock is held and the heap is inconsistent). */
KVOR_NORETURN static void gc_verify_fail(const void *holder, gc_vf_place place, int64_t where, uint64_t word,
                                         const char *what) {
    char loc[64];
    switch (place) {
    case GC_VF_ITEM: snprintf(loc, sizeof loc, "item %lld (offset %lld)", (long long)where, (long long)where * 8); break;
    case GC_VF_KEY: snprintf(loc, sizeof loc, "key of slot %lld", (long long)where); break;
    case GC_VF_VALUE: snprintf(loc, sizeof loc, "value of slot %lld", (long long)where); break;
    case GC_VF_ROOT: snprintf(loc, sizeof loc, "slot %#llx", (unsigned long long)where); break;
    case GC_VF_RECORD: snprintf(loc, sizeof loc, "field +%lld", (long long)where); break;
    default: snprintf(loc, sizeof loc, "field +%lld", (long long)where); break;
    }
    if (holder)
        fprintf(stderr, "kvor: gc verify: collection %lld (%s): %s %p %s holds %#llx: %s\n",
                (long long)gc_vfy->collection, gc_vfy->phase, gc_verify_kind(holder), holder, loc,
                (unsigned long long)word, what);
    else
        fprintf(stderr, "kvor: gc verify: collection %lld (%s): root %s holds %#llx: %s\n",
                (long long)gc_vfy->collection, gc_vfy->phase, loc, (unsigned long long)word, what);
    fflush(stderr);
    _exit(3);
}

/* The registered block that word w names, or null. With `exact`, a word that
 * names a slot of the heap whose block is no longer registered is a fault. */
static void *gc_verify_resolve(const void *holder, gc_vf_place place, int64_t where, uint64_t w, int exact) {
    if (exact && w == GC_VERIFY_POISON_WORD)
        gc_verify_fail(holder, place, where, w, "the pattern of a freed block (read from freed memory)");
    if (w <= 0xFFFF || (w & 7)) return NULL;
    void *p = (void *)(uintptr_t)w;
    gc_span *s = gc_span_of(p);
    if (!s) {
        gc_large_entry *e = gc_large_find(p);
        return e && (KVOR_BLOCK_HDR(p) & GC_HDR_LIVE) ? p : NULL;
    }
    if (!s->slot) return NULL;
    uint64_t off = (uint64_t)((uintptr_t)p - (uintptr_t)gc_span_start(s));
    if (off < 16 || (off - 16) % s->slot != 0) return NULL; /* not a slot's payload: not a reference */
    /* A root slot of generated code may still name a temporary that the program
     * freed itself once it was done with it: only a block that a collection
     * freed (known with KVOR_GC_NOCACHE) is reported for a root. */
    int strict = exact && place != GC_VF_ROOT;
    if (!s->cls) {
        if (strict) gc_verify_fail(holder, place, where, w, "a block of a span returned to the heap");
        return NULL;
    }
    uint64_t hdr = KVOR_BLOCK_HDR(p);
    if ((off - 16) / s->slot >= s->bump) {
        if (strict) gc_verify_fail(holder, place, where, w, "a slot of its span that is not handed out");
        return NULL;
    }
    if (!(hdr & GC_HDR_LIVE)) {
        if (hdr == GC_HDR_SWEPT && exact)
            gc_verify_fail(holder, place, where, w, "a block that a collection freed (poisoned)");
        if (strict)
            gc_verify_fail(holder, place, where, w,
                           *(const uint64_t *)p == GC_VERIFY_POISON_WORD ? "a freed block (poisoned)" : "a freed block");
        return NULL;
    }
    if (!exact && (!(hdr & KVOR_HDR_MANAGED) || !(hdr & KVOR_HDR_SIZE_MASK))) return NULL;
    return p;
}

static void gc_verify_push(void *p) {
    if (!p || gc_vtable_put(&gc_vfy->seen, (uintptr_t)p, 1, NULL)) return;
    if (gc_vfy->work_len == gc_vfy->work_cap) {
        size_t cap = gc_vfy->work_cap ? gc_vfy->work_cap * 2 : 1024;
        void **grown = (void **)realloc(gc_vfy->work, cap * sizeof(void *));
        if (!grown) kvor_panic("gc verify: sem memoria");
        gc_vfy->work = grown;
        gc_vfy->work_cap = cap;
    }
    gc_vfy->work[gc_vfy->work_len++] = p;
}

/* Block p holds word w at `where`: follows it, and checks that an old p which
 * references a young block is remembered. Returns the block w names, or null. */
static void *gc_verify_ref(void *p, gc_vf_place place, int64_t where, uint64_t w, int exact) {
    void *q = gc_verify_resolve(p, place, where, w, exact);
    if (!q) return NULL;
    uint32_t c = p ? GC_HDR_CLASS_OF(KVOR_BLOCK_HDR(p)) : 0;
    if (gc_vfy->check_remembered && p && c != GC_CLASS_LIST && c != GC_CLASS_MAP &&
        (KVOR_BLOCK_HDR(p) & KVOR_HDR_OLD) && !(KVOR_BLOCK_HDR(q) & KVOR_HDR_OLD) &&
        !(KVOR_BLOCK_HDR(p) & KVOR_HDR_REM) && !gc_cards[gc_card_of(p)])
        gc_verify_fail(p, place, where, w, "a young block, but the old block is not in the remembered set");
    gc_verify_push(q);
    return q;
}

/* A list or map record's array: present for its capacity, outside the managed
 * heap, as large as the capacity says and held by no other record. */
static void gc_verify_array(void *record, const void *array, int64_t cap, size_t item_bytes, int64_t used) {
    if (cap < 0 || used < 0 || used > cap)
        gc_verify_fail(record, GC_VF_RECORD, 0, (uint64_t)used, "a length or count beyond the capacity");
    if (!array) {
        if (cap > 0) gc_verify_fail(record, GC_VF_RECORD, 16, 0, "no item or slot array for a non-zero capacity");
        return;
    }
    if (gc_span_of(array) || ((uintptr_t)array & 7))
        gc_verify_fail(record, GC_VF_RECORD, 16, (uint64_t)(uintptr_t)array, "an item or slot array that is not its own");
    if (malloc_usable_size((void *)array) < (size_t)cap * item_bytes)
        gc_verify_fail(record, GC_VF_RECORD, 16, (uint64_t)(uintptr_t)array,
                       "an item or slot array smaller than its capacity (freed or replaced)");
    uintptr_t other = 0;
    if (gc_vtable_put(&gc_vfy->arrays, (uintptr_t)array, (uintptr_t)record, &other) && other != (uintptr_t)record)
        gc_verify_fail(record, GC_VF_RECORD, 16, (uint64_t)(uintptr_t)array,
                       "an item or slot array that another list or map also holds (freed and handed out again)");
}

/* An item or slot at `at` of list or map p, read by its cards, names young block
 * q (or nothing young when q is null): the card must be dirty, and an old p
 * entered under it. */
static void gc_verify_carded(void *p, const void *at, gc_vf_place place, int64_t where, uint64_t w, const void *q) {
    if (!q || (KVOR_BLOCK_HDR(q) & KVOR_HDR_OLD)) return;
    if (!gc_list_card_dirty(at))
        gc_verify_fail(p, place, where, w,
                       GC_HDR_CLASS_OF(KVOR_BLOCK_HDR(p)) == GC_CLASS_LIST
                           ? "a young block on a clean card of a list read by its cards"
                           : "a young block on a clean card of a map read by its cards");
    if ((KVOR_BLOCK_HDR(p) & KVOR_HDR_OLD) && !gc_list_owner_known(p, at))
        gc_verify_fail(p, place, where, w, "a young block on a card the old list or map is not entered under");
}

/* Follows every word of reached block p as the collection reads it. */
static void gc_verify_scan(void *p) {
    uint64_t hdr = KVOR_BLOCK_HDR(p);
    gc_span *s = gc_span_of(p);
    if (!(hdr & KVOR_HDR_OLD) && s && !s->in_young)
        gc_verify_fail(p, GC_VF_FIELD, 0, hdr, "a young block in a span that minor collections pass over");
    else if (!(hdr & KVOR_HDR_OLD) && s && !gc_span_maps_slot(s, p))
        gc_verify_fail(p, GC_VF_FIELD, 0, hdr, "a young block in a slot that minor sweeps pass over");
    if (hdr & GC_HDR_TEXT) return;
    uint32_t c = GC_HDR_CLASS_OF(hdr);
    size_t words = (size_t)((hdr & KVOR_HDR_SIZE_MASK) / 8);
    const uint64_t *w = (const uint64_t *)p;
    if (c == GC_CLASS_LIST) {
        const kvor_list *l = (const kvor_list *)p;
        gc_verify_array(p, l->items, l->cap, 8, l->len);
        int cards = gc_vfy->check_remembered && (l->cap >= GC_LIST_CARDS_MIN_CAP || (hdr & KVOR_HDR_OLD));
        for (int64_t i = 0; i < l->len; i++) {
            uint64_t item = (uint64_t)l->items[i];
            void *q = gc_verify_ref(p, GC_VF_ITEM, i, item, 1);
            if (cards) gc_verify_carded(p, &l->items[i], GC_VF_ITEM, i, item, q);
        }
    } else if (c == GC_CLASS_MAP) {
        const kvor_map *m = (const kvor_map *)p;
        if (m->cap & (m->cap - 1))
            gc_verify_fail(p, GC_VF_RECORD, 8, (uint64_t)m->cap, "a slot count that is not a power of two");
        gc_verify_array(p, m->slots, m->cap, sizeof(kvor_map_slot), m->count);
        int64_t used = 0;
        int cards = gc_vfy->check_remembered && (m->cap >= GC_LIST_CARDS_MIN_CAP || (hdr & KVOR_HDR_OLD));
        for (int64_t i = 0; m->slots && i < m->cap; i++) {
            if (m->slots[i].hash <= KVOR_MAP_DELETED) continue;
            used++;
            const kvor_map_slot *slot = &m->slots[i];
            void *key = gc_verify_ref(p, GC_VF_KEY, i, (uint64_t)slot->key, 1);
            void *value = gc_verify_ref(p, GC_VF_VALUE, i, (uint64_t)slot->value, 1);
            if (!cards) continue;
            gc_verify_carded(p, slot, GC_VF_KEY, i, (uint64_t)slot->key, key);
            gc_verify_carded(p, slot, GC_VF_VALUE, i, (uint64_t)slot->value, value);
        }
        if (used != m->count) gc_verify_fail(p, GC_VF_RECORD, 0, (uint64_t)used, "a count that differs from the used slots");
    } else if (c == GC_CLASS_WORDS) {
        for (size_t i = 0; i < words; i++) gc_verify_ref(p, GC_VF_FIELD, (int64_t)i * 8, w[i], 1);
    } else if (c != 0 && (int32_t)c <= class_desc_count && class_desc_table[c].bitmap) {
        const class_desc *d = &class_desc_table[c];
        for (size_t i = 0; i < words; i++) {
            int exact = i / 8 < (size_t)d->bitmap_bytes;
            if (exact && !((d->bitmap[i / 8] >> (i % 8)) & 1)) continue;
            gc_verify_ref(p, GC_VF_FIELD, (int64_t)i * 8, w[i], exact);
        }
    } else {
        for (size_t i = 0; i < words && i < 64; i++) gc_verify_ref(p, GC_VF_FIELD, (int64_t)i * 8, w[i], 0);
    }
}

/* ---- roots ---- */

static void gc_verify_conservative(uint64_t w) { gc_verify_push(gc_verify_resolve(NULL, GC_VF_ROOT, 0, w, 0)); }

/* Stack words, which may also hold an address inside a block. */
__attribute__((no_sanitize_address)) static void gc_verify_stack(uintptr_t lo, uintptr_t hi) {
    for (uintptr_t a = (lo + 7) & ~(uintptr_t)7; a + 8 <= hi; a += 8) {
        uint64_t w = *(const uint64_t *)a;
        VALGRIND_MAKE_MEM_DEFINED(&w, sizeof w);
        void *start = gc_heap_slot_holding((uintptr_t)w);
        gc_verify_conservative(start ? (uint64_t)(uintptr_t)start : w);
    }
}

static void gc_verify_root(void **r) {
    if (!r) return;
    if (gc_heap_contains(r)) {
        gc_verify_push(r);
        return;
    }
    uint64_t w = (uint64_t)(uintptr_t)*r;
    gc_verify_push(gc_verify_resolve(NULL, GC_VF_ROOT, (int64_t)(uintptr_t)r, w, 1));
}

static void gc_verify_counted_root(void *p, void *ctx) {
    (void)ctx;
    if (KVOR_BLOCK_RC(p) != 0) gc_verify_push(p);
}

static void gc_verify_counted_span(gc_span *s, void *ctx) { gc_span_for_each_block(s, gc_verify_counted_root, ctx); }

/* The verifier's walk (see the top of this file); under gc_lock, with no other
 * mutator running. `after` says whether the collection has run; the stack range
 * [lo, hi) is the collecting thread's, as the collection scans it. Without
 * `check_remembered` (a major collection, which empties the set before it
 * marks) old-to-young references are not checked. */
void gc_verify_heap(int after, const char *kind, int check_remembered, void *lo, void *hi) {
    gc_verifier v = gc_vkept;
    gc_vtable_clear(&v.seen);
    gc_vtable_clear(&v.arrays);
    v.work_len = 0;
    char phase[48];
    snprintf(phase, sizeof phase, "%s %s", after ? "after" : "before", kind);
    v.phase = phase;
    v.collection = gc_collections + (after ? 0 : 1);
    v.check_remembered = check_remembered;
    gc_vfy = &v;

    if (gc_has_roots()) {
        gc_for_each_root(gc_verify_root);
        for (size_t k = 0; k < gc_ext_cap; k++) {
            const gc_ext_entry *e = &gc_ext[k];
            if (e->state != 1) continue;
            const uint64_t *words = (const uint64_t *)e->p;
            for (uint64_t i = 0; i < e->bytes / 8; i++) gc_verify_conservative(words[i]);
        }
        gc_mark_word_sink = gc_verify_conservative;
        for (int i = 0; i < gc_scanner_count; i++) gc_scanners[i]();
        gc_mark_word_sink = NULL;
        if (gc_world_stopped)
            for (gc_mutator *m = gc_mutators; m; m = m->next)
                if (m != gc_me && m->sp && m->sp < m->base) gc_verify_stack(m->sp, m->base);
        if (lo && hi) gc_verify_stack((uintptr_t)lo, (uintptr_t)hi);
    } else {
        gc_heap_for_each_span(gc_verify_counted_span, NULL);
        gc_heap_for_each_large(gc_verify_counted_root, NULL);
    }
    while (v.work_len > 0) gc_verify_scan(v.work[--v.work_len]);

    gc_vkept = v;
    gc_vfy = NULL;
}
