// The identity of a standard-library built-in: the row of the signature table that the
// analysis picked for a call, carried by the syntax tree and the HIR. The enumerators
// are generated from the table (sema/stdlib_table.h); this library only holds the value.
#pragma once

#include <cstdint>

namespace kvor {

enum class Builtin : int16_t;

// A call that is no standard-library built-in.
inline constexpr Builtin kNoBuiltin{-1};

}  // namespace kvor
