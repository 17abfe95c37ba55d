// Mutexes and condition variables of compiled programs, reached through handles.
//
// Invariants:
// - A handle is (generation << 32) | (slot index + 1): never 0. Destroying an
//   object moves its slot's generation on, so the handle of a destroyed object
//   never equals a live one, even once the slot holds a new object.
// - Slots sit in blocks that are never freed, and a slot's pthread objects stay
//   initialised for the life of the process: a stale or forged handle reads
//   runtime memory, never memory given back to the allocator.
// - A slot's `live` word holds the handle of the object in it and 0 while the
//   slot is free; it changes only under handles_cs.
// - A mutex is locked again by its owner without waiting (a per-object depth);
//   `owner` (the holding task, or thread outside tasks) is written only by its
//   holder, so any caller can tell whether it holds the mutex itself.
// - A thread that finds a mutex held tries a short while, then sleeps as a safe
//   mutator; a pool worker that sleeps so counts as blocked (tasks_block_begin).
// - A misuse (a handle that is no live object of the kind, unlocking a mutex the
//   thread does not hold, waiting without holding the mutex, destroying a held
//   mutex) ends the program with a run-time error naming the line of the call.

#include "concurrency.h"

#include <stdlib.h>

#define HANDLES_BLOCK_SLOTS 256
#define HANDLES_MAX_BLOCKS 4096

enum { HANDLES_MUTEX = 1, HANDLES_CONDVAR = 2 };

typedef struct handles_slot {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  uint64_t live;       // handle of the object in the slot; 0 while free
  uintptr_t owner;     // mutex: the holding thread (handles_self), 0 while unlocked
  int64_t depth;       // mutex: how many times the owner holds it
  int32_t kind;        // HANDLES_MUTEX or HANDLES_CONDVAR while live
  uint32_t generation; // of the next object put into the slot
  int32_t next_free;   // index of the next free slot, -1 at the end
} handles_slot;

static handles_slot *handles_blocks[HANDLES_MAX_BLOCKS];
static int32_t handles_block_count;
static int32_t handles_free = -1;
static pthread_mutex_t handles_cs = PTHREAD_MUTEX_INITIALIZER;
// Who holds a mutex: the running task, else the thread (a task run inline by a
// waiting thread is not the code it interrupted).
static uintptr_t handles_self(void) { return tasks_holder_token(); }

static KVOR_NORETURN void handles_fail(const char *what, int64_t line) { rt_check_fail_at(KVOR_ERR_SYNC, what, line); }

static handles_slot *handles_at(int32_t index) {
  return &handles_blocks[index / HANDLES_BLOCK_SLOTS][index % HANDLES_BLOCK_SLOTS];
}

// A new object of `kind` in a free slot (a new block when none is free).
static uint64_t handles_new(int32_t kind, const char *failure) {
  pthread_mutex_lock(&handles_cs);
  if (handles_free < 0) {
    if (handles_block_count >= HANDLES_MAX_BLOCKS) {
      pthread_mutex_unlock(&handles_cs);
      rt_fatal_line(failure);
    }
    handles_slot *block = (handles_slot *)calloc(HANDLES_BLOCK_SLOTS, sizeof(handles_slot));
    if (!block) {
      pthread_mutex_unlock(&handles_cs);
      rt_fatal_line(failure);
    }
    int32_t first = handles_block_count * HANDLES_BLOCK_SLOTS;
    for (int32_t i = 0; i < HANDLES_BLOCK_SLOTS; i++) {
      pthread_mutex_init(&block[i].mutex, NULL);
      pthread_cond_init(&block[i].cond, NULL);
      block[i].generation = 1;
      block[i].next_free = i + 1 < HANDLES_BLOCK_SLOTS ? first + i + 1 : -1;
    }
    __atomic_store_n(&handles_blocks[handles_block_count], block, __ATOMIC_RELEASE);
    handles_block_count++;
    handles_free = first;
  }
  int32_t index = handles_free;
  handles_slot *s = handles_at(index);
  handles_free = s->next_free;
  uint64_t handle = ((uint64_t)s->generation << 32) | (uint64_t)(uint32_t)(index + 1);
  s->owner = 0;
  s->depth = 0;
  __atomic_store_n(&s->kind, kind, __ATOMIC_RELAXED);
  __atomic_store_n(&s->live, handle, __ATOMIC_RELEASE);
  pthread_mutex_unlock(&handles_cs);
  return handle;
}

// The slot of the live object of `kind` that `handle` names; a run-time error
// naming `op` and `line` when there is none.
static handles_slot *handles_get(uint64_t handle, int32_t kind, const char *op, int64_t line) {
  uint32_t low = (uint32_t)handle;
  if (low != 0 && (low - 1) / HANDLES_BLOCK_SLOTS < HANDLES_MAX_BLOCKS) {
    handles_slot *block = __atomic_load_n(&handles_blocks[(low - 1) / HANDLES_BLOCK_SLOTS], __ATOMIC_ACQUIRE);
    if (block) {
      handles_slot *s = &block[(low - 1) % HANDLES_BLOCK_SLOTS];
      if (__atomic_load_n(&s->live, __ATOMIC_ACQUIRE) == handle && __atomic_load_n(&s->kind, __ATOMIC_RELAXED) == kind)
        return s;
    }
  }
  char what[96];
  snprintf(what, sizeof what, "%s em %s inválido ou destruído", op, kind == HANDLES_MUTEX ? "mutex" : "condvar");
  handles_fail(what, line);
}

// Frees the slot of a live object; the caller holds handles_cs and checked it.
static void handles_release(handles_slot *s) {
  int32_t index = (int32_t)((uint32_t)s->live - 1);
  __atomic_store_n(&s->live, 0, __ATOMIC_RELEASE);
  s->generation++;
  if (s->generation == 0) s->generation = 1;
  s->next_free = handles_free;
  handles_free = index;
}

static int handles_held_by_self(handles_slot *s) {
  return __atomic_load_n(&s->owner, __ATOMIC_RELAXED) == handles_self();
}

KVOR_API void *kvor_mutex_new(void) {
  return (void *)(uintptr_t)handles_new(HANDLES_MUTEX, "kvor: out of memory em mutex_new\n");
}

// Rounds a thread tries a held mutex again before it sleeps.
#define HANDLES_SPIN_ROUNDS 64

// Takes the mutex of slot s for the calling thread: a short spin, then a sleep as
// a safe mutator that counts as blocked for the pool (the holder may be a task
// that needs a worker to go on).
static void handles_take(handles_slot *s) {
  int taken = pthread_mutex_trylock(&s->mutex) == 0;
  for (int i = 0; !taken && i < HANDLES_SPIN_ROUNDS; i++) {
    for (int k = 0; k < 16; k++) __builtin_ia32_pause();
    taken = pthread_mutex_trylock(&s->mutex) == 0;
  }
  if (!taken) {
    tasks_block_begin();
    gc_safe_mutex_lock(&s->mutex);
    tasks_block_end();
  }
  __atomic_store_n(&s->owner, handles_self(), __ATOMIC_RELAXED);
}

KVOR_API void kvor_mutex_lock(void *m, int64_t line) {
  handles_slot *s = handles_get((uint64_t)(uintptr_t)m, HANDLES_MUTEX, "mutex_lock", line);
  if (handles_held_by_self(s)) {
    s->depth++;
    return;
  }
  handles_take(s);
  s->depth = 1;
}

KVOR_API void kvor_mutex_unlock(void *m, int64_t line) {
  handles_slot *s = handles_get((uint64_t)(uintptr_t)m, HANDLES_MUTEX, "mutex_unlock", line);
  if (!handles_held_by_self(s)) handles_fail("mutex_unlock sem possuir o mutex", line);
  if (--s->depth > 0) return;
  __atomic_store_n(&s->owner, 0, __ATOMIC_RELAXED);
  pthread_mutex_unlock(&s->mutex);
}

KVOR_API void kvor_mutex_destroy(void *m, int64_t line) {
  pthread_mutex_lock(&handles_cs);
  handles_slot *s = handles_get((uint64_t)(uintptr_t)m, HANDLES_MUTEX, "mutex_destroy", line);
  if (__atomic_load_n(&s->owner, __ATOMIC_RELAXED) != 0) handles_fail("mutex_destroy de um mutex travado", line);
  handles_release(s);
  pthread_mutex_unlock(&handles_cs);
}

KVOR_API void *kvor_condvar_new(void) {
  return (void *)(uintptr_t)handles_new(HANDLES_CONDVAR, "kvor: out of memory em condvar_new\n");
}

KVOR_API void kvor_condvar_wait(void *c, void *m, int64_t line) {
  handles_slot *cv = handles_get((uint64_t)(uintptr_t)c, HANDLES_CONDVAR, "condvar_wait", line);
  handles_slot *mu = handles_get((uint64_t)(uintptr_t)m, HANDLES_MUTEX, "condvar_wait", line);
  if (!handles_held_by_self(mu)) handles_fail("condvar_wait sem travar o mutex", line);
  // The wait gives the mutex up entirely, however often the thread holds it.
  int64_t depth = mu->depth;
  mu->depth = 0;
  __atomic_store_n(&mu->owner, 0, __ATOMIC_RELAXED);
  tasks_block_begin();
  gc_safe_cond_wait(&cv->cond, &mu->mutex);
  tasks_block_end();
  __atomic_store_n(&mu->owner, handles_self(), __ATOMIC_RELAXED);
  mu->depth = depth;
}

KVOR_API void kvor_condvar_signal(void *c, int64_t line) {
  pthread_cond_signal(&handles_get((uint64_t)(uintptr_t)c, HANDLES_CONDVAR, "condvar_signal", line)->cond);
}

KVOR_API void kvor_condvar_broadcast(void *c, int64_t line) {
  pthread_cond_broadcast(&handles_get((uint64_t)(uintptr_t)c, HANDLES_CONDVAR, "condvar_broadcast", line)->cond);
}

KVOR_API void kvor_condvar_destroy(void *c, int64_t line) {
  pthread_mutex_lock(&handles_cs);
  handles_release(handles_get((uint64_t)(uintptr_t)c, HANDLES_CONDVAR, "condvar_destroy", line));
  pthread_mutex_unlock(&handles_cs);
}
