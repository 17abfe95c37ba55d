// Cards of list items: a minor collection reads only the cards of a large list that
// stores marked since the last one, so every way a young block gets into an old part of
// a large list must mark its card. Each path fills a large list of promoted strings with
// young ones, runs minor collections (under the heap verifier) and checks that every
// string survives intact; and the work of a minor collection follows the items stored,
// not the list's length.
#include <cstring>
#include <string>
#include <vector>

#include "rt_test_support.h"

namespace listcards {

struct ScopedRoot {
  void* slot = nullptr;
  ScopedRoot() { kvor_gc_add_root(&slot); }
  ~ScopedRoot() { kvor_gc_remove_root(&slot); }
};

char* text(const std::string& s) {
  char* p = static_cast<char*>(kvor_shared_alloc(s.size() + 1));
  memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

std::string oldText(int64_t i) { return "old" + std::to_string(i); }
std::string youngText(int64_t i) { return "young" + std::to_string(i); }

// The element store of x64 code: the word, then its card.
void storeAsX64(kvor_list* l, int64_t i, void* v) {
  l->items[i] = reinterpret_cast<int64_t>(v);
  uintptr_t a = reinterpret_cast<uintptr_t>(&l->items[i]);
  kvor_list_cards[(a >> GC_LIST_CARD_SHIFT) & (GC_LIST_CARD_COUNT - 1)] = 1;
}

// The element store of LLVM code: the word, then the barrier with its address.
void storeAsLlvm(kvor_list* l, int64_t i, void* v) {
  l->items[i] = reinterpret_cast<int64_t>(v);
  kvor_write_barrier(nullptr, &l->items[i]);
}

constexpr int64_t kOld = 5000;

// A rooted list of kOld strings, all promoted, with its cards settled.
kvor_list* oldList(ScopedRoot& root) {
  kvor_list* l = kvor_list_new();
  root.slot = l;
  for (int64_t i = 0; i < kOld; i++) kvor_list_add_i(l, reinterpret_cast<int64_t>(text(oldText(i))));
  for (int k = 0; k < 4; k++) kvor_gc_minor();
  return l;
}

bool itemIs(const kvor_list* l, int64_t i, const std::string& want) {
  const char* s = reinterpret_cast<const char*>(l->items[i]);
  return s != nullptr && gc_heap_contains(s) && want == s;
}

void settings(const char* promoAge) {
  setenv("KVOR_GC_ALLOC_THRESHOLD", "0", 1);  // collections only where the test asks
  setenv("KVOR_GC_PROMO_AGE", promoAge, 1);
  setenv("KVOR_GC_VERIFY", "1", 1);
  setenv("KVOR_GC_NOCACHE", "1", 1);
}

// Every young string the path stored is at its index after collections that promote
// it, with garbage allocated between them; so are the old strings left in place.
void checkAfterCollections(ScopedRoot& root, const std::vector<std::pair<int64_t, std::string>>& want) {
  for (int k = 0; k < 5; k++) {
    for (int j = 0; j < 200; j++) text("junk");
    kvor_gc_minor();
    const kvor_list* l = static_cast<const kvor_list*>(root.slot);
    for (const auto& [i, s] : want) CHILD_CHECK(i < l->len && itemIs(l, i, s));
  }
}


TEST(ListCards, EveryStorePathKeepsTheYoungItemsOfALargeList) {
  using Path = void (*)(ScopedRoot&, std::vector<std::pair<int64_t, std::string>>&);
  const std::vector<std::pair<const char*, Path>> paths = {
      {"append", [](ScopedRoot& root, std::vector<std::pair<int64_t, std::string>>& want) {
         kvor_list* l = oldList(root);
         for (int64_t i = 0; i < 700; i++) {  // grows the list once on the way
           want.push_back({kvor_list_add_i(l, reinterpret_cast<int64_t>(text(youngText(i)))), youngText(i)});
         }
       }},
      {"x64 element store", [](ScopedRoot& root, std::vector<std::pair<int64_t, std::string>>& want) {
         kvor_list* l = oldList(root);
         for (int64_t i = 0; i < kOld; i += 97) {
           storeAsX64(l, i, text(youngText(i)));
           want.push_back({i, youngText(i)});
         }
       }},
      {"llvm element store", [](ScopedRoot& root, std::vector<std::pair<int64_t, std::string>>& want) {
         kvor_list* l = oldList(root);
         for (int64_t i = 1; i < kOld; i += 89) {
           storeAsLlvm(l, i, text(youngText(i)));
           want.push_back({i, youngText(i)});
         }
       }},
      {"growth after the stores", [](ScopedRoot& root, std::vector<std::pair<int64_t, std::string>>& want) {
         kvor_list* l = oldList(root);
         for (int64_t i = 3; i < kOld; i += 101) {
           storeAsX64(l, i, text(youngText(i)));
           want.push_back({i, youngText(i)});
         }
         while (l->len < l->cap) kvor_list_add_i(l, 0);
         kvor_list_add_i(l, 0);  // the items move to a new array
       }},
      {"slice", [](ScopedRoot& root, std::vector<std::pair<int64_t, std::string>>& want) {
         kvor_list* l = oldList(root);
         for (int64_t i = 0; i < kOld; i += 50) storeAsX64(l, i, text(youngText(i)));
         kvor_list* part = kvor_list_slice(l, 1000, 3000, 8);
         root.slot = part;
         for (int64_t i = 0; i < 3000; i++) want.push_back({i, (i + 1000) % 50 == 0 ? youngText(i + 1000) : oldText(i + 1000)});
       }},
      {"capacity given", [](ScopedRoot& root, std::vector<std::pair<int64_t, std::string>>& want) {
         kvor_list* l = kvor_list_with_cap(4096);
         root.slot = l;
         for (int64_t i = 0; i < 3000; i++) kvor_list_add_i(l, reinterpret_cast<int64_t>(text(oldText(i))));
         for (int k = 0; k < 4; k++) kvor_gc_minor();
         for (int64_t i = 0; i < 3000; i += 7) {
           storeAsLlvm(l, i, text(youngText(i)));
           want.push_back({i, youngText(i)});
         }
       }},
  };
  for (const char* age : {"1", "3"}) {
    for (const auto& [name, path] : paths) {
      SCOPED_TRACE(std::string(name) + ", promotion age " + age);
      const Path run = path;
      const char* promoAge = age;
      RUN_IN_FRESH_PROCESS({
        settings(promoAge);
        ScopedRoot root;
        std::vector<std::pair<int64_t, std::string>> want;
        run(root, want);
        checkAfterCollections(root, want);
        // Every other item names a live string or nothing.
        const kvor_list* l = static_cast<const kvor_list*>(root.slot);
        for (int64_t i = 0; i < l->len; i++) {
          const char* s = reinterpret_cast<const char*>(l->items[i]);
          CHILD_CHECK(s == nullptr || gc_heap_contains(s));
        }
      });
    }
  }
}

TEST(ListCards, MinorCollectionReadsTheItemsStoredSinceTheLastOne) {
  RUN_IN_FRESH_PROCESS({
    setenv("KVOR_GC_ALLOC_THRESHOLD", "0", 1);
    ScopedRoot root;
    kvor_list* l = kvor_list_new();
    root.slot = l;
    for (int64_t i = 0; i < 200000; i++) kvor_list_add_i(l, reinterpret_cast<int64_t>(text(oldText(i))));
    kvor_gc_minor();
    kvor_gc_minor();
    for (int64_t i = 0; i < 10; i++) kvor_list_add_i(l, reinterpret_cast<int64_t>(text(youngText(i))));
    storeAsX64(l, 123456, text("stored"));
    kvor_gc_minor();
    // The new items' cards and a byte per card of the list, not its 200,010 items.
    CHILD_CHECK(gc_minor_traced_words() < 200000 / 8);
    CHILD_CHECK(itemIs(l, 200009, youngText(9)) && itemIs(l, 123456, "stored") && itemIs(l, 0, oldText(0)));
  });
}

}  // namespace listcards
