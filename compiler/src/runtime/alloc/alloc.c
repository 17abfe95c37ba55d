/* Managed blocks and the allocators beside them.
 *
 * A managed block is one system allocation of 16 + size bytes: the reference
 * count, the header word, then the payload whose address every interface
 * passes. Every managed block is registered with the collector from allocation
 * until it is released, freed or found dead. Released small blocks go to the
 * size-class cache (8 classes of 16 << i bytes, 64 blocks each, newest first).
 * The pool keeps headerless blocks in 13 free lists of 8 << i bytes. An arena is
 * a chain of bump-allocated chunks owned through a caller's head variable.
 * The spin locks are held only for a few loads and stores, never across a call
 * into the system allocator or the collector. */
#include <sched.h>
#include <stdlib.h>
#include <string.h>

void *tc_bins[TC_CLASSES][TC_MAX];
int32_t tc_len[TC_CLASSES];
static volatile int32_t tc_lock = 0;
static int32_t tc_nocache = -1; /* KVOR_GC_NOCACHE: -1 unread, then 0 or 1 */

void *kvor_pool_bins[KVOR_POOL_CLASSES];
static volatile int32_t kvor_pool_lock = 0;

static void alloc_spin_lock(volatile int32_t *lock) {
    while (__atomic_exchange_n(lock, 1, __ATOMIC_ACQUIRE) != 0) {
        while (__atomic_load_n(lock, __ATOMIC_RELAXED) != 0) sched_yield();
    }
}

static void alloc_spin_unlock(volatile int32_t *lock) { __atomic_store_n(lock, 0, __ATOMIC_RELEASE); }

/* Smallest class i with 16 << i >= n; -1 above 2048. */
static int alloc_tc_class(uint64_t n) {
    for (int i = 0; i < TC_CLASSES; i++)
        if ((16ull << i) >= n) return i;
    return -1;
}

/* ---- size-class cache ---- */

KVOR_API void *kvor_tc_alloc(uint64_t size) {
    int c = alloc_tc_class(size);
    if (c < 0) return NULL;
    void *p = NULL;
    alloc_spin_lock(&tc_lock);
    if (tc_len[c] > 0) p = tc_bins[c][--tc_len[c]];
    alloc_spin_unlock(&tc_lock);
    return p;
}

KVOR_API void kvor_tc_free(void *p, uint64_t size) {
    if (!p) return;
    int32_t nocache = __atomic_load_n(&tc_nocache, __ATOMIC_ACQUIRE);
    if (nocache < 0) {
        nocache = getenv("KVOR_GC_NOCACHE") != NULL;
        __atomic_store_n(&tc_nocache, nocache, __ATOMIC_RELEASE);
    }
    int c = alloc_tc_class(size);
    if (nocache || c < 0) {
        free((char *)p - 16);
        return;
    }
    alloc_spin_lock(&tc_lock);
    if (tc_len[c] < TC_MAX) {
        tc_bins[c][tc_len[c]++] = p;
        alloc_spin_unlock(&tc_lock);
        return;
    }
    alloc_spin_unlock(&tc_lock);
    free((char *)p - 16);
}

/* ---- managed blocks ---- */

static void *alloc_managed(uint64_t n, uint64_t class_bits) {
    void *p = NULL;
    if (n <= 2048) {
        void *cached = kvor_tc_alloc(n);
        if (cached) {
            uint64_t hdr = KVOR_BLOCK_HDR(cached);
            if ((hdr & KVOR_HDR_MANAGED) && (hdr & KVOR_HDR_SIZE_MASK) >= n) {
                p = cached;
                KVOR_BLOCK_RC(p) = 1;
                memset(p, 0, (size_t)n);
                KVOR_BLOCK_HDR(p) = (hdr & KVOR_HDR_SIZE_MASK) | KVOR_HDR_MANAGED | class_bits;
            } else {
                free((char *)cached - 16);
            }
        }
    }
    if (!p) {
        char *raw = n <= SIZE_MAX - 16 ? (char *)malloc((size_t)n + 16) : NULL;
        if (!raw) kvor_panic("shared: sem memoria");
        p = raw + 16;
        KVOR_BLOCK_RC(p) = 1;
        KVOR_BLOCK_HDR(p) = (n & KVOR_HDR_SIZE_MASK) | KVOR_HDR_MANAGED | class_bits;
        memset(p, 0, (size_t)n);
    }
    kvor_gc_register(p);
    return p;
}

KVOR_API void *kvor_shared_alloc(uint64_t size) { return alloc_managed(size, 0); }

KVOR_API void *kvor_shared_alloc_typed(uint64_t size, int32_t class_index) {
    return alloc_managed(size, ((uint64_t)(uint32_t)class_index & 1023u) << KVOR_HDR_CLASS_SHIFT);
}

KVOR_API void *kvor_str_alloc(uint64_t size) { return alloc_managed(size, 0); }

KVOR_API void *kvor_shared_retain(void *p) {
    if (p) __atomic_add_fetch(&KVOR_BLOCK_RC(p), 1, __ATOMIC_ACQ_REL);
    return p;
}

/* Unregisters a block and hands it to the cache, under the collector's lock, so
 * that a collection never sees a block between its last release and its
 * unregistration. A block that is no longer registered (a collection found it
 * dead, or the collector's tables were released at exit) is left alone: it is
 * cached, freed or no longer tracked already. */
static void alloc_dispose_locked(void *p) {
    if (!gc_map_contains(p)) return;
    kvor_gc_unregister(p);
    kvor_tc_free(p, KVOR_BLOCK_HDR(p) & KVOR_HDR_SIZE_MASK);
}

KVOR_API int64_t kvor_shared_release(void *p) {
    if (!p) return 0;
    gc_lock_acquire();
    int64_t freed = 0;
    if (__atomic_fetch_sub(&KVOR_BLOCK_RC(p), 1, __ATOMIC_ACQ_REL) == 1) {
        alloc_dispose_locked(p);
        freed = 1;
    }
    gc_lock_release();
    return freed;
}

KVOR_API void kvor_shared_free(void *p) {
    if (!p) return;
    gc_lock_acquire();
    alloc_dispose_locked(p);
    gc_lock_release();
}

KVOR_API int64_t kvor_shared_is_managed(const void *p) {
    uintptr_t a = (uintptr_t)p;
    if (!p || (a & 7) || a <= 0xFFFF) return 0;
    gc_lock_acquire();
    int64_t r = gc_map_contains(p) && (KVOR_BLOCK_HDR(p) & KVOR_HDR_MANAGED);
    gc_lock_release();
    return r;
}

/* The word before a heap string is its allocation's bookkeeping, which never has
 * bit 63 set; a managed block's header always has it. */
__attribute__((no_sanitize_address)) static int alloc_has_managed_flag(const void *p) {
    return ((uintptr_t)p & 7) == 0 && (((const uint64_t *)p)[-1] & KVOR_HDR_MANAGED) != 0;
}

KVOR_API void kvor_str_free(void *p) {
    if (!p) return;
    gc_lock_acquire();
    if (kvor_shared_is_managed(p)) {
        alloc_dispose_locked(p);
        gc_lock_release();
        return;
    }
    gc_lock_release();
    /* A managed block that is no longer registered is never given to free. */
    if (!alloc_has_managed_flag(p)) free(p);
}

/* ---- pool ---- */

static int alloc_pool_class(uint64_t n) {
    if (n <= 8) return 0;
    for (int i = 1; i < KVOR_POOL_CLASSES; i++)
        if ((8ull << i) >= n) return i;
    return -1;
}

KVOR_API void *kvor_pool_alloc(uint64_t size) {
    if (size > 32768) return malloc((size_t)size);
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
    return p;
}

KVOR_API void kvor_pool_free(void *p, uint64_t size) {
    if (!p) return;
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
            cap <= SIZE_MAX - sizeof(arena_chunk) ? (arena_chunk *)malloc(sizeof(arena_chunk) + (size_t)cap) : NULL;
        if (!fresh) kvor_panic("arena: sem memoria");
        fresh->next = chunk;
        fresh->used = size;
        fresh->capacity = cap;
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
        free(c);
        c = next;
    }
}

KVOR_API void kvor_arena_reset(void **head) {
    if (!head) return;
    kvor_arena_free_all(*head);
    *head = NULL;
}
