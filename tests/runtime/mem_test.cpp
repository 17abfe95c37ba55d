// Raw memory access of the runtime.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime_api.h"

namespace {

TEST(RawMemory, PeeksAndPokesAtUnalignedOffsets) {
  EXPECT_EQ(kvor_mem_alloc(0), nullptr);
  EXPECT_EQ(kvor_mem_alloc(-5), nullptr);
  auto *b = static_cast<unsigned char *>(kvor_mem_alloc(64));
  ASSERT_NE(b, nullptr);
  for (int i = 0; i < 64; i++) ASSERT_EQ(b[i], 0); // zeroed
  kvor_mem_poke_i32(b, 1, -1);
  EXPECT_EQ(kvor_mem_peek_i32(b, 1), -1);
  EXPECT_EQ(kvor_mem_peek_u32(b, 1), 4294967295ull);
  kvor_mem_poke_u32(b, 5, 0x80000000u);
  EXPECT_EQ(kvor_mem_peek_i32(b, 5), INT32_MIN);
  kvor_mem_poke_i64(b, 9, INT64_MIN + 3);
  EXPECT_EQ(kvor_mem_peek_i64(b, 9), INT64_MIN + 3);
  kvor_mem_poke_ptr(b, 17, b);
  EXPECT_EQ(kvor_mem_peek_ptr(b, 17), b);
  kvor_mem_poke_f32(b, 25, 1.1);
  EXPECT_DOUBLE_EQ(kvor_mem_peek_f32(b, 25), static_cast<double>(1.1f));
  kvor_mem_poke_f64(b, 29, -2.25);
  EXPECT_DOUBLE_EQ(kvor_mem_peek_f64(b, 29), -2.25);
  kvor_mem_free(b);
  kvor_mem_free(nullptr);
}

TEST(RawMemory, NullBaseLoadsZeroAndStoresNothing) {
  kvor_mem_poke_i64(nullptr, 0, 1);
  kvor_mem_poke_f64(nullptr, 8, 1.0);
  EXPECT_EQ(kvor_mem_peek_i32(nullptr, 0), 0);
  EXPECT_EQ(kvor_mem_peek_u32(nullptr, 0), 0u);
  EXPECT_EQ(kvor_mem_peek_i64(nullptr, 0), 0);
  EXPECT_EQ(kvor_mem_peek_ptr(nullptr, 0), nullptr);
  EXPECT_EQ(kvor_mem_peek_f32(nullptr, 0), 0.0);
  EXPECT_EQ(kvor_mem_peek_f64(nullptr, 0), 0.0);
}

TEST(RawMemory, CopyFillAndZeroCheckTheirArguments) {
  char a[16] = "abcdefgh", b[16] = {};
  kvor_mem_copy(b, a, 4);
  EXPECT_STREQ(b, "abcd");
  kvor_mem_copy(b, nullptr, 4);
  kvor_mem_copy(b, a, -1);
  kvor_mem_copy_off(b, 4, a, 6, 2);
  EXPECT_STREQ(b, "abcdgh");
  kvor_mem_copy_off(b, -1, a, 0, 2); // negative offset: nothing
  kvor_mem_copy_off(b, 0, a, -1, 2);
  EXPECT_STREQ(b, "abcdgh");
  kvor_mem_fill(b, 0x178, 3); // low byte 'x'
  EXPECT_STREQ(b, "xxxdgh");
  kvor_mem_fill(b, 'y', 0);
  kvor_mem_zero(b + 3, 1);
  EXPECT_STREQ(b, "xxx");
  kvor_mem_zero(nullptr, 4);
  kvor_mem_fill(nullptr, 1, 4);
}

} // namespace
