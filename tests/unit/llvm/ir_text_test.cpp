// Text helpers of the IR emitter: names, string bytes, bare operands, float constants and
// conversions between value types.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "llvm/ir_gen.h"

namespace kvor {
namespace {

// Each test hands literal inputs to one text helper and compares the complete result, so a single
// changed character in the emitted IR fails it. The larger tests walk a local table and stream the
// input into the expectation, which names the failing row while the remaining rows still run. No
// state passes from one test to another. The volatile test is the one whose result also depends on
// a set of slot names and a flag.
TEST(IrText, GlobalNamesAreBareOnlyWhenLlvmAcceptsThem) {
  const struct {
    const char* name;
    // A leading digit, a blank, a quote or a high byte forces the quoted form, and so does the
    // empty name. Inside the quotes each such byte becomes a backslash and two hex digits: ç is
    // the bytes C3 A7 and comes out as \C3\A7.
    const char* expected;
  } cases[] = {
      {"area.1", "area.1"},
      {"method.Point.len.0", "method.Point.len.0"},
      {"fun\xC3\xA7\xC3\xA3o.1", "\"fun\\C3\\A7\\C3\\A3o.1\""},
      {"1st.0", "\"1st.0\""},
      {"a b", "\"a b\""},
      {"q\"x", "\"q\\22x\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(llvmGlobalName(c.name), c.expected) << c.name;
}

TEST(IrText, StringBytesEscapeQuotesBackslashesControlsAndHighBytes) {
  EXPECT_EQ(llvmEscapeBytes("ab c"), "ab c");
  EXPECT_EQ(llvmEscapeBytes("a\"b\\c"), "a\\22b\\5Cc");
  EXPECT_EQ(llvmEscapeBytes("\t\n\r"), "\\09\\0A\\0D");
  // 0x7F is ASCII but still a control character, so it is escaped like the two bytes of é before
  // it.
  EXPECT_EQ(llvmEscapeBytes("\xC3\xA9\x7F"), "\\C3\\A9\\7F");
  // The explicit length keeps the leading NUL; built from the pointer alone, the string would end
  // there and be empty.
  EXPECT_EQ(llvmEscapeBytes(std::string("\0x", 2)), "\\00x");
}

TEST(IrText, BareOperandsAreConstantsAndRegisters) {
  const struct {
    const char* text;
    // True when the text is a value without its type in front. A lone "-" has no digits, and "abc"
    // is neither a register, a global nor a constant keyword such as null.
    bool bare;
  } cases[] = {
      {"42", true},          {"-1", true},       {"%t3", true},       {"%.l0.x", true},
      {"null", true},        {"0x3FF0000000000000", true},            {"1.5e-7", true},
      {"i64 42", false},     {"ptr %t1", false}, {"", false},         {"-", false},
      {"@main", true},       {"zeroinitializer", true},               {"abc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(llvmIsBareOperand(c.text), c.bare) << c.text;
}

TEST(IrText, DoublesAreExactHexConstants) {
  EXPECT_EQ(llvmDoubleConstant(0.1), "0x3FB999999999999A");
  EXPECT_EQ(llvmDoubleConstant(1e-7), "0x3E7AD7F29ABCAF48");
  // The digits are the bit pattern of the double, most significant first. For -2.0 the biased
  // exponent is 1023 + 1 = 0x400, and the sign bit turns the top three digits into C00.
  EXPECT_EQ(llvmDoubleConstant(-2.0), "0xC000000000000000");
  EXPECT_EQ(llvmDoubleConstant(0.0), "0x0000000000000000");
}

TEST(IrText, ConversionsBetweenValueTypes) {
  const struct {
    const char* from;
    const char* to;
    // Signedness decides between sitofp and uitofp, fptosi and fptoui, sext and zext. An i1 is
    // zero-extended even when this is false, since sign extension would turn true into -1. Equal
    // types give an empty string, meaning no instruction is needed.
    bool isUnsigned;
    const char* op;
  } cases[] = {
      {"i64", "i64", false, ""},          {"i64", "double", false, "sitofp"}, {"i64", "double", true, "uitofp"},
      {"double", "i64", false, "fptosi"}, {"double", "i64", true, "fptoui"},  {"i32", "i64", false, "sext"},
      {"i32", "i64", true, "zext"},       {"i1", "i64", false, "zext"},       {"i64", "i8", false, "trunc"},
      {"float", "double", false, "fpext"}, {"double", "float", false, "fptrunc"},
      {"ptr", "i64", false, "ptrtoint"},   {"i64", "ptr", false, "inttoptr"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(llvmConversion(c.from, c.to, c.isUnsigned), c.op) << c.from << " -> " << c.to;
  }
}

TEST(IrText, SlotAccessesTurnVolatile) {
  // Stores to the slots named here may stay ordinary: with the flag off, a store to %.l0.n is
  // unchanged while one to %.l1.obj becomes volatile.
  const std::set<std::string> plain = {"%.l0.n"};
  const struct {
    const char* line;
    // When true, the set above no longer exempts a slot, and loads turn volatile as well as
    // stores.
    bool everyAccess;
    const char* expected;
  } cases[] = {
      // References: stores to their slots stay in memory; loads may be forwarded.
      {"  store i64 %t1, ptr %.l1.obj, align 8", false, "  store volatile i64 %t1, ptr %.l1.obj, align 8"},
      {"  %t2 = load i64, ptr %.l1.obj, align 8", false, "  %t2 = load i64, ptr %.l1.obj, align 8"},
      {"  store i64 %t1, ptr %.l0.n, align 8", false, "  store i64 %t1, ptr %.l0.n, align 8"},
      // A function that returns twice: every slot access.
      {"  %t2 = load double, ptr %.l0.n, align 8", true, "  %t2 = load volatile double, ptr %.l0.n, align 8"},
      {"  store i64 0, ptr %.l0.n, align 8", true, "  store volatile i64 0, ptr %.l0.n, align 8"},
      {"  store i64 1, ptr %\".l2.fun\\C3\\A7\", align 8", false,
       "  store volatile i64 1, ptr %\".l2.fun\\C3\\A7\", align 8"},
      // Atomic accesses: `volatile` after `atomic`, the slot named without its ordering.
      {"  %t2 = load atomic i64, ptr %.l0.n seq_cst, align 8", true,
       "  %t2 = load atomic volatile i64, ptr %.l0.n seq_cst, align 8"},
      {"  store atomic i64 1, ptr %.l0.n seq_cst, align 8", false, "  store atomic i64 1, ptr %.l0.n seq_cst, align 8"},
      {"  store atomic i64 1, ptr %.l0.n seq_cst, align 8", true,
       "  store atomic volatile i64 1, ptr %.l0.n seq_cst, align 8"},
      // Not frame slots, or already volatile.
      {"  store i64 %t1, ptr %t9, align 8", true, "  store i64 %t1, ptr %t9, align 8"},
      {"  %t3 = load i64, ptr @g.x, align 8", true, "  %t3 = load i64, ptr @g.x, align 8"},
      {"  store volatile i64 2, ptr %.l1.obj, align 8", true, "  store volatile i64 2, ptr %.l1.obj, align 8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(llvmVolatileSlotAccesses(c.line, plain, c.everyAccess), c.expected) << c.line;
  }
  // Several lines go through in one call: the line that is no access passes unchanged, and the
  // final newline is kept.
  EXPECT_EQ(llvmVolatileSlotAccesses("a\n  store i64 1, ptr %.l1.o, align 8\n", plain, false),
            "a\n  store volatile i64 1, ptr %.l1.o, align 8\n");
}

}  // namespace
}  // namespace kvor
