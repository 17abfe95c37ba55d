// Runtime functions whose work grows with their input reach a safe point after every
// piece of it: with a collection forced at each one (and the memory it frees handed out
// again at once, so that a block the function still used would be overwritten), every
// function gives the result it gives without them, and it reaches a number of them in
// proportion to its input.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "rt_test_support.h"

namespace {

int64_t g_safePoints = 0;

// A collection that scans this thread's stack, then blocks of several sizes written
// over, so that memory freed by mistake is reused at once.
void collectAndScribble() {
  g_safePoints++;
  kvor_gc_pressure();
  for (uint64_t size : {64ull, 4096ull, 1ull << 20}) {
    char* junk = (char*)gc_text_alloc(size);
    memset(junk, 'Z', size);
    junk[size] = 0;
  }
}

// The address of a new block, as an integer that no stack word holds as such: the
// function it is given to is the only one that keeps it.
struct Hidden {
  uintptr_t masked;
  explicit Hidden(const void* p) : masked((uintptr_t)p ^ 0x5A5A5A5A5A5Aull) {}
  template <class T> T* get() const { return (T*)(masked ^ 0x5A5A5A5A5A5Aull); }
};

std::string text(size_t n, const char* unit) {
  std::string s;
  while (s.size() < n) s += unit;
  s.resize(n);
  return s;
}

char* managed(const std::string& s) { return sys_str_n(s.data(), s.size()); }

std::string listText(const kvor_list* l, bool strings) {
  std::string r = std::to_string(l->len) + ":";
  for (int64_t i = 0; i < l->len; i++) {
    if (strings) r += (const char*)(uintptr_t)l->items[i];
    else r += std::to_string(l->items[i]);
    r += ',';
  }
  return r;
}

struct Case {
  const char* name;
  size_t work;  // bytes (or items times GC_ITEM_WORK) the call goes over at least
  std::function<std::string()> run;
};

std::vector<Case> cases() {
  const size_t n = 1u << 20;
  std::string ab = text(n, "ab");
  std::string json = "{\"big\":\"" + ab + "\",\"k\":7}";
  std::vector<Case> all;
  auto str = [&](const char* name, size_t work, std::function<char*(const char*)> f) {
    all.push_back({name, work, [ab, f] {
                     Hidden s(managed(ab));
                     return std::string(f(s.get<const char>()));
                   }});
  };
  str("up_case", n, [](const char* s) { return kvor_str_up(s); });
  str("down_case", n, [](const char* s) { return kvor_str_down(kvor_str_up(s)); });
  str("replace", 2 * n, [](const char* s) { return kvor_str_replace(s, "b", "cd"); });
  str("replace_pair", 2 * n, [](const char* s) { return kvor_str_replace(s, "ab", ""); });
  str("format", 2 * n, [](const char* s) { return kvor_str_format(s, "%s"); });
  str("concat", n, [](const char* s) { return kvor_str_concat(s, "!"); });
  str("sub_str", n, [](const char* s) { return kvor_str_sub(s, 3, (int64_t)(1u << 20) - 9); });
  str("trim", n, [](const char* s) { return kvor_str_trim(kvor_str_concat(" ", s)); });
  str("pad_left", n, [](const char* s) { return kvor_str_pad_left(s, (int64_t)(3u << 19), "."); });
  str("pad_right", n, [](const char* s) { return kvor_str_pad_right(s, (int64_t)(3u << 19), "."); });
  str("index_of", n, [](const char* s) { return kvor_str_from_int(kvor_str_index_of(s, "abc") + kvor_str_index_of(s, "ba")); });
  str("contains", n, [](const char* s) { return kvor_str_from_int(kvor_str_contains(s, "bb")); });
  str("last_index_of", n, [](const char* s) { return kvor_str_from_int(kvor_str_last_index_of(s, "abc")); });
  str("ends", n, [](const char* s) { return kvor_str_from_int(kvor_str_ends(s, s)); });
  str("equals", n, [](const char* s) { return kvor_str_from_int(kvor_str_eq(s, kvor_str_concat(s, "")) * 10 + kvor_str_cmp(s, "b")); });
  str("json_parse", n, [](const char* s) { return kvor_json_parse(s); });
  all.push_back({"split", n, [ab] {
                   Hidden s(managed(ab));
                   return listText(kvor_split(s.get<const char>(), "b"), true);
                 }});
  all.push_back({"join", 60000 * GC_ITEM_WORK, [] {
                   kvor_list* words = kvor_list_new();
                   for (int i = 0; i < 60000; i++) kvor_list_add_i(words, (int64_t)(uintptr_t)kvor_str_from_int(i));
                   Hidden l(words);
                   return std::string(kvor_join(l.get<kvor_list>(), ", "));
                 }});
  all.push_back({"json_get", n, [json] {
                   Hidden s(managed(json));
                   return std::string(kvor_json_get(s.get<const char>(), "k"));
                 }});
  all.push_back({"json_set", n, [json] {
                   Hidden s(managed(json));
                   return std::string(kvor_json_set(s.get<const char>(), "k", "[1, 2]"));
                 }});
  // Its last growth copies the 2^20 items of an 8 MiB array in pieces.
  all.push_back({"list_growth", (1 << 20) * 8, [] {
                   kvor_list* l = kvor_list_new();
                   for (int64_t i = 0; i < (1 << 20) + 1000; i++) kvor_list_add_i(l, (int64_t)(uintptr_t)kvor_str_from_int(i % 97));
                   return listText(l, true);
                 }});
  // Its 8 MiB of items are cleared in pieces, whether or not the C library hands out
  // memory that needs clearing.
  all.push_back({"list_with_cap", (1 << 20) * 8, [] {
                   kvor_list* l = kvor_list_with_cap(1 << 20);
                   int64_t nonzero = 0;
                   for (int64_t i = 0; i < l->cap; i++) nonzero += l->items[i] != 0;
                   return std::to_string(l->cap) + "/" + std::to_string(nonzero);
                 }});
  all.push_back({"map_growth", 100000 * GC_ITEM_WORK, [] {
                   kvor_map* m = kvor_map_new(KVOR_MAP_KEY_STRING);
                   for (int64_t i = 0; i < 70000; i++) kvor_map_put(m, (int64_t)(uintptr_t)kvor_str_from_int(i), i);
                   int64_t sum = 0;
                   for (int64_t i = 0; i < 70000; i += 7) sum += kvor_map_get(m, (int64_t)(uintptr_t)kvor_str_from_int(i));
                   kvor_map_clear(m);
                   return std::to_string(sum) + "/" + std::to_string(kvor_map_len(m));
                 }});
  auto image = [](int side) {
    kvor_list* px = kvor_list_new();
    for (int i = 0; i < side * side * 3; i++) kvor_list_add_i(px, (i * 37) % 301 - 20);
    return px;
  };
  const int side = 160;
  all.push_back({"img_blur", (size_t)side * side * 3 * GC_ITEM_WORK, [=] {
                   Hidden px(image(side));
                   return listText(kvor_img_blur(px.get<kvor_list>(), side, side, 2), false);
                 }});
  all.push_back({"img_resize", (size_t)side * side * 3 * GC_ITEM_WORK, [=] {
                   Hidden px(image(side));
                   return listText(kvor_img_resize(px.get<kvor_list>(), side, side, side + 7, side - 5), false);
                 }});
  all.push_back({"img_flip_h", (size_t)side * side * 3 * GC_ITEM_WORK, [=] {
                   Hidden px(image(side));
                   return listText(kvor_img_flip_h(px.get<kvor_list>(), side, side), false);
                 }});
  all.push_back({"img_grayscale", (size_t)side * side * 3 * GC_ITEM_WORK, [=] {
                   Hidden px(image(side));
                   return listText(kvor_img_grayscale(px.get<kvor_list>()), false);
                 }});
  return all;
}

TEST(LongCalls, SameResultsWithACollectionAtEverySafePointTheyReach) {
  ChildResult r = runInChild([] {
    kvor_gc_trace_stacks();
    for (const Case& c : cases()) {
      std::string plain = c.run();
      g_safePoints = 0;
      gc_piece_hook = collectAndScribble;
      std::string collected = c.run();
      gc_piece_hook = nullptr;
      if (collected != plain)
        printf("%s: result differs with collections (%zu bytes, %zu without)\n", c.name, collected.size(), plain.size());
      int64_t least = (int64_t)(c.work / (2 * GC_PIECE_BYTES));
      if (g_safePoints < least)
        printf("%s: %lld safe points, fewer than %lld\n", c.name, (long long)g_safePoints, (long long)least);
    }
  });
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
