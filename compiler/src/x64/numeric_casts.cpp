// Casts of numbers into integer types, for both generators: an integer word is narrowed
// by the target's cast policy, a double is truncated toward zero within the target's
// range (NaN gives 0, values beyond the range its nearest end; a checked target fails).
#include <algorithm>
#include <cstring>
#include <string>

#include "frontend/numeric_casts.h"
#include "middle/operator_policies.h"
#include "x64/codegen.h"

namespace kvor {

void Codegen::emitIntegerCast(const Type& from, const Type& target) {
  if (castChecksSignWord(from, target)) {
    const std::string fits = newLabel("cast_fits");
    emit(textOut, "testq %rax, %rax");
    emit(textOut, "jns ", fits);
    if (target.policy == OverflowPolicy::Checked) {
      emitIntOverflowFailure("$0", overflowOperationCode(OverflowOperation::Cast, from.kind == TypeKind::UInt, target));
    } else {
      emit(textOut, "movq $", std::to_string(castSignWordSaturation(target)), ", %rax");
    }
    emit(textOut, fits, ":");
  }
  applyOverflowPolicy(integerCastPolicyType(target));
}

void Codegen::emitIntegerToFloat(const Type& from) {
  if (!floatCastReadsUnsignedWord(from)) {
    emit(textOut, "cvtsi2sdq %rax, %xmm0");
    return;
  }
  // A word from 2^63 up converts at half its value (keeping the lowest bit for the
  // rounding) and is doubled.
  const std::string big = newLabel("ucvt_big");
  const std::string done = newLabel("ucvt_done");
  emit(textOut, "testq %rax, %rax");
  emit(textOut, "js ", big);
  emit(textOut, "cvtsi2sdq %rax, %xmm0");
  emit(textOut, "jmp ", done);
  emit(textOut, big, ":");
  emit(textOut, "movq %rax, %rdx");
  emit(textOut, "shrq $1, %rdx");
  emit(textOut, "andl $1, %eax");
  emit(textOut, "orq %rax, %rdx");
  emit(textOut, "cvtsi2sdq %rdx, %xmm0");
  emit(textOut, "addsd %xmm0, %xmm0");
  emit(textOut, done, ":");
}

void Codegen::emitFloatToIntegerCast(const Type& target) {
  const FloatToIntegerPlan plan = floatToIntegerPlan(target);
  auto constant = [&](double value) {
    int64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const std::string label = newLabel("fcast");
    emit(rdataOut, ".align 8");
    emit(rdataOut, label, ": .quad ", std::to_string(bits));
    return label + "(%rip)";
  };
  const std::string done = newLabel("fcast_done");
  const std::string nan = newLabel("fcast_nan");
  const std::string above = newLabel("fcast_above");
  const std::string below = newLabel("fcast_below");
  emit(textOut, "ucomisd %xmm0, %xmm0");
  emit(textOut, "jp ", nan);
  emit(textOut, "movsd ", constant(plan.upper), ", %xmm1");
  emit(textOut, "ucomisd %xmm1, %xmm0");
  emit(textOut, "jae ", above);
  emit(textOut, "movsd ", constant(plan.lower), ", %xmm1");
  emit(textOut, "ucomisd %xmm1, %xmm0");
  emit(textOut, plan.lowerInclusive ? "jbe " : "jb ", below);
  if (plan.unsigned64) {
    // From 2^63 up: convert the distance from 2^63 and set the top bit.
    const std::string small = newLabel("fcast_small");
    emit(textOut, "movsd ", constant(kTwoPow63), ", %xmm1");
    emit(textOut, "ucomisd %xmm1, %xmm0");
    emit(textOut, "jb ", small);
    emit(textOut, "subsd %xmm1, %xmm0");
    emit(textOut, "cvttsd2siq %xmm0, %rax");
    emit(textOut, "btcq $63, %rax");
    emit(textOut, "jmp ", done);
    emit(textOut, small, ":");
  }
  emit(textOut, "cvttsd2siq %xmm0, %rax");
  emit(textOut, "jmp ", done);
  if (plan.checked) {
    emit(textOut, nan, ":");
    emit(textOut, above, ":");
    emit(textOut, below, ":");
    emit(textOut, "movq %xmm0, %rcx");
    emit(textOut, "movq $", std::to_string(plan.minimum), ", %rdx");
    emit(textOut, "movq $", std::to_string(plan.maximum), ", %r8");
    emit(textOut, "movq $", std::to_string(std::max<int32_t>(lastMarkedLine, 0)), ", %r9");
    emitRuntimeCall(Builtin::FloatCastOverflow);
  } else {
    emit(textOut, nan, ":");
    emit(textOut, "xorl %eax, %eax");
    emit(textOut, "jmp ", done);
    emit(textOut, above, ":");
    emit(textOut, "movq $", std::to_string(plan.maximum), ", %rax");
    emit(textOut, "jmp ", done);
    emit(textOut, below, ":");
    emit(textOut, "movq $", std::to_string(plan.minimum), ", %rax");
  }
  emit(textOut, done, ":");
}

}  // namespace kvor
