// What a cast into an integer type does to a number, for every back end, the simplifier
// and the constant folding of the analysis alike: the result is always a value of the
// target type.
#pragma once

#include <cstdint>
#include <optional>

#include "frontend/integer_policies.h"
#include "frontend/type.h"

namespace kvor {

// The type whose overflow action a cast of an integer word into the integer `target`
// applies: the target under `integerCastPolicy` (a narrow target keeps its low bits under
// the keeping policies, its own Check, Wrap or Saturate otherwise; a 64-bit target only
// changes how its word is read).
Type integerCastPolicyType(const Type& target);

// True when a cast under Check or Saturate has to test the sign of its operand's word: a
// negative word of a 64-bit uint stands for a value above every narrow range and above
// every int; a negative word read as signed cannot be a 64-bit uint's value. Such a word
// fails the check through kvor_int_overflow, or saturates to `castSignWordSaturation`
// (the narrow range then clamps it further).
bool castChecksSignWord(const Type& from, const Type& target);
int64_t castSignWordSaturation(const Type& target);

// The value of a cast of the integer word `value` of type `from` into `target`, as the
// generated code computes it; nothing where a checked target refuses it.
std::optional<int64_t> castIntegerValue(int64_t value, const Type& from, const Type& target);

// A cast of a double into an integer type: NaN gives 0, values beyond the target's range
// the nearest end of it, every other value is truncated toward zero; a checked target
// fails on NaN and on values beyond its range instead.
struct FloatToIntegerPlan {
  bool checked = false;
  double upper = 0;             // values from here up lie above the range
  double lower = 0;             // values below it: `<= lower` if `lowerInclusive`, else `< lower`
  bool lowerInclusive = false;
  int64_t minimum = 0;          // the range's ends as words (a uint of 64 bits ends at word -1)
  int64_t maximum = 0;
  bool unsigned64 = false;      // values from 2^63 up convert through their distance from 2^63
};
FloatToIntegerPlan floatToIntegerPlan(const Type& target);

// The value of a cast of `value` into `target` under `floatToIntegerPlan`; nothing where
// a checked target refuses it.
std::optional<int64_t> castFloatValue(double value, const Type& target);

// True when a cast of an integer of type `from` into a float reads its word as unsigned
// (a 64-bit uint: a word from 2^63 up is a value from 2^63 up, not a negative one).
bool floatCastReadsUnsignedWord(const Type& from);

// 2^63 as a double: the first value a signed 64-bit word cannot hold.
inline constexpr double kTwoPow63 = 9223372036854775808.0;

}  // namespace kvor
