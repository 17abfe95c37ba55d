// The value rule of the integer overflow policies, shared by every fold and both back ends.
#include "frontend/integer_policies.h"

#include <limits>

#include "foundation/check.h"
#include "frontend/ast.h"

namespace kvor {

// Floats are settled first, so the integer range is only asked of other types. An integer that has
// no narrow range, or whose policy keeps the result, leaves with the defaults: no action, 64 bits.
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
  // Saturate is what remains after Checked and Wrap, so a policy that overflowPolicyKeepsResult
  // does not filter out above ends up clamping.
  decision.action = type.policy == OverflowPolicy::Checked ? OverflowAction::Check
                    : type.policy == OverflowPolicy::Wrap  ? OverflowAction::Wrap
                                                           : OverflowAction::Saturate;
  return decision;
}


// Flipping a zero-extended word also sets the bits above the type's width: for a uint of 8 bits,
// ~5 is the word -6, which a check would refuse and a clamp would turn into 0. Wrapping keeps the
// low 8 bits, 250. A narrow int needs nothing, since its complement stays in range (~127 is -128).
Type complementPolicyType(const Type& type) {
  Type policed = type;
  const int32_t action = overflowDecision(type).action;
  const bool narrows = type.kind == TypeKind::UInt && (action == OverflowAction::Check ||
                                                      action == OverflowAction::Wrap ||
                                                      action == OverflowAction::Saturate);
  policed.policy = narrows ? int32_t{OverflowPolicy::Wrap} : int32_t{OverflowPolicy::Default};
  return policed;
}


// Accepts only the five arithmetic assignments; any other operator, plain assignment included,
// ends in the unreachable check.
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
  // -1 is the word with all bits set, the largest 64-bit unsigned value. Narrow uints get the
  // signed extremes, because their arithmetic is done on signed words.
  plan.above = plan.unsignedWords ? -1 : std::numeric_limits<int64_t>::max();
  plan.below = plan.unsignedWords ? 0 : std::numeric_limits<int64_t>::min();
  return plan;
}

// Any operator other than Add and Sub is multiplied, so callers must pass only the three. The
// overflow builtins store the wrapped word even when they report overflow, and a policy that
// detects nothing carries on with that word.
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
    // Unsigned sums and products can only leave the word upwards, and a difference only downwards:
    // 3 - 5 saturates to 0.
    negative = binaryOp == BinaryOp::Sub;
    word = static_cast<int64_t>(out);
  } else {
    overflow = binaryOp == BinaryOp::Add   ? __builtin_add_overflow(a, b, &word)
               : binaryOp == BinaryOp::Sub ? __builtin_sub_overflow(a, b, &word)
                                           : __builtin_mul_overflow(a, b, &word);
    // Meaningful only when the operation overflowed. A sum overflows only with operands of one
    // sign, so b's sign gives the side; a difference falls below when b is positive; a product is
    // negative when the signs differ.
    negative = binaryOp == BinaryOp::Add ? b < 0 : binaryOp == BinaryOp::Sub ? b > 0 : (a < 0) != (b < 0);
  }
  // Must come before the narrowing, which sees only the word. For an int of 8 bits under Saturate,
  // 2^62 * 4 wraps to 0 and would pass as in range; replaced by the largest word, it clamps to
  // 127.
  if (plan.detects && overflow) {
    if (!plan.saturates) return std::nullopt;
    word = negative ? plan.below : plan.above;
  }
  return narrowIntegerValue(word, type, type.policy);
}

ShiftLeftPlan shiftLeftPlan(const Type& type) {
  ShiftLeftPlan plan;
  const WideOverflowPlan wide = wideOverflowPlan(type);
  // `countLimit` keeps its default of 64 here.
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
  // Also turns away the float actions, which have no shift form.
  if (decision.action != OverflowAction::Check && decision.action != OverflowAction::Wrap &&
      decision.action != OverflowAction::Saturate) {
    return plan;
  }
  plan.limitsCount = true;
  plan.countLimit = decision.bits;
  // Wrap needs no mark: the low bits it keeps are right even when the product leaves the word.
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
  // For a uint of 8 bits under Wrap, 3 << 64 becomes 3 << 8 = 768, whose low 8 bits are 0; a count
  // modulo 64 would have given 3.
  const uint64_t k = count > static_cast<uint64_t>(plan.countLimit) ? static_cast<uint64_t>(plan.countLimit) : count;
  const uint64_t word = static_cast<uint64_t>(value);
  // C++ leaves a shift of a 64-bit word by 64 undefined, so that count is answered without
  // shifting.
  const int64_t shifted = k >= 64 ? 0 : static_cast<int64_t>(word << k);
  // For an int of 40 bits, 2^38 << 40 leaves the word as 0, and shifting back gives 0 instead of
  // 2^38, so the product did not fit.
  const bool fits = k >= 64 ? value == 0
                    : plan.unsignedWords ? (static_cast<uint64_t>(shifted) >> k) == word
                                         : (shifted >> k) == value;
  if (!plan.marksOverflow || fits) return shifted;
  if (plan.failsOnOverflow) return std::nullopt;
  return value < 0 && !plan.unsignedWords ? plan.overflowBelow : plan.overflowAbove;
}

int64_t wrappedSignedDivide(int64_t dividend, int64_t divisor, bool remainder) {
  KVOR_ASSERT(divisor != 0, "division by zero reached the wrapped division");
  // Dividing the smallest value by -1 overflows in C++, for the remainder too, so neither operator
  // is used for this divisor. Negating as an unsigned word is defined and maps the smallest value
  // to itself.
  if (divisor == -1) return remainder ? 0 : static_cast<int64_t>(0 - static_cast<uint64_t>(dividend));
  return remainder ? dividend % divisor : dividend / divisor;
}

std::optional<int64_t> policedSignedDivide(int64_t dividend, int64_t divisor, bool remainder, const Type& type) {
  const WideOverflowPlan plan = wideOverflowPlan(type);
  // Only a 64-bit type needs this case. In an int of 8 bits, -128 / -1 gives 128, which fits the
  // word and is left to the narrowing below.
  if (!remainder && divisor == -1 && dividend == std::numeric_limits<int64_t>::min() && plan.detects &&
      isFullWidthInteger(type)) {
    if (!plan.saturates) return std::nullopt;
    return plan.above;
  }
  return narrowIntegerValue(wrappedSignedDivide(dividend, divisor, remainder), type, type.policy);
}

std::optional<int64_t> policedIntegerBinary(int32_t binaryOp, int64_t a, int64_t b, bool unsignedOperands,
                                            const Type& type) {
  const uint64_t ua = static_cast<uint64_t>(a);
  const uint64_t ub = static_cast<uint64_t>(b);
  switch (binaryOp) {
    case BinaryOp::Add:
    case BinaryOp::Sub:
    case BinaryOp::Mul:
      return policedArithmetic(binaryOp, a, b, type);
    case BinaryOp::Div:
    case BinaryOp::Mod:
      // Tested ahead of both division paths, since wrappedSignedDivide asserts a divisor other
      // than 0.
      if (b == 0) return std::nullopt;
      if (unsignedOperands) {
        return narrowIntegerValue(static_cast<int64_t>(binaryOp == BinaryOp::Div ? ua / ub : ua % ub), type,
                                  type.policy);
      }
      return policedSignedDivide(a, b, binaryOp == BinaryOp::Mod, type);
    // Comparisons and logical operators give 1 or 0 and ignore the result type's policy.
    case BinaryOp::Eq: return a == b;
    case BinaryOp::Ne: return a != b;
    case BinaryOp::Lt: return unsignedOperands ? ua < ub : a < b;
    case BinaryOp::Gt: return unsignedOperands ? ua > ub : a > b;
    case BinaryOp::Le: return unsignedOperands ? ua <= ub : a <= b;
    case BinaryOp::Ge: return unsignedOperands ? ua >= ub : a >= b;
    case BinaryOp::LogicalAnd: return a != 0 && b != 0;
    case BinaryOp::LogicalOr: return a != 0 || b != 0;
    // Not narrowed: two words extended alike from the same width give a word extended the same
    // way.
    case BinaryOp::BitAnd: return a & b;
    case BinaryOp::BitOr: return a | b;
    case BinaryOp::BitXor: return a ^ b;
    case BinaryOp::Shl: {
      if (!shiftLeftPlan(type).limitsCount) return static_cast<int64_t>(ua << (ub & 63));
      const std::optional<int64_t> prepared = preparedShiftLeft(a, ub, type);
      if (!prepared) return std::nullopt;
      return narrowIntegerValue(*prepared, type, type.policy);
    }
    case BinaryOp::Shr:
      // With a = -8 and a count of 1, the signed form gives -4 and the unsigned one 2^63 - 4.
      return unsignedOperands ? static_cast<int64_t>(ua >> (ub & 63)) : a >> (ub & 63);
    default:
      return std::nullopt;
  }
}

}  // namespace kvor
