// Comparisons and overflow actions of the operators, shared by both back ends.
#include "middle/operator_policies.h"

#include <iterator>
#include <limits>
#include <optional>

#include "foundation/check.h"
#include "frontend/ast.h"
#include "sema/stdlib_table.h"

namespace kvor {

// Answers questions about a binary operator from its number alone, through range tests, switches
// and two tables expanded from frontend/operators.def, and keeps no state between calls. The
// predicates tell a caller which of the other functions it may use: comparisonOf,
// overflowOperationOf and the instruction lookups accept only some operators and treat the others
// as internal errors. The overflow functions build the code that the runtime's report decodes. The
// range test here needs the comparison operators to stay numbered without a gap from Eq to Ge.
bool isComparisonOp(int32_t binaryOp) { return binaryOp >= BinaryOp::Eq && binaryOp <= BinaryOp::Ge; }

bool isLogicalOp(int32_t binaryOp) { return binaryOp == BinaryOp::LogicalAnd || binaryOp == BinaryOp::LogicalOr; }

// Signedness matters only for ordering: a word with all bits set is -1 to Less, so below 1, but
// the largest value to UnsignedLess, so not below 1.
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

// Wider than what overflowOperationOf accepts: / % and << pass this test but must not be handed to
// that function.
bool binaryOpTakesOverflowPolicy(int32_t binaryOp) {
  return binaryOp == BinaryOp::Add || binaryOp == BinaryOp::Sub || binaryOp == BinaryOp::Mul ||
         binaryOp == BinaryOp::Div || binaryOp == BinaryOp::Mod || binaryOp == BinaryOp::Shl;
}

// Packs four facts into one word: the operation in the low four bits, 16 for unsigned operands, 32
// for an unsigned result, and the width from bit 8 up. Mul with unsigned operands and a 64-bit
// UInt result gives 2 + 16 + 32 + 16384 = 16434. A new operation number must stay below 16.
int64_t overflowOperationCode(int32_t operation, bool unsignedOperands, const Type& result) {
  return int64_t{operation} | (unsignedOperands ? 16 : 0) | (result.kind == TypeKind::UInt ? 32 : 0) |
         (int64_t{result.bits} << 8);
}

PolicyCheckFailure policyCheckFailure(Builtin row, const Type& result) {
  if (row == Builtin::AbsInt) return {overflowOperationCode(OverflowOperation::Negate, false, result), nullptr};
  return {overflowOperationCode(OverflowOperation::BuiltinResult, true, result), builtinRow(row).name};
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
// Compares lengths only; since the tables are indexed by operator number, the rows of
// operators.def must also stay in that order.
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
