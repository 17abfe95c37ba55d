/* The exported interface of the Kvor runtime library: every kvor_ function that
 * generated code and hand-written callers use, and the records they exchange. */
#ifndef KVOR_RUNTIME_API_H
#define KVOR_RUNTIME_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* KVOR_API marks every exported function and every function-pointer type through
 * which the runtime calls generated code. The flavour built for the x64 back end
 * (KVOR_MSABI) speaks the Microsoft x64 convention; the native flavour speaks the
 * platform's own. Integer results are 64-bit and sign-extended (0/1 results are
 * 0/1 in the whole register), so callers that read eax or rax see the same value. */
#if defined(KVOR_MSABI)
#define KVOR_API __attribute__((ms_abi))
#else
#define KVOR_API
#endif
#define KVOR_NORETURN __attribute__((noreturn))

#define KVOR_RUNTIME_ABI_VERSION 100

/* ---- records shared with generated code ---- */

/* Runtime list: slots hold integers, double bit patterns or pointers. */
typedef struct kvor_list {
    int64_t len;
    int64_t cap;
    int64_t *items; /* null while cap is 0 */
} kvor_list;

/* Runtime map: open addressing with linear probing over a power-of-two number
 * of slots; each slot keeps its key's hash beside the key and the value. A slot
 * whose hash is at most KVOR_MAP_DELETED is free; removal moves later entries
 * back instead of leaving deleted slots, so no slot holds KVOR_MAP_DELETED. */
#define KVOR_MAP_EMPTY 0
#define KVOR_MAP_DELETED 1
#define KVOR_MAP_KEY_STRING 1
typedef struct kvor_map_slot {
    uint64_t hash; /* KVOR_MAP_EMPTY, or the key's hash with bit 63 set */
    int64_t key;
    int64_t value;
} kvor_map_slot;
typedef struct kvor_map {
    int64_t count;
    int64_t cap;   /* slots, a power of two */
    kvor_map_slot *slots;
    int32_t key_kind; /* 1: keys are strings compared by text; else 64-bit identity */
} kvor_map;

/* Exception handler record (312 bytes, zeroed by kvor_exc_new). The first five
 * words and `type` are the public layout; `regs` holds the callee-saved registers
 * of the build's calling convention, so code after the second return of
 * kvor_exc_begin finds them as they were at the first. `type` is the thrown
 * value's type word, which catch clauses test: a class object's vtable address
 * (0 for a null object, and for a throw that names no type), a scalar code, or
 * the address of the type's identity symbol in the program. */
typedef struct kvor_exc_frame {
    uint64_t resume;               /* address kvor_exc_begin returned to */
    uint64_t sp;                   /* caller's stack pointer after that return */
    uint64_t fp;                   /* caller's frame pointer */
    struct kvor_exc_frame *prev;   /* chain link */
    int64_t payload;               /* value passed to kvor_throw */
    uint64_t regs[33];             /* callee-saved registers (private) */
    int64_t type;                  /* type word of the thrown value */
} kvor_exc_frame;

/* Managed block header: two words before the payload. */
#define KVOR_HDR_SIZE_MASK 0xFFFFFFFFull
/* The bits the object write barrier tests in line: an old block not yet in the
 * remembered set takes kvor_write_barrier_slow. */
#define KVOR_HDR_OLD_BIT 32
#define KVOR_HDR_REM_BIT 36
#define KVOR_HDR_OLD (1ull << KVOR_HDR_OLD_BIT)
#define KVOR_HDR_MARK (1ull << 33)
#define KVOR_HDR_REM (1ull << KVOR_HDR_REM_BIT)
#define KVOR_HDR_CLASS_SHIFT 37
#define KVOR_HDR_CLASS_MASK (1023ull << 37)
#define KVOR_HDR_MANAGED (1ull << 63)
#define KVOR_BLOCK_HDR(p) (*(uint64_t *)((uintptr_t)(p) - 8))
#define KVOR_BLOCK_RC(p) (*(int64_t *)((uintptr_t)(p) - 16))
/* A text block: the bytes of a string and its NUL; its header's size is the
 * length plus one, unless KVOR_HDR_TEXT_UNSIZED says the header does not give
 * the length (the bytes hold a NUL before their end, or more than the size
 * field counts). */
#define KVOR_HDR_TEXT (1ull << 56)
#define KVOR_HDR_TEXT_UNSIZED (1ull << 59)

/* String literals of generated code lie in the section KVOR_LITERAL_SECTION,
 * 8-byte aligned, each behind two words: the distance from the first of them
 * to the section's start (the linker's symbol __start_ + the section's name,
 * so that an address inside a text never passes for a literal), then a header
 * laid out as a text block's (KVOR_HDR_TEXT, size the length plus one), so
 * that the runtime reads a literal's length without counting it. */
#define KVOR_LITERAL_SECTION "kvor_strlit"

/* Cards of list items and map slots: one byte of kvor_list_cards per
 * 2^KVOR_LIST_CARD_SHIFT bytes of address, the table wrapping around every
 * KVOR_LIST_CARD_COUNT cards. Generated code that stores a word that may name a
 * managed block into a list's items sets the item's card in line, before the next
 * safe point: kvor_list_cards[(address >> KVOR_LIST_CARD_SHIFT) & KVOR_LIST_CARD_MASK]
 * = 1 (a plain or relaxed atomic byte store; no thread ever writes another value
 * while mutators run). */
#define KVOR_LIST_CARD_SHIFT 9
#define KVOR_LIST_CARD_COUNT (1u << 20)
#define KVOR_LIST_CARD_MASK (KVOR_LIST_CARD_COUNT - 1)

/* ---- core: start-up, arguments, output ---- */
KVOR_API void kvor_crash_handler_init(void);
KVOR_API void *kvor_install_crash_handler(void);
KVOR_API void kvor_init_args(int32_t argc, char **argv);
KVOR_API int64_t kvor_runtime_abi_version(void);
KVOR_API void kvor_print_int(int64_t v);
KVOR_API void kvor_print_uint(uint64_t v);
KVOR_API void kvor_print_float(double v);
KVOR_API void kvor_print_bool(int32_t v);
KVOR_API void kvor_print_char(int32_t v);
KVOR_API void kvor_print_string(const char *s);

/* ---- core: exception handler records ---- */
KVOR_API kvor_exc_frame *kvor_exc_new(void);
KVOR_API void kvor_exc_push(kvor_exc_frame *rec);
/* Returns 0, and a second time 1 when kvor_throw reaches the record. */
KVOR_API int64_t kvor_exc_begin(kvor_exc_frame *rec) __attribute__((returns_twice));
KVOR_API int64_t kvor_exc_payload(kvor_exc_frame *rec);
KVOR_API void kvor_exc_end(kvor_exc_frame *rec);
KVOR_API void kvor_exc_free(kvor_exc_frame *rec);
KVOR_API KVOR_NORETURN void kvor_exc_restore(kvor_exc_frame *rec);
KVOR_API KVOR_NORETURN void kvor_throw(int64_t payload);
/* A throw of `payload` whose type word is `type`; kvor_throw(p) is
 * kvor_throw_typed(p, 0). A catch that cannot hold the value throws it on with
 * the same word. */
KVOR_API KVOR_NORETURN void kvor_throw_typed(int64_t payload, int64_t type);
/* The panic of a throw that no handler takes: the line names the value's type, the
 * value of a number, bool, char or string, and a task the throw left. `names` is the
 * program's table of thrown classes' names (kvor_exc_class_names: a count, then pairs
 * {vtable, name}); null stands for the one the program defines. */
KVOR_API KVOR_NORETURN void kvor_throw_uncaught(int64_t payload, int64_t type, const uint64_t *names);
KVOR_API int64_t kvor_exc_type(kvor_exc_frame *rec);
/* Address of the calling thread's head word for handler records kept in
 * generated frames (the x64 back end's chain); null at thread start. */
KVOR_API void **kvor_exc_hdl_addr(void);

/* ---- core: boxes, struct copies, thread-local globals ---- */
KVOR_API int64_t *kvor_box_i64(int64_t v);
KVOR_API int64_t kvor_unbox_i64(const int64_t *cell);
KVOR_API void *kvor_struct_copy(const void *src, uint64_t size);
KVOR_API void *kvor_struct_copy_typed(const void *src, uint64_t size, int32_t class_index);
typedef void(KVOR_API *kvor_tls_start_fn)(void);
KVOR_API void kvor_tls_setup(int32_t bytes, const void *image, kvor_tls_start_fn start);
KVOR_API void *kvor_tls_block(void);

/* ---- core: run-time checks (none returns on failure) ----
 * A `line` above 0 is the source line of the check, appended to the message as
 * " (linha <line>)". */
KVOR_API void kvor_bounds_check(int64_t index, int64_t length);
/* The failing side of a fixed-array index test the generated code made itself. */
KVOR_API KVOR_NORETURN void kvor_bounds_fail(int64_t index, int64_t length, int64_t line);
/* Returns the list's length when the index is within it (the list grew meanwhile). */
KVOR_API int64_t kvor_list_check(int64_t index, const kvor_list *list, int64_t line);
/* A list, map, object or other reference operand that is null: "kvor: <what> (linha
 * <line>)", exit 1. Does not return. */
KVOR_API KVOR_NORETURN void kvor_null_fail(const char *what, int64_t line);
KVOR_API void kvor_overflow_check(int64_t value, int64_t low, int64_t high);
/* The failing side of a range test of checked arithmetic the generated code made itself. */
KVOR_API KVOR_NORETURN void kvor_overflow_fail(int64_t value, int64_t low, int64_t high, int64_t line);
KVOR_API void kvor_float_overflow_check(const double *value);
/* An integer operation under the checked policy whose exact result left the 64-bit word,
 * or a cast into a 64-bit checked type that cannot hold its operand: the overflow error
 * of checked arithmetic with the exact value. `operation` holds the operation in its low
 * four bits (0 a + b, 1 a - b, 2 a * b, 3 -a, 4 a << b, 5 a itself, 6 a itself as the
 * result of the built-in function whose name is the C string at address b), 16 when the
 * operands are unsigned words, 32 when the result type is a uint, and the result type's
 * width from bit 8. Does not return. */
KVOR_API KVOR_NORETURN void kvor_int_overflow(int64_t a, int64_t b, int64_t operation, int64_t line);
/* A float cast into a checked integer type found the value (its bits) outside [low, high]
 * (a low of 0 reads high as unsigned) or NaN: the overflow error of checked arithmetic. */
KVOR_API KVOR_NORETURN void kvor_float_cast_overflow(int64_t value_bits, int64_t low, int64_t high, int64_t line);
KVOR_API KVOR_NORETURN void kvor_divide_by_zero(int64_t line);
/* A downcast: returns `object` when it is null or its class's vtable is one of those
 * `table` holds, else ends the program naming both classes and the line. The table:
 * the target's name, the program's class names (pairs of vtable and name ended by a
 * null vtable), then the vtables of the classes the target holds, ended by null. */
KVOR_API void *kvor_class_cast_check(void *object, const void *const *table, int64_t line);
/* A match whose arms all failed, at its line. */
KVOR_API KVOR_NORETURN void kvor_match_fail(int64_t line);
KVOR_API KVOR_NORETURN void kvor_panic(const char *msg);
/* An unwrap, unwrap_err or Value of a cell holding the other variant: the panic
 * "panic: <what> (linha <line>)"; generated code calls it on the failing side only. */
KVOR_API KVOR_NORETURN void kvor_unwrap_fail(const char *what, int64_t line);
/* A false `cond`: "kvor: assert falhou" with ": <msg>" when a message is given (not
 * null), then the line. */
KVOR_API void kvor_assert(int64_t cond, const char *msg, int64_t line);

/* ---- core: process exit ---- */
KVOR_API KVOR_NORETURN void kvor_exit_prog(int64_t status);
KVOR_API KVOR_NORETURN void kvor_abort(void);

/* ---- alloc: managed blocks, size-class cache, pool, arenas ---- */
KVOR_API void *kvor_shared_alloc(uint64_t size);
KVOR_API void *kvor_shared_alloc_typed(uint64_t size, int32_t class_index);
/* A zeroed managed block every word of which may be a reference (closures, task
 * environments, blocks generated code lays out itself): traced while reachable,
 * never promoted (stores into it need no barrier); kvor_shared_free gives it back. */
KVOR_API void *kvor_words_alloc(uint64_t size);
KVOR_API void *kvor_str_alloc(uint64_t size);
KVOR_API void *kvor_shared_retain(void *p);
KVOR_API int64_t kvor_shared_release(void *p);
KVOR_API void kvor_shared_free(void *p);
KVOR_API void kvor_str_free(void *p);
KVOR_API int64_t kvor_shared_is_managed(const void *p);
KVOR_API void *kvor_tc_alloc(uint64_t size);
KVOR_API void kvor_tc_free(void *p, uint64_t size);
KVOR_API void *kvor_pool_alloc(uint64_t size);
KVOR_API void kvor_pool_free(void *p, uint64_t size);
KVOR_API void *kvor_arena_alloc(void **head, uint64_t size);
KVOR_API void kvor_arena_free_all(void *chunk);
KVOR_API void kvor_arena_reset(void **head);

/* ---- gc: registry, roots, descriptors, barriers ---- */
KVOR_API int64_t kvor_set_class_desc(int32_t size, int32_t bitmap_bytes, const uint8_t *bitmap);
KVOR_API void kvor_gc_register_slots(const int64_t *offsets, void *base, int32_t n);
KVOR_API void kvor_gc_pop_roots(int32_t n);
KVOR_API int64_t kvor_gc_root_depth(void);
KVOR_API void kvor_gc_unregister_slots(const int64_t *offsets, void *base, int32_t n);
KVOR_API void kvor_gc_add_root(void *slot);
KVOR_API void kvor_gc_remove_root(void *slot);
KVOR_API void kvor_gc_add_roots_batch(void *const *slots, int32_t n);
KVOR_API void kvor_gc_remove_roots_batch(void *const *slots, int32_t n);
/* Generated code's safe-point poll: at every loop back edge and function entry it
 * reads kvor_gc_stop_requested and, when it is not 0, calls kvor_gc_poll, which
 * parks the thread until the collection that asked has run. kvor_gc_poll keeps
 * every register, so the poll needs no saving around it. */
extern int32_t kvor_gc_stop_requested;
KVOR_API void kvor_gc_poll(void);
/* Declares that the program's references are found on its stacks and in the roots
 * it registers, even while it registers none: from then on blocks live exactly
 * while reachable (traced) rather than while counted. Code that keeps its locals
 * only in conservatively scanned frames calls it before its first allocation. */
KVOR_API void kvor_gc_trace_stacks(void);
/* The field address is accepted for the generated barrier's call and not read. */
KVOR_API void kvor_write_barrier_slow(void *obj, void *field);
/* The barrier of a word just stored at `slot` inside `obj`, or, with obj null, at an
 * address alone (the target of a `ref` or `out` parameter): a list item's or map
 * slot's card, the remembered set of the old block holding the word, nothing for a
 * word on the calling thread's stack. Takes the collector's lock only to remember. */
KVOR_API void kvor_write_barrier(void *obj, void *slot);
KVOR_API void kvor_gc_rem_add(void *obj);
KVOR_API void kvor_gc_cards_clear(void);
KVOR_API void kvor_gc_cards_scan(void);
KVOR_API void kvor_gc_register(void *p);
KVOR_API void kvor_gc_register_old(void *p);
KVOR_API void kvor_gc_unregister(void *p);
KVOR_API void kvor_gc_init(void);
KVOR_API void kvor_gc_cleanup(void);
KVOR_API void kvor_gc_cleanup_rem(void);

/* ---- gc: collections and statistics ---- */
KVOR_API int64_t kvor_gc(void);
KVOR_API int64_t kvor_gc_minor(void);
KVOR_API int64_t kvor_gc_major(void);
KVOR_API int64_t kvor_gc_sweep(void);
KVOR_API int32_t kvor_gc_pressure(void);
KVOR_API int64_t kvor_gc_step(int32_t budget);
KVOR_API void kvor_gc_push_stack(void *begin, void *end);
KVOR_API int64_t kvor_gc_stats_collections(void);
KVOR_API int64_t kvor_gc_stats_freed(void);
KVOR_API int64_t kvor_gc_stats_max_pause(void);
KVOR_API int64_t kvor_gc_stats_last_freed(void);

/* ---- strings ---- */
KVOR_API int64_t kvor_str_eq(const char *a, const char *b);
KVOR_API int64_t kvor_str_cmp(const char *a, const char *b);
KVOR_API uint64_t kvor_str_len(const char *s);
KVOR_API int64_t kvor_str_char_index(const char *s, int64_t index);
KVOR_API int64_t kvor_str_ord_at(const char *s, int64_t index);
KVOR_API int64_t kvor_str_ord(const char *s);
KVOR_API int64_t kvor_str_index_of(const char *s, const char *pattern);
KVOR_API int64_t kvor_str_last_index_of(const char *s, const char *pattern);
KVOR_API int64_t kvor_str_contains(const char *s, const char *pattern);
KVOR_API int64_t kvor_str_starts(const char *s, const char *prefix);
KVOR_API int64_t kvor_str_ends(const char *s, const char *suffix);
KVOR_API int64_t kvor_parse_int(const char *s);
KVOR_API double kvor_parse_f64(const char *s);
KVOR_API int64_t kvor_is_numeric(const char *s);
KVOR_API char *kvor_str_from_int(int64_t v);
KVOR_API char *kvor_str_from_uint(uint64_t v);
KVOR_API char *kvor_str_from_float(double v);
KVOR_API char *kvor_str_from_bool(int32_t v);
KVOR_API char *kvor_str_from_char(int32_t c);
KVOR_API char *kvor_str_chr(int32_t c);
KVOR_API char *kvor_str_concat(const char *a, const char *b);
/* a followed by the text of v, as kvor_str_concat(a, kvor_str_from_int(v)) or
 * kvor_str_from_uint(v) gives it, without the intermediate string. */
KVOR_API char *kvor_str_concat_int(const char *a, int64_t v);
KVOR_API char *kvor_str_concat_uint(const char *a, uint64_t v);
KVOR_API char *kvor_str_sub(const char *s, int64_t start, int64_t count);
KVOR_API char *kvor_str_char_at(const char *s, int64_t index);
KVOR_API char *kvor_str_up(const char *s);
KVOR_API char *kvor_str_down(const char *s);
KVOR_API char *kvor_str_trim(const char *s);
KVOR_API char *kvor_str_pad_left(const char *s, int64_t width, const char *fill);
KVOR_API char *kvor_str_pad_right(const char *s, int64_t width, const char *fill);
KVOR_API char *kvor_str_replace(const char *s, const char *pattern, const char *replacement);
KVOR_API char *kvor_str_format(const char *format, const char *arg);
KVOR_API char *kvor_str_format_int(const char *format, int64_t v);
KVOR_API char *kvor_str_format_float(const char *format, double v);
KVOR_API kvor_list *kvor_split(const char *s, const char *sep);
KVOR_API char *kvor_join(const kvor_list *list, const char *sep);
KVOR_API char *kvor_gas_str(const char *s);

/* ---- collections: lists, maps, tuples ---- */
KVOR_API kvor_list *kvor_list_new(void);
KVOR_API kvor_list *kvor_list_with_cap(int64_t n);
KVOR_API void kvor_list_free(kvor_list *list);
KVOR_API int64_t kvor_list_add_i(kvor_list *list, int64_t v);
KVOR_API int64_t kvor_list_add_f(kvor_list *list, double v);
KVOR_API void kvor_list_grow(kvor_list *list);
KVOR_API int64_t kvor_list_len(const kvor_list *list);
KVOR_API int64_t *kvor_list_data(const kvor_list *list);
KVOR_API kvor_list *kvor_list_slice(const kvor_list *src, int64_t start, int64_t count, int64_t elem_size);
KVOR_API int64_t kvor_write_lines(const char *path, const kvor_list *lines);
KVOR_API kvor_map *kvor_map_new(int32_t key_kind);
KVOR_API void kvor_map_free(kvor_map *map);
KVOR_API void kvor_map_put(kvor_map *map, int64_t key, int64_t value);
KVOR_API int64_t kvor_map_get(const kvor_map *map, int64_t key);
KVOR_API int64_t kvor_map_contains(const kvor_map *map, int64_t key);
KVOR_API int64_t kvor_map_remove(kvor_map *map, int64_t key);
KVOR_API void kvor_map_clear(kvor_map *map);
KVOR_API int64_t kvor_map_len(const kvor_map *map);
KVOR_API int64_t *kvor_tuple_new(int64_t n);
KVOR_API int64_t *kvor_tuple_clone(const int64_t *tuple, int64_t n);

/* ---- C-library trampolines (Microsoft-convention flavour only) ----
 * Generated x64 code calls C-library functions by these names. Blocks from the
 * allocation trampolines are scanned by the collector while they are live. */
#if defined(KVOR_MSABI)
#define KVOR_CRT_TRAMPOLINE(ret, name, params, args) KVOR_API ret kvor_crt_##name params;
#include "core/crt_trampolines.def"
#undef KVOR_CRT_TRAMPOLINE
KVOR_API void *kvor_crt_malloc(uint64_t n);
KVOR_API void *kvor_crt_calloc(uint64_t count, uint64_t size);
KVOR_API void *kvor_crt_realloc(void *p, uint64_t n);
KVOR_API void kvor_crt_free(void *p);
#endif

/* ---- concurrency: worker pool, tasks, parallel regions ---- */
/* A task entry receives its environment (a block the task owns, or null) and the
 * address of its result word. A handle stays valid while the program holds it. */
typedef void(KVOR_API *kvor_task_entry_fn)(void *env, int64_t *result);
typedef int32_t(KVOR_API *kvor_coop_entry_fn)(int64_t a, int64_t b);
KVOR_API void *kvor_spawn_task_ex(kvor_task_entry_fn entry, void *env);
/* A task whose environment lives inside its own record, in two steps so that it
 * never runs before its environment is filled: kvor_task_new returns a record
 * (the handle) with `env_bytes` zeroed bytes of environment at
 * KVOR_TASK_ENV_OFFSET from it, not yet queued; the caller fills the environment
 * (keeping the handle reachable meanwhile) and queues the task with
 * kvor_task_start, which returns the handle. The entry receives the address of
 * that environment, or null when env_bytes is 0. */
#define KVOR_TASK_ENV_OFFSET 72
KVOR_API void *kvor_task_new(kvor_task_entry_fn entry, int64_t env_bytes);
KVOR_API void *kvor_task_start(void *task);
KVOR_API int64_t kvor_wait_task(void *task);
KVOR_API void kvor_join_tasks(void);
KVOR_API void kvor_cancel_task(void *task);
KVOR_API int64_t kvor_task_iscancelled(void);
KVOR_API int64_t kvor_worker_count(void);
KVOR_API void kvor_region_begin(void);
KVOR_API void kvor_region_join(void);
KVOR_API void *kvor_coop_spawn(kvor_coop_entry_fn entry, int64_t a, int64_t b);
KVOR_API int32_t kvor_coop_run(void);
KVOR_API int32_t kvor_async_yield(void);

/* ---- concurrency: synchronisation objects and handle tracking ---- */
KVOR_API void kvor_lock_begin(void *addr);
KVOR_API void kvor_lock_end(void *addr);
KVOR_API void *kvor_channel_new(int64_t capacity);
KVOR_API void kvor_channel_send(void *ch, int64_t value);
KVOR_API int64_t kvor_channel_receive(void *ch);
/* Mutexes and condition variables are handles (never 0). Each operation takes
 * the source line of its call for its run-time error (a handle that is no live
 * object of the kind, unlocking a mutex the thread does not hold, waiting
 * without holding the mutex, destroying a held mutex); 0 names no line. */
KVOR_API void *kvor_mutex_new(void);
KVOR_API void kvor_mutex_lock(void *m, int64_t line);
KVOR_API void kvor_mutex_unlock(void *m, int64_t line);
KVOR_API void kvor_mutex_destroy(void *m, int64_t line);
KVOR_API void *kvor_condvar_new(void);
KVOR_API void kvor_condvar_wait(void *cv, void *m, int64_t line);
KVOR_API void kvor_condvar_signal(void *cv, int64_t line);
KVOR_API void kvor_condvar_broadcast(void *cv, int64_t line);
KVOR_API void kvor_condvar_destroy(void *cv, int64_t line);
KVOR_API int64_t kvor_atomic_load_i64(int64_t *p);
KVOR_API void kvor_atomic_store_i64(int64_t *p, int64_t v);
KVOR_API int64_t kvor_atomic_add_i64(int64_t *p, int64_t n);
KVOR_API int64_t kvor_atomic_sub_i64(int64_t *p, int64_t n);
KVOR_API int64_t kvor_atomic_cas_i64(int64_t *p, int64_t expected, int64_t desired);
KVOR_API void *kvor_semaphore_new(int64_t initial);
KVOR_API void kvor_semaphore_wait(void *s);
KVOR_API void kvor_semaphore_signal(void *s);
KVOR_API void kvor_semaphore_destroy(void *s);
KVOR_API void *kvor_event_new(void);
KVOR_API void kvor_event_wait(void *e);
KVOR_API void kvor_event_set(void *e);
KVOR_API void kvor_event_reset(void *e);
KVOR_API void kvor_event_destroy(void *e);
KVOR_API void *kvor_barrier_new(int64_t parties);
KVOR_API void kvor_barrier_wait(void *b);
KVOR_API void kvor_barrier_destroy(void *b);
KVOR_API void kvor_track_semaphore(void *o);
KVOR_API void kvor_track_event(void *o);
KVOR_API void kvor_track_barrier(void *o);
KVOR_API void kvor_untrack_semaphore(void *o);
KVOR_API void kvor_untrack_event(void *o);
KVOR_API void kvor_untrack_barrier(void *o);
KVOR_API void kvor_track_add(void *object, int32_t kind);
KVOR_API void kvor_track_remove(void *object);
KVOR_API void kvor_handle_atexit(void);

/* ---- debug: hooks of instrumented code ---- */
/* kvor_dbg_enter has a register contract (function index in %r10, frame base
 * from the caller's %rbp) and is not callable from C. kvor_dbg_trap takes the
 * line in the first argument register; it, kvor_dbg_leave and kvor_dbg_back_edge
 * keep every argument and result register. */
void kvor_dbg_enter(void);
KVOR_API void kvor_dbg_trap(uint64_t line);
KVOR_API void kvor_dbg_leave(void);
/* At a loop's back edge; keeps every register as kvor_dbg_leave does. */
KVOR_API void kvor_dbg_back_edge(void);
KVOR_API void kvor_dbg_enter_frame(uint64_t fn, void *base);
/* Called where a handler takes a thrown value, with the base its function's
 * frame was entered with: the frames the throw left are dropped. */
KVOR_API void kvor_dbg_catch_frame(void *base);
/* The debug metadata root: six words {function count, function table, global
 * count, global table, class count, class table}; a weak all-zero default. */
extern uint64_t kvor_dbg_meta[6];

/* ---- core: files, directories, lines, arguments, environment ---- */
KVOR_API char *kvor_read_file(const char *path);
KVOR_API int64_t kvor_write_file(const char *path, const char *text);
KVOR_API int64_t kvor_append_file(const char *path, const char *text);
KVOR_API int64_t kvor_file_exists(const char *path);
KVOR_API int64_t kvor_remove_file(const char *path);
KVOR_API int64_t kvor_mkdir(const char *path);
KVOR_API kvor_list *kvor_list_dir(const char *path);
KVOR_API kvor_list *kvor_read_lines(const char *path);
KVOR_API char *kvor_stat(const char *path);
KVOR_API char *kvor_read_line(void);
KVOR_API kvor_list *kvor_args(void);
KVOR_API char *kvor_env_var(const char *name);
KVOR_API int64_t kvor_set_env(const char *name, const char *value);
KVOR_API int64_t kvor_sleep_ms(int32_t ms);

/* ---- core: clocks, dates, JSON text, random numbers, math ---- */
KVOR_API int64_t kvor_now(void);
KVOR_API int64_t kvor_now_ms(void); /* milliseconds since 1601-01-01 UTC */
KVOR_API int64_t kvor_now_us(void);
KVOR_API int64_t kvor_clock_ns(void);
KVOR_API char *kvor_format_date(int64_t t, const char *format);
KVOR_API int64_t kvor_parse_date(const char *text, const char *second);
KVOR_API char *kvor_json_parse(const char *text);
KVOR_API char *kvor_json_stringify(const char *text);
KVOR_API char *kvor_json_get(const char *text, const char *key);
KVOR_API char *kvor_json_set(const char *object, const char *key, const char *value);
KVOR_API double kvor_random(void);
KVOR_API int64_t kvor_random_int(int64_t low, int64_t high);
KVOR_API double kvor_sin(double x);
KVOR_API double kvor_cos(double x);
KVOR_API double kvor_tan(double x);
KVOR_API double kvor_asin(double x);
KVOR_API double kvor_acos(double x);
KVOR_API double kvor_atan(double x);
KVOR_API double kvor_atan2(double y, double x);
KVOR_API double kvor_log(double x);
KVOR_API double kvor_log2(double x);
KVOR_API double kvor_exp(double x);
KVOR_API double kvor_exp2(double x);
KVOR_API double kvor_pow(double b, double e);
KVOR_API double kvor_sqrt(double x);
KVOR_API double kvor_fmod(double a, double b);
KVOR_API double kvor_trunc(double x);
KVOR_API double kvor_floor(double x);
KVOR_API double kvor_ceil(double x);
KVOR_API double kvor_round(double x);
KVOR_API double kvor_abs_f64(double x);
KVOR_API int64_t kvor_abs_i64(int64_t a);
KVOR_API int64_t kvor_min_i64(int64_t a, int64_t b);
KVOR_API int64_t kvor_max_i64(int64_t a, int64_t b);
/* The same of uint values: the words compare as unsigned. */
KVOR_API uint64_t kvor_abs_u64(uint64_t a);
KVOR_API uint64_t kvor_min_u64(uint64_t a, uint64_t b);
KVOR_API uint64_t kvor_max_u64(uint64_t a, uint64_t b);
KVOR_API double kvor_pi(void);
KVOR_API double kvor_e(void);

/* ---- net: IPv4 sockets (-1 on every failure) ---- */
KVOR_API int64_t kvor_socket(int64_t family, int64_t type, int64_t protocol);
KVOR_API int64_t kvor_connect(int64_t sock, const char *host, int64_t port);
KVOR_API int64_t kvor_bind(int64_t sock, int64_t port);
KVOR_API int64_t kvor_listen(int64_t sock, int64_t backlog);
KVOR_API int64_t kvor_accept(int64_t sock);
KVOR_API int64_t kvor_send(int64_t sock, const char *text);
KVOR_API char *kvor_recv(int64_t sock, int64_t max);
KVOR_API int64_t kvor_close_socket(int64_t sock);

/* ---- img: images as lists of RGB samples ---- */
KVOR_API kvor_list *kvor_img_grayscale(const kvor_list *img);
KVOR_API kvor_list *kvor_img_flip_h(const kvor_list *img, int64_t w, int64_t h);
KVOR_API kvor_list *kvor_img_resize(const kvor_list *img, int64_t w, int64_t h, int64_t nw, int64_t nh);
KVOR_API kvor_list *kvor_img_blur(const kvor_list *img, int64_t w, int64_t h, int64_t radius);
KVOR_API int64_t kvor_img_ppm_save(const char *path, const kvor_list *img, int64_t w, int64_t h);
KVOR_API int64_t kvor_img_png_save(const char *path, const kvor_list *img, int64_t w, int64_t h);
KVOR_API kvor_list *kvor_img_ppm_load(const char *path);

/* ---- mem: raw memory (every function but the allocation takes the source line
 * of the call, named by the run-time error of a bad address or range) ---- */
KVOR_API void *kvor_mem_alloc(int64_t size);
KVOR_API void kvor_mem_free(void *p, int64_t line);
KVOR_API void kvor_mem_poke_i32(void *base, uint64_t off, int32_t v, int64_t line);
KVOR_API int64_t kvor_mem_peek_i32(const void *base, uint64_t off, int64_t line);
KVOR_API void kvor_mem_poke_u32(void *base, uint64_t off, uint32_t v, int64_t line);
KVOR_API uint64_t kvor_mem_peek_u32(const void *base, uint64_t off, int64_t line);
KVOR_API void kvor_mem_poke_i64(void *base, uint64_t off, int64_t v, int64_t line);
KVOR_API int64_t kvor_mem_peek_i64(const void *base, uint64_t off, int64_t line);
KVOR_API void kvor_mem_poke_ptr(void *base, uint64_t off, void *v, int64_t line);
KVOR_API void *kvor_mem_peek_ptr(const void *base, uint64_t off, int64_t line);
KVOR_API void kvor_mem_poke_f32(void *base, uint64_t off, double v, int64_t line);
KVOR_API double kvor_mem_peek_f32(const void *base, uint64_t off, int64_t line);
KVOR_API void kvor_mem_poke_f64(void *base, uint64_t off, double v, int64_t line);
KVOR_API double kvor_mem_peek_f64(const void *base, uint64_t off, int64_t line);
KVOR_API void kvor_mem_copy(void *dst, const void *src, int64_t n, int64_t line);
KVOR_API void kvor_mem_copy_off(void *dst, int64_t doff, const void *src, int64_t soff, int64_t n, int64_t line);
KVOR_API void kvor_mem_fill(void *p, int32_t byte, int64_t n, int64_t line);
KVOR_API void kvor_mem_zero(void *p, int64_t n, int64_t line);

#ifdef __cplusplus
}
#endif

#endif /* KVOR_RUNTIME_API_H */
