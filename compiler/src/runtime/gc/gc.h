/* The collector's interface (gc module): the managed heap (heap.c), registration,
 * roots and the write barrier (registry.c), unmanaged roots (ext_roots.c),
 * collections (collect.c) and the helpers that share their sweeps
 * (sweepers.c), safe points (safepoints.c), the stacks read as roots
 * (stack_scan.c), long runtime work in pieces
 * between safe points (pieces.c), the cards of list items (list_cards.c) and the
 * heap verifier (verify.c). The first sections are what other modules use as well; the last
 * is shared by the collector's own files only. Each file opens with its invariants. */
#ifndef KVOR_RUNTIME_GC_H
#define KVOR_RUNTIME_GC_H

#include "../runtime_api.h"

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

/* ---- collector lock and hooks for other modules ---- */

/* Set while a collector asks every mutator to stop (see gc_stop_requested). */
extern int32_t kvor_gc_stop_requested;

/* The collector's recursive process-wide lock; a mutator waiting for it is at a
 * safe point meanwhile. */
void gc_lock_acquire(void);
void gc_lock_release(void);
/* Takes gc_lock for a running mutator that holds no other lock, at a point
 * where it may stop. Threads that allocate at once need the lock at once (a
 * refill of spans, a collection that fell due for all of them): while it is
 * taken, the thread stops at every stop requested meanwhile, parked with the
 * others, sharing the collection's sweep and woken with them, where waiting
 * on the lock it would sleep through the stop and be handed the lock after
 * the collection, one thread after the other. It sleeps on the lock only once
 * the holder has kept it for about a stop's length without asking for one.
 * With `seen` >= 0: 0 (and the lock not taken) once the collection numbered
 * `seen` is no longer the last, for a collection that another thread's has
 * made needless. */
int gc_lock_take_parking(int64_t seen);
/* Threads waiting for gc_lock for anything but a collection of their own (an
 * allocation that needs the heap's tables, a refill of spans), counted between
 * gc_lock_wait_begin and gc_lock_wait_end: a thread about to take the lock to
 * collect lets them take it first (gc_lock_let_waiters_in). */
extern int32_t gc_lock_waiting;
void gc_lock_wait_begin(void);
void gc_lock_wait_end(void);
void gc_lock_let_waiters_in(void);
/* gc_lock_acquire without counting the caller among the waiters: for a
 * collection, or a wait counted already. */
void gc_lock_acquire_uncounted(void);

/* Unmanaged memory that may hold managed references: while registered, the
 * collector treats the words it holds as roots. Whoever frees such a block
 * must unregister it first: use gc_heap_free for blocks from malloc (it is a
 * no-op lookup for blocks that were never added), which also disposes of a
 * managed block of one of the container classes below. */
enum {
    GC_EXT_RANGE = 0, /* `bytes` bytes of 8-byte words from p */
};
void gc_ext_add(void *p, uint64_t bytes, int32_t kind);
void gc_ext_remove(void *p);
/* realloc for a registered block: the entry moves with it (moved under the
 * collector's lock); a container block moves into a new one of its class; an
 * unregistered block is passed to realloc unchanged. */
void *gc_ext_realloc(void *p, uint64_t bytes);
void gc_heap_free(void *p);

/* Extra root scanners: called under the collector's lock during marking; a
 * scanner reports every word that may reference a managed block through
 * gc_mark_word (or a range through gc_mark_range). Used for structures whose
 * shape changes often, such as channel buffers and task records. */
void gc_add_root_scanner(void (*scan)(void));
void gc_mark_word(uint64_t w);
void gc_mark_range(const void *p, uint64_t bytes);

/* Death watchers: called under the collector's lock once marking has decided
 * which blocks live, before the sweep frees the others. A watcher keeps records
 * by block address outside the heap; it asks gc_block_dies about each and drops
 * the records of dying blocks, so that a freed address never carries a record
 * over to the next block allocated there. */
void gc_add_death_watch(void (*watch)(void));
/* Inside a death watcher: 1 when p is the payload address of a managed block
 * that the running collection frees; 0 for anything else. */
int gc_block_dies(const void *p);

/* Threads other than the collecting one may hold managed references only in
 * registers or unregistered stack words while they run generated code, so
 * while a task is queued or running a collection runs only with every mutator
 * stopped (see gc_mutator_register). The task module adds 1 when it queues a
 * task and subtracts 1 once the task's entry has returned, its queue entry was
 * taken out and its record is no longer touched; the call returns the new count. While the count is above zero kvor_gc and kvor_gc_pressure
 * collect nothing, and an automatic collection that cannot stop every mutator
 * in time is held off (gc_collect_deferred). */
int64_t gc_tasks_active_add(int64_t delta);
int64_t gc_tasks_active(void);
/* Runs the automatic collection that fell due while tasks ran, once none runs;
 * called by threads that wait for tasks (their frames are scanned as roots). */
void gc_collect_deferred(void);

/* Threads that spawn, run or wait for tasks register as mutators, and any other
 * thread does at its first managed allocation; while a collection runs beside
 * them they stop at safe points: allocations (gc_safepoint) and the task
 * runtime's waits (gc_safe_cond_wait). A thread registered by an allocation is
 * stopped for every collection another thread runs, tasks or not. */
void gc_mutator_register(void);
void gc_mutator_register_allocating(void);
int gc_mutators_run_elsewhere(void);
void gc_safepoint(void);
/* Long runtime work polls between pieces of this size (see the invariants of
 * gc/safepoints.c): bytes copied, searched or changed, or items and slots
 * visited (each counts GC_ITEM_WORK); each piece takes well under a millisecond. */
#define GC_PIECE_BYTES ((size_t)64 << 10)
#define GC_PIECE_ITEMS 4096
#define GC_ITEM_WORK (GC_PIECE_BYTES / GC_PIECE_ITEMS)
/* The work a long runtime call did since its last safe point, and the blocks
 * it uses (payload addresses as allocated, or null): a local of the call, so
 * that a collection that runs while it is parked keeps them. */
typedef struct gc_pacer {
    size_t done;
    const void *keep[4];
} gc_pacer;
void gc_park_pacer(const gc_pacer *p);
/* For the runtime's tests: while set, called on the working thread, with its
 * registers on its stack, at every safe point that long work reaches (each
 * piece of gc_pace, the start of each safe region of gc_blocking), so that a
 * test can collect there. */
extern void (*gc_piece_hook)(void);
/* Counts `work` units; once a piece is done, a safe point. */
static inline void gc_pace(gc_pacer *p, size_t work) {
    p->done += work;
    if (__builtin_expect(p->done >= GC_PIECE_BYTES, 0)) {
        p->done = 0;
        if (__builtin_expect((__atomic_load_n(&kvor_gc_stop_requested, __ATOMIC_RELAXED) |
                              (__atomic_load_n(&gc_piece_hook, __ATOMIC_RELAXED) != NULL)) != 0,
                             0))
            gc_park_pacer(p);
    }
}
/* Byte work in pieces with gc_pace between them (gc/pieces.c): memcpy, memset,
 * the first occurrence of the m bytes at pat (m > 0) in the n bytes at hay
 * (null when none), strlen. */
void gc_paced_copy(gc_pacer *p, void *dst, const void *src, size_t n);
void gc_paced_fill(gc_pacer *p, void *dst, int byte, size_t n);
const char *gc_paced_find(gc_pacer *p, const char *hay, size_t n, const char *pat, size_t m);
size_t gc_paced_strlen(gc_pacer *p, const char *s);
/* Zeroed memory for n items of `size` bytes, as calloc gives, cleared in pieces
 * when it is large: the C library clears a large block it hands out again
 * (a few milliseconds for tens of megabytes) with no safe point. */
void *gc_paced_calloc(gc_pacer *p, size_t n, size_t size);

/* ---- the length of a string (gc/texts.c) ---- */

/* 1, with *len set, when the length of the string s is known without reading
 * its bytes: a text block of the heap in use or a literal of the program whose
 * header gives it; 0 for any other string (one that C code made, a text that
 * holds a NUL), whose length is counted up to its NUL. Costs the same at every
 * length. */
int gc_text_length(const char *s, size_t *len);
void gc_safe_cond_wait(pthread_cond_t *cv, pthread_mutex_t *mutex);
/* Locks a mutex, as a safe mutator while it waits for it. */
void gc_safe_mutex_lock(pthread_mutex_t *mutex);
/* Runs fn(ctx) as a safe region, for a runtime call that may block (sleep,
 * read, accept, connect, wait for a process) or compute long on memory that no
 * collection frees (malloc'd buffers): fn may read a managed block that its
 * caller keeps, never write or allocate one. Returns fn's result, errno as
 * fn left it. */
long gc_blocking(long (*fn)(void *ctx), void *ctx);
/* Sleeps on a futex word while it holds `expected`, as a safe mutator. */
void gc_safe_futex_wait(int32_t *word, int32_t expected);
/* The same for at most `ms` milliseconds: 1 when the time ran out. */
int gc_safe_futex_wait_for(int32_t *word, int32_t expected, int64_t ms);
/* gc_safe_futex_wait_for for a short pause of the collector's own inside an
 * allocation: unlike the program's waits, it leaves the thread counted among
 * those that allocate at once (gc_mutator.alloc_period). */
int gc_safe_futex_pause_for(int32_t *word, int32_t expected, int64_t ms);
int gc_world_stop(void);
void gc_world_start(void);
/* With the world stopped: wakes the parked mutators, which stay stopped, so
 * that they join the job the collector has just posted (gc_sweepers_help). */
void gc_world_call_parked(void);
/* Mutators parked at a safe point until the running stop ends: each wakes to
 * join the jobs the collector posts meanwhile (a few may be on their way to
 * sleep or back from it). */
int gc_world_parked(void);
/* The processors this process may run on (its affinity mask, read once). */
int gc_processors(void);
void gc_push_stack_range(uintptr_t lo, uintptr_t hi);
/* Greys what the stacks name (gc/stack_scan.c): with `mutators`, those of the
 * mutators the world's stop holds, through the words each kept as it parked
 * (gc_stack_prescan) or else read here; and the calling thread's words from lo
 * up to hi (at most its stack base) when both are given. */
void gc_mark_stacks(int mutators, void *lo, void *hi);
/* Called by a mutator about to park for a stop, its `sp` set: reads its own
 * stack and keeps the words that may name a block, for the collector. */
struct gc_mutator;
void gc_stack_prescan(struct gc_mutator *m);
/* The number of the last stop requested (changed under gc_lock, by gc_world_stop). */
extern uint64_t gc_stop_number;
/* Stacks whose words their own threads kept for a collection so far (for tests). */
extern int64_t gc_stacks_read_by_owners;

/* ---- cards of list items and map slots (gc/list_cards.c) ---- */

/* One card per GC_LIST_CARD_BYTES of address space, the table wrapping around
 * (generated code sets a card by its exported name: the item's address shifted
 * right by GC_LIST_CARD_SHIFT, masked by GC_LIST_CARD_COUNT - 1). Whoever stores
 * a word that may name a managed block into a list's items sets its card
 * (gc_list_card_mark), before the next safe point; whoever copies or moves
 * items into an items array sets the cards of the words written
 * (gc_list_cards_mark_range). The same holds for the slots of maps, a slot's
 * card being that of its first word. A minor collection scans only the dirty
 * cards of an old list or map, and of a young one whose capacity is at least
 * GC_LIST_CARDS_MIN_CAP items or slots. */
#define GC_LIST_CARD_SHIFT KVOR_LIST_CARD_SHIFT
#define GC_LIST_CARD_BYTES (1u << GC_LIST_CARD_SHIFT)
#define GC_LIST_CARD_COUNT KVOR_LIST_CARD_COUNT
#define GC_LIST_CARDS_MIN_CAP 1024
extern uint8_t kvor_list_cards[GC_LIST_CARD_COUNT];
void gc_list_card_mark(const void *slot);
void gc_list_cards_mark_range(const void *p, size_t bytes);
/* For items moved from `from` to `to` (`bytes` of them; the old array may be
 * freed already, its cards are read as they are): each card of the new place
 * becomes dirty where a card of the items' old place was. Only for an array
 * whose cards were kept, one of at least GC_LIST_CARDS_MIN_CAP items; the items
 * of a smaller one are marked with gc_list_cards_mark_range. */
void gc_list_cards_move(const void *to, const void *from, size_t bytes);
/* Whoever replaces a list's items array or a map's slot array (growth, a
 * rebuild) calls this with the record, after the new array is in place and
 * its cards are set, before the next safe point: an old record's new array is
 * entered under its cards by the next collection. */
void gc_list_items_moved(const void *container);

/* ---- managed heap (gc/heap.c) ---- */

/* Header bits private to the runtime: GC_HDR_LIVE is set exactly while a block
 * is registered with the collector; the age counts the minor collections a
 * young block survived. */
#define GC_HDR_LIVE (1ull << 47)
#define GC_HDR_AGE_SHIFT 48
#define GC_HDR_AGE_MASK (255ull << 48)
/* A text block: the bytes of a string, its NUL and nothing after it (the
 * header size is the length plus one unless GC_HDR_TEXT_UNSIZED is set); it
 * holds no references. */
#define GC_HDR_TEXT KVOR_HDR_TEXT
#define GC_HDR_TEXT_UNSIZED KVOR_HDR_TEXT_UNSIZED
/* Set by a minor collection's marking on a young block that a word of a
 * thread's stack names, until its sweep: code may be filling such a block in
 * (a constructor storing its fields, an enum cell its payload) with stores that
 * need no write barrier into a young block, after allocations that may collect,
 * so the block is not promoted by that collection. */
#define GC_HDR_PINNED (1ull << 57)
/* With KVOR_GC_NOCACHE, the whole header of a poisoned slot that a collection
 * found dead (a slot freed by its program has header 0), so that the heap
 * verifier tells a block the collector lost from one the program let go. */
#define GC_HDR_SWEPT (1ull << 58)
#define GC_CLASS_COUNT 40

/* Container classes: class indices above every descriptor index that mark
 * managed blocks the runtime lays out itself. Their blocks are traced like
 * objects and freed when unreachable. Code stores into them without a write
 * barrier on the block:
 * - GC_CLASS_LIST: a kvor_list record; its items (up to len) are references,
 *   the items array is released with the record. Promoted like an object;
 *   once old, its items are read by their cards (gc/list_cards.c).
 * - GC_CLASS_MAP: a kvor_map record; keys and values of used slots are
 *   references, the slot array is released with the record. Promoted and read
 *   by its cards like a list.
 * - GC_CLASS_WORDS: every payload word may be a reference (tuples, boxes,
 *   closures and other blocks generated code allocates). Never promoted:
 *   every minor collection traces a live one again. */
#define GC_CLASS_WORDS 1021u
#define GC_CLASS_MAP 1022u
#define GC_CLASS_LIST 1023u
#define GC_CLASS_CONTAINER_MIN GC_CLASS_WORDS
#define GC_HDR_CLASS_OF(hdr) ((uint32_t)(((hdr)&KVOR_HDR_CLASS_MASK) >> KVOR_HDR_CLASS_SHIFT))
#define GC_CLASS_BITS(c) ((uint64_t)(c) << KVOR_HDR_CLASS_SHIFT)
/* The payload address of the heap slot whose payload holds address a, or null. */
void *gc_heap_slot_holding(uintptr_t a);

typedef struct gc_tcache gc_tcache;
/* A span's record fills cache lines of its own: its owner writes it at every
 * allocation, and the records beside it often belong to other threads. */
typedef struct __attribute__((aligned(64))) gc_span {
    uint32_t cls;   /* size class + 1; 0 while the span is not carved */
    uint32_t slot;  /* bytes per slot: 16 + the class's payload size */
    uint32_t nslots;
    uint32_t nfree; /* free slots at the last sweep or carving */
    uint32_t bump;  /* slots from here on were never handed out */
    uint32_t young_from; /* slots from here to bump were handed out since the span's last sweep (see gc_span_each_young) */
    uint64_t magic; /* ceil(2^40 / slot): offset / slot as a multiply and a shift */
    void *free;     /* free slots, linked through their first payload word */
    void *remote;   /* slots freed by other threads (atomic stack) */
    gc_tcache *owner;
    gc_tcache *filler; /* the cache that last made it its own (kept when it gives the span up) */
    struct gc_span *next, *prev; /* partial or free-span list */
    struct gc_span *young_next;  /* young list */
    struct gc_span *pending_next; /* its sweeper's pending list (see gc_span_defer) */
    uint8_t in_partial, in_young;
    uint8_t old_fill; /* last filled with blocks allocated old only (see gc/heap.c) */
    uint8_t unswept;    /* left by a collection to its filler to sweep */
    uint8_t lazy_clean; /* swept late with no young block left, not a span its owner fills young, and no cache has taken it since */
} gc_span;

/* A span's owner changes under gc_lock: a thread's cache makes a span its own
 * at a refill and gives it up at a refill or as the thread ends (and the exit
 * handler releases every cache). A thread that holds no lock reads it only to
 * ask whether the span is its own, which no other thread's change can make
 * true or false; both sides use these atomic accesses, so a reader never sees
 * a value half written. */
static inline gc_tcache *gc_span_owner(const gc_span *s) { return __atomic_load_n(&s->owner, __ATOMIC_RELAXED); }
static inline void gc_span_set_owner(gc_span *s, gc_tcache *tc) { __atomic_store_n(&s->owner, tc, __ATOMIC_RELAXED); }

/* The heap range is cut into spans of GC_SPAN_BYTES; a block's span and slot follow
 * from its offset in the range. */
#define GC_SPAN_SHIFT 17
#define GC_SPAN_BYTES (1ull << GC_SPAN_SHIFT)
/* The two words before every payload: the count word and the header word
 * (KVOR_BLOCK_RC and KVOR_BLOCK_HDR). */
#define GC_BLOCK_HDR_BYTES 16
/* Words of a span's young map: a bit for each slot of the smallest class. */
#define GC_SPAN_MAP_WORDS ((GC_SPAN_BYTES / (8 + GC_BLOCK_HDR_BYTES) + 63) / 64)
/* The range's geometry, read at every membership test by every thread: a cache
 * line of its own, which only the carving of spans writes. */
typedef struct __attribute__((aligned(64))) gc_heap_range {
    char *base;
    uint64_t reserved; /* bytes of address space from base */
    uint64_t top;      /* bytes of the range handed out as spans */
    gc_span *spans;    /* the span records, one per GC_SPAN_BYTES of the range */
    uint64_t *young_maps; /* GC_SPAN_MAP_WORDS words per span record: its young map (gc/heap.c) */
} gc_heap_range;
extern gc_heap_range gc_range;
extern gc_span *gc_young_spans;
/* Bytes handed to thread caches and large blocks since the last collection
 * (changed by every allocating thread, so on a cache line of its own). */
typedef struct __attribute__((aligned(64))) gc_young_count {
    int64_t bytes;
} gc_young_count;
extern gc_young_count gc_young;
/* Counts n allocations of the calling thread towards the automatic collection. */
void gc_count_allocations(int64_t n);
/* Counts bytes of memory outside the managed heap that young blocks own (list
 * items, map slots) towards the young bytes; the calling thread adds them to
 * gc_young.bytes in batches (gc_young_bytes_flush), and its check of the
 * automatic-collection rule sees its own bytes not yet added
 * (gc_young_bytes_now). */
void gc_count_young_bytes(int64_t bytes);
void gc_young_bytes_flush(void);
int64_t gc_young_bytes_now(void);

/* Blocks allocated old (gc_alloc_tenured): their bytes since the last
 * collection, which the calling thread adds in batches at each check of the
 * automatic-collection rule (a cache line of its own). */
typedef struct __attribute__((aligned(64))) gc_tenured_count {
    int64_t bytes;
} gc_tenured_count;
extern gc_tenured_count gc_tenured;
/* A new registered block that holds no references (a text block), allocated
 * old: for a runtime function that makes many blocks which live as long as the
 * result it fills with them (the parts of a split), so that minor collections
 * neither trace nor promote them one by one. The automatic-collection rule is
 * applied at every GC_TENURED_RULE_EVERY-th of them. Their bytes bring the next
 * major collection nearer, not the next minor one, once the function is done
 * (gc_tenured_flush): until it returns its result keeps them all, so a major
 * collection on their account could free none of them. */
#define GC_TENURED_RULE_EVERY 64
void *gc_alloc_tenured(uint64_t n, uint64_t hdr_bits);
/* Counts the calling thread's blocks allocated old so far towards the next
 * major collection: called by the function that allocated them as it returns
 * (and as the thread ends). */
void gc_tenured_flush(void);

void gc_heap_init(void);
int gc_heap_is_empty(void);
/* A new registered block of n payload bytes (zeroed), count 1, header bits added. */
void *gc_heap_alloc(uint64_t n, uint64_t hdr_bits);
/* gc_heap_alloc after the automatic-collection rule (or on the thread's allocation credit);
 * in the exported functions' convention, so those calling it save no registers around the call. */
KVOR_API void *gc_alloc_managed(uint64_t n, uint64_t hdr_bits);
/* The header of the live large block whose payload starts at p, and the count
 * of large blocks dropped so far in *drops (see gc/texts.c); 0 for any other
 * address. Takes gc_lock for an address among the large blocks'. */
uint64_t gc_large_header(const void *p, uint64_t *drops);
extern uint64_t gc_large_drops;
/* 1 when w lies between the lowest and the highest address a large block
 * ever started at (no lock). */
int gc_heap_large_bounds_hold(uintptr_t w);
/* 1 when p is the payload address of a registered block; no lock for heap slots. */
int32_t gc_heap_contains(const void *p);
gc_span *gc_span_of(const void *p);
/* The calling thread's cache, null before its first allocation. */
gc_tcache *gc_heap_my_cache(void);
uint64_t gc_heap_block_bytes(const void *p);
void gc_heap_release_block(void *p);
void gc_heap_adopt(void *p);
void gc_heap_disown(void *p);
void gc_heap_for_each_span(void (*fn)(gc_span *s, void *ctx), void *ctx);
void gc_heap_for_each_large(void (*fn)(void *p, void *ctx), void *ctx);
void gc_span_for_each_block(gc_span *s, void (*fn)(void *p, void *ctx), void *ctx);
void gc_span_after_sweep(gc_span *s, uint32_t live);
/* Sweeps left to the threads that filled the spans (gc/heap.c, collect.c):
 * gc_span_defer puts a young span on its filler's pending list during an
 * automatic collection (under gc_lock, the world stopped) and returns 1, or 0
 * when its filler has ended; the filler takes its list whole
 * (gc_heap_pending_take, linked through pending_next) and, once it swept a span
 * beside running threads, calls gc_span_after_late_sweep, which puts it back
 * in use without gc_lock. */
int gc_span_defer(gc_span *s);
gc_span *gc_heap_pending_take(void);
int gc_heap_has_pending(void);
/* Under gc_lock at a collection's start: empties every pending list, so that
 * no thread takes a span the collection is about to sweep itself. */
void gc_heap_pending_forget(void);
void gc_span_after_late_sweep(gc_span *s, uint32_t live, uint32_t young_left);
void gc_span_free_slot(gc_span *s, void *p, int solo);
void gc_heap_release_caches(void);
void gc_heap_trim(uint64_t keep);
void *gc_heap_take_released(uint64_t size);
void gc_heap_give_slot(void *p);
int gc_claim(void *p);

/* ---- collector state ---- */

typedef struct class_desc {
    int32_t size;
    int32_t bitmap_bytes;
    const uint8_t *bitmap;
} class_desc;

#define GC_CARD_COUNT 16384
#define GC_CARD_SHIFT 9

extern void ***gc_perm_roots;
extern size_t gc_perm_count, gc_perm_cap;
/* Set by kvor_gc_trace_stacks: liveness by tracing even with no root registered. */
extern int gc_stacks_traced;
extern class_desc class_desc_table[256];
extern int32_t class_desc_count;
extern void **gc_remembered;
extern size_t gc_rem_count, gc_rem_cap;
extern uint8_t gc_cards[GC_CARD_COUNT];
extern int32_t gc_atexit_registered;
extern void **grey_list;
extern size_t grey_count, grey_cap;
extern int64_t gc_collections, gc_total_freed, gc_last_freed, gc_max_pause_ns;
extern int32_t gc_in_collection;
extern int32_t gc_minor_count_since_major;

/* The heap verifier (KVOR_GC_VERIFY, gc/verify.c): walks what the roots reach
 * before (after = 0) or after a collection of the given kind and ends the
 * program with status 3 at the first fault; under gc_lock, no other mutator
 * running. [lo, hi) is the stack range the collection scans, or null. */
void gc_verify_heap(int after, const char *kind, int check_remembered, void *lo, void *hi);

/* Words the last minor collection traced (for tests and traces). */
int64_t gc_minor_traced_words(void);

/* The pacing of major collections (gc/collect.c): the old bytes at which the
 * next automatic major collection runs after one that found `old_before` old
 * bytes and left `left` of them, when the one before left `left_before` and
 * set `trigger`; and the level set now. */
int64_t gc_major_trigger_next(int64_t trigger, int64_t left_before, int64_t old_before, int64_t left);
int64_t gc_major_trigger(void);

/* Registered blocks, young and old, counted by walking the heap (for tests and traces). */
size_t gc_count_young_blocks(void);
size_t gc_count_old_blocks(void);

/* Slot roots of all threads together, and of the calling thread. */
size_t gc_slot_root_count(void);
size_t gc_thread_root_count(void);

void grey_push(void *p);
void visit_grey(void *p);
void gc_scan_obj(void *p);
void gc_push_stack_words(void *begin, void *end);

/* The collector's side of the list cards (under gc_lock, by a minor collection):
 * 1 when the card of the item at `slot` is dirty; a part of an items array
 * within one card that marking scanned; and, after the sweep, the settling of
 * the scanned cards (`stays_young` says whether a word names a young block),
 * or dropping the parts of a collection that does not settle them. */
int gc_list_card_dirty(const void *slot);
/* 1 when `slot` starts a group of GC_LIST_CARD_GROUP cards (aligned in the
 * table as in the address space) that are all clean. */
#define GC_LIST_CARD_GROUP 8
int gc_list_cards_group_clean(const void *slot);
void gc_list_part_scanned(const int64_t *items, size_t count);
/* The same for `count` map slots from `slots`, all starting on one card. */
void gc_map_part_scanned(const kvor_map_slot *slots, size_t count);
void gc_list_cards_settle(int (*stays_young)(uint64_t w));
void gc_list_cards_forget_parts(void);
/* Old lists and maps by card (under gc_lock): each old list or map is entered
 * under every card its array spans, so that a minor collection reads the old
 * arrays on dirty cards only. gc_list_owner_add enters a record (after its
 * promotion); gc_list_owners_take_moved enters the old records whose array
 * moved (gc_list_items_moved), at the start of each collection;
 * gc_list_owners_scan calls part(owner, lo, hi) for each piece of an old
 * array on a dirty card (lo and hi bound the piece up to the capacity);
 * gc_list_owners_purge drops the entries that no longer hold (after a major
 * collection). gc_list_owner_known: 1 when the record is entered under the card
 * of `item` or waits to be. */
void gc_list_owner_add(const void *owner);
/* The same for a record this minor collection promoted (header hdr, read after
 * the sweep): it has no entry yet, so none is looked for. */
void gc_list_owner_add_promoted(const void *owner, uint64_t hdr);
void gc_list_owners_take_moved(void);
void gc_list_owners_scan(void (*part)(const void *owner, uintptr_t lo, uintptr_t hi));
void gc_list_owners_purge(void);
int gc_list_owner_known(const void *owner, const void *item);
/* Entries of the index (for tests and traces). */
size_t gc_list_owner_entries(void);
/* Bytes of a list's item array or a map's slot array up to its capacity (0 for any other block). */
size_t gc_container_array_bytes(const void *p, uint64_t hdr);

/* ---- shared by the collector's files ---- */

#if defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#endif
#endif
#ifndef VALGRIND_MAKE_MEM_DEFINED
#define VALGRIND_MAKE_MEM_DEFINED(p, n) ((void)(p), (void)(n))
#endif

/* registry.c: the lock behind gc_lock_acquire, the remembered set and cards. */
extern pthread_mutex_t gc_lock;
void gc_rem_insert(void *obj, const char *oom);
/* Takes a block out of the remembered set: a search, for blocks freed outside a collection. */
void gc_rem_forget(void *obj);
void gc_forget_remembered(void *p);
/* Empties the remembered set, clearing bit 36 of every member. */
void gc_rem_clear(void);
size_t gc_card_of(const void *a);
/* Calls visit with every slot and permanent root entry. */
void gc_for_each_root(void (*visit)(void **entry));

/* heap.c: large blocks, span geometry and the allocation credit. */
#define GC_LARGE_EMPTY 0
#define GC_LARGE_USED 1
#define GC_LARGE_TOMB 2

typedef struct gc_large_entry {
    void *p;
    uint8_t state; /* GC_LARGE_EMPTY, GC_LARGE_USED or GC_LARGE_TOMB */
    uint8_t own;   /* 1 when the heap allocated it (freed with free) */
} gc_large_entry;

gc_large_entry *gc_large_find(const void *p);
char *gc_span_start(const gc_span *s);
/* 1 when p is the payload address of a slot of a span in use. */
int gc_is_slot_start(const gc_span *s, const void *p);
/* The span holding a word of the carved part of the range, null for any other word. */
gc_span *gc_heap_span_of_word(const void *p);
void gc_span_each_block(gc_span *s, void (*fn)(void *p, void *ctx), void *ctx);
/* How gc_span_each_young treats the span's young map: it only reads it, or it
 * settles it after a sweep of the span, alone (no other thread may release a
 * block of the span meanwhile) or beside running threads. */
enum { GC_YOUNG_READ = 0, GC_YOUNG_SETTLE_SOLO = 1, GC_YOUNG_SETTLE_SHARED = 2 };
/* Calls fn for every registered block of span s in a slot that may hold a
 * young block (all slots from `from` on); returns the slots handed out that it
 * passed over, each a registered old block. */
uint32_t gc_span_each_young(gc_span *s, uint32_t from, void (*fn)(void *p, void *ctx), void *ctx, int settle);
/* 1 when minor sweeps look at the slot of p, a slot of span s. */
int gc_span_maps_slot(const gc_span *s, const void *p);
/* Slots the last collection's sweep looked at in spans (gc/collect.c). */
extern int64_t gc_last_sweep_slots;
/* Set while a collector asks every mutator to stop. Generated code polls it by
 * its exported name and calls kvor_gc_poll (gc/safepoints.c) when it is set. */
#define gc_stop_requested kvor_gc_stop_requested
extern int32_t gc_stop_requested;
void gc_alloc_grant(int64_t n);
/* The allocations made on credit since the last grant; the credit ends. */
int64_t gc_alloc_take_used(void);

/* ext_roots.c: registered unmanaged ranges and extra root scanners. */
typedef struct gc_ext_entry {
    void *p;
    uint64_t bytes;
    int32_t kind;
    uint8_t state; /* 0 empty, 1 in use, 2 tombstone */
} gc_ext_entry;

#define GC_MAX_SCANNERS 16
extern gc_ext_entry *gc_ext;
extern size_t gc_ext_cap;
extern void (*gc_scanners[GC_MAX_SCANNERS])(void);
extern int gc_scanner_count;
/* Set while the heap verifier walks the scanners' words. */
extern void (*gc_mark_word_sink)(uint64_t w);
/* Greys every managed block that a registered container or a scanner reaches. */
void gc_ext_mark_all(void);

/* collect.c */
int64_t gc_now_ns(void);
/* 1 when stacks are traced or any slot or permanent root is registered. */
int gc_has_roots(void);
/* The top (highest address) of the calling thread's stack, 0 when unknown. */
uintptr_t gc_stack_base(void);
/* Runs the automatic collection when the allocation rule says it is due. */
void gc_maybe_collect(void);

/* Sweeps the spans the last automatic collection left to the calling thread
 * (see the invariants of collect.c); called as the thread leaves a stop or a
 * safe region, and before it allocates. */
void gc_sweep_late(void);

/* Frees an item or slot array of a container that the running sweep found
 * dead (collect.c): a helper of a shared sweep leaves it to the collecting
 * thread; any other caller frees it at once. */
void gc_free_array(void *a);

/* sweepers.c: runs job(worker, ctx) once on the calling thread (worker 0) and
 * once on each helper, and on each mutator parked by the stopped world
 * (gc_sweepers_help), that joins before worker 0 returns, each with a worker
 * number of its own below GC_SWEEP_WORKERS; under gc_lock. Returns once every
 * one that started has returned; the result is one more than the highest
 * worker number given out (workers that did not start the job ran none of it).
 * A job hands out its work piece by piece, so that worker 0 alone finishes
 * whatever no other worker took. At most `helpers` helpers are woken for it
 * (0: the parked mutators alone join). */
#define GC_SWEEPERS_MAX 7
#define GC_SWEEP_WORKERS 16
int gc_sweepers_run(void (*job)(int worker, void *ctx), void *ctx, int helpers);
/* Helpers woken for jobs so far (under gc_lock). */
extern int64_t gc_sweepers_woken;
/* Called by a mutator parked while the world is stopped, whenever it wakes:
 * joins the running job, if one is open that it has not joined yet; *joined
 * holds the last job it looked at. The word must lie outside what collections
 * scan (the thread's own variables may lie at the top of its stack): the
 * mutator's record, say. */
void gc_sweepers_help(uint64_t *joined);

/* safepoints.c: the registered mutators. */
typedef struct gc_mutator {
    int32_t safe;
    int32_t by_alloc; /* registered by its first allocation, not by the task runtime */
    int32_t unresponsive; /* a stop gave up on it; cleared when it is next safe */
    int32_t in_call; /* safe inside a runtime call: parked between pieces of its work or in gc_blocking */
    uint64_t sweep_round; /* the last job of the collector it looked at (gc_sweepers_help) */
    int64_t alloc_period; /* one more than the last collection period in which it counted among
                             the threads that allocate at once (collect.c); 0 before that and
                             from its next wait on */
    uintptr_t sp;   /* lowest stack address holding its references while safe */
    uintptr_t base; /* top of its stack */
    uint64_t prescan; /* the stop its kept words belong to, and their state (gc/stack_scan.c) */
    uint64_t *kept;   /* words of its stack that may name a block, kept as it parked */
    size_t kept_len, kept_cap;
    struct gc_mutator *next;
} gc_mutator;

extern gc_mutator *gc_mutators; /* changes under gc_lock */
/* Under gc_lock: the mutators whose alloc_period is at least `period`. */
int gc_mutators_allocating_since(int64_t period);
extern __thread gc_mutator *gc_me;
extern int32_t gc_world_stopped; /* under gc_lock: the mutators' stacks are roots */
/* With KVOR_GC_TRACE, while the world is stopped: a line giving the number the
 * collection will have in gc_collections, how many other mutators the stop
 * found, how many of them inside a runtime call, and whether the collecting
 * thread is the program's main thread. */
void gc_trace_stopped(void);

#endif /* KVOR_RUNTIME_GC_H */
