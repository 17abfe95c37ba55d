// Casts of numbers into integer types: an integer word is narrowed by the target's cast
// policy, a double is truncated toward zero within the target's range (NaN gives 0,
// values beyond the range its nearest end; a checked target fails). The conversion
// instruction only ever sees a value inside the range, so no poison reaches the result.
#include <string>

#include "frontend/numeric_casts.h"
#include "llvm/ir_gen.h"
#include "middle/operator_policies.h"

namespace kvor {

// Settles the sign first and the width second, as the policy step alone sees only a 64-bit word
// and not whether its source was signed.
IrValue IrGen::emitIntegerCast(const IrValue& value, const Type& from, const Type& target) {
  IrValue word{toInt(value), false};
  if (castChecksSignWord(from, target)) {
    const std::string negative = newTemp();
    // A set top bit means a negative number in a signed source, but a value of 2^63 or more in an
    // unsigned one.
    emit(negative + " = icmp slt i64 " + word.text + ", 0");
    if (target.policy == OverflowPolicy::Checked) {
      emitIntOverflowBranch(negative, {word, {"0", false}},
                            overflowOperationCode(OverflowOperation::Cast, from.kind == TypeKind::UInt, target));
    } else {
      const std::string t = newTemp();
      emit(t + " = select i1 " + negative + ", i64 " + std::to_string(castSignWordSaturation(target)) + ", i64 " +
           word.text);
      word = {t, false};
    }
  }
  return applyOverflowPolicy(word, integerCastPolicyType(target));
}

IrValue IrGen::emitFloatToIntegerCast(const IrValue& value, const Type& target) {
  const FloatToIntegerPlan plan = floatToIntegerPlan(target);
  const std::string v = toDouble(value);
  const std::string nan = newTemp();
  // `uno` is true when either operand is NaN; 0.0 is not, so this tests the value alone. The
  // ordered comparisons below are false for NaN and would miss it.
  emit(nan + " = fcmp uno double " + v + ", 0.0");
  const std::string above = newTemp();
  // The upper bound is the first value too large: with 256, 255.9 passes and truncates to 255,
  // while 256.0 does not.
  emit(above + " = fcmp oge double " + v + ", " + llvmDoubleConstant(plan.upper));
  const std::string below = newTemp();
  // An inclusive bound is itself outside: with -129, -128.9 still truncates to -128. Otherwise the
  // bound is the lowest valid value.
  emit(below + " = fcmp " + (plan.lowerInclusive ? "ole" : "olt") + " double " + v + ", " +
       llvmDoubleConstant(plan.lower));
  const std::string outsideHigh = newTemp();
  emit(outsideHigh + " = or i1 " + nan + ", " + above);
  const std::string outside = newTemp();
  emit(outside + " = or i1 " + outsideHigh + ", " + below);
  if (plan.checked) {
    const std::string ok = newLabel("fcast.ok");
    const std::string fail = newLabel("fcast.overflow");
    emit("br i1 " + outside + ", label %" + fail + ", label %" + ok);
    placeLabel(fail);
    callTableRow(Builtin::FloatCastOverflow, {{toWord({v, true}), false},
                                              {std::to_string(plan.minimum), false},
                                              {std::to_string(plan.maximum), false},
                                              {std::to_string(stmtLine), false}});
    // The failure call does not return, and the block needs a terminator.
    emit("unreachable");
    placeLabel(ok);
  }
  const std::string inside = newTemp();
  // After a checked branch the value is known to be inside, so this select changes nothing there.
  emit(inside + " = select i1 " + outside + ", double 0.0, double " + v);
  const std::string converted = newTemp();
  emit(converted + " = " + (plan.unsigned64 ? "fptoui" : "fptosi") + " double " + inside + " to i64");
  if (plan.checked) return {converted, false};
  const std::string low = newTemp();
  // The selects repair the replaced values. For 300.0 and a maximum of 255, the conversion gives
  // 0, `low` stays 0 and `high` becomes 255; for NaN the last select gives 0.
  emit(low + " = select i1 " + below + ", i64 " + std::to_string(plan.minimum) + ", i64 " + converted);
  const std::string high = newTemp();
  emit(high + " = select i1 " + above + ", i64 " + std::to_string(plan.maximum) + ", i64 " + low);
  const std::string t = newTemp();
  emit(t + " = select i1 " + nan + ", i64 0, i64 " + high);
  return {t, false};
}

}  // namespace kvor
