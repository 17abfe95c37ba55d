// The operator checker: operators.cpp (operators, the ternary, casts, array and tuple
// literals) and class_casts.cpp (casts between class and interface types), as the
// expression checker reaches it. Private to sema/, like checker.h.
#pragma once

#include "sema/checker.h"

namespace kvor {

Type checkBinary(Checker& c, BinaryExpr* expr);
Type checkUnary(Checker& c, UnaryExpr* expr);
Type checkTernary(Checker& c, TernaryExpr* expr, const Type& expected);
Type checkCast(Checker& c, CastExpr* expr);
Type checkArrayLit(Checker& c, ArrayLitExpr* expr);
Type checkTupleLit(Checker& c, TupleLitExpr* expr, const Type& expected);

// A cast whose operand and target are class, interface or struct types: refuses one
// that no object can pass (naming both types), marks a downcast to be checked at run
// time, and tells whether it handled the cast (false: neither side is such a type).
bool checkClassCast(Checker& c, CastExpr* expr, const Type& operand, const Type& target);

}  // namespace kvor
