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
    decision.bits = type.isUntypedLiteral() ? 64 : type.bits;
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

int32_t compoundBinaryOp(int32_t assignOp) {
  switch (assignOp) {
    case AssignOp::AddAssign:
      return BinaryOp::Add;
    case AssignOp::SubAssign:
      return BinaryOp::Sub;
    case AssignOp::MulAssign:
      return BinaryOp::Mul;
    case AssignOp::DivAssign:
      return BinaryOp::Div;
    case AssignOp::ModAssign:
      return BinaryOp::Mod;
    default:
      KVOR_UNREACHABLE("compound assignment without a binary operator");
  }
}

bool absTakesOverflowPolicy(std::string_view runtimeSymbol) { return runtimeSymbol == "kvor_abs_i64"; }

bool binaryOpTakesOverflowPolicy(int32_t binaryOp) {
  return binaryOp == BinaryOp::Add || binaryOp == BinaryOp::Sub || binaryOp == BinaryOp::Mul ||
         binaryOp == BinaryOp::Div || binaryOp == BinaryOp::Mod || binaryOp == BinaryOp::Shl;
}

bool isFullWidthInteger(const Type& type) {
  return (type.kind == TypeKind::Int || type.kind == TypeKind::UInt) && type.bits == 64;
}

WideOverflowPlan wideOverflowPlan(const Type& type) {
  WideOverflowPlan plan;
  if (type.kind != TypeKind::Int && type.kind != TypeKind::UInt) return plan;
  if (type.policy != OverflowPolicy::Checked && type.policy != OverflowPolicy::Saturate) return plan;
  if (!narrowIntRange(type) && !isFullWidthInteger(type)) return plan;
  plan.detects = true;
  plan.unsignedWords = type.kind == TypeKind::UInt && isFullWidthInteger(type);
  plan.saturates = type.policy == OverflowPolicy::Saturate;
  plan.above = plan.unsignedWords ? -1 : std::numeric_limits<int64_t>::max();
  plan.below = plan.unsignedWords ? 0 : std::numeric_limits<int64_t>::min();
  return plan;
}

int64_t overflowOperationCode(int32_t operation, bool unsignedOperands, const Type& result) {
  return int64_t{operation} | (unsignedOperands ? 16 : 0) | (result.kind == TypeKind::UInt ? 32 : 0) |
         (int64_t{result.bits} << 8);
}

int32_t overflowOperationOf(int32_t binaryOp) {
  switch (binaryOp) {
    case BinaryOp::Add:
      return OverflowOperation::Add;
    case BinaryOp::Sub:
      return OverflowOperation::Sub;
    case BinaryOp::Mul:
      return OverflowOperation::Mul;
    default:
      KVOR_UNREACHABLE("an operator without a wide overflow");
  }
}

std::optional<int64_t> policedArithmetic(int32_t binaryOp, int64_t a, int64_t b, const Type& type) {
  const WideOverflowPlan plan = wideOverflowPlan(type);
  const uint64_t ua = static_cast<uint64_t>(a);
  const uint64_t ub = static_cast<uint64_t>(b);
  int64_t word = 0;
  bool overflow = false;
  bool negative = false;  // the side of the exact result, when it overflows
  if (plan.unsignedWords) {
    uint64_t out = 0;
    overflow = binaryOp == BinaryOp::Add   ? __builtin_add_overflow(ua, ub, &out)
               : binaryOp == BinaryOp::Sub ? __builtin_sub_overflow(ua, ub, &out)
                                           : __builtin_mul_overflow(ua, ub, &out);
    negative = binaryOp == BinaryOp::Sub;
    word = static_cast<int64_t>(out);
  } else {
    overflow = binaryOp == BinaryOp::Add   ? __builtin_add_overflow(a, b, &word)
               : binaryOp == BinaryOp::Sub ? __builtin_sub_overflow(a, b, &word)
                                           : __builtin_mul_overflow(a, b, &word);
    negative = binaryOp == BinaryOp::Add ? b < 0 : binaryOp == BinaryOp::Sub ? b > 0 : (a < 0) != (b < 0);
  }
  if (plan.detects && overflow) {
    if (!plan.saturates) return std::nullopt;
    word = negative ? plan.below : plan.above;
  }
  return narrowIntegerValue(word, type, type.policy);
}

ShiftLeftPlan shiftLeftPlan(const Type& type) {
  ShiftLeftPlan plan;
  const WideOverflowPlan wide = wideOverflowPlan(type);
  if (wide.detects && isFullWidthInteger(type)) {
    plan.limitsCount = true;
    plan.marksOverflow = true;
    plan.fullWidth = true;
    plan.unsignedWords = wide.unsignedWords;
    plan.failsOnOverflow = !wide.saturates;
    plan.overflowAbove = wide.above;
    plan.overflowBelow = wide.below;
    return plan;
  }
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

std::optional<int64_t> preparedShiftLeft(int64_t value, uint64_t count, const Type& type) {
  const ShiftLeftPlan plan = shiftLeftPlan(type);
  if (!plan.limitsCount) return static_cast<int64_t>(static_cast<uint64_t>(value) << (count & 63));
  const uint64_t k = count > static_cast<uint64_t>(plan.countLimit) ? static_cast<uint64_t>(plan.countLimit) : count;
  const uint64_t word = static_cast<uint64_t>(value);
  const int64_t shifted = k >= 64 ? 0 : static_cast<int64_t>(word << k);
  const bool fits = k >= 64 ? value == 0
                    : plan.unsignedWords ? (static_cast<uint64_t>(shifted) >> k) == word
                                         : (shifted >> k) == value;
  if (!plan.marksOverflow || fits) return shifted;
  if (plan.failsOnOverflow) return std::nullopt;
  return value < 0 && !plan.unsignedWords ? plan.overflowBelow : plan.overflowAbove;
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
