// Comparisons and overflow actions of the operators, shared by both back ends.
#include "middle/operator_policies.h"

#include <iterator>
#include <limits>
#include <optional>

#include "foundation/check.h"
#include "frontend/ast.h"

namespace kvor {

bool isComparisonOp(int32_t binaryOp) { return binaryOp >= BinaryOp::Eq && binaryOp <= BinaryOp::Ge; }

bool isLogicalOp(int32_t binaryOp) { return binaryOp == BinaryOp::LogicalAnd || binaryOp == BinaryOp::LogicalOr; }

int32_t comparisonOf(int32_t binaryOp, bool isUnsigned) {
  switch (binaryOp) {
    case BinaryOp::Eq:
      return Comparison::Equal;
    case BinaryOp::Ne:
      return Comparison::NotEqual;
    case BinaryOp::Lt:
      return isUnsigned ? Comparison::UnsignedLess : Comparison::Less;
    case BinaryOp::Gt:
      return isUnsigned ? Comparison::UnsignedGreater : Comparison::Greater;
    case BinaryOp::Le:
      return isUnsigned ? Comparison::UnsignedLessOrEqual : Comparison::LessOrEqual;
    case BinaryOp::Ge:
      return isUnsigned ? Comparison::UnsignedGreaterOrEqual : Comparison::GreaterOrEqual;
    default:
      KVOR_UNREACHABLE("comparison of an operator that does not compare");
  }
}

OverflowDecision overflowDecision(const Type& type) {
  OverflowDecision decision;
  if (type.kind == TypeKind::Float) {
    decision.bits = type.bits == 0 ? 64 : type.bits;
    if (type.policy == OverflowPolicy::Checked) decision.action = OverflowAction::FloatCheck;
    if (type.policy == OverflowPolicy::Saturate) decision.action = OverflowAction::FloatSaturate;
    return decision;
  }
  const std::optional<IntRange> range = narrowIntRange(type);
  if (!range || overflowPolicyKeepsResult(type.policy)) return decision;
  decision.bits = type.bits;
  decision.range = *range;
  decision.action = type.policy == OverflowPolicy::Checked ? OverflowAction::Check
                    : type.policy == OverflowPolicy::Wrap  ? OverflowAction::Wrap
                                                           : OverflowAction::Saturate;
  return decision;
}

Type complementPolicyType(const Type& type) {
  Type policed = type;
  const int32_t action = overflowDecision(type).action;
  const bool narrows = type.kind == TypeKind::UInt && (action == OverflowAction::Check ||
                                                      action == OverflowAction::Wrap ||
                                                      action == OverflowAction::Saturate);
  policed.policy = narrows ? int32_t{OverflowPolicy::Wrap} : int32_t{OverflowPolicy::Default};
  return policed;
}

bool binaryOpTakesOverflowPolicy(int32_t binaryOp) {
  return binaryOp == BinaryOp::Add || binaryOp == BinaryOp::Sub || binaryOp == BinaryOp::Mul ||
         binaryOp == BinaryOp::Div || binaryOp == BinaryOp::Mod || binaryOp == BinaryOp::Shl;
}

ShiftLeftPlan shiftLeftPlan(const Type& type) {
  ShiftLeftPlan plan;
  const OverflowDecision decision = overflowDecision(type);
  if (decision.action != OverflowAction::Check && decision.action != OverflowAction::Wrap &&
      decision.action != OverflowAction::Saturate) {
    return plan;
  }
  plan.limitsCount = true;
  plan.countLimit = decision.bits;
  plan.marksOverflow = decision.action != OverflowAction::Wrap;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  if (decision.action == OverflowAction::Saturate) {
    plan.overflowAbove = decision.range.max;
    plan.overflowBelow = decision.range.min;
  } else {
    // The check compares signed words: the one range that reaches the largest word
    // (uint of 63 bits) starts at 0, so the smallest word lies outside it.
    plan.overflowAbove = decision.range.max < kMax ? kMax : kMin;
    plan.overflowBelow = kMin;
  }
  return plan;
}

int64_t preparedShiftLeft(int64_t value, uint64_t count, const Type& type) {
  const ShiftLeftPlan plan = shiftLeftPlan(type);
  if (!plan.limitsCount) return static_cast<int64_t>(static_cast<uint64_t>(value) << (count & 63));
  const uint64_t k = count > static_cast<uint64_t>(plan.countLimit) ? static_cast<uint64_t>(plan.countLimit) : count;
  const int64_t shifted = static_cast<int64_t>(static_cast<uint64_t>(value) << k);
  if (!plan.marksOverflow || (shifted >> k) == value) return shifted;
  return value < 0 ? plan.overflowBelow : plan.overflowAbove;
}

int64_t wrappedSignedDivide(int64_t dividend, int64_t divisor, bool remainder) {
  KVOR_ASSERT(divisor != 0, "division by zero reached the wrapped division");
  if (divisor == -1) return remainder ? 0 : static_cast<int64_t>(0 - static_cast<uint64_t>(dividend));
  return remainder ? dividend % divisor : dividend / divisor;
}

namespace {

// Each binary operator's instructions on i64 words (signed, unsigned) and on doubles, in
// operator order, for each instruction set; "" where the operator is no one instruction.
struct ArithInstructions {
  const char* signedInt;
  const char* unsignedInt;
  const char* floating;
};
constexpr ArithInstructions kX64Instructions[] = {
#define KVOR_BINARY_OP(name, number, spelling, x64Signed, x64Unsigned, x64Float, llvmSigned, llvmUnsigned, \
                       llvmFloat)                                                                          \
  {x64Signed, x64Unsigned, x64Float},
#include "frontend/operators.def"
};
constexpr ArithInstructions kLlvmInstructions[] = {
#define KVOR_BINARY_OP(name, number, spelling, x64Signed, x64Unsigned, x64Float, llvmSigned, llvmUnsigned, \
                       llvmFloat)                                                                          \
  {llvmSigned, llvmUnsigned, llvmFloat},
#include "frontend/operators.def"
};
static_assert(std::size(kX64Instructions) == BinaryOp::Count && std::size(kLlvmInstructions) == BinaryOp::Count);

const ArithInstructions& instructionsOf(InstructionSet set, int32_t binaryOp) {
  KVOR_ASSERT(binaryOp >= 0 && binaryOp < BinaryOp::Count, "binary operator number out of range");
  return set == InstructionSet::X64 ? kX64Instructions[binaryOp] : kLlvmInstructions[binaryOp];
}

}  // namespace

const char* integerInstructionOf(InstructionSet set, int32_t binaryOp, bool isUnsigned) {
  const ArithInstructions& row = instructionsOf(set, binaryOp);
  const char* instruction = isUnsigned ? row.unsignedInt : row.signedInt;
  KVOR_ASSERT(*instruction != '\0', "integer operator without a single instruction");
  return instruction;
}

const char* floatInstructionOf(InstructionSet set, int32_t binaryOp) {
  const char* instruction = instructionsOf(set, binaryOp).floating;
  KVOR_ASSERT(*instruction != '\0', "float operator without a single instruction");
  return instruction;
}

}  // namespace kvor
