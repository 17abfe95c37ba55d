// What an operator does beyond its arithmetic, for every back end: which comparison a
// comparison operator makes (signed or unsigned) and which overflow policy a result of
// a type goes through. Each back end spells the decision in its own instructions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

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

// The type whose overflow action the complement `~` of a value of `type` takes: the
// complement of a narrow uint under Check, Wrap or Saturate keeps the type's bits (it
// cannot leave the type, so none of them fails or clamps); every other complement
// stays as computed.
Type complementPolicyType(const Type& type);

// How an integer + - * or negation whose result type is under Check or Saturate learns
// that its exact result left the 64-bit word, before the range of a narrow type is
// applied: by the processor's signed overflow (every int, and the narrow uints, whose
// values are non-negative words) or by its unsigned carry (64-bit uints, whose operands
// are read as unsigned words). Other policies detect nothing, so their code pays nothing.
// On overflow Saturate takes the word's extreme on the side of the exact result (the
// narrow range then clamps it further); Check ends the program through the runtime's
// kvor_int_overflow with the operands and `overflowOperation`.
struct WideOverflowPlan {
  bool detects = false;
  bool unsignedWords = false;
  bool saturates = false;
  int64_t above = 0;  // Saturate's extremes as words
  int64_t below = 0;
};
WideOverflowPlan wideOverflowPlan(const Type& type);

// True for an int or uint of 64 bits.
bool isFullWidthInteger(const Type& type);

// The operations kvor_int_overflow reports, in its numbering: the runtime computes the
// exact result of `a op b` (negation: of a alone; a left shift: of a by b bits; a cast: a
// itself) from words read as unsigned when `unsignedOperands`, and the range of the
// result type from its kind and width.
namespace OverflowOperation {
enum Value : int32_t { Add = 0, Sub = 1, Mul = 2, Negate = 3, ShiftLeft = 4, Cast = 5 };
}  // namespace OverflowOperation
int64_t overflowOperationCode(int32_t operation, bool unsignedOperands, const Type& result);

// The BinaryOp::Add, Sub and Mul of the operation numbering above.
int32_t overflowOperationOf(int32_t binaryOp);

// The word of `a op b` (op BinaryOp::Add, Sub or Mul; a negation is 0 - b) under the
// result type's policy, as the generated code computes it: the wide overflow first, then
// the narrow range. Nothing where a Check fails.
std::optional<int64_t> policedArithmetic(int32_t binaryOp, int64_t a, int64_t b, const Type& type);

// The binary operator of a compound assignment (AssignOp::AddAssign .. ModAssign).
int32_t compoundBinaryOp(int32_t assignOp);

// True for the runtime function of `abs` of an int: its one result outside the type, the
// absolute value of the smallest value, takes the type's policy as a negation does (the
// function itself gives the wrapped word, which `wrap` keeps).
bool absTakesOverflowPolicy(std::string_view runtimeSymbol);

// True for the binary operators whose integer result takes the overflow policy:
// + - * / % and <<.
bool binaryOpTakesOverflowPolicy(int32_t binaryOp);

// A left shift whose result takes an integer policy (Check, Wrap or Saturate of a narrow
// type) means x * 2^k, and reaches the policy through a prepared 64-bit value:
//  - the count, read as unsigned, is limited to the type's width: every count from the
//    width up gives the same result (0 under Wrap; an overflow under Check and Saturate
//    unless x is 0);
//  - under Check and Saturate, a product that does not fit in 64 bits (shifting the
//    prepared value back arithmetically does not give x) becomes `overflowAbove` for
//    x >= 0 and `overflowBelow` below: the range's extremes under Saturate, values the
//    check refuses under Check.
// Every other left shift (64-bit types, the keeping policies) uses the count modulo 64,
// and no right shift takes a policy.
// A 64-bit type under Check or Saturate limits the count to 64 as well: a product that
// leaves the word (shifting back, logically for a uint, does not give x; any x but 0
// shifted by 64) saturates to the word's extreme on the side of x, or fails the check
// (`failsOnOverflow`).
struct ShiftLeftPlan {
  bool limitsCount = false;  // the count is limited to `countLimit`
  int64_t countLimit = 64;
  bool marksOverflow = false;  // a product beyond 64 bits becomes one of the two below
  int64_t overflowAbove = 0;
  int64_t overflowBelow = 0;
  bool fullWidth = false;        // the 64-bit form: a count of 64 keeps nothing of x
  bool unsignedWords = false;    // x is an unsigned word: shifted back logically, never below
  bool failsOnOverflow = false;  // Check of a 64-bit type: a product beyond the word fails
};
ShiftLeftPlan shiftLeftPlan(const Type& type);

// The prepared value of `value << count` under `shiftLeftPlan(type)`, before the policy,
// as the generated code computes it; nothing where the plan fails on the overflow.
std::optional<int64_t> preparedShiftLeft(int64_t value, uint64_t count, const Type& type);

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
