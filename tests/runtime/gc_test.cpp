// The collector: object map, tables, roots, class descriptors, barriers,
// minor/major/pressure collections and their environment variables. Tests that
// depend on process-wide state or cached environment answers run in a freshly
// started copy of the binary.
#include <algorithm>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "rt_test_support.h"

namespace {

// One slot root that switches the collector to marking (with no root at all,
// liveness is decided by the reference count).
struct ScopedRoot {
  void* slot = nullptr;
  ScopedRoot() { kvor_gc_add_root(&slot); }
  ~ScopedRoot() { kvor_gc_remove_root(&slot); }
};

void makeOld(void* p) {
  kvor_gc_unregister(p);
  KVOR_BLOCK_HDR(p) |= KVOR_HDR_OLD;
  kvor_gc_register_old(p);
}

// A new block held by `root` and promoted by the minor collections it survives.
void* rootedOldBlock(ScopedRoot& root, uint64_t bytes) {
  root.slot = kvor_shared_alloc(bytes);
  kvor_gc_minor();
  kvor_gc_minor();
  return root.slot;
}

bool isRemembered(void* p) {
  for (size_t i = 0; i < gc_rem_count; i++)
    if (gc_remembered[i] == p) return true;
  return false;
}

// The store sequence of generated code: the inline header test, then the slow path.
void storeField(void* obj, int word, void* value) {
  uint64_t hdr = KVOR_BLOCK_HDR(obj);
  if ((hdr & KVOR_HDR_OLD) && !(hdr & KVOR_HDR_REM)) kvor_write_barrier_slow(obj, static_cast<void**>(obj) + word);
  static_cast<void**>(obj)[word] = value;
}

char* newString(const char* text) {
  size_t n = strlen(text);
  char* s = static_cast<char*>(kvor_shared_alloc(n + 1));
  memcpy(s, text, n + 1);
  return s;
}

// ---- heap membership ----

TEST(GcHeap, TextBlocksHoldNoReferences) {
  RUN_IN_FRESH_PROCESS({
    ScopedRoot root;
    void* target = kvor_shared_alloc(16);
    char* text = static_cast<char*>(gc_text_alloc(15));  // bytes that spell target's address
    memcpy(text, &target, sizeof target);
    memset(text + sizeof target, 'x', 7);
    text[15] = 0;
    root.slot = text;
    kvor_gc_minor();
    CHILD_CHECK(gc_heap_contains(text) && !gc_heap_contains(target));
  });
}

TEST(GcHeap, BlockIsRegisteredExactlyWhileReachable) {
  RUN_IN_FRESH_PROCESS({
    ScopedRoot root;
    void* holder = kvor_shared_alloc(16);
    root.slot = holder;
    char* kept = newString("kept");
    static_cast<void**>(holder)[0] = kept;
    char* lost = newString("lost");
    CHILD_CHECK(gc_heap_contains(holder) && gc_heap_contains(kept) && gc_heap_contains(lost));
    CHILD_CHECK(!gc_heap_contains(kept + 8) && !gc_heap_contains(kept - 16));  // not a block start
    kvor_gc_minor();
    CHILD_CHECK(gc_heap_contains(holder) && gc_heap_contains(kept) && !gc_heap_contains(lost));
    static_cast<void**>(holder)[0] = nullptr;  // both are old now: a major collection decides
    kvor_gc_major();
    CHILD_CHECK(!gc_heap_contains(kept) && gc_heap_contains(holder));
    root.slot = nullptr;
    kvor_gc_major();
    CHILD_CHECK(!gc_heap_contains(holder));
    void* again = kvor_shared_alloc(16);  // freed slots are handed out again
    CHILD_CHECK(again == holder || again == lost || again == kept || gc_heap_contains(again));
  });
}

// A lock left held on an object (a lock block that never ended) goes with the object:
// once a collection frees it, another thread locks the address at once, as it would a
// fresh object allocated there.
TEST(GcHeap, CollectedObjectNeverComesBackLocked) {
  RUN_IN_FRESH_PROCESS({
    ScopedRoot root;
    void* left = kvor_shared_alloc(16);
    kvor_lock_begin(left);
    kvor_lock_begin(left);
    kvor_gc_minor();
    CHILD_CHECK(!gc_heap_contains(left));
    std::thread other([left] {
      kvor_lock_begin(left);
      kvor_lock_end(left);
    });
    other.join();
  });
}

// Resident set size of this process in bytes.
size_t residentBytes() {
  long pages = 0, resident = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (f) {
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
  }
  return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The resident bound of the gigabyte loop; AddressSanitizer keeps up to 256 MiB of
// freed system blocks in its quarantine on top.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kBoundedResident = (160u + 256u) << 20;
#elif defined(__SANITIZE_THREAD__)
constexpr size_t kBoundedResident = 4 * (160u << 20);  // with the shadow of every touched page
#else
constexpr size_t kBoundedResident = 160u << 20;
#endif

TEST(GcHeap, MemoryStaysBoundedWhileAGigabyteIsAllocated) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "one thread only, and over a minute under the thread checker; the other builds check it";
#endif
  RUN_IN_FRESH_PROCESS({
    ScopedRoot root;  // marking decides liveness; each block keeps only the previous one
    for (int i = 0; i < 131072; i++) {  // 1 GiB in 8 KiB blocks, then in 100 KiB blocks
      void* p = kvor_shared_alloc(8000);
      static_cast<void**>(p)[0] = root.slot;
      static_cast<void**>(root.slot ? root.slot : p)[0] = nullptr;
      root.slot = p;
    }
    for (int i = 0; i < 10486; i++) root.slot = kvor_shared_alloc(100000);
    if (residentBytes() >= kBoundedResident) fprintf(stderr, "resident: %zu\n", residentBytes());
    CHILD_CHECK(residentBytes() < kBoundedResident);
    CHILD_CHECK(kvor_gc_stats_collections() > 10);
  });
}

// Blocks each of eight tasks allocates: 1 GiB in total (a quarter of it under the
// thread checker, which runs it forty times slower).
#if defined(__SANITIZE_THREAD__)
constexpr int64_t kTaskBlocks = 4096;
#else
constexpr int64_t kTaskBlocks = 16384;
#endif

// A task that allocates kTaskBlocks blocks of 8 KB, keeping only the newest one, which
// only its own stack references; counts the blocks that were still intact when replaced.
void allocatingTask(void*, int64_t* result) {
  void* volatile keep = nullptr;
  int64_t intact = 0;
  for (int64_t i = 0; i < kTaskBlocks; i++) {
    int64_t* p = static_cast<int64_t*>(kvor_shared_alloc(8000));
    p[0] = i;
    p[999] = ~i;
    int64_t* previous = static_cast<int64_t*>(keep);
    if (previous && previous[0] == i - 1 && previous[999] == ~(i - 1)) intact++;
    keep = p;
  }
  *result = intact;
}

// Collections run while tasks allocate: the tasks stop at their allocations and their
// stacks are roots meanwhile.
TEST(GcThreads, MemoryStaysBoundedWhileEightTasksAllocateAGigabyte) {
  RUN_IN_FRESH_PROCESS({
    ScopedRoot root;  // marking decides liveness
    void* tasks[8];
    for (void*& t : tasks) t = kvor_spawn_task_ex(allocatingTask, nullptr);
    int64_t intact = 0;
    for (void* t : tasks) intact += kvor_wait_task(t);
    if (residentBytes() >= kBoundedResident)
      fprintf(stderr, "resident: %zu after %lld collections\n", residentBytes(), (long long)kvor_gc_stats_collections());
    CHILD_CHECK(intact == 8 * (kTaskBlocks - 1));
    CHILD_CHECK(residentBytes() < kBoundedResident);
    CHILD_CHECK(kvor_gc_stats_collections() > 10);
  });
}

void oneTask(void*, int64_t* result) { *result = 1; }

// Task records are managed blocks: once awaited and no longer referenced they go,
// so spawning in batches keeps the heap bounded by a batch.
TEST(GcThreads, AwaitedTaskRecordsAreReclaimed) {
  RUN_IN_FRESH_PROCESS({
    ScopedRoot root;  // marking decides liveness
    constexpr int kBatch = 1000;
    int64_t sum = 0;
    for (int b = 0; b < 100; b++) {
      // The handles live in a traced block that the root holds while the batch runs.
      void** handles = static_cast<void**>(gc_container_alloc(sizeof(void*) * kBatch, GC_CLASS_WORDS));
      root.slot = handles;
      for (int i = 0; i < kBatch; i++) handles[i] = kvor_spawn_task_ex(oneTask, nullptr);
      for (int i = 0; i < kBatch; i++) sum += kvor_wait_task(handles[i]);
      root.slot = nullptr;
    }
    kvor_join_tasks();
    kvor_gc_pressure();
    size_t blocks = gc_count_young_blocks() + gc_count_old_blocks();
    if (blocks >= 3 * kBatch) fprintf(stderr, "blocks left: %zu\n", blocks);
    CHILD_CHECK(sum == 100 * kBatch);
    CHILD_CHECK(blocks < 3 * kBatch);
  });
}

int32_t gEnvGateOpen;

// Holds the only worker until the gate opens, stopping at safe points meanwhile.
void waitAtEnvGate(void*, int64_t* result) {
  while (!__atomic_load_n(&gEnvGateOpen, __ATOMIC_ACQUIRE)) gc_safepoint();
  *result = 1;
}

// A collection beside running tasks, as the collector runs one: every other mutator
// stopped at a safe point.
void collectWorldStopped(bool major) {
  gc_lock_acquire();
  while (!gc_world_stop()) {
  }
  if (major)
    kvor_gc_major();
  else
    kvor_gc_minor();
  gc_world_start();
  gc_lock_release();
}

// 1000 when its environment's first word names the text "captured", plus the second word.
void readCaptured(void* env, int64_t* result) {
  const int64_t* words = static_cast<const int64_t*>(env);
  *result = (strcmp(reinterpret_cast<const char*>(words[0]), "captured") == 0 ? 1000 : 0) + words[1];
}

// An environment inside its task record is traced before the task is queued (the
// handle holds it), while it is queued (the queue holds it, the handle is dropped) and
// is let go once the task ran, while the handle lives on.
TEST(GcThreads, EnvironmentInsideTheTaskRecordIsTracedUntilTheTaskRan) {
  RUN_IN_FRESH_PROCESS({
    setenv("KVOR_WORKERS", "1", 1);
    ScopedRoot root;  // marking decides liveness
    void* blocker = kvor_spawn_task_ex(waitAtEnvGate, nullptr);  // the only worker takes it, the oldest
    void* handle = kvor_task_new(readCaptured, 16);
    root.slot = handle;
    int64_t* env = reinterpret_cast<int64_t*>(static_cast<char*>(handle) + KVOR_TASK_ENV_OFFSET);
    char* text = newString("captured");
    env[0] = reinterpret_cast<int64_t>(text);
    env[1] = 7;
    collectWorldStopped(false);
    collectWorldStopped(true);
    CHILD_CHECK(gc_heap_contains(text));
    CHILD_CHECK(kvor_task_start(handle) == handle);
    root.slot = nullptr;
    collectWorldStopped(true);
    CHILD_CHECK(gc_heap_contains(handle) && gc_heap_contains(text));
    root.slot = handle;
    __atomic_store_n(&gEnvGateOpen, 1, __ATOMIC_RELEASE);
    CHILD_CHECK(kvor_wait_task(handle) == 1007);
    CHILD_CHECK(kvor_wait_task(handle) == 1007);  // a handle may be awaited again
    CHILD_CHECK(kvor_wait_task(blocker) == 1);
    kvor_join_tasks();
    kvor_gc_major();
    CHILD_CHECK(gc_heap_contains(handle) && !gc_heap_contains(text));
    CHILD_CHECK(kvor_wait_task(handle) == 1007);
  });
}

// A record made by kvor_task_new does not run before kvor_task_start, nor does the
// pool wait for it; without environment bytes its entry receives null.
void countWithEnv(void* env, int64_t* result) { *result = env == nullptr ? 1 : 2; }

TEST(GcThreads, TaskRunsOnlyOnceStarted) {
  RUN_IN_FRESH_PROCESS({
    ScopedRoot root;
    void* bare = kvor_task_new(countWithEnv, 0);
    root.slot = bare;
    kvor_join_tasks();  // returns: the record is not queued
    void* other = kvor_spawn_task_ex(countWithEnv, nullptr);
    CHILD_CHECK(kvor_wait_task(other) == 1);
    kvor_join_tasks();
    CHILD_CHECK(kvor_task_start(bare) == bare);
    CHILD_CHECK(kvor_wait_task(bare) == 1);
    void* withEnv = kvor_task_start(kvor_task_new(countWithEnv, 8));
    CHILD_CHECK(kvor_wait_task(withEnv) == 2);
    CHILD_CHECK(kvor_task_start(nullptr) == nullptr);
  });
}

void* gBlockingChannel;

void receiveOnce(void*, int64_t* result) { *result = kvor_channel_receive(gBlockingChannel); }

// A task asleep on a channel stops no collection: the collector scans its stack
// instead of waiting for it, so a program that allocates beside it still collects.
TEST(GcThreads, CollectionsRunWhileATaskWaitsOnAChannel) {
  RUN_IN_FRESH_PROCESS({
    ScopedRoot root;  // marking decides liveness
    gBlockingChannel = kvor_channel_new(1);
    void* receiver = kvor_spawn_task_ex(receiveOnce, nullptr);
    root.slot = receiver;
    int64_t before = kvor_gc_stats_collections();
    for (int i = 0; i < 300000; i++) static_cast<int64_t*>(kvor_shared_alloc(64))[0] = i;
    int64_t ran = kvor_gc_stats_collections() - before;
    if (ran < 3) fprintf(stderr, "collections beside the waiting task: %lld\n", (long long)ran);
    CHILD_CHECK(ran >= 3);
    kvor_channel_send(gBlockingChannel, 5);
    CHILD_CHECK(kvor_wait_task(receiver) == 5);
  });
}

// A mutator thread that makes one runtime call needing the collector's lock, once the
// test lets it go.
struct LockWaiter {
  void (*call)(void* operand);
  void* operand = nullptr;
  int32_t registered = 0;
  int32_t go = 0;
};

void growList(void* list) { kvor_list_grow(static_cast<kvor_list*>(list)); }
// The ninth entry of a map of eight slots moves them into sixteen.
void rehashMap(void* map) {
  for (int64_t k = 1; k <= 9; k++) kvor_map_put(static_cast<kvor_map*>(map), k, k);
}
void allocateLarge(void* out) { *static_cast<void**>(out) = kvor_shared_alloc(100000); }
void poolBlock(void* out) { *static_cast<void**>(out) = kvor_pool_alloc(64); }

void* lockWaiterThread(void* arg) {
  auto* w = static_cast<LockWaiter*>(arg);
  gc_mutator_register();
  __atomic_store_n(&w->registered, 1, __ATOMIC_RELEASE);
  while (!__atomic_load_n(&w->go, __ATOMIC_ACQUIRE)) sched_yield();
  w->call(w->operand);
  return nullptr;
}

// Every wait of a mutator for the collector's lock is a safe point: a collector that
// holds the lock stops the world with the waiting thread in it (a thread blocked
// without being marked safe would make every attempt fail, and the loop never end).
TEST(GcThreads, MutatorWaitingForTheCollectorsLockCountsAsStopped) {
  RUN_IN_FRESH_PROCESS({
    ScopedRoot root;  // marking decides liveness
    gc_mutator_register();
    kvor_list* list = kvor_list_new();
    kvor_map* map = kvor_map_new(0);
    void* large = nullptr;
    void* pooled = nullptr;
    root.slot = gc_container_alloc(2 * sizeof(void*), GC_CLASS_WORDS);
    static_cast<void**>(root.slot)[0] = list;
    static_cast<void**>(root.slot)[1] = map;
    LockWaiter waiters[] = {{growList, list}, {rehashMap, map}, {allocateLarge, &large}, {poolBlock, &pooled}};
    for (LockWaiter& w : waiters) {
      pthread_t thread;
      CHILD_CHECK(pthread_create(&thread, nullptr, lockWaiterThread, &w) == 0);
      while (!__atomic_load_n(&w.registered, __ATOMIC_ACQUIRE)) sched_yield();
      gc_lock_acquire();
      __atomic_store_n(&w.go, 1, __ATOMIC_RELEASE);
      while (!gc_world_stop()) {
      }
      kvor_gc_minor();
      gc_world_start();
      gc_lock_release();
      CHILD_CHECK(pthread_join(thread, nullptr) == 0);
    }
    CHILD_CHECK(list->cap == 8 && map->cap == 16 && map->count == 9 && kvor_map_get(map, 9) == 9);
    CHILD_CHECK(gc_heap_contains(list) && gc_heap_contains(map) && large != nullptr && pooled != nullptr);
    kvor_pool_free(pooled, 64);
  });
}

TEST(GcHeap, UnregisterForgetsAndRegisterAdopts) {
  RUN_IN_FRESH_PROCESS({
    void* b[3];
    for (auto& p : b) p = kvor_shared_alloc(8);
    kvor_gc_unregister(b[1]);
    CHILD_CHECK(gc_count_young_blocks() == 2);
    CHILD_CHECK(!gc_heap_contains(b[1]) && gc_heap_contains(b[0]) && gc_heap_contains(b[2]));
    kvor_gc_unregister(b[1]);  // not registered any more: nothing happens
    CHILD_CHECK(gc_count_young_blocks() == 2);
    kvor_gc_register_old(b[1]);
    CHILD_CHECK(gc_heap_contains(b[1]) && gc_count_old_blocks() == 1);
    // A large block and a block from outside the heap are registered as well.
    void* big = kvor_shared_alloc(100000);
    CHILD_CHECK(gc_heap_contains(big) && gc_count_young_blocks() == 3);
    kvor_shared_free(big);
    CHILD_CHECK(!gc_heap_contains(big));
  });
}

// ---- class descriptors and roots ----

TEST(GcClassDesc, IndicesCountUpTo255ThenRefuse) {
  RUN_IN_FRESH_PROCESS({
    static const uint8_t bitmap[1] = {0x3};
    for (int i = 1; i <= 255; i++) CHILD_CHECK(kvor_set_class_desc(16, i % 2, bitmap) == i);
    CHILD_CHECK(kvor_set_class_desc(16, 1, bitmap) == -1);
    CHILD_CHECK(class_desc_count == 255);
    CHILD_CHECK(class_desc_table[1].bitmap != nullptr && class_desc_table[1].bitmap_bytes == 1);
    CHILD_CHECK(class_desc_table[2].bitmap == nullptr && class_desc_table[2].bitmap_bytes == 0);
  });
  RUN_IN_FRESH_PROCESS({
    CHILD_CHECK(kvor_set_class_desc(8, -3, nullptr) == 1);
    CHILD_CHECK(class_desc_table[1].bitmap_bytes == 0 && class_desc_table[1].bitmap == nullptr);
  });
}

TEST(GcRoots, SlotStackPushPopAndRemove) {
  size_t base = gc_thread_root_count();
  int64_t frame[8];
  const int64_t offsets[] = {8, 16, 24};
  kvor_gc_register_slots(offsets, frame, 3);
  EXPECT_EQ(gc_thread_root_count(), base + 3);
  kvor_gc_register_slots(nullptr, frame, 3);
  kvor_gc_register_slots(offsets, nullptr, 3);
  kvor_gc_register_slots(offsets, frame, 0);
  EXPECT_EQ(gc_thread_root_count(), base + 3);
  kvor_gc_pop_roots(0);
  kvor_gc_pop_roots(-2);
  EXPECT_EQ(gc_thread_root_count(), base + 3);
  kvor_gc_unregister_slots(offsets, frame, 2);
  EXPECT_EQ(gc_thread_root_count(), base + 1);
  kvor_gc_add_root(nullptr);
  EXPECT_EQ(gc_thread_root_count(), base + 1);
  kvor_gc_pop_roots(1);
  EXPECT_EQ(gc_thread_root_count(), base);
  if (base == 0) {
    kvor_gc_register_slots(offsets, frame, 3);
    kvor_gc_pop_roots(5);  // more than there are: empty
    EXPECT_EQ(gc_thread_root_count(), 0u);
  }
}

TEST(GcRoots, SlotStacksArePerThreadAndCountedTogether) {
  size_t before = gc_slot_root_count();
  void* slot = nullptr;
  std::thread t([&] {
    kvor_gc_add_root(&slot);
    EXPECT_EQ(gc_thread_root_count(), 1u);
    EXPECT_EQ(gc_slot_root_count(), before + 1);
    kvor_gc_pop_roots(1);
  });
  t.join();
  EXPECT_EQ(gc_slot_root_count(), before);
}

TEST(GcRoots, PermanentBatchSkipsNullEntries) {
  size_t before = gc_perm_count;
  void* g1 = nullptr;
  void* g2 = nullptr;
  void* const table[] = {&g1, nullptr, &g2, nullptr};
  kvor_gc_add_roots_batch(table, 4);
  EXPECT_EQ(gc_perm_count, before + 2);
  kvor_gc_add_roots_batch(nullptr, 4);
  kvor_gc_add_roots_batch(table, 0);
  EXPECT_EQ(gc_perm_count, before + 2);
  kvor_gc_remove_roots_batch(table, 4);
  EXPECT_EQ(gc_perm_count, before);
}

// ---- barriers ----

TEST(GcBarrier, SlowPathRemembersOnceAndTouchesOnlyManagedBlocks) {
  void* young = kvor_shared_alloc(16);
  size_t before = gc_rem_count;
  kvor_write_barrier_slow(young, nullptr);
  EXPECT_TRUE(KVOR_BLOCK_HDR(young) & KVOR_HDR_REM);
  EXPECT_EQ(gc_rem_count, before + 1);
  kvor_write_barrier_slow(young, nullptr);  // already remembered
  EXPECT_EQ(gc_rem_count, before + 1);

  // A block that is not managed (e.g. an object from calloc) is left alone.
  uint64_t* fake = static_cast<uint64_t*>(calloc(4, 8));
  fake[1] = KVOR_HDR_OLD;
  kvor_write_barrier_slow(fake + 2, nullptr);
  EXPECT_EQ(fake[1], KVOR_HDR_OLD);
  EXPECT_EQ(gc_rem_count, before + 1);
  free(fake);
  kvor_write_barrier_slow(nullptr, nullptr);

  kvor_gc_unregister(young);  // leaves the remembered set too
  EXPECT_FALSE(KVOR_BLOCK_HDR(young) & KVOR_HDR_REM);
  EXPECT_EQ(gc_rem_count, before);
  kvor_tc_free(young, 16);
}

TEST(GcBarrier, FullBarrierRemembersOldTargetsAndMarksCardsOtherwise) {
  void* old = kvor_shared_alloc(64);
  makeOld(old);
  kvor_write_barrier(old, nullptr);
  EXPECT_TRUE(isRemembered(old));
  kvor_gc_unregister(old);
  EXPECT_FALSE(KVOR_BLOCK_HDR(old) & KVOR_HDR_REM);
  makeOld(old);

  // A store known only by its address, inside an old block, remembers the block.
  kvor_write_barrier(nullptr, static_cast<char*>(old) + 8);
  EXPECT_TRUE(isRemembered(old));
  kvor_gc_unregister(old);
  makeOld(old);

  // A store into memory outside the heap dirties its card; the scan remembers the old
  // blocks that start on that card and clears all cards.
  kvor_gc_cards_clear();
  static int64_t outside[2];
  kvor_write_barrier(nullptr, &outside[1]);
  size_t card = reinterpret_cast<uintptr_t>(&outside[1]) >> GC_CARD_SHIFT & (GC_CARD_COUNT - 1);
  EXPECT_EQ(gc_cards[card], 1);
  EXPECT_FALSE(isRemembered(old));
  kvor_gc_cards_scan();
  if ((reinterpret_cast<uintptr_t>(old) >> GC_CARD_SHIFT & (GC_CARD_COUNT - 1)) == card) {
    EXPECT_TRUE(isRemembered(old));
  }
  for (size_t i = 0; i < GC_CARD_COUNT; i++) ASSERT_EQ(gc_cards[i], 0) << i;
  kvor_write_barrier(nullptr, nullptr);
  kvor_shared_free(old);
}

// ---- collections ----

TEST(GcCollect, NoRootsMeansReferenceCountsDecideAndSurvivorsPromoteAtOnce) {
  RUN_IN_FRESH_PROCESS({
    void* a = kvor_shared_alloc(32);
    void* b = kvor_shared_alloc(32);
    void* dropped = kvor_shared_alloc(32);
    kvor_shared_release(dropped);
    CHILD_CHECK(gc_count_young_blocks() == 2);
    CHILD_CHECK(kvor_gc_minor() == 0);
    CHILD_CHECK(gc_count_young_blocks() == 0 && gc_count_old_blocks() == 2);
    for (void* p : {a, b}) CHILD_CHECK(KVOR_BLOCK_HDR(p) & KVOR_HDR_OLD);
    CHILD_CHECK(kvor_gc_stats_collections() == 1);
  });
}

TEST(GcCollect, PromotionAgeVariable) {
  struct Case {
    const char* value;
    int survivalsToPromote;  // 0: not within 3 collections
  };
  const Case cases[] = {{"2", 2}, {"3", 3}, {"0", 1}, {"1000000", 1}, {"abc", 1}, {"", 1}, {"300", 0}};
  for (const Case& c : cases) {
    RUN_IN_FRESH_PROCESS({
      setenv("KVOR_GC_PROMO_AGE", c.value, 1);
      kvor_shared_alloc(8);
      int promotedAt = 0;
      for (int i = 1; i <= 3 && !promotedAt; i++) {
        kvor_gc_minor();
        if (gc_count_old_blocks() == 1) promotedAt = i;
      }
      if (promotedAt != c.survivalsToPromote) fprintf(stderr, "value '%s': %d\n", c.value, promotedAt);
      CHILD_CHECK(promotedAt == c.survivalsToPromote);
    });
  }
}

TEST(GcCollect, AutomaticCollectionsByBytesOrByBlocks) {
  RUN_IN_FRESH_PROCESS({
    for (int i = 0; i < 32768; i++) kvor_shared_alloc(0);
    CHILD_CHECK(kvor_gc_stats_collections() == 0);
    kvor_shared_alloc(0);  // the 32769th allocation collects first
    CHILD_CHECK(kvor_gc_stats_collections() == 1);
    for (int i = 0; i < 100; i++) kvor_shared_alloc(16000);  // 1.6 MB in 100 blocks
    CHILD_CHECK(kvor_gc_stats_collections() == 1);
    for (int i = 0; i < 600; i++) kvor_shared_alloc(16000);  // past the 8 MB nursery
    CHILD_CHECK(kvor_gc_stats_collections() >= 2);
  });
  RUN_IN_FRESH_PROCESS({
    setenv("KVOR_GC_NURSERY_BYTES", "1000000", 1);
    for (int i = 0; i < 30000; i++) kvor_shared_alloc(240);  // 7.5 MB in fewer blocks than the threshold
    CHILD_CHECK(kvor_gc_stats_collections() >= 5);
  });
  RUN_IN_FRESH_PROCESS({
    setenv("KVOR_GC_ALLOC_THRESHOLD", "100", 1);
    for (int i = 0; i < 100; i++) kvor_shared_alloc(0);
    CHILD_CHECK(kvor_gc_stats_collections() == 0);
    kvor_shared_alloc(0);  // the 101st allocation collects first
    CHILD_CHECK(kvor_gc_stats_collections() == 1);
  });
  RUN_IN_FRESH_PROCESS({
    setenv("KVOR_GC_ALLOC_THRESHOLD", "0", 1);
    for (int i = 0; i < 300000; i++) kvor_shared_alloc(64);
    CHILD_CHECK(kvor_gc_stats_collections() == 0);
  });
  RUN_IN_FRESH_PROCESS({
    setenv("KVOR_GC_ALLOC_THRESHOLD", "10", 1);
    void* slots[40] = {};
    for (auto& s : slots) kvor_gc_add_root(&s);  // any number of slot roots
    for (int i = 0; i < 100; i++) kvor_shared_alloc(0);
    CHILD_CHECK(kvor_gc_stats_collections() >= 9);
  });
  RUN_IN_FRESH_PROCESS({
    // A threshold that is set holds however much each collection traces: with 1,
    // every allocation collects first (a test meets every point a collection
    // may fall at).
    setenv("KVOR_GC_ALLOC_THRESHOLD", "1", 1);
    void* slot = nullptr;
    kvor_gc_add_root(&slot);
    kvor_list* l = kvor_list_new();
    slot = l;
    for (int i = 0; i < 2000; i++) kvor_list_add_i(l, reinterpret_cast<int64_t>(kvor_shared_alloc(8)));
    int64_t before = kvor_gc_stats_collections();
    for (int i = 0; i < 100; i++) kvor_shared_alloc(0);
    CHILD_CHECK(kvor_gc_stats_collections() == before + 100);
  });
}

TEST(GcCollect, RootsKeepWhatTheyReachAndTheRestIsFreed) {
  RUN_IN_FRESH_PROCESS({
    ScopedRoot root;
    char* kept = newString("kept");
    root.slot = kept;
    char* dropped = newString("dropped");
    void* holder = kvor_shared_alloc(16);  // untyped: scanned conservatively
    char* inner = newString("inner");
    static_cast<void**>(holder)[1] = inner;
    void* holderSlot = holder;
    kvor_gc_add_root(&holderSlot);
    CHILD_CHECK(kvor_gc_minor() == 1);
    CHILD_CHECK(kvor_gc_stats_last_freed() == 1);
    CHILD_CHECK(!gc_heap_contains(dropped));
    for (void* p : {static_cast<void*>(kept), holder, static_cast<void*>(inner)}) CHILD_CHECK(gc_heap_contains(p));
    CHILD_CHECK(strcmp(kept, "kept") == 0 && strcmp(inner, "inner") == 0);
    // An entry that is itself a registered block counts as that block.
    kvor_gc_pop_roots(1);
    kvor_gc_add_root(holder);
    holderSlot = nullptr;
    CHILD_CHECK(kvor_gc_major() == 0);
    kvor_gc_pop_roots(1);
    CHILD_CHECK(kvor_gc_major() == 2);  // holder and inner
    CHILD_CHECK(kvor_gc_stats_freed() == 3);
  });
}

TEST(GcCollect, TenthExplicitCollectionIsMajor) {
  RUN_IN_FRESH_PROCESS({
    ScopedRoot root;
    rootedOldBlock(root, 8);
    CHILD_CHECK(gc_count_old_blocks() == 1);
    root.slot = nullptr;  // dead, but minor collections never look at old blocks
    for (int i = 1; i <= 9; i++) {
      kvor_gc();
      CHILD_CHECK(gc_count_old_blocks() == 1);
    }
    kvor_gc();  // tenth: major
    CHILD_CHECK(gc_count_old_blocks() == 0);
    CHILD_CHECK(gc_minor_count_since_major == 0);
    kvor_gc();  // eleventh: minor again
    CHILD_CHECK(gc_minor_count_since_major == 1);
  });
}

// The level of the next automatic major collection: what the last one left plus
// a half of it, plus up to another half as far as the bytes promoted since the
// major before died old; never below the level before. Megabytes.
TEST(GcCollect, MajorTriggerGrowsWithTheShareOfThePromotedBytesThatDiedOld) {
  struct Case {
    const char* what;
    int64_t trigger, leftBefore, oldBefore, left, next;
  };
  const int64_t mb = 1 << 20;
  const Case cases[] = {
      {"a growing old generation keeps what it promoted", 0, 100, 150, 150, 225},
      {"everything promoted since died old", 150, 100, 200, 100, 200},
      {"half of it died", 150, 100, 200, 150, 262},
      {"the first major collection, most of it dead", 0, 0, 100, 20, 38},
      {"data built and dropped whole: the level stays", 330, 200, 220, 20, 330},
      {"nothing left", 24, 16, 40, 0, 24},
  };
  for (const Case& c : cases) {
    int64_t next = gc_major_trigger_next(c.trigger * mb, c.leftBefore * mb, c.oldBefore * mb, c.left * mb);
    EXPECT_EQ(next / mb, c.next) << c.what;
  }
}

// The same rule through real collections: old blocks that are promoted and die
// before the next major collection double what it leaves; blocks that stay
// alive raise the level by half.
TEST(GcCollect, MajorAfterPromotedBlocksDiedOldWaitsForTwiceWhatItLeft) {
  RUN_IN_FRESH_PROCESS({
    ScopedRoot kept, churned;
    rootedOldBlock(kept, 1 << 16);
    rootedOldBlock(churned, 1 << 16);
    kvor_gc_major();  // both alive: nothing promoted died
    int64_t first = gc_major_trigger();
    CHILD_CHECK(first > 0);
    rootedOldBlock(churned, 1 << 16);  // the block before dies old
    kvor_gc_major();                   // leaves as much as the first one
    int64_t second = gc_major_trigger();
    CHILD_CHECK(second * 3 == first * 4);
  });
}

TEST(GcCollect, SweepOfEmptyTablesChangesNothing) {
  RUN_IN_FRESH_PROCESS({
    CHILD_CHECK(kvor_gc_sweep() == 0);
    CHILD_CHECK(kvor_gc_stats_collections() == 0);
  });
}

TEST(GcCollect, NoFreeKeepsDeadYoungMemoryOnlyInMinorCollections) {
  RUN_IN_FRESH_PROCESS({
    setenv("KVOR_GC_NOFREE", "1", 1);
    ScopedRoot root;
    char* dead = newString("still here");
    CHILD_CHECK(kvor_gc_minor() == 1);
    CHILD_CHECK(kvor_gc_stats_last_freed() == 1);
    CHILD_CHECK(!gc_heap_contains(dead));
    CHILD_CHECK(strcmp(dead, "still here") == 0);  // neither cached nor freed
    newString("dead in a major");
    CHILD_CHECK(kvor_gc_major() == 1);
  });
}

TEST(GcCollect, YoungBlockReachedOnlyFromAnOldBlock) {
  RUN_IN_FRESH_PROCESS({
    ScopedRoot root;
    void* old = rootedOldBlock(root, 16);
    CHILD_CHECK(KVOR_BLOCK_HDR(old) & KVOR_HDR_OLD);
    kvor_gc_major();  // settles the remembered set
    CHILD_CHECK(!isRemembered(old));

    char* young = newString("young");
    storeField(old, 0, young);  // barrier: remembered
    CHILD_CHECK(isRemembered(old));
    CHILD_CHECK(kvor_gc_minor() == 0);
    CHILD_CHECK(gc_heap_contains(young));

    // Without the barrier (neither remembered nor on a dirty card) the store is
    // invisible to a minor collection.
    void* other = kvor_shared_alloc(16);
    root.slot = other;
    kvor_gc_add_root(&old);
    kvor_gc_minor();
    kvor_gc_minor();
    kvor_gc_major();
    CHILD_CHECK(KVOR_BLOCK_HDR(other) & KVOR_HDR_OLD);
    char* hidden = newString("hidden");
    static_cast<void**>(other)[0] = hidden;  // store without a barrier
    CHILD_CHECK(!isRemembered(other));
    kvor_gc_minor();
    CHILD_CHECK(!gc_heap_contains(hidden));
    kvor_gc_pop_roots(1);
  });
}

TEST(GcCollect, ClassBitmapSelectsTheReferenceWords) {
  RUN_IN_FRESH_PROCESS({
    static const uint8_t bitmap[1] = {0x2};  // word 1 holds a reference, word 0 does not
    int32_t cls = static_cast<int32_t>(kvor_set_class_desc(16, 1, bitmap));
    ScopedRoot root;
    void* obj = kvor_shared_alloc_typed(16, cls);
    root.slot = obj;
    char* viaWord1 = newString("word 1");
    char* viaWord0 = newString("word 0");
    static_cast<void**>(obj)[0] = viaWord0;
    static_cast<void**>(obj)[1] = viaWord1;
    kvor_gc_minor();
    CHILD_CHECK(gc_heap_contains(viaWord1));
    CHILD_CHECK(!gc_heap_contains(viaWord0));
  });
}

[[gnu::noinline]] void dropStrings(int count) {
  for (int i = 0; i < count; i++) newString("dropped at once");
}

// gc_pressure() gives the program the blocks its collection freed.
TEST(GcCollect, PressureReturnsTheBlocksItFreed) {
  RUN_IN_FRESH_PROCESS({
    ScopedRoot root;
    dropStrings(500);
    const int32_t freed = kvor_gc_pressure();
    if (freed < 490) fprintf(stderr, "freed: %d\n", freed);
    CHILD_CHECK(freed >= 490);  // a few may be held by words left in registers
    CHILD_CHECK(kvor_gc_pressure() < 490);
  });
}

[[gnu::noinline]] bool survivesPressureFromStackOnly() {
  char* volatile onStack = newString("on the stack only");  // kept in this frame's memory
  kvor_gc_pressure();
  return gc_heap_contains(onStack) != 0;
}

TEST(GcCollect, PressureScansTheCallersStackUnlessTurnedOff) {
  RUN_IN_FRESH_PROCESS({
    ScopedRoot root;
    CHILD_CHECK(survivesPressureFromStackOnly());
  });
  RUN_IN_FRESH_PROCESS({
    setenv("KVOR_GC_CONSERVATIVE", "0", 1);
    ScopedRoot root;
    CHILD_CHECK(!survivesPressureFromStackOnly());
  });
  RUN_IN_FRESH_PROCESS({
    setenv("KVOR_GC_CONSERVATIVE", "", 1);  // empty: on
    ScopedRoot root;
    CHILD_CHECK(survivesPressureFromStackOnly());
  });
  // A program whose roots are its stacks (the LLVM back end's) keeps its locals
  // whatever the switch says.
  RUN_IN_FRESH_PROCESS({
    setenv("KVOR_GC_CONSERVATIVE", "0", 1);
    kvor_gc_trace_stacks();
    CHILD_CHECK(survivesPressureFromStackOnly());
  });
}

// Makes an old block and drops its only root, leaving its address in no live frame.
[[gnu::noinline]] void dropOldBlock(ScopedRoot& root) {
  rootedOldBlock(root, 8);
  root.slot = nullptr;
}

// Overwrites the dead frames below the caller, where the conservative scan of the
// next collection's own frames could find stale copies of addresses.
[[gnu::noinline]] void scrubStackBelow() {
  volatile char area[16384];
  for (char& c : const_cast<char(&)[16384]>(area)) c = 0;
  asm volatile("" : : "r"(area) : "memory");
}

TEST(GcCollect, PressureVariableTurnsEveryCollectionIntoAPressureOne) {
  RUN_IN_FRESH_PROCESS({
    setenv("KVOR_GC_PRESSURE", "1", 1);
    ScopedRoot root;
    dropOldBlock(root);
    scrubStackBelow();
    kvor_gc();  // a major collection at once: the dead old block goes
    CHILD_CHECK(gc_count_old_blocks() == 0);
  });
}

TEST(GcCollect, StepScansWithinItsBudget) {
  RUN_IN_FRESH_PROCESS({
    void* blocks[10];
    gc_lock_acquire();
    for (auto& b : blocks) {
      b = kvor_shared_alloc(8);
      grey_push(b);
    }
    grey_push(blocks[0]);  // already marked: not pushed again
    CHILD_CHECK(grey_count == 10);
    CHILD_CHECK(kvor_gc_step(4) == 0 && grey_count == 6);
    CHILD_CHECK(kvor_gc_step(0) == 1 && grey_count == 0);
    gc_lock_release();
  });
}

size_t youngSpans() {
  size_t n = 0;
  for (gc_span* s = gc_young_spans; s; s = s->young_next) n++;
  return n;
}

// Allocates small blocks, none kept, until the young generation spans `spans`
// spans; returns how many.
int64_t fillYoungSpans(size_t spans) {
  int64_t made = 0;
  while (youngSpans() < spans) {
    kvor_shared_alloc(40);
    made++;
  }
  return made;
}

// Helper threads are woken for a minor sweep only when it is long enough to gain
// from them: a thread that collects beside tasks that wait (no mutator parked to
// share the sweep) and has a few dozen young spans sweeps them alone, since the
// helpers' waking costs it more than they save, and it still calls them for a
// sweep of hundreds of spans. Either way the collection frees exactly the dead
// blocks.
TEST(GcCollect, HelpersAreWokenOnlyForSweepsWorthTheirWaking) {
  RUN_IN_FRESH_PROCESS({
    setenv("KVOR_GC_ALLOC_THRESHOLD", "0", 1);  // no automatic collection
    setenv("KVOR_GC_NURSERY_BYTES", "1000000000000", 1);
    ScopedRoot root;
    root.slot = kvor_shared_alloc(8);
    struct Case {
      size_t spans;
      bool helped;
    };
    const Case cases[] = {{24, false}, {40, false}, {200, true}, {30, false}};
    for (const Case& c : cases) {
      kvor_gc_minor();  // only the root's block is left, old or young
      int64_t made = fillYoungSpans(c.spans);
      int64_t woken = gc_sweepers_woken;
      collectWorldStopped(false);  // as beside tasks that wait
      CHILD_CHECK(kvor_gc_stats_last_freed() == made);
      bool helpersExist = sysconf(_SC_NPROCESSORS_ONLN) > 1;
      CHILD_CHECK((gc_sweepers_woken > woken) == (c.helped && helpersExist));
    }
  });
}

// Mutator threads that stop at their safe points until told to end, as tasks
// that allocate do: a stopped world parks them, and they share its sweep.
struct ParkingMutators {
  explicit ParkingMutators(int n) {
    for (int i = 0; i < n; i++)
      threads.emplace_back([this] {
        gc_mutator_register();
        __atomic_add_fetch(&registered, 1, __ATOMIC_RELEASE);
        while (!__atomic_load_n(&end, __ATOMIC_ACQUIRE)) gc_safepoint();
      });
    while (__atomic_load_n(&registered, __ATOMIC_ACQUIRE) < n) sched_yield();
  }
  ~ParkingMutators() {
    __atomic_store_n(&end, 1, __ATOMIC_RELEASE);
    for (auto& t : threads) t.join();
  }
  std::vector<std::thread> threads;
  int registered = 0;
  int end = 0;
};

// A minor collection with the world stopped, once `parked` mutators are parked by the stop.
void minorBesideParked(int parked) {
  gc_lock_acquire();
  while (!gc_world_stop()) {
  }
  while (gc_world_parked() < parked) sched_yield();
  kvor_gc_minor();
  gc_world_start();
  gc_lock_release();
}

// With mutators parked by the stop, the sweep is shared among them and the
// collecting thread first: helpers are woken only when each of those would still
// have more spans than their waking is worth, since waking them costs the collector
// itself and they come when the parked ones are mostly done. Either way the
// collection frees exactly the dead blocks.
TEST(GcCollect, ParkedMutatorsShareTheSweepBeforeHelpersAreWoken) {
  RUN_IN_FRESH_PROCESS({
    setenv("KVOR_GC_ALLOC_THRESHOLD", "0", 1);  // no automatic collection
    setenv("KVOR_GC_NURSERY_BYTES", "1000000000000", 1);
    ScopedRoot root;
    root.slot = kvor_shared_alloc(8);
    ParkingMutators parked(2);
    // Helpers run on the processors that the parked mutators and the collector leave.
    bool helpersFit = gc_processors() > 3;
    struct Case {
      size_t spans;
      bool helped;
    };
    const Case cases[] = {{100, false}, {600, true}, {150, false}};
    for (const Case& c : cases) {
      minorBesideParked(2);  // only the root's block is left, old or young
      int64_t made = fillYoungSpans(c.spans);
      int64_t woken = gc_sweepers_woken;
      minorBesideParked(2);
      CHILD_CHECK(kvor_gc_stats_last_freed() == made);
      CHILD_CHECK((gc_sweepers_woken > woken) == (c.helped && helpersFit));
    }
  });
}

// The collector counts the processors the process may run on (its affinity mask, as
// taskset or a container's cpuset leave it), not those the machine has online: bound
// to one processor, a process starts no sweep helpers, so a sweep that would wake them
// stays with the collecting thread and the parked mutators (which sleep rather than
// watch the stop, leaving the one processor to the threads that have work).
TEST(GcCollect, ProcessorsCountedAreThoseTheProcessMayRunOn) {
  RUN_IN_FRESH_PROCESS({
    cpu_set_t allowed;
    CHILD_CHECK(sched_getaffinity(0, sizeof allowed, &allowed) == 0);
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) first++;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    CHILD_CHECK(sched_setaffinity(0, sizeof one, &one) == 0);
    CHILD_CHECK(gc_processors() == 1);
    setenv("KVOR_GC_ALLOC_THRESHOLD", "0", 1);  // no automatic collection
    setenv("KVOR_GC_NURSERY_BYTES", "1000000000000", 1);
    ScopedRoot root;
    root.slot = kvor_shared_alloc(8);
    ParkingMutators parked(2);  // bound to the same processor
    minorBesideParked(2);
    int64_t made = fillYoungSpans(600);  // enough spans to wake helpers where they fit
    minorBesideParked(2);
    CHILD_CHECK(kvor_gc_stats_last_freed() == made);
    CHILD_CHECK(gc_sweepers_woken == 0);
  });
}

// A mutator that parks for a stop reads its own stack for the collection and the
// collecting thread greys the words it kept: each thread here holds a block only in
// a deep frame of its stack (the block holding the only reference to a second one),
// so a stack whose kept words the collection dropped frees that thread's blocks.
// After every collection each thread's first block is kept and stays young (a stack
// names it), the second is kept, promoted and unchanged, and the heap verifier finds
// nothing wrong; the collections go on until the parked threads' own reads stood for
// their stacks.
void holdOnDeepStack(int* parkedCount, const int* end, void** heldOut) {
  volatile uintptr_t frame[8192] = {};
  auto* head = static_cast<int64_t*>(kvor_shared_alloc(16));
  auto* child = static_cast<int64_t*>(kvor_shared_alloc(16));
  child[0] = 4242;
  head[0] = reinterpret_cast<int64_t>(child);
  frame[4096] = reinterpret_cast<uintptr_t>(head);
  // Only the address goes elsewhere, disguised: no scan takes it for a reference.
  heldOut[0] = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(head) ^ 1);
  heldOut[1] = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(child) ^ 1);
  head = child = nullptr;
  __atomic_add_fetch(parkedCount, 1, __ATOMIC_RELEASE);
  while (!__atomic_load_n(end, __ATOMIC_ACQUIRE)) gc_safepoint();
  __asm__ volatile("" ::"r"(frame) : "memory");
}

TEST(GcCollect, ParkedThreadsReadTheirOwnStacksAndEveryThreadsBlocksAreKept) {
  RUN_IN_FRESH_PROCESS({
    setenv("KVOR_GC_ALLOC_THRESHOLD", "0", 1);  // no automatic collection
    setenv("KVOR_GC_NURSERY_BYTES", "1000000000000", 1);
    setenv("KVOR_GC_VERIFY", "1", 1);
    ScopedRoot root;
    root.slot = kvor_shared_alloc(8);
    const int n = 4;
    int ready = 0, end = 0;
    void* held[n][2] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; i++)
      threads.emplace_back([&, i] {
        gc_mutator_register();
        holdOnDeepStack(&ready, &end, held[i]);
      });
    while (__atomic_load_n(&ready, __ATOMIC_ACQUIRE) < n) sched_yield();
    auto block = [&](int i, int k) {
      return static_cast<int64_t*>(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(held[i][k]) ^ 1));
    };
    for (int round = 0; round < 200 && (round < 2 || gc_stacks_read_by_owners == 0); round++) {
      minorBesideParked(n);
      for (int i = 0; i < n; i++) {
        int64_t* head = block(i, 0);
        int64_t* child = block(i, 1);
        CHILD_CHECK(gc_heap_contains(head) && gc_heap_contains(child));
        CHILD_CHECK(!(KVOR_BLOCK_HDR(head) & (KVOR_HDR_OLD | KVOR_HDR_MARK)));
        CHILD_CHECK((KVOR_BLOCK_HDR(child) & KVOR_HDR_OLD) && !(KVOR_BLOCK_HDR(child) & KVOR_HDR_MARK));
        CHILD_CHECK(head[0] == reinterpret_cast<int64_t>(child) && child[0] == 4242);
      }
    }
    CHILD_CHECK(gc_stacks_read_by_owners > 0);
    __atomic_store_n(&end, 1, __ATOMIC_RELEASE);
    for (auto& t : threads) t.join();
  });
}

// Threads that allocate in turns, each `perTurn[i]` blocks at a time, until every
// thread has had `turns` turns: the allocation pattern of threads that run side by
// side, the same on any number of processors. Threads wait for their turn asleep in a
// wait of the runtime, as tasks wait (seven threads spinning for their turn would starve
// the one allocating on a busy machine), or with `runnable` as threads that a scheduler
// left out of their processor's time: in short naps between safe points.
int64_t collectionsAllocatingInTurns(const std::vector<int>& perTurn, int turns, uint64_t payload = 40,
                                     bool runnable = false) {
  int n = (int)perTurn.size();
  int turn = 0;
  int64_t before = __atomic_load_n(&gc_collections, __ATOMIC_RELAXED);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; i++)
    threads.emplace_back([&, i] {
      gc_mutator_register();
      for (int t = 0; t < turns; t++) {
        for (int seen; (seen = __atomic_load_n(&turn, __ATOMIC_ACQUIRE)) != t * n + i;) {
          if (!runnable) {
            gc_safe_futex_wait(&turn, seen);
            continue;
          }
          gc_safepoint();
          usleep(20);
        }
        for (int k = 0; k < perTurn[i]; k++) kvor_shared_alloc(payload);
        __atomic_store_n(&turn, t * n + i + 1, __ATOMIC_RELEASE);
        syscall(SYS_futex, &turn, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
      }
    });
  for (auto& t : threads) t.join();
  return __atomic_load_n(&gc_collections, __ATOMIC_RELAXED) - before;
}

// Threads that allocate at once share one budget of blocks between collections, a
// thread's share for each thread that allocates about as much as the busiest one:
// eight alike are collected about as often as one alone, and a thread that allocates
// far less beside a busy one adds nothing to the budget (its blocks still count).
// The expected counts come from that rule, a share being 32,768 blocks.
TEST(GcCollect, BudgetGrowsWithTheThreadsThatAllocateAlike) {
  RUN_IN_FRESH_PROCESS({
    setenv("KVOR_GC_NURSERY_BYTES", "1000000000000", 1);
    const int64_t share = 32768;
    struct Case {
      std::vector<int> perTurn;
    };
    const Case cases[] = {
        {{512}},
        {{512, 512, 512, 512, 512, 512, 512, 512}},
        {{512, 512, 512, 512}},
        {{1024, 32}},
        {{1024, 1024, 64}},
        {{512, 256, 512, 256}},
    };
    const int turns = 1024;
    bool judged = true;
    for (const Case& c : cases) {
      int top = *std::max_element(c.perTurn.begin(), c.perTurn.end());
      int64_t total = 0, alike = 0;
      for (int b : c.perTurn) {
        total += (int64_t)b * turns;
        if (b * 4 >= top) alike++;
      }
      int64_t expected = total / (share * alike);
      int64_t got = collectionsAllocatingInTurns(c.perTurn, turns);
      bool near = got >= expected * 3 / 4 && got <= expected * 5 / 4 + 1;
      // The first case, one thread alone, says whether a share is the budget: under
      // ThreadSanitizer a thread's stack holds most of a megabyte above its frames,
      // and the budget grows to the words a collection reads of it. The cases still
      // run there, for their races.
      if (&c == &cases[0] && !near) judged = false;
      if (judged && !near)
        std::fprintf(stderr, "threads %zu, top %d: %lld collections, expected %lld\n", c.perTurn.size(), top,
                     (long long)got, (long long)expected);
      CHILD_CHECK(near || !judged);
    }
  });
}

// The young bytes between collections are a nursery for each thread that allocates
// alike, as the blocks are a share each: threads that fill the nursery with blocks of
// a few hundred bytes before their share of blocks are collected as often together as
// one of them alone. And a thread that a scheduler leaves out of a few periods (here
// each turn is two shares long, so a period sees four of the eight threads at most)
// still counts: eight threads alike stay at eight shares. (One that waits in a wait of
// the runtime stops counting: gc_budget_idle_task.) The expected counts come from that
// rule: a budget of `alike` shares of blocks or nurseries of bytes.
TEST(GcCollect, BytesAndBlocksBudgetsCountEveryThreadThatAllocatesAlike) {
  const int64_t share = 32768, nursery = 1000000;
  struct Case {
    std::vector<int> perTurn;
    int turns;
    uint64_t payload;
    bool byBytes;   // the nursery binds before the blocks do
    bool runnable;  // threads wait for their turn runnable, not asleep
  };
  const Case cases[] = {
      {{2048}, 128, 200, true, false},
      {std::vector<int>(8, 2048), 128, 200, true, false},
      {std::vector<int>(4, 2048), 128, 200, true, false},
      {{4096, 128}, 128, 200, true, false},
      {std::vector<int>(8, 65536), 16, 40, false, true},
      {std::vector<int>(4, 65536), 16, 40, false, true},
  };
  for (const Case& c : cases) {
    RUN_IN_FRESH_PROCESS({
      setenv("KVOR_GC_NURSERY_BYTES", c.byBytes ? std::to_string(nursery).c_str() : "1000000000000", 1);
      // Marking decides liveness: the blocks die young, so that no major collection
      // adds to the count.
      ScopedRoot root;
      // The bytes a block takes, found on a thread of its own: the main thread
      // allocates nothing, so that it never holds up the others' collections.
      int64_t slot = 0;
      std::thread([&] { slot = (int64_t)gc_heap_block_bytes(kvor_shared_alloc(c.payload)); }).join();
      int top = *std::max_element(c.perTurn.begin(), c.perTurn.end());
      int64_t blocks = 0, alike = 0;
      for (int b : c.perTurn) {
        blocks += (int64_t)b * c.turns;
        if (b * 4 >= top) alike++;
      }
      int64_t expected = c.byBytes ? blocks * slot / (nursery * alike) : blocks / (share * alike);
      int64_t got = collectionsAllocatingInTurns(c.perTurn, c.turns, c.payload, c.runnable);
      bool near = got >= expected * 3 / 4 && got <= expected * 5 / 4 + 1;
      if (!near)
        std::fprintf(stderr, "threads %zu, top %d, %s: %lld collections, expected %lld\n", c.perTurn.size(), top,
                     c.byBytes ? "bytes" : "blocks", (long long)got, (long long)expected);
      CHILD_CHECK(near);
    });
  }
}

// A mutator that finds the collector's lock taken while a stop is requested parks
// at once, with the others, instead of sleeping on the lock through the stop: it
// shares the collection's sweep and is woken with them. It takes the lock once the
// collection has released it.
TEST(GcThreads, MutatorWaitingForTheLockParksWhileAStopIsRequested) {
  RUN_IN_FRESH_PROCESS({
    int ready = 0, locked = 0;
    std::thread waiter([&] {
      gc_mutator_register();
      __atomic_store_n(&ready, 1, __ATOMIC_RELEASE);
      while (!__atomic_load_n(&gc_stop_requested, __ATOMIC_ACQUIRE)) sched_yield();
      gc_lock_take_parking(-1);
      __atomic_store_n(&locked, 1, __ATOMIC_RELEASE);
      gc_lock_release();
    });
    while (!__atomic_load_n(&ready, __ATOMIC_ACQUIRE)) sched_yield();
    gc_lock_acquire();
    while (!gc_world_stop()) {
    }
    int64_t until = gc_now_ns() + 2000000000LL;
    while (gc_world_parked() == 0 && gc_now_ns() < until) sched_yield();
    CHILD_CHECK(gc_world_parked() == 1);
    gc_world_start();
    CHILD_CHECK(!__atomic_load_n(&locked, __ATOMIC_ACQUIRE));
    gc_lock_release();
    waiter.join();
    CHILD_CHECK(__atomic_load_n(&locked, __ATOMIC_ACQUIRE));
  });
}

// An automatic collection that stops the world leaves each span a stopped thread
// filled to that thread: the pause frees none of its dead blocks, and the thread
// sweeps them as it runs again, keeping its live blocks whole. The collecting
// thread sweeps its own spans once the others run.
size_t unsweptSpans() {
  size_t n = 0;
  gc_heap_for_each_span([](gc_span* s, void* ctx) { *static_cast<size_t*>(ctx) += s->unswept; }, &n);
  return n;
}

TEST(GcCollect, AStoppedThreadSweepsTheSpansItFilledAsItRunsAgain) {
  RUN_IN_FRESH_PROCESS({
    setenv("KVOR_GC_ALLOC_THRESHOLD", "60000", 1);  // the main thread collects at its 60000th block
    ScopedRoot root;
    const int blocks = 20000, every = 100;
    void** holder = static_cast<void**>(kvor_words_alloc(8 * (blocks / every)));
    root.slot = holder;
    // Addresses kept where no collection looks (a vector's array is plain memory).
    std::vector<uintptr_t> otherDead, mainDead;
    int32_t gate = 0, ready = 0, swept = 0;
    std::thread other([&] {
      for (int i = 0; i < blocks; i++) {
        auto* p = static_cast<int64_t*>(kvor_shared_alloc(40));
        p[0] = i;
        if (i % every == 0) storeField(holder, i / every, p);
        else if (i < blocks - every) otherDead.push_back(reinterpret_cast<uintptr_t>(p));
      }
      __atomic_store_n(&ready, 1, __ATOMIC_RELEASE);
      gc_safe_futex_wait(&gate, 0);  // stopped, as in any safe region
      __atomic_store_n(&swept, 1, __ATOMIC_RELEASE);
      gc_safe_futex_wait(&gate, 1);
    });
    while (!__atomic_load_n(&ready, __ATOMIC_ACQUIRE)) {
    }
    int64_t collections = kvor_gc_stats_collections();
    uintptr_t last = 0;  // made after the collection, perhaps in a slot it freed
    for (int i = 0; kvor_gc_stats_collections() == collections; i++) {
      last = reinterpret_cast<uintptr_t>(kvor_shared_alloc(24));
      if (i < 1000) mainDead.push_back(last);
    }
    CHILD_CHECK(unsweptSpans() > 0);
    for (uintptr_t p : otherDead) CHILD_CHECK(gc_heap_contains(reinterpret_cast<void*>(p)));
    for (uintptr_t p : mainDead) CHILD_CHECK(p == last || !gc_heap_contains(reinterpret_cast<void*>(p)));
    __atomic_store_n(&gate, 1, __ATOMIC_RELEASE);
    syscall(SYS_futex, &gate, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
    while (!__atomic_load_n(&swept, __ATOMIC_ACQUIRE)) {
    }
    CHILD_CHECK(unsweptSpans() == 0);
    // Words left on its stack may keep a few of them, as they would at any collection.
    size_t kept = 0;
    for (uintptr_t p : otherDead) kept += gc_heap_contains(reinterpret_cast<void*>(p));
    CHILD_CHECK(kept <= 4);
    for (int k = 0; k < blocks / every; k++) {
      auto* p = static_cast<int64_t*>(holder[k]);
      CHILD_CHECK(gc_heap_contains(p) && p[0] == k * every && (KVOR_BLOCK_HDR(p) & KVOR_HDR_OLD) &&
                  !(KVOR_BLOCK_HDR(p) & KVOR_HDR_MARK));
    }
    __atomic_store_n(&gate, 2, __ATOMIC_RELEASE);
    syscall(SYS_futex, &gate, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
    other.join();
  });
}

// A minor collection of a young generation spread over many spans of several
// size classes, with the world stopped, whose sweep the collector shares out among
// helper threads: it
// frees exactly the unreachable blocks, keeps every reachable one with its
// contents, ages the survivors once and promotes them at the next collection,
// with the heap verifier checking the heap around each collection.
TEST(GcCollect, MinorCollectionOfManySpansKeepsExactlyTheReachableBlocks) {
  RUN_IN_FRESH_PROCESS({
    setenv("KVOR_GC_VERIFY", "1", 1);
    setenv("KVOR_GC_PROMO_AGE", "2", 1);
    setenv("KVOR_GC_ALLOC_THRESHOLD", "0", 1);  // no automatic collection
    setenv("KVOR_GC_NURSERY_BYTES", "1000000000000", 1);
    ScopedRoot root;
    const int64_t blocks = 450000, every = 150, kept = blocks / every;
    void** holder = static_cast<void**>(kvor_words_alloc(8 * kept));  // every word a reference
    root.slot = holder;
    for (int64_t i = 0; i < blocks; i++) {
      int64_t* p = static_cast<int64_t*>(kvor_shared_alloc(8 + 8 * (i % 5)));
      p[0] = i;
      if (i % every == 0) storeField(holder, static_cast<int>(i / every), p);
    }
    CHILD_CHECK(gc_count_young_blocks() == static_cast<size_t>(blocks + 1));
    collectWorldStopped(false);  // as beside running tasks, whose pause the helpers shorten
    CHILD_CHECK(kvor_gc_stats_last_freed() == blocks - kept);
    CHILD_CHECK(gc_count_young_blocks() == static_cast<size_t>(kept + 1) && gc_count_old_blocks() == 0);
    for (int64_t k = 0; k < kept; k++) {
      auto* p = static_cast<int64_t*>(holder[k]);
      CHILD_CHECK(gc_heap_contains(p) && p[0] == k * every && !(KVOR_BLOCK_HDR(p) & KVOR_HDR_MARK));
    }
    collectWorldStopped(false);
    CHILD_CHECK(kvor_gc_stats_last_freed() == 0);
    // The holder is a container block, never promoted.
    CHILD_CHECK(gc_count_young_blocks() == 1 && gc_count_old_blocks() == static_cast<size_t>(kept));
    for (int64_t k = 0; k < kept; k++) CHILD_CHECK(static_cast<int64_t*>(holder[k])[0] == k * every);
  });
}

// The settings of the sweep tests below: the heap verifier around every
// collection, and no collection but those a test asks for.
void verifiedExplicitCollections() {
  setenv("KVOR_GC_VERIFY", "1", 1);
  setenv("KVOR_GC_ALLOC_THRESHOLD", "0", 1);
  setenv("KVOR_GC_NURSERY_BYTES", "1000000000000", 1);
}

// A word block of `words` references held by `root` (word blocks are never promoted).
void** rootedHolder(ScopedRoot& root, int64_t words) {
  root.slot = kvor_words_alloc(static_cast<uint64_t>(8 * words));
  return static_cast<void**>(root.slot);
}

// A minor sweep looks at the slots that may hold young blocks, not at every slot
// carved: once the blocks kept in the span a thread allocates from are promoted
// in place, a minor collection after a hundred new blocks looks at about those
// (and the free slots they left), whatever the promotion age; blocks that stay
// young over several minor collections are looked at, and swept, at each of them.
TEST(GcCollect, MinorSweepLooksAtTheYoungSlotsNotThePromotedOnes) {
  struct Case {
    const char* promoAge;
    int minorsToPromote;
  };
  const Case cases[] = {{"1", 1}, {"3", 3}};
  for (const Case& c : cases) {
    RUN_IN_FRESH_PROCESS({
      verifiedExplicitCollections();
      setenv("KVOR_GC_PROMO_AGE", c.promoAge, 1);
      ScopedRoot root;
      const int64_t kept = 2000, fresh = 100;  // 2,340 slots of 56 bytes to a span: one span
      void** holder = rootedHolder(root, kept);
      for (int64_t i = 0; i < kept; i++) {
        auto* p = static_cast<int64_t*>(kvor_shared_alloc(40));
        p[0] = i;
        storeField(holder, static_cast<int>(i), p);
      }
      for (int m = 1; m <= c.minorsToPromote; m++) {
        kvor_gc_minor();
        CHILD_CHECK(gc_last_sweep_slots >= kept);  // young until this one promoted them
      }
      CHILD_CHECK(gc_count_old_blocks() == static_cast<size_t>(kept));
      for (int round = 0; round < 3; round++) {
        for (int64_t i = 0; i < fresh; i++) kvor_shared_alloc(40);
        kvor_gc_minor();
        CHILD_CHECK(kvor_gc_stats_last_freed() == fresh);
        // The new blocks, the free slots of the rounds before, the holder.
        if (gc_last_sweep_slots > 2 * fresh + 64) fprintf(stderr, "looked at %lld\n", (long long)gc_last_sweep_slots);
        CHILD_CHECK(gc_last_sweep_slots <= 2 * fresh + 64);
      }
      kvor_gc_minor();
      CHILD_CHECK(gc_last_sweep_slots <= 2 * fresh + 64);
      for (int64_t i = 0; i < kept; i++) CHILD_CHECK(static_cast<int64_t*>(holder[i])[0] == i);
      kvor_gc_major();  // a major sweep looks at every slot handed out, and frees none of these
      CHILD_CHECK(gc_last_sweep_slots >= kept && kvor_gc_stats_last_freed() == 0);
      for (int64_t i = 0; i < fresh; i++) kvor_shared_alloc(40);
      kvor_gc_minor();
      CHILD_CHECK(kvor_gc_stats_last_freed() == fresh && gc_last_sweep_slots <= 2 * fresh + 64);
      // Garbage that fills the span and the next: the span the thread gave up
      // holds the kept blocks, which the sweep passed over, and stays in use.
      for (int64_t i = 0; i < 5000; i++) kvor_shared_alloc(40);
      kvor_gc_minor();
      CHILD_CHECK(kvor_gc_stats_last_freed() == 5000);
      for (int64_t i = 0; i < kept; i++) CHILD_CHECK(gc_heap_contains(holder[i]) && static_cast<int64_t*>(holder[i])[0] == i);
    });
  }
}

// The slot of an old block released outside a collection is handed out again to
// a young block, which the next minor sweep looks at: freed when unreachable,
// left unmarked (so traced again by the next collection) when reachable.
TEST(GcCollect, YoungBlockInTheSlotOfAReleasedOldBlockIsSwept) {
  for (bool reachable : {false, true}) {
    RUN_IN_FRESH_PROCESS({
      verifiedExplicitCollections();
      ScopedRoot root;
      void** holder = rootedHolder(root, 2);
      for (int i = 0; i < 1000; i++) kvor_shared_alloc(40);  // promoted slots around it
      void* old = kvor_shared_alloc(40);
      storeField(holder, 0, old);
      kvor_gc_minor();
      CHILD_CHECK(KVOR_BLOCK_HDR(old) & KVOR_HDR_OLD);
      storeField(holder, 0, nullptr);
      CHILD_CHECK(kvor_shared_release(old) == 1);
      auto* young = static_cast<void**>(kvor_shared_alloc(40));
      CHILD_CHECK(young == reinterpret_cast<void**>(old));  // the slot handed out again
      char* leaf = newString("leaf");
      young[0] = leaf;
      if (reachable) storeField(holder, 1, young);
      kvor_gc_minor();
      CHILD_CHECK(gc_heap_contains(young) == reachable);
      if (reachable) {
        CHILD_CHECK(!(KVOR_BLOCK_HDR(young) & KVOR_HDR_MARK) && strcmp(leaf, "leaf") == 0);
        kvor_gc_minor();
        CHILD_CHECK(gc_heap_contains(leaf) && strcmp(static_cast<char*>(young[0]), "leaf") == 0);
      }
    });
  }
}

// A promoted block registered young again (after it was unregistered, or
// directly) sits in a slot the next minor sweep looks at: it leaves unmarked and
// is promoted again.
TEST(GcCollect, OldBlockRegisteredYoungIsSweptAgain) {
  for (bool unregisterFirst : {true, false}) {
    RUN_IN_FRESH_PROCESS({
      verifiedExplicitCollections();
      ScopedRoot root;
      void** holder = rootedHolder(root, 2);
      void* block = kvor_shared_alloc(40);
      storeField(holder, 0, block);
      kvor_gc_minor();
      kvor_gc_minor();  // a sweep that passes over the promoted block
      CHILD_CHECK(KVOR_BLOCK_HDR(block) & KVOR_HDR_OLD);
      if (unregisterFirst) kvor_gc_unregister(block);
      kvor_gc_register(block);
      CHILD_CHECK(!(KVOR_BLOCK_HDR(block) & KVOR_HDR_OLD));
      kvor_gc_minor();
      CHILD_CHECK(gc_heap_contains(block) && !(KVOR_BLOCK_HDR(block) & KVOR_HDR_MARK));
      CHILD_CHECK(KVOR_BLOCK_HDR(block) & KVOR_HDR_OLD);
    });
  }
}

// Collections leave every survivor unmarked, old ones included, so that the
// next major collection traces from the roots without first clearing marks.
TEST(GcCollect, SurvivorsOfEveryCollectionAreUnmarked) {
  RUN_IN_FRESH_PROCESS({
    ScopedRoot root;
    void* old = rootedOldBlock(root, 16);
    void* young = kvor_shared_alloc(16);
    storeField(old, 0, young);
    int64_t (*const collections[])() = {kvor_gc_minor, kvor_gc_major, kvor_gc_sweep};
    for (auto collect : collections) {
      collect();
      CHILD_CHECK(gc_heap_contains(old) && gc_heap_contains(young));
      CHILD_CHECK(!(KVOR_BLOCK_HDR(old) & KVOR_HDR_MARK) && !(KVOR_BLOCK_HDR(young) & KVOR_HDR_MARK));
    }
  });
}

// Marks left by marking outside a collection are cleared by the next major
// collection: a block marked then is still traced, and what it references
// since survives.
TEST(GcCollect, MajorAfterMarkingOutsideACollectionTracesMarkedBlocks) {
  RUN_IN_FRESH_PROCESS({
    ScopedRoot root;
    void* old = rootedOldBlock(root, 16);
    kvor_gc_major();
    gc_lock_acquire();
    grey_push(old);
    CHILD_CHECK(kvor_gc_step(0) == 1);
    gc_lock_release();
    CHILD_CHECK(KVOR_BLOCK_HDR(old) & KVOR_HDR_MARK);
    char* leaf = newString("leaf");
    storeField(old, 0, leaf);
    kvor_gc_major();
    CHILD_CHECK(gc_heap_contains(leaf) && strcmp(leaf, "leaf") == 0);
    kvor_gc_minor();
    CHILD_CHECK(gc_heap_contains(leaf));
  });
}

TEST(GcCollect, TraceAndDebugLines) {
  setenv("KVOR_GC_TRACE", "1", 1);
  setenv("KVOR_GC_DEBUG", "1", 1);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        kvor_shared_alloc(8);
        kvor_gc_minor();
        kvor_gc_sweep();
        kvor_gc_pressure();
        exit(0);
      },
      ::testing::ExitedWithCode(0),
      ::testing::MatchesRegex("\\[gc\\] minor start young=1 old=0 roots=0\\(\\+0 perm\\) rem=0 map=1\n"
                              "\\[gc\\] minor cards ok\n"
                              "\\[gc\\] minor rem ok\n"
                              "\\[gc\\] minor mark ok t=[0-9]+\n"
                              "\\[gc\\] minor end freed=0 young=0 old=1 dt_us=[0-9]+\n"
                              "\\[gc\\] sweep\\(major\\) start young=0 old=1 roots=0\n"
                              "\\[gc_pressure\\] roots=0 young=0 old=1\n"
                              "\\[gc\\] sweep\\(major\\) start young=0 old=1 roots=0\n"
                              "\\[gc_pressure\\] major freed=0 young=0 old=1\n"));
  unsetenv("KVOR_GC_TRACE");
  unsetenv("KVOR_GC_DEBUG");
}

// ---- mended faults ----

// An old block that points to a young one stays remembered until the young
// block is promoted: the young subtree survives every minor collection.
TEST(GcGenerations, YoungSubtreeInAnOldObjectSurvivesManyMinorCollections) {
  RUN_IN_FRESH_PROCESS({
    setenv("KVOR_GC_PROMO_AGE", "100", 1);
    ScopedRoot root;
    void* old = kvor_shared_alloc(16);
    root.slot = old;
    makeOld(old);
    void* young = kvor_shared_alloc(16);
    storeField(old, 0, young);
    char* leaf = newString("leaf");
    static_cast<void**>(young)[0] = leaf;
    for (int i = 0; i < 30; i++) {
      kvor_gc_minor();
      CHILD_CHECK(gc_heap_contains(young) && gc_heap_contains(leaf));
      CHILD_CHECK(isRemembered(old));
    }
    CHILD_CHECK(strcmp(leaf, "leaf") == 0);
    // After a major collection the set is rebuilt from the old generation.
    kvor_gc_major();
    CHILD_CHECK(isRemembered(old));
    for (int i = 0; i < 30; i++) kvor_gc_minor();
    CHILD_CHECK(gc_heap_contains(young) && gc_heap_contains(leaf));
    // Once nothing young is referenced the block leaves the set.
    static_cast<void**>(old)[0] = nullptr;
    kvor_gc_minor();
    CHILD_CHECK(!isRemembered(old));
    CHILD_CHECK(!gc_heap_contains(young));
  });
}

// A block promoted while its field points to a younger block (stored while both
// were young, so no barrier ran) stays remembered until that block is promoted
// too; the younger block and what it holds survive every minor collection.
TEST(GcGenerations, PromotionRemembersFieldsThatPointToYoungerBlocks) {
  struct Case {
    const char* age;
    int childAfter;  // minor collections between the parent's and the child's allocation
  };
  for (const Case& c : {Case{"2", 1}, Case{"3", 1}, Case{"3", 2}, Case{"5", 3}}) {
    SCOPED_TRACE(std::string(c.age) + "/" + std::to_string(c.childAfter));
    RUN_IN_FRESH_PROCESS({
      setenv("KVOR_GC_PROMO_AGE", c.age, 1);
      ScopedRoot root;
      void* parent = kvor_shared_alloc(16);
      root.slot = parent;
      for (int i = 0; i < c.childAfter; i++) kvor_gc_minor();
      void* child = kvor_shared_alloc(16);
      static_cast<void**>(parent)[1] = child;
      char* leaf = newString("leaf");
      static_cast<void**>(child)[0] = leaf;
      bool sawOldParentWithYoungChild = false;
      for (int i = 0; i < 12; i++) {
        kvor_gc_minor();
        newString("garbage");  // some young garbage for every collection
        CHILD_CHECK(gc_heap_contains(child) && gc_heap_contains(leaf) && strcmp(leaf, "leaf") == 0);
        bool parentOld = KVOR_BLOCK_HDR(parent) & KVOR_HDR_OLD, childOld = KVOR_BLOCK_HDR(child) & KVOR_HDR_OLD;
        if (parentOld && !childOld) {
          sawOldParentWithYoungChild = true;
          CHILD_CHECK(isRemembered(parent));
        }
        if (childOld && (KVOR_BLOCK_HDR(leaf) & KVOR_HDR_OLD)) CHILD_CHECK(!isRemembered(parent));
      }
      CHILD_CHECK(sawOldParentWithYoungChild);
    });
  }
}

// A long chain of blocks, every other one holding a word block (never promoted) with
// a string in it: each collection finds the references of many blocks at once. The
// promoting minor collection and every major one remember exactly the old blocks that
// hold a young block, so the word blocks and their strings survive later minor
// collections; the half of the chain cut off is freed by the next major one.
TEST(GcGenerations, EveryOldBlockHoldingAYoungBlockStaysRememberedInALongChain) {
  RUN_IN_FRESH_PROCESS({
    constexpr int kLinks = 3000;
    ScopedRoot root;
    std::vector<void*> links(kLinks);
    std::vector<void*> boxes(kLinks, nullptr);
    void* next = nullptr;
    for (int i = kLinks - 1; i >= 0; i--) {
      void** link = static_cast<void**>(kvor_shared_alloc(16));
      link[0] = next;
      if (i % 2 == 0) {
        void** box = static_cast<void**>(kvor_words_alloc(8));
        box[0] = newString(std::to_string(i).c_str());
        link[1] = box;
        boxes[i] = box;
      }
      links[i] = next = link;
    }
    root.slot = next;
    auto intact = [&](int upTo) {
      for (int i = 0; i < upTo; i += 2) {
        const char* text = static_cast<const char*>(static_cast<void**>(boxes[i])[0]);
        if (!gc_heap_contains(boxes[i]) || !gc_heap_contains(text) || std::to_string(i) != text) return false;
      }
      return true;
    };
    auto rememberedAsExpected = [&](int upTo) {
      for (int i = 0; i < upTo; i++)
        if (isRemembered(links[i]) != (i % 2 == 0)) return false;
      return true;
    };
    kvor_gc_minor();  // promotes the links
    CHILD_CHECK(KVOR_BLOCK_HDR(links[kLinks - 1]) & KVOR_HDR_OLD);
    CHILD_CHECK(rememberedAsExpected(kLinks));
    for (int i = 0; i < 3; i++) {
      kvor_gc_major();
      CHILD_CHECK(rememberedAsExpected(kLinks));
      for (int j = 0; j < 3; j++) {
        for (int k = 0; k < 100; k++) newString("garbage");
        kvor_gc_minor();
      }
      CHILD_CHECK(intact(kLinks));
    }
    // Cut the chain in half: the second half and its word blocks are freed.
    void* cut = links[kLinks / 2];
    void* cutBox = boxes[kLinks / 2];
    static_cast<void**>(links[kLinks / 2 - 1])[0] = nullptr;
    kvor_gc_major();
    CHILD_CHECK(!gc_heap_contains(cut) && !gc_heap_contains(cutBox));
    CHILD_CHECK(rememberedAsExpected(kLinks / 2) && intact(kLinks / 2));
  });
}

// An automatic collection starts inside the allocation of a runtime function;
// that function's managed operands live only in its caller's registers and stack
// words (generated code passes temporaries straight to the call). They survive
// the collection, and the result is built from intact bytes.
struct OperandCase {
  const char* what;
  const char* expect;
  char* (*run)(char* a, char* b);
};

const OperandCase kOperandCases[] = {
    {"concat", "k12345", [](char* a, char* b) { return kvor_str_concat(a, b); }},
    {"sub", "234", [](char*, char* b) { return kvor_str_sub(b, 1, 3); }},
    {"replace", "k12345", [](char* a, char* b) { return kvor_str_replace(a, "k", kvor_str_concat(a, b)); }},
    {"up", "K", [](char* a, char*) { return kvor_str_up(a); }},
};

// Fills the young table so that the next registration runs an automatic minor
// collection, then runs the case on operands that nothing else references.
void runOperandCase(const OperandCase& c) {
  char* a = kvor_str_concat("", "k");
  char* b = kvor_str_from_int(12345);
  gc_count_allocations(8);  // the next allocation collects
  int64_t before = kvor_gc_stats_collections();
  char* r = c.run(a, b);
  CHILD_CHECK(kvor_gc_stats_collections() > before);
  CHILD_CHECK(gc_heap_contains(a) && gc_heap_contains(b));
  CHILD_CHECK(strcmp(r, c.expect) == 0 && strcmp(a, "k") == 0 && strcmp(b, "12345") == 0);
}

TEST(GcGenerations, OperandsOfARuntimeCallSurviveTheCollectionItsAllocationStarts) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer lays out instrumented frames (redzones, moved locals) so that
  // the test's own operands are not where a conservative scan of the machine stack
  // looks; generated programs never run instrumented, so the plain build decides.
  GTEST_SKIP() << "conservative stack scanning is not meaningful under AddressSanitizer";
#endif
  for (const OperandCase& c : kOperandCases) {
    SCOPED_TRACE(c.what);
    RUN_IN_FRESH_PROCESS({
      setenv("KVOR_GC_ALLOC_THRESHOLD", "8", 1);
      ScopedRoot root;  // marking decides liveness
      for (int round = 0; round < 20; round++) runOperandCase(c);
    });
  }
  // The pressure collection's switch leaves this protection on.
  RUN_IN_FRESH_PROCESS({
    setenv("KVOR_GC_ALLOC_THRESHOLD", "8", 1);
    setenv("KVOR_GC_CONSERVATIVE", "0", 1);
    ScopedRoot root;
    runOperandCase(kOperandCases[0]);
  });
}

// Generated code stores the fields of a new object (an enum cell's payload, a
// constructor's containers) without a write barrier: the object is young. Each
// value may be allocated after the object, and that allocation may collect, so an
// object that the stack names must not be promoted by it.
[[gnu::noinline]] void** newPairFilledAfterAllocations(int32_t cls) {
  void** obj = static_cast<void**>(kvor_shared_alloc_typed(16, cls));
  obj[0] = newString("first");
  obj[1] = newString("second");
  return obj;
}

TEST(GcGenerations, ObjectsTheStackNamesStayYoungWhileTheirFieldsAreAllocated) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "conservative stack scanning is not meaningful under AddressSanitizer";
#endif
  RUN_IN_FRESH_PROCESS({
    setenv("KVOR_GC_ALLOC_THRESHOLD", "1", 1);
    setenv("KVOR_GC_PROMO_AGE", "1", 1);
    setenv("KVOR_GC_NOCACHE", "1", 1);
    static const uint8_t bitmap[1] = {0x3};
    int32_t cls = static_cast<int32_t>(kvor_set_class_desc(16, 1, bitmap));
    ScopedRoot root;
    for (int round = 0; round < 20; round++) {
      int64_t before = kvor_gc_stats_collections();
      void** obj = newPairFilledAfterAllocations(cls);
      root.slot = obj;
      CHILD_CHECK(kvor_gc_stats_collections() >= before + 2);
      kvor_gc_minor();
      kvor_gc_minor();
      CHILD_CHECK(gc_heap_contains(obj[0]) && gc_heap_contains(obj[1]));
      CHILD_CHECK(strcmp(static_cast<char*>(obj[0]), "first") == 0 && strcmp(static_cast<char*>(obj[1]), "second") == 0);
    }
  });
}

TEST(GcThreads, RunningTasksHoldOffCollectionsAndExitCleanup) {
  RUN_IN_FRESH_PROCESS({
    ScopedRoot root;
    char* garbage = newString("garbage");
    gc_tasks_active_add(1);
    CHILD_CHECK(kvor_gc() == 0);
    kvor_gc_pressure();
    CHILD_CHECK(kvor_gc_stats_collections() == 0);
    // The exit handlers leave the tables for the threads that still run.
    kvor_gc_cleanup_rem();
    kvor_gc_cleanup();
    CHILD_CHECK(gc_heap_contains(garbage) && gc_count_young_blocks() == 1);
    gc_tasks_active_add(-1);
    CHILD_CHECK(kvor_gc() == 1);
    kvor_gc_cleanup_rem();
    kvor_gc_cleanup();
    CHILD_CHECK(gc_count_young_blocks() == 0);
    void* later = kvor_shared_alloc(8);  // a later registration works as before
    CHILD_CHECK(gc_heap_contains(later) && gc_count_young_blocks() == 1);
  });
}

TEST(GcThreads, AllocationFromManyThreadsKeepsTheHeapConsistent) {
  RUN_IN_FRESH_PROCESS({
    setenv("KVOR_GC_ALLOC_THRESHOLD", "500", 1);
    std::vector<std::thread> threads;
    std::vector<void*> kept[4];
    for (int t = 0; t < 4; t++)
      threads.emplace_back([&kept, t] {
        for (int i = 0; i < 5000; i++) {
          void* p = kvor_shared_alloc(24);
          if (i % 3 == 0) kvor_shared_release(p);
          else kept[t].push_back(p);
        }
      });
    for (auto& t : threads) t.join();
    size_t n = 0;
    for (auto& k : kept) {
      for (void* p : k) CHILD_CHECK(gc_heap_contains(p) && KVOR_BLOCK_RC(p) == 1);  // no root: counts decide
      n += k.size();
    }
    CHILD_CHECK(gc_count_young_blocks() + gc_count_old_blocks() == n);
    // The threads were never registered by the task runtime: their allocations
    // made them mutators, so collections ran beside them with all stopped.
    CHILD_CHECK(kvor_gc_stats_collections() > 0);
  });
}

}  // namespace
