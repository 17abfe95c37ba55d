// How a call of a user function hands over its arguments, for every back end: the
// receiver of a method that has one, then the value arguments.
#pragma once

#include <vector>

#include "frontend/hir.h"

namespace kvor {

struct HirCallArgs {
  const HirExpr* receiver = nullptr;  // null for free and static functions and constructors
  std::vector<const HirExpr*> args;
};

// The receiver is the call's first argument when its target is a method with a receiver
// (not static, not a constructor). `call.target` must not be null.
HirCallArgs splitCallArgs(const HirCall& call);

}  // namespace kvor
