// Operators: integer and float arithmetic with the zero-divisor check and the overflow
// policies of narrow integers and floats, comparisons (numbers, strings by text,
// option/result/payload-enum tags, derived equality and ordering), short-circuit
// logic, string concatenation, casts, assignments (plain, compound, atomic) and the
// increment and decrement operators. A compound target is addressed once.
#include <iterator>
#include <limits>
#include <optional>
#include <string>

#include "foundation/check.h"
#include "frontend/numeric_casts.h"
#include "llvm/ir_gen.h"
#include "middle/builtin_calls.h"
#include "middle/integer_comparisons.h"
#include "middle/operator_policies.h"

namespace kvor {

namespace {

// The icmp predicate of each comparison, in Comparison order.
constexpr const char* kIntPredicates[] = {"eq", "ne", "slt", "sgt", "sle", "sge", "ult", "ugt", "ule", "uge"};

// The result indexes the table without a range test, so `op` must be a comparison operator and the
// table must keep the order that comparisonOf counts in.
const char* intPredicate(int32_t op, bool isUnsigned) { return kIntPredicates[comparisonOf(op, isUnsigned)]; }

// IEEE comparisons: an unordered operand (NaN) makes every comparison false except !=.
constexpr const char* kFloatPredicates[] = {"oeq", "une", "olt", "ogt", "ole", "oge"};

// Passing false keeps comparisonOf to the signed forms, the first six entries. This table has no
// rows for the unsigned ones, so a true flag could index past its end.
const char* floatPredicate(int32_t op) { return kFloatPredicates[comparisonOf(op, false)]; }

// The returned text is pasted straight into an instruction line, so `op` must be an arithmetic,
// bitwise or shift operator that has an LLVM integer instruction.
const char* intOpcode(int32_t op, bool isUnsigned) {
  return integerInstructionOf(InstructionSet::Llvm, op, isUnsigned);
}

const char* floatOpcode(int32_t op) { return floatInstructionOf(InstructionSet::Llvm, op); }

// The value of an integer literal operand, or nothing for any other operand.
std::optional<int64_t> intLiteralValue(const HirExpr* e) {
  // Only a bare literal node counts. A literal wrapped in another node, such as a unary minus or a
  // cast, gives nothing, and the callers then emit their run-time tests as for an unknown operand.
  if (e->kind != HirExprKind::IntLit) return std::nullopt;
  return static_cast<const HirIntLit*>(e)->value;
}

}  // namespace

// Fits a result computed in a 64-bit word into `type`. For a signed 8-bit range of -128 to 127,
// the word 200 is reported under Check, becomes -56 under Wrap and 127 when clamped. The 64-bit
// result must still be exact for Check and the clamp; emitWideOverflowArith deals with the word
// itself overflowing before it comes here.
IrValue IrGen::applyOverflowPolicy(const IrValue& value, const Type& type) {
  const OverflowDecision decision = overflowDecision(type);
  if (decision.action == OverflowAction::FloatCheck || decision.action == OverflowAction::FloatSaturate) {
    return applyFloatOverflowPolicy(value, type);
  }
  // A type without a policy gets its value back as it came, not even converted to an integer word.
  if (decision.action == OverflowAction::None) return value;
  const int32_t n = decision.bits;
  const int64_t minimum = decision.range.min;
  const int64_t maximum = decision.range.max;
  const std::string v = toInt(value);
  // Both bounds are compared as signed words, for unsigned narrow types too. With a range of 0 to
  // 255, 3 - 5 arrives as -2 and fails the lower test, where an unsigned compare would see a huge
  // number.
  if (decision.action == OverflowAction::Check) {
    const std::string below = newTemp();
    emit(below + " = icmp slt i64 " + v + ", " + std::to_string(minimum));
    const std::string above = newTemp();
    emit(above + " = icmp sgt i64 " + v + ", " + std::to_string(maximum));
    const std::string outside = newTemp();
    emit(outside + " = or i1 " + below + ", " + above);
    // The report carries the offending value and both bounds. On the passing path the value goes
    // on unchanged.
    emitCheckFailure(outside, Builtin::OverflowFail, [&]() -> std::vector<IrValue> {
      return {{v, false}, {std::to_string(minimum), false}, {std::to_string(maximum), false}};
    });
    return {v, false};
  }
  // Moving the low n bits to the top and back drops everything above them; the shift back fills
  // with the sign for signed types and with zeros for unsigned ones. With n = 8, 200 is shifted by
  // 56 each way and gives -56 signed, 200 unsigned. n must be at least 1, because a shift by 64 is
  // poison in LLVM.
  if (decision.action == OverflowAction::Wrap) {
    const std::string shifted = newTemp();
    emit(shifted + " = shl i64 " + v + ", " + std::to_string(64 - n));
    const std::string t = newTemp();
    emit(t + " = " + (type.kind == TypeKind::UInt ? "lshr" : "ashr") + " i64 " + shifted + ", " +
         std::to_string(64 - n));
    return {t, false};
  }
  // The remaining action clamps in two selects, first to the minimum, then to the maximum. For
  // -128 to 127, -300 becomes -128 in the first and passes the second; 200 passes the first and
  // becomes 127 in the second.
  const std::string low = newTemp();
  emit(low + " = icmp slt i64 " + v + ", " + std::to_string(minimum));
  const std::string a = newTemp();
  emit(a + " = select i1 " + low + ", i64 " + std::to_string(minimum) + ", i64 " + v);
  const std::string high = newTemp();
  emit(high + " = icmp sgt i64 " + a + ", " + std::to_string(maximum));
  const std::string t = newTemp();
  emit(t + " = select i1 " + high + ", i64 " + std::to_string(maximum) + ", i64 " + a);
  return {t, false};
}

// Float counterpart of applyOverflowPolicy. The value stays a double throughout, for 32-bit floats
// too: this step tests or clamps the range and does no rounding to single precision.
IrValue IrGen::applyFloatOverflowPolicy(const IrValue& value, const Type& type) {
  const OverflowDecision decision = overflowDecision(type);
  if (decision.action != OverflowAction::FloatCheck && decision.action != OverflowAction::FloatSaturate) return value;
  const bool narrow = decision.bits == 32;
  // The bounds are the largest finite float and double. For a 64-bit float the range test
  // therefore fails just for the infinities and NaN.
  const std::string max = llvmDoubleConstant(narrow ? 3.4028234663852886e+38 : 1.7976931348623157e+308);
  const std::string min = llvmDoubleConstant(narrow ? -3.4028234663852886e+38 : -1.7976931348623157e+308);
  const std::string v = toDouble(value);
  const std::string inRange = newTemp();
  const std::string le = newTemp();
  // Ordered comparisons are false for NaN, so NaN counts as out of range without a test of its
  // own.
  emit(le + " = fcmp ole double " + v + ", " + max);
  const std::string ge = newTemp();
  emit(ge + " = fcmp oge double " + v + ", " + min);
  emit(inRange + " = and i1 " + le + ", " + ge);
  // The failing branch ends in `unreachable` because an LLVM block needs a terminator and the
  // panic is not expected to return. Code emitted afterwards lands in the block labelled `ok`.
  if (decision.action == OverflowAction::FloatCheck) {
    const std::string ok = newLabel("float.ok");
    const std::string fail = newLabel("float.overflow");
    emit("br i1 " + inRange + ", label %" + ok + ", label %" + fail);
    placeLabel(fail);
    callTableRow(Builtin::Panic, {{"0", false}});
    emit("unreachable");
    placeLabel(ok);
    return {v, true};
  }
  // Saturation: NaN and values above the range give the maximum, values below the minimum.
  const std::string below = newTemp();
  // This select matters just when inRange is false. Negative infinity is below the minimum and
  // becomes the minimum; positive infinity and NaN fail the test and take the maximum.
  emit(below + " = fcmp olt double " + v + ", " + min);
  const std::string outside = newTemp();
  emit(outside + " = select i1 " + below + ", double " + min + ", double " + max);
  const std::string t = newTemp();
  emit(t + " = select i1 " + inRange + ", double " + v + ", double " + outside);
  return {t, true};
}

// Emits the operation on full 64-bit words and leaves the narrow policy to emitPolicedIntArith.
// Two cases deal with overflow here already: a signed division by -1, and a left shift whose plan
// limits the count. `rhsLiteral` lets a known divisor go without its run-time tests.
IrValue IrGen::emitIntArith(int32_t op, const IrValue& lhs, const IrValue& rhs, bool isUnsigned,
                            std::optional<int64_t> rhsLiteral, const Type& type) {
  const std::string a = toInt(lhs);
  const std::string b = toInt(rhs);
  const std::string t = newTemp();
  switch (op) {
    case BinaryOp::Div:
    case BinaryOp::Mod:
      // LLVM gives division by zero undefined behaviour, so the test has to come before the
      // instruction. A literal divisor such as 10 needs none; a literal 0 keeps the test and fails
      // when the code runs.
      if (!rhsLiteral || *rhsLiteral == 0) {
        const std::string zero = newTemp();
        emit(zero + " = icmp eq i64 " + b + ", 0");
        emitCheckFailure(zero, Builtin::DivideByZero, [] { return std::vector<IrValue>{}; });
      }
      // Unsigned division has no overflowing pair, and a literal divisor other than -1 cannot form
      // it, so both use the plain instruction further down.
      if (!isUnsigned && (!rhsLiteral || *rhsLiteral == -1)) {
        // A divisor of -1 divides by 1 and takes the negation (the smallest value stays
        // itself) or remainder 0: sdiv and srem never see the overflowing pair.
        const std::string minusOne = newTemp();
        emit(minusOne + " = icmp eq i64 " + b + ", -1");
        const std::string divisor = newTemp();
        // The divisor is replaced before the division because a select afterwards could not undo
        // the undefined behaviour. For 7 / -1 the code divides 7 by 1, computes 0 - 7 as
        // `special`, and the last select takes -7.
        emit(divisor + " = select i1 " + minusOne + ", i64 1, i64 " + b);
        const std::string divided = newTemp();
        emit(divided + " = " + intOpcode(op, false) + " i64 " + a + ", " + divisor);
        std::string special = "0";
        if (op == BinaryOp::Div) {
          special = newTemp();
          emit(special + " = sub i64 0, " + a);
          const WideOverflowPlan plan = wideOverflowPlan(type);
          // Narrow types need nothing extra here: for 8 bits, -128 / -1 gives 128, which still
          // fits the word and can be judged by the caller's policy step. Only in a full-width type
          // does the negation itself overflow.
          if (plan.detects && isFullWidthInteger(type)) {
            // The negation of the smallest value leaves the word: Saturate gives the
            // maximum, Check reports it.
            const std::string smallest = newTemp();
            emit(smallest + " = icmp eq i64 " + a + ", " + std::to_string(std::numeric_limits<int64_t>::min()));
            const std::string overflow = newTemp();
            // Both conditions are required, since the smallest value divided by any other divisor
            // is an ordinary division.
            emit(overflow + " = and i1 " + minusOne + ", " + smallest);
            if (plan.saturates) {
              const std::string clamped = newTemp();
              emit(clamped + " = select i1 " + overflow + ", i64 " + std::to_string(plan.above) + ", i64 " + special);
              special = clamped;
            } else {
              // The failure is reported as a negation, with the same pair of values, operand and
              // 0, that emitPolicedNegate reports.
              emitIntOverflowBranch(overflow, {{a, false}, {"0", false}},
                                    overflowOperationCode(OverflowOperation::Negate, false, type));
            }
          }
        }
        // Both arms have been computed by now, which is allowed because neither can trap: the
        // substituted divisor is never -1, and zero was ruled out above.
        emit(t + " = select i1 " + minusOne + ", i64 " + special + ", i64 " + divided);
        break;
      }
      emit(t + " = " + intOpcode(op, isUnsigned) + " i64 " + a + ", " + b);
      break;
    case BinaryOp::Shl:
      // A plan that limits the count needs the real count, not its low six bits: masked, a count
      // of 64 would become 0 and hand back the operand as if nothing had been lost.
      if (shiftLeftPlan(type).limitsCount) return emitPreparedShiftLeft(a, b, shiftLeftPlan(type));
      [[fallthrough]];
    case BinaryOp::Shr: {
      // The shift count uses its low six bits, as the processor does.
      const std::string count = newTemp();
      // A shift by 64 or more is poison in LLVM, so the mask is what gives such counts a defined
      // result: a count of 65 shifts by 1.
      emit(count + " = and i64 " + b + ", 63");
      emit(t + " = " + intOpcode(op, isUnsigned) + " i64 " + a + ", " + count);
      break;
    }
    default:
      emit(t + " = " + intOpcode(op, isUnsigned) + " i64 " + a + ", " + b);
      break;
  }
  return {t, false};
}

// Chooses between two routes to a result that obeys the policy. Sums, differences and products can
// leave the 64-bit word, so where the plan detects this they use the overflow intrinsics.
// Everything else is computed in the word first and narrowed afterwards.
IrValue IrGen::emitPolicedIntArith(int32_t op, const IrValue& lhs, const IrValue& rhs, bool isUnsigned,
                                   std::optional<int64_t> rhsLiteral, const Type& type) {
  const bool wide = op == BinaryOp::Add || op == BinaryOp::Sub || op == BinaryOp::Mul;
  if (wide && wideOverflowPlan(type).detects) {
    const std::string a = toInt(lhs);
    const std::string b = toInt(rhs);
    return emitWideOverflowArith(op, a, b, type, overflowOperationOf(op), {{a, false}, {b, false}});
  }
  const IrValue v = emitIntArith(op, lhs, rhs, isUnsigned, rhsLiteral, type);
  // Operators that take no policy return the word as computed, without a range test.
  return binaryOpTakesOverflowPolicy(op) ? applyOverflowPolicy(v, type) : v;
}

// Negation is 0 minus the value, so detection and clamping come from the subtraction code. The
// operation code still says Negate, and the report lists the value before the 0 so that the
// operand comes first.
IrValue IrGen::emitPolicedNegate(const std::string& value, const Type& type) {
  if (wideOverflowPlan(type).detects) {
    return emitWideOverflowArith(BinaryOp::Sub, "0", value, type, OverflowOperation::Negate,
                                 {{value, false}, {"0", false}});
  }
  // Without detection the subtraction wraps, so the smallest 64-bit value stays itself; for narrow
  // types the policy then judges the result.
  const std::string t = newTemp();
  emit(t + " = sub i64 0, " + value);
  return applyOverflowPolicy({t, false}, type);
}

// Applies the policy to a result that a builtin has already computed. In a signed full-width type
// a negative word is taken as the sign of overflow, so `row` must be an operation whose correct
// result is never negative.
IrValue IrGen::emitPolicyCheckedResult(const IrValue& value, const Type& type, Builtin row) {
  const WideOverflowPlan plan = wideOverflowPlan(type);
  IrValue word{toInt(value), false};
  if (plan.detects && isFullWidthInteger(type) && !plan.unsignedWords) {
    // Only the smallest value's absolute value is still negative.
    const std::string negative = newTemp();
    emit(negative + " = icmp slt i64 " + word.text + ", 0");
    if (plan.saturates) {
      const std::string t = newTemp();
      emit(t + " = select i1 " + negative + ", i64 " + std::to_string(plan.above) + ", i64 " + word.text);
      word = {t, false};
    } else {
      // The failure record supplies the operation code and a function name for the report; a row
      // without a name passes 0 in its place, so the argument count stays the same.
      const PolicyCheckFailure failure = policyCheckFailure(row, type);
      const IrValue name{failure.function != nullptr ? emitStringLit(failure.function) : "0", false};
      emitIntOverflowBranch(negative, {word, name}, failure.operation);
    }
  }
  // The word-level test above covers full-width signed types. Narrower types depend on this call
  // for their range.
  return applyOverflowPolicy(word, type);
}

// Uses LLVM's overflow intrinsics, which return the wrapped word together with an overflow bit.
// `op` selects the arithmetic, while `operation` and `report` just describe a failure, which is
// how a negation can run as a subtraction and still be reported as a negation.
IrValue IrGen::emitWideOverflowArith(int32_t op, const std::string& a, const std::string& b, const Type& type,
                                     int32_t operation, const std::vector<IrValue>& report) {
  const WideOverflowPlan plan = wideOverflowPlan(type);
  const std::string intrinsic = std::string("@llvm.") + (plan.unsignedWords ? "u" : "s") +
                                (op == BinaryOp::Add ? "add" : op == BinaryOp::Sub ? "sub" : "mul") +
                                ".with.overflow.i64";
  const std::string pair = newTemp();
  emit(pair + " = call { i64, i1 } " + intrinsic + "(i64 " + a + ", i64 " + b + ")");
  const std::string word = newTemp();
  emit(word + " = extractvalue { i64, i1 } " + pair + ", 0");
  const std::string overflow = newTemp();
  emit(overflow + " = extractvalue { i64, i1 } " + pair + ", 1");
  // When overflow is reported instead of clamped, code after the branch runs only with an exact
  // word. The narrow policy can then compare it with the type's own range.
  if (!plan.saturates) {
    emitIntOverflowBranch(overflow, report, overflowOperationCode(operation, plan.unsignedWords, type));
    return applyOverflowPolicy({word, false}, type);
  }
  // The side of the exact result: below for an unsigned difference; for signed words
  // that of b (+), its opposite (-) or that of a^b (*).
  std::string extreme = std::to_string(op == BinaryOp::Sub ? plan.below : plan.above);
  // A signed sum overflows only if both operands have the same sign, so b alone tells the side:
  // maximum + 1 has b positive and takes `above`. For minimum - 1, b is greater than 0 and selects
  // `below`. For minimum * -1 the xor has its sign bit clear, which selects `above`.
  if (!plan.unsignedWords) {
    std::string sign = b;
    if (op == BinaryOp::Mul) {
      sign = newTemp();
      emit(sign + " = xor i64 " + a + ", " + b);
    }
    const std::string negative = newTemp();
    emit(negative + " = icmp " + (op == BinaryOp::Sub ? "sgt" : "slt") + " i64 " + sign + ", 0");
    extreme = newTemp();
    emit(extreme + " = select i1 " + negative + ", i64 " + std::to_string(plan.below) + ", i64 " +
         std::to_string(plan.above));
  }
  const std::string t = newTemp();
  // `extreme` is computed for every input but has meaning only when the overflow bit is set;
  // without overflow the plain word is kept.
  emit(t + " = select i1 " + overflow + ", i64 " + extreme + ", i64 " + word);
  // The clamped word may still lie outside a narrower type, so the type's own policy runs on it as
  // well.
  return applyOverflowPolicy({t, false}, type);
}

// Ends the current block and leaves emission in the `ok` block, so callers can continue as if in a
// straight line. Callers here pass two report values; the operation code and the current
// statement's line follow them, and that order is part of the call to the IntOverflow row.
void IrGen::emitIntOverflowBranch(const std::string& overflow, const std::vector<IrValue>& report, int64_t operation) {
  const std::string fail = newLabel("int.overflow");
  const std::string ok = newLabel("int.ok");
  emit("br i1 " + overflow + ", label %" + fail + ", label %" + ok);
  placeLabel(fail);
  std::vector<IrValue> args = report;
  args.push_back({std::to_string(operation), false});
  args.push_back({std::to_string(stmtLine), false});
  callTableRow(Builtin::IntOverflow, args);
  // The failing block never rejoins the normal path, so values computed after the branch need no
  // merging.
  emit("unreachable");
  placeLabel(ok);
}

// `a` shifted left by `b` into the value the overflow policy receives (see ShiftLeftPlan).
IrValue IrGen::emitPreparedShiftLeft(const std::string& a, const std::string& b, const ShiftLeftPlan& plan) {
  if (plan.fullWidth) return emitFullWidthShiftLeft(a, b, plan);
  const std::string limit = std::to_string(plan.countLimit);
  const std::string above = newTemp();
  // The unsigned compare also catches negative counts: -1 reads as a huge number and is cut to the
  // limit. The limit itself must stay below 64 to keep the `shl` defined.
  emit(above + " = icmp ugt i64 " + b + ", " + limit);
  const std::string count = newTemp();
  emit(count + " = select i1 " + above + ", i64 " + limit + ", i64 " + b);
  const std::string shifted = newTemp();
  emit(shifted + " = shl i64 " + a + ", " + count);
  // When the plan marks no overflow, the shifted word goes to the policy as it is.
  if (!plan.marksOverflow) return {shifted, false};
  const std::string back = newTemp();
  // Shifting back by the same limited count shows whether bits were lost. For a = 2^60 and a count
  // of 4 the word becomes 0, which shifts back to 0 and not to a. An operand of 0 fits with every
  // count.
  emit(back + " = ashr i64 " + shifted + ", " + count);
  const std::string fits = newTemp();
  emit(fits + " = icmp eq i64 " + back + ", " + a);
  const std::string negative = newTemp();
  emit(negative + " = icmp slt i64 " + a + ", 0");
  const std::string extreme = newTemp();
  // A lost result is replaced by the plan's value for the side given by the sign of a, since a
  // left shift keeps the sign of the exact result. The policy then receives a value for the
  // correct side instead of leftover bits.
  emit(extreme + " = select i1 " + negative + ", i64 " + std::to_string(plan.overflowBelow) + ", i64 " +
       std::to_string(plan.overflowAbove));
  const std::string t = newTemp();
  emit(t + " = select i1 " + fits + ", i64 " + shifted + ", i64 " + extreme);
  return {t, false};
}

// The 64-bit form: a count above 63 keeps nothing of `a`, so only 0 fits; otherwise
// shifting back must give `a` again (the shift itself sees a count below 64).
IrValue IrGen::emitFullWidthShiftLeft(const std::string& a, const std::string& b, const ShiftLeftPlan& plan) {
  const std::string big = newTemp();
  emit(big + " = icmp ugt i64 " + b + ", 63");
  const std::string count = newTemp();
  // A count that is too large is replaced by 0 before the shift, because a select after a poison
  // shift would come too late where it picks that result.
  emit(count + " = select i1 " + big + ", i64 0, i64 " + b);
  const std::string shifted = newTemp();
  emit(shifted + " = shl i64 " + a + ", " + count);
  const std::string back = newTemp();
  // The shift back must match the signedness. For 1 shifted by 63, `lshr` returns 1, so the
  // unsigned result fits; `ashr` returns -1, so the signed one does not.
  emit(back + " = " + (plan.unsignedWords ? "lshr" : "ashr") + " i64 " + shifted + ", " + count);
  const std::string same = newTemp();
  emit(same + " = icmp eq i64 " + back + ", " + a);
  const std::string zero = newTemp();
  emit(zero + " = icmp eq i64 " + a + ", 0");
  const std::string fits = newTemp();
  emit(fits + " = select i1 " + big + ", i1 " + zero + ", i1 " + same);
  const std::string value = newTemp();
  // For a large count 0 is the exact result in the one case that fits, a = 0; in the others the
  // value is reported or replaced below.
  emit(value + " = select i1 " + big + ", i64 0, i64 " + shifted);
  // The xor with true inverts `fits`. The report names the operand and the original count, not the
  // substituted one.
  if (plan.failsOnOverflow) {
    const std::string overflow = newTemp();
    emit(overflow + " = xor i1 " + fits + ", true");
    emitIntOverflowBranch(overflow, {{a, false}, {b, false}},
                          overflowOperationCode(OverflowOperation::ShiftLeft, plan.unsignedWords,
                                                Type(plan.unsignedWords ? TypeKind::UInt : TypeKind::Int)));
    return {value, false};
  }
  // An unsigned shift can only leave its range upwards. A signed one follows the sign of a: -1
  // shifted by 64 takes the lower extreme, 1 shifted by 64 the upper.
  std::string extreme = std::to_string(plan.overflowAbove);
  if (!plan.unsignedWords) {
    const std::string negative = newTemp();
    emit(negative + " = icmp slt i64 " + a + ", 0");
    extreme = newTemp();
    emit(extreme + " = select i1 " + negative + ", i64 " + std::to_string(plan.overflowBelow) + ", i64 " +
         std::to_string(plan.overflowAbove));
  }
  const std::string t = newTemp();
  emit(t + " = select i1 " + fits + ", i64 " + value + ", i64 " + extreme);
  return {t, false};
}

// Computes in double whatever the width of the float type, and applies no policy. Callers with a
// float result pass it through applyFloatOverflowPolicy afterwards.
IrValue IrGen::emitFloatArith(int32_t op, const IrValue& lhs, const IrValue& rhs) {
  const std::string a = toDouble(lhs);
  const std::string b = toDouble(rhs);
  const std::string t = newTemp();
  const char* opcode = floatOpcode(op);
  emit(t + " = " + opcode + " double " + a + ", " + b);
  return {t, true};
}

// Types for which textRuntimeCall names no function pass through unchanged, so the caller must
// know that such a value can already be used as text.
IrValue IrGen::stringOf(const IrValue& value, const Type& type) {
  const Builtin function = textRuntimeCall(type);
  return function != kNoBuiltin ? callTableRow(function, {value}) : value;
}

// The cases are tried in order and each one emits its own operands, because some must not be
// evaluated up front: the right side of a logical operator runs conditionally, and method calls
// receive the expressions themselves. Emitting an operand before the choice is made would evaluate
// it twice.
IrValue IrGen::emitBinary(const HirBinary* b) {
  const HirExpr* lhs = b->lhs.get();
  const HirExpr* rhs = b->rhs.get();
  const int32_t op = b->op;
  const int32_t lt = lhs->type.kind;
  const int32_t rt = rhs->type.kind;
  const bool isCompare = isComparisonOp(op);
  const bool isLogic = isLogicalOp(op);
  const bool anyFloat = lt == TypeKind::Float || rt == TypeKind::Float;

  if (isLogic) {
    const std::string rhsLabel = newLabel("logic.rhs");
    const std::string endLabel = newLabel("logic.end");
    // The result travels through a stack slot, so the join does not depend on which block the
    // right operand ends in. The left truth value is stored before the branch: for `false && x`
    // the slot holds 0, x is skipped and the load gives 0.
    const std::string resultSlot = newSlot("logic", 1);
    const std::string left = truthOf(emitExpr(lhs));
    emit("store i64 " + boolWord(left) + ", ptr " + resultSlot + ", align 8");
    if (op == BinaryOp::LogicalOr) {
      emit("br i1 " + left + ", label %" + endLabel + ", label %" + rhsLabel);
    } else {
      emit("br i1 " + left + ", label %" + rhsLabel + ", label %" + endLabel);
    }
    placeLabel(rhsLabel);
    // This code is reached only if the left side did not decide the result, so the right truth
    // value alone overwrites the slot.
    const std::string right = truthOf(emitExpr(rhs));
    emit("store i64 " + boolWord(right) + ", ptr " + resultSlot + ", align 8");
    placeLabel(endLabel);
    const std::string t = newTemp();
    emit(t + " = load i64, ptr " + resultSlot + ", align 8");
    return {t, false};
  }

  if (isCompare) {
    // Turns the word returned by an equality or ordering call into a 0 or 1 by comparing it with
    // zero.
    auto compareZero = [&](const IrValue& v, const char* predicate) {
      const std::string c = newTemp();
      emit(c + " = icmp " + predicate + " i64 " + toInt(v) + ", 0");
      return IrValue{boolWord(c), false};
    };
    if (b->isStringOp || (lt == TypeKind::String && rt == TypeKind::String && op <= BinaryOp::Ne)) {
      const IrValue l = emitExpr(lhs);
      const IrValue r = emitExpr(rhs);
      // StrEq answers with a nonzero word for equal texts, so != asks whether that word is 0.
      const IrValue eq = callTableRow(Builtin::StrEq, {l, r});
      return compareZero(eq, op == BinaryOp::Ne ? "eq" : "ne");
    }
    if (b->equalsMethod() != nullptr) {
      // The operands go in as expressions and are evaluated by the call. For != the method's
      // answer is tested for 0, so one equality method serves both operators.
      const IrValue eq = emitUserCall(b->equalsMethod(), {lhs, rhs}, nullptr, false);
      return compareZero(eq, op == BinaryOp::Eq ? "ne" : "eq");
    }
    if (b->compareMethod() != nullptr) {
      const IrValue cmp = emitUserCall(b->compareMethod(), {lhs, rhs}, nullptr, false);
      // The method's result is compared with 0 under the same operator: `a < b` becomes compare(a,
      // b) < 0, and `a >= b` becomes compare(a, b) >= 0.
      return compareZero(cmp, intPredicate(op, false));
    }
    bool tagCompare = (lt == TypeKind::Option && rt == TypeKind::Option) ||
                      (lt == TypeKind::Result && rt == TypeKind::Result);
    // Enums without payload variants are left out here and compared as plain integers further
    // down.
    if (!tagCompare && lt == TypeKind::Enum && rt == TypeKind::Enum) {
      auto it = sema.enums.find(lhs->type.name);
      tagCompare = it != sema.enums.end() && it->second->hasPayloadVariants;
    }
    if (tagCompare) {
      // A null Option reads as None; another null cell is an error naming the comparison.
      const char* operation = op == BinaryOp::Eq ? "==" : "!=";
      const IrValue l = emitCellTag(emitExpr(lhs), lhs->type, operation);
      const IrValue r = emitCellTag(emitExpr(rhs), rhs->type, operation);
      const std::string c = newTemp();
      emit(c + " = icmp " + (op == BinaryOp::Eq ? "eq" : "ne") + " i64 " + l.text + ", " + r.text);
      return {boolWord(c), false};
    }
    if (lt == TypeKind::String || rt == TypeKind::String) {
      const IrValue l = emitExpr(lhs);
      const IrValue r = emitExpr(rhs);
      // String orderings that reach this point use the sign of StrCmp in the same way as a
      // comparison method.
      return compareZero(callTableRow(Builtin::StrCmp, {l, r}), intPredicate(op, false));
    }
    const IrValue l = emitExpr(lhs);
    const IrValue r = emitExpr(rhs);
    const std::string c = newTemp();
    // One float operand is enough to compare both sides as doubles.
    if (anyFloat) {
      emit(c + " = fcmp " + floatPredicate(op) + " double " + toDouble(l) + ", " + toDouble(r));
    } else {
      // A literal known to be non-negative is passed on to the plan because such a value reads the
      // same as a signed or an unsigned word.
      const std::optional<int64_t> lhsLiteral = intLiteralValue(lhs);
      const std::optional<int64_t> rhsLiteral = intLiteralValue(rhs);
      const IntegerComparisonPlan plan =
          integerComparisonPlan(op, lhs->type, rhs->type, lhsLiteral && *lhsLiteral >= 0, rhsLiteral && *rhsLiteral >= 0);
      emit(c + " = icmp " + kIntPredicates[plan.comparison] + " i64 " + l.text + ", " + r.text);
      // With both top bits clear, signed and unsigned readings agree and `c` is right. Otherwise
      // the signed operand is negative or the unsigned one exceeds every signed value, so the
      // outcome is fixed: signed -1 < unsigned 5 is true although the bare words would compare
      // otherwise as unsigned, and == is false.
      if (plan.mixedSigns) {
        // A negative word on either side: the signed operand is the smaller one.
        const std::string either = newTemp();
        emit(either + " = or i64 " + l.text + ", " + r.text);
        const std::string negative = newTemp();
        emit(negative + " = icmp slt i64 " + either + ", 0");
        const std::string chosen = newTemp();
        emit(chosen + " = select i1 " + negative + ", i1 " + (plan.outcomeWhenMixed ? "true" : "false") + ", i1 " + c);
        return {boolWord(chosen), false};
      }
    }
    return {boolWord(c), false};
  }

  if (op == BinaryOp::Add && lt == TypeKind::String) {
    // An integer right operand (also one converted to text explicitly) is written
    // straight after the left operand, without a string of its own.
    const IrValue l = emitExpr(lhs);
    // A conversion found here is skipped and its integer operand emitted in its place, so the
    // conversion call never runs. The left operand has already been emitted, which keeps
    // evaluation left to right.
    const HirExpr* number = rt == TypeKind::String ? integerMadeText(rhs) : nullptr;
    const int32_t rk = number != nullptr ? number->type.kind : rt;
    // Every kind not excluded here is written as an integer, so a new kind with a text form of its
    // own must be added to this test.
    if (rk != TypeKind::String && rk != TypeKind::Float && rk != TypeKind::Bool && rk != TypeKind::Char) {
      const IrValue digits = emitExpr(number != nullptr ? number : rhs);
      return callTableRow(rk == TypeKind::UInt ? Builtin::StrConcatUint : Builtin::StrConcatInt, {l, digits});
    }
    const IrValue r = stringOf(emitExpr(rhs), rhs->type);
    return callTableRow(Builtin::StrConcat, {l, r});
  }

  const IrValue l = emitExpr(lhs);
  const IrValue r = emitExpr(rhs);
  if (anyFloat) {
    // Mixed operands are computed as doubles. The policy runs just when the expression's own type
    // is a float, since the operator may have another result type.
    IrValue v = emitFloatArith(op, l, r);
    if (b->type.kind == TypeKind::Float) v = applyFloatOverflowPolicy(v, b->type);
    return v;
  }
  // The left operand's type decides between signed and unsigned instructions, while the
  // expression's type decides the policy.
  return emitPolicedIntArith(op, l, r, lt == TypeKind::UInt, intLiteralValue(rhs), b->type);
}

IrValue IrGen::emitUnary(const HirUnary* u) {
  const HirExpr* operand = u->operand.get();
  switch (u->op) {
    case UnaryOp::Negate: {
      const IrValue v = emitExpr(operand);
      const std::string t = newTemp();
      if (u->type.kind == TypeKind::Float) {
        // `fneg` flips the sign bit, so 0.0 becomes -0.0, which a subtraction from 0 would not
        // give. The policy still runs because the operand may be an infinity or NaN.
        emit(t + " = fneg double " + toDouble(v));
        return applyFloatOverflowPolicy({t, true}, u->type);
      }
      return emitPolicedNegate(toInt(v), u->type);
    }
    case UnaryOp::Not: {
      const IrValue v = emitExpr(operand);
      const std::string c = newTemp();
      // Any nonzero word counts as true, so 5 and 1 both give 0, and the result is exactly 0 or 1.
      emit(c + " = icmp eq i64 " + toInt(v) + ", 0");
      return {boolWord(c), false};
    }
    case UnaryOp::BitNot: {
      const IrValue v = emitExpr(operand);
      const std::string t = newTemp();
      // The xor flips all 64 bits, including those above a narrow type: 5 becomes -6. Wrapped to
      // an unsigned 8-bit type that is 250, which is why a policy step has to follow.
      emit(t + " = xor i64 " + toInt(v) + ", -1");
      return applyOverflowPolicy({t, false}, complementPolicyType(u->type));
    }
    default:
      // The remaining operators are the increments and decrements. emitIncDec treats whatever is
      // not one of the other three as a postfix decrement, so a new unary operator needs its own
      // case above.
      return emitIncDec(u);
  }
}

// Takes the address once and uses it for both the read and the write, so side effects in the
// operand happen a single time. The prefix form yields the new value, the postfix form the old
// one.
IrValue IrGen::emitIncDec(const HirUnary* u) {
  const HirExpr* operand = u->operand.get();
  const bool increment = u->op == UnaryOp::PreIncrement || u->op == UnaryOp::PostIncrement;
  const bool prefix = u->op == UnaryOp::PreIncrement || u->op == UnaryOp::PreDecrement;
  const bool isFloat = u->type.kind == TypeKind::Float;
  bool locked = isAtomicPlace(operand);
  // A variable under the Shared memory policy is updated atomically even when it is not declared
  // atomic. Names that have no record depend on isAtomicPlace alone.
  if (operand->kind == HirExprKind::Var) {
    const IrVar* rec = lookupVar(static_cast<const HirVar*>(operand));
    locked = locked || (rec != nullptr && rec->policy == MemoryPolicy::Shared);
  }
  const std::string address = emitAddress(operand);
  if (locked && !isFloat) {
    const std::string p = newTemp();
    emit(p + " = inttoptr i64 " + address + " to ptr");
    const std::string old = newTemp();
    // A single read-modify-write prevents another thread's update from slipping between the load
    // and the store.
    emit(old + " = atomicrmw add ptr " + p + ", i64 " + (increment ? "1" : "-1") + " seq_cst");
    if (!prefix) return {old, false};
    // The new value is derived from the word the instruction returned; loading the place again
    // could show another thread's later change.
    const std::string t = newTemp();
    emit(t + " = add i64 " + old + ", " + (increment ? "1" : "-1"));
    return {t, false};
  }
  const IrValue old = loadWord(address, isFloat);
  IrValue updated;
  if (isFloat) {
    updated = emitFloatArith(increment ? BinaryOp::Add : BinaryOp::Sub, old, {llvmDoubleConstant(1.0), true});
  } else {
    // The false sign flag changes nothing for add and sub, which LLVM does not split by sign; the
    // type still selects the policy. The literal 1 is passed although just divisions read it.
    updated = emitPolicedIntArith(increment ? BinaryOp::Add : BinaryOp::Sub, old, {"1", false}, false, 1, u->type);
  }
  // The store comes after the policy step, so a failing check never writes the out-of-range value.
  storeWord(address, updated);
  return prefix ? updated : old;
}

// A word with its top bit set needs the unsigned conversion: all ones must become about 1.8e19,
// where a signed conversion would give -1.0.
IrValue IrGen::integerToDouble(const IrValue& value, const Type& from) {
  if (!floatCastReadsUnsignedWord(from)) return {toDouble(value), true};
  const std::string t = newTemp();
  // The qualified name reaches the member function that converts a value to an integer word.
  emit(t + " = uitofp i64 " + IrGen::toInt(value) + " to double");
  return {t, true};
}

IrValue IrGen::emitCast(const HirCast* c) {
  const IrValue v = emitExpr(c->operand.get());
  // A class cast checks the object at run time and is settled before the numeric kinds are looked
  // at.
  if (c->checksClass) return emitClassCastCheck(v, c);
  const int32_t from = c->operand->type.kind;
  const int32_t to = c->targetType.kind;
  const bool fromInt =
      from == TypeKind::Int || from == TypeKind::UInt || from == TypeKind::Char || from == TypeKind::Bool;
  // Within this function the name `toInt` means this flag and hides the member function, so a
  // conversion added here would have to call IrGen::toInt.
  const bool toInt = to == TypeKind::Int || to == TypeKind::UInt || to == TypeKind::Char;
  if (fromInt && to == TypeKind::Float) return integerToDouble(v, c->operand->type);
  if (from == TypeKind::Float && toInt) return emitFloatToIntegerCast(v, c->targetType);
  if (fromInt && toInt) return emitIntegerCast(v, c->operand->type, c->targetType);
  return v;
}

// Atomicity can come from the expression node, the variable's record, a field's flag or a module
// variable's declaration. Other places, such as indexed elements, are never atomic here, so
// callers treat them as plain words.
bool IrGen::isAtomicPlace(const HirExpr* expr) {
  if (expr->kind == HirExprKind::Var) {
    const auto* v = static_cast<const HirVar*>(expr);
    const IrVar* rec = lookupVar(v);
    return v->isAtomic || (rec != nullptr && rec->isAtomic);
  }
  if (expr->kind != HirExprKind::Member) return false;
  const auto* m = static_cast<const HirMember*>(expr);
  return m->isAtomicField || (m->isModuleVar && m->moduleVar != nullptr && m->moduleVar->isAtomic);
}

// Returns the word's address and, if it lies in an object found here, that object for the write
// barrier. On the other paths `object` is not touched, so the caller must pass an empty string to
// recognise the case without an owner.
std::string IrGen::emitTargetAddress(const HirExpr* target, std::string& object) {
  if (target->kind == HirExprKind::Var) {
    // A field of `this` named alone: `this` owns the stored word.
    const auto* v = static_cast<const HirVar*>(target);
    // A local variable of the same name hides the field, so the lookup must fail before `this` is
    // used.
    IrVar* self = v->isThisField && v->fieldOffset >= 0 && lookupVar(v) == nullptr ? lookupVar("this") : nullptr;
    if (self != nullptr) {
      object = readVar(*self, false).text;
      return addOffset(object, v->fieldOffset);
    }
  }
  if (target->kind == HirExprKind::Member) {
    const auto* m = static_cast<const HirMember*>(target);
    if (m->fieldOffset >= 0 && !m->isModuleVar && !m->isModuleMember) {
      // The object is evaluated once and serves both the address and the barrier. The null check
      // comes before the offset is added, because null plus an offset would no longer look like
      // null.
      object = emitNonNull(m->object.get(), nullFieldText(m->member)).text;
      return addOffset(object, m->fieldOffset);
    }
  }
  return emitAddress(target);
}

// Evaluates the value, then the address, then loads the old word. If the value calls a function
// that changes the target, the operator therefore works on the changed word.
IrValue IrGen::emitCompoundAssign(const HirAssign* a, const Type& type) {
  const HirExpr* target = a->target.get();
  const IrValue value = emitExpr(a->value.get());
  std::string object;
  const std::string address = emitTargetAddress(target, object);
  const bool isFloat = type.kind == TypeKind::Float;
  const IrValue old = loadWord(address, isFloat);
  const int32_t op = compoundBinaryOp(a->op);
  IrValue updated;
  if (isFloat) {
    updated = applyFloatOverflowPolicy(emitFloatArith(op, old, value), type);
  } else if (a->value->type.kind == TypeKind::Float) {
    // An integer target with a float value: computed in double, then converted into the
    // target as the cast `(T) (a op b)` converts it.
    updated = emitFloatToIntegerCast(emitFloatArith(op, integerToDouble(old, type), value), type);
  } else {
    // The value's literal is passed on so that a statement like `x /= 4` needs no zero or
    // minus-one test.
    updated = emitPolicedIntArith(op, old, {toInt(value), false}, type.kind == TypeKind::UInt,
                                  intLiteralValue(a->value.get()), type);
  }
  storeWord(address, updated);
  // The barrier follows the store and gets an empty `object` when the target lies in no object
  // found by emitTargetAddress.
  emitStoreBarrier(a->barrier, object, address);
  return updated;
}

// Special targets are handled first and return early: property setters, atomic places, compound
// operators, structs in the frame. What is left builds a value, stores it, then applies the
// barrier and the ownership update. The order matters, since V must be emitted exactly once on
// whichever path is taken.
IrValue IrGen::emitAssign(const HirAssign* a) {
  const HirExpr* T = a->target.get();
  const HirExpr* V = a->value.get();
  const Type& type = a->type.kind == TypeKind::Unknown ? T->type : a->type;
  const HirVar* tVar = T->kind == HirExprKind::Var ? static_cast<const HirVar*>(T) : nullptr;
  const HirMember* tMember = T->kind == HirExprKind::Member ? static_cast<const HirMember*>(T) : nullptr;
  IrVar* tRec = tVar != nullptr ? lookupVar(tVar) : nullptr;

  // A lambda assigned to a variable that it captures calls itself through that name: the
  // captured word receives the closure being built.
  if (tVar != nullptr && V->kind == HirExprKind::Lambda) {
    // The name is written into the tree itself, so this must happen before V is emitted. A lambda
    // that already has a name keeps it.
    auto* lambda = const_cast<HirLambda*>(static_cast<const HirLambda*>(V));
    if (lambda->name.empty()) lambda->name = tVar->name;
  }
  // A local of the same name wins over the property. An instance setter gets a temporary `this`
  // node, which lives just for this call.
  if (tVar != nullptr && tVar->isProperty && tVar->annotation().setter != nullptr && tRec == nullptr) {
    HirThis self;
    FunctionDecl* setter = tVar->annotation().setter;
    return emitUserCall(setter, {V}, setter->isStatic ? nullptr : &self, false);
  }
  if (tMember != nullptr && tMember->isProperty && tMember->setter != nullptr) {
    // The setter call evaluates the object and the value itself, so neither may be emitted
    // beforehand.
    return emitUserCall(tMember->setter, {V}, tMember->setter->isStatic ? nullptr : tMember->object.get(), false);
  }
  // An atomic variable or field takes its new value by exchange (the expression's value
  // is the old one); a module's atomic variable named through its module by a store.
  // As every assignment, an exchange evaluates its value before the target's object;
  // an atomic += or -= takes its object first, as every compound assignment does.
  const bool moduleVar = tMember != nullptr && tMember->isModuleVar;
  // Floats do not take this path, since it works on integer words; a plain assignment to an atomic
  // float reaches the final storeWord, which is told that the place is atomic.
  if (isAtomicPlace(T) && type.kind != TypeKind::Float && !(moduleVar && a->op == AssignOp::Assign)) {
    IrValue value;
    std::string address;
    if (a->op == AssignOp::Assign) {
      value = emitExpr(V);
      address = emitAddress(T);
    } else {
      address = emitAddress(T);
      value = emitExpr(V);
    }
    const std::string p = newTemp();
    emit(p + " = inttoptr i64 " + address + " to ptr");
    const std::string old = newTemp();
    if (a->op == AssignOp::Assign) {
      emit(old + " = atomicrmw xchg ptr " + p + ", i64 " + toInt(value) + " seq_cst");
      return {old, false};
    }
    std::string amount = toInt(value);
    // Subtraction is an atomic add of the negated amount: `x -= 3` adds -3, and the new value is
    // rebuilt from the old word in the same way.
    if (a->op == AssignOp::SubAssign) {
      const std::string negated = newTemp();
      emit(negated + " = sub i64 0, " + amount);
      amount = negated;
    }
    emit(old + " = atomicrmw add ptr " + p + ", i64 " + amount + " seq_cst");
    const std::string t = newTemp();
    emit(t + " = add i64 " + old + ", " + amount);
    return {t, false};
  }
  if (a->op != AssignOp::Assign) return emitCompoundAssign(a, type);
  // These structs have storage of their own, so replacing a pointer word would not be enough.
  if (tRec != nullptr && !tRec->frameArea.empty()) {
    // A struct kept in the frame takes the value's words into its own blocks.
    return emitIntoFrameStruct(type, tRec->frameArea, V);
  }
  if (tMember != nullptr) {
    bool copiedInPlace = false;
    const IrValue inPlace = emitFrameFieldAssign(tMember, V, copiedInPlace);
    // Only a set flag ends the assignment. Otherwise the returned value is ignored, and V is
    // emitted by the general code below.
    if (copiedInPlace) return inPlace;
  }

  IrValue value;
  if (type.kind == TypeKind::Tuple && tVar != nullptr) {
    value = emitExpr(V);
    // A tuple literal has just been built and can be stored directly. Any other tuple may belong
    // to another variable and is cloned, so that the two do not share storage.
    if (V->kind != HirExprKind::TupleLit) {
      value = callTableRow(Builtin::TupleClone, {value, {std::to_string(type.elems.size()), false}});
    }
  } else if (type.kind == TypeKind::List && V->kind == HirExprKind::ArrayLit) {
    value = emitArrayLitAsList(static_cast<const HirArrayLit*>(V));
  } else if (type.kind == TypeKind::Array && ((tVar != nullptr && tRec != nullptr) ||
                                              (tMember != nullptr && tMember->fieldOffset >= 0))) {
    // A fixed array is copied word by word into the target's storage (a local, or the
    // inline array of an object's field, whose reference words then take the barrier).
    const IrValue source = emitExpr(V);
    std::string object;
    const std::string to = tMember != nullptr ? emitTargetAddress(T, object) : emitAddress(T);
    const std::string toPtr = newTemp();
    emit(toPtr + " = inttoptr i64 " + to + " to ptr");
    const std::string fromPtr = newTemp();
    emit(fromPtr + " = inttoptr i64 " + source.text + " to ptr");
    // The whole array is copied by its byte size. An array assigned to itself is fine, because
    // LLVM's memcpy accepts equal pointers, though not partly overlapping ranges.
    emit("call void @llvm.memcpy.p0.p0.i64(ptr " + toPtr + ", ptr " + fromPtr + ", i64 " +
         std::to_string(typeSize(type)) + ", i1 false)");
    const int32_t elemKind = type.elem ? type.elem->kind : TypeKind::Int;
    // Elements of these kinds hold no references and need no barrier.
    const bool plainWords = elemKind == TypeKind::Int || elemKind == TypeKind::UInt ||
                            elemKind == TypeKind::Float || elemKind == TypeKind::Bool ||
                            elemKind == TypeKind::Char;
    if (!object.empty() && !plainWords) {
      // Words are 8 bytes, so an array of three references takes barriers at offsets 0, 8 and 16.
      // They run after the copy, when the new references are in place.
      for (int64_t offset = 0; offset < typeSize(type); offset += 8) {
        emitWriteBarrier(object, addOffset(to, offset));
      }
    }
    // Struct elements are values: the target holds copies of its own.
    emitStructElementCopies(type, to, object.empty() ? "0" : object);
    // The expression's value is the source array, not the target's storage.
    return source;
  } else {
    value = emitExpr(V);
    // Structs are values, so the copy keeps later changes to the source from showing in the
    // target.
    if (isStructType(type)) value = emitStructCopy(value, type);
    value = coerce(value, type);
  }
  std::string object;
  // The address is computed after the value, so effects of the value expression on the target's
  // object are already visible.
  const std::string address = emitTargetAddress(T, object);
  // The previous list of a global or an owning local replaced by a literal is freed by
  // its owner.
  const bool tIsPlainLocal = tRec != nullptr && !tRec->isGlobal && !tRec->byRef;
  // Owned locals and global lists qualify. References and names without a record do not, because
  // their previous list may belong to someone else.
  const bool ownerTarget = (tIsPlainLocal && isOwnedSlot(tRec->slot)) ||
                           (tRec != nullptr && tRec->isGlobal && type.kind == TypeKind::List);
  const bool freesPrevious = ownerTarget && tVar != nullptr && type.kind == TypeKind::List &&
                             V->kind == HirExprKind::ArrayLit;
  // The old pointer must be read before the store overwrites it. It is freed only after the new
  // list is in place, so the variable never holds a freed list.
  const IrValue previous = freesPrevious ? loadWord(address, false) : IrValue{};
  storeWord(address, value, isAtomicPlace(T));
  emitStoreBarrier(a->barrier, object, address);
  if (freesPrevious) callTableRow(Builtin::ListFree, {previous});
  // Ownership is tracked for plain locals; globals and by-reference variables have no slot here
  // that is released at exit.
  if (tIsPlainLocal && tVar != nullptr) updateOwnershipAfterStore(*tRec, V, type);
  return value;
}

// Keeps each object released once after a store. For `b = a` with a owned, a stops releasing and b
// keeps its duty; if a merely borrowed its object, b stops too, since releasing it would free
// something owned elsewhere.
void IrGen::updateOwnershipAfterStore(const IrVar& target, const HirExpr* value, const Type& type) {
  const int32_t k = type.kind;
  // Structs are excluded because a store copies them, so no ownership passes between the
  // variables.
  const bool referenceKind = (k == TypeKind::Class && !isStructType(type)) || k == TypeKind::List || k == TypeKind::Map;
  const IrVar* source = value->kind == HirExprKind::Var ? lookupVar(static_cast<const HirVar*>(value)) : nullptr;
  // Comparing slots keeps a self-assignment out of the move, where the source and target would be
  // the same variable.
  if (referenceKind && source != nullptr && !source->isGlobal && !source->byRef && source->slot != target.slot) {
    // Move form: the object passes to the target, which releases it once (when the
    // source owned it; a target that takes a borrowed object stops releasing).
    const bool sourceOwned = isOwnedSlot(source->slot);
    releaseOwnedSlot(source->slot);
    if (!sourceOwned) releaseOwnedSlot(target.slot);
    return;
  }
  // A local that takes a value it does not own stops releasing anything at exit.
  if (referenceKind && !isFreshHirValue(value)) releaseOwnedSlot(target.slot);
}

}  // namespace kvor
