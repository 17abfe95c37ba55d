// Lists, maps and tuples, and the managed values they hold across collections.
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "rt_test_support.h"

namespace {

TEST(Lists, GrowthByDoublingFromEight) {
  kvor_list* l = kvor_list_new();
  EXPECT_EQ(l->len, 0);
  EXPECT_EQ(l->cap, 0);
  EXPECT_EQ(l->items, nullptr);
  for (int64_t i = 0; i < 8; i++) EXPECT_EQ(kvor_list_add_i(l, i * 10), i);
  EXPECT_EQ(l->cap, 8);
  EXPECT_EQ(kvor_list_add_f(l, 2.5), 8);
  EXPECT_EQ(l->cap, 16);
  EXPECT_EQ(kvor_list_len(l), 9);
  double d;
  memcpy(&d, &kvor_list_data(l)[8], sizeof d);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(kvor_list_data(l)[3], 30);
  kvor_list_free(l);
  kvor_list_free(nullptr);
}

TEST(Lists, WithCapacity) {
  kvor_list* neg = kvor_list_with_cap(-5);
  EXPECT_EQ(neg->cap, 0);
  EXPECT_EQ(neg->items, nullptr);
  kvor_list_add_i(neg, 1);
  EXPECT_EQ(neg->cap, 8);
  kvor_list_free(neg);
  kvor_list* l = kvor_list_with_cap(3);
  EXPECT_EQ(l->cap, 3);
  EXPECT_EQ(l->len, 0);
  for (int i = 0; i < 3; i++) EXPECT_EQ(l->items[i], 0);
  for (int i = 0; i < 4; i++) kvor_list_add_i(l, i);
  EXPECT_EQ(l->cap, 6);
  kvor_list_free(l);
}

TEST(Lists, CapacityOverflowEndsTheProcess) {
  ChildResult r = runInChild([] {
    kvor_list l{0, 1152921504606846976LL, nullptr};
    kvor_list_grow(&l);
  });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "kvor: list capacity overflow\n");
}

TEST(Lists, SliceCopiesElementsOfTheGivenSize) {
  kvor_list* src = kvor_list_new();
  for (int i = 0; i < 10; i++) kvor_list_add_i(src, i);
  kvor_list* s = kvor_list_slice(src, 2, 3, 8);
  EXPECT_EQ(s->len, 3);
  EXPECT_EQ(s->cap, 3);
  EXPECT_EQ(s->items[0], 2);
  EXPECT_EQ(s->items[2], 4);
  kvor_list_free(s);
  kvor_list* empty = kvor_list_slice(src, 4, 0, 8);
  EXPECT_EQ(empty->len, 0);
  EXPECT_EQ(empty->items, nullptr);
  kvor_list_free(empty);
  // Element size 16: bytes start * 16 onwards, room for the larger of the two sizes.
  kvor_list* wide = kvor_list_slice(src, 1, 2, 16);
  EXPECT_EQ(wide->items[0], 2);
  EXPECT_EQ(wide->items[3], 5);
  kvor_list_free(wide);
  kvor_list noItems{5, 0, nullptr};
  kvor_list* z = kvor_list_slice(&noItems, 0, 2, 8);
  EXPECT_EQ(z->items[0], 0);
  kvor_list_free(z);
  kvor_list_free(src);
}

TEST(Lists, WriteLines) {
  char path[] = "/tmp/kvor_rt_linesXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  kvor_list* l = kvor_list_new();
  kvor_list_add_i(l, reinterpret_cast<int64_t>("one"));
  kvor_list_add_i(l, reinterpret_cast<int64_t>("two"));
  EXPECT_EQ(kvor_write_lines(path, l), 1);
  FILE* f = fopen(path, "rb");
  char buf[64] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  EXPECT_EQ(std::string(buf, n), "one\ntwo\n");
  unlink(path);
  EXPECT_EQ(kvor_write_lines("/nonexistent-dir/x/y", l), 0);
  kvor_list_free(l);
}

// Item arrays live outside the managed heap but count towards the next collection:
// lists made and dropped in a loop are collected although each makes one small
// managed block only.
TEST(Lists, DroppedListsAreCollectedByTheBytesOfTheirItems) {
  RUN_IN_FRESH_PROCESS({
    void* slot = nullptr;  // a root: marking decides liveness
    kvor_gc_add_root(&slot);
    int64_t before = kvor_gc_stats_collections();
    for (int i = 0; i < 48; i++) {
      kvor_list* l = kvor_list_new();
      for (int64_t k = 0; k < (1 << 18); k++) kvor_list_add_i(l, k);
    }
    CHILD_CHECK(kvor_gc_stats_collections() - before >= 4);  // 96 MB of items
  });
}

// Growing a list's items or a map's slots is no safe point, so no collection runs
// meanwhile and it takes no shared lock: threads that fill containers at once never
// wait for each other, nor for a thread that holds the collector's lock.
TEST(ContainersAndCollector, ListsAndMapsGrowWhileAnotherThreadHoldsTheCollectorsLock) {
  RUN_IN_FRESH_PROCESS({
    kvor_list* list = kvor_list_new();
    kvor_map* map = kvor_map_new(0);
    gc_lock_acquire();
    std::thread filler([&] {
      for (int64_t k = 0; k < 100000; k++) kvor_list_add_i(list, k);
      for (int64_t k = 0; k < 5000; k++) kvor_map_put(map, k, k * 3);
    });
    filler.join();  // waits forever where growing takes the lock
    gc_lock_release();
    CHILD_CHECK(kvor_list_len(list) == 100000 && kvor_list_data(list)[99999] == 99999);
    CHILD_CHECK(kvor_map_get(map, 4999) == 4999 * 3);
  });
}

// ---- maps ----

// Every entry of a table of keys, read back after each change.
void expectEntries(const kvor_map* m, int64_t from, int64_t to, int64_t step) {
  for (int64_t k = from; k < to; k += step) ASSERT_EQ(kvor_map_get(m, k), k * 100) << k;
}

TEST(Maps, GrowsAndKeepsEveryEntry) {
  kvor_map* m = kvor_map_new(0);
  for (int64_t k = 1; k <= 5000; k++) {
    kvor_map_put(m, k, k * 100);
    if (k % 997 == 0) expectEntries(m, 1, k + 1, 1);
  }
  EXPECT_EQ(kvor_map_len(m), 5000);
  EXPECT_EQ(m->cap & (m->cap - 1), 0);     // a power of two
  EXPECT_LE(8 * kvor_map_len(m), 5 * m->cap);  // at most five eighths full
  kvor_map_free(m);
  kvor_map_free(nullptr);
}

TEST(Maps, StringKeysCompareByTextAndKeepTheFirstKey) {
  kvor_map* m = kvor_map_new(KVOR_MAP_KEY_STRING);
  char k1[] = "key";
  char k2[] = "key";
  kvor_map_put(m, reinterpret_cast<int64_t>(k1), 1);
  kvor_map_put(m, reinterpret_cast<int64_t>(k2), 2);
  EXPECT_EQ(kvor_map_len(m), 1);
  EXPECT_EQ(kvor_map_get(m, reinterpret_cast<int64_t>("key")), 2);
  int64_t stored = 0;
  for (int64_t i = 0; i < m->cap; i++)
    if (m->slots[i].hash > KVOR_MAP_DELETED) stored = m->slots[i].key;
  EXPECT_EQ(stored, reinterpret_cast<int64_t>(k1));
  // A null key is found only by a null key.
  EXPECT_EQ(kvor_map_contains(m, 0), 0);
  kvor_map_put(m, 0, 9);
  EXPECT_EQ(kvor_map_get(m, 0), 9);
  EXPECT_EQ(kvor_map_contains(m, reinterpret_cast<int64_t>("")), 0);
  kvor_map_free(m);

  kvor_map* ids = kvor_map_new(0);  // identity keys: equal texts are different keys
  kvor_map_put(ids, reinterpret_cast<int64_t>(k1), 1);
  EXPECT_EQ(kvor_map_contains(ids, reinterpret_cast<int64_t>(k2)), 0);
  kvor_map_free(ids);
}

TEST(Maps, RemovalsAndReinsertionsNeverLoseKeysOrGrowWithoutBound) {
  kvor_map* m = kvor_map_new(0);
  for (int64_t k = 0; k < 64; k++) kvor_map_put(m, k, k * 100);
  // Churn: remove and put back different keys many times over; deleted slots
  // are reused or dropped by a rebuild, so the capacity stays bounded.
  for (int64_t round = 0; round < 200; round++) {
    for (int64_t k = 0; k < 64; k += 2) EXPECT_EQ(kvor_map_remove(m, k + round * 64), 1);
    for (int64_t k = 0; k < 64; k += 2) kvor_map_put(m, k + (round + 1) * 64, (k + (round + 1) * 64) * 100);
    for (int64_t k = 1; k < 64; k += 2) ASSERT_EQ(kvor_map_get(m, k + round * 64), (k + round * 64) * 100);
    for (int64_t k = 1; k < 64; k += 2) {
      EXPECT_EQ(kvor_map_remove(m, k + round * 64), 1);
      kvor_map_put(m, k + (round + 1) * 64, (k + (round + 1) * 64) * 100);
    }
  }
  EXPECT_EQ(kvor_map_len(m), 64);
  EXPECT_LE(m->cap, 4 * 64);
  EXPECT_EQ(kvor_map_remove(m, 5), 0);
  kvor_map_clear(m);
  EXPECT_EQ(kvor_map_len(m), 0);
  EXPECT_EQ(kvor_map_get(m, 200 * 64 + 1), 0);
  kvor_map_free(m);
}

TEST(Maps, ManyEntriesAndNegativeKeys) {
  kvor_map* m = kvor_map_new(0);
  for (int64_t k = -500; k < 500; k++) kvor_map_put(m, k * 7919, k);
  EXPECT_EQ(kvor_map_len(m), 1000);
  for (int64_t k = -500; k < 500; k += 2) EXPECT_EQ(kvor_map_remove(m, k * 7919), 1);
  for (int64_t k = -500; k < 500; k++) EXPECT_EQ(kvor_map_contains(m, k * 7919), (k % 2) != 0) << k;
  EXPECT_LT(4 * kvor_map_len(m), 3 * m->cap);
  kvor_map_free(m);
}

// Random puts, updates and removals over a small range of keys, checked against a
// reference after every step: runs of neighbouring entries form, wrap around the end
// of the table and are cut by removals, while the table stays small or grows.
// String keys arrive as fresh strings of equal text, so only the text can match.
class MapModel {
 public:
  explicit MapModel(bool stringKeys) : stringKeys_(stringKeys) {
    map_ = kvor_map_new(stringKeys ? KVOR_MAP_KEY_STRING : 0);
  }
  ~MapModel() { kvor_map_free(map_); }

  void run(int64_t keyRange, int steps, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int step = 0; step < steps; step++) {
      int64_t k = static_cast<int64_t>(rng() % keyRange) - keyRange / 2;
      if (rng() % 3 == 0) {
        ASSERT_EQ(kvor_map_remove(map_, probe(k)), static_cast<int64_t>(ref_.erase(k))) << step;
      } else {
        int64_t v = static_cast<int64_t>(rng());
        kvor_map_put(map_, stored(k), v);
        ref_[k] = v;
      }
      ASSERT_EQ(kvor_map_len(map_), static_cast<int64_t>(ref_.size())) << step;
      if (step % (keyRange < 100 ? 1 : 250) == 0) expectSameAsReference(keyRange);
      if (testing::Test::HasFatalFailure()) return;
    }
    expectSameAsReference(keyRange);
  }

 private:
  // A key the map may keep: string keys stay alive as long as the model.
  int64_t stored(int64_t k) {
    if (!stringKeys_) return k * 0x1000;  // keys that share their low bits
    texts_.push_back(std::make_unique<std::string>("k" + std::to_string(k)));
    return reinterpret_cast<int64_t>(texts_.back()->c_str());
  }
  // A key only looked up: the same text at another address.
  int64_t probe(int64_t k) {
    if (!stringKeys_) return k * 0x1000;
    probeText_ = "k" + std::to_string(k);
    return reinterpret_cast<int64_t>(probeText_.c_str());
  }
  void expectSameAsReference(int64_t keyRange) {
    for (int64_t k = -keyRange / 2; k < keyRange - keyRange / 2; k++) {
      auto hit = ref_.find(k);
      ASSERT_EQ(kvor_map_contains(map_, probe(k)), hit != ref_.end() ? 1 : 0) << k;
      ASSERT_EQ(kvor_map_get(map_, probe(k)), hit != ref_.end() ? hit->second : 0) << k;
    }
  }

  bool stringKeys_;
  kvor_map* map_;
  std::unordered_map<int64_t, int64_t> ref_;
  std::vector<std::unique_ptr<std::string>> texts_;
  std::string probeText_;
};

TEST(Maps, AgreeWithAReferenceThroughPutsUpdatesAndRemovals) {
  struct Case {
    bool stringKeys;
    int64_t keyRange;  // 6: the table keeps its first 8 slots; 900: it grows to hundreds
    int steps;
  };
  for (const Case& c : {Case{false, 6, 3000}, Case{false, 900, 20000}, Case{true, 6, 3000}, Case{true, 900, 20000}}) {
    SCOPED_TRACE(testing::Message() << (c.stringKeys ? "string" : "integer") << " keys in " << c.keyRange);
    MapModel model(c.stringKeys);
    model.run(c.keyRange, c.steps, 7);
  }
}

// ---- tuples ----

TEST(Tuples, NewAndClone) {
  int64_t* t = kvor_tuple_new(0);
  EXPECT_EQ(t[0], 0);
  int64_t* u = kvor_tuple_new(3);
  u[0] = 1;
  u[2] = 3;
  int64_t* c = kvor_tuple_clone(u, 3);
  EXPECT_NE(c, u);
  EXPECT_EQ(c[0], 1);
  EXPECT_EQ(c[2], 3);
  EXPECT_EQ(kvor_tuple_clone(nullptr, 3), nullptr);
  for (int64_t* p : {t, u, c}) gc_heap_free(p);
}

// ---- containers and the collector ----

// Lists, maps, tuples, boxes and struct copies are managed blocks: each lives while a
// root reaches it, keeps the strings it holds alive meanwhile, and is freed (its items
// with it) once nothing reaches it.
TEST(ContainersAndCollector, ContainersLiveExactlyWhileReachableAndKeepTheirContents) {
  RUN_IN_FRESH_PROCESS({
    kvor_list* list = kvor_split("alpha,beta,gamma", ",");
    kvor_map* byText = kvor_map_new(KVOR_MAP_KEY_STRING);
    kvor_map_put(byText, reinterpret_cast<int64_t>(kvor_str_from_int(11)),
                 reinterpret_cast<int64_t>(kvor_str_concat("va", "lue")));
    int64_t* tuple = kvor_tuple_new(2);
    tuple[1] = reinterpret_cast<int64_t>(kvor_str_from_bool(1));
    int64_t holder[2] = {0, reinterpret_cast<int64_t>(kvor_str_from_int(-8))};
    int64_t* copy = static_cast<int64_t*>(kvor_struct_copy(holder, sizeof holder));  // a struct with a string field
    holder[1] = 0;
    int64_t* box = kvor_box_i64(reinterpret_cast<int64_t>(kvor_str_from_int(5)));
    void* roots[] = {&list, &byText, &tuple, &copy, &box};
    kvor_gc_add_roots_batch(roots, 5);
    char* garbage = kvor_str_from_int(99);
    kvor_list* lost = kvor_split("x,y", ",");
    char* lostItem = reinterpret_cast<char*>(lost->items[1]);
    for (int i = 0; i < 3; i++) kvor_gc_minor();
    kvor_gc_major();
    CHILD_CHECK(!gc_heap_contains(garbage) && !gc_heap_contains(lost) && !gc_heap_contains(lostItem));
    kvor_list_free(lost);  // freeing what a collection freed already does nothing
    CHILD_CHECK(strcmp(reinterpret_cast<char*>(list->items[2]), "gamma") == 0);
    CHILD_CHECK(strcmp(reinterpret_cast<char*>(kvor_map_get(byText, reinterpret_cast<int64_t>("11"))), "value") == 0);
    CHILD_CHECK(strcmp(reinterpret_cast<char*>(tuple[1]), "true") == 0);
    CHILD_CHECK(strcmp(reinterpret_cast<char*>(copy[1]), "-8") == 0);
    CHILD_CHECK(strcmp(reinterpret_cast<char*>(kvor_unbox_i64(box)), "5") == 0);
    for (int64_t i = 0; i < list->len; i++) CHILD_CHECK(gc_heap_contains(reinterpret_cast<void*>(list->items[i])));
    // A list that grows after its record became old still keeps what it gains.
    for (int i = 0; i < 3; i++) kvor_gc_minor();
    kvor_list_add_i(list, reinterpret_cast<int64_t>(kvor_str_from_int(77)));
    kvor_gc_minor();
    CHILD_CHECK(strcmp(reinterpret_cast<char*>(list->items[3]), "77") == 0);
    // Once the containers are freed or dropped, their strings are garbage.
    char* item = reinterpret_cast<char*>(list->items[0]);
    char* boxed = reinterpret_cast<char*>(kvor_unbox_i64(box));
    kvor_list_free(list);
    list = nullptr;
    box = nullptr;
    kvor_gc_major();
    CHILD_CHECK(!gc_heap_contains(item) && !gc_heap_contains(boxed));
    CHILD_CHECK(gc_heap_contains(byText) && gc_heap_contains(tuple) && gc_heap_contains(copy));
  });
}

}  // namespace
