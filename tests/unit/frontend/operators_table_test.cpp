// The operator table: rows in number order (the back ends index their instruction
// columns by operator number), spellings, and the instruction columns both back ends
// read for the operators that are one instruction.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <set>
#include <string>

#include "frontend/ast.h"

namespace kvor {
namespace {

struct BinaryRow {
  int32_t number;
  const char* spelling;
  const char* x64Signed;
  const char* x64Unsigned;
  const char* x64Float;
  const char* llvmSigned;
  const char* llvmUnsigned;
  const char* llvmFloat;
};

constexpr BinaryRow kBinaryRows[] = {
#define KVOR_BINARY_OP(name, number, spelling, x64s, x64u, x64f, llvms, llvmu, llvmf) \
  {number, spelling, x64s, x64u, x64f, llvms, llvmu, llvmf},
#include "frontend/operators.def"
};

struct UnaryRow {
  int32_t number;
  const char* spelling;
};

constexpr UnaryRow kUnaryRows[] = {
#define KVOR_UNARY_OP(name, number, spelling) {number, spelling},
#include "frontend/operators.def"
};

bool empty(const char* text) { return std::strlen(text) == 0; }

TEST(OperatorTable, RowsAreInNumberOrderWithDistinctSpellings) {
  ASSERT_EQ(std::size(kBinaryRows), static_cast<size_t>(BinaryOp::Count));
  std::set<std::string> spellings;
  for (size_t i = 0; i < std::size(kBinaryRows); ++i) {
    EXPECT_EQ(kBinaryRows[i].number, static_cast<int32_t>(i));
    EXPECT_FALSE(empty(kBinaryRows[i].spelling)) << i;
    EXPECT_TRUE(spellings.insert(kBinaryRows[i].spelling).second) << kBinaryRows[i].spelling;
    EXPECT_STREQ(binaryOpSpelling(static_cast<int32_t>(i)), kBinaryRows[i].spelling);
  }
  ASSERT_EQ(std::size(kUnaryRows), static_cast<size_t>(UnaryOp::Count));
  for (size_t i = 0; i < std::size(kUnaryRows); ++i) {
    EXPECT_EQ(kUnaryRows[i].number, static_cast<int32_t>(i));
    EXPECT_STREQ(unaryOpSpelling(static_cast<int32_t>(i)), kUnaryRows[i].spelling);
  }
  for (int32_t outside : {-1, BinaryOp::Count}) EXPECT_STREQ(binaryOpSpelling(outside), "?");
  for (int32_t outside : {-1, UnaryOp::Count}) EXPECT_STREQ(unaryOpSpelling(outside), "?");
}

// The operators the back ends compute with one instruction have it in every column they
// read; comparisons and logic have none, since neither back end computes them that way.
TEST(OperatorTable, ArithmeticOperatorsHaveInstructionsForBothBackEnds) {
  for (int32_t op = 0; op < BinaryOp::Count; ++op) {
    const BinaryRow& r = kBinaryRows[op];
    const bool integerArithmetic = op <= BinaryOp::Mod || op >= BinaryOp::BitAnd;
    SCOPED_TRACE(r.spelling);
    EXPECT_EQ(!empty(r.llvmSigned), integerArithmetic);
    EXPECT_EQ(!empty(r.llvmUnsigned), integerArithmetic);
    // x64 divides through a sequence around idiv/div.
    const bool x64OneInstruction = integerArithmetic && op != BinaryOp::Div && op != BinaryOp::Mod;
    EXPECT_EQ(!empty(r.x64Signed), x64OneInstruction);
    EXPECT_EQ(!empty(r.x64Unsigned), x64OneInstruction);
    EXPECT_EQ(!empty(r.llvmFloat), op <= BinaryOp::Mod);
    // x64 takes the float remainder from the C library.
    EXPECT_EQ(!empty(r.x64Float), op <= BinaryOp::Div);
  }
}

TEST(OperatorTable, AnchorRows) {
  struct Case {
    int32_t op;
    const char* spelling;
    const char* x64Signed;
    const char* x64Unsigned;
    const char* llvmSigned;
    const char* llvmUnsigned;
  };
  const Case cases[] = {
      {BinaryOp::Add, "+", "addq", "addq", "add", "add"},
      {BinaryOp::Mul, "*", "imulq", "imulq", "mul", "mul"},
      {BinaryOp::Div, "/", "", "", "sdiv", "udiv"},
      {BinaryOp::Mod, "%", "", "", "srem", "urem"},
      {BinaryOp::Ne, "!=", "", "", "", ""},
      {BinaryOp::LogicalOr, "||", "", "", "", ""},
      {BinaryOp::BitXor, "^", "xorq", "xorq", "xor", "xor"},
      {BinaryOp::Shr, ">>", "sarq", "shrq", "ashr", "lshr"},
  };
  for (const Case& c : cases) {
    const BinaryRow& r = kBinaryRows[c.op];
    EXPECT_STREQ(r.spelling, c.spelling);
    EXPECT_STREQ(r.x64Signed, c.x64Signed) << c.spelling;
    EXPECT_STREQ(r.x64Unsigned, c.x64Unsigned) << c.spelling;
    EXPECT_STREQ(r.llvmSigned, c.llvmSigned) << c.spelling;
    EXPECT_STREQ(r.llvmUnsigned, c.llvmUnsigned) << c.spelling;
  }
  EXPECT_STREQ(kBinaryRows[BinaryOp::Div].x64Float, "divsd");
  EXPECT_STREQ(kBinaryRows[BinaryOp::Mod].llvmFloat, "frem");
  EXPECT_STREQ(unaryOpSpelling(UnaryOp::PostDecrement), "--");
}

}  // namespace
}  // namespace kvor
