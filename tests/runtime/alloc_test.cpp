// Managed blocks, the size-class cache, the pool and arenas.
#include <cstring>

#include "rt_test_support.h"

namespace {

uint64_t sizeField(void* p) { return KVOR_BLOCK_HDR(p) & KVOR_HDR_SIZE_MASK; }

TEST(Managed, NewBlockHasHeaderCountAndZeroedPayload) {
  unsigned char* p = static_cast<unsigned char*>(kvor_shared_alloc(40));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  EXPECT_EQ(KVOR_BLOCK_RC(p), 1);
  uint64_t hdr = KVOR_BLOCK_HDR(p);
  EXPECT_TRUE(hdr & KVOR_HDR_MANAGED);
  EXPECT_EQ(hdr & (KVOR_HDR_OLD | KVOR_HDR_MARK | KVOR_HDR_REM | KVOR_HDR_CLASS_MASK), 0u);
  EXPECT_GE(sizeField(p), 40u);
  for (int i = 0; i < 40; i++) EXPECT_EQ(p[i], 0);
  EXPECT_EQ(kvor_shared_is_managed(p), 1);
  kvor_shared_free(p);
}

TEST(Managed, TypedBlockKeepsTheLowTenBitsOfTheClassIndex) {
  void* p = kvor_shared_alloc_typed(3000, 1024 + 7);  // above the cache: a fresh block
  EXPECT_EQ((KVOR_BLOCK_HDR(p) & KVOR_HDR_CLASS_MASK) >> KVOR_HDR_CLASS_SHIFT, 7u);
  EXPECT_EQ(sizeField(p), 3000u);
  kvor_shared_free(p);
}

TEST(Managed, ZeroSizeBlocksAreDistinctAndManaged) {
  void* a = kvor_shared_alloc(0);
  void* b = kvor_shared_alloc(0);
  EXPECT_NE(a, b);
  EXPECT_EQ(kvor_shared_is_managed(a), 1);
  EXPECT_EQ(kvor_shared_is_managed(b), 1);
  kvor_shared_free(a);
  kvor_shared_free(b);
}

TEST(Managed, ManagedTestRejectsOtherPointers) {
  int local = 0;
  void* heap = malloc(32);
  const void* cases[] = {nullptr, reinterpret_cast<void*>(0x1000), reinterpret_cast<void*>(0x10004), &local,
                         heap};
  for (const void* p : cases) EXPECT_EQ(kvor_shared_is_managed(p), 0) << p;
  free(heap);
}

TEST(Managed, RetainAndReleaseCountExactly) {
  void* p = kvor_shared_alloc(3000);
  EXPECT_EQ(kvor_shared_retain(p), p);
  EXPECT_EQ(kvor_shared_retain(p), p);
  EXPECT_EQ(kvor_shared_release(p), 0);
  EXPECT_EQ(kvor_shared_release(p), 0);
  EXPECT_EQ(kvor_shared_is_managed(p), 1);
  EXPECT_EQ(kvor_shared_release(p), 1);
  EXPECT_EQ(kvor_shared_is_managed(p), 0);
  EXPECT_EQ(kvor_shared_retain(nullptr), nullptr);
  EXPECT_EQ(kvor_shared_release(nullptr), 0);
}

TEST(Managed, StrFreeHandlesBothKinds) {
  char* plain = static_cast<char*>(malloc(16));
  strcpy(plain, "plain");
  kvor_str_free(plain);  // system allocator
  void* managed = kvor_shared_alloc(3000);
  kvor_shared_retain(managed);
  kvor_str_free(managed);  // freed although its count is 2
  EXPECT_EQ(kvor_shared_is_managed(managed), 0);
  kvor_str_free(nullptr);
}

TEST(Managed, AllocationFailuresPanicNamingTheAllocator) {
  ChildResult r = runInChild([] { kvor_shared_alloc(UINT64_MAX); });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "kvor: panic: shared: sem memoria\n");
  r = runInChild([] {
    void* head = nullptr;
    kvor_arena_alloc(&head, UINT64_MAX - 8);
  });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "kvor: panic: arena: sem memoria\n");
}

// ---- size-class cache ----

TEST(Cache, ReleasedBlockIsReusedByAFittingRequestOfItsClass) {
  // Empty the 32-byte class first so the test sees only its own block.
  while (kvor_tc_alloc(32)) {
  }
  void* a = kvor_shared_alloc(20);
  kvor_shared_free(a);
  void* b = kvor_shared_alloc(18);  // the same class (32), and 20 bytes are enough
  EXPECT_EQ(b, a);
  EXPECT_EQ(sizeField(b), 20u);  // the cached capacity stays
  kvor_shared_free(b);
  void* c = kvor_shared_alloc(30);  // takes the 20-byte block, finds it too small
  EXPECT_EQ(sizeField(c), 30u);
  EXPECT_EQ(kvor_tc_alloc(32), nullptr);  // the small block was not put back
  kvor_shared_free(c);
}

TEST(Cache, OnlyRequestsUpTo2048BytesUseIt) {
  while (kvor_tc_alloc(2048)) {
  }
  void* a = kvor_shared_alloc(2048);
  kvor_shared_free(a);
  EXPECT_EQ(kvor_tc_alloc(2049), nullptr);
  void* b = kvor_shared_alloc(2048);
  EXPECT_EQ(b, a);
  kvor_shared_free(b);
  void* big = kvor_shared_alloc(2049);
  kvor_shared_free(big);
  EXPECT_EQ(kvor_tc_alloc(2049), nullptr);
}

TEST(Cache, AClassHoldsAtMost64Blocks) {
  while (kvor_tc_alloc(64)) {
  }
  void* blocks[65];
  for (auto& b : blocks) b = kvor_shared_alloc(64);
  for (auto& b : blocks) kvor_shared_free(b);
  int cached = 0;
  while (kvor_tc_alloc(64)) cached++;
  EXPECT_EQ(cached, 64);
  EXPECT_EQ(tc_len[2], 0);
}

TEST(Cache, NoCacheVariableFreesEveryRelease) {
  RUN_IN_FRESH_PROCESS({
    setenv("KVOR_GC_NOCACHE", "", 1);
    void* a = kvor_shared_alloc(16);
    kvor_shared_free(a);
    CHILD_CHECK(tc_len[0] == 0);
    unsetenv("KVOR_GC_NOCACHE");  // read once: still off
    void* b = kvor_shared_alloc(16);
    kvor_shared_free(b);
    CHILD_CHECK(tc_len[0] == 0);
  });
}

// ---- pool ----

TEST(Pool, ClassesRoundUpAndBlocksComeBackZeroed) {
  unsigned char* p = static_cast<unsigned char*>(kvor_pool_alloc(9));  // 16-byte class
  memset(p, 0xAB, 16);
  kvor_pool_free(p, 9);
  unsigned char* q = static_cast<unsigned char*>(kvor_pool_alloc(16));
  EXPECT_EQ(q, p);
  for (int i = 0; i < 16; i++) EXPECT_EQ(q[i], 0);
  kvor_pool_free(q, 16);

  void* tiny = kvor_pool_alloc(1);  // class 0 (8 bytes)
  kvor_pool_free(tiny, 8);
  EXPECT_EQ(kvor_pool_alloc(5), tiny);

  void* big = kvor_pool_alloc(40000);  // above the classes: the system allocator
  ASSERT_NE(big, nullptr);
  kvor_pool_free(big, 40000);
  kvor_pool_free(nullptr, 8);
}

// ---- arenas ----

struct Chunk {
  Chunk* next;
  uint64_t used;
  uint64_t capacity;
};

TEST(Arena, BumpsWithinAChunkAndChainsNewOnes) {
  void* head = nullptr;
  char* a = static_cast<char*>(kvor_arena_alloc(&head, 4000));
  Chunk* first = static_cast<Chunk*>(head);
  EXPECT_EQ(first->capacity, 4096u);
  EXPECT_EQ(a, reinterpret_cast<char*>(first) + 24);
  char* b = static_cast<char*>(kvor_arena_alloc(&head, 50));
  EXPECT_EQ(b, a + 4000);  // no alignment between results
  kvor_arena_alloc(&head, 200);  // does not fit: a second chunk
  Chunk* second = static_cast<Chunk*>(head);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->next, first);
  EXPECT_EQ(second->capacity, 4096u);
  unsigned char* c = static_cast<unsigned char*>(kvor_arena_alloc(&head, 10000));
  EXPECT_EQ(static_cast<Chunk*>(head)->capacity, 10000u);
  for (int i = 0; i < 10000; i += 997) EXPECT_EQ(c[i], 0);
  kvor_arena_reset(&head);
  EXPECT_EQ(head, nullptr);
  kvor_arena_reset(&head);
  kvor_arena_reset(nullptr);

  void* other = nullptr;
  kvor_arena_alloc(&other, 8);
  kvor_arena_free_all(other);
  kvor_arena_free_all(nullptr);
}

}  // namespace
