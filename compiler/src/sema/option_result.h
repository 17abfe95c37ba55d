// The option and result checker (option_result.cpp), as the expression checker and the
// operator checker reach it. Private to sema/, like checker.h.
#pragma once

#include "sema/checker.h"

namespace kvor {

Type checkOptMember(Checker& c, OptMemberExpr* expr);
Type checkOptIndex(Checker& c, OptIndexExpr* expr);
Type checkOptCtor(Checker& c, OptCtorExpr* expr, const Type& expected);
Type checkTry(Checker& c, TryExpr* expr);
Type checkCoalesce(Checker& c, CoalesceExpr* expr);
// `Some(3) == Some(4)`, `None != Some("a")`: both operands of an equality are
// constructors; a `Some` with a value gives the type both take. Sets their types.
void checkConstructorComparison(Checker& c, BinaryExpr* expr, Type& lhsType, Type& rhsType);

}  // namespace kvor
