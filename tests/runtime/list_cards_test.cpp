// Cards of list items: a minor collection reads only the cards of a large list that
// stores marked since the last one, so every way a young block gets into an old part of
// a large list must mark its card. Each path fills a large list of promoted strings with
// young ones, runs minor collections (under the heap verifier) and checks that every
// string survives intact; and the work of a minor collection follows the items stored,
// not the list's length.
#include <cstring>
#include <set>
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

TEST(ListCards, GrowthOfALargeListKeepsItsCleanCardsClean) {
  RUN_IN_FRESH_PROCESS({
    setenv("KVOR_GC_ALLOC_THRESHOLD", "0", 1);
    setenv("KVOR_GC_VERIFY", "1", 1);
    ScopedRoot root;
    kvor_list* l = kvor_list_new();
    root.slot = l;
    while (l->len < 131072) kvor_list_add_i(l, reinterpret_cast<int64_t>(text(oldText(l->len))));
    kvor_gc_minor();
    kvor_gc_minor();
    // The array is full: the next item moves every item to a larger array (a block
    // allocated behind it keeps it from growing in place).
    void* blocker = malloc(64);
    const int64_t* before = l->items;
    kvor_list_add_i(l, reinterpret_cast<int64_t>(text("moved")));
    CHILD_CHECK(l->items != before);
    kvor_gc_minor();
    // The new item's card and a byte per card, not the 131,073 items moved.
    CHILD_CHECK(gc_minor_traced_words() < 131072 / 8);
    CHILD_CHECK(itemIs(l, 131072, "moved") && itemIs(l, 0, oldText(0)) && itemIs(l, 99999, oldText(99999)));
    free(blocker);
  });
}

// A split's parts past the first thousand are allocated old: the minor collections
// during and after a long split neither trace nor promote them one by one, and they are
// freed by a major collection once the list is dropped.
TEST(ListCards, SplitPartsAreNotTracedByMinorCollections) {
  for (const char* sep : {",", ""}) {
    SCOPED_TRACE(std::string("separator '") + sep + "'");
    const std::string separator = sep;
    RUN_IN_FRESH_PROCESS({
      setenv("KVOR_GC_ALLOC_THRESHOLD", "0", 1);
      setenv("KVOR_GC_VERIFY", "1", 1);
      std::string big;
      for (int64_t i = 0; i < 100000; i++) big += separator.empty() ? std::string(1, "abc"[i % 3]) : std::to_string(i % 10) + ",";
      ScopedRoot root;
      size_t youngBefore = gc_count_young_blocks();
      kvor_list* parts = kvor_split(big.c_str(), separator.c_str());
      root.slot = parts;
      CHILD_CHECK(gc_count_young_blocks() - youngBefore < 2048);
      kvor_gc_minor();
      // Each item once, as it was stored; no part.
      CHILD_CHECK(gc_minor_traced_words() < 100000 + 100000 / 8);
      kvor_gc_sweep();
      kvor_gc_minor();
      const int64_t n = separator.empty() ? 100000 : 100001;
      CHILD_CHECK(parts->len == n);
      for (int64_t i = 0; i < 100000; i++) {
        const std::string want = separator.empty() ? std::string(1, "abc"[i % 3]) : std::to_string(i % 10);
        CHILD_CHECK(itemIs(parts, i, want));
      }
      size_t old = gc_count_old_blocks();
      root.slot = nullptr;
      kvor_gc_sweep();
      CHILD_CHECK(gc_count_old_blocks() + 98000 < old);
    });
  }
}

// "0,1,...": n digits, each followed by a comma.
std::string digitList(int64_t n) {
  std::string big;
  for (int64_t i = 0; i < n; i++) big += std::to_string(i % 10) + ",";
  return big;
}

// Collections only where the test asks, under the heap verifier.
void explicitVerifiedCollections() {
  setenv("KVOR_GC_ALLOC_THRESHOLD", "0", 1);
  setenv("KVOR_GC_VERIFY", "1", 1);
}

// Blocks on the spans a minor sweep walks (the young list) that are old: the sweep reads
// each one's header only to pass over it.
size_t oldBlocksOnYoungSpans() {
  size_t n = 0;
  for (gc_span* s = gc_young_spans; s != nullptr; s = s->young_next)
    gc_span_for_each_block(
        s, [](void* p, void* ctx) { *static_cast<size_t*>(ctx) += (KVOR_BLOCK_HDR(p) & KVOR_HDR_OLD) != 0; }, &n);
  return n;
}

// A split's parts allocated old fill spans of their own, off the young list: the minor
// sweeps during and after a long split pass over them (a major sweep still frees them),
// before and after major collections, round after round as the spans of the parts
// dropped are filled again.
TEST(ListCards, MinorSweepsPassOverTheSpansOfSplitParts) {
  RUN_IN_FRESH_PROCESS({
    explicitVerifiedCollections();
    const std::string big = digitList(200000);
    ScopedRoot root, junk;
    for (int round = 0; round < 3; round++) {
      kvor_list* parts = kvor_split(big.c_str(), ",");
      root.slot = parts;
      CHILD_CHECK(oldBlocksOnYoungSpans() < 2048);
      // Young blocks of the same class as the parts, kept across the collections.
      kvor_list* kept = kvor_list_new();
      junk.slot = kept;
      for (int64_t i = 0; i < 3000; i++) kvor_list_add_i(kept, reinterpret_cast<int64_t>(text(youngText(i))));
      kvor_gc_minor();
      CHILD_CHECK(oldBlocksOnYoungSpans() < 2048 + 3000);
      kvor_gc_sweep();
      kvor_gc_minor();
      CHILD_CHECK(oldBlocksOnYoungSpans() < 2048 + 3000);
      CHILD_CHECK(parts->len == 200001);
      for (int64_t i = 0; i < 200000; i++) CHILD_CHECK(itemIs(parts, i, std::to_string(i % 10)));
      for (int64_t i = 0; i < 3000; i++) CHILD_CHECK(itemIs(kept, i, youngText(i)));
      root.slot = nullptr;
      junk.slot = nullptr;
      kvor_gc_sweep();
    }
    CHILD_CHECK(gc_count_old_blocks() < 1000);
  });
}

// Spans that young garbage filled and a minor collection emptied are left to young
// blocks: a long split's parts go to other spans, and the next young blocks reuse them.
TEST(ListCards, SplitPartsLeaveTheSpansOfYoungGarbageToYoungBlocks) {
  RUN_IN_FRESH_PROCESS({
    explicitVerifiedCollections();
    const std::string big = digitList(200000);
    ScopedRoot root;  // a root: marking, not counts, tells what is live
    // Strings of the parts' size class, dropped at once: about twenty spans of them.
    std::set<const gc_span*> warm;
    for (int64_t i = 0; i < 100000; i++) warm.insert(gc_span_of(text("y")));
    CHILD_CHECK(warm.size() > 10);
    kvor_gc_minor();
    kvor_list* parts = kvor_split(big.c_str(), ",");
    root.slot = parts;
    // The first parts are young, like the strings of a short split.
    int64_t oldInWarm = 0;
    for (int64_t i = 0; i < parts->len; i++) {
      void* part = reinterpret_cast<void*>(parts->items[i]);
      oldInWarm += (KVOR_BLOCK_HDR(part) & KVOR_HDR_OLD) != 0 && warm.count(gc_span_of(part)) != 0;
    }
    CHILD_CHECK(oldInWarm == 0);
    int64_t reused = 0;
    for (int64_t i = 0; i < 100000; i++) reused += warm.count(gc_span_of(text("y")));
    CHILD_CHECK(reused > 90000);
  });
}

// A split's parts count towards the next major collection once it returns: none runs
// on their account while the split holds them all (they are its result), and one runs
// once they are dropped and other parts are made.
TEST(ListCards, ALongSplitRunsNoMajorCollectionOnItsOwnAccount) {
  // A fresh process: the collector reads its settings once, and a forked copy of this
  // one would carry the heap and the settings of the tests that ran before.
  RUN_IN_FRESH_PROCESS({
    setenv("KVOR_GC_TRACE", "1", 1);
    std::string err = captureStderr([] {
      std::string big;
      for (int64_t i = 0; i < 1000000; i++) big += "p,";  // 32 bytes a part: 32 MB of parts
      ScopedRoot root;
      root.slot = kvor_split(big.c_str(), ",");
      fprintf(stderr, "split done\n");
      root.slot = nullptr;
      for (int k = 0; k < 2; k++) root.slot = kvor_split(big.c_str(), ",");
    });
    size_t done = err.find("split done");
    CHILD_CHECK(done != std::string::npos);
    CHILD_CHECK(err.rfind("sweep(major) start", done) == std::string::npos);
    CHILD_CHECK(err.find("sweep(major) start", done) != std::string::npos);
  });
}

int64_t word(const std::string& s) { return reinterpret_cast<int64_t>(text(s)); }

bool valueIs(const kvor_map* m, const std::string& key, const std::string& want) {
  const char* v = reinterpret_cast<const char*>(kvor_map_get(m, reinterpret_cast<int64_t>(key.c_str())));
  return v != nullptr && gc_heap_contains(v) && want == v;
}

// A large map of promoted strings: every way a young key or value gets into its slots
// marks the slot's card, so that the minor collections (under the heap verifier, which
// also reports a young key or value on a clean card) keep it; and a minor collection
// reads the slots stored since the last one, not the whole map.
TEST(ListCards, LargeMapsAreReadOnTheirDirtyCards) {
  using Path = void (*)(kvor_map*, std::vector<std::pair<std::string, std::string>>&);
  const std::vector<std::pair<const char*, Path>> paths = {
      {"new keys", [](kvor_map* m, std::vector<std::pair<std::string, std::string>>& want) {
         for (int64_t i = 0; i < 10; i++) {
           kvor_map_put(m, word(youngText(i)), word(youngText(i + 100)));
           want.push_back({youngText(i), youngText(i + 100)});
         }
       }},
      {"new values", [](kvor_map* m, std::vector<std::pair<std::string, std::string>>& want) {
         for (int64_t i = 0; i < 20000; i += 997) {
           kvor_map_put(m, reinterpret_cast<int64_t>(oldText(i).c_str()), word(youngText(i)));
           want.push_back({oldText(i), youngText(i)});
         }
       }},
      {"removal moves entries", [](kvor_map* m, std::vector<std::pair<std::string, std::string>>& want) {
         for (int64_t i = 0; i < 20000; i += 13) kvor_map_put(m, reinterpret_cast<int64_t>(oldText(i).c_str()), word(youngText(i)));
         for (int64_t i = 0; i < 20000; i++) {
           if (i % 13 == 0) continue;
           if (i % 3 == 0) kvor_map_remove(m, reinterpret_cast<int64_t>(oldText(i).c_str()));
           else want.push_back({oldText(i), oldText(i + 1)});
         }
         for (int64_t i = 0; i < 20000; i += 13) want.push_back({oldText(i), youngText(i)});
       }},
  };
  for (const auto& [name, path] : paths) {
    SCOPED_TRACE(name);
    const Path run = path;
    const bool removes = std::string(name) == "removal moves entries";
    RUN_IN_FRESH_PROCESS({
      settings("1");
      ScopedRoot root;
      kvor_map* m = kvor_map_new(KVOR_MAP_KEY_STRING);
      root.slot = m;
      for (int64_t i = 0; i < 20000; i++) kvor_map_put(m, word(oldText(i)), word(oldText(i + 1)));
      kvor_gc_minor();  // every slot: the rebuilds marked every card
      CHILD_CHECK(gc_minor_traced_words() >= 3 * 20000);
      kvor_gc_minor();
      std::vector<std::pair<std::string, std::string>> want;
      run(m, want);
      for (int k = 0; k < 3; k++) {
        for (int j = 0; j < 200; j++) text("junk");
        kvor_gc_minor();
        if (k == 0 && !removes) CHILD_CHECK(gc_minor_traced_words() < 3 * 20000 / 4);
        for (const auto& [key, value] : want) CHILD_CHECK(valueIs(m, key, value));
      }
    });
  }
}

// Small lists and maps are promoted like other blocks and read by their cards once old:
// each way a young block gets into an old small list or map marks its card, and the
// collections (under the heap verifier, which also reports an old list or map holding a
// young block on a clean card or on a card it is not entered under) keep it. The small
// containers sit side by side in one outer list, so that their arrays share cards and
// the settling of one card weighs several of them.
TEST(ListCards, EveryStorePathKeepsTheYoungItemsOfOldSmallListsAndMaps) {
  constexpr int64_t kSmall = 300;
  using Path = void (*)(kvor_list* outer, int64_t k, std::vector<std::string>& want);
  // Lists: `want` is the young text expected at item 1 of every third small list, or
  // at its last item for the appends.
  const std::vector<std::pair<const char*, Path>> listPaths = {
      {"in-line append", [](kvor_list* outer, int64_t k, std::vector<std::string>& want) {
         kvor_list* l = reinterpret_cast<kvor_list*>(outer->items[k]);
         if (l->len == l->cap) kvor_list_grow(l);
         storeAsX64(l, l->len, text(youngText(k)));
         l->len++;
         want[k] = youngText(k);
       }},
      {"runtime append that grows", [](kvor_list* outer, int64_t k, std::vector<std::string>& want) {
         kvor_list* l = reinterpret_cast<kvor_list*>(outer->items[k]);
         while (l->len < l->cap) kvor_list_add_i(l, 0);
         kvor_list_add_i(l, reinterpret_cast<int64_t>(text(youngText(k))));
         want[k] = youngText(k);
       }},
      {"x64 element store", [](kvor_list* outer, int64_t k, std::vector<std::string>& want) {
         storeAsX64(reinterpret_cast<kvor_list*>(outer->items[k]), 1, text(youngText(k)));
         want[k] = youngText(k);
       }},
      {"llvm element store", [](kvor_list* outer, int64_t k, std::vector<std::string>& want) {
         storeAsLlvm(reinterpret_cast<kvor_list*>(outer->items[k]), 1, text(youngText(k)));
         want[k] = youngText(k);
       }},
  };
  // Maps: key "key<k>" of every third small map gets a young value.
  const std::vector<std::pair<const char*, Path>> mapPaths = {
      {"new value", [](kvor_list* outer, int64_t k, std::vector<std::string>& want) {
         kvor_map* m = reinterpret_cast<kvor_map*>(outer->items[k]);
         kvor_map_put(m, reinterpret_cast<int64_t>(("key" + std::to_string(k)).c_str()), word(youngText(k)));
         want[k] = youngText(k);
       }},
      {"new keys that rebuild", [](kvor_list* outer, int64_t k, std::vector<std::string>& want) {
         kvor_map* m = reinterpret_cast<kvor_map*>(outer->items[k]);
         for (int j = 0; j < 8; j++) kvor_map_put(m, word("extra" + std::to_string(j)), word(youngText(j)));
         kvor_map_put(m, word("key" + std::to_string(k)), word(youngText(k)));
         want[k] = youngText(k);
       }},
      {"removal moves a young entry", [](kvor_list* outer, int64_t k, std::vector<std::string>& want) {
         kvor_map* m = reinterpret_cast<kvor_map*>(outer->items[k]);
         kvor_map_put(m, word("key" + std::to_string(k)), word(youngText(k)));
         for (int j = 0; j < 3; j++) kvor_map_remove(m, reinterpret_cast<int64_t>(("other" + std::to_string(j)).c_str()));
         want[k] = youngText(k);
       }},
  };
  for (const char* age : {"1", "3"}) {
    for (const bool maps : {false, true}) {
      for (const auto& [name, path] : maps ? mapPaths : listPaths) {
        SCOPED_TRACE(std::string(maps ? "map: " : "list: ") + name + ", promotion age " + age);
        const Path run = path;
        const char* promoAge = age;
        const bool isMap = maps;
        RUN_IN_FRESH_PROCESS({
          settings(promoAge);
          ScopedRoot root;
          kvor_list* outer = kvor_list_new();
          root.slot = outer;
          for (int64_t k = 0; k < kSmall; k++) {
            if (isMap) {
              kvor_map* m = kvor_map_new(KVOR_MAP_KEY_STRING);
              kvor_list_add_i(outer, reinterpret_cast<int64_t>(m));
              kvor_map_put(m, word("key" + std::to_string(k)), word(oldText(k)));
              for (int j = 0; j < 3; j++) kvor_map_put(m, word("other" + std::to_string(j)), word(oldText(j)));
            } else {
              kvor_list* l = kvor_list_new();
              kvor_list_add_i(outer, reinterpret_cast<int64_t>(l));
              for (int j = 0; j < 4; j++) kvor_list_add_i(l, reinterpret_cast<int64_t>(text(oldText(k))));
            }
          }
          for (int i = 0; i < 4; i++) kvor_gc_minor();
          CHILD_CHECK(KVOR_BLOCK_HDR(reinterpret_cast<void*>(outer->items[0])) & KVOR_HDR_OLD);
          std::vector<std::string> want(kSmall, oldText(0));
          for (int64_t k = 0; k < kSmall; k += 3) run(outer, k, want);
          for (int round = 0; round < 5; round++) {
            for (int j = 0; j < 200; j++) text("junk");
            kvor_gc_minor();
            for (int64_t k = 0; k < kSmall; k += 3) {
              if (isMap) {
                CHILD_CHECK(valueIs(reinterpret_cast<kvor_map*>(outer->items[k]), "key" + std::to_string(k), want[k]));
              } else {
                const kvor_list* l = reinterpret_cast<const kvor_list*>(outer->items[k]);
                const bool appended = std::string(name).find("append") != std::string::npos;
                CHILD_CHECK(itemIs(l, appended ? l->len - 1 : 1, want[k]) && itemIs(l, 0, oldText(k)));
              }
            }
          }
          kvor_gc_major();
          kvor_gc_minor();
        });
      }
    }
  }
}

// A class of one reference word: the holder of a list or map.
int32_t holderClass() {
  static const uint8_t bitmap[1] = {0x1};
  static int32_t cls = static_cast<int32_t>(kvor_set_class_desc(8, 1, bitmap));
  return cls;
}

// The work of a minor collection follows the young blocks and the cards stored since the
// last one, not the number of old objects that hold a small list or map, alive or dead
// after their promotion: once promoted, neither the holders (through the remembered set)
// nor the lists and maps are read again.
TEST(ListCards, MinorCollectionPassesOverOldSmallListsAndMapsAndTheirHolders) {
  for (const bool maps : {false, true}) {
    SCOPED_TRACE(maps ? "maps" : "lists");
    const bool isMap = maps;
    RUN_IN_FRESH_PROCESS({
      setenv("KVOR_GC_ALLOC_THRESHOLD", "0", 1);
      constexpr int64_t kHolders = 50000;
      ScopedRoot root;
      kvor_list* holders = kvor_list_new();
      root.slot = holders;
      for (int64_t k = 0; k < kHolders; k++) {
        void** holder = static_cast<void**>(kvor_shared_alloc_typed(8, holderClass()));
        kvor_list_add_i(holders, reinterpret_cast<int64_t>(holder));
        if (isMap) {
          kvor_map* m = kvor_map_new(0);
          holder[0] = m;
          for (int64_t j = 0; j < 4; j++) kvor_map_put(m, j, word(oldText(j)));
        } else {
          kvor_list* l = kvor_list_new();
          holder[0] = l;
          for (int64_t j = 0; j < 4; j++) kvor_list_add_i(l, reinterpret_cast<int64_t>(text(oldText(j))));
        }
      }
      for (int i = 0; i < 3; i++) kvor_gc_minor();
      // No holder is remembered: its list or map is old.
      CHILD_CHECK(gc_rem_count < 16);
      for (int j = 0; j < 1000; j++) text("junk");
      kvor_gc_minor();
      // A few words per young block and per card settled, not 50,000 lists or maps.
      CHILD_CHECK(gc_minor_traced_words() < kHolders / 4);
      const void* first = reinterpret_cast<void**>(holders->items[0])[0];
      if (isMap) {
        const char* v = reinterpret_cast<const char*>(kvor_map_get(static_cast<const kvor_map*>(first), 3));
        CHILD_CHECK(v != nullptr && gc_heap_contains(v) && oldText(3) == v);
      } else {
        CHILD_CHECK(itemIs(static_cast<const kvor_list*>(first), 3, oldText(3)));
      }
      // The holders die after their promotion: they are garbage for the next major
      // collection, and the minor ones before it read none of them.
      root.slot = nullptr;
      for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 1000; j++) text("junk");
        kvor_gc_minor();
        CHILD_CHECK(gc_minor_traced_words() < kHolders / 4);
        CHILD_CHECK(gc_rem_count < 16);
      }
      kvor_gc_major();
      CHILD_CHECK(gc_count_old_blocks() < 1000);
    });
  }
}

// Old small lists that each had an item added since the last minor collection (the
// lists of objects that live a while): that collection reads every one of them through
// the index, and the next automatic one waits for allocations in proportion to that
// work, as it does for words traced, instead of falling due at the default threshold.
TEST(ListCards, AutomaticCollectionWaitsInProportionToTheIndexEntriesRead) {
  RUN_IN_FRESH_PROCESS({
    constexpr int64_t kLists = 100000;
    ScopedRoot root;
    kvor_list* lists = kvor_list_with_cap(kLists);
    root.slot = lists;
    for (int64_t k = 0; k < kLists; k++) kvor_list_add_i(lists, reinterpret_cast<int64_t>(kvor_list_new()));
    kvor_gc_minor();
    kvor_gc_minor();
    // An item each (a number: no allocation, so no collection before the one below).
    for (int64_t k = 0; k < kLists; k++) kvor_list_add_i(reinterpret_cast<kvor_list*>(lists->items[k]), k);
    kvor_gc_minor();
    // Far fewer words traced than the default threshold of blocks asks for ...
    CHILD_CHECK(gc_minor_traced_words() * 2 / 64 < 32768);
    int64_t before = kvor_gc_stats_collections();
    for (int i = 0; i < 40000; i++) kvor_shared_alloc(0);
    // ... but 100,000 index entries read: no collection yet.
    CHILD_CHECK(kvor_gc_stats_collections() == before);
    CHILD_CHECK(reinterpret_cast<kvor_list*>(lists->items[kLists - 1])->items[0] == kLists - 1);
  });
}

}  // namespace listcards
