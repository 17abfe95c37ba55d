// Lock blocks (`lock (x) { ... }`): one lock per locked object.
//
// Invariants:
// - Every address that is locked, or that a thread waits to lock, has exactly one
//   record in the table, found by its exact address: blocks over two different
//   objects never wait for each other.
// - The table is cut into shards by a hash of the address; a shard's mutex guards
//   its records' lists and every field of its records but `owner`, which changes
//   under the mutex too and is read without it only while spinning.
// - A record's `owner` is the holder (tasks_holder_token: the running task, else
//   the thread) and 0 while free; its holder may lock the address again without
//   waiting (`depth` counts how often) and frees it once it left as many blocks.
// - A record is recycled (kept in its shard's spares, never freed) only while
//   nobody holds it and nobody waits for it.
// - A thread that finds the address held spins a short while, then sleeps on the
//   record's condition as a safe mutator; a pool worker that sleeps so counts as
//   blocked (tasks_block_begin), so the pool keeps enough workers running for
//   the holder to finish.
// - No record outlives the managed object at its address: a holder or waiter
//   keeps its object reachable, so a record whose object a collection frees was
//   left behind by a block that never ended; the collection drops it before the
//   address can be handed out again, and a fresh object there starts free.

#include "concurrency.h"

#include <stdlib.h>

#define LOCKS_SHARDS 64
// Rounds a thread looks at a held lock before it sleeps.
#define LOCKS_SPIN_ROUNDS 64

typedef struct locks_record {
  uintptr_t addr;  // the locked object
  uintptr_t owner; // holder token, 0 while free
  int64_t depth;   // how many lock blocks of the holder are open over the address
  int64_t waiters; // threads sleeping or spinning until it is free
  pthread_cond_t free_cv;
  struct locks_record *next;
} locks_record;

typedef struct locks_shard {
  pthread_mutex_t mutex;
  locks_record *used;  // records of locked (or awaited) addresses
  locks_record *spare; // records to use again
} __attribute__((aligned(64))) locks_shard;

static locks_shard locks_table[LOCKS_SHARDS];

static void locks_forget_dying(void);

__attribute__((constructor)) static void locks_init(void) {
  for (int i = 0; i < LOCKS_SHARDS; i++) pthread_mutex_init(&locks_table[i].mutex, NULL);
  gc_add_death_watch(locks_forget_dying);
}

static locks_shard *locks_shard_of(uintptr_t addr) {
  uint64_t h = (uint64_t)(addr >> 3) * 0x9E3779B97F4A7C15ull;
  return &locks_table[h >> 58];
}

// The record of addr in sh (under its mutex); with `add`, a new free one when
// there is none, else null.
static locks_record *locks_find(locks_shard *sh, uintptr_t addr, int add) {
  for (locks_record *r = sh->used; r; r = r->next)
    if (r->addr == addr) return r;
  if (!add) return NULL;
  locks_record *r = sh->spare;
  if (r) {
    sh->spare = r->next;
  } else {
    r = (locks_record *)calloc(1, sizeof *r);
    if (!r) rt_fatal_line("kvor: out of memory em lock\n");
    pthread_cond_init(&r->free_cv, NULL);
  }
  r->addr = addr;
  r->owner = 0;
  r->depth = 0;
  r->waiters = 0;
  r->next = sh->used;
  sh->used = r;
  return r;
}

// Moves a record nobody holds or waits for to the spares (under the mutex).
static void locks_recycle(locks_shard *sh, locks_record *r) {
  for (locks_record **pp = &sh->used; *pp; pp = &(*pp)->next) {
    if (*pp != r) continue;
    *pp = r->next;
    break;
  }
  r->addr = 0;
  r->next = sh->spare;
  sh->spare = r;
}

// Death watch (under the collector's lock, every other mutator stopped or out of
// generated code): the records of objects the collection frees go. A shard's
// mutex is held only for moments by threads that run, so taking it here waits
// for nobody who waits for the collector.
static void locks_forget_dying(void) {
  for (int i = 0; i < LOCKS_SHARDS; i++) {
    locks_shard *sh = &locks_table[i];
    pthread_mutex_lock(&sh->mutex);
    locks_record *r = sh->used;
    while (r) {
      locks_record *next = r->next;
      if (gc_block_dies((const void *)r->addr)) {
        __atomic_store_n(&r->owner, 0, __ATOMIC_RELAXED);
        r->depth = 0;
        // Waiters keep their object alive, so there are none; were there any, the
        // first one woken takes the record over.
        if (r->waiters > 0) pthread_cond_broadcast(&r->free_cv);
        else locks_recycle(sh, r);
      }
      r = next;
    }
    pthread_mutex_unlock(&sh->mutex);
  }
}

// Waits (mutex held, returned held) until r is free: a short spin without the
// mutex, then sleep. Counting as a waiter keeps the record from being recycled.
static void locks_wait_free(locks_shard *sh, locks_record *r) {
  r->waiters++;
  pthread_mutex_unlock(&sh->mutex);
  for (int i = 0; i < LOCKS_SPIN_ROUNDS && __atomic_load_n(&r->owner, __ATOMIC_RELAXED) != 0; i++)
    for (int k = 0; k < 16; k++) __builtin_ia32_pause();
  pthread_mutex_lock(&sh->mutex);
  if (r->owner != 0) {
    tasks_block_begin();
    while (r->owner != 0) gc_safe_cond_wait(&r->free_cv, &sh->mutex);
    tasks_block_end();
  }
  r->waiters--;
}

KVOR_API void kvor_lock_begin(void *addr) {
  uintptr_t me = tasks_holder_token();
  locks_shard *sh = locks_shard_of((uintptr_t)addr);
  pthread_mutex_lock(&sh->mutex);
  locks_record *r = locks_find(sh, (uintptr_t)addr, 1);
  if (r->owner == me) {
    r->depth++;
  } else {
    if (r->owner != 0) locks_wait_free(sh, r);
    __atomic_store_n(&r->owner, me, __ATOMIC_RELAXED);
    r->depth = 1;
  }
  pthread_mutex_unlock(&sh->mutex);
}

KVOR_API void kvor_lock_end(void *addr) {
  locks_shard *sh = locks_shard_of((uintptr_t)addr);
  pthread_mutex_lock(&sh->mutex);
  locks_record *r = locks_find(sh, (uintptr_t)addr, 0);
  // Generated code pairs every end with a begin of the same holder.
  if (!r || r->owner != tasks_holder_token()) {
    pthread_mutex_unlock(&sh->mutex);
    rt_fatal_line("kvor: fim de lock sem possuir o lock\n");
  }
  if (--r->depth == 0) {
    __atomic_store_n(&r->owner, 0, __ATOMIC_RELAXED);
    if (r->waiters > 0) pthread_cond_signal(&r->free_cv);
    else locks_recycle(sh, r);
  }
  pthread_mutex_unlock(&sh->mutex);
}
