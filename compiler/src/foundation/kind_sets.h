// Membership of a kind code in a fixed set of kinds: the one form of the predicates that
// say which kinds of a node or a type share a property.
#pragma once

#include <cstdint>

namespace kvor {

// True when `kind` is one of `kinds`.
template <class... Kinds>
constexpr bool isKindAmong(int32_t kind, Kinds... kinds) {
  return ((kind == static_cast<int32_t>(kinds)) || ...);
}

}  // namespace kvor
