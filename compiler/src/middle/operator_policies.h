// What an operator does beyond its arithmetic, for every back end: which comparison a
// comparison operator makes (signed or unsigned) and which overflow policy a result of
// a type goes through (the policies' value rule is frontend/integer_policies.h). Each
// back end spells the decision in its own instructions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "frontend/builtin_id.h"
#include "frontend/integer_policies.h"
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

// The operations kvor_int_overflow reports, in its numbering: the runtime computes the
// exact result of `a op b` (negation: of a alone; a left shift: of a by b bits; a cast: a
// itself; the result of a built-in function: a itself, b the address of the function's
// name) from words read as unsigned when `unsignedOperands`, and the range of the result
// type from its kind and width.
namespace OverflowOperation {
enum Value : int32_t { Add = 0, Sub = 1, Mul = 2, Negate = 3, ShiftLeft = 4, Cast = 5, BuiltinResult = 6 };
}  // namespace OverflowOperation
int64_t overflowOperationCode(int32_t operation, bool unsignedOperands, const Type& result);

// How a PolicyChecked row of the runtime function table fails when its signed full-width
// result comes back negative (a result that is never negative, whose exact value is the
// word read as unsigned): abs of the most negative value fails as the negation of its
// argument (operation code, `function` null); any other row fails naming its function
// (`function`, the address of whose text is kvor_int_overflow's b).
struct PolicyCheckFailure {
  int64_t operation = 0;
  const char* function = nullptr;
};
PolicyCheckFailure policyCheckFailure(Builtin row, const Type& result);

// The BinaryOp::Add, Sub and Mul of the operation numbering above.
int32_t overflowOperationOf(int32_t binaryOp);

// True for the binary operators whose integer result takes the overflow policy:
// + - * / % and <<.
bool binaryOpTakesOverflowPolicy(int32_t binaryOp);

// The back end whose instruction columns of frontend/operators.def to read.
enum class InstructionSet { X64, Llvm };

// The one instruction of a binary operator on 64-bit integers (signed or unsigned) or on
// doubles in `set`'s spelling; an operator that is no one instruction there (a comparison,
// logic, division of floats on x64 ...) is an internal error.
const char* integerInstructionOf(InstructionSet set, int32_t binaryOp, bool isUnsigned);
const char* floatInstructionOf(InstructionSet set, int32_t binaryOp);

}  // namespace kvor
