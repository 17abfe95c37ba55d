// Casts of numbers into integer types, shared by both back ends, the simplifier and the
// constant folding of the analysis.
#include "frontend/numeric_casts.h"

#include <cmath>
#include <limits>

namespace kvor {

Type integerCastPolicyType(const Type& target) {
  Type policed = target;
  policed.policy = integerCastPolicy(target);
  return policed;
}

bool castChecksSignWord(const Type& from, const Type& target) {
  const int32_t policy = integerCastPolicy(target);
  if (policy != OverflowPolicy::Checked && policy != OverflowPolicy::Saturate) return false;
  // Only a 64-bit uint source needs the test here: a negative word from a signed source already is
  // its true value.
  if (narrowIntRange(target)) return from.kind == TypeKind::UInt && !narrowIntRange(from);
  return isFullWidthInteger(target) && (from.kind == TypeKind::UInt) != (target.kind == TypeKind::UInt);
}

int64_t castSignWordSaturation(const Type& target) {
  return target.kind == TypeKind::UInt && !narrowIntRange(target) ? 0 : std::numeric_limits<int64_t>::max();
}

std::optional<int64_t> castIntegerValue(int64_t value, const Type& from, const Type& target) {
  // Must come before narrowing: the uint value 2^64 - 1 is the word -1, which would pass as in
  // range for an 8-bit int. Saturating replaces it with the largest int64 first, which then clamps
  // to 127.
  if (castChecksSignWord(from, target) && value < 0) {
    if (target.policy == OverflowPolicy::Checked) return std::nullopt;
    value = castSignWordSaturation(target);
  }
  return narrowIntegerValue(value, target, integerCastPolicy(target));
}

bool floatCastReadsUnsignedWord(const Type& from) { return from.kind == TypeKind::UInt && !narrowIntRange(from); }

FloatToIntegerPlan floatToIntegerPlan(const Type& target) {
  FloatToIntegerPlan plan;
  plan.checked = target.policy == OverflowPolicy::Checked;
  if (const std::optional<IntRange> range = narrowIntRange(target)) {
    plan.minimum = range->min;
    plan.maximum = range->max;
    // One past the largest value, so fractions above it still truncate into range: for an 8-bit
    // int the limit is 128, and 127.9 gives 127.
    plan.upper = std::ldexp(1.0, target.kind == TypeKind::UInt ? target.bits : target.bits - 1);
  } else if (target.kind == TypeKind::UInt) {
    plan.minimum = 0;
    plan.maximum = -1;
    plan.upper = 2.0 * kTwoPow63;
    plan.unsigned64 = true;
  } else {
    plan.minimum = std::numeric_limits<int64_t>::min();
    plan.maximum = std::numeric_limits<int64_t>::max();
    // The largest int64 has no exact double, so the limit is 2^63 itself, excluded.
    plan.upper = kTwoPow63;
  }
  // A value truncates below the range when it is at most minimum - 1; where that is no
  // double (beyond 2^53), no double lies between it and the minimum either.
  const double minimum = static_cast<double>(plan.minimum);
  // An 8-bit int gets lower = -129, inclusive: -128.5 still truncates to -128. For int64,
  // subtracting 1.0 from -2^63 changes nothing, so -2^63 itself stays the accepted bound.
  plan.lowerInclusive = minimum - 1.0 != minimum && std::fabs(minimum) <= 9007199254740992.0;
  plan.lower = plan.lowerInclusive ? minimum - 1.0 : minimum;
  return plan;
}

std::optional<int64_t> castFloatValue(double value, const Type& target) {
  const FloatToIntegerPlan plan = floatToIntegerPlan(target);
  const bool below = plan.lowerInclusive ? value <= plan.lower : value < plan.lower;
  if (std::isnan(value) || value >= plan.upper || below) {
    if (plan.checked) return std::nullopt;
    // NaN compares false with everything, leaving `below` false; without this line it would yield
    // the maximum.
    if (std::isnan(value)) return 0;
    return below ? plan.minimum : plan.maximum;
  }
  if (plan.unsigned64 && value >= kTwoPow63) {
    // A signed conversion cannot hold 2^63 or more, so the distance is converted and the top bit
    // put back: 2^63 + 2048 becomes 2048, then that word with bit 63 set.
    return static_cast<int64_t>(static_cast<uint64_t>(static_cast<int64_t>(value - kTwoPow63)) ^ (uint64_t{1} << 63));
  }
  return static_cast<int64_t>(value);
}

}  // namespace kvor
