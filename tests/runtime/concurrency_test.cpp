// Worker pool, tasks, parallel regions and synchronisation objects of the runtime.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "runtime_api.h"

namespace {

// Packs the words into a malloc block that a task reads back as its env. An empty list still
// allocates one word, so the size passed to malloc is never zero. The tests pass the block on when
// spawning and do not free it themselves.
int64_t *envOf(std::initializer_list<int64_t> words) {
  auto *env = static_cast<int64_t *>(malloc(sizeof(int64_t) * (words.size() ? words.size() : 1)));
  size_t i = 0;
  for (int64_t w : words) env[i++] = w;
  return env;
}

// Checks that a thread calling `wait` stays blocked until this one calls `release`.
void expectBlocksUntilReleased(const std::function<void()> &wait, const std::function<void()> &release) {
  // Atomic because the waiting thread writes it while this one reads it.
  std::atomic<bool> passed{false};
  std::thread w([&] {
    wait();
    passed = true;
  });
  // Gives the new thread time to reach its wait. A thread that starts late cannot fail the test,
  // because `passed` is then still false; only a wait that returns too early can.
  kvor_sleep_ms(20);
  EXPECT_FALSE(passed.load());
  // Must come before the join: the other thread can finish only after the release, so joining
  // first would hang.
  release();
  w.join();
  EXPECT_TRUE(passed.load());
}

// Result goes out through the pointer and the input is word 0 of env, so envOf({21}) gives 42.
void doubleTask(void *env, int64_t *result) { *result = static_cast<int64_t *>(env)[0] * 2; }

// Each task gets its own index and must return twice that index through its own handle.
TEST(Tasks, HundredThousandTasksAllReturnTheirResults) {
  const int n = 100000;
  std::vector<void *> handles(n);
  for (int i = 0; i < n; i++) handles[i] = kvor_spawn_task_ex(doubleTask, envOf({i}));
  int64_t sum = 0;
  bool allRight = true;
  for (int i = 0; i < n; i++) {
    int64_t r = kvor_wait_task(handles[i]);
    // Checked per handle because the sum alone would miss two results that were swapped. One flag
    // replaces a hundred thousand separate expectations.
    allRight = allRight && r == 2LL * i;
    sum += r;
  }
  EXPECT_TRUE(allRight);
  // Twice the sum 0 + 1 + ... + (n - 1) is n * (n - 1), here 9999900000. That does not fit in 32
  // bits, hence the int64_t operand.
  EXPECT_EQ(sum, int64_t(n) * (n - 1));
  kvor_join_tasks();
}

// The same bounds show in the start-up cases below, where a request for 20 workers ends up as 8.
TEST(Tasks, WorkerCountWithinLimits) {
  int64_t n = kvor_worker_count();
  EXPECT_GE(n, 1);
  EXPECT_LE(n, 8);
}

// Starts at -1, which is neither answer expected of kvor_task_iscancelled, so a task that never
// stored its reading can be told from one that saw 0.
std::atomic<int> gCancelSeen{-1};

// Env word 0 points to a gate owned by the test. The task spins until it opens and only then reads
// its cancel flag, so the reading cannot come before the cancellation.
void waitForCancel(void *env, int64_t *result) {
  auto *gate = static_cast<std::atomic<int> **>(env)[0];
  while (gate->load() == 0) std::this_thread::yield();
  gCancelSeen = static_cast<int>(kvor_task_iscancelled());
  *result = 1;
}

// Cancelling only raises a flag: the task still runs to its end and returns 1, whether or not it
// had started when it was cancelled.
TEST(Tasks, CancellationIsSeenByTheTaskAndNotOutside) {
  EXPECT_EQ(kvor_task_iscancelled(), 0);
  kvor_cancel_task(nullptr); // ignored
  // Lives on this stack frame while the task reads it through env, so the wait below has to return
  // before the test does.
  std::atomic<int> gate{0};
  auto *env = static_cast<std::atomic<int> **>(malloc(sizeof(void *)));
  env[0] = &gate;
  void *t = kvor_spawn_task_ex(waitForCancel, env);
  // Cancel first, open the gate second. In the other order the task could read its flag before it
  // was raised.
  kvor_cancel_task(t);
  gate = 1;
  EXPECT_EQ(kvor_wait_task(t), 1);
  EXPECT_EQ(gCancelSeen.load(), 1);
  kvor_join_tasks();
}

// ---- regions and joins inside tasks ----

std::atomic<int> gRegionWork{0};

// Does not touch env, which is why it can be spawned with a null one.
void countOne(void *, int64_t *result) {
  gRegionWork++;
  *result = 1;
}

TEST(Regions, JoinWaitsForEveryTaskOfTheRegion) {
  kvor_region_join(); // no open region: nothing to do
  kvor_region_begin();
  kvor_region_join(); // an empty region returns at once
  // The counter is a global, so it is cleared before the region whose tasks it counts.
  gRegionWork = 0;
  kvor_region_begin();
  for (int i = 0; i < 500; i++) kvor_spawn_task_ex(countOne, nullptr);
  kvor_region_join();
  // Read before kvor_join_tasks, so only the region's own join can have waited for the 500 tasks.
  EXPECT_EQ(gRegionWork.load(), 500);
  kvor_join_tasks();
}

// A task that opens a parallel region and then joins every task it spawned.
void nestedParallel(void *env, int64_t *result) {
  // With width 8 the children give 2 * (0 + ... + 7) = 56 and the late task gives 2000, so the
  // result is 2056.
  int64_t width = static_cast<int64_t *>(env)[0];
  kvor_region_begin();
  std::vector<void *> kids;
  for (int64_t i = 0; i < width; i++) kids.push_back(kvor_spawn_task_ex(doubleTask, envOf({i})));
  kvor_region_join();
  // A join inside a task waits for this task's own children and must neither
  // wait for the task itself nor free handles that are still in use.
  void *late = kvor_spawn_task_ex(doubleTask, envOf({1000}));
  kvor_join_tasks();
  int64_t sum = kvor_wait_task(late);
  // These handles are used after both the region join and the task join, so neither may have
  // released them.
  for (void *k : kids) sum += kvor_wait_task(k);
  *result = sum;
}

TEST(Regions, RegionsAndJoinsInsideTasksComplete) {
  // Many more nesting tasks than workers: joiners must not pile other tasks'
  // regions onto their own stack (the 33rd open region ends the program).
  const int outer = 200;
  std::vector<void *> handles;
  kvor_region_begin();
  for (int i = 0; i < outer; i++) handles.push_back(kvor_spawn_task_ex(nestedParallel, envOf({8})));
  kvor_region_join();
  // Every outer task must return 2056. A lost child, or a handle released too early, would show up
  // in its sum.
  for (void *h : handles) EXPECT_EQ(kvor_wait_task(h), 2000 + 2 * (0 + 1 + 2 + 3 + 4 + 5 + 6 + 7));
  kvor_join_tasks();
}

// The limit is on regions open at one time, not on how many were ever opened: the 32 begins are
// matched by 32 joins before the failing case starts again from zero.
TEST(RegionsDeathTest, ThirtyThirdNestedRegionEndsTheProgram) {
  // In this style the child re-executes the test binary instead of continuing from a fork, so it
  // does not inherit the state of a process that already has threads. The child also runs the
  // lines that precede EXPECT_EXIT.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int i = 0; i < 32; i++) kvor_region_begin(); // 32 nested regions work
  for (int i = 0; i < 32; i++) kvor_region_join();
  EXPECT_EXIT(
      {
        for (int i = 0; i < 33; i++) kvor_region_begin();
      },
      testing::ExitedWithCode(1), "kvor: profundidade de 'parallel' aninhado excede 32");
}

// ---- pool start-up warnings (each case in a fresh process) ----

struct PoolEnvCase {
  // Null in this field or the next leaves that variable as the environment has it; an empty string
  // sets it to an empty value.
  const char *workers;
  const char *maxTasks;
  // A regular expression searched for within the child's stderr. Only patterns with both ^ and $
  // pin down the whole output.
  const char *stderrPattern;
};

class PoolStartDeathTest : public testing::TestWithParam<PoolEnvCase> {};

TEST_P(PoolStartDeathTest, EnvironmentIsReadAndReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const PoolEnvCase &c = GetParam();
  // The variables are set before kvor_worker_count, the child's first call into the runtime, since
  // the pool reads them when it starts.
  EXPECT_EXIT(
      {
        if (c.workers) setenv("KVOR_WORKERS", c.workers, 1);
        if (c.maxTasks) setenv("KVOR_MAX_TASKS", c.maxTasks, 1);
        int64_t n = kvor_worker_count();
        fprintf(stderr, "count=%lld\n", (long long)n);
        exit(0);
      },
      testing::ExitedWithCode(0), c.stderrPattern);
}

// The cases cover a count taken as given (1), one cut to the maximum (20 becomes 8), and text,
// zero or trailing characters, which are reported and replaced by a default of 2 to 8. For
// KVOR_MAX_TASKS, 15 is refused and 512 used instead, while 16 is the smallest value shown to
// pass. The last case expects neither a pool line nor a complaint about the empty value.
INSTANTIATE_TEST_SUITE_P(
    Cases, PoolStartDeathTest,
    testing::Values(
        PoolEnvCase{"1", nullptr, "^kvor: pool com 1 worker\\(s\\)\ncount=1\n$"},
        PoolEnvCase{"20", nullptr, "^kvor: pool com 8 worker\\(s\\)\ncount=8\n$"},
        PoolEnvCase{"abc", nullptr, "^kvor: KVOR_WORKERS inválida \\('abc'\\); usando [2-8]\nkvor: pool com [2-8] worker"},
        PoolEnvCase{"0", nullptr, "^kvor: KVOR_WORKERS inválida \\('0'\\); usando [2-8]\n"},
        PoolEnvCase{"3x", nullptr, "^kvor: KVOR_WORKERS inválida \\('3x'\\)"},
        PoolEnvCase{"2", "15", "^kvor: pool com 2 worker\\(s\\)\nkvor: KVOR_MAX_TASKS invalida \\('15'\\); usando 512\ncount=2\n$"},
        PoolEnvCase{"2", "16", "^kvor: pool com 2 worker\\(s\\)\ncount=2\n$"},
        PoolEnvCase{nullptr, "", "^count=[2-8]\n$"}));

// Event shared by the tasks that run blockOnGate. They get no env, so it must be assigned before
// any of them is spawned.
void *gGate;

void blockOnGate(void *, int64_t *result) {
  kvor_event_wait(gGate);
  *result = 7;
}

// Returns the kernel's id of the thread that ran the task, which lets a test tell a worker from
// the waiting thread.
void recordThread(void *, int64_t *result) { *result = static_cast<int64_t>(syscall(SYS_gettid)); }

// No task can finish before the gate is set, and that happens only after all 100 are spawned. Two
// workers hold at most two, so some 98 stay queued against a setting of 16, and a spawn that
// waited for room would hang. Each task returns 7, hence 700; a lost task would change the sum or
// hang the wait.
TEST(PoolGrowthDeathTest, SmallRingGrowsAndRunsEveryTaskOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("KVOR_WORKERS", "2", 1);
        setenv("KVOR_MAX_TASKS", "16", 1);
        gGate = kvor_event_new();
        std::vector<void *> hs;
        for (int i = 0; i < 100; i++) hs.push_back(kvor_spawn_task_ex(blockOnGate, nullptr));
        kvor_event_set(gGate);
        int64_t sum = 0;
        for (void *h : hs) sum += kvor_wait_task(h);
        kvor_join_tasks();
        exit(sum == 700 ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
}

// With the single worker stuck on the gate, the wait for b can return only if the waiting thread
// runs b itself. The gate is opened after that wait, so a runtime that just slept there would
// hang.
TEST(PoolGrowthDeathTest, WaitingOnAQueuedTaskRunsItOnTheWaitingThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("KVOR_WORKERS", "1", 1);
        gGate = kvor_event_new();
        void *blocker = kvor_spawn_task_ex(blockOnGate, nullptr);
        while (true) { // wait until the only worker is busy with the blocker
          kvor_sleep_ms(1);
          void *probe = kvor_spawn_task_ex(recordThread, nullptr);
          // A probe that reports this thread's own id was run by the wait and not by the worker.
          // Any other id means the worker was still free to take it, so the loop tries again.
          if (kvor_wait_task(probe) == static_cast<int64_t>(syscall(SYS_gettid))) break;
        }
        void *a = kvor_spawn_task_ex(recordThread, nullptr);
        void *b = kvor_spawn_task_ex(recordThread, nullptr);
        int64_t tb = kvor_wait_task(b); // queued behind a: runs here at once
        kvor_event_set(gGate);
        int ok = tb == static_cast<int64_t>(syscall(SYS_gettid)) && kvor_wait_task(blocker) == 7 &&
                 kvor_wait_task(a) != 0;
        kvor_join_tasks();
        exit(ok ? 0 : 2);
      },
      testing::ExitedWithCode(0), "pool com 1 worker");
}

// ---- scheduling: nested spawns, stealing, waiting ----

constexpr int kOuter = 64;
constexpr int kInner = 100;
// One counter per inner task, indexed by outer * kInner + inner: inner task 5 of outer task 2
// counts at 205.
std::atomic<int> gRuns[kOuter * kInner];

void countRun(void *env, int64_t *result) {
  int64_t idx = static_cast<int64_t *>(env)[0];
  gRuns[idx]++;
  *result = idx;
}

// Spawns kInner tasks, awaits every other one and leaves the rest to its join.
void spawnInner(void *env, int64_t *result) {
  // Each outer task owns a separate range of indices, so outer task 2 covers 200 to 299 and no two
  // of them share a counter.
  int64_t base = static_cast<int64_t *>(env)[0] * kInner;
  std::vector<void *> kids;
  for (int64_t i = 0; i < kInner; i++) kids.push_back(kvor_spawn_task_ex(countRun, envOf({base + i})));
  int64_t sum = 0;
  // Only even offsets enter the sum. The odd ones are never awaited by handle, so the join below
  // is what guarantees that they ran.
  for (int64_t i = 0; i < kInner; i += 2) sum += kvor_wait_task(kids[i]);
  kvor_join_tasks();
  *result = sum;
}

TEST(TaskScheduling, TasksSpawnedFromManyTasksRunExactlyOnce) {
  for (auto &r : gRuns) r = 0;
  std::vector<void *> outer;
  for (int64_t o = 0; o < kOuter; o++) outer.push_back(kvor_spawn_task_ex(spawnInner, envOf({o})));
  int64_t expected = 0, got = 0;
  for (int64_t o = 0; o < kOuter; o++) {
    // Mirrors the even offsets that spawnInner awaits: outer task 0 gives 0 + 2 + ... + 98 = 2450,
    // and each later one adds 5000 more than the one before.
    for (int64_t i = 0; i < kInner; i += 2) expected += o * kInner + i;
    got += kvor_wait_task(outer[o]);
  }
  kvor_join_tasks();
  EXPECT_EQ(got, expected);
  int wrong = 0;
  // Comparing with 1 catches a task that never ran (0) as well as one that ran twice (2).
  for (auto &r : gRuns) wrong += r.load() != 1;
  EXPECT_EQ(wrong, 0);
}

std::atomic<int> gArrived{0};
// A plain integer that the tasks read without a lock, so it has to be set before the first of them
// is spawned.
int64_t gParties = 0;

// Returns only once gParties tasks arrived: each needs a thread of its own.
void rendezvous(void *, int64_t *result) {
  gArrived++;
  while (gArrived.load() < gParties) std::this_thread::yield();
  *result = 1;
}

// Waits for its children while they wait for each other, so it completes only if all gParties of
// them are running at the same moment on different threads.
void fanOut(void *, int64_t *result) {
  std::vector<void *> kids;
  for (int64_t i = 0; i < gParties; i++) kids.push_back(kvor_spawn_task_ex(rendezvous, nullptr));
  int64_t sum = 0;
  for (void *k : kids) sum += kvor_wait_task(k);
  *result = sum;
}

TEST(TaskSchedulingDeathTest, IdleWorkersTakeTasksQueuedByABusyOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Every child lands in the queue of the worker running fanOut, which runs
        // at most one of them itself: the others finish only if the three other
        // workers take them.
        setenv("KVOR_WORKERS", "4", 1);
        gParties = kvor_worker_count() - 1;
        int64_t got = kvor_wait_task(kvor_spawn_task_ex(fanOut, nullptr));
        kvor_join_tasks();
        exit(got == 3 && gParties == 3 ? 0 : 2);
      },
      testing::ExitedWithCode(0), "pool com 4 worker");
}

// A handle can be awaited again after its task has finished and gives the stored result each time,
// up to the final kvor_join_tasks.
TEST(TaskScheduling, AwaitingAFinishedOrBlockedTaskGivesItsResult) {
  void *t = kvor_spawn_task_ex(doubleTask, envOf({21}));
  EXPECT_EQ(kvor_wait_task(t), 42);
  EXPECT_EQ(kvor_wait_task(t), 42); // finished: the same result again
  gGate = kvor_event_new();
  void *blocked = kvor_spawn_task_ex(blockOnGate, nullptr);
  // The waiter sleeps on the running task until it finishes.
  expectBlocksUntilReleased([&] { EXPECT_EQ(kvor_wait_task(blocked), 7); }, [] { kvor_event_set(gGate); });
  EXPECT_EQ(kvor_wait_task(blocked), 7);
  kvor_join_tasks();
}

// The task has no catch of its own, so the throw leaves it.
void throwingTask(void *, int64_t *) { kvor_throw(3); }

std::atomic<bool> gHold{true};

// Keeps its worker busy up to the end of the process.
void holdWorker(void *, int64_t *) {
  while (gHold.load()) std::this_thread::yield();
}

// The held worker leaves the throwing task to the waiting thread, which runs it on top of a stack
// that has a catch frame pushed. The throw must end the program with code 1 instead of landing in
// that frame. Reaching the print, by a catch or by a normal return, exits with 0 and fails the
// test.
TEST(TaskSchedulingDeathTest, ThrowLeavingATaskRunInlineIsNotCaughtByTheWaiter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("KVOR_WORKERS", "1", 1);
        kvor_spawn_task_ex(holdWorker, nullptr); // the only worker takes it first
        void *t = kvor_spawn_task_ex(throwingTask, nullptr);
        kvor_exc_frame *rec = kvor_exc_new();
        kvor_exc_push(rec);
        if (kvor_exc_begin(rec) == 0) kvor_wait_task(t);
        fprintf(stderr, "caught by the waiter\n");
        exit(0);
      },
      testing::ExitedWithCode(1), "throw sem 'catch' ativo \\(lançado numa task\\)");
}

// ---- cooperative tasks ----

int32_t coopReturn(int64_t a, int64_t b) { return static_cast<int32_t>(a + b); }

// Each run returns the result of one task, newest first: 10 + 20 = 30, then 1 + 2 = 3, then 0 once
// none is left.
TEST(CoopTasks, RunRunsOnlyTheNewestWhenNoneYields) {
  EXPECT_EQ(kvor_async_yield(), 0); // no cooperative task running
  EXPECT_NE(kvor_coop_spawn(coopReturn, 1, 2), nullptr);
  EXPECT_NE(kvor_coop_spawn(coopReturn, 10, 20), nullptr);
  EXPECT_EQ(kvor_coop_run(), 30);
  EXPECT_EQ(kvor_coop_run(), 3);
  EXPECT_EQ(kvor_coop_run(), 0);
}

// ---- channels ----

TEST(Channels, SendOnAFullChannelWaitsForAReceiveAndOrderIsKept) {
  // A capacity below 1 holds one item.
  for (int64_t capacity : {0, 1, 3}) {
    void *ch = kvor_channel_new(capacity);
    // The number of sends that must succeed without blocking. Capacities 0 and 1 are both expected
    // to hold one item.
    const int64_t holds = capacity < 1 ? 1 : capacity;
    for (int round = 0; round < 3; round++) { // the ring wraps around between rounds
      for (int64_t i = 0; i < holds; i++) kvor_channel_send(ch, round * 100 + i);
      // The channel is full here, so one more send has to wait until the receive takes the oldest
      // item. With capacity 3 in round 1, 100 to 102 are stored, 103 waits, and receiving 100 lets
      // it in.
      expectBlocksUntilReleased([&] { kvor_channel_send(ch, round * 100 + holds); },
                                [&] { EXPECT_EQ(kvor_channel_receive(ch), round * 100); });
      // Takes the rest, including the item that was blocked, and leaves the channel empty for the
      // next round. Each round passes holds + 1 items, so for capacity 3 the starting slot moves
      // by one.
      for (int64_t i = 1; i <= holds; i++) EXPECT_EQ(kvor_channel_receive(ch), round * 100 + i);
    }
  }
}

TEST(Channels, FastProducerStaysWithinCapacityOfASlowConsumer) {
  const int64_t capacity = 4, items = 20000;
  void *ch = kvor_channel_new(capacity);
  std::atomic<int64_t> sent{0};
  std::thread producer([&] {
    for (int64_t i = 0; i < items; i++) {
      kvor_channel_send(ch, i);
      // Counted after the send returns, so the counter may lag behind the channel but never runs
      // ahead of it, and a correct channel cannot fail the bound below.
      sent++;
    }
  });
  int64_t misordered = 0, maxAhead = 0;
  for (int64_t i = 0; i < items; i++) {
    if (i % 64 == 0) std::this_thread::yield(); // a slower consumer
    // With one producer and one consumer the items must arrive exactly in the order sent.
    if (kvor_channel_receive(ch) != i) misordered++;
    // Once item i is taken, at most `capacity` more can have been sent.
    maxAhead = std::max(maxAhead, sent.load() - (i + 1));
  }
  producer.join();
  EXPECT_EQ(misordered, 0);
  EXPECT_LE(maxAhead, capacity);
}

// Tasks that outnumber the workers and wait for each other through full and empty
// channels: 4 producers, 3 consumers and a collector over channels of capacity 3 and
// 5, then a 3-stage pipeline over channels of capacity 2, all on 2 workers.
void *gStage[3];
// Four producers make 2000 items; the consumers' shares in the test below have to add up to that.
constexpr int64_t kPerProducer = 500;

// Producer id sends id * 500 + 1 to id * 500 + 500, so the four together send each number from 1
// to 2000 once.
void produceInto(void *env, int64_t *result) {
  int64_t id = static_cast<int64_t *>(env)[0];
  for (int64_t i = 0; i < kPerProducer; i++) kvor_channel_send(gStage[0], id * kPerProducer + i + 1);
  *result = 0;
}

// Takes a fixed number of items, since nothing marks the end of the stream. Counts that exceeded
// the items sent would leave a consumer blocked forever.
void consumeFrom(void *env, int64_t *result) {
  int64_t count = static_cast<int64_t *>(env)[0];
  for (int64_t i = 0; i < count; i++) kvor_channel_send(gStage[1], kvor_channel_receive(gStage[0]) * 2);
  *result = 0;
}

// The doubled numbers 1 to total add up to total * (total + 1), which is 4002000 for 2000 items.
void collect(void *env, int64_t *result) {
  int64_t count = static_cast<int64_t *>(env)[0], sum = 0;
  for (int64_t i = 0; i < count; i++) sum += kvor_channel_receive(gStage[1]);
  *result = sum;
}

// Reads from channel `stage` and writes to the one after it, so with three channels only stages 0
// and 1 are valid.
void pipeStage(void *env, int64_t *result) {
  int64_t stage = static_cast<int64_t *>(env)[0];
  for (int64_t i = 0; i < 1000; i++) kvor_channel_send(gStage[stage + 1], kvor_channel_receive(gStage[stage]) + 1);
  *result = 0;
}

// The readers are spawned before the producers, so both workers can be blocked on empty channels
// while the tasks that would fill them are still queued. The consumers take 700 + 700 + 600 = 2000
// items. The first join ends every user of the old channels before gStage is overwritten. In the
// pipeline each of the 1000 items gains 1 per stage, so the sum is 499500 + 2000 = 501500.
TEST(ChannelsDeathTest, BlockedTasksOutnumberingTheWorkersAllFinish) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("KVOR_WORKERS", "2", 1);
        gStage[0] = kvor_channel_new(3);
        gStage[1] = kvor_channel_new(5);
        const int64_t total = 4 * kPerProducer;
        void *collector = kvor_spawn_task_ex(collect, envOf({total}));
        for (int64_t c = 0; c < 3; c++) kvor_spawn_task_ex(consumeFrom, envOf({c < 2 ? 700 : total - 1400}));
        for (int64_t p = 0; p < 4; p++) kvor_spawn_task_ex(produceInto, envOf({p}));
        const bool fanOk = kvor_wait_task(collector) == total * (total + 1);
        kvor_join_tasks();
        for (auto &ch : gStage) ch = kvor_channel_new(2);
        void *stages[2];
        for (int64_t s = 0; s < 2; s++) stages[s] = kvor_spawn_task_ex(pipeStage, envOf({s}));
        int64_t sum = 0;
        void *feeder = kvor_spawn_task_ex(
            [](void *, int64_t *r) {
              for (int64_t i = 0; i < 1000; i++) kvor_channel_send(gStage[0], i);
              *r = 0;
            },
            nullptr);
        for (int64_t i = 0; i < 1000; i++) sum += kvor_channel_receive(gStage[2]);
        kvor_wait_task(feeder);
        for (void *h : stages) kvor_wait_task(h);
        kvor_join_tasks();
        exit(fanOk && sum == 999 * 1000 / 2 + 2 * 1000 && kvor_worker_count() == 2 ? 0 : 2);
      },
      testing::ExitedWithCode(0), "pool com 2 worker");
}

TEST(Channels, ContendedChannelLosesAndDuplicatesNothing) {
  const int producers = 4, consumers = 4, perProducer = 20000;
  const int total = producers * perProducer;
  void *ch = kvor_channel_new(2);
  std::vector<std::atomic<int>> seen(total);
  std::vector<std::thread> threads;
  // Each producer needs its own copy of p, because the loop changes the variable while the threads
  // run. Producer p sends p * 20000 + i, so all values differ.
  for (int p = 0; p < producers; p++)
    threads.emplace_back([&, p] {
      for (int i = 0; i < perProducer; i++) kvor_channel_send(ch, p * perProducer + i);
    });
  std::atomic<int> received{0};
  for (int c = 0; c < consumers; c++)
    threads.emplace_back([&] {
      // The total divides evenly among the consumers. If it did not, some items would stay unread,
      // and a producer could block forever on a channel of capacity 2.
      for (int i = 0; i < total / consumers; i++) {
        int64_t v = kvor_channel_receive(ch);
        // The range check keeps a corrupt value from indexing outside the vector; it then shows up
        // as a missing count.
        if (v >= 0 && v < total) seen[v]++;
        received++;
      }
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(received.load(), total);
  int wrong = 0;
  for (auto &s : seen) wrong += s.load() != 1;
  EXPECT_EQ(wrong, 0);
}

TEST(Channels, ReceiveBlocksUntilASendArrives) {
  void *ch = kvor_channel_new(1);
  // -1 is never sent, so it means that the receive has not returned.
  std::atomic<int64_t> got{-1};
  std::thread r([&] { got = kvor_channel_receive(ch); });
  kvor_sleep_ms(20);
  EXPECT_EQ(got.load(), -1);
  kvor_channel_send(ch, 99);
  r.join();
  EXPECT_EQ(got.load(), 99);
}

// The patterns are anchored at both ends, so the message must be the only output.
TEST(ChannelsDeathTest, NullChannelEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(kvor_channel_send(nullptr, 1), testing::ExitedWithCode(1), "^kvor: Send em channel nulo\n$");
  EXPECT_EXIT(kvor_channel_receive(nullptr), testing::ExitedWithCode(1), "^kvor: Receive em channel nulo\n$");
}

// ---- barriers, events, semaphores, mutexes, condition variables ----

TEST(Barriers, ThreePartiesTwoCycles) {
  void *b = kvor_barrier_new(3);
  std::atomic<int> phase1{0}, phase2{0};
  std::atomic<bool> earlyPass{false};
  std::vector<std::thread> ts;
  for (int i = 0; i < 3; i++)
    ts.emplace_back([&] {
      phase1++;
      kvor_barrier_wait(b);
      // Each thread counts itself before it waits, so after the barrier the count must be 3 for
      // everyone. It no longer changes after that, which makes a late read harmless. The second
      // wait repeats this to show that the barrier can be used again.
      if (phase1.load() != 3) earlyPass = true;
      phase2++;
      kvor_barrier_wait(b);
      if (phase2.load() != 3) earlyPass = true;
    });
  for (auto &t : ts) t.join();
  EXPECT_FALSE(earlyPass.load());
  // Destroyed only after all threads are joined, so none can still be inside a wait.
  kvor_barrier_destroy(b);
  kvor_barrier_destroy(nullptr);
}

TEST(Events, SetStaysSetUntilReset) {
  void *e = kvor_event_new();
  std::atomic<int> woke{0};
  std::vector<std::thread> ts;
  // Three waiters and a single set: the event must wake them all, not just one.
  for (int i = 0; i < 3; i++) ts.emplace_back([&] {
    kvor_event_wait(e);
    woke++;
  });
  kvor_sleep_ms(20);
  EXPECT_EQ(woke.load(), 0);
  kvor_event_set(e);
  for (auto &t : ts) t.join();
  EXPECT_EQ(woke.load(), 3);
  kvor_event_wait(e); // still set: returns at once
  kvor_event_reset(e);
  expectBlocksUntilReleased([&] { kvor_event_wait(e); }, [&] { kvor_event_set(e); });
  kvor_event_destroy(e);
}

TEST(Semaphores, CountsUnits) {
  void *s = kvor_semaphore_new(2);
  kvor_semaphore_wait(s);
  kvor_semaphore_wait(s);
  // Both units are taken, so the third wait needs the signal.
  expectBlocksUntilReleased([&] { kvor_semaphore_wait(s); }, [&] { kvor_semaphore_signal(s); });
  kvor_semaphore_destroy(s);
}

TEST(SemaphoresDeathTest, NegativeInitialCountFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(kvor_semaphore_new(-1), testing::ExitedWithCode(1), "^kvor: falha ao criar semaphore\n$");
}

// The 257th event no longer fits in the table. `last` is that one, so setting it and waiting on it
// shows that an untracked event still works.
TEST(HandleTrackingDeathTest, OverflowIsReportedAndObjectsStillWork) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        void *last = nullptr;
        for (int i = 0; i < 257; i++) last = kvor_event_new(); // the table holds 256 (plus any earlier)
        kvor_event_set(last);
        kvor_event_wait(last);
        exit(0); // the exit handler releases the tracked objects
      },
      testing::ExitedWithCode(0), "kvor: handle track overflow \\(256\\); cleanup parcial");
}

TEST(Mutexes, RecursiveMutexAndConditionVariable) {
  void *m = kvor_mutex_new();
  void *cv = kvor_condvar_new();
  ASSERT_NE(m, nullptr);
  kvor_mutex_lock(m, 1);
  kvor_mutex_lock(m, 1); // the owner may lock again
  // Two locks and one unlock leave the mutex held once, and the final unlock is made by this
  // thread, its owner, inside the release step.
  kvor_mutex_unlock(m, 1);
  // Still held once: another thread waits until the last unlock.
  expectBlocksUntilReleased(
      [&] {
        kvor_mutex_lock(m, 1);
        kvor_mutex_unlock(m, 1);
      },
      [&] { kvor_mutex_unlock(m, 1); });
  // Needs no atomic, because both threads touch it only while holding m.
  int ready = 0;
  kvor_mutex_lock(m, 1);
  kvor_mutex_lock(m, 1); // a wait gives the mutex up however often it is held
  std::thread t([&] {
    kvor_mutex_lock(m, 1);
    ready = 1;
    kvor_condvar_signal(cv, 1);
    kvor_mutex_unlock(m, 1);
  });
  while (!ready) kvor_condvar_wait(cv, m, 1);
  // The wait hands the mutex back at its earlier depth of two, so two unlocks are needed;
  // destroying a mutex that is still held is a run-time error.
  kvor_mutex_unlock(m, 1);
  kvor_mutex_unlock(m, 1);
  // Joined before anything is destroyed, because the thread still has its own unlock to make after
  // signalling.
  t.join();
  kvor_condvar_broadcast(cv, 1);
  kvor_condvar_destroy(cv, 1);
  kvor_mutex_destroy(m, 1);
  // A new object may reuse the slot; its handle differs from the destroyed one.
  void *again = kvor_mutex_new();
  EXPECT_NE(again, m);
  kvor_mutex_lock(again, 1);
  kvor_mutex_unlock(again, 1);
  kvor_mutex_destroy(again, 1);
}

struct MutexMisuse {
  const char *name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*misuse)();
  const char *stderrPattern;
};

// The mutex handle travels as an integer in env word 0, and 12 is the line number the error must
// name.
void unlockFromAnotherTask(void *env, int64_t *result) {
  kvor_mutex_unlock(reinterpret_cast<void *>(static_cast<int64_t *>(env)[0]), 12);
  *result = 0;
}

const MutexMisuse kMutexMisuses[] = {
    {"unlock twice",
     [] {
       void *m = kvor_mutex_new();
       kvor_mutex_lock(m, 3);
       kvor_mutex_unlock(m, 4);
       kvor_mutex_unlock(m, 5);
     },
     "^kvor: mutex_unlock sem possuir o mutex \\(linha 5\\)\n$"},
    {"unlock never locked", [] { kvor_mutex_unlock(kvor_mutex_new(), 6); },
     "^kvor: mutex_unlock sem possuir o mutex \\(linha 6\\)\n$"},
    {"unlock from another thread",
     [] {
       void *m = kvor_mutex_new();
       kvor_mutex_lock(m, 1);
       std::thread([m] { kvor_mutex_unlock(m, 7); }).join();
     },
     "^kvor: mutex_unlock sem possuir o mutex \\(linha 7\\)\n$"},
    {"unlock from a task run by the holding thread",
     [] {
       void *m = kvor_mutex_new();
       kvor_mutex_lock(m, 1);
       // This task carries its 8 bytes of env inside its own block, and they must be filled in
       // before kvor_task_start lets it run. The unlock has to fail even when the waiting thread,
       // which locked the mutex, runs the task itself.
       void *t = kvor_task_new(unlockFromAnotherTask, 8);
       static_cast<int64_t *>(static_cast<void *>(reinterpret_cast<char *>(t) + KVOR_TASK_ENV_OFFSET))[0] =
           reinterpret_cast<int64_t>(m);
       kvor_wait_task(kvor_task_start(t));
     },
     "^kvor: mutex_unlock sem possuir o mutex \\(linha 12\\)\n$"},
    {"lock of handle 0", [] { kvor_mutex_lock(nullptr, 8); },
     "^kvor: mutex_lock em mutex inválido ou destruído \\(linha 8\\)\n$"},
    {"lock of a destroyed mutex",
     [] {
       void *m = kvor_mutex_new();
       kvor_mutex_destroy(m, 1);
       // Puts a live mutex in the slot again, so the old handle has to be refused for being stale
       // and not merely because the slot is empty.
       kvor_mutex_new(); // reuses the slot
       kvor_mutex_lock(m, 9);
     },
     "^kvor: mutex_lock em mutex inválido ou destruído \\(linha 9\\)\n$"},
    {"destroy twice",
     [] {
       void *m = kvor_mutex_new();
       kvor_mutex_destroy(m, 1);
       kvor_mutex_destroy(m, 10);
     },
     "^kvor: mutex_destroy em mutex inválido ou destruído \\(linha 10\\)\n$"},
    {"destroy of handle 0 without a line", [] { kvor_mutex_destroy(nullptr, 0); },
     "^kvor: mutex_destroy em mutex inválido ou destruído\n$"},
    {"destroy held",
     [] {
       void *m = kvor_mutex_new();
       kvor_mutex_lock(m, 1);
       kvor_mutex_destroy(m, 11);
     },
     "^kvor: mutex_destroy de um mutex travado \\(linha 11\\)\n$"},
    {"wait without holding the mutex", [] { kvor_condvar_wait(kvor_condvar_new(), kvor_mutex_new(), 13); },
     "^kvor: condvar_wait sem travar o mutex \\(linha 13\\)\n$"},
    {"a mutex handle as a condition", [] { kvor_condvar_signal(kvor_mutex_new(), 14); },
     "^kvor: condvar_signal em condvar inválido ou destruído \\(linha 14\\)\n$"},
    {"a condition handle as a mutex", [] { kvor_mutex_lock(kvor_condvar_new(), 15); },
     "^kvor: mutex_lock em mutex inválido ou destruído \\(linha 15\\)\n$"},
    {"broadcast on a destroyed condition",
     [] {
       void *c = kvor_condvar_new();
       kvor_condvar_destroy(c, 1);
       kvor_condvar_broadcast(c, 16);
     },
     "^kvor: condvar_broadcast em condvar inválido ou destruído \\(linha 16\\)\n$"},
    {"a forged handle", [] { kvor_mutex_lock(reinterpret_cast<void *>(0x7fff00001234), 17); },
     "^kvor: mutex_lock em mutex inválido ou destruído \\(linha 17\\)\n$"},
};

TEST(MutexesDeathTest, MisuseIsARunTimeErrorNamingTheLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const MutexMisuse &c : kMutexMisuses) {
    SCOPED_TRACE(c.name);
    // Every entry ends its process, so each runs in a child of its own and the loop goes on to the
    // next.
    EXPECT_EXIT(c.misuse(), testing::ExitedWithCode(1), c.stderrPattern);
  }
}

// ---- atomics and striped locks ----

TEST(Atomics, ResultsFollowTheContract) {
  int64_t w = 5;
  // Returns the value found, whether or not it swapped: 5 matches and becomes 9, while the next
  // call finds 9 instead of 4 and changes nothing. A caller detects success by comparing the
  // result with the expected value.
  EXPECT_EQ(kvor_atomic_cas_i64(&w, 5, 9), 5);
  EXPECT_EQ(w, 9);
  EXPECT_EQ(kvor_atomic_cas_i64(&w, 4, 1), 9);
  EXPECT_EQ(w, 9);
  // Add and subtract return the new value, not the old one: 9 + 3 = 12, then 12 - 2 = 10.
  EXPECT_EQ(kvor_atomic_add_i64(&w, 3), 12);
  EXPECT_EQ(kvor_atomic_sub_i64(&w, 2), 10);
  kvor_atomic_store_i64(&w, -4);
  EXPECT_EQ(kvor_atomic_load_i64(&w), -4);
}

TEST(Atomics, ConcurrentAddsAreNotLost) {
  int64_t counter = 0;
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; i++) ts.emplace_back([&] {
    for (int k = 0; k < 50000; k++) kvor_atomic_add_i64(&counter, 1);
  });
  for (auto &t : ts) t.join();
  EXPECT_EQ(kvor_atomic_load_i64(&counter), 200000);
}

// Lock blocks lock each object on its own: while this thread holds one address (and
// holds it again, reentrantly), another thread takes and leaves any other address,
// those 0x400 apart too (which a table of 64 locks chosen by address bits 4 to 9 would
// share); threads counting under one address exclude each other.
TEST(ObjectLocks, ExcludeOnlyTheSameObjectAndAreReentrantForTheirHolder) {
  // Static, so the lambda without captures can use it. The alignment makes the offsets 0x400,
  // 0x800 and 0xc00 agree with the held address in bits 4 to 9.
  alignas(1024) static char area[4096];
  kvor_lock_begin(area);
  kvor_lock_begin(area);
  std::thread other([] {
    // Starts at 1 because offset 0 is held by the main thread, which waits in join meanwhile;
    // taking it here would hang. Steps 64, 128 and 192 are the addresses 0x400 apart.
    for (int k = 1; k < 4096 / 16; k++) {
      kvor_lock_begin(area + 16 * k);
      kvor_lock_end(area + 16 * k);
    }
  });
  other.join();
  kvor_lock_end(area);
  kvor_lock_end(area);
  int64_t plain = 0;
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; i++) ts.emplace_back([&] {
    for (int k = 0; k < 20000; k++) {
      kvor_lock_begin(&plain);
      // A plain read and write on purpose: if two threads were inside at once, increments would be
      // lost and the total would fall short of 80000.
      plain = plain + 1;
      kvor_lock_end(&plain);
    }
  });
  for (auto &t : ts) t.join();
  EXPECT_EQ(plain, 80000);
}

} // namespace
