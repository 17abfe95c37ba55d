// Whether control can run off the end of a lowered function body. A conservative
// answer: "can" may be said of a body whose end no run reaches, never the reverse.
#pragma once

#include "frontend/hir.h"

namespace kvor {

// True when running `body` may end by reaching its last statement (no return, throw,
// panic or endless loop stops it first).
bool mayFallThrough(const HirBlock& body);

}  // namespace kvor
