// Work-stealing deques of queued tasks: one per thread that spawns or runs
// tasks, plus a shared one for threads that find no free deque. Entries are
// task records, opaque here.
//
// Invariants:
// - Only a deque's owner pushes and pops at its bottom; any thread steals at
//   its top. The shared deque has no owner thread: its owner side runs under
//   deque_shared_cs.
// - Entries in [top, bottom) are queued task records; a record whose started
//   flag is set already was run by a waiter and is only passed over.
// - A deque's ring grows by doubling. A ring it leaves stays allocated as long
//   as the deque (thieves may still read it), so total ring memory stays below
//   twice the largest ring.
// - Deques are never freed: a thread that ends gives its deque up, with any
//   entries left in it, to the next thread that needs one; thieves go on
//   taking from it meanwhile.

#include "concurrency.h"

#include <stdlib.h>

#define DEQUE_MAX 64

typedef struct deque_ring {
  int64_t mask;
  struct deque_ring *older; // the ring this one replaced
  kvor_task *slots[];
} deque_ring;

struct task_deque {
  int64_t top;    // next entry to steal
  char pad0[56];  // top and bottom on separate lines: thieves and the owner write them
  int64_t bottom; // next free position
  deque_ring *ring;
  int32_t owned; // 1 while a thread owns it (the shared deque: always)
};

static task_deque *deque_all[DEQUE_MAX]; // slot 0: the shared deque
static int32_t deque_count;
static pthread_mutex_t deque_shared_cs = PTHREAD_MUTEX_INITIALIZER;
static pthread_key_t deque_owner_key;
static pthread_once_t deque_key_once = PTHREAD_ONCE_INIT;
static __thread task_deque *deque_mine;
int64_t deque_first_ring = 512; // power of two; set before the first deque exists

static deque_ring *deque_ring_new(int64_t cap) {
  deque_ring *r = (deque_ring *)calloc(1, sizeof(deque_ring) + (size_t)cap * sizeof(kvor_task *));
  if (!r) {
    fprintf(stderr, "kvor: out of memory em queue grow (cap=%lld)\n", (long long)cap);
    fflush(stderr);
    exit(1);
  }
  r->mask = cap - 1;
  return r;
}

static task_deque *deque_new(int32_t owned) {
  task_deque *d = (task_deque *)calloc(1, sizeof(task_deque));
  if (!d) {
    fprintf(stderr, "kvor: out of memory em queue init (cap=%lld)\n", (long long)deque_first_ring);
    fflush(stderr);
    exit(1);
  }
  d->ring = deque_ring_new(deque_first_ring);
  d->owned = owned;
  return d;
}

static void deque_release(void *arg) {
  task_deque *d = (task_deque *)arg;
  __atomic_store_n(&d->owned, 0, __ATOMIC_RELEASE);
}

static void deque_key_init(void) {
  pthread_key_create(&deque_owner_key, deque_release);
  deque_all[0] = deque_new(1);
  __atomic_store_n(&deque_count, 1, __ATOMIC_RELEASE);
}

// The calling thread's deque, or the shared one when every slot is taken.
task_deque *deque_of_thread(void) {
  if (deque_mine) return deque_mine;
  pthread_once(&deque_key_once, deque_key_init);
  task_deque *d = NULL;
  int32_t n = __atomic_load_n(&deque_count, __ATOMIC_ACQUIRE);
  for (int32_t i = 1; i < n && !d; i++) {
    int32_t zero = 0;
    if (__atomic_compare_exchange_n(&deque_all[i]->owned, &zero, 1, 0, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
      d = deque_all[i];
  }
  if (!d) {
    pthread_mutex_lock(&deque_shared_cs);
    n = __atomic_load_n(&deque_count, __ATOMIC_ACQUIRE);
    if (n < DEQUE_MAX) {
      d = deque_new(1);
      __atomic_store_n(&deque_all[n], d, __ATOMIC_RELEASE);
      __atomic_store_n(&deque_count, n + 1, __ATOMIC_RELEASE);
    }
    pthread_mutex_unlock(&deque_shared_cs);
  }
  if (!d) return deque_all[0];
  pthread_setspecific(deque_owner_key, d);
  deque_mine = d;
  return d;
}

// Owner side: appends t at the bottom.
static void deque_push_owned(task_deque *d, kvor_task *t) {
  int64_t b = __atomic_load_n(&d->bottom, __ATOMIC_RELAXED);
  int64_t top = __atomic_load_n(&d->top, __ATOMIC_ACQUIRE);
  deque_ring *r = d->ring;
  if (b - top > r->mask) {
    deque_ring *bigger = deque_ring_new((r->mask + 1) * 2);
    for (int64_t i = top; i < b; i++)
      __atomic_store_n(&bigger->slots[i & bigger->mask], __atomic_load_n(&r->slots[i & r->mask], __ATOMIC_RELAXED),
                       __ATOMIC_RELAXED);
    bigger->older = r;
    __atomic_store_n(&d->ring, bigger, __ATOMIC_RELEASE);
    r = bigger;
  }
  __atomic_store_n(&r->slots[b & r->mask], t, __ATOMIC_RELAXED);
  __atomic_store_n(&d->bottom, b + 1, __ATOMIC_RELEASE); // publishes the record's fields too
}

void deque_push(task_deque *d, kvor_task *t) {
  if (d != deque_all[0]) {
    deque_push_owned(d, t);
    return;
  }
  pthread_mutex_lock(&deque_shared_cs);
  deque_push_owned(d, t);
  pthread_mutex_unlock(&deque_shared_cs);
}

// Owner side: the newest entry, or null when the deque is empty or (with
// `want`) when want(entry, arg) refuses the newest entry.
static kvor_task *deque_pop_owned(task_deque *d, int (*want)(kvor_task *, void *), void *arg) {
  int64_t b = __atomic_load_n(&d->bottom, __ATOMIC_RELAXED) - 1;
  deque_ring *r = d->ring;
  if (want && b >= __atomic_load_n(&d->top, __ATOMIC_ACQUIRE)) {
    kvor_task *peek = __atomic_load_n(&r->slots[b & r->mask], __ATOMIC_RELAXED);
    if (!want(peek, arg)) return NULL;
  }
  __atomic_store_n(&d->bottom, b, __ATOMIC_SEQ_CST);
  int64_t top = __atomic_load_n(&d->top, __ATOMIC_SEQ_CST);
  if (top > b) { // empty
    __atomic_store_n(&d->bottom, b + 1, __ATOMIC_RELAXED);
    return NULL;
  }
  kvor_task *t = __atomic_load_n(&r->slots[b & r->mask], __ATOMIC_RELAXED);
  if (top == b) { // the last entry: a thief may race for it
    if (!__atomic_compare_exchange_n(&d->top, &top, top + 1, 0, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) t = NULL;
    __atomic_store_n(&d->bottom, b + 1, __ATOMIC_RELAXED);
  }
  return t;
}

kvor_task *deque_pop(task_deque *d, int (*want)(kvor_task *, void *), void *arg) {
  if (d != deque_all[0]) return deque_pop_owned(d, want, arg);
  pthread_mutex_lock(&deque_shared_cs);
  kvor_task *t = deque_pop_owned(d, want, arg);
  pthread_mutex_unlock(&deque_shared_cs);
  return t;
}

// Thief side: the oldest entry; null when empty or when another thread won the
// race for it (*lost set to 1 then).
static kvor_task *deque_steal(task_deque *d, int *lost) {
  int64_t top = __atomic_load_n(&d->top, __ATOMIC_SEQ_CST);
  int64_t b = __atomic_load_n(&d->bottom, __ATOMIC_SEQ_CST);
  if (top >= b) return NULL;
  deque_ring *r = __atomic_load_n(&d->ring, __ATOMIC_ACQUIRE);
  kvor_task *t = __atomic_load_n(&r->slots[top & r->mask], __ATOMIC_RELAXED);
  if (!__atomic_compare_exchange_n(&d->top, &top, top + 1, 0, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
    *lost = 1;
    return NULL;
  }
  return t;
}

static int deque_looks_empty(task_deque *d) {
  return __atomic_load_n(&d->top, __ATOMIC_ACQUIRE) >= __atomic_load_n(&d->bottom, __ATOMIC_ACQUIRE);
}

// Takes an entry from any deque other than `skip`, starting after `from`
// (oldest entries first); null when every deque looked empty.
kvor_task *deque_steal_any(task_deque *skip, uint32_t from) {
  int32_t n = __atomic_load_n(&deque_count, __ATOMIC_ACQUIRE);
  for (;;) {
    int lost = 0;
    for (int32_t k = 0; k < n; k++) {
      task_deque *d = __atomic_load_n(&deque_all[(from + (uint32_t)k) % (uint32_t)n], __ATOMIC_ACQUIRE);
      if (d == skip) continue;
      kvor_task *t = deque_steal(d, &lost);
      if (t) return t;
    }
    if (!lost) return NULL;
  }
}

int deque_any_work(void) {
  int32_t n = __atomic_load_n(&deque_count, __ATOMIC_ACQUIRE);
  for (int32_t i = 0; i < n; i++)
    if (!deque_looks_empty(__atomic_load_n(&deque_all[i], __ATOMIC_ACQUIRE))) return 1;
  return 0;
}

// Reports every queued entry to the collector.
void deque_mark_all(void) {
  int32_t n = __atomic_load_n(&deque_count, __ATOMIC_ACQUIRE);
  for (int32_t i = 0; i < n; i++) {
    task_deque *d = __atomic_load_n(&deque_all[i], __ATOMIC_ACQUIRE);
    int64_t top = __atomic_load_n(&d->top, __ATOMIC_ACQUIRE);
    int64_t b = __atomic_load_n(&d->bottom, __ATOMIC_ACQUIRE);
    deque_ring *r = __atomic_load_n(&d->ring, __ATOMIC_ACQUIRE);
    for (int64_t k = top; k < b && k - top <= r->mask; k++)
      gc_mark_word((uint64_t)(uintptr_t)__atomic_load_n(&r->slots[k & r->mask], __ATOMIC_RELAXED));
  }
}
