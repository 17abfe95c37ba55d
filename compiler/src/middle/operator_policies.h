// What an operator does beyond its arithmetic, for every back end: which comparison a
// comparison operator makes (signed or unsigned) and which overflow policy a result of
// a type goes through. Each back end spells the decision in its own instructions.
#pragma once

#include <cstdint>

#include "frontend/type.h"

namespace kvor {

// The comparison a comparison operator makes. The first six also name the ordered
// comparisons of floats (never unsigned).
namespace Comparison {
enum Value : int32_t {
  Equal = 0, NotEqual = 1, Less = 2, Greater = 3, LessOrEqual = 4, GreaterOrEqual = 5,
  UnsignedLess = 6, UnsignedGreater = 7, UnsignedLessOrEqual = 8, UnsignedGreaterOrEqual = 9,
};
}  // namespace Comparison

// True for the comparison operators (== != < > <= >=) and for && and ||.
bool isComparisonOp(int32_t binaryOp);
bool isLogicalOp(int32_t binaryOp);

// The comparison of BinaryOp::Eq .. BinaryOp::Ge; `isUnsigned` picks the unsigned
// ordering (equality is the same either way).
int32_t comparisonOf(int32_t binaryOp, bool isUnsigned);

// What a computed result of a type goes through.
namespace OverflowAction {
enum Value : int32_t {
  None = 0,           // kept as computed (64-bit values, Default, Unassigned, Promote)
  Check = 1,          // the runtime's kvor_overflow_check against the range
  Wrap = 2,           // the low `bits` bits, sign- or zero-extended
  Saturate = 3,       // clamped to the range
  FloatCheck = 4,     // a panic outside the finite range of the width (NaN included)
  FloatSaturate = 5,  // NaN and values above the range give the maximum, below the minimum
};
}  // namespace OverflowAction

struct OverflowDecision {
  int32_t action = OverflowAction::None;
  int32_t bits = 64;  // the integer's width, or the float's (32 or 64)
  IntRange range;     // the integer range of Check, Wrap and Saturate
};

// The overflow action of a result of `type`: narrow int and uint under Checked, Wrap and
// Saturate, float under Checked and Saturate; None for everything else.
OverflowDecision overflowDecision(const Type& type);

// True for the binary operators whose integer result takes the overflow policy: + - * / %.
bool binaryOpTakesOverflowPolicy(int32_t binaryOp);

// The quotient or remainder of signed 64-bit division, defined for every divisor but 0:
// the smallest value divided by -1 gives itself (the wrapped quotient) and remainder 0.
// Back ends guard a divisor of -1 the same way instead of trapping.
int64_t wrappedSignedDivide(int64_t dividend, int64_t divisor, bool remainder);

// The back end whose instruction columns of frontend/operators.def to read.
enum class InstructionSet { X64, Llvm };

// The one instruction of a binary operator on 64-bit integers (signed or unsigned) or on
// doubles in `set`'s spelling; an operator that is no one instruction there (a comparison,
// logic, division of floats on x64 ...) is an internal error.
const char* integerInstructionOf(InstructionSet set, int32_t binaryOp, bool isUnsigned);
const char* floatInstructionOf(InstructionSet set, int32_t binaryOp);

}  // namespace kvor
