// The match checker (match_check.cpp), as the expression checker reaches it. Private to
// sema/, like checker.h.
#pragma once

#include "sema/checker.h"

namespace kvor {

Type checkMatch(Checker& c, MatchExpr* expr, const Type& expected);

}  // namespace kvor
