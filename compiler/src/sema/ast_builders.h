// Builders of syntax-tree pieces for the code the analysis writes itself (derived
// functions, the equality of option and result cells), checked afterwards like user code.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "frontend/ast.h"

namespace kvor::build {

// Only the name is set. Position and type stay at their defaults, so a caller that needs either
// must set it on the returned node.
inline ExprPtr ident(const std::string& name) {
  auto e = std::make_unique<IdentExpr>();
  e->name = name;
  return e;
}

// Takes ownership of `object`, which leaves the caller's pointer null. A subtree needed in two
// places has to be built twice.
inline ExprPtr makeMemberAccess(ExprPtr object, const std::string& member) {
  auto e = std::make_unique<MemberExpr>();
  e->object = std::move(object);
  e->member = member;
  return e;
}

// Shorthand for a member of a named variable: field("a", "x") builds `a.x`.
inline ExprPtr field(const std::string& object, const std::string& name) { return makeMemberAccess(ident(object), name); }

inline ExprPtr makeCallByName(const std::string& name, std::vector<ExprPtr> args) {
  auto c = std::make_unique<CallExpr>();
  c->callee = ident(name);
  c->args = std::move(args);
  return c;
}

// The arguments are pushed one at a time because the elements of a braced initializer list are
// const, and a unique_ptr cannot be moved out of one.
inline ExprPtr call2(const std::string& name, ExprPtr a, ExprPtr b) {
  std::vector<ExprPtr> args;
  args.push_back(std::move(a));
  args.push_back(std::move(b));
  return makeCallByName(name, std::move(args));
}

// `op` is stored as given, without a check that it is a binary operator.
inline ExprPtr makeBinary(int32_t op, ExprPtr l, ExprPtr r) {
  auto e = std::make_unique<BinaryExpr>();
  e->op = op;
  e->lhs = std::move(l);
  e->rhs = std::move(r);
  return e;
}

inline ExprPtr notExpr(ExprPtr operand) {
  auto e = std::make_unique<UnaryExpr>();
  e->op = UnaryOp::Not;
  e->operand = std::move(operand);
  return e;
}

inline ExprPtr intLit(int64_t v) {
  auto e = std::make_unique<IntLitExpr>();
  e->value = v;
  return e;
}

inline ExprPtr boolLit(bool v) {
  auto e = std::make_unique<BoolLitExpr>();
  e->value = v;
  return e;
}

inline StmtPtr ret(ExprPtr value) {
  auto r = std::make_unique<ReturnStmt>();
  r->value = std::move(value);
  return r;
}

// Returns the concrete block type instead of StmtPtr, so a caller can still reach the block's own
// fields.
inline std::unique_ptr<BlockStmt> makeBlock(std::vector<StmtPtr> stmts) {
  auto b = std::make_unique<BlockStmt>();
  b->stmts = std::move(stmts);
  return b;
}

// No else branch is set, so when the condition is false control goes on to the statement after the
// `if`.
inline StmtPtr makeIfBlock(ExprPtr cond, std::vector<StmtPtr> stmts) {
  auto s = std::make_unique<IfStmt>();
  s->cond = std::move(cond);
  s->thenStmt = makeBlock(std::move(stmts));
  return s;
}

// Builds one early exit: ifReturn(notExpr(ident("ok")), boolLit(false)) gives `if (!ok) { return
// false; }`.
inline StmtPtr ifReturn(ExprPtr cond, ExprPtr value) {
  std::vector<StmtPtr> body;
  body.push_back(ret(std::move(value)));
  return makeIfBlock(std::move(cond), std::move(body));
}

}  // namespace kvor::build
