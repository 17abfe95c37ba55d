/* Lists, maps and tuples: heap records of 8-byte slots owned by the caller.
 * A list record is {length, capacity, items}; a map is open addressing with
 * linear probing over keys, values and state bytes (0 empty, 1 used, 2 deleted),
 * grown by doubling before its live entries reach three quarters of its slots;
 * a tuple is an array of at least one slot. None is locked.
 *
 * Every record is registered with the collector while it is allocated, so the
 * managed strings and objects that it holds stay alive; kvor_list_free and
 * kvor_map_free unregister it, and the trampolines' free forgets a tuple. */
#include <stdlib.h>
#include <string.h>

/* ---- lists ---- */

KVOR_API kvor_list *kvor_list_new(void) {
    kvor_list *l = (kvor_list *)calloc(1, sizeof(kvor_list));
    if (!l) rt_fatal_line("kvor: out of memory em list_new\n");
    gc_ext_add(l, sizeof *l, GC_EXT_LIST);
    return l;
}

KVOR_API kvor_list *kvor_list_with_cap(int64_t n) {
    kvor_list *l = (kvor_list *)calloc(1, sizeof(kvor_list));
    if (!l) rt_fatal_line("kvor: out of memory em list_with_cap\n");
    if (n > 0) {
        l->items = (int64_t *)calloc((size_t)n, 8);
        if (!l->items) rt_fatal_line("kvor: out of memory em list_with_cap items\n");
        l->cap = n;
    }
    gc_ext_add(l, sizeof *l, GC_EXT_LIST);
    return l;
}

KVOR_API void kvor_list_free(kvor_list *list) {
    if (!list) return;
    gc_ext_remove(list);
    free(list->items);
    free(list);
}

/* The items array changes under the collector's lock, so a collection on
 * another thread never reads a freed array. */
KVOR_API void kvor_list_grow(kvor_list *list) {
    if (list->cap > 1152921504606846975LL) rt_fatal_line("kvor: list capacity overflow\n");
    int64_t cap = list->cap == 0 ? 8 : list->cap * 2;
    gc_lock_acquire();
    int64_t *items = (int64_t *)realloc(list->items, (size_t)cap * 8);
    if (!items) rt_fatal_line("kvor: out of memory em list_add\n");
    list->items = items;
    list->cap = cap;
    gc_lock_release();
}

KVOR_API int64_t kvor_list_add_i(kvor_list *list, int64_t v) {
    if (list->len == list->cap) kvor_list_grow(list);
    int64_t idx = list->len;
    list->items[idx] = v;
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
    kvor_list *l = (kvor_list *)calloc(1, sizeof(kvor_list));
    if (!l) rt_fatal_line("kvor: out of memory em list_slice\n");
    l->len = l->cap = count;
    if (count > 0) {
        size_t bytes = (size_t)count * (size_t)elem_size;
        size_t room = (size_t)count * 8 > bytes ? (size_t)count * 8 : bytes;
        l->items = (int64_t *)calloc(1, room);
        if (!l->items) rt_fatal_line("kvor: out of memory em list_slice\n");
        if (src && src->items) memcpy(l->items, (const char *)src->items + (size_t)start * (size_t)elem_size, bytes);
    }
    gc_ext_add(l, sizeof *l, GC_EXT_LIST);
    return l;
}

/* On this platform text mode writes LF line ends. */
KVOR_API int64_t kvor_write_lines(const char *path, const kvor_list *lines) {
    if (!path) return 0;
    FILE *f = fopen(path, "w");
    if (!f) return 0;
    for (int64_t i = 0; lines && i < lines->len; i++) {
        const char *s = (const char *)(uintptr_t)lines->items[i];
        fprintf(f, "%s\n", s ? s : "");
    }
    return fclose(f) == 0;
}

/* ---- maps ---- */

static uint64_t map_hash(const kvor_map *m, int64_t key) {
    if (m->key_kind == KVOR_MAP_KEY_STRING) {
        const unsigned char *s = (const unsigned char *)(uintptr_t)key;
        if (!s) return 0;
        uint64_t h = 5381;
        while (*s) h = h * 33 + *s++;
        return h;
    }
    return (uint64_t)(key ^ (key >> 33));
}

static int map_keys_equal(const kvor_map *m, int64_t a, int64_t b) {
    if (m->key_kind != KVOR_MAP_KEY_STRING) return a == b;
    if (a == b) return 1;
    if (!a || !b) return 0;
    return strcmp((const char *)(uintptr_t)a, (const char *)(uintptr_t)b) == 0;
}

/* Index of the key's used slot, or -1. */
static int64_t map_find(const kvor_map *m, int64_t key) {
    if (!m || m->cap <= 0) return -1;
    uint64_t h = map_hash(m, key), cap = (uint64_t)m->cap;
    for (uint64_t i = 0; i < cap; i++) {
        uint64_t s = (h + i) % cap;
        if (m->states[s] == KVOR_MAP_EMPTY) return -1;
        if (m->states[s] == KVOR_MAP_USED && map_keys_equal(m, m->keys[s], key)) return (int64_t)s;
    }
    return -1;
}

static void map_alloc_arrays(int64_t cap, int64_t **keys, int64_t **values, uint8_t **states, const char *oom) {
    *keys = (int64_t *)calloc((size_t)cap, 8);
    *values = (int64_t *)calloc((size_t)cap, 8);
    *states = (uint8_t *)calloc((size_t)cap, 1);
    if (!*keys || !*values || !*states) rt_fatal_line(oom);
}

KVOR_API kvor_map *kvor_map_new(int32_t key_kind) {
    kvor_map *m = (kvor_map *)calloc(1, sizeof(kvor_map));
    if (!m) rt_fatal_line("kvor: out of memory em map_new\n");
    m->cap = 8;
    m->key_kind = key_kind;
    map_alloc_arrays(8, &m->keys, &m->values, &m->states, "kvor: oom map\n");
    gc_ext_add(m, sizeof *m, GC_EXT_MAP);
    return m;
}

KVOR_API void kvor_map_free(kvor_map *map) {
    if (!map) return;
    gc_ext_remove(map);
    free(map->keys);
    free(map->values);
    free(map->states);
    free(map);
}

static void map_grow(kvor_map *m) {
    int64_t cap = m->cap > 0 ? m->cap * 2 : 8;
    int64_t *keys, *values;
    uint8_t *states;
    map_alloc_arrays(cap, &keys, &values, &states, "kvor: oom map grow\n");
    for (int64_t i = 0; i < m->cap; i++) {
        if (m->states[i] != KVOR_MAP_USED) continue;
        uint64_t h = map_hash(m, m->keys[i]);
        for (uint64_t k = 0; k < (uint64_t)cap; k++) {
            uint64_t s = (h + k) % (uint64_t)cap;
            if (states[s] == KVOR_MAP_EMPTY) {
                keys[s] = m->keys[i];
                values[s] = m->values[i];
                states[s] = KVOR_MAP_USED;
                break;
            }
        }
    }
    /* The arrays change under the collector's lock (see kvor_list_grow). */
    gc_lock_acquire();
    free(m->keys);
    free(m->values);
    free(m->states);
    m->keys = keys;
    m->values = values;
    m->states = states;
    m->cap = cap;
    gc_lock_release();
}

KVOR_API void kvor_map_put(kvor_map *map, int64_t key, int64_t value) {
    if (!map) return;
    for (;;) {
        if (map->cap <= 0 || 4 * map->count >= 3 * map->cap) map_grow(map);
        uint64_t h = map_hash(map, key), cap = (uint64_t)map->cap;
        int64_t tomb = -1, slot = -1;
        for (uint64_t i = 0; i < cap; i++) {
            uint64_t s = (h + i) % cap;
            uint8_t st = map->states[s];
            if (st == KVOR_MAP_USED) {
                if (map_keys_equal(map, map->keys[s], key)) {
                    map->values[s] = value;
                    return;
                }
            } else if (st == KVOR_MAP_DELETED) {
                if (tomb < 0) tomb = (int64_t)s;
            } else {
                slot = tomb >= 0 ? tomb : (int64_t)s;
                break;
            }
        }
        if (slot < 0) slot = tomb;
        if (slot < 0) {
            map_grow(map);
            continue;
        }
        map->keys[slot] = key;
        map->values[slot] = value;
        map->states[slot] = KVOR_MAP_USED;
        map->count++;
        return;
    }
}

KVOR_API int64_t kvor_map_get(const kvor_map *map, int64_t key) {
    int64_t s = map_find(map, key);
    return s < 0 ? 0 : map->values[s];
}

KVOR_API int64_t kvor_map_contains(const kvor_map *map, int64_t key) { return map_find(map, key) >= 0; }

KVOR_API int64_t kvor_map_remove(kvor_map *map, int64_t key) {
    int64_t s = map_find(map, key);
    if (s < 0) return 0;
    map->states[s] = KVOR_MAP_DELETED;
    map->count--;
    return 1;
}

KVOR_API void kvor_map_clear(kvor_map *map) {
    if (!map) return;
    if (map->cap > 0) memset(map->states, 0, (size_t)map->cap);
    map->count = 0;
}

KVOR_API int64_t kvor_map_len(const kvor_map *map) { return map ? map->count : 0; }

/* ---- tuples ---- */

KVOR_API int64_t *kvor_tuple_new(int64_t n) {
    int64_t slots = n > 1 ? n : 1;
    int64_t *t = (int64_t *)calloc((size_t)slots, 8);
    if (!t) rt_fatal_line("kvor: out of memory em tuple_new\n");
    gc_ext_add(t, (uint64_t)slots * 8, GC_EXT_RANGE);
    return t;
}

KVOR_API int64_t *kvor_tuple_clone(const int64_t *tuple, int64_t n) {
    if (!tuple) return NULL;
    int64_t slots = n > 1 ? n : 1;
    int64_t *t = (int64_t *)calloc((size_t)slots, 8);
    if (!t) rt_fatal_line("kvor: out of memory em tuple_clone\n");
    if (n > 0) memcpy(t, tuple, (size_t)n * 8);
    gc_ext_add(t, (uint64_t)slots * 8, GC_EXT_RANGE);
    return t;
}
