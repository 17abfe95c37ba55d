/* Unmanaged memory that the collector treats as roots (ranges of words that
 * other modules register) and the extra root scanners of other modules
 * (channels, task records).
 *
 * Invariant: an entry is registered exactly while its memory is allocated;
 * whoever frees it unregisters it first, under gc_lock, so a collection never
 * reads freed memory. These roots take part only when the program registers
 * roots at all: without any slot or permanent root, liveness is decided by the
 * reference count and nothing is marked from here. */
#include "gc.h"
#include "../alloc/alloc.h"
#include "../core/core.h"

#include <stdlib.h>
#include <string.h>

gc_ext_entry *gc_ext = NULL;
size_t gc_ext_cap = 0;
static size_t gc_ext_len = 0, gc_ext_tombs = 0;

void (*gc_scanners[GC_MAX_SCANNERS])(void);
int gc_scanner_count = 0;

static size_t gc_ext_home(const void *p, size_t cap) {
    uint64_t z = (uint64_t)(uintptr_t)p;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return (size_t)((z ^ (z >> 31)) & (cap - 1));
}

static gc_ext_entry *gc_ext_find(const void *p) {
    if (!gc_ext || !p) return NULL;
    size_t i = gc_ext_home(p, gc_ext_cap);
    for (size_t n = 0; n < gc_ext_cap; n++) {
        gc_ext_entry *e = &gc_ext[i];
        if (e->state == 0) return NULL;
        if (e->state == 1 && e->p == p) return e;
        i = (i + 1) & (gc_ext_cap - 1);
    }
    return NULL;
}

static void gc_ext_rehash(size_t cap) {
    gc_ext_entry *fresh = (gc_ext_entry *)calloc(cap, sizeof(gc_ext_entry));
    if (!fresh) kvor_panic("gc: sem memória para raizes externas");
    for (size_t k = 0; k < gc_ext_cap; k++) {
        if (gc_ext[k].state != 1) continue;
        size_t i = gc_ext_home(gc_ext[k].p, cap);
        while (fresh[i].state) i = (i + 1) & (cap - 1);
        fresh[i] = gc_ext[k];
    }
    free(gc_ext);
    gc_ext = fresh;
    gc_ext_cap = cap;
    gc_ext_tombs = 0;
}

void gc_ext_add(void *p, uint64_t bytes, int32_t kind) {
    if (!p) return;
    gc_lock_acquire();
    if (!gc_ext) gc_ext_rehash(64);
    if (2 * (gc_ext_len + gc_ext_tombs + 1) > gc_ext_cap)
        gc_ext_rehash((gc_ext_len + 1) * 4 > gc_ext_cap ? gc_ext_cap * 2 : gc_ext_cap);
    gc_ext_entry *e = gc_ext_find(p);
    if (!e) {
        size_t i = gc_ext_home(p, gc_ext_cap);
        while (gc_ext[i].state == 1) i = (i + 1) & (gc_ext_cap - 1);
        e = &gc_ext[i];
        if (e->state == 2) gc_ext_tombs--;
        gc_ext_len++;
    }
    e->p = p;
    e->bytes = bytes;
    e->kind = kind;
    e->state = 1;
    gc_lock_release();
}

void gc_ext_remove(void *p) {
    if (!p) return;
    gc_lock_acquire();
    gc_ext_entry *e = gc_ext_find(p);
    if (e) {
        e->state = 2;
        e->p = NULL;
        gc_ext_len--;
        gc_ext_tombs++;
    }
    gc_lock_release();
}

void *gc_ext_realloc(void *p, uint64_t bytes) {
    if (gc_heap_contains(p)) {
        /* A container block moves into a fresh one of the same class. */
        uint64_t hdr = KVOR_BLOCK_HDR(p), old_bytes = hdr & KVOR_HDR_SIZE_MASK;
        void *q = gc_container_alloc(bytes, GC_HDR_CLASS_OF(hdr));
        memcpy(q, p, (size_t)(old_bytes < bytes ? old_bytes : bytes));
        kvor_shared_free(p);
        return q;
    }
    gc_lock_acquire();
    gc_ext_entry *e = gc_ext_find(p);
    if (!e) {
        gc_lock_release();
        return realloc(p, (size_t)bytes);
    }
    uint64_t old_bytes = e->bytes;
    int32_t kind = e->kind;
    void *q = malloc((size_t)bytes);
    if (q) {
        memcpy(q, p, (size_t)(old_bytes < bytes ? old_bytes : bytes));
        gc_ext_remove(p);
        free(p);
        gc_ext_add(q, bytes, kind);
    }
    gc_lock_release();
    return q;
}

void gc_heap_free(void *p) {
    if (!p) return;
    if (gc_heap_contains(p)) {
        kvor_shared_free(p);
        return;
    }
    gc_heap_init();
    /* A block of the heap that a collection freed already is not the system's. */
    if (gc_span_of(p)) return;
    gc_lock_acquire();
    gc_ext_remove(p);
    free(p);
    gc_lock_release();
}

void gc_add_root_scanner(void (*scan)(void)) {
    gc_lock_acquire();
    if (gc_scanner_count < GC_MAX_SCANNERS) gc_scanners[gc_scanner_count++] = scan;
    gc_lock_release();
}

/* Set while the heap verifier walks the scanners' words (see gc/verify.c). */
void (*gc_mark_word_sink)(uint64_t w) = NULL;

void gc_mark_word(uint64_t w) {
    if (__builtin_expect(gc_mark_word_sink != NULL, 0)) gc_mark_word_sink(w);
    else visit_grey((void *)(uintptr_t)w);
}

void gc_mark_range(const void *p, uint64_t bytes) {
    const uint64_t *words = (const uint64_t *)p;
    for (uint64_t i = 0; i < bytes / 8; i++) gc_mark_word(words[i]);
}

/* Greys every managed block that a registered container or a scanner reaches. */
void gc_ext_mark_all(void) {
    for (size_t k = 0; k < gc_ext_cap; k++) {
        gc_ext_entry *e = &gc_ext[k];
        if (e->state != 1) continue;
        gc_mark_range(e->p, e->bytes);
    }
    for (int i = 0; i < gc_scanner_count; i++) gc_scanners[i]();
}
