/* Cards of list items and map slots: which parts of a large list's items
 * array or a large map's slot array a minor collection must scan.
 *
 * Lists and maps are never promoted, so every minor collection traces each
 * live one again; without cards it would read all the items of a list (all
 * the slots of a map) that only grows, at every collection, and building a
 * list or map of N strings would cost the collector work in proportion to N
 * times the collections. Item and slot arrays are plain heap memory, anywhere
 * in the address space: the card of an item is the byte of kvor_list_cards
 * that its address selects (one per GC_LIST_CARD_BYTES bytes, the table
 * wrapping around every GC_LIST_CARD_COUNT cards, so that far apart items may
 * share a byte: a shared byte only makes a collection scan more). The card of
 * a map slot is the card of its first word (its hash), wherever its key and
 * value lie.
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
 *   (gc_list_cards_move).
 * - A minor collection reads only the dirty cards of a list whose capacity is
 *   at least GC_LIST_CARDS_MIN_CAP, or of a map of at least that many slots:
 *   an item or slot on a clean card of such a list or map names no young
 *   block. A smaller one is scanned whole, and its cards may be cleared by
 *   another's settling; it reaches that capacity only by growing, which sets
 *   the card of every item or slot it holds.
 * - After the sweep, the cards a minor collection scanned are cleared unless an
 *   item they hold names a block that stayed young (a list, a map, a block a
 *   stack pinned, one younger than the promotion age): such a card stays dirty
 *   until that block is promoted or freed. A card that two scanned parts share
 *   stays dirty when either part keeps it.
 * - Major collections trace every item and leave the cards as they are: they
 *   promote nothing, so a clean card stays clean.
 * The table is written by running threads without a lock (relaxed atomic
 * stores of 1) and read and cleared by a collection while no other thread runs
 * generated code or the runtime's list and map code. */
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
