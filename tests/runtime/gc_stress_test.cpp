// Collector stress: many strings held only by a list across forced collections,
// and an old tree that keeps receiving young subtrees through field stores
// while small thresholds run many automatic minor collections.
#include <cstring>
#include <string>

#include "rt_test_support.h"

namespace {

TEST(GcStress, HundredThousandStringsInAListSurviveCollections) {
  RUN_IN_FRESH_PROCESS({
    setenv("KVOR_GC_ALLOC_THRESHOLD", "4096", 1);
    kvor_list* list = kvor_list_new();
    kvor_gc_add_root(&list);  // the list lives while a root holds it, and its strings with it
    for (int i = 0; i < 100000; i++) {
      char* s = kvor_str_from_int(i);
      kvor_list_add_i(list, reinterpret_cast<int64_t>(s));
      kvor_str_from_int(-i);  // garbage between the kept strings
      if (i % 5000 == 4999) kvor_gc_minor();
      if (i % 20000 == 19999) kvor_gc_major();
      if (i == 50000) kvor_gc_pressure();
    }
    for (int k = 0; k < 10; k++) kvor_gc();
    char expect[32];
    for (int i = 0; i < 100000; i++) {
      const char* s = reinterpret_cast<const char*>(list->items[i]);
      snprintf(expect, sizeof expect, "%d", i);
      CHILD_CHECK(gc_heap_contains(s));
      CHILD_CHECK(strcmp(s, expect) == 0);
    }
    CHILD_CHECK(kvor_gc_stats_freed() >= 99000);  // the garbage did go
  });
}

// A tree node: two reference fields and a check word.
struct Node {
  Node* left;
  Node* right;
  int64_t id;
};

int64_t checkWord(int64_t n) { return n * 2654435761LL + 17; }

// The store sequence that generated code emits for a reference field.
void storeRef(Node* obj, Node** field, Node* value) {
  uint64_t hdr = KVOR_BLOCK_HDR(obj);
  if ((hdr & KVOR_HDR_OLD) && !(hdr & KVOR_HDR_REM)) kvor_write_barrier_slow(obj, field);
  *field = value;
}

int32_t nodeClass = 0;
int64_t nextId = 0;

Node* newNode() {
  Node* n = static_cast<Node*>(kvor_shared_alloc_typed(sizeof(Node), nodeClass));
  n->id = checkWord(nextId++);
  return n;
}

// Counts the nodes reachable from n, checking each one.
int64_t countIntact(Node* n, bool* ok) {
  int64_t count = 0;
  while (n) {
    if (!gc_heap_contains(n) || (n->id - 17) % 2654435761LL != 0) {
      *ok = false;
      return count;
    }
    count++;
    count += countIntact(n->left, ok);
    n = n->right;
  }
  return count;
}

TEST(GcStress, YoungSubtreesAttachedToAnOldTreeStayIntact) {
  RUN_IN_FRESH_PROCESS({
    setenv("KVOR_GC_ALLOC_THRESHOLD", "64", 1);
    static const uint8_t bitmap[1] = {0x3};
    nodeClass = static_cast<int32_t>(kvor_set_class_desc(sizeof(Node), 1, bitmap));
    // Frame slots of a function: the tree and two temporaries.
    Node* slots[3] = {};
    const int64_t offsets[] = {0, 8, 16};
    kvor_gc_register_slots(offsets, slots, 3);

    // A long-lived tree of 64 leaves, promoted to the old generation.
    Node* leaves[64];
    slots[0] = newNode();
    for (int i = 0; i < 64; i++) {
      leaves[i] = newNode();
      leaves[i]->right = slots[0]->left;
      storeRef(slots[0], &slots[0]->left, leaves[i]);  // the root may be old already
    }
    for (int i = 0; i < 3; i++) kvor_gc_minor();
    for (Node* leaf : leaves) CHILD_CHECK(KVOR_BLOCK_HDR(leaf) & KVOR_HDR_OLD);

    // Each round builds a young subtree of three nodes and hangs it on an old
    // leaf through a field store, keeping the leaf's earlier subtrees below it.
    const int rounds = 6000;
    for (int r = 0; r < rounds; r++) {
      Node* leaf = leaves[r % 64];
      slots[1] = newNode();
      slots[2] = newNode();
      storeRef(slots[1], &slots[1]->left, slots[2]);
      slots[2] = newNode();
      storeRef(slots[1], &slots[1]->right, slots[2]);
      storeRef(slots[2], &slots[2]->left, leaf->left);  // the older subtrees
      storeRef(leaf, &leaf->left, slots[1]);
      slots[1] = slots[2] = nullptr;
      if (r % 500 == 499) {
        bool ok = true;
        int64_t n = countIntact(slots[0], &ok);
        CHILD_CHECK(ok);
        CHILD_CHECK(n == 1 + 64 + 3 * (r + 1));
      }
    }
    CHILD_CHECK(kvor_gc_stats_collections() > 100);  // many minor collections ran
    kvor_gc_major();
    for (int i = 0; i < 20; i++) kvor_gc_minor();
    bool ok = true;
    CHILD_CHECK(countIntact(slots[0], &ok) == 1 + 64 + 3 * rounds);
    CHILD_CHECK(ok);
    kvor_gc_pop_roots(3);
  });
}

}  // namespace
