// Equality of options and results: two cells are equal when their tags are and, for
// Some, Ok and Err, when their payloads compare equal with `==` (strings by text,
// numbers by value, nested cells by this same rule). A null option reads as None; a null
// result is the run-time error of the comparison that reads it, at its own line.
#include <string>

#include "sema/ast_builders.h"
#include "sema/check_helpers.h"
#include "sema/semantic.h"

namespace kvor {

using namespace check;
using namespace build;

namespace {

ExprPtr methodCall(const std::string& object, const std::string& method) {
  auto call = std::make_unique<CallExpr>();
  call->callee = makeMemberAccess(ident(object), method);
  return call;
}

// Every node of a generated expression reports the line of the comparison it serves.
void placeAt(Expr* e, int32_t line) {
  if (e == nullptr) return;
  e->line = line;
  switch (e->kind) {
    case ExprKind::Binary: {
      auto* b = static_cast<BinaryExpr*>(e);
      placeAt(b->lhs.get(), line);
      placeAt(b->rhs.get(), line);
      break;
    }
    case ExprKind::Unary: placeAt(static_cast<UnaryExpr*>(e)->operand.get(), line); break;
    case ExprKind::Member: placeAt(static_cast<MemberExpr*>(e)->object.get(), line); break;
    case ExprKind::Call: placeAt(static_cast<CallExpr*>(e)->callee.get(), line); break;
    default: break;
  }
}

void placeAt(Stmt* s, int32_t line) {
  if (s == nullptr) return;
  s->line = line;
  if (s->kind == StmtKind::Block) {
    for (StmtPtr& inner : static_cast<BlockStmt*>(s)->stmts) placeAt(inner.get(), line);
  } else if (s->kind == StmtKind::If) {
    auto* i = static_cast<IfStmt*>(s);
    placeAt(i->cond.get(), line);
    placeAt(i->thenStmt.get(), line);
  } else if (s->kind == StmtKind::Return) {
    placeAt(static_cast<ReturnStmt*>(s)->value.get(), line);
  }
}

// `a.<member> == b.<member>`, or true when the payload is void.
ExprPtr payloadsEqual(const std::string& member, const Type& payload) {
  if (payload.kind == TypeKind::Void) return boolLit(true);
  return makeBinary(BinaryOp::Eq, field("a", member), field("b", member));
}

}  // namespace

bool Semantic::bindCellEquality(BinaryExpr* expr, const Type& cell) {
  if (cellTagComparisons.count(expr) != 0) return false;
  const int32_t line = expr->line;
  const std::string name = sanitizeSymbol("__kvor_cell_eq_" + currentModule + "_" + typeText(cell) + "_" +
                                          (expr->op == BinaryOp::Eq ? "eq_" : "ne_") + std::to_string(line));
  auto known = cellEqualities.find(name);
  if (known != cellEqualities.end()) {
    expr->setEqualsMethod(known->second);
    return true;
  }
  auto fn = std::make_unique<FunctionDecl>();
  fn->name = name;
  fn->returnType = boolType();
  fn->hasReturnType = true;
  fn->line = line;
  fn->module = currentModule;
  fn->file = currentFile;
  fn->isSynthesized = true;
  for (const char* param : {"a", "b"}) {
    auto p = std::make_unique<Param>();
    p->name = param;
    p->type = cell;
    p->line = line;
    fn->params.push_back(std::move(p));
  }
  // The tags first, with the operator written at the comparison so that a null result
  // is reported as that operator's error.
  ExprPtr tags = makeBinary(expr->op, ident("a"), ident("b"));
  cellTagComparisons.insert(tags.get());
  if (expr->op == BinaryOp::Eq) tags = notExpr(std::move(tags));
  std::vector<StmtPtr> body;
  body.push_back(ifReturn(std::move(tags), boolLit(false)));
  if (cell.kind == TypeKind::Option) {
    body.push_back(ifReturn(methodCall("a", "is_none"), boolLit(true)));
    body.push_back(ret(payloadsEqual("Value", elemOf(cell))));
  } else {
    body.push_back(ifReturn(methodCall("a", "is_ok"), payloadsEqual("Value", elemOf(cell))));
    body.push_back(ret(payloadsEqual("Error", secondOf(cell))));
  }
  fn->body = makeBlock(std::move(body));
  placeAt(fn->body.get(), line);
  FunctionDecl* raw = fn.get();
  ownedNodes.push_back(std::move(fn));
  pendingInstances.push_back(raw);
  cellEqualities[name] = raw;
  expr->setEqualsMethod(raw);
  return true;
}

}  // namespace kvor
