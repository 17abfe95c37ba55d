// How a comparison of two integer operands compares their values, for every back end and
// the simplifier alike: words of one signedness compare directly; a signed operand against
// a 64-bit uint compares by value whichever side each stands on.
#pragma once

#include <cstdint>

#include "frontend/type.h"

namespace kvor {

// The comparison (Comparison::Value) of the words, and whether a test comes first: when
// `mixedSigns`, a word negative as signed on either side (the signed value below 0, or
// the uint from 2^63 up) means the signed operand is the smaller one, and the result is
// `outcomeWhenMixed`; otherwise both words are values from 0 to 2^63 - 1 and compare
// alike either way. A narrow uint's word is its value, so it compares signed against a
// signed operand; a signed operand known to be a constant from 0 up compares unsigned.
struct IntegerComparisonPlan {
  int32_t comparison = 0;
  bool mixedSigns = false;
  bool outcomeWhenMixed = false;
};
IntegerComparisonPlan integerComparisonPlan(int32_t binaryOp, const Type& lhs, const Type& rhs,
                                            bool lhsNonNegativeConstant = false,
                                            bool rhsNonNegativeConstant = false);

// The result of the comparison `binaryOp` of the integer words `lhs` and `rhs` under
// integerComparisonPlan, as the generated code computes it.
bool compareIntegerWords(int32_t binaryOp, int64_t lhs, const Type& lhsType, int64_t rhs, const Type& rhsType);

}  // namespace kvor
