/* Managed blocks and the allocators beside them.
 *
 * A managed block is a slot of the managed heap (gc/heap.c), or a system
 * allocation of 16 + size bytes above the largest size class: the reference
 * count, the header word, then the payload whose address every interface
 * passes. Every managed block is registered with the collector from allocation
 * until it is released, freed or found dead; a released block goes straight
 * back to its span's free list. The pool keeps headerless blocks in 13 free
 * lists of 8 << i bytes. An arena is a chain of bump-allocated chunks owned
 * through a caller's head variable. The pool's spin lock is held only for a few
 * loads and stores, never across a call into the system allocator. */
#include "alloc.h"
#include "../core/core.h"

#include <sched.h>
#include <stdlib.h>
#include <string.h>

static void *kvor_pool_bins[KVOR_POOL_CLASSES];
static volatile int32_t kvor_pool_lock = 0;

static void alloc_spin_lock(volatile int32_t *lock) {
    while (__atomic_exchange_n(lock, 1, __ATOMIC_ACQUIRE) != 0) {
        while (__atomic_load_n(lock, __ATOMIC_RELAXED) != 0) sched_yield();
    }
}

static void alloc_spin_unlock(volatile int32_t *lock) { __atomic_store_n(lock, 0, __ATOMIC_RELEASE); }

/* ---- size-class cache: free heap slots of the calling thread ---- */

/* A released slot of the calling thread whose payload holds at least `size`
 * bytes (count 0, header with the managed flag and the requested size, not
 * registered), or null when the thread has none at hand. */
KVOR_API void *kvor_tc_alloc(uint64_t size) {
    void *p = gc_heap_take_released(size);
    if (!p) return NULL;
    KVOR_BLOCK_RC(p) = 0;
    KVOR_BLOCK_HDR(p) = (size & KVOR_HDR_SIZE_MASK) | KVOR_HDR_MANAGED;
    return p;
}

/* Gives a block back: a heap slot to its span, any other block to the system. */
KVOR_API void kvor_tc_free(void *p, uint64_t size) {
    (void)size;
    if (!p) return;
    gc_heap_init();
    if (gc_span_of(p)) {
        if (__atomic_load_n(&KVOR_BLOCK_HDR(p), __ATOMIC_RELAXED) & GC_HDR_LIVE) gc_heap_release_block(p);
        else gc_heap_give_slot(p);
        return;
    }
    gc_lock_acquire();
    gc_heap_disown(p);
    gc_lock_release();
    free((char *)p - 16);
}

/* ---- managed blocks ---- */

static void *alloc_managed(uint64_t n, uint64_t class_bits) { return gc_alloc_managed(n, class_bits); }

KVOR_API void *kvor_shared_alloc(uint64_t size) { return alloc_managed(size, 0); }

KVOR_API void *kvor_shared_alloc_typed(uint64_t size, int32_t class_index) {
    return alloc_managed(size, ((uint64_t)(uint32_t)class_index & 1023u) << KVOR_HDR_CLASS_SHIFT);
}

KVOR_API void *kvor_str_alloc(uint64_t size) { return alloc_managed(size, 0); }

void *gc_text_alloc(uint64_t length) { return alloc_managed(length + 1, GC_HDR_TEXT); }

void *gc_text_alloc_unsized(uint64_t length) { return alloc_managed(length + 1, GC_HDR_TEXT | GC_HDR_TEXT_UNSIZED); }

void *gc_text_alloc_tenured(uint64_t length) { return gc_alloc_tenured(length + 1, GC_HDR_TEXT); }

void *gc_container_alloc(uint64_t bytes, uint32_t c) { return alloc_managed(bytes ? bytes : 8, GC_CLASS_BITS(c)); }

KVOR_API void *kvor_words_alloc(uint64_t size) { return gc_container_alloc(size, GC_CLASS_WORDS); }

KVOR_API void *kvor_shared_retain(void *p) {
    if (p) __atomic_add_fetch(&KVOR_BLOCK_RC(p), 1, __ATOMIC_ACQ_REL);
    return p;
}


/* Unregisters a registered block and frees it. A block that is no longer
 * registered (a collection found it dead, or it was released already) is left
 * alone. Heap slots need no lock unless the block is in the remembered set. */
static void alloc_dispose(void *p) {
    if (!gc_heap_contains(p)) return;
    gc_span *s = gc_span_of(p);
    if (s && !(__atomic_load_n(&KVOR_BLOCK_HDR(p), __ATOMIC_RELAXED) & KVOR_HDR_REM)) {
        gc_heap_release_block(p);
        return;
    }
    gc_lock_acquire();
    if (__atomic_load_n(&KVOR_BLOCK_HDR(p), __ATOMIC_RELAXED) & KVOR_HDR_REM) gc_forget_remembered(p);
    gc_heap_release_block(p);
    gc_lock_release();
}

KVOR_API int64_t kvor_shared_release(void *p) {
    if (!p) return 0;
    if (__atomic_fetch_sub(&KVOR_BLOCK_RC(p), 1, __ATOMIC_ACQ_REL) == 1) {
        alloc_dispose(p);
        return 1;
    }
    return 0;
}

KVOR_API void kvor_shared_free(void *p) {
    if (p) alloc_dispose(p);
}

KVOR_API int64_t kvor_shared_is_managed(const void *p) {
    return gc_heap_contains(p) && (__atomic_load_n(&KVOR_BLOCK_HDR(p), __ATOMIC_RELAXED) & KVOR_HDR_MANAGED);
}

/* The word before a heap string is its allocation's bookkeeping, which never has
 * bit 63 set; a managed block's header always has it. That word belongs to the
 * system allocator, so the memory checkers are not told of the read. A block at
 * the start of a page may be the first of an allocator region with nothing mapped
 * before it, so there the word is not read: live managed blocks were recognised
 * before this check, which only guards against blocks already released. */
__attribute__((no_sanitize_address, no_sanitize_thread)) static int alloc_has_managed_flag(const void *p) {
    uintptr_t a = (uintptr_t)p;
    if ((a & 7) != 0 || (a & 4095) == 0) return 0;
    return (((const uint64_t *)p)[-1] & KVOR_HDR_MANAGED) != 0;
}

KVOR_API void kvor_str_free(void *p) {
    if (!p) return;
    if (kvor_shared_is_managed(p)) {
        alloc_dispose(p);
        return;
    }
    /* A managed block that is no longer registered is never given to free. */
    gc_heap_init();
    if (gc_span_of(p) || alloc_has_managed_flag(p)) return;
    free(p);
}

/* ---- pool ---- */

static int alloc_pool_class(uint64_t n) {
    if (n <= 8) return 0;
    for (int i = 1; i < KVOR_POOL_CLASSES; i++)
        if ((8ull << i) >= n) return i;
    return -1;
}

/* Pool blocks and arena chunks may hold strings, lists and objects (the fields
 * of pool and arena objects): the collector scans them while they are handed
 * out, as unmanaged roots. */
KVOR_API void *kvor_pool_alloc(uint64_t size) {
    if (size > 32768) {
        void *big = malloc((size_t)size);
        if (big) gc_ext_add(big, size, GC_EXT_RANGE);
        return big;
    }
    int c = alloc_pool_class(size);
    alloc_spin_lock(&kvor_pool_lock);
    void *p = kvor_pool_bins[c];
    if (p) kvor_pool_bins[c] = *(void **)p;
    alloc_spin_unlock(&kvor_pool_lock);
    if (!p) {
        p = malloc((size_t)(8ull << c));
        if (!p) return NULL;
    }
    memset(p, 0, (size_t)size);
    gc_ext_add(p, size, GC_EXT_RANGE);
    return p;
}

KVOR_API void kvor_pool_free(void *p, uint64_t size) {
    if (!p) return;
    gc_ext_remove(p);
    if (size > 32768) {
        free(p);
        return;
    }
    int c = alloc_pool_class(size);
    alloc_spin_lock(&kvor_pool_lock);
    *(void **)p = kvor_pool_bins[c];
    kvor_pool_bins[c] = p;
    alloc_spin_unlock(&kvor_pool_lock);
}

/* ---- arenas ---- */

typedef struct arena_chunk {
    struct arena_chunk *next;
    uint64_t used;
    uint64_t capacity;
    unsigned char data[];
} arena_chunk;

KVOR_API void *kvor_arena_alloc(void **head, uint64_t size) {
    arena_chunk *chunk = (arena_chunk *)*head;
    void *result;
    if (chunk && chunk->used + size <= chunk->capacity) {
        result = chunk->data + chunk->used;
        chunk->used += size;
    } else {
        uint64_t cap = size > 4096 ? size : 4096;
        arena_chunk *fresh =
            cap <= SIZE_MAX - sizeof(arena_chunk) ? (arena_chunk *)calloc(1, sizeof(arena_chunk) + (size_t)cap) : NULL;
        if (!fresh) kvor_panic("arena: sem memoria");
        fresh->next = chunk;
        fresh->used = size;
        fresh->capacity = cap;
        gc_ext_add(fresh->data, cap, GC_EXT_RANGE);
        *head = fresh;
        result = fresh->data;
    }
    memset(result, 0, (size_t)size);
    return result;
}

KVOR_API void kvor_arena_free_all(void *chunk) {
    arena_chunk *c = (arena_chunk *)chunk;
    while (c) {
        arena_chunk *next = c->next;
        gc_ext_remove(c->data);
        free(c);
        c = next;
    }
}

KVOR_API void kvor_arena_reset(void **head) {
    if (!head) return;
    kvor_arena_free_all(*head);
    *head = NULL;
}
