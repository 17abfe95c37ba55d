// A read-only walk over the statements and expressions of a syntax-tree body, for the
// facts the syntax-tree generator gathers before it writes any code.
#pragma once

#include <functional>

#include "frontend/ast.h"

namespace kvor {

struct AstVisitor {
  std::function<void(const Expr*)> expr;  // every expression, itself before its parts
  std::function<void(const Stmt*)> stmt;  // every statement, itself before its parts; may be empty
  // Also the bodies that become functions of their own (spawns, parallel branches, lambdas).
  bool intoLiftedBodies = false;
};

void visitAstStmt(const Stmt* stmt, const AstVisitor& visitor);
void visitAstExpr(const Expr* expr, const AstVisitor& visitor);

}  // namespace kvor
