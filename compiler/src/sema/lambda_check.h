// The lambda checker (lambda_check.cpp), as the expression checker reaches it. Private
// to sema/, like checker.h.
#pragma once

#include "sema/checker.h"

namespace kvor {

Type checkLambda(Checker& c, LambdaExpr* lambda, const Type& expected);

}  // namespace kvor
