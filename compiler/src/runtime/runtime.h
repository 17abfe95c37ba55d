/* Internal declarations shared by the runtime's modules (the library is one
 * compilation unit, main.c): fatal-error helpers, the collector's lock and
 * state, and the hooks through which other modules keep managed blocks alive. */
#ifndef KVOR_RUNTIME_H
#define KVOR_RUNTIME_H

#include "runtime_api.h"

#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- fatal errors (core) ---- */

/* Writes `line` (already ending in "\n") to standard error and exits with 1. */
KVOR_NORETURN void rt_fatal_line(const char *line);
/* "kvor: out of memory em <what>\n", exit 1. */
KVOR_NORETURN void rt_oom(const char *what);

/* Run-time error codes reported to an attached debugger. */
enum {
    KVOR_ERR_BOUNDS = 1,
    KVOR_ERR_LIST_BOUNDS = 2,
    KVOR_ERR_INT_OVERFLOW = 3,
    KVOR_ERR_FLOAT_OVERFLOW = 4,
    KVOR_ERR_DIV_ZERO = 5,
    KVOR_ERR_MATCH = 6,
    KVOR_ERR_PANIC = 7,
    KVOR_ERR_ASSERT = 8,
};

/* Implemented by the debugger agent (debug module): reports a run-time error
 * to an attached debugger and pauses the thread until it resumes; without a
 * debugger it does nothing. Declared weak so that the core links without it. */
void kvor_dbg_exc_report(int32_t code, const char *msg) __attribute__((weak));

/* The crash filter: a SIGSEGV/SIGBUS/SIGFPE/SIGILL handler on an alternate stack. */
void kvor_crash_handler(int sig, siginfo_t *info, void *uctx);

/* Program arguments stored by kvor_init_args. */
extern int32_t kvor_argc;
extern char **kvor_argv;

/* Thread-local globals. */
extern int32_t kvor_tls_index;
extern int32_t kvor_tls_bytes;

/* ---- collector lock and hooks for other modules (gc) ---- */

/* The collector's recursive process-wide lock. */
void gc_lock_acquire(void);
void gc_lock_release(void);

/* Unmanaged memory that may hold managed references: while registered, the
 * collector treats the words it holds as roots. Lists, maps and tuples register
 * themselves; the Microsoft-convention allocation trampolines register every
 * block that generated code allocates (closures, task environments ...).
 * Whoever frees such a block must unregister it first: use gc_heap_free for
 * blocks from malloc (it is a no-op lookup for blocks that were never added). */
enum {
    GC_EXT_RANGE = 0, /* `bytes` bytes of 8-byte words from p */
    GC_EXT_LIST = 1,  /* a kvor_list: its items up to len */
    GC_EXT_MAP = 2,   /* a kvor_map: keys and values of used slots */
};
void gc_ext_add(void *p, uint64_t bytes, int32_t kind);
void gc_ext_remove(void *p);
/* realloc for a registered block: the entry moves with it (moved under the
 * collector's lock); an unregistered block is passed to realloc unchanged. */
void *gc_ext_realloc(void *p, uint64_t bytes);
void gc_heap_free(void *p);

/* Extra root scanners: called under the collector's lock during marking; a
 * scanner reports every word that may reference a managed block through
 * gc_mark_word (or a range through gc_mark_range). Used for structures whose
 * shape changes often, such as channel buffers and task records. */
void gc_add_root_scanner(void (*scan)(void));
void gc_mark_word(uint64_t w);
void gc_mark_range(const void *p, uint64_t bytes);

/* Threads other than the collecting one may hold managed references only in
 * registers or unregistered stack words while they run generated code, so no
 * collection may run while a task is queued or running. The task module adds 1
 * when it queues a task and subtracts 1 once the task's entry has returned
 * (after its environment is freed). While the count is above zero the automatic
 * collection, kvor_gc and kvor_gc_pressure collect nothing. */
void gc_tasks_active_add(int64_t delta);
int64_t gc_tasks_active(void);

/* ---- collector state (gc) ---- */

typedef struct gc_map_entry {
    void *addr;
    uint64_t idx;
    uint8_t old;
    uint8_t state; /* 0 empty, 1 in use, 2 tombstone */
} gc_map_entry;

typedef struct class_desc {
    int32_t size;
    int32_t bitmap_bytes;
    const uint8_t *bitmap;
} class_desc;

#define GC_CARD_COUNT 16384
#define GC_CARD_SHIFT 9

extern gc_map_entry *gc_map;
extern size_t gc_map_cap, gc_map_len, gc_map_tombs;
extern void **gc_registered_young;
extern uint8_t *gc_young_age;
extern size_t gc_count_young, gc_cap_young;
extern void **gc_registered_old;
extern size_t gc_count_old, gc_cap_old;
extern void ***gc_perm_roots;
extern size_t gc_perm_count, gc_perm_cap;
extern class_desc class_desc_table[256];
extern int32_t class_desc_count;
extern void **gc_remembered;
extern size_t gc_rem_count, gc_rem_cap;
extern uint8_t gc_cards[GC_CARD_COUNT];
extern int32_t gc_atexit_registered;
extern void **grey_list;
extern size_t grey_count, grey_cap;
extern int64_t gc_collections, gc_total_freed, gc_last_freed, gc_max_pause_ns;
extern int64_t gc_alloc_young_threshold;
extern int32_t gc_in_collection;
extern int32_t gc_minor_count_since_major;

int32_t gc_map_contains(const void *p);
void gc_map_add(void *p, uint64_t idx, uint8_t old);
void gc_map_remove(const void *p);
void gc_map_update_idx(const void *p, uint64_t idx);
void gc_map_resize(size_t new_cap);
gc_map_entry *gc_map_find(const void *p);

/* Slot roots of all threads together, and of the calling thread. */
size_t gc_slot_root_count(void);
size_t gc_thread_root_count(void);

void grey_push(void *p);
void visit_grey(void *p);
void gc_scan_obj(void *p);
void gc_push_stack_words(void *begin, void *end);

/* ---- allocators (alloc) ---- */
#define TC_CLASSES 8
#define TC_MAX 64
#define KVOR_POOL_CLASSES 13
extern void *tc_bins[TC_CLASSES][TC_MAX];
extern int32_t tc_len[TC_CLASSES];

/* ==== runtime part 2 internal declarations ==== */
/* Registers a thread for the debugger's "threads" reply (only while an adapter
 * is connected); the worker pool names its threads "worker.<n>". */
void kvor_dbg_reg_thread_id(uint32_t tid, const char *name);
/* ==== end of runtime part 2 internal declarations ==== */

#ifdef __cplusplus
}
#endif

#endif /* KVOR_RUNTIME_H */
