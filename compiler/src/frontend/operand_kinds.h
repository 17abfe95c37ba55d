// How an operand comes to its value, told by its syntax-tree kind alone: the one
// classification behind the rules that ask what evaluating an expression may disturb
// (whether it may write memory, middle/argument_copies.h; whether it may clobber the
// registers the syntax-tree generator holds another operand in).
#pragma once

#include <cstdint>

#include "frontend/ast.h"

namespace kvor {

enum class OperandKind : uint8_t {
  Constant,  // a literal or `this`: evaluating it reads nothing and changes nothing
  Name,      // an identifier (an IdentExpr): a local, a parameter, a global or a property
  Computed,  // any other form: it computes, and may call, allocate or write
};

// The kind of `expr`; a null expression (a parameter's zero default) is a Constant.
OperandKind operandKind(const Expr* expr);

}  // namespace kvor
