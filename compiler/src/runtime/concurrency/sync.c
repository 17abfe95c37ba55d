// Synchronisation objects of compiled programs (mutexes and condition variables
// are in mutexes.c, lock blocks in locks.c) and the handle-tracking table.
//
// Invariants:
// - Each channel, semaphore, event and barrier carries its own lock; the
//   channel's lock guards every field of it.
// - A channel holds at most its capacity: a Send on a full channel sleeps until
//   a Receive takes an item; items leave in the order they came.
// - Semaphores, events and barriers are in kvor_handle_track from creation to
//   destruction; the exit handler releases the ones still there that no thread
//   is using.
// - A thread that blocks on a channel, condition variable, semaphore, event or
//   barrier sleeps as a safe mutator (gc_safe_cond_wait): a collection beside
//   it scans its stack instead of waiting for it. A pool worker that blocks so
//   counts as blocked (tasks_block_begin): the pool starts another worker when
//   too few are left running, so the tasks it waits for still run.

#include "concurrency.h"

#include <stdlib.h>

#define KVOR_TRACK_MAX 256

static void sync_fatal(const char *msg) {
  fputs(msg, stderr);
  fflush(stderr);
  exit(1);
}

// Sleeps on cv (mutex held) as a safe mutator; a pool worker that sleeps here
// has the pool keep as many workers running meanwhile.
static void sync_wait(pthread_cond_t *cv, pthread_mutex_t *mutex) {
  tasks_block_begin();
  gc_safe_cond_wait(cv, mutex);
  tasks_block_end();
}

// ---- channels ----

typedef struct kvor_channel {
  int64_t *buffer;
  int64_t capacity; // fixed at creation: the ring never holds more
  uint64_t head;
  int64_t tail;
  int64_t count;
  pthread_mutex_t lock;
  pthread_cond_t not_full;
  pthread_cond_t not_empty;
  struct kvor_channel *next_all; // private: list of every channel, for the collector
} kvor_channel;

// Channels are never freed; the collector scans the values they hold.
static kvor_channel *sync_channels;
static pthread_mutex_t sync_channels_cs = PTHREAD_MUTEX_INITIALIZER;

static void sync_scan_channels(void) {
  pthread_mutex_lock(&sync_channels_cs);
  for (kvor_channel *ch = sync_channels; ch; ch = ch->next_all) {
    pthread_mutex_lock(&ch->lock);
    for (int64_t i = 0; i < ch->count; i++)
      gc_mark_word((uint64_t)ch->buffer[(ch->head + (uint64_t)i) % (uint64_t)ch->capacity]);
    pthread_mutex_unlock(&ch->lock);
  }
  pthread_mutex_unlock(&sync_channels_cs);
}

KVOR_API void *kvor_channel_new(int64_t capacity) {
  if (capacity < 1) capacity = 1;
  kvor_channel *ch = (kvor_channel *)calloc(1, sizeof(kvor_channel));
  int64_t *ring = (int64_t *)calloc((size_t)capacity, sizeof(int64_t));
  if (!ch || !ring) sync_fatal("kvor: out of memory em channel_new\n");
  ch->buffer = ring;
  ch->capacity = capacity;
  pthread_mutex_init(&ch->lock, NULL);
  pthread_cond_init(&ch->not_full, NULL);
  pthread_cond_init(&ch->not_empty, NULL);
  pthread_mutex_lock(&sync_channels_cs);
  ch->next_all = sync_channels;
  sync_channels = ch;
  pthread_mutex_unlock(&sync_channels_cs);
  return ch;
}

KVOR_API void kvor_channel_send(void *handle, int64_t value) {
  kvor_channel *ch = (kvor_channel *)handle;
  if (!ch) sync_fatal("kvor: Send em channel nulo\n");
  pthread_mutex_lock(&ch->lock);
  while (ch->count >= ch->capacity) sync_wait(&ch->not_full, &ch->lock);
  ch->buffer[ch->tail] = value;
  ch->tail = (ch->tail + 1) % ch->capacity;
  ch->count++;
  pthread_cond_signal(&ch->not_empty);
  pthread_mutex_unlock(&ch->lock);
}

KVOR_API int64_t kvor_channel_receive(void *handle) {
  kvor_channel *ch = (kvor_channel *)handle;
  if (!ch) sync_fatal("kvor: Receive em channel nulo\n");
  pthread_mutex_lock(&ch->lock);
  while (ch->count == 0) sync_wait(&ch->not_empty, &ch->lock);
  int64_t v = ch->buffer[ch->head];
  ch->count--;
  ch->head = (ch->head + 1) % (uint64_t)ch->capacity;
  pthread_cond_signal(&ch->not_full);
  pthread_mutex_unlock(&ch->lock);
  return v;
}

// ---- atomics ----

KVOR_API int64_t kvor_atomic_load_i64(int64_t *p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }
KVOR_API void kvor_atomic_store_i64(int64_t *p, int64_t v) { __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
KVOR_API int64_t kvor_atomic_add_i64(int64_t *p, int64_t n) { return __atomic_add_fetch(p, n, __ATOMIC_SEQ_CST); }
KVOR_API int64_t kvor_atomic_sub_i64(int64_t *p, int64_t n) { return __atomic_sub_fetch(p, n, __ATOMIC_SEQ_CST); }

KVOR_API int64_t kvor_atomic_cas_i64(int64_t *p, int64_t expected, int64_t desired) {
  __atomic_compare_exchange_n(p, &expected, desired, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return expected;
}

// ---- semaphores, events, barriers ----
// Each keeps a count of threads blocked in it, so that the exit handler never
// releases an object that a thread still waits on.

#define KVOR_SEM_MAX 0x7FFFFFFF

typedef struct kvor_semaphore {
  pthread_mutex_t lock;
  pthread_cond_t cv;
  int64_t count;
  int64_t waiters;
} kvor_semaphore;

typedef struct kvor_event {
  pthread_mutex_t lock;
  pthread_cond_t cv;
  int32_t set;
  int64_t waiters;
} kvor_event;

typedef struct kvor_barrier {
  pthread_mutex_t lock;
  pthread_cond_t cv;
  int64_t parties;
  int64_t arrived;
  int64_t generation;
} kvor_barrier;

// Semaphores, events and barriers all begin with their lock and condition variable.
_Static_assert(offsetof(kvor_semaphore, cv) == offsetof(kvor_event, cv), "object heads differ");
_Static_assert(offsetof(kvor_barrier, cv) == offsetof(kvor_event, cv), "object heads differ");

// A zeroed semaphore, event or barrier of `size` bytes with its head's lock and
// condition variable ready; ends the program with `failure` when memory is short.
static void *sync_object_new(size_t size, const char *failure) {
  void *object = calloc(1, size);
  if (!object) sync_fatal(failure);
  pthread_mutex_init((pthread_mutex_t *)object, NULL);
  pthread_cond_init(&((kvor_event *)object)->cv, NULL);
  return object;
}

// Destroys the lock and condition variable at the head of a semaphore, event or
// barrier and frees it.
static void sync_object_free(void *object) {
  pthread_cond_destroy(&((kvor_event *)object)->cv);
  pthread_mutex_destroy((pthread_mutex_t *)object);
  free(object);
}

typedef struct kvor_track_entry {
  void *object;
  int32_t kind; // 0 semaphore, 1 event, 2 barrier
} kvor_track_entry;

static kvor_track_entry kvor_handle_track[KVOR_TRACK_MAX];
static int32_t kvor_handle_count;
static pthread_mutex_t kvor_handle_cs;
static int32_t kvor_handle_init;

static void sync_track_lock_init(void) {
  if (!__atomic_load_n(&kvor_handle_init, __ATOMIC_ACQUIRE)) {
    pthread_mutex_init(&kvor_handle_cs, NULL);
    __atomic_store_n(&kvor_handle_init, 1, __ATOMIC_RELEASE);
  }
}

KVOR_API void kvor_track_add(void *object, int32_t kind) {
  if (!object) return;
  sync_track_lock_init();
  pthread_mutex_lock(&kvor_handle_cs);
  if (kvor_handle_count >= KVOR_TRACK_MAX) {
    fprintf(stderr, "kvor: handle track overflow (%d); cleanup parcial\n", kvor_handle_count);
  } else {
    kvor_handle_track[kvor_handle_count].object = object;
    kvor_handle_track[kvor_handle_count].kind = kind;
    kvor_handle_count++;
  }
  pthread_mutex_unlock(&kvor_handle_cs);
}

KVOR_API void kvor_track_remove(void *object) {
  if (!__atomic_load_n(&kvor_handle_init, __ATOMIC_ACQUIRE)) return;
  pthread_mutex_lock(&kvor_handle_cs);
  for (int32_t i = 0; i < kvor_handle_count; i++) {
    if (kvor_handle_track[i].object != object) continue;
    kvor_handle_track[i] = kvor_handle_track[--kvor_handle_count];
    break;
  }
  pthread_mutex_unlock(&kvor_handle_cs);
}

KVOR_API void kvor_track_semaphore(void *o) { kvor_track_add(o, 0); }
KVOR_API void kvor_track_event(void *o) { kvor_track_add(o, 1); }
KVOR_API void kvor_track_barrier(void *o) { kvor_track_add(o, 2); }
static void sync_untrack(void *o) {
  if (o && __atomic_load_n(&kvor_handle_init, __ATOMIC_ACQUIRE)) kvor_track_remove(o);
}
KVOR_API void kvor_untrack_semaphore(void *o) { sync_untrack(o); }
KVOR_API void kvor_untrack_event(void *o) { sync_untrack(o); }
KVOR_API void kvor_untrack_barrier(void *o) { sync_untrack(o); }

KVOR_API void *kvor_semaphore_new(int64_t initial) {
  int32_t n = (int32_t)(uint32_t)(uint64_t)initial;
  if (n < 0) sync_fatal("kvor: falha ao criar semaphore\n");
  kvor_semaphore *s = (kvor_semaphore *)sync_object_new(sizeof(kvor_semaphore), "kvor: falha ao criar semaphore\n");
  s->count = n;
  kvor_track_semaphore(s);
  return s;
}

KVOR_API void kvor_semaphore_wait(void *handle) {
  kvor_semaphore *s = (kvor_semaphore *)handle;
  pthread_mutex_lock(&s->lock);
  s->waiters++;
  while (s->count == 0) sync_wait(&s->cv, &s->lock);
  s->waiters--;
  s->count--;
  pthread_mutex_unlock(&s->lock);
}

KVOR_API void kvor_semaphore_signal(void *handle) {
  kvor_semaphore *s = (kvor_semaphore *)handle;
  pthread_mutex_lock(&s->lock);
  if (s->count < KVOR_SEM_MAX) {
    s->count++;
    pthread_cond_signal(&s->cv);
  }
  pthread_mutex_unlock(&s->lock);
}

KVOR_API void kvor_semaphore_destroy(void *handle) {
  if (!handle) return;
  kvor_untrack_semaphore(handle);
  sync_object_free(handle);
}

KVOR_API void *kvor_event_new(void) {
  kvor_event *e = (kvor_event *)sync_object_new(sizeof(kvor_event), "kvor: falha ao criar event\n");
  kvor_track_event(e);
  return e;
}

KVOR_API void kvor_event_wait(void *handle) {
  kvor_event *e = (kvor_event *)handle;
  pthread_mutex_lock(&e->lock);
  e->waiters++;
  while (!e->set) sync_wait(&e->cv, &e->lock);
  e->waiters--;
  pthread_mutex_unlock(&e->lock);
}

KVOR_API void kvor_event_set(void *handle) {
  kvor_event *e = (kvor_event *)handle;
  pthread_mutex_lock(&e->lock);
  e->set = 1;
  pthread_cond_broadcast(&e->cv);
  pthread_mutex_unlock(&e->lock);
}

KVOR_API void kvor_event_reset(void *handle) {
  kvor_event *e = (kvor_event *)handle;
  pthread_mutex_lock(&e->lock);
  e->set = 0;
  pthread_mutex_unlock(&e->lock);
}

KVOR_API void kvor_event_destroy(void *handle) {
  if (!handle) return;
  kvor_untrack_event(handle);
  sync_object_free(handle);
}

KVOR_API void *kvor_barrier_new(int64_t parties) {
  kvor_barrier *b = (kvor_barrier *)sync_object_new(sizeof(kvor_barrier), "kvor: out of memory em barrier_new\n");
  b->parties = parties;
  kvor_track_barrier(b);
  return b;
}

KVOR_API void kvor_barrier_wait(void *handle) {
  kvor_barrier *b = (kvor_barrier *)handle;
  pthread_mutex_lock(&b->lock);
  int64_t g = b->generation;
  // A barrier of fewer than one party lets every caller through, like one of one.
  if (++b->arrived >= b->parties) {
    b->arrived = 0;
    b->generation++;
    pthread_cond_broadcast(&b->cv);
  } else {
    while (b->generation == g) sync_wait(&b->cv, &b->lock);
  }
  pthread_mutex_unlock(&b->lock);
}

KVOR_API void kvor_barrier_destroy(void *handle) {
  if (!handle) return;
  kvor_untrack_barrier(handle);
  sync_object_free(handle);
}

// Releases one tracked object at exit unless a thread holds or waits on it:
// such an object is left alone, since the process is ending anyway.
static void sync_close_at_exit(void *object, int32_t kind) {
  pthread_mutex_t *lock = (pthread_mutex_t *)object; // every kind starts with its lock
  if (kind < 0 || kind > 2) return;
  if (pthread_mutex_trylock(lock) != 0) return;
  int busy = 0;
  if (kind == 0) busy = ((kvor_semaphore *)object)->waiters > 0;
  if (kind == 1) busy = ((kvor_event *)object)->waiters > 0;
  if (kind == 2) busy = ((kvor_barrier *)object)->arrived > 0;
  pthread_mutex_unlock(lock);
  if (busy) return;
  sync_object_free(object);
}

KVOR_API void kvor_handle_atexit(void) {
  if (!__atomic_load_n(&kvor_handle_init, __ATOMIC_ACQUIRE)) return;
  while (kvor_handle_count > 0) {
    kvor_track_entry e = kvor_handle_track[--kvor_handle_count];
    sync_close_at_exit(e.object, e.kind);
  }
  pthread_mutex_destroy(&kvor_handle_cs);
  __atomic_store_n(&kvor_handle_init, 0, __ATOMIC_RELEASE);
}

static void sync_atexit(void) { kvor_handle_atexit(); }

__attribute__((constructor)) static void kvor_primitives_init(void) {
  sync_track_lock_init();
  atexit(sync_atexit);
  gc_add_root_scanner(sync_scan_channels);
}
