// Raw memory access of the runtime.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runtime_api.h"

namespace {

TEST(RawMemory, PeeksAndPokesAtUnalignedOffsets) {
  EXPECT_EQ(kvor_mem_alloc(0), nullptr);
  EXPECT_EQ(kvor_mem_alloc(-5), nullptr);
  auto *b = static_cast<unsigned char *>(kvor_mem_alloc(64));
  ASSERT_NE(b, nullptr);
  for (int i = 0; i < 64; i++) ASSERT_EQ(b[i], 0); // zeroed
  kvor_mem_poke_i32(b, 1, -1, 1);
  EXPECT_EQ(kvor_mem_peek_i32(b, 1, 1), -1);
  EXPECT_EQ(kvor_mem_peek_u32(b, 1, 1), 4294967295ull);
  kvor_mem_poke_u32(b, 5, 0x80000000u, 1);
  EXPECT_EQ(kvor_mem_peek_i32(b, 5, 1), INT32_MIN);
  kvor_mem_poke_i64(b, 9, INT64_MIN + 3, 1);
  EXPECT_EQ(kvor_mem_peek_i64(b, 9, 1), INT64_MIN + 3);
  kvor_mem_poke_ptr(b, 17, b, 1);
  EXPECT_EQ(kvor_mem_peek_ptr(b, 17, 1), b);
  kvor_mem_poke_f32(b, 25, 1.1, 1);
  EXPECT_DOUBLE_EQ(kvor_mem_peek_f32(b, 25, 1), static_cast<double>(1.1f));
  kvor_mem_poke_f64(b, 56, -2.25, 1); // the last eight bytes
  EXPECT_DOUBLE_EQ(kvor_mem_peek_f64(b, 56, 1), -2.25);
  kvor_mem_free(b, 1);
}

TEST(RawMemory, CopyFillAndZeroWorkInsideTheirBlocks) {
  auto *a = static_cast<char *>(kvor_mem_alloc(9));
  auto *b = static_cast<char *>(kvor_mem_alloc(16));
  std::memcpy(a, "abcdefgh", 9);
  kvor_mem_copy(b, a, 4, 1);
  EXPECT_STREQ(b, "abcd");
  kvor_mem_copy(b, a, -1, 1); // no count: nothing
  kvor_mem_copy_off(b, 4, a, 6, 2, 1);
  EXPECT_STREQ(b, "abcdgh");
  kvor_mem_copy_off(b, 1, b, 0, 5, 1); // overlapping, inside one block
  EXPECT_STREQ(b, "aabcdg");
  kvor_mem_fill(b, 0x178, 3, 1); // low byte 'x'
  EXPECT_STREQ(b, "xxxcdg");
  kvor_mem_fill(b, 'y', 0, 1);
  kvor_mem_zero(b + 0, 0, 1);
  kvor_mem_copy(b, a, 9, 1); // the whole source
  EXPECT_STREQ(b, "abcdefgh");
  kvor_mem_zero(b, 16, 1); // the whole destination
  EXPECT_EQ(b[0], 0);
  kvor_mem_free(a, 1);
  kvor_mem_free(b, 1);
}

// The registry keeps every live block and forgets every freed one, whatever the
// order of frees (entries move when a neighbour leaves the table).
TEST(RawMemory, RegistryTracksManyBlocksFreedInAnyOrder) {
  std::mt19937 rng(7);
  std::vector<unsigned char *> live;
  for (int round = 0; round < 4; round++) {
    for (int i = 0; i < 3000; i++) {
      auto *p = static_cast<unsigned char *>(kvor_mem_alloc(8 + i % 24));
      kvor_mem_poke_i64(p, 0, reinterpret_cast<intptr_t>(p), 1);
      live.push_back(p);
    }
    std::shuffle(live.begin(), live.end(), rng);
    for (size_t i = 0; i < live.size() / 2; i++) kvor_mem_free(live[i], 1);
    live.erase(live.begin(), live.begin() + static_cast<std::ptrdiff_t>(live.size() / 2));
    for (unsigned char *p : live) ASSERT_EQ(kvor_mem_peek_i64(p, 0, 1), reinterpret_cast<intptr_t>(p));
  }
  for (unsigned char *p : live) kvor_mem_free(p, 1);
}

TEST(RawMemory, ThreadsAllocateUseAndFreeAtOnce) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([t] {
      for (int i = 0; i < 2000; i++) {
        void *p = kvor_mem_alloc(16);
        kvor_mem_poke_i64(p, 8, t * 100000 + i, 1);
        void *q = kvor_mem_alloc(16);
        kvor_mem_copy(q, p, 16, 1);
        EXPECT_EQ(kvor_mem_peek_i64(q, 8, 1), t * 100000 + i);
        kvor_mem_free(p, 1);
        kvor_mem_free(q, 1);
      }
    });
  }
  for (std::thread &th : threads) th.join();
}

// ---- misuse: one table generated from the rule ----
// Rule: an operation's address must start a live block (else "<op> em endereço
// nulo" for 0, "<op> em endereço inválido ou liberado" otherwise), and the bytes
// it touches, [offset, offset + width) in exact arithmetic, must lie inside the
// block (else "<op> fora do bloco..."); every error names the line of the call.

constexpr uint64_t kSize = 16;
constexpr uint64_t kOtherSize = 64; // the other block of a copy
constexpr int64_t kLine = 42;

enum class Address { Live, Null, Freed, Forged, Interior };

// An operation on one address, with an offset and the width of the bytes it touches.
struct Op {
  const char *name;
  uint64_t width; // 0: the count is the width (passed as n)
  bool hasOffset;
  const char *block; // which block a range error names: "" for one-block operations
  void (*call)(void *base, uint64_t off, int64_t n);
};

void *other() {
  static void *block = kvor_mem_alloc(kOtherSize);
  return block;
}

const Op kOps[] = {
    {"mem_poke_i32", 4, true, "", [](void *p, uint64_t o, int64_t) { kvor_mem_poke_i32(p, o, 1, kLine); }},
    {"mem_peek_i32", 4, true, "", [](void *p, uint64_t o, int64_t) { kvor_mem_peek_i32(p, o, kLine); }},
    {"mem_poke_u32", 4, true, "", [](void *p, uint64_t o, int64_t) { kvor_mem_poke_u32(p, o, 1, kLine); }},
    {"mem_peek_u32", 4, true, "", [](void *p, uint64_t o, int64_t) { kvor_mem_peek_u32(p, o, kLine); }},
    {"mem_poke_i64", 8, true, "", [](void *p, uint64_t o, int64_t) { kvor_mem_poke_i64(p, o, 1, kLine); }},
    {"mem_peek_i64", 8, true, "", [](void *p, uint64_t o, int64_t) { kvor_mem_peek_i64(p, o, kLine); }},
    {"mem_poke_ptr", 8, true, "", [](void *p, uint64_t o, int64_t) { kvor_mem_poke_ptr(p, o, p, kLine); }},
    {"mem_peek_ptr", 8, true, "", [](void *p, uint64_t o, int64_t) { kvor_mem_peek_ptr(p, o, kLine); }},
    {"mem_poke_f32", 4, true, "", [](void *p, uint64_t o, int64_t) { kvor_mem_poke_f32(p, o, 1.5, kLine); }},
    {"mem_peek_f32", 4, true, "", [](void *p, uint64_t o, int64_t) { kvor_mem_peek_f32(p, o, kLine); }},
    {"mem_poke_f64", 8, true, "", [](void *p, uint64_t o, int64_t) { kvor_mem_poke_f64(p, o, 1.5, kLine); }},
    {"mem_peek_f64", 8, true, "", [](void *p, uint64_t o, int64_t) { kvor_mem_peek_f64(p, o, kLine); }},
    {"mem_fill", 0, false, "", [](void *p, uint64_t, int64_t n) { kvor_mem_fill(p, 7, n, kLine); }},
    {"mem_zero", 0, false, "", [](void *p, uint64_t, int64_t n) { kvor_mem_zero(p, n, kLine); }},
    {"mem_copy", 0, false, " de destino", [](void *p, uint64_t, int64_t n) { kvor_mem_copy(p, other(), n, kLine); }},
    {"mem_copy", 0, false, " de origem", [](void *p, uint64_t, int64_t n) { kvor_mem_copy(other(), p, n, kLine); }},
    {"mem_copy_off", 0, true, " de destino",
     [](void *p, uint64_t o, int64_t n) { kvor_mem_copy_off(p, static_cast<int64_t>(o), other(), 0, n, kLine); }},
    {"mem_copy_off", 0, true, " de origem",
     [](void *p, uint64_t o, int64_t n) { kvor_mem_copy_off(other(), 0, p, static_cast<int64_t>(o), n, kLine); }},
    {"mem_free", 0, false, "", [](void *p, uint64_t, int64_t) { kvor_mem_free(p, kLine); }},
};

void *addressOf(Address a) {
  static std::vector<unsigned char> notABlock(64);
  switch (a) {
  case Address::Live: return kvor_mem_alloc(kSize);
  case Address::Null: return nullptr;
  case Address::Freed: {
    void *p = kvor_mem_alloc(kSize);
    kvor_mem_free(p, 1);
    return p;
  }
  case Address::Forged: return notABlock.data() + 16;
  case Address::Interior: return static_cast<unsigned char *>(kvor_mem_alloc(kSize)) + 8;
  }
  return nullptr;
}

std::string quoted(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (std::strchr("()[]+.*?^$\\|{}", c)) out += '\\';
    out += c;
  }
  return out;
}

std::string failure(const std::string &what) { return "^kvor: " + quoted(what + " (linha 42)") + "\n$"; }

TEST(RawMemoryDeathTest, AnAddressThatStartsNoLiveBlockIsARunTimeError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Op &op : kOps) {
    for (Address a : {Address::Null, Address::Freed, Address::Forged, Address::Interior}) {
      SCOPED_TRACE(std::string(op.name) + " address kind " + std::to_string(static_cast<int>(a)));
      const std::string text = std::string(op.name) + (a == Address::Null ? " em endereço nulo" : " em endereço inválido ou liberado");
      EXPECT_EXIT(op.call(addressOf(a), 0, 1), testing::ExitedWithCode(1), failure(text));
    }
  }
}

// Offsets and counts around the end of the block and around 2^64.
TEST(RawMemoryDeathTest, BytesOutsideTheBlockAreARunTimeError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const uint64_t offsets[] = {0, 1, kSize - 8, kSize - 4, kSize - 3, kSize, kSize + 1, UINT64_MAX, UINT64_MAX - 6,
                              uint64_t{1} << 63};
  const int64_t counts[] = {0, 1, static_cast<int64_t>(kSize), static_cast<int64_t>(kSize) + 1, INT64_MAX};
  for (const Op &op : kOps) {
    if (std::string(op.name) == "mem_free") continue;
    for (uint64_t off : op.hasOffset ? std::vector<uint64_t>(std::begin(offsets), std::end(offsets))
                                     : std::vector<uint64_t>{0}) {
      for (int64_t n : op.width ? std::vector<int64_t>{0} : std::vector<int64_t>(std::begin(counts), std::end(counts))) {
        SCOPED_TRACE(std::string(op.name) + " offset " + std::to_string(off) + " count " + std::to_string(n));
        const uint64_t width = op.width ? op.width : static_cast<uint64_t>(n);
        // A count that is not positive touches nothing, wherever the offset points.
        const bool touches = op.width || n > 0;
        const bool inside = !touches || static_cast<unsigned __int128>(off) + width <= kSize;
        void *p = addressOf(Address::Live);
        if (inside) {
          op.call(p, off, n);
          continue;
        }
        // A copy checks its destination first: the source row may find the other
        // block, its destination at offset 0, outside first.
        const bool otherFirst = std::string(op.block) == " de origem" && width > kOtherSize;
        const std::string text = std::string(op.name) + " fora do bloco" + (otherFirst ? " de destino" : op.block) +
                                 " (deslocamento " + std::to_string(otherFirst ? 0 : static_cast<int64_t>(off)) +
                                 ", " + std::to_string(width) + " bytes, tamanho " +
                                 std::to_string(otherFirst ? kOtherSize : kSize) + ")";
        EXPECT_EXIT(op.call(p, off, n), testing::ExitedWithCode(1), failure(text));
      }
    }
  }
}

} // namespace
