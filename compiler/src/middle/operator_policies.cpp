// Comparisons and overflow actions of the operators, shared by both back ends.
#include "middle/operator_policies.h"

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

bool binaryOpTakesOverflowPolicy(int32_t binaryOp) {
  return binaryOp == BinaryOp::Add || binaryOp == BinaryOp::Sub || binaryOp == BinaryOp::Mul ||
         binaryOp == BinaryOp::Div || binaryOp == BinaryOp::Mod;
}

}  // namespace kvor
