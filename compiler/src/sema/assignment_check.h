// The assignment and object-creation checker (assignment_check.cpp), as the expression
// checker reaches it. Private to sema/, like checker.h.
#pragma once

#include "sema/checker.h"

namespace kvor {

Type checkAssign(Checker& c, AssignExpr* expr);
void checkNew(Checker& c, NewExpr* expr);

}  // namespace kvor
