// The simplifier's evaluation of standard-library calls whose arguments are literals
// (the Foldable rows of sema/stdlib_table.def), computing the word the runtime function
// would return.
#pragma once

#include "frontend/hir.h"

namespace kvor {

// The literal that replaces `call`, or null when the call keeps running: a row that is
// not Foldable, an argument that is no integer literal, or a result that the type's
// overflow policy would have to judge or that is no value of the call's type.
HirExprPtr foldBuiltinCall(const HirCall& call);

}  // namespace kvor
