/* Cards of list items and map slots: which parts of the item and slot arrays
 * of lists and maps a minor collection must read.
 *
 * Lists and maps are promoted like other blocks; generated code stores into
 * their items with no write barrier on the record, only a card of the item.
 * Item and slot arrays are plain heap memory, anywhere in the address space:
 * the card of an item is the byte of kvor_list_cards that its address selects
 * (one per GC_LIST_CARD_BYTES bytes, the table wrapping around every
 * GC_LIST_CARD_COUNT cards, so that far apart items may share a byte: a shared
 * byte only makes a collection scan more). The card of a map slot is the card
 * of its first word (its hash), wherever its key and value lie. Each old list
 * or map is entered in an index under every card its array spans, so that a
 * minor collection finds the old arrays on a dirty card without reading any
 * other list or map: its work follows the young blocks and the cards stored
 * since the last one, not the number of lists.
 *
 * Invariants:
 * - Every store of a word into a list's items that may name a managed block
 *   sets the item's card before the storing thread reaches a safe point:
 *   generated code's element stores and in-line appends, the runtime's appends
 *   (kvor_list_add_i) and the write barrier that code calls with the element's
 *   address (kvor_write_barrier). Every write of a map slot's key or value
 *   (kvor_map_put, the moves of kvor_map_remove) sets the slot's card. A
 *   runtime function that copies items into an items array (slices), or
 *   rehashes slots into a new array, sets the cards of every item or slot it
 *   wrote; one that moves a large array's items whole (growth) gives each card
 *   of the new place the state of the cards of the same items' old place
 *   (gc_list_cards_move), and one that replaces the array of a list or map
 *   reports the record (gc_list_items_moved) before its next safe point.
 * - An old list or map is entered under every card its array spans (up to its
 *   capacity), or waits among the moved records, which every collection enters
 *   before it reads a card; an item or slot of an old list or map that names a
 *   young block lies on a dirty card. A minor collection reads the old arrays
 *   only on dirty cards, through the index; of a young list or map it reads
 *   only the dirty cards when it has at least GC_LIST_CARDS_MIN_CAP items or
 *   slots of capacity (an item on a clean card of such an array names no young
 *   block), all its items otherwise.
 * - A young list or map that a minor collection promotes is read on all its
 *   cards (a large one on its dirty cards) as an old one is, and entered in the
 *   index after the sweep; its items that name a block staying young keep
 *   their cards dirty through the settling.
 * - After the sweep, the cards a minor collection read for old or promoted
 *   arrays, and for large young ones, are cleared unless an item they hold
 *   names a block that stayed young (a word block, a block a stack pinned, one
 *   younger than the promotion age): such a card stays dirty until that block
 *   is promoted or freed. A card that two scanned parts share stays dirty when
 *   either part keeps it. Every old array on a dirty card is read, so a card is
 *   never cleared under an old item that names a young block; the items of a
 *   small young list on it are read whole at every minor collection anyway.
 * - Major collections trace every item and leave the cards as they are: they
 *   promote nothing, so a clean card stays clean. After its sweep a major
 *   collection drops the index entries that no longer hold (dead records, moved
 *   arrays); a minor collection drops those it meets.
 * The table is written by running threads without a lock (relaxed atomic
 * stores of 1) and read and cleared by a collection while no other thread runs
 * generated code or the runtime's list and map code. The index changes under
 * gc_lock; the moved records under a lock of their own. */
#include "gc.h"
#include "../core/core.h"

#include <stdlib.h>
#include <string.h>

uint8_t kvor_list_cards[GC_LIST_CARD_COUNT] __attribute__((aligned(64)));

static inline size_t gc_list_card_index(uintptr_t a) {
    return (size_t)(a >> GC_LIST_CARD_SHIFT) & (GC_LIST_CARD_COUNT - 1);
}

void gc_list_card_mark(const void *slot) {
    __atomic_store_n(&kvor_list_cards[gc_list_card_index((uintptr_t)slot)], 1, __ATOMIC_RELAXED);
}

void gc_list_cards_mark_range(const void *p, size_t bytes) {
    if (!p || bytes == 0) return;
    uintptr_t first = (uintptr_t)p >> GC_LIST_CARD_SHIFT;
    uintptr_t last = ((uintptr_t)p + bytes - 1) >> GC_LIST_CARD_SHIFT;
    if (last - first >= GC_LIST_CARD_COUNT) last = first + GC_LIST_CARD_COUNT - 1;
    for (uintptr_t c = first; c <= last; c++)
        __atomic_store_n(&kvor_list_cards[c & (GC_LIST_CARD_COUNT - 1)], 1, __ATOMIC_RELAXED);
}

void gc_list_cards_move(const void *to, const void *from, size_t bytes) {
    uintptr_t dst = (uintptr_t)to, src = (uintptr_t)from;
    if (!to || !from || bytes == 0) return;
    if (dst == src) return;
    for (uintptr_t at = dst, end = dst + bytes; at < end;) {
        uintptr_t next = (at | (GC_LIST_CARD_BYTES - 1)) + 1;
        if (next > end) next = end;
        /* The same items at their old place: one or two cards. */
        uintptr_t first = src + (at - dst), last = src + (next - dst) - 1;
        if (gc_list_card_dirty((const void *)first) || gc_list_card_dirty((const void *)last))
            gc_list_card_mark((const void *)at);
        at = next;
    }
}

int gc_list_card_dirty(const void *slot) {
    return __atomic_load_n(&kvor_list_cards[gc_list_card_index((uintptr_t)slot)], __ATOMIC_RELAXED) != 0;
}

int gc_list_cards_group_clean(const void *slot) {
    uintptr_t a = (uintptr_t)slot;
    if (a & ((uintptr_t)GC_LIST_CARD_GROUP * GC_LIST_CARD_BYTES - 1)) return 0;
    uint64_t group;
    memcpy(&group, &kvor_list_cards[gc_list_card_index(a)], sizeof group);
    return group == 0;
}

/* The parts of items arrays the running minor collection scanned on dirty
 * cards, each within one card, settled after its sweep. */
typedef struct gc_list_part {
    const int64_t *items;
    uint32_t count;    /* words */
    uint16_t stride;   /* 1: every word is an item; 3: map slots (hash, key, value) */
    uint16_t keep;     /* set by the settling: an item names a block that stayed young */
} gc_list_part;

static gc_list_part *gc_list_parts = NULL;
static size_t gc_list_part_count = 0, gc_list_part_cap = 0;

static void gc_part_add(const int64_t *items, size_t count, uint16_t stride) {
    if (gc_list_part_count == gc_list_part_cap) {
        size_t cap = gc_list_part_cap ? gc_list_part_cap * 2 : 256;
        gc_list_part *grown = (gc_list_part *)realloc(gc_list_parts, cap * sizeof *grown);
        if (!grown) kvor_panic("gc: sem memoria para cartoes de listas");
        gc_list_parts = grown;
        gc_list_part_cap = cap;
    }
    gc_list_parts[gc_list_part_count++] = (gc_list_part){items, (uint32_t)count, stride, 0};
}

void gc_list_part_scanned(const int64_t *items, size_t count) { gc_part_add(items, count, 1); }

void gc_map_part_scanned(const kvor_map_slot *slots, size_t count) {
    gc_part_add((const int64_t *)slots, count * 3, 3);
}

void gc_list_cards_settle(int (*stays_young)(uint64_t w)) {
    for (size_t i = 0; i < gc_list_part_count; i++) {
        gc_list_part *part = &gc_list_parts[i];
        for (uint32_t k = 0; k < part->count && !part->keep; k++)
            if (part->stride == 1 || k % 3 != 0) part->keep = stays_young((uint64_t)part->items[k]) != 0;
    }
    /* Clear first, then set again what any part keeps: a shared card stays dirty. */
    for (size_t i = 0; i < gc_list_part_count; i++)
        if (!gc_list_parts[i].keep)
            __atomic_store_n(&kvor_list_cards[gc_list_card_index((uintptr_t)gc_list_parts[i].items)], 0,
                             __ATOMIC_RELAXED);
    for (size_t i = 0; i < gc_list_part_count; i++)
        if (gc_list_parts[i].keep) gc_list_card_mark(gc_list_parts[i].items);
    gc_list_part_count = 0;
}

void gc_list_cards_forget_parts(void) { gc_list_part_count = 0; }

/* ---- old lists and maps by card ---- */

/* Each old list or map is entered here under every card its item or slot
 * array spans (up to its capacity), so that a minor collection finds, from a
 * dirty card, the old arrays that lie on it. Entries are checked when used: a
 * record that is no longer a registered old list or map (freed early, or its
 * slot handed out again), or whose array no longer spans the card (it moved),
 * loses the entry then, or at the next major collection. */
typedef struct gc_list_owner {
    const void *owner; /* a list or map record; null in a free entry */
    uint32_t card;
    uint32_t next; /* the next entry of the card's chain, or of the free chain; 0 ends */
} gc_list_owner;

static gc_list_owner *gc_owners = NULL; /* entry 0 is never used */
static size_t gc_owners_len = 1, gc_owners_cap = 0, gc_owners_used = 0;
/* The numbers of the free entries, taken last in first out: taking one reads
 * no entry (a chain of free entries through the table made every insert wait
 * for a cache miss). */
static uint32_t *gc_owners_free = NULL;
static size_t gc_owners_free_len = 0, gc_owners_free_cap = 0;
/* Per card, the first entry of its chain (0: none). */
static uint32_t *gc_owner_head = NULL;
/* The cards whose chain was not empty when they were listed (a bit per card
 * says which are listed); cards whose chain has emptied since drop out when
 * the list is walked. */
static uint32_t *gc_owner_cards = NULL;
static size_t gc_owner_cards_len = 0, gc_owner_cards_cap = 0, gc_owner_cards_emptied = 0;
static uint64_t *gc_owner_listed = NULL;

/* Old lists and maps whose array a running thread replaced (growth, a map's
 * rebuild) since the last collection: indexed by the next one, before it reads
 * any card. Guarded by a lock of their own, which no thread holds across a
 * safe point. */
static pthread_mutex_t gc_moved_lock = PTHREAD_MUTEX_INITIALIZER;
static const void **gc_moved = NULL;
static size_t gc_moved_len = 0, gc_moved_cap = 0;

static void *gc_owners_grow(void *table, size_t *cap, size_t item, size_t first) {
    size_t grown_cap = *cap ? *cap * 2 : first;
    void *grown = realloc(table, grown_cap * item);
    if (!grown) kvor_panic("gc: sem memoria para cartoes de listas");
    *cap = grown_cap;
    return grown;
}

/* The item or slot array of list or map record p with the header hdr, its
 * bytes up to the capacity and, for a list, up to the length; 0 for any other
 * block or an empty one. */
static int gc_container_array(const void *p, uint64_t hdr, uintptr_t *lo, size_t *bytes, size_t *used) {
    uint32_t c = GC_HDR_CLASS_OF(hdr);
    if (c == GC_CLASS_LIST) {
        const kvor_list *l = (const kvor_list *)p;
        if (!l->items || l->cap <= 0) return 0;
        *lo = (uintptr_t)l->items;
        *bytes = (size_t)l->cap * 8;
        *used = (size_t)(l->len < 0 ? 0 : l->len > l->cap ? l->cap : l->len) * 8;
        return 1;
    }
    if (c == GC_CLASS_MAP) {
        const kvor_map *m = (const kvor_map *)p;
        if (!m->slots || m->cap <= 0) return 0;
        *lo = (uintptr_t)m->slots;
        *bytes = *used = (size_t)m->cap * sizeof(kvor_map_slot);
        return 1;
    }
    return 0;
}

/* 1 when p is a registered old list or map with an array (its range in *lo, *bytes). */
static int gc_old_container(const void *p, uintptr_t *lo, size_t *bytes, size_t *used) {
    if (!gc_heap_contains(p)) return 0;
    uint64_t hdr = __atomic_load_n(&KVOR_BLOCK_HDR(p), __ATOMIC_RELAXED);
    return (hdr & KVOR_HDR_OLD) && gc_container_array(p, hdr, lo, bytes, used);
}

size_t gc_container_array_bytes(const void *p, uint64_t hdr) {
    uintptr_t lo;
    size_t bytes, used;
    return gc_container_array(p, hdr, &lo, &bytes, &used) ? bytes : 0;
}

static void gc_owner_list_card(uint32_t card) {
    uint64_t bit = 1ull << (card % 64);
    if (gc_owner_listed[card / 64] & bit) return;
    gc_owner_listed[card / 64] |= bit;
    if (gc_owner_cards_len == gc_owner_cards_cap)
        gc_owner_cards = (uint32_t *)gc_owners_grow(gc_owner_cards, &gc_owner_cards_cap, sizeof(uint32_t), 1024);
    gc_owner_cards[gc_owner_cards_len++] = card;
}

static void gc_owner_insert(const void *owner, uint32_t card, int fresh) {
    if (!fresh)
        for (uint32_t e = gc_owner_head[card]; e; e = gc_owners[e].next)
            if (gc_owners[e].owner == owner) return;
    uint32_t e;
    if (gc_owners_free_len) {
        e = gc_owners_free[--gc_owners_free_len];
    } else {
        if (gc_owners_len >= gc_owners_cap)
            gc_owners = (gc_list_owner *)gc_owners_grow(gc_owners, &gc_owners_cap, sizeof(gc_list_owner), 4096);
        if (gc_owners_len >= UINT32_MAX) kvor_panic("gc: cartoes de listas demais");
        e = (uint32_t)gc_owners_len++;
    }
    gc_owners[e] = (gc_list_owner){owner, card, gc_owner_head[card]};
    gc_owner_head[card] = e;
    gc_owners_used++;
    gc_owner_list_card(card);
}

static void gc_owner_release(uint32_t e) {
    if (gc_owners_free_len == gc_owners_free_cap)
        gc_owners_free = (uint32_t *)gc_owners_grow(gc_owners_free, &gc_owners_free_cap, sizeof(uint32_t), 1024);
    gc_owners[e] = (gc_list_owner){NULL, 0, 0};
    gc_owners_free[gc_owners_free_len++] = e;
    gc_owners_used--;
}

/* Enters the old record `owner` with the array [lo, lo + bytes) under its
 * cards; `fresh`: it has no entry yet, none is looked for. */
static void gc_owner_enter(const void *owner, uintptr_t lo, size_t bytes, int fresh) {
    if (!gc_owner_head) {
        gc_owner_head = (uint32_t *)calloc(GC_LIST_CARD_COUNT, sizeof(uint32_t));
        gc_owner_listed = (uint64_t *)calloc(GC_LIST_CARD_COUNT / 64, sizeof(uint64_t));
        if (!gc_owner_head || !gc_owner_listed) kvor_panic("gc: sem memoria para cartoes de listas");
    }
    uintptr_t first = lo >> GC_LIST_CARD_SHIFT, last = (lo + bytes - 1) >> GC_LIST_CARD_SHIFT;
    if (last - first >= GC_LIST_CARD_COUNT) last = first + GC_LIST_CARD_COUNT - 1;
    for (uintptr_t k = first; k <= last; k++)
        gc_owner_insert(owner, (uint32_t)(k & (GC_LIST_CARD_COUNT - 1)), fresh);
}

void gc_list_owner_add(const void *owner) {
    uintptr_t lo;
    size_t bytes, used;
    if (gc_old_container(owner, &lo, &bytes, &used)) gc_owner_enter(owner, lo, bytes, 0);
}

void gc_list_owner_add_promoted(const void *owner, uint64_t hdr) {
    uintptr_t lo;
    size_t bytes, used;
    if ((hdr & KVOR_HDR_OLD) && gc_container_array(owner, hdr, &lo, &bytes, &used)) gc_owner_enter(owner, lo, bytes, 1);
}

void gc_list_items_moved(const void *container) {
    if (!container || !(__atomic_load_n(&KVOR_BLOCK_HDR(container), __ATOMIC_RELAXED) & KVOR_HDR_OLD)) return;
    pthread_mutex_lock(&gc_moved_lock);
    if (gc_moved_len == gc_moved_cap)
        gc_moved = (const void **)gc_owners_grow((void *)gc_moved, &gc_moved_cap, sizeof(void *), 64);
    gc_moved[gc_moved_len++] = container;
    pthread_mutex_unlock(&gc_moved_lock);
}

void gc_list_owners_take_moved(void) {
    pthread_mutex_lock(&gc_moved_lock);
    for (size_t i = 0; i < gc_moved_len; i++) gc_list_owner_add(gc_moved[i]);
    gc_moved_len = 0;
    pthread_mutex_unlock(&gc_moved_lock);
}

/* Calls part(owner, lo, hi) for each piece [lo, hi) of the array [lo, lo +
 * bytes) that lies on card `card`: 0 when there is none. */
static int gc_owner_pieces(const void *owner, uintptr_t lo, size_t bytes, uint32_t card,
                           void (*part)(const void *owner, uintptr_t lo, uintptr_t hi)) {
    uintptr_t first = lo >> GC_LIST_CARD_SHIFT, last = (lo + bytes - 1) >> GC_LIST_CARD_SHIFT;
    uintptr_t k = first + ((card - first) & (GC_LIST_CARD_COUNT - 1));
    if (k > last) return 0;
    for (; part && k <= last; k += GC_LIST_CARD_COUNT) {
        uintptr_t a = k << GC_LIST_CARD_SHIFT, b = a + GC_LIST_CARD_BYTES;
        part(owner, a > lo ? a : lo, b < lo + bytes ? b : lo + bytes);
    }
    return 1;
}

/* Cards listed beyond this many are found by reading the card table instead
 * (a pass over its words costs about as much as testing that many cards). */
#define GC_OWNER_CARDS_WALKED (GC_LIST_CARD_COUNT / 64)

/* Drops the cards whose chain is empty from the list. */
static void gc_owner_cards_compact(void) {
    size_t kept = 0;
    for (size_t i = 0; i < gc_owner_cards_len; i++) {
        uint32_t card = gc_owner_cards[i];
        if (gc_owner_head[card]) gc_owner_cards[kept++] = card;
        else gc_owner_listed[card / 64] &= ~(1ull << (card % 64));
    }
    gc_owner_cards_len = kept;
    gc_owner_cards_emptied = 0;
}

/* The entries a minor collection reads, gathered from the chains of the dirty
 * cards a few thousand at a time and read as one stream: each record is
 * fetched GC_OWNER_AHEAD_RECORD entries ahead, validated and its piece fetched
 * GC_OWNER_AHEAD_PIECE entries ahead (the chain of one card is mostly too short
 * to hide a cache miss behind the others). An entry that no longer holds is
 * marked (its owner cleared) and unlinked once the stream is read. */
typedef struct gc_owner_work {
    uint32_t entry, card;
    uintptr_t lo; /* the record's array, once validated */
    size_t bytes; /* 0: the entry no longer holds */
} gc_owner_work;

#define GC_OWNER_WORK 4096
#define GC_OWNER_AHEAD_RECORD 16
#define GC_OWNER_AHEAD_PIECE 8

static gc_owner_work *gc_owner_stream = NULL;
static size_t gc_owner_stream_len = 0, gc_owner_stream_cap = 0;
static uint32_t *gc_owner_dropped = NULL; /* cards with marked entries */
static size_t gc_owner_dropped_len = 0, gc_owner_dropped_cap = 0;

static void gc_owner_gather(uint32_t card) {
    for (uint32_t e = gc_owner_head[card]; e; e = gc_owners[e].next) {
        if (gc_owner_stream_len == gc_owner_stream_cap)
            gc_owner_stream = (gc_owner_work *)gc_owners_grow(gc_owner_stream, &gc_owner_stream_cap,
                                                              sizeof(gc_owner_work), GC_OWNER_WORK + 64);
        gc_owner_stream[gc_owner_stream_len++] = (gc_owner_work){e, card, 0, 0};
    }
}

/* The record's header and fields, and the span that says whether it is a block. */
static void gc_owner_fetch_record(const gc_owner_work *w) {
    const char *owner = (const char *)gc_owners[w->entry].owner;
    __builtin_prefetch(owner - 8);
    __builtin_prefetch(owner + 16);
    const gc_span *s = gc_heap_span_of_word(owner);
    if (s) __builtin_prefetch(s);
}

static void gc_owner_validate(gc_owner_work *w, int fetch) {
    size_t used;
    if (!gc_old_container(gc_owners[w->entry].owner, &w->lo, &w->bytes, &used)) {
        w->bytes = 0;
        return;
    }
    if (!fetch) return;
    uintptr_t first = w->lo >> GC_LIST_CARD_SHIFT;
    uintptr_t a = (first + ((w->card - first) & (GC_LIST_CARD_COUNT - 1))) << GC_LIST_CARD_SHIFT;
    if (a < w->lo + w->bytes) __builtin_prefetch((const void *)(a > w->lo ? a : w->lo));
}

/* Unlinks the marked entries of the cards that have some. */
static void gc_owner_unlink_dropped(void) {
    for (size_t i = 0; i < gc_owner_dropped_len; i++) {
        uint32_t card = gc_owner_dropped[i];
        uint32_t *link = &gc_owner_head[card];
        int had = *link != 0;
        while (*link) {
            uint32_t e = *link;
            if (gc_owners[e].owner) {
                link = &gc_owners[e].next;
                continue;
            }
            *link = gc_owners[e].next;
            gc_owner_release(e);
        }
        if (had && !gc_owner_head[card]) gc_owner_cards_emptied++;
    }
    gc_owner_dropped_len = 0;
}

static void gc_owner_stream_read(void (*part)(const void *owner, uintptr_t lo, uintptr_t hi)) {
    size_t n = gc_owner_stream_len;
    gc_owner_work *ws = gc_owner_stream;
    for (size_t j = 0; j < n && j < GC_OWNER_AHEAD_RECORD; j++) gc_owner_fetch_record(&ws[j]);
    for (size_t j = 0; j < n && j < GC_OWNER_AHEAD_PIECE; j++) gc_owner_validate(&ws[j], part != NULL);
    for (size_t j = 0; j < n; j++) {
        if (j + GC_OWNER_AHEAD_RECORD < n) gc_owner_fetch_record(&ws[j + GC_OWNER_AHEAD_RECORD]);
        if (j + GC_OWNER_AHEAD_PIECE < n) gc_owner_validate(&ws[j + GC_OWNER_AHEAD_PIECE], part != NULL);
        const gc_owner_work *w = &ws[j];
        if (w->bytes && gc_owner_pieces(gc_owners[w->entry].owner, w->lo, w->bytes, w->card, part)) continue;
        gc_owners[w->entry].owner = NULL;
        if (gc_owner_dropped_len == gc_owner_dropped_cap)
            gc_owner_dropped = (uint32_t *)gc_owners_grow(gc_owner_dropped, &gc_owner_dropped_cap, sizeof(uint32_t), 256);
        gc_owner_dropped[gc_owner_dropped_len++] = w->card;
    }
    gc_owner_stream_len = 0;
    gc_owner_unlink_dropped();
}

/* Gathers the chain of `card`, reading the stream once it is long enough
 * (part null: only the dropping). */
static void gc_owner_gather_dirty(uint32_t card, void (*part)(const void *owner, uintptr_t lo, uintptr_t hi)) {
    gc_owner_gather(card);
    if (gc_owner_stream_len >= GC_OWNER_WORK) gc_owner_stream_read(part);
}

void gc_list_owners_scan(void (*part)(const void *owner, uintptr_t lo, uintptr_t hi)) {
    if (!gc_owner_head || gc_owners_used == 0) return;
    if (gc_owner_cards_len <= GC_OWNER_CARDS_WALKED) {
        for (size_t i = 0; i < gc_owner_cards_len; i++) {
            if (i + 8 < gc_owner_cards_len) {
                __builtin_prefetch(&kvor_list_cards[gc_owner_cards[i + 8]]);
                __builtin_prefetch(&gc_owner_head[gc_owner_cards[i + 8]]);
            }
            uint32_t card = gc_owner_cards[i];
            if (kvor_list_cards[card]) gc_owner_gather_dirty(card, part);
        }
    } else {
        const uint64_t *words = (const uint64_t *)kvor_list_cards;
        for (size_t w = 0; w < GC_LIST_CARD_COUNT / 8; w++) {
            if (!words[w]) continue;
            for (uint32_t card = (uint32_t)w * 8; card < (uint32_t)w * 8 + 8; card++)
                if (kvor_list_cards[card] && gc_owner_head[card]) gc_owner_gather_dirty(card, part);
        }
    }
    gc_owner_stream_read(part);
    /* Cards whose chain emptied leave the list once they are a good part of it. */
    if (gc_owner_cards_emptied * 4 > gc_owner_cards_len) gc_owner_cards_compact();
}

void gc_list_owners_purge(void) {
    if (!gc_owner_head) return;
    for (size_t i = 0; i < gc_owner_cards_len; i++) gc_owner_gather_dirty(gc_owner_cards[i], NULL);
    gc_owner_stream_read(NULL);
    gc_owner_cards_compact();
}

int gc_list_owner_known(const void *owner, const void *item) {
    uint32_t card = (uint32_t)gc_list_card_index((uintptr_t)item);
    for (uint32_t e = gc_owner_head ? gc_owner_head[card] : 0; e; e = gc_owners[e].next)
        if (gc_owners[e].owner == owner) return 1;
    int known = 0;
    pthread_mutex_lock(&gc_moved_lock);
    for (size_t i = 0; i < gc_moved_len && !known; i++) known = gc_moved[i] == owner;
    pthread_mutex_unlock(&gc_moved_lock);
    return known;
}

size_t gc_list_owner_entries(void) { return gc_owners_used; }
