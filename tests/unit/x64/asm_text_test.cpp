// The output buffer of the code generator: lines from pieces of every kind, growth far
// past the first block, and the buffer operations the generator uses between functions.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "x64/asm_text.h"

namespace kvor {
namespace {

// The extremes matter for number formatting: the smallest int64 has no positive counterpart to
// negate, and the largest uint64 would print as -1 if taken as signed.
TEST(AsmText, LinesFromEveryKindOfPiece) {
  const std::string symbol = "_kvor_f_1";
  const char* const reg = "%rcx";
  const std::string_view label = ".Lx_3";
  AsmText text;
  text.line("movq ", reg, ", ", symbol, "(%rip)");
  text.line(label, ':');
  text.line("movq $", std::numeric_limits<int64_t>::min(), ", %rax");
  text.line("movq $", std::numeric_limits<uint64_t>::max(), ", %rax");
  text.line(int32_t{-8}, "(%rbp)", ' ', size_t{0});
  // An empty piece and no piece at all both give a bare newline, while operator<< adds none.
  text.line("");
  text.line();
  text << "a" << 'b' << std::string_view("c\n");
  EXPECT_EQ(text.view(),
            "movq %rcx, _kvor_f_1(%rip)\n.Lx_3:\nmovq $-9223372036854775808, %rax\n"
            "movq $18446744073709551615, %rax\n-8(%rbp) 0\n\n\nabc\n");
}

// The lines add up to 328890 bytes, and comparing the full text shows up any byte lost or doubled
// when the buffer grows.
TEST(AsmText, GrowsAndKeepsEveryByte) {
  AsmText text;
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    text.line("movq ", i, ", %rax");
    expected += "movq " + std::to_string(i) + ", %rax\n";
  }
  EXPECT_EQ(text.size(), expected.size());
  EXPECT_EQ(text.view(), expected);
}

TEST(AsmText, BufferOperations) {
  AsmText empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.view(), "");
  empty.dropFront(0);
  empty << std::string_view();
  EXPECT_EQ(empty.str(), "");

  AsmText text;
  text.line("one");
  text.line("two");
  // Four bytes are "one" and its newline.
  text.dropFront(4);
  EXPECT_EQ(text.view(), "two\n");
  // With an argument, str replaces the content; without one, it returns it.
  text.str("three");
  EXPECT_EQ(text.view(), "three");
  AsmText other;
  other.line("four");
  text.swap(other);
  EXPECT_EQ(text.view(), "four\n");
  EXPECT_EQ(other.view(), "three");
  AsmText moved(std::move(other));
  EXPECT_EQ(moved.view(), "three");
  text.clear();
  EXPECT_TRUE(text.empty());
  // Reserving changes capacity only, so the text still starts empty.
  text.reserve(1 << 20);
  text.line("five");
  EXPECT_EQ(text.view(), "five\n");
}

}  // namespace
}  // namespace kvor
