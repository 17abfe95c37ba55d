// The comparison each comparison operator makes and the overflow action of a result,
// as both back ends read them.
#include "middle/operator_policies.h"

#include <gtest/gtest.h>

#include "frontend/ast.h"
#include "sema/stdlib_table.h"

namespace kvor {
namespace {

// Builds a scalar type from its three parts. A width of 0 is allowed and stands for a type written
// without one; the cases below expect it to act as 64 bits.
Type numberType(int32_t kind, int32_t bits, int32_t policy) {
  Type t(kind);
  t.bits = bits;
  t.policy = policy;
  return t;
}

// The flag matters only for orderings, because equal bit patterns are equal under either reading.
// A word of all ones is less than 1 when signed and greater than 1 when unsigned.
TEST(OperatorPolicies, OrderingsAreUnsignedOnlyWhenAskedAndEqualityNever) {
  struct Case {
    int32_t op;
    int32_t signedComparison, unsignedComparison;
  };
  const Case cases[] = {
      {BinaryOp::Eq, Comparison::Equal, Comparison::Equal},
      {BinaryOp::Ne, Comparison::NotEqual, Comparison::NotEqual},
      {BinaryOp::Lt, Comparison::Less, Comparison::UnsignedLess},
      {BinaryOp::Ge, Comparison::GreaterOrEqual, Comparison::UnsignedGreaterOrEqual},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(comparisonOf(c.op, false), c.signedComparison) << c.op;
    EXPECT_EQ(comparisonOf(c.op, true), c.unsignedComparison) << c.op;
  }
}

// The logical operators give a bool as comparisons do, but must not be classed with them, and the
// bitwise operators belong to neither class.
TEST(OperatorPolicies, ComparisonAndLogicalOperatorsAreTheirOwnClasses) {
  for (int32_t op : {BinaryOp::Eq, BinaryOp::Ne, BinaryOp::Lt, BinaryOp::Ge}) EXPECT_TRUE(isComparisonOp(op)) << op;
  for (int32_t op : {BinaryOp::Mod, BinaryOp::LogicalAnd, BinaryOp::BitAnd}) EXPECT_FALSE(isComparisonOp(op)) << op;
  EXPECT_TRUE(isLogicalOp(BinaryOp::LogicalAnd));
  EXPECT_TRUE(isLogicalOp(BinaryOp::LogicalOr));
  EXPECT_FALSE(isLogicalOp(BinaryOp::BitOr));
}

TEST(OverflowDecisions, NarrowIntegersAndFloatsFollowTheirPolicy) {
  struct Case {
    Type type;
    int32_t action, bits;
    int64_t min, max;
  };
  // Integer rows carry the range of their width, such as -128 to 127 for 8 signed bits. Float rows
  // expect a range of 0 to 0, so min and max mean nothing unless the action is an integer one. The
  // last row shows a float of width 0 reported as 64 bits.
  const Case cases[] = {
      {numberType(TypeKind::Int, 8, OverflowPolicy::Checked), OverflowAction::Check, 8, -128, 127},
      {numberType(TypeKind::UInt, 16, OverflowPolicy::Wrap), OverflowAction::Wrap, 16, 0, 65535},
      {numberType(TypeKind::Int, 32, OverflowPolicy::Saturate), OverflowAction::Saturate, 32, INT32_MIN, INT32_MAX},
      {numberType(TypeKind::Float, 32, OverflowPolicy::Checked), OverflowAction::FloatCheck, 32, 0, 0},
      {numberType(TypeKind::Float, 0, OverflowPolicy::Saturate), OverflowAction::FloatSaturate, 64, 0, 0},
  };
  for (const Case& c : cases) {
    const OverflowDecision d = overflowDecision(c.type);
    EXPECT_EQ(d.action, c.action) << c.type.kind << " " << c.type.bits;
    EXPECT_EQ(d.bits, c.bits);
    EXPECT_EQ(d.range.min, c.min);
    EXPECT_EQ(d.range.max, c.max);
  }
}

// Each row gives None for its own reason: an integer that already fills the word (width 0 counts
// as 64), a policy that asks for no narrowing, a float under Wrap, or a kind that is not a number.
// Only the action is checked here.
TEST(OverflowDecisions, FullWidthValuesAndKeepingPoliciesAreLeftAsComputed) {
  const Type kept[] = {
      numberType(TypeKind::Int, 64, OverflowPolicy::Checked),  numberType(TypeKind::Int, 0, OverflowPolicy::Wrap),
      numberType(TypeKind::Int, 8, OverflowPolicy::Default),   numberType(TypeKind::UInt, 8, OverflowPolicy::Promote),
      numberType(TypeKind::Float, 32, OverflowPolicy::Wrap),   numberType(TypeKind::Bool, 8, OverflowPolicy::Checked),
  };
  for (const Type& t : kept) EXPECT_EQ(overflowDecision(t).action, OverflowAction::None) << t.kind << " " << t.bits;
}

// A right shift or a bitwise and of values in range stays in range, and comparisons and logical
// operators give a bool, so none of them needs the policy. A left shift can leave the range just
// as a multiplication can.
TEST(OverflowDecisions, OnlyArithmeticOperatorsAndLeftShiftsTakeThePolicy) {
  for (int32_t op : {BinaryOp::Add, BinaryOp::Sub, BinaryOp::Mul, BinaryOp::Div, BinaryOp::Mod, BinaryOp::Shl})
    EXPECT_TRUE(binaryOpTakesOverflowPolicy(op)) << op;
  for (int32_t op : {BinaryOp::BitAnd, BinaryOp::Shr, BinaryOp::Lt, BinaryOp::LogicalOr})
    EXPECT_FALSE(binaryOpTakesOverflowPolicy(op)) << op;
}

TEST(OverflowDecisions, LeftShiftsPrepareTheValueTheirPolicySees) {
  const int64_t kMin = INT64_MIN, kMax = INT64_MAX;
  struct Case {
    Type type;
    int64_t value;
    // The count is unsigned, so UINT64_MAX is a huge count and not -1.
    uint64_t count;
    int64_t prepared;
  };
  // 100000 << 47 is about 1.4e19, more than a signed word holds. Saturate gets the 48-bit limit,
  // while Checked gets INT64_MAX, which lies outside 48 bits and so still fails the range check.
  // For 63 unsigned bits INT64_MAX is itself in range, so 3 << 62 becomes INT64_MIN instead. In
  // the unsigned 64-bit rows the expected value is the word's bit pattern: 1 << 63 fits and reads
  // as INT64_MIN, and 3 << 63 clamps to all ones, which reads as -1.
  const Case cases[] = {
      // Counts from the width up act as the width; wrap then keeps no bit.
      {numberType(TypeKind::UInt, 32, OverflowPolicy::Wrap), 0x12345678, 200, int64_t{0x12345678} << 32},
      {numberType(TypeKind::Int, 16, OverflowPolicy::Wrap), -3, UINT64_MAX, -3 * 65536},
      // A product beyond 64 bits becomes a value on the side of the operand's sign.
      {numberType(TypeKind::Int, 48, OverflowPolicy::Saturate), 100000, 47, (int64_t{1} << 47) - 1},
      {numberType(TypeKind::Int, 48, OverflowPolicy::Saturate), -100000, 47, -(int64_t{1} << 47)},
      {numberType(TypeKind::Int, 48, OverflowPolicy::Checked), 100000, 47, kMax},
      {numberType(TypeKind::UInt, 63, OverflowPolicy::Checked), 3, 62, kMin},
      {numberType(TypeKind::Int, 32, OverflowPolicy::Checked), 1000, 20, 1048576000},
      // Without a policy (wrap at 64 bits) the count is taken modulo 64.
      {numberType(TypeKind::Int, 64, OverflowPolicy::Wrap), 1, 65, 2},
      // A 64-bit type under Saturate limits the count to 64 and clamps to its word.
      {numberType(TypeKind::Int, 64, OverflowPolicy::Saturate), -1, 65, kMin},
      {numberType(TypeKind::UInt, 64, OverflowPolicy::Saturate), 1, 63, kMin},
      {numberType(TypeKind::UInt, 64, OverflowPolicy::Saturate), 3, 63, -1},
      {numberType(TypeKind::Int, 32, OverflowPolicy::Default), 1, 40, int64_t{1} << 40},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(preparedShiftLeft(c.value, c.count, c.type), c.prepared) << c.value << " << " << c.count;
  }
}

// The true quotient of INT64_MIN and -1 is 2^63, which does not fit, and the plain C++ division is
// undefined, so the result is fixed as INT64_MIN with remainder 0. The last argument selects the
// remainder. Division truncates toward zero: -7 is -3 * 2 + -1.
TEST(OverflowDecisions, SignedDivisionByMinusOneWraps) {
  EXPECT_EQ(wrappedSignedDivide(INT64_MIN, -1, false), INT64_MIN);
  EXPECT_EQ(wrappedSignedDivide(INT64_MIN, -1, true), 0);
  EXPECT_EQ(wrappedSignedDivide(-7, 2, false), -3);
  EXPECT_EQ(wrappedSignedDivide(-7, 2, true), -1);
}

// A PolicyChecked row's result out of range: abs fails as the negation of its argument
// (the text every integer operation gives), any other row names its function.
TEST(OverflowDecisions, PolicyCheckedRowsFailAsAbsOrNamingTheirFunction) {
  Type checked(TypeKind::Int, 64);
  checked.policy = OverflowPolicy::Checked;
  const PolicyCheckFailure abs = policyCheckFailure(Builtin::AbsInt, checked);
  EXPECT_EQ(abs.operation, overflowOperationCode(OverflowOperation::Negate, false, checked));
  EXPECT_EQ(abs.function, nullptr);
  for (const BuiltinSig& row : builtinTable()) {
    // Rows without the trait are skipped, and so is abs, whose failure has its own form checked
    // above.
    if (!row.has(BuiltinTrait::PolicyChecked) || row.id == Builtin::AbsInt) continue;
    const PolicyCheckFailure other = policyCheckFailure(row.id, checked);
    EXPECT_EQ(other.operation, overflowOperationCode(OverflowOperation::BuiltinResult, true, checked));
    EXPECT_STREQ(other.function, row.name);
  }
  // The loop would pass without checking anything if no other row had the trait, so one known row
  // is tested by name.
  const PolicyCheckFailure named = policyCheckFailure(Builtin::MinInt, checked);
  // The operation sits in the low four bits of the code, and the mask drops what the other
  // arguments add above them.
  EXPECT_EQ(named.operation & 15, OverflowOperation::BuiltinResult);
  EXPECT_STREQ(named.function, "min");
}

}  // namespace
}  // namespace kvor
