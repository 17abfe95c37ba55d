// Worker pool, tasks and parallel regions.
//
// Invariants:
// - Queued tasks sit in work-stealing deques (task_deque.c): a spawn pushes
//   onto the spawning thread's own deque without a lock; a worker takes the
//   newest task of its own deque, else steals the oldest of another.
// - A task runs exactly once: whoever takes it (worker, waiter, region joiner or
//   task joiner) claims it by setting its started flag with a compare-and-swap;
//   a deque entry whose task was claimed already is dropped by whoever takes it.
// - Idle workers look for work a while ("spinning"; at most a few at a time,
//   the others go to sleep at once), then sleep on kvor_wake_seq. A spawn wakes one sleeper only when no worker spins and no
//   wake-up is on its way; a spinning worker that finds a task while it was the
//   last one spinning wakes the next sleeper, so a burst of spawns draws the
//   workers in one by one and a single task wakes at most one.
// - A finished task publishes its completion word and wakes the threads that
//   sleep on it (futex); it takes kvor_q_cs only to wake the joiner of its
//   region, of its parent's children or of the whole pool, and such a joiner
//   tests its count under kvor_q_cs before it sleeps, so no wake-up is lost.
// - No lock is held while a task's entry runs.
// - The pool starts with its size of workers; a worker that sleeps in a
//   blocking wait of a synchronisation object counts as blocked, and while fewer
//   than the size are left running the pool starts another worker, with no cap
//   but the system's, so tasks that wait for each other never outnumber the
//   workers that run them. Stacks are reserved, not committed: a blocked worker
//   costs the pages its task touched. A worker that finds no work for
//   KVOR_IDLE_RETIRE_MS while more than the size are running ends, so the pool
//   shrinks back once the waits are over; worker_count is the size. A worker
//   that cannot be started ends the program with a message, never a hang.
// - Every thread that spawns, runs or waits for tasks is a mutator of the
//   collector and sleeps only through gc_safe_cond_wait or gc_safe_futex_wait:
//   a collection that runs beside tasks scans its stack meanwhile.
// - A thread that waits for a task, a region or its own children runs only
//   those tasks inline while it waits, so inline nesting follows the program's
//   own nesting.
// - A task running inline on a thread sees only the regions it opened itself and
//   the current-task cell names it; both are restored when it returns, so the
//   code it interrupted carries on with its own task and regions.
// - Thread-local globals belong to the thread a task runs on, except that a task
//   run inline by a thread that waits (Main, or a worker inside another task)
//   gets a block of its own, started from the initial values and freed when it
//   returns: it never reads or changes the values of the code it interrupted.
// - A task record is a managed block (its words traced: entry, environment,
//   result, parent): the collector frees it once no handle reaches it, so an
//   awaited task whose handle is dropped is reclaimed by the next collection.
//   Queued deque entries are roots. A task counts in gc_tasks_active until it
//   finished running and its deque entry was taken out (whoever takes an entry
//   touches the record, even when a waiter ran the task already); meanwhile a
//   collection runs only with every mutator stopped at a safe point.
//   A worker gives up the units of the tasks it finished in batches, and all it
//   holds before it looks for work in vain: gc_tasks_active may count finished
//   tasks while a worker runs (some task is active then anyway), never once
//   every worker is idle.
// - An environment lives inside its task record (kvor_task_new) or is a block
//   of its own (kvor_spawn_task_ex). Either way it is traced while the record
//   is reachable and dropped once the entry returns: inside words are cleared,
//   so an awaited handle the program keeps holds on to no captured object, and
//   an outside block goes back through gc_heap_free.

#include "concurrency.h"
#include "../alloc/alloc.h"
#include "../debug/debugger.h"

#include <errno.h>
#include <limits.h>
#include <linux/futex.h>
#include <setjmp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#define KVOR_MAX_WORKERS 8
// Stack reserved for each worker thread (committed only as it is touched).
#define KVOR_WORKER_STACK ((size_t)8 << 20)
// How long an idle worker beyond the pool's size waits for work before it ends.
#define KVOR_IDLE_RETIRE_MS 200
#define KVOR_REGION_POOL 512
#define KVOR_REGION_DEPTH 32
#define KVOR_SPIN_ROUNDS 256
#define KVOR_MAX_SPINNERS 2

typedef struct kvor_region {
  int32_t pending;
  pthread_cond_t cv;
} kvor_region;

struct kvor_task {
  kvor_task_entry_fn entry;
  void *env;
  int64_t result;
  kvor_region *region;
  int32_t started;
  int32_t done;    // completion word (a futex), set once the result is written
  int32_t waiters; // threads sleeping until done
  int32_t cancelled;
  // Units of gc_tasks_active the task holds: one until it finished running,
  // one until its deque entry was taken out (the taker touches the record).
  int32_t refs;
  int32_t env_words; // environment words inside the record (at `words`)
  // Private to this module: the task that spawned this one (null outside tasks)
  // and how many tasks this one spawned that have not finished.
  struct kvor_task *parent;
  int64_t children;
  int64_t words[];
};

_Static_assert(offsetof(struct kvor_task, words) == KVOR_TASK_ENV_OFFSET, "generated code fills the environment there");

typedef struct kvor_region_stack {
  kvor_region *items[KVOR_REGION_DEPTH];
  int32_t top;  // index of the innermost open region, -1 when empty
  int32_t base; // regions at or below this index belong to interrupted code
} kvor_region_stack;

static pthread_mutex_t kvor_q_cs = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t kvor_q_finished = PTHREAD_COND_INITIALIZER;
static pthread_cond_t kvor_q_drained = PTHREAD_COND_INITIALIZER;
static int32_t kvor_drain_waiters; // threads in kvor_join_tasks waiting for the pool to drain
static int32_t kvor_sleepers;      // workers about to sleep or sleeping on kvor_wake_seq
static int32_t kvor_spinning;      // workers looking for work
static int32_t kvor_waking;        // 1 from a wake-up until the woken worker spins
static int32_t kvor_wake_seq;      // futex word of sleeping workers, bumped by each wake-up

static int32_t kvor_pool_size; // read and written atomically
// Workers alive, the pool's size included: raised under kvor_boot_mutex, lowered
// by a worker that ends (also under it).
static int32_t kvor_pool_threads;
static int32_t kvor_pool_blocked; // workers sleeping in a blocking wait (tasks_block_begin)
static int32_t kvor_worker_serial; // number of the next worker started; under kvor_boot_mutex
static char kvor_boot_mutex;

static kvor_region kvor_region_pool[KVOR_REGION_POOL];
static int32_t kvor_region_free[KVOR_REGION_POOL];
static int32_t kvor_region_free_top = -1;
static int kvor_region_filled;

static __thread kvor_task *kvor_task_current;
static __thread kvor_region_stack kvor_region_cells = {{0}, -1, -1};

static void tasks_fatal(const char *msg) {
  fputs(msg, stderr);
  fflush(stderr);
  exit(1);
}

// What a new worker reads before it runs: its number, and the word where it
// publishes its thread id when its starter waits for it (the record then lives
// on the starter's stack); without a starter waiting the worker names itself to
// the debugger and frees the record.
typedef struct worker_start {
  int32_t index;
  int32_t waited;
  uint32_t tid;
} worker_start;

// The holder may be starting a thread, which takes far longer than a few
// spins (and much longer on a loaded machine or under a sanitizer): waiters
// that keep spinning then take the processors that the holder needs, so after
// a short spin a waiter gives its processor up between looks.
#define TASKS_SPIN_PAUSES 64
static void tasks_spin_lock(char *m) {
  for (unsigned spins = 0;;) {
    while (__atomic_load_n(m, __ATOMIC_RELAXED)) {
      if (++spins < TASKS_SPIN_PAUSES) __builtin_ia32_pause();
      else sched_yield();
    }
    if (!__atomic_exchange_n(m, 1, __ATOMIC_ACQUIRE)) return;
  }
}

static void tasks_spin_unlock(char *m) { __atomic_store_n(m, 0, __ATOMIC_RELEASE); }

static void tasks_futex_wake(int32_t *word, int32_t count) {
  syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, count, NULL, NULL, 0);
}

// Reads a decimal count from the environment: 1 when usable (stored in *out),
// 0 when unset or empty, -1 when present but not a plain decimal number.
static int tasks_env_int(const char *name, long *out, const char **text) {
  const char *v = getenv(name);
  *text = v;
  if (!v || !*v) return 0;
  char *end = NULL;
  errno = 0;
  long n = strtol(v, &end, 10);
  if (end == v || *end != '\0') return -1;
  if (errno == ERANGE) n = n < 0 ? LONG_MIN : LONG_MAX;
  *out = n;
  return 1;
}

// The calling thread's current-task cell.
static kvor_task **kvor_task_self_slot(void) { return &kvor_task_current; }

int32_t kvor_task_running(void) { return kvor_task_current != NULL; }

static __thread char kvor_thread_tag;

uintptr_t tasks_holder_token(void) {
  kvor_task *t = kvor_task_current;
  return t ? (uintptr_t)t : (uintptr_t)&kvor_thread_tag;
}

// The calling thread's region stack.
static kvor_region_stack *kvor_region_tls(void) { return &kvor_region_cells; }

static void *kvor_worker_proc(void *param);

static void tasks_name_worker(uint32_t tid, int32_t index) {
  char name[32];
  snprintf(name, sizeof name, "worker.%d", index);
  kvor_dbg_reg_thread_id(tid, name);
}

// Starts the next worker. The caller holds kvor_boot_mutex and counts the worker
// in kvor_pool_threads. With `wait`, returns once the worker's thread id is
// published, so the debugger sees the pool's first workers in order; workers
// started while others block are not waited for (a busy machine may take long
// to schedule each).
static void tasks_start_worker(int wait) {
  worker_start on_stack = {kvor_worker_serial++, 1, 0};
  worker_start *start = &on_stack;
  if (!wait) {
    start = (worker_start *)malloc(sizeof *start);
    if (!start) tasks_fatal("kvor: out of memory em worker\n");
    *start = (worker_start){on_stack.index, 0, 0};
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, KVOR_WORKER_STACK);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int err = pthread_create(&thread, &attr, kvor_worker_proc, start);
  pthread_attr_destroy(&attr);
  if (err != 0) tasks_fatal("kvor: falha ao criar a thread de worker\n");
  if (!wait) return;
  uint32_t tid;
  while ((tid = __atomic_load_n(&start->tid, __ATOMIC_ACQUIRE)) == 0) sched_yield();
  tasks_name_worker(tid, start->index);
}

static void kvor_ensure_pool(void) {
  if (__atomic_load_n(&kvor_pool_size, __ATOMIC_ACQUIRE) > 0) return;
  kvor_install_crash_handler();
  tasks_spin_lock(&kvor_boot_mutex);
  if (__atomic_load_n(&kvor_pool_size, __ATOMIC_ACQUIRE) != 0) {
    tasks_spin_unlock(&kvor_boot_mutex);
    return;
  }
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  int def = cpus < 2 ? 2 : (cpus > KVOR_MAX_WORKERS ? KVOR_MAX_WORKERS : (int)cpus);
  int count = def;
  long n = 0;
  const char *text = NULL;
  int r = tasks_env_int("KVOR_WORKERS", &n, &text);
  if (r != 0) {
    if (r < 0 || n <= 0)
      fprintf(stderr, "kvor: KVOR_WORKERS inválida ('%s'); usando %d\n", text, def);
    else
      count = n > KVOR_MAX_WORKERS ? KVOR_MAX_WORKERS : (int)n;
    fprintf(stderr, "kvor: pool com %d worker(s)\n", count);
  }
  r = tasks_env_int("KVOR_MAX_TASKS", &n, &text);
  if (r != 0) {
    // A capacity that does not fit the 32-bit ring size is as unusable as a bad one.
    if (r < 0 || n < 16 || n > (INT32_MAX / 2)) {
      fprintf(stderr, "kvor: KVOR_MAX_TASKS invalida ('%s'); usando %d\n", text, 512);
    } else {
      int64_t ring = 16;
      while (ring < n) ring *= 2;
      deque_first_ring = ring;
    }
  }

  for (int i = 0; i < count; i++) {
    __atomic_add_fetch(&kvor_pool_threads, 1, __ATOMIC_SEQ_CST);
    tasks_start_worker(1);
    __atomic_add_fetch(&kvor_pool_size, 1, __ATOMIC_RELEASE);
  }
  tasks_spin_unlock(&kvor_boot_mutex);
}

// 1 when the caller takes t: nobody ran or runs it.
static int tasks_claim(kvor_task *t) {
  int32_t zero = 0;
  return __atomic_compare_exchange_n(&t->started, &zero, 1, 0, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
}

// Wakes one sleeping worker unless one is looking for work already or a
// wake-up is on its way.
static void tasks_wake_one(void) {
  if (__atomic_load_n(&kvor_spinning, __ATOMIC_SEQ_CST) > 0 || __atomic_load_n(&kvor_sleepers, __ATOMIC_SEQ_CST) == 0)
    return;
  int32_t zero = 0;
  if (!__atomic_compare_exchange_n(&kvor_waking, &zero, 1, 0, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) return;
  __atomic_add_fetch(&kvor_wake_seq, 1, __ATOMIC_SEQ_CST);
  // Nobody asleep in the kernel: a worker about to sleep sees the new sequence
  // number (and the queued task) instead, so the wake-up is over.
  if (syscall(SYS_futex, &kvor_wake_seq, FUTEX_WAKE_PRIVATE, 1, NULL, NULL, 0) <= 0)
    __atomic_store_n(&kvor_waking, 0, __ATOMIC_SEQ_CST);
}

#define KVOR_RELEASE_BATCH 64

// Units of gc_tasks_active that this worker took over from tasks it finished
// and has not given up yet; -1 on threads that are no workers (they give up each
// unit at once).
static __thread int32_t kvor_held_units = -1;

// A worker about to sleep in a blocking wait: while fewer than the pool's size of
// workers are left running, another one starts.
void tasks_block_begin(void) {
  if (kvor_held_units < 0) return; // not a pool worker
  int32_t size = __atomic_load_n(&kvor_pool_size, __ATOMIC_ACQUIRE);
  int32_t blocked = __atomic_add_fetch(&kvor_pool_blocked, 1, __ATOMIC_SEQ_CST);
  if (__atomic_load_n(&kvor_pool_threads, __ATOMIC_SEQ_CST) - blocked >= size) return;
  tasks_spin_lock(&kvor_boot_mutex);
  int32_t threads = __atomic_load_n(&kvor_pool_threads, __ATOMIC_SEQ_CST);
  if (threads - __atomic_load_n(&kvor_pool_blocked, __ATOMIC_SEQ_CST) < size) {
    __atomic_store_n(&kvor_pool_threads, threads + 1, __ATOMIC_SEQ_CST);
    tasks_start_worker(0);
  }
  tasks_spin_unlock(&kvor_boot_mutex);
}

void tasks_block_end(void) {
  if (kvor_held_units >= 0) __atomic_sub_fetch(&kvor_pool_blocked, 1, __ATOMIC_SEQ_CST);
}

// An idle worker leaves the pool when more than its size would still be running
// without it: 1 when it left (it must end then). A worker about to block counts
// itself blocked before it reads the count of workers, and this one lowers the
// count before it reads the blocked ones, so of two at once at least one sees
// the other and the running workers never drop below the size.
static int tasks_retire(void) {
  int32_t size = __atomic_load_n(&kvor_pool_size, __ATOMIC_ACQUIRE);
  tasks_spin_lock(&kvor_boot_mutex);
  int32_t threads = __atomic_sub_fetch(&kvor_pool_threads, 1, __ATOMIC_SEQ_CST);
  int leave = threads - __atomic_load_n(&kvor_pool_blocked, __ATOMIC_SEQ_CST) >= size;
  if (!leave) __atomic_add_fetch(&kvor_pool_threads, 1, __ATOMIC_SEQ_CST);
  tasks_spin_unlock(&kvor_boot_mutex);
  return leave;
}

// 1 when more workers than the pool's size are running (not blocked).
static int tasks_pool_oversized(void) {
  return __atomic_load_n(&kvor_pool_threads, __ATOMIC_SEQ_CST) - __atomic_load_n(&kvor_pool_blocked, __ATOMIC_SEQ_CST) >
         __atomic_load_n(&kvor_pool_size, __ATOMIC_ACQUIRE);
}

// Gives n units of gc_tasks_active up; wakes the pool's joiners when none is left.
static void tasks_units_return(int64_t n) {
  if (gc_tasks_active_add(-n) == 0 && __atomic_load_n(&kvor_drain_waiters, __ATOMIC_SEQ_CST) > 0) {
    pthread_mutex_lock(&kvor_q_cs);
    pthread_cond_broadcast(&kvor_q_drained);
    pthread_mutex_unlock(&kvor_q_cs);
  }
}

// A worker gives up every unit it holds.
static void tasks_units_flush(void) {
  if (kvor_held_units > 0) {
    int64_t n = kvor_held_units;
    kvor_held_units = 0;
    tasks_units_return(n);
  }
}

// Gives up one unit of t. Once the record holds none, a collection that does
// not stop the mutators may run and free it: nobody touches it any more.
static void tasks_release(kvor_task *t) {
  if (__atomic_sub_fetch(&t->refs, 1, __ATOMIC_ACQ_REL) != 0) return;
  if (kvor_held_units < 0) {
    tasks_units_return(1);
  } else if (++kvor_held_units >= KVOR_RELEASE_BATCH) {
    tasks_units_flush();
  }
}

static void kvor_task_run(kvor_task *t) {
  kvor_task **cell = kvor_task_self_slot();
  kvor_region_stack *rs = kvor_region_tls();
  kvor_task *outer = *cell;
  // A worker between tasks lends its own block; a waiter sets its block aside.
  const int inline_run = outer != NULL || kvor_held_units < 0;
  void *outer_tls = inline_run ? rt_tls_swap(NULL) : NULL;
  int32_t outer_base = rs->base;
  // The task starts with no exception handler of its own, wherever it runs: a
  // throw that leaves it ends the program as on a worker instead of resuming
  // in a try of the code it interrupted.
  kvor_exc_frame *outer_exc = kvor_exc_current;
  void *outer_hdl = exc_hdl_head;
  kvor_exc_current = NULL;
  exc_hdl_head = NULL;
  *cell = t;
  rs->base = rs->top;
  t->entry(t->env, &t->result);
  if (inline_run) gc_heap_free(rt_tls_swap(outer_tls));
  rs->base = outer_base;
  *cell = outer;
  kvor_exc_current = outer_exc;
  exc_hdl_head = outer_hdl;
  if (t->env_words > 0)
    memset(t->words, 0, (size_t)t->env_words * sizeof(int64_t));
  else
    gc_heap_free(t->env);
  t->env = NULL;

  kvor_region *r = t->region;
  int region_done = r && __atomic_sub_fetch(&r->pending, 1, __ATOMIC_SEQ_CST) == 0;
  int parent_done = t->parent && __atomic_sub_fetch(&t->parent->children, 1, __ATOMIC_SEQ_CST) == 0;
  __atomic_store_n(&t->done, 1, __ATOMIC_SEQ_CST);
  if (__atomic_load_n(&t->waiters, __ATOMIC_SEQ_CST) > 0) tasks_futex_wake(&t->done, INT32_MAX);
  if (region_done || parent_done) {
    pthread_mutex_lock(&kvor_q_cs);
    if (region_done) pthread_cond_broadcast(&r->cv);
    if (parent_done) pthread_cond_broadcast(&kvor_q_finished);
    pthread_mutex_unlock(&kvor_q_cs);
  }
  tasks_release(t);
}

// Takes a task out of a deque: runs it unless somebody claimed it first.
static void tasks_take(kvor_task *t) {
  int mine = tasks_claim(t);
  tasks_release(t); // the entry's unit: a running task holds its own
  if (mine) kvor_task_run(t);
}

// A task from the worker's own deque, else one stolen from another.
static kvor_task *tasks_find(task_deque *mine, uint32_t *seed) {
  kvor_task *t = deque_pop(mine, NULL, NULL);
  if (t) return t;
  *seed = *seed * 1664525u + 1013904223u;
  return deque_steal_any(mine, *seed >> 16);
}

static void *kvor_worker_proc(void *param) {
  worker_start *start = (worker_start *)param;
  int idx = start->index;
  uint32_t tid = (uint32_t)syscall(SYS_gettid);
  if (start->waited) {
    // The starter's record is not touched after this.
    __atomic_store_n(&start->tid, tid, __ATOMIC_RELEASE);
  } else {
    free(start);
    tasks_name_worker(tid, idx);
  }
  gc_mutator_register();
  kvor_held_units = 0;
  task_deque *mine = deque_of_thread();
  uint32_t seed = (uint32_t)idx * 2654435761u + 1;
  int spinning = 0, rounds = 0;
  for (;;) {
    // A busy worker stops for a collection between two tasks, not only once idle.
    gc_safepoint();
    kvor_task *t = tasks_find(mine, &seed);
    if (t) {
      // The last worker that stops looking hands the search on while work is left.
      if (spinning && __atomic_sub_fetch(&kvor_spinning, 1, __ATOMIC_SEQ_CST) == 0 && deque_any_work())
        tasks_wake_one();
      spinning = 0;
      tasks_take(t);
      continue;
    }
    if (!spinning) {
      tasks_units_flush();
      // A few workers look for work, the others go to sleep at once: spinning
      // ones would take processors from the threads that spawn.
      int32_t others = __atomic_add_fetch(&kvor_spinning, 1, __ATOMIC_SEQ_CST) - 1;
      spinning = 1;
      rounds = others < KVOR_MAX_SPINNERS ? 0 : KVOR_SPIN_ROUNDS;
    }
    if (rounds++ < KVOR_SPIN_ROUNDS) {
      for (int i = 0; i < 16; i++) __builtin_ia32_pause();
      continue;
    }
    __atomic_sub_fetch(&kvor_spinning, 1, __ATOMIC_SEQ_CST);
    __atomic_add_fetch(&kvor_sleepers, 1, __ATOMIC_SEQ_CST);
    int32_t seq = __atomic_load_n(&kvor_wake_seq, __ATOMIC_SEQ_CST);
    int idle = 0;
    if (!deque_any_work()) {
      // A worker beyond the pool's size sleeps a while only.
      if (tasks_pool_oversized())
        idle = gc_safe_futex_wait_for(&kvor_wake_seq, seq, KVOR_IDLE_RETIRE_MS);
      else
        gc_safe_futex_wait(&kvor_wake_seq, seq);
    }
    __atomic_sub_fetch(&kvor_sleepers, 1, __ATOMIC_SEQ_CST);
    // Still idle and still too many: the worker ends. It is neither sleeping
    // nor spinning now, so any wake-up went to (or waits for) another worker.
    if (idle && !deque_any_work() && tasks_retire()) break;
    // Awake (or never asleep): look for work again, counted as spinning before
    // the next wake-up may go out.
    __atomic_add_fetch(&kvor_spinning, 1, __ATOMIC_SEQ_CST);
    rounds = 0;
    __atomic_store_n(&kvor_waking, 0, __ATOMIC_SEQ_CST);
  }
  // Whatever the worker holds goes back; its deque and collector state are
  // released by the thread's own exit handlers.
  tasks_units_flush();
  return NULL;
}

KVOR_API void *kvor_task_new(kvor_task_entry_fn entry, int64_t env_bytes) {
  kvor_ensure_pool();
  gc_mutator_register();
  int64_t words = env_bytes > 0 ? (env_bytes + 7) / 8 : 0;
  if (words > (INT32_MAX / 8)) tasks_fatal("kvor: out of memory em spawn_task\n");
  // The allocation may collect: before the task counts as running. Every word
  // of the record is traced, the environment's included.
  kvor_task *t = (kvor_task *)gc_container_alloc(sizeof(kvor_task) + (uint64_t)words * 8, GC_CLASS_WORDS);
  t->entry = entry;
  t->env_words = (int32_t)words;
  t->env = words > 0 ? (void *)t->words : NULL;
  return t;
}

KVOR_API void *kvor_task_start(void *handle) {
  kvor_task *t = (kvor_task *)handle;
  if (!t) return NULL;
  t->refs = 2;
  gc_tasks_active_add(1);
  kvor_region_stack *rs = kvor_region_tls();
  if (rs->top > rs->base) {
    t->region = rs->items[rs->top];
    __atomic_add_fetch(&t->region->pending, 1, __ATOMIC_SEQ_CST);
  }
  t->parent = *kvor_task_self_slot();
  if (t->parent) __atomic_add_fetch(&t->parent->children, 1, __ATOMIC_SEQ_CST);
  deque_push(deque_of_thread(), t);
  tasks_wake_one();
  return t;
}

KVOR_API void *kvor_spawn_task_ex(kvor_task_entry_fn entry, void *env) {
  kvor_task *t = (kvor_task *)kvor_task_new(entry, 0);
  t->env = env;
  return kvor_task_start(t);
}

// Whom a joiner helps: tasks of its region or of its own children; entries
// of tasks that ran already are taken too (and dropped).
static int tasks_of_region(kvor_task *t, void *r) {
  return __atomic_load_n(&t->started, __ATOMIC_ACQUIRE) || t->region == (kvor_region *)r;
}
static int tasks_of_parent(kvor_task *t, void *parent) {
  return __atomic_load_n(&t->started, __ATOMIC_ACQUIRE) || t->parent == (kvor_task *)parent;
}

// Waits until *count is 0: runs the tasks of the calling thread's own deque
// that `mine` accepts, and sleeps on cv (under kvor_q_cs) when there is none.
static void tasks_help_until_zero(int64_t (*count)(void *), void *of, int (*mine)(kvor_task *, void *),
                                  pthread_cond_t *cv) {
  task_deque *own = deque_of_thread();
  while (count(of) > 0) {
    kvor_task *t = deque_pop(own, mine, of);
    if (t) {
      tasks_take(t);
      continue;
    }
    pthread_mutex_lock(&kvor_q_cs);
    if (count(of) > 0) gc_safe_cond_wait(cv, &kvor_q_cs);
    pthread_mutex_unlock(&kvor_q_cs);
  }
}

static int64_t tasks_region_pending(void *r) { return __atomic_load_n(&((kvor_region *)r)->pending, __ATOMIC_SEQ_CST); }
static int64_t tasks_children(void *t) { return __atomic_load_n(&((kvor_task *)t)->children, __ATOMIC_SEQ_CST); }

// Finished tasks are often a moment away: a waiter looks at the completion word
// for a while before it sleeps on it.
static int tasks_done_soon(kvor_task *t) {
  for (int i = 0; i < 4000; i++) {
    if (__atomic_load_n(&t->done, __ATOMIC_ACQUIRE)) return 1;
    __builtin_ia32_pause();
  }
  return 0;
}

static int64_t tasks_wait(kvor_task *t) {
  if (__atomic_load_n(&t->done, __ATOMIC_ACQUIRE)) return t->result;
  if (tasks_claim(t)) { // nobody took it yet: run it here (its deque entry is dropped later)
    kvor_task_run(t);
    return t->result;
  }
  if (tasks_done_soon(t)) return t->result;
  __atomic_add_fetch(&t->waiters, 1, __ATOMIC_SEQ_CST);
  while (!__atomic_load_n(&t->done, __ATOMIC_SEQ_CST)) gc_safe_futex_wait(&t->done, 0);
  __atomic_sub_fetch(&t->waiters, 1, __ATOMIC_SEQ_CST);
  return t->result;
}

KVOR_API int64_t kvor_wait_task(void *handle) {
  kvor_task *t = (kvor_task *)handle;
  if (!t) return 0;
  gc_mutator_register();
  int64_t r = tasks_wait(t);
  gc_collect_deferred();
  return r;
}

KVOR_API void kvor_join_tasks(void) {
  kvor_ensure_pool();
  gc_mutator_register();
  kvor_task *self = *kvor_task_self_slot();
  if (self) {
    // Inside a task: wait for the tasks this task spawned, helping meanwhile;
    // records stay valid because their spawners may still hold them.
    tasks_help_until_zero(tasks_children, self, tasks_of_parent, &kvor_q_finished);
    return;
  }
  // Outside any task: helps with whatever is queued (also the entries of tasks
  // that waiters ran, which count until they are taken out) until none is left.
  task_deque *own = deque_of_thread();
  while (gc_tasks_active() > 0) {
    kvor_task *t = deque_pop(own, NULL, NULL);
    if (!t) t = deque_steal_any(own, 0);
    if (t) {
      tasks_take(t);
      continue;
    }
    pthread_mutex_lock(&kvor_q_cs);
    __atomic_add_fetch(&kvor_drain_waiters, 1, __ATOMIC_SEQ_CST);
    if (gc_tasks_active() > 0) gc_safe_cond_wait(&kvor_q_drained, &kvor_q_cs);
    __atomic_sub_fetch(&kvor_drain_waiters, 1, __ATOMIC_SEQ_CST);
    pthread_mutex_unlock(&kvor_q_cs);
  }
  gc_collect_deferred();
}

KVOR_API void kvor_cancel_task(void *handle) {
  kvor_task *t = (kvor_task *)handle;
  if (!t) return;
  __atomic_exchange_n(&t->cancelled, 1, __ATOMIC_SEQ_CST);
}

KVOR_API int64_t kvor_task_iscancelled(void) {
  kvor_task *t = *kvor_task_self_slot();
  if (!t) return 0;
  return __atomic_load_n(&t->cancelled, __ATOMIC_RELAXED) != 0 ? 1 : 0;
}

KVOR_API int64_t kvor_worker_count(void) {
  int32_t n = __atomic_load_n(&kvor_pool_size, __ATOMIC_ACQUIRE);
  if (n > 0) return n;
  kvor_ensure_pool();
  return __atomic_load_n(&kvor_pool_size, __ATOMIC_ACQUIRE);
}

KVOR_API void kvor_region_begin(void) {
  kvor_ensure_pool();
  kvor_region_stack *rs = kvor_region_tls();
  if (rs->top + 1 >= KVOR_REGION_DEPTH) {
    fprintf(stderr, "kvor: profundidade de 'parallel' aninhado excede %d\n", KVOR_REGION_DEPTH);
    fflush(stderr);
    exit(1);
  }
  pthread_mutex_lock(&kvor_q_cs);
  if (!kvor_region_filled) {
    for (int i = 0; i < KVOR_REGION_POOL; i++) {
      pthread_cond_init(&kvor_region_pool[i].cv, NULL);
      kvor_region_free[i] = KVOR_REGION_POOL - 1 - i;
    }
    kvor_region_free_top = KVOR_REGION_POOL - 1;
    kvor_region_filled = 1;
  }
  if (kvor_region_free_top < 0) {
    pthread_mutex_unlock(&kvor_q_cs);
    tasks_fatal("kvor: out of memory em regiao parallel\n");
  }
  kvor_region *r = &kvor_region_pool[kvor_region_free[kvor_region_free_top--]];
  __atomic_store_n(&r->pending, 0, __ATOMIC_SEQ_CST);
  pthread_mutex_unlock(&kvor_q_cs);
  rs->items[++rs->top] = r;
}

KVOR_API void kvor_region_join(void) {
  kvor_region_stack *rs = kvor_region_tls();
  // Only a region opened by the running code itself is joined.
  if (rs->top <= rs->base) return;
  kvor_region *r = rs->items[rs->top];
  gc_mutator_register();
  // Only the region's own tasks are run here: running unrelated tasks inline
  // would stack their regions (and frames) on this thread without bound.
  tasks_help_until_zero(tasks_region_pending, r, tasks_of_region, &r->cv);
  rs->items[rs->top--] = NULL;
  pthread_mutex_lock(&kvor_q_cs);
  kvor_region_free[++kvor_region_free_top] = (int32_t)(r - kvor_region_pool);
  pthread_mutex_unlock(&kvor_q_cs);
}

// Queued deque entries are roots: a task whose handle was dropped still runs.
static void tasks_scan_roots(void) { deque_mark_all(); }

__attribute__((constructor)) static void tasks_init(void) { gc_add_root_scanner(tasks_scan_roots); }

// ---- cooperative tasks ----
// Cooperative tasks never leave the thread that runs kvor_coop_run; a task that
// yields is restarted from its entry when the scheduler reaches it again.

typedef struct kvor_coop_task {
  jmp_buf ctx;
  kvor_coop_entry_fn entry;
  int64_t a;
  int64_t b;
  int32_t done;
  struct kvor_coop_task *next;
} kvor_coop_task;

static __thread kvor_coop_task *kvor_coop_ready;
static __thread jmp_buf kvor_coop_main;
static __thread kvor_coop_task *kvor_coop_current;
static int32_t kvor_async_coop_enabled = -1; // -1 unread

KVOR_API void *kvor_coop_spawn(kvor_coop_entry_fn entry, int64_t a, int64_t b) {
  kvor_coop_task *c = (kvor_coop_task *)calloc(1, sizeof(kvor_coop_task));
  if (!c) return NULL;
  c->entry = entry;
  c->a = a;
  c->b = b;
  c->next = kvor_coop_ready;
  kvor_coop_ready = c;
  return c;
}

static kvor_coop_task *coop_pop(void) {
  kvor_coop_task *c = kvor_coop_ready;
  if (c) {
    kvor_coop_ready = c->next;
    c->next = NULL;
  }
  return c;
}

KVOR_API int32_t kvor_coop_run(void) {
  if (setjmp(kvor_coop_main) == 0) {
    kvor_coop_task *c = coop_pop();
    if (!c) return 0;
    kvor_coop_current = c;
    int32_t r = c->entry(c->a, c->b);
    c->done = 1;
    kvor_coop_current = NULL;
    return r;
  }
  // A task yielded: run the ready list to its end (a task that yields again
  // comes back here through the same context).
  kvor_coop_task *c;
  while ((c = coop_pop()) != NULL) {
    kvor_coop_current = c;
    c->entry(c->a, c->b);
    c->done = 1;
    kvor_coop_current = NULL;
  }
  return 0;
}

KVOR_API int32_t kvor_async_yield(void) {
  int32_t on = __atomic_load_n(&kvor_async_coop_enabled, __ATOMIC_RELAXED);
  if (on < 0) {
    const char *v = getenv("KVOR_ASYNC_COOP");
    on = (v && *v && *v != '0') ? 1 : 0;
    __atomic_store_n(&kvor_async_coop_enabled, on, __ATOMIC_RELAXED);
  }
  kvor_coop_task *c = kvor_coop_current;
  if (!on || !c) return 0;
  c->next = NULL;
  if (!kvor_coop_ready) {
    kvor_coop_ready = c;
  } else {
    kvor_coop_task *p = kvor_coop_ready;
    while (p->next) p = p->next;
    p->next = c;
  }
  kvor_coop_current = NULL;
  longjmp(kvor_coop_main, 1);
}
