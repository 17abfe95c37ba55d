/* Lists, maps and tuples. A list record is {length, capacity, items}; a map is
 * open addressing with linear probing over a power-of-two array of {hash, key,
 * value} slots, the hash compared before the key, doubled before its entries
 * pass five eighths of the slots; a tuple is an array of at least one slot.
 * None is locked.
 *
 * Records and tuples are managed container blocks (see GC_CLASS_LIST): the
 * collector traces the strings and objects they hold and frees them, with
 * their item and slot arrays, once nothing reaches them. kvor_list_free and
 * kvor_map_free free them earlier; freeing one the collector already freed
 * does nothing. */
#include "collections.h"
#include "../alloc/alloc.h"
#include "../core/core.h"

#include <malloc.h>
#include <stdlib.h>
#include <string.h>

void gc_container_release(void *p, uint64_t hdr) {
    uint32_t c = GC_HDR_CLASS_OF(hdr);
    if (c == GC_CLASS_LIST) {
        kvor_list *l = (kvor_list *)p;
        gc_free_array(l->items);
        l->items = NULL;
        l->len = l->cap = 0;
    } else if (c == GC_CLASS_MAP) {
        kvor_map *m = (kvor_map *)p;
        gc_free_array(m->slots);
        m->slots = NULL;
        m->count = m->cap = 0;
    }
}

/* Frees a container block early; one that is no longer registered (freed by a
 * collection or already freed) is left alone. */
static void collections_dispose(void *p) {
    if (p && gc_heap_contains(p) &&
        GC_HDR_CLASS_OF(__atomic_load_n(&KVOR_BLOCK_HDR(p), __ATOMIC_RELAXED)) >= GC_CLASS_CONTAINER_MIN)
        kvor_shared_free(p);
}

/* Bytes of item and slot arrays, which live outside the managed heap, count
 * towards the next automatic collection as the managed blocks' own bytes do:
 * lists and maps made afresh in a loop are collected, and their arrays freed,
 * as often as the same bytes in blocks would be. */
static void collections_count_bytes(uint64_t bytes) { gc_count_young_bytes((int64_t)bytes); }

/* Item and slot arrays are plain heap memory, and the collector frees those of
 * dead lists and maps in batches. By default the C library serves each large
 * array with a fresh mapping and hands memory freed at the top of the heap
 * straight back to the system, so a list made afresh in every pass of a loop
 * would touch new pages at every pass. Arrays up to 32 MB come from the heap
 * instead, which keeps up to 64 MB of freed memory for reuse. */
__attribute__((constructor)) static void collections_startup(void) {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

/* ---- lists ---- */

static kvor_list *list_record(void) { return (kvor_list *)gc_container_alloc(sizeof(kvor_list), GC_CLASS_LIST); }

KVOR_API kvor_list *kvor_list_new(void) { return list_record(); }

KVOR_API kvor_list *kvor_list_with_cap(int64_t n) {
    int64_t *items = NULL;
    if (n > 0) {
        gc_pacer pace = {0, {NULL, NULL, NULL, NULL}};
        items = (int64_t *)gc_paced_calloc(&pace, (size_t)n, 8);
        if (!items) rt_fatal_line("kvor: out of memory em list_with_cap items\n");
        collections_count_bytes((uint64_t)n * 8);
    }
    kvor_list *l = list_record();
    l->items = items;
    l->cap = n > 0 ? n : 0;
    return l;
}

KVOR_API void kvor_list_free(kvor_list *list) { collections_dispose(list); }

/* Arrays from this size up are copied in pieces when they grow, with a safe
 * point between two pieces; a smaller one is copied whole by realloc, about a
 * millisecond at the most, which may also grow it in place and so keeps a
 * growing list's peak near its size. From COLLECTIONS_MAPPED_BYTES up the C
 * library moves them without copying (see collections_startup). */
#define COLLECTIONS_PACED_BYTES ((size_t)8 << 20)
#define COLLECTIONS_MAPPED_BYTES ((size_t)32 << 20)

/* A collection reads the items array only while every other thread that runs
 * code is stopped at a safe point (an allocation, a wait in the runtime or a
 * poll of long work): the array changes with no lock, and until the new one
 * is in place a collection that runs while the copy is parked traces the old
 * one, which still holds every item. */
KVOR_API void kvor_list_grow(kvor_list *list) {
    if (list->cap > 1152921504606846975LL) rt_fatal_line("kvor: list capacity overflow\n");
    int64_t cap = list->cap == 0 ? 8 : list->cap * 2;
    size_t old_bytes = (size_t)list->cap * 8;
    int64_t *items;
    const int64_t *from = list->items;
    if (old_bytes < COLLECTIONS_PACED_BYTES || old_bytes >= COLLECTIONS_MAPPED_BYTES) {
        items = (int64_t *)realloc(list->items, (size_t)cap * 8);
    } else {
        items = (int64_t *)malloc((size_t)cap * 8);
        if (items) {
            gc_pacer pace = {0, {list, NULL, NULL, NULL}};
            gc_paced_copy(&pace, items, list->items, (size_t)list->len * 8);
            free(list->items);
        }
    }
    if (!items) rt_fatal_line("kvor: out of memory em list_add\n");
    list->items = items;
    list->cap = cap;
    /* The items may have moved, onto cards a collection finds clean: those of
     * an array whose cards were kept take its cards along, the others are
     * all marked. */
    if (old_bytes >= (size_t)GC_LIST_CARDS_MIN_CAP * 8) gc_list_cards_move(items, from, (size_t)list->len * 8);
    else gc_list_cards_mark_range(items, (size_t)list->len * 8);
    gc_list_items_moved(list);
    collections_count_bytes((uint64_t)(cap - list->len) * 8);
}

KVOR_API int64_t kvor_list_add_i(kvor_list *list, int64_t v) {
    if (list->len == list->cap) kvor_list_grow(list);
    int64_t idx = list->len;
    list->items[idx] = v;
    gc_list_card_mark(&list->items[idx]);
    list->len = idx + 1;
    return idx;
}

KVOR_API int64_t kvor_list_add_f(kvor_list *list, double v) {
    int64_t bits;
    memcpy(&bits, &v, sizeof bits);
    return kvor_list_add_i(list, bits);
}

KVOR_API int64_t kvor_list_len(const kvor_list *list) { return list ? list->len : 0; }

KVOR_API int64_t *kvor_list_data(const kvor_list *list) { return list ? list->items : NULL; }

KVOR_API kvor_list *kvor_list_slice(const kvor_list *src, int64_t start, int64_t count, int64_t elem_size) {
    int64_t *items = NULL;
    if (count > 0) {
        size_t bytes = (size_t)count * (size_t)elem_size;
        size_t room = (size_t)count * 8 > bytes ? (size_t)count * 8 : bytes;
        gc_pacer pace = {0, {src, NULL, NULL, NULL}};
        items = (int64_t *)gc_paced_calloc(&pace, 1, room);
        if (!items) rt_fatal_line("kvor: out of memory em list_slice\n");
        collections_count_bytes(room);
        if (src && src->items) gc_paced_copy(&pace, items, (const char *)src->items + (size_t)start * (size_t)elem_size, bytes);
        gc_list_cards_mark_range(items, bytes);
    }
    /* The source's items are copied before the record's allocation may collect. */
    kvor_list *l = list_record();
    l->items = items;
    l->len = l->cap = count > 0 ? count : 0;
    return l;
}

/* Each line followed by LF, joined first and written at once (a write may wait). */
KVOR_API int64_t kvor_write_lines(const char *path, const kvor_list *lines) {
    if (!path) return 0;
    gc_pacer pace = {0, {path, lines, NULL, NULL}};
    size_t total = 0;
    for (int64_t i = 0; lines && i < lines->len; i++) {
        const char *s = (const char *)(uintptr_t)lines->items[i];
        total += (s ? gc_paced_strlen(&pace, s) : 0) + 1;
        gc_pace(&pace, GC_ITEM_WORK);
    }
    char *text = (char *)malloc(total ? total : 1);
    if (!text) rt_oom("write_lines");
    /* Lines the list gained while this thread was parked are left out. */
    size_t at = 0;
    for (int64_t i = 0; lines && i < lines->len; i++) {
        const char *s = (const char *)(uintptr_t)lines->items[i];
        pace.keep[2] = s;
        size_t n = s ? gc_paced_strlen(&pace, s) : 0;
        if (n + 1 > total - at) break;
        gc_paced_copy(&pace, text + at, s ? s : "", n);
        text[at + n] = '\n';
        at += n + 1;
        gc_pace(&pace, GC_ITEM_WORK);
    }
    int ok = sys_write_bytes(path, "wb", text, at);
    free(text);
    return ok;
}

/* ---- maps ---- */

/* A path that calls into the C library, kept out of line with the exports' own
 * calling convention: an export that calls it need not save the registers the
 * C library may change (all vector registers under the Windows convention), so
 * the exports' common paths stay short. */
#define MAP_SLOW_PATH KVOR_API __attribute__((noinline))

static uint64_t map_mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

/* Hash of a string's bytes, eight at a time. */
static uint64_t map_hash_text(const char *s) {
    size_t n = strlen(s);
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    while (n >= 8) {
        uint64_t w;
        memcpy(&w, s, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
        s += 8;
        n -= 8;
    }
    uint64_t w = 0;
    memcpy(&w, s, n);
    return map_mix(h ^ w);
}

/* The stored form of a key's hash: bit 63 set, so it is never one of the free
 * markers. Slots are indexed by the bits below it, from the top down: for an
 * integer key the hash is a multiplication by an odd constant, which carries
 * every bit of the key into those top bits (and keeps keys that follow each
 * other in slots that follow a pattern, which is kind to the cache). */
static inline uint64_t map_hash_int(int64_t key) { return ((uint64_t)key * 0x9E3779B97F4A7C15ull >> 1) | (1ull << 63); }

static MAP_SLOW_PATH uint64_t map_hash_string(int64_t key) {
    return (key ? map_hash_text((const char *)(uintptr_t)key) : 0) | (1ull << 63);
}

static inline uint64_t map_hash(const kvor_map *m, int64_t key) {
    return m->key_kind == KVOR_MAP_KEY_STRING ? map_hash_string(key) : map_hash_int(key);
}

/* The first slot a stored hash probes in a table of `cap` slots. */
static inline uint64_t map_home(uint64_t h, int64_t cap) {
    return (h << 1) >> (64 - __builtin_ctzll((uint64_t)cap));
}

static MAP_SLOW_PATH int map_texts_equal(int64_t a, int64_t b) {
    return a && b && strcmp((const char *)(uintptr_t)a, (const char *)(uintptr_t)b) == 0;
}

static inline int map_keys_equal(const kvor_map *m, int64_t a, int64_t b) {
    return a == b || (m->key_kind == KVOR_MAP_KEY_STRING && map_texts_equal(a, b));
}

/* Index of the key's slot, or -1. A probe ends at the first free slot: removal
 * leaves no gaps inside a run of used slots (see kvor_map_remove). */
static inline int64_t map_find(const kvor_map *m, int64_t key) {
    if (!m || m->count == 0) return -1;
    uint64_t h = map_hash(m, key), mask = (uint64_t)m->cap - 1;
    for (uint64_t i = map_home(h, m->cap);; i = (i + 1) & mask) {
        uint64_t sh = m->slots[i].hash;
        if (sh == h && map_keys_equal(m, m->slots[i].key, key)) return (int64_t)i;
        if (sh == KVOR_MAP_EMPTY) return -1;
    }
}

/* New empty slots, counted towards the next collection like managed blocks. */
static kvor_map_slot *map_alloc_slots(int64_t cap) {
    gc_pacer pace = {0, {NULL, NULL, NULL, NULL}};
    kvor_map_slot *slots = (kvor_map_slot *)gc_paced_calloc(&pace, (size_t)cap, sizeof(kvor_map_slot));
    if (!slots) rt_fatal_line("kvor: oom map\n");
    collections_count_bytes((uint64_t)cap * sizeof(kvor_map_slot));
    return slots;
}

KVOR_API kvor_map *kvor_map_new(int32_t key_kind) {
    kvor_map_slot *slots = map_alloc_slots(8);
    kvor_map *m = (kvor_map *)gc_container_alloc(sizeof(kvor_map), GC_CLASS_MAP);
    m->cap = 8;
    m->key_kind = key_kind;
    m->slots = slots;
    return m;
}

KVOR_API void kvor_map_free(kvor_map *map) { collections_dispose(map); }

/* Moves the entries into `cap` fresh slots, with a safe point between pieces
 * of them: until the new slots are in place, a collection traces the old ones,
 * which hold every entry (see kvor_list_grow). */
static MAP_SLOW_PATH void map_rebuild(kvor_map *m, int64_t cap) {
    kvor_map_slot *slots = map_alloc_slots(cap);
    uint64_t mask = (uint64_t)cap - 1;
    gc_pacer pace = {0, {m, NULL, NULL, NULL}};
    for (int64_t i = 0; i < m->cap; i++) {
        const kvor_map_slot *s = &m->slots[i];
        gc_pace(&pace, GC_ITEM_WORK);
        if (s->hash <= KVOR_MAP_DELETED) continue;
        uint64_t k = map_home(s->hash, cap);
        while (slots[k].hash != KVOR_MAP_EMPTY) k = (k + 1) & mask;
        slots[k] = *s;
    }
    free(m->slots);
    /* Every entry moved, onto cards a collection may find clean. */
    gc_list_cards_mark_range(slots, (size_t)cap * sizeof(kvor_map_slot));
    m->slots = slots;
    m->cap = cap;
    gc_list_items_moved(m);
}

KVOR_API void kvor_map_put(kvor_map *map, int64_t key, int64_t value) {
    if (!map) return;
    uint64_t h = map_hash(map, key);
    uint64_t mask = (uint64_t)map->cap - 1, i = map_home(h, map->cap);
    for (;; i = (i + 1) & mask) {
        uint64_t sh = map->slots[i].hash;
        if (sh == h && map_keys_equal(map, map->slots[i].key, key)) {
            map->slots[i].value = value;
            gc_list_card_mark(&map->slots[i]);
            return;
        }
        if (sh == KVOR_MAP_EMPTY) break;
    }
    /* At most five eighths of the slots in use, so probes stay short. */
    if (8 * (map->count + 1) > 5 * map->cap) {
        map_rebuild(map, 2 * map->cap);
        mask = (uint64_t)map->cap - 1;
        for (i = map_home(h, map->cap); map->slots[i].hash != KVOR_MAP_EMPTY; i = (i + 1) & mask) {}
    }
    map->slots[i].key = key;
    map->slots[i].value = value;
    map->slots[i].hash = h;
    gc_list_card_mark(&map->slots[i]);
    map->count++;
}

KVOR_API int64_t kvor_map_get(const kvor_map *map, int64_t key) {
    int64_t s = map_find(map, key);
    return s < 0 ? 0 : map->slots[s].value;
}

KVOR_API int64_t kvor_map_contains(const kvor_map *map, int64_t key) { return map_find(map, key) >= 0; }

/* Removal leaves no deleted markers: each later entry of the run that may move
 * back (its first slot is not between the gap and itself) fills the gap, which
 * moves on to where it was, until the run ends. */
KVOR_API int64_t kvor_map_remove(kvor_map *map, int64_t key) {
    int64_t found = map_find(map, key);
    if (found < 0) return 0;
    uint64_t mask = (uint64_t)map->cap - 1, gap = (uint64_t)found;
    for (uint64_t j = (gap + 1) & mask;; j = (j + 1) & mask) {
        const kvor_map_slot *s = &map->slots[j];
        if (s->hash == KVOR_MAP_EMPTY) break;
        uint64_t home = map_home(s->hash, map->cap);
        if (((j - home) & mask) >= ((j - gap) & mask)) {
            map->slots[gap] = *s;
            gc_list_card_mark(&map->slots[gap]);
            gap = j;
        }
    }
    map->slots[gap] = (kvor_map_slot){KVOR_MAP_EMPTY, 0, 0};
    map->count--;
    return 1;
}

KVOR_API void kvor_map_clear(kvor_map *map) {
    if (!map) return;
    gc_pacer pace = {0, {map, NULL, NULL, NULL}};
    if (map->cap > 0) gc_paced_fill(&pace, map->slots, 0, (size_t)map->cap * sizeof(kvor_map_slot));
    map->count = 0;
}

KVOR_API int64_t kvor_map_len(const kvor_map *map) { return map ? map->count : 0; }

/* ---- tuples ---- */

KVOR_API int64_t *kvor_tuple_new(int64_t n) {
    int64_t slots = n > 1 ? n : 1;
    return (int64_t *)gc_container_alloc((uint64_t)slots * 8, GC_CLASS_WORDS);
}

KVOR_API int64_t *kvor_tuple_clone(const int64_t *tuple, int64_t n) {
    if (!tuple) return NULL;
    int64_t *t = kvor_tuple_new(n);
    if (n > 0) memcpy(t, tuple, (size_t)n * 8);
    return t;
}
