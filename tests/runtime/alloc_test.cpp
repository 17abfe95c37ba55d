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
  // A fresh block starts with its collector flags clear and, being untyped, with class index 0.
  EXPECT_EQ(hdr & (KVOR_HDR_OLD | KVOR_HDR_MARK | KVOR_HDR_REM | KVOR_HDR_CLASS_MASK), 0u);
  EXPECT_GE(sizeField(p), 40u);
  for (int i = 0; i < 40; i++) EXPECT_EQ(p[i], 0);
  EXPECT_EQ(kvor_shared_is_managed(p), 1);
  kvor_shared_free(p);
}

TEST(Managed, TypedBlockKeepsTheLowTenBitsOfTheClassIndex) {
  // 1024 + 7 is 1031, whose low ten bits are 7; the bit above them must not spill into
  // neighbouring header fields, which the size check below would show.
  void* p = kvor_shared_alloc_typed(3000, 1024 + 7);  // above the cache: a fresh block
  EXPECT_EQ((KVOR_BLOCK_HDR(p) & KVOR_HDR_CLASS_MASK) >> KVOR_HDR_CLASS_SHIFT, 7u);
  EXPECT_EQ(sizeField(p), 3000u);
  kvor_shared_free(p);
}

TEST(Managed, ZeroSizeBlocksAreDistinctAndManaged) {
  void* a = kvor_shared_alloc(0);
  void* b = kvor_shared_alloc(0);
  // Both blocks are alive at once, so they need separate addresses even though neither holds any
  // payload.
  EXPECT_NE(a, b);
  EXPECT_EQ(kvor_shared_is_managed(a), 1);
  EXPECT_EQ(kvor_shared_is_managed(b), 1);
  kvor_shared_free(a);
  kvor_shared_free(b);
}

TEST(Managed, ManagedTestRejectsOtherPointers) {
  int local = 0;
  void* heap = malloc(32);
  // The test must decide from the address alone: reading a header in front of 0x1000 or of the
  // misaligned 0x10004 could fault. The stack and malloc addresses are readable but belong to
  // other owners.
  const void* cases[] = {nullptr, reinterpret_cast<void*>(0x1000), reinterpret_cast<void*>(0x10004), &local,
                         heap};
  for (const void* p : cases) EXPECT_EQ(kvor_shared_is_managed(p), 0) << p;
  free(heap);
}

TEST(Managed, RetainAndReleaseCountExactly) {
  void* p = kvor_shared_alloc(3000);
  // The count starts at 1 and two retains make it 3. The first two releases return 0 because
  // references remain; the third returns 1 and ends the block.
  EXPECT_EQ(kvor_shared_retain(p), p);
  EXPECT_EQ(kvor_shared_retain(p), p);
  EXPECT_EQ(kvor_shared_release(p), 0);
  EXPECT_EQ(kvor_shared_release(p), 0);
  EXPECT_EQ(kvor_shared_is_managed(p), 1);
  EXPECT_EQ(kvor_shared_release(p), 1);
  EXPECT_EQ(kvor_shared_is_managed(p), 0);
  EXPECT_EQ(kvor_shared_retain(nullptr), nullptr);
  // Releasing null returns 0, the same answer as for a block that is still referenced.
  EXPECT_EQ(kvor_shared_release(nullptr), 0);
}

TEST(Managed, StrFreeHandlesBothKinds) {
  char* plain = static_cast<char*>(malloc(16));
  strcpy(plain, "plain");
  kvor_str_free(plain);  // system allocator
  void* managed = kvor_shared_alloc(3000);
  kvor_shared_retain(managed);
  // The count is not consulted, so whoever still held the other reference would be left with a
  // dangling pointer.
  kvor_str_free(managed);  // freed although its count is 2
  EXPECT_EQ(kvor_shared_is_managed(managed), 0);
  kvor_str_free(nullptr);
}

TEST(Managed, AllocationFailuresPanicNamingTheAllocator) {
  // The panic ends the process with status 1, so it has to happen in a child.
  ChildResult r = runInChild([] { kvor_shared_alloc(UINT64_MAX); });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "kvor: panic: shared: sem memoria\n");
  r = runInChild([] {
    void* head = nullptr;
    // Adding the 24-byte chunk header to this size wraps around to 15. Without an overflow check
    // the arena would obtain a tiny chunk and hand it out as a huge one.
    kvor_arena_alloc(&head, UINT64_MAX - 8);
  });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "kvor: panic: arena: sem memoria\n");
}

// ---- size classes and released blocks ----

TEST(Cache, ReleasedBlockIsReusedByTheNextRequestOfItsClass) {
  // Empties this class of blocks left by earlier tests, so the block freed below is the only one
  // the next request can find there.
  while (kvor_tc_alloc(20)) {
  }
  void* a = kvor_shared_alloc(20);
  kvor_shared_free(a);
  void* b = kvor_shared_alloc(18);  // the same 24-byte class
  EXPECT_EQ(b, a);
  // The header records the 18 bytes requested, not the 24 of the class, and not the 20 of the
  // block's previous use.
  EXPECT_EQ(sizeField(b), 18u);
  EXPECT_EQ(KVOR_BLOCK_RC(b), 1);
  EXPECT_EQ(kvor_shared_is_managed(b), 1);
  kvor_shared_free(b);
  void* c = kvor_shared_alloc(40);  // another class
  EXPECT_NE(c, a);
  // Taking the block straight from the cache skips registration, so the managed test must say no
  // although the same address was managed a moment ago. It goes back through kvor_tc_free, with
  // its size, for the same reason.
  void* d = kvor_tc_alloc(24);  // the released block, not registered
  EXPECT_EQ(d, a);
  EXPECT_EQ(kvor_shared_is_managed(d), 0);
  kvor_tc_free(d, 24);
  kvor_shared_free(c);
}

TEST(Cache, SmallObjectsTakeExactSizeClasses) {
  struct Case {
    uint64_t bytes, stride;  // stride: distance between consecutive blocks (8-byte aligned)
  };
  // Each stride is the class size plus 16 bytes. Up to 64 bytes the classes here step by 8, with 0
  // taking the 8-byte class; further up they are coarser, so 100 takes 112 and 128 apart, and 2000
  // takes 2048 and 2064 apart.
  const Case cases[] = {{0, 24}, {8, 24}, {16, 32}, {24, 40}, {40, 56}, {64, 80}, {100, 128}, {2000, 2064}};
  for (const Case& c : cases) {
    // Consecutive addresses can be expected only where no earlier test has left released blocks to
    // reuse, hence a new process for each size.
    RUN_IN_FRESH_PROCESS({
      char* a = static_cast<char*>(kvor_shared_alloc(c.bytes));
      char* b = static_cast<char*>(kvor_shared_alloc(c.bytes));
      if (static_cast<uint64_t>(b - a) != c.stride) fprintf(stderr, "%llu bytes: %lld apart\n",
                                                           (unsigned long long)c.bytes, (long long)(b - a));
      CHILD_CHECK(static_cast<uint64_t>(b - a) == c.stride);
    });
  }
}

TEST(Cache, LargeBlocksAreNotKept) {
  void* big = kvor_shared_alloc(20000);
  EXPECT_EQ(kvor_shared_is_managed(big), 1);
  EXPECT_EQ(sizeField(big), 20000u);
  kvor_shared_free(big);
  EXPECT_EQ(kvor_shared_is_managed(big), 0);
  // The cache answers null for this size even right after such a block was freed.
  EXPECT_EQ(kvor_tc_alloc(20000), nullptr);
}

// With KVOR_GC_NOCACHE a freed block is overwritten with a pattern and not handed
// out again while its span holds other blocks, so stale references show up.
TEST(Cache, NoCacheVariablePoisonsFreedBlocksAndKeepsThemFromReuse) {
  // The child keeps the variable away from the other tests, and it is set before the child's first
  // request. Filling the block with 'x' first proves that the 0xDB bytes were written by the free.
  RUN_IN_FRESH_PROCESS({
    setenv("KVOR_GC_NOCACHE", "1", 1);
    void* keep = kvor_shared_alloc(24);
    unsigned char* a = static_cast<unsigned char*>(kvor_shared_alloc(24));
    memset(a, 'x', 24);
    kvor_shared_free(a);
    CHILD_CHECK(kvor_shared_is_managed(a) == 0);
    CHILD_CHECK(a[0] == 0xDB && a[23] == 0xDB);
    CHILD_CHECK(kvor_tc_alloc(24) == nullptr);
    for (int i = 0; i < 100; i++) CHILD_CHECK(kvor_shared_alloc(24) != a);
    kvor_shared_free(keep);
  });
}

// ---- pool ----

TEST(Pool, ClassesRoundUpAndBlocksComeBackZeroed) {
  unsigned char* p = static_cast<unsigned char*>(kvor_pool_alloc(9));  // 16-byte class
  memset(p, 0xAB, 16);
  // The pool is told the size on free, and the size must fall in the class of the allocation. 9
  // and 16 share the 16-byte class, which is why all 16 bytes could be filled above.
  kvor_pool_free(p, 9);
  unsigned char* q = static_cast<unsigned char*>(kvor_pool_alloc(16));
  EXPECT_EQ(q, p);
  for (int i = 0; i < 16; i++) EXPECT_EQ(q[i], 0);
  kvor_pool_free(q, 16);

  void* tiny = kvor_pool_alloc(1);  // class 0 (8 bytes)
  // Allocated as 1, freed as 8 and requested again as 5: all three sizes map to the same class, so
  // the address returns.
  kvor_pool_free(tiny, 8);
  EXPECT_EQ(kvor_pool_alloc(5), tiny);

  void* big = kvor_pool_alloc(40000);  // above the classes: the system allocator
  ASSERT_NE(big, nullptr);
  kvor_pool_free(big, 40000);
  kvor_pool_free(nullptr, 8);
}

// ---- arenas ----

struct Chunk {
  // Mirrors the start of an arena chunk: three 8-byte fields, 24 bytes in all, which is why the
  // first result lies at offset 24. It must change together with the runtime's layout.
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
  // 4000 + 50 leaves 46 of the 4096 bytes, too few for 200. The new chunk becomes the head and
  // links back to the older one.
  kvor_arena_alloc(&head, 200);  // does not fit: a second chunk
  Chunk* second = static_cast<Chunk*>(head);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->next, first);
  EXPECT_EQ(second->capacity, 4096u);
  unsigned char* c = static_cast<unsigned char*>(kvor_arena_alloc(&head, 10000));
  // A request above 4096 gets a chunk of exactly its own size.
  EXPECT_EQ(static_cast<Chunk*>(head)->capacity, 10000u);
  for (int i = 0; i < 10000; i += 997) EXPECT_EQ(c[i], 0);
  kvor_arena_reset(&head);
  EXPECT_EQ(head, nullptr);
  // Reset clears the caller's head, so a second reset finds an empty arena and does nothing.
  kvor_arena_reset(&head);
  kvor_arena_reset(nullptr);

  void* other = nullptr;
  kvor_arena_alloc(&other, 8);
  // Takes the head by value, so unlike a reset it cannot clear the caller's variable, and `other`
  // must not be used afterwards.
  kvor_arena_free_all(other);
  kvor_arena_free_all(nullptr);
}

}  // namespace
