/* Cards of list items: which parts of a large list's items array a minor
 * collection must scan.
 *
 * A list is never promoted, so every minor collection traces each live list
 * again; without cards it would read all the items of a list that only grows,
 * at every collection, and building a list of N strings would cost the
 * collector work in proportion to N times the collections. Items arrays are
 * plain heap memory, anywhere in the address space: the card of an item is the
 * byte of kvor_list_cards that its address selects (one per GC_LIST_CARD_BYTES
 * bytes, the table wrapping around every GC_LIST_CARD_COUNT cards, so that far
 * apart items may share a byte: a shared byte only makes a collection scan more).
 *
 * Invariants:
 * - Every store of a word into a list's items that may name a managed block
 *   sets the item's card before the storing thread reaches a safe point:
 *   generated code's element stores and in-line appends, the runtime's appends
 *   (kvor_list_add_i) and the write barrier that code calls with the element's
 *   address (kvor_write_barrier). A runtime function that moves or copies items
 *   into an items array (growth, slices) sets the cards of every item it wrote.
 * - A minor collection reads only the dirty cards of a list whose capacity is
 *   at least GC_LIST_CARDS_MIN_CAP: an item on a clean card of such a list names
 *   no young block. A list below that capacity is scanned whole, and its cards
 *   may be cleared by another list's settling; it reaches that capacity only by
 *   growing, which sets the card of every item it holds.
 * - After the sweep, the cards a minor collection scanned are cleared unless an
 *   item they hold names a block that stayed young (a list, a map, a block a
 *   stack pinned, one younger than the promotion age): such a card stays dirty
 *   until that block is promoted or freed. A card that two scanned parts share
 *   stays dirty when either part keeps it.
 * - Major collections trace every item and leave the cards as they are: they
 *   promote nothing, so a clean card stays clean.
 * The table is written by running threads without a lock (relaxed atomic
 * stores of 1) and read and cleared by a collection while no other thread runs
 * generated code or the runtime's list code. */
#include "gc.h"
#include "../core/core.h"

#include <stdlib.h>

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

int gc_list_card_dirty(const void *slot) {
    return __atomic_load_n(&kvor_list_cards[gc_list_card_index((uintptr_t)slot)], __ATOMIC_RELAXED) != 0;
}

/* The parts of items arrays the running minor collection scanned on dirty
 * cards, each within one card, settled after its sweep. */
typedef struct gc_list_part {
    const int64_t *items;
    uint32_t count;
    uint32_t keep; /* set by the settling: an item names a block that stayed young */
} gc_list_part;

static gc_list_part *gc_list_parts = NULL;
static size_t gc_list_part_count = 0, gc_list_part_cap = 0;

void gc_list_part_scanned(const int64_t *items, size_t count) {
    if (gc_list_part_count == gc_list_part_cap) {
        size_t cap = gc_list_part_cap ? gc_list_part_cap * 2 : 256;
        gc_list_part *grown = (gc_list_part *)realloc(gc_list_parts, cap * sizeof *grown);
        if (!grown) kvor_panic("gc: sem memoria para cartoes de listas");
        gc_list_parts = grown;
        gc_list_part_cap = cap;
    }
    gc_list_parts[gc_list_part_count++] = (gc_list_part){items, (uint32_t)count, 0};
}

void gc_list_cards_settle(int (*stays_young)(uint64_t w)) {
    for (size_t i = 0; i < gc_list_part_count; i++) {
        gc_list_part *part = &gc_list_parts[i];
        for (uint32_t k = 0; k < part->count && !part->keep; k++) part->keep = stays_young((uint64_t)part->items[k]) != 0;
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
