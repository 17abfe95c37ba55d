// The value rule of the integer overflow policies: the word a computed result of a type
// takes, as the generated code computes it. The compile-time evaluator, the constant
// checks of the analysis and the simplifier fold by it; the back ends spell the same
// decisions in their instructions (middle/operator_policies.h).
#pragma once

#include <cstdint>
#include <optional>

#include "frontend/type.h"

namespace kvor {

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

// The binary operator of a compound assignment (AssignOp::AddAssign .. ModAssign).
int32_t compoundBinaryOp(int32_t assignOp);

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

// The word of `a op b` (op BinaryOp::Add, Sub or Mul; a negation is 0 - b) under the
// result type's policy, as the generated code computes it: the wide overflow first, then
// the narrow range. Nothing where a Check fails.
std::optional<int64_t> policedArithmetic(int32_t binaryOp, int64_t a, int64_t b, const Type& type);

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

// The quotient or remainder of signed 64-bit `dividend / divisor` (divisor not 0) under
// `type`'s policy: the wrapped quotient of the smallest value by -1 is the exact result's
// word, which a 64-bit type under Check fails and under Saturate clamps to its maximum;
// the narrow range then applies. Nothing where a Check fails.
std::optional<int64_t> policedSignedDivide(int64_t dividend, int64_t divisor, bool remainder, const Type& type);

// The word of the integer binary operation `a op b` whose result has `type`, as the
// generated code computes it: + - * / % and << under the type's policy, >> arithmetic or
// logical and the comparisons signed or unsigned by `unsignedOperands`, shifts counting
// modulo 64 where no policy limits them. Nothing where the program would fail (a zero
// divisor, a Check) and for operators that are not integer operations.
std::optional<int64_t> policedIntegerBinary(int32_t binaryOp, int64_t a, int64_t b, bool unsignedOperands,
                                            const Type& type);

}  // namespace kvor
