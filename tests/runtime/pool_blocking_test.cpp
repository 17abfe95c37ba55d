// The worker pool under tasks that block: however many wait on each other at once,
// all finish; the extra workers leave once idle; a worker that cannot be started ends
// the program with a message instead of leaving the others waiting. Each case runs in
// a fresh process with a pool of two workers, so every blocked task beyond two needs a
// worker the pool starts for it. Nothing here waits for a time to pass: a fault shows
// as a hang, which the test's time limit catches.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime_api.h"

namespace {

constexpr int64_t kTasks = 2000;

// Threads of this process, from /proc/self/status.
int threadsNow() {
  FILE *f = fopen("/proc/self/status", "r");
  int n = -1;
  char line[256];
  while (f && fgets(line, sizeof line, f))
    if (std::strncmp(line, "Threads:", 8) == 0) n = std::atoi(line + 8);
  if (f) fclose(f);
  return n;
}

void *noWork(void *) { return nullptr; }

// Threads of this process once it has started a thread: ThreadSanitizer starts a
// thread of its own at a program's first, which stays till the end.
int threadsOnceOneStarted() {
  pthread_t t;
  if (pthread_create(&t, nullptr, noWork, nullptr) == 0) pthread_join(t, nullptr);
  return threadsNow();
}

void *gMutex;
void *gCondition;
int64_t gArrived;
int64_t gExpected;
void *gArrivals;
void *gGo;

// Waits until every gate task has arrived: all of them are blocked at once.
void gate(void *env, int64_t *result) {
  kvor_mutex_lock(gMutex, 1);
  if (++gArrived == gExpected) kvor_condvar_broadcast(gCondition, 1);
  while (gArrived < gExpected) kvor_condvar_wait(gCondition, gMutex, 1);
  kvor_mutex_unlock(gMutex, 1);
  *result = static_cast<int64_t *>(env)[0];
}

// Announces itself, then waits for the main thread's Send.
void relay(void *env, int64_t *result) {
  const int64_t id = static_cast<int64_t *>(env)[0];
  kvor_channel_send(gArrivals, id);
  *result = kvor_channel_receive(gGo) - id;
}

int64_t *idEnv(int64_t id) {
  auto *env = static_cast<int64_t *>(malloc(sizeof(int64_t)));
  *env = id;
  return env;
}

// Spawns n gate tasks and gives the sum of their results.
int64_t runGates(int64_t n) {
  gMutex = kvor_mutex_new();
  gCondition = kvor_condvar_new();
  gArrived = 0;
  gExpected = n;
  std::vector<void *> tasks;
  for (int64_t i = 1; i <= n; i++) tasks.push_back(kvor_spawn_task_ex(gate, idEnv(i)));
  int64_t sum = 0;
  for (void *t : tasks) sum += kvor_wait_task(t);
  return sum;
}

// 2,000 gate tasks, then 2,000 relays, all blocked at once; then waits until only the
// pool's own two workers are left and reports.
void blockThousandsAndWatchThePoolShrink() {
  setenv("KVOR_WORKERS", "2", 1);
  const int before = threadsOnceOneStarted();
  const bool gatesOk = runGates(kTasks) == kTasks * (kTasks + 1) / 2;
  gArrivals = kvor_channel_new(1);
  gGo = kvor_channel_new(1);
  std::vector<void *> relays;
  for (int64_t i = 1; i <= kTasks; i++) relays.push_back(kvor_spawn_task_ex(relay, idEnv(i)));
  int64_t announced = 0;
  int64_t rest = 0;
  for (int64_t i = 0; i < kTasks; i++) announced += kvor_channel_receive(gArrivals);
  for (int64_t i = 0; i < kTasks; i++) kvor_channel_send(gGo, 1000000);
  for (void *t : relays) rest += kvor_wait_task(t);
  kvor_join_tasks();
  const bool relaysOk = announced == kTasks * (kTasks + 1) / 2 && rest == kTasks * 1000000 - announced;
  while (threadsNow() > before + 2) kvor_sleep_ms(10);
  fprintf(stderr, "gates %d relays %d workers %lld\n", gatesOk, relaysOk, static_cast<long long>(kvor_worker_count()));
  exit(0);
}

TEST(PoolBlockingDeathTest, TwoThousandTasksBlockedAtOnceAllFinishAndTheExtraWorkersLeave) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(blockThousandsAndWatchThePoolShrink(), testing::ExitedWithCode(0),
              "^kvor: pool com 2 worker\\(s\\)\ngates 1 relays 1 workers 2\n$");
}

// Blocked tasks come back after a wave: the workers of the first wave that left and
// those still idle serve the second alike.
TEST(PoolBlockingDeathTest, WavesOfBlockedTasksReuseAndRestartWorkers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("KVOR_WORKERS", "2", 1);
        bool ok = true;
        for (int64_t n = 150; n <= 400; n += 50) ok = ok && runGates(n) == n * (n + 1) / 2;
        kvor_join_tasks();
        fprintf(stderr, "waves %d\n", ok);
        exit(0);
      },
      testing::ExitedWithCode(0), "^kvor: pool com 2 worker\\(s\\)\nwaves 1\n$");
}

// With no room for another thread's stack, the worker a blocked task needs cannot
// start: the program ends with a message saying so rather than hanging.
// Leaves 64 MiB of address space beyond what the process maps now, then blocks 200
// tasks at once: their 8 MiB stacks do not fit.
void blockWithoutRoomForStacks() {
  setenv("KVOR_WORKERS", "2", 1);
  runGates(2); // the pool's own workers and the collector's heap start with room to spare
  FILE *f = fopen("/proc/self/status", "r");
  long vmKb = 0;
  char line[256];
  while (f && fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmSize:", 7) == 0) vmKb = std::atol(line + 7);
  if (f) fclose(f);
  const rlim_t limit = static_cast<rlim_t>(vmKb) * 1024 + (rlim_t{64} << 20);
  struct rlimit r = {limit, limit};
  setrlimit(RLIMIT_AS, &r);
  runGates(200);
  exit(0);
}

TEST(PoolBlockingDeathTest, AWorkerThatCannotStartIsAClearError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(blockWithoutRoomForStacks(), testing::ExitedWithCode(1),
              "^kvor: pool com 2 worker\\(s\\)\nkvor: falha ao criar a thread de worker\n$");
}

} // namespace
