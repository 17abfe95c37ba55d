// The heap verifier (KVOR_GC_VERIFY): silent on a healthy heap through minor
// and major collections; one line and exit status 3 for a reachable freed block,
// an old-to-young reference missing from the remembered set, and a list whose
// item array is not its own. Each case runs in a freshly started copy of the
// binary, since the setting is read once per process.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "rt_test_support.h"

namespace gcverify {

struct ScopedRoot {
  void* slot = nullptr;
  ScopedRoot() { kvor_gc_add_root(&slot); }
  ~ScopedRoot() { kvor_gc_remove_root(&slot); }
};

char* newString(const char* text) {
  size_t n = strlen(text);
  char* s = static_cast<char*>(kvor_shared_alloc(n + 1));
  memcpy(s, text, n + 1);
  return s;
}

// A class of two words, both references.
int32_t pairClass() {
  static const uint8_t bitmap[1] = {0x3};
  static int32_t cls = static_cast<int32_t>(kvor_set_class_desc(16, 1, bitmap));
  return cls;
}

// An object of pairClass held by `root`, promoted by the collections it survives.
void** rootedOldPair(ScopedRoot& root) {
  root.slot = kvor_shared_alloc_typed(16, pairClass());
  kvor_gc_minor();
  kvor_gc_minor();
  CHILD_CHECK(KVOR_BLOCK_HDR(root.slot) & KVOR_HDR_OLD);
  return static_cast<void**>(root.slot);
}

// The store sequence of generated code: the inline header test, then the slow path.
void storeField(void* obj, int word, void* value) {
  uint64_t hdr = KVOR_BLOCK_HDR(obj);
  if ((hdr & KVOR_HDR_OLD) && !(hdr & KVOR_HDR_REM)) kvor_write_barrier_slow(obj, static_cast<void**>(obj) + word);
  static_cast<void**>(obj)[word] = value;
}

void verifyOn() {
  setenv("KVOR_GC_VERIFY", "1", 1);
  setenv("KVOR_GC_NOCACHE", "1", 1);
}

}  // namespace gcverify

using namespace gcverify;

TEST(GcVerify, HealthyHeapPassesMinorAndMajorCollections) {
  RUN_IN_FRESH_PROCESS({
    verifyOn();
    setenv("KVOR_GC_ALLOC_THRESHOLD", "1", 1);
    setenv("KVOR_GC_PROMO_AGE", "1", 1);
    ScopedRoot root;
    void** old = rootedOldPair(root);
    kvor_list* names = kvor_list_new();
    storeField(old, 0, names);
    kvor_map* byName = kvor_map_new(KVOR_MAP_KEY_STRING);
    storeField(old, 1, byName);
    for (int i = 0; i < 300; i++) {
      char* s = kvor_str_from_int(i);
      kvor_list_add_i(names, reinterpret_cast<int64_t>(s));
      kvor_map_put(byName, reinterpret_cast<int64_t>(s), reinterpret_cast<int64_t>(newString("v")));
      if (i % 50 == 0) kvor_gc_major();
    }
    kvor_gc_minor();
    kvor_gc();
    CHILD_CHECK(names->len == 300 && byName->count == 300);
    CHILD_CHECK(kvor_gc_stats_collections() > 300);
  });
}

TEST(GcVerify, OldBlockReferencingAYoungBlockOutsideTheRememberedSetFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        verifyOn();
        ScopedRoot root;
        void** old = rootedOldPair(root);
        kvor_gc_major();  // settles the remembered set
        old[1] = newString("young");  // a store without the barrier
        kvor_gc_minor();
        exit(0);
      },
      ::testing::ExitedWithCode(3),
      "^kvor: gc verify: collection [0-9]+ \\(before minor\\): old object 0x[0-9a-f]+ field \\+8 holds 0x[0-9a-f]+: "
      "a young block, but the old block is not in the remembered set\n$");
}

// A list read by its cards: a large one, or an old one of any size.
TEST(GcVerify, YoungItemOnACleanCardOfAListReadByItsCardsFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const auto& [items, index] : std::vector<std::pair<int, int>>{{2000, 1500}, {4, 2}}) {
    SCOPED_TRACE(items);
    EXPECT_EXIT(
        {
          verifyOn();
          setenv("KVOR_GC_ALLOC_THRESHOLD", "0", 1);
          ScopedRoot root;
          kvor_list* l = kvor_list_with_cap(items > 4 ? GC_LIST_CARDS_MIN_CAP : 4);
          root.slot = l;
          for (int i = 0; i < items; i++) kvor_list_add_i(l, reinterpret_cast<int64_t>(newString("old")));
          kvor_gc_minor();
          kvor_gc_minor();  // every item old, every card clean
          l->items[index] = reinterpret_cast<int64_t>(newString("young"));  // a store that marks no card
          kvor_gc_minor();
          exit(0);
        },
        ::testing::ExitedWithCode(3),
        "^kvor: gc verify: collection [0-9]+ \\(before minor\\): list 0x[0-9a-f]+ item " + std::to_string(index) +
            " \\(offset " + std::to_string(index * 8) + "\\) holds 0x[0-9a-f]+: a young block on a clean card of a list read by its cards\n$");
  }
}

TEST(GcVerify, ReachableFreedBlockFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Freed by the program while a list still holds it.
  EXPECT_EXIT(
      {
        verifyOn();
        ScopedRoot root;
        kvor_list* l = kvor_list_new();
        root.slot = l;
        char* s = newString("gone");
        kvor_list_add_i(l, reinterpret_cast<int64_t>(newString("kept")));
        kvor_list_add_i(l, reinterpret_cast<int64_t>(s));
        kvor_shared_free(s);
        kvor_gc_minor();
        exit(0);
      },
      ::testing::ExitedWithCode(3),
      "^kvor: gc verify: collection 1 \\(before minor\\): list 0x[0-9a-f]+ item 1 \\(offset 8\\) holds 0x[0-9a-f]+: "
      "a freed block \\(poisoned\\)\n$");
  // Freed by a collection while nothing referenced it, then stored in a root:
  // the collector lost it.
  EXPECT_EXIT(
      {
        verifyOn();
        ScopedRoot root;
        root.slot = kvor_list_new();
        char* lost = newString("lost");
        char* volatile hidden = lost;
        lost = nullptr;
        uintptr_t bits = reinterpret_cast<uintptr_t>(hidden) ^ 1;  // no word of the stack names it
        hidden = nullptr;
        kvor_gc_major();
        root.slot = reinterpret_cast<void*>(bits ^ 1);
        kvor_gc_minor();
        exit(0);
      },
      ::testing::ExitedWithCode(3), "root slot 0x[0-9a-f]+ holds 0x[0-9a-f]+: a block that a collection freed");
}

TEST(GcVerify, ListItemArrayHeldByTwoListsFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        verifyOn();
        ScopedRoot a;
        ScopedRoot b;
        kvor_list* first = kvor_list_new();
        kvor_list* second = kvor_list_new();
        a.slot = first;
        b.slot = second;
        kvor_list_add_i(first, 7);
        second->items = first->items;  // as if its own array were freed and handed out again
        second->cap = first->cap;
        kvor_gc_minor();
        exit(0);
      },
      ::testing::ExitedWithCode(3), "list 0x[0-9a-f]+ field \\+16 holds 0x[0-9a-f]+: an item or slot array that another");
}
