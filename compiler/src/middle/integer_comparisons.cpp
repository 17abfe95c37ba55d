/*
 * Chooses a signed or unsigned word comparison from two integer types, adding a sign test where
 * neither reading of the words orders every pair correctly. integerComparisonPlan decides from the
 * types and constant flags without seeing values. compareIntegerWords builds that plan for two
 * actual words, applies the sign test first, and only then runs the chosen comparison.
 */
#include "middle/integer_comparisons.h"

#include "frontend/ast.h"
#include "middle/operator_policies.h"

namespace kvor {

IntegerComparisonPlan integerComparisonPlan(int32_t binaryOp, const Type& lhs, const Type& rhs,
                                            bool lhsNonNegativeConstant, bool rhsNonNegativeConstant) {
  IntegerComparisonPlan plan;
  const bool lhsUnsigned = lhs.kind == TypeKind::UInt;
  const bool rhsUnsigned = rhs.kind == TypeKind::UInt;
  if (lhsUnsigned == rhsUnsigned) {
    plan.comparison = comparisonOf(binaryOp, lhsUnsigned);
    return plan;
  }
  const Type& unsignedSide = lhsUnsigned ? lhs : rhs;
  const Type& other = lhsUnsigned ? rhs : lhs;
  const bool otherNonNegative = lhsUnsigned ? rhsNonNegativeConstant : lhsNonNegativeConstant;
  if (other.kind != TypeKind::Int || otherNonNegative) {
    // Characters, enumerations and constants from 0 up are values of the uint's range.
    plan.comparison = comparisonOf(binaryOp, true);
    return plan;
  }
  plan.comparison = comparisonOf(binaryOp, false);
  // A uint below 64 bits is never negative as a 64-bit word, so the signed comparison is already
  // exact: 4294967295 against -1 orders correctly without a test.
  if (unsignedSide.bits < 64) return plan;
  plan.mixedSigns = true;
  // The signed operand is the smaller one.
  const bool signedLeft = !lhsUnsigned;
  switch (binaryOp) {
    case BinaryOp::Eq: plan.outcomeWhenMixed = false; break;
    case BinaryOp::Ne: plan.outcomeWhenMixed = true; break;
    case BinaryOp::Lt:
    case BinaryOp::Le: plan.outcomeWhenMixed = signedLeft; break;
    // Greater and greater-or-equal land here. For -1 > 5u the signed operand is on the left, so
    // the outcome is false; for 5u > -1 it is true.
    default: plan.outcomeWhenMixed = !signedLeft; break;
  }
  return plan;
}

bool compareIntegerWords(int32_t binaryOp, int64_t lhs, const Type& lhsType, int64_t rhs, const Type& rhsType) {
  const IntegerComparisonPlan plan = integerComparisonPlan(binaryOp, lhsType, rhsType, false, false);
  // The OR has its top bit set when either word does, so one test covers both sides. It must
  // precede the switch: -1 < 5u returns true here.
  if (plan.mixedSigns && (lhs | rhs) < 0) return plan.outcomeWhenMixed;
  const auto ul = static_cast<uint64_t>(lhs);
  const auto ur = static_cast<uint64_t>(rhs);
  switch (plan.comparison) {
    case Comparison::Equal: return lhs == rhs;
    case Comparison::NotEqual: return lhs != rhs;
    case Comparison::Less: return lhs < rhs;
    case Comparison::Greater: return lhs > rhs;
    case Comparison::LessOrEqual: return lhs <= rhs;
    case Comparison::GreaterOrEqual: return lhs >= rhs;
    case Comparison::UnsignedLess: return ul < ur;
    case Comparison::UnsignedGreater: return ul > ur;
    case Comparison::UnsignedLessOrEqual: return ul <= ur;
    default: return ul >= ur;
  }
}

}  // namespace kvor
