// Equality of options and results: two cells are equal when their tags are and, for
// Some, Ok and Err, when their payloads compare equal with `==` (strings by text,
// numbers by value, nested cells by this same rule). A null option reads as None; a null
// result is the run-time error of the comparison that reads it, at its own line.
// One function per cell type and operator serves every comparison of the module: where a
// null result can be met (the type holds a result, at any depth of payloads) the line of
// the comparison is its third argument, and the null test stands first in its body.
// The functions are syntax, checked like user code, not HIR built in middle/ as the start
// values of globals are: each payload comparison in the body means what the analysis
// decides for its type (strings by text, numbers at their widths, a nested cell through
// another of these functions, bound here), and the syntax-tree generator compiles the
// comparisons that call them from syntax; the lowering and both x64 generators then
// read the one body.
#include <string>

#include "sema/ast_builders.h"
#include "sema/check_helpers.h"
#include "sema/checker.h"

namespace kvor {

using namespace check;
using namespace build;

namespace {

// The name of the line parameter of an equality function that takes one.
constexpr const char* kLineParam = "line";

ExprPtr methodCall(const std::string& object, const std::string& method) {
  auto call = std::make_unique<CallExpr>();
  call->callee = makeMemberAccess(ident(object), method);
  return call;
}

// True when a comparison of two cells of `type` may read a null result: the type is a
// result or holds one as a payload of its payloads.
bool mayMeetNullResult(const Type& type) {
  if (type.kind == TypeKind::Result) return true;
  if (type.kind != TypeKind::Option) return false;
  return type.elem != nullptr && mayMeetNullResult(*type.elem);
}

// `__kvor_null_operand_fail("<op> em Result nulo", line)` when `a` or `b` is null: the
// run-time error the comparison reports at the line it was given.
StmtPtr nullResultGuard(int32_t op) {
  auto text = std::make_unique<StringLitExpr>();
  text->value = std::string(op == BinaryOp::Eq ? "==" : "!=") + " em Result nulo";
  std::vector<ExprPtr> args;
  args.push_back(std::move(text));
  args.push_back(ident(kLineParam));
  std::vector<StmtPtr> fail;
  auto failure = std::make_unique<ExprStmt>();
  failure->expr = makeCallByName(kNullOperandFail, std::move(args));
  fail.push_back(std::move(failure));
  ExprPtr eitherNull = makeBinary(BinaryOp::LogicalOr, makeBinary(BinaryOp::Eq, ident("a"), std::make_unique<NullLitExpr>()),
                                  makeBinary(BinaryOp::Eq, ident("b"), std::make_unique<NullLitExpr>()));
  return makeIfBlock(std::move(eitherNull), std::move(fail));
}

// Every node of a generated statement or expression reports the line of the first
// comparison that asked for the function.
void placeAt(Expr* e, int32_t line);

void placeAt(Stmt* s, int32_t line) {
  if (s == nullptr) return;
  s->line = line;
  switch (s->kind) {
    case StmtKind::Block:
      for (StmtPtr& inner : static_cast<BlockStmt*>(s)->stmts) placeAt(inner.get(), line);
      break;
    case StmtKind::If: {
      auto* i = static_cast<IfStmt*>(s);
      placeAt(i->cond.get(), line);
      placeAt(i->thenStmt.get(), line);
      break;
    }
    case StmtKind::Return: placeAt(static_cast<ReturnStmt*>(s)->value.get(), line); break;
    case StmtKind::Expr: placeAt(static_cast<ExprStmt*>(s)->expr.get(), line); break;
    default: break;
  }
}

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
    case ExprKind::Call: {
      auto* c = static_cast<CallExpr*>(e);
      placeAt(c->callee.get(), line);
      for (ExprPtr& arg : c->args) placeAt(arg.get(), line);
      break;
    }
    default: break;
  }
}

// `a.<member> == b.<member>`, or true when the payload is void.
ExprPtr payloadsEqual(const std::string& member, const Type& payload) {
  if (payload.kind == TypeKind::Void) return boolLit(true);
  return makeBinary(BinaryOp::Eq, field("a", member), field("b", member));
}

}  // namespace

bool Checker::bindCellEquality(BinaryExpr* expr, const Type& cell) {
  if (cellTagComparisons.count(expr) != 0) return false;
  const std::string name = sanitizeSymbol("__kvor_cell_eq_" + currentModule + "_" + typeText(cell) + "_" +
                                          (expr->op == BinaryOp::Eq ? "eq" : "ne"));
  auto known = cellEqualities.find(name);
  FunctionDecl* helper = known != cellEqualities.end() ? known->second : synthesizeCellEquality(name, expr, cell);
  expr->setEqualsMethod(helper);
  if (helper->params.size() < 3) return true;
  // The line this comparison reports a null result at: its own, or inside another
  // equality function, the line that function was given.
  ExprPtr line;
  if (currentFunction != nullptr && currentFunction->isSynthesized && currentFunction->params.size() == 3 &&
      currentFunction->params[2]->name == kLineParam) {
    line = ident(kLineParam);
    line->line = expr->line;
    checkExpr(line.get(), noExpectation());
  } else {
    line = intLit(expr->line);
    line->line = expr->line;
    line->type = intType(64);
  }
  expr->setEqualsLine(line.get());
  ownedNodes.push_back(std::move(line));
  return true;
}

FunctionDecl* Checker::synthesizeCellEquality(const std::string& name, const BinaryExpr* expr, const Type& cell) {
  const int32_t line = expr->line;
  const bool takesLine = mayMeetNullResult(cell);
  auto fn = std::make_unique<FunctionDecl>();
  fn->name = name;
  fn->returnType = boolType();
  fn->hasReturnType = true;
  fn->line = line;
  fn->module = currentModule;
  fn->file = currentFile;
  fn->isSynthesized = true;
  for (const char* param : {"a", "b", kLineParam}) {
    const bool isLine = param == kLineParam;
    if (isLine && !takesLine) break;
    auto p = std::make_unique<Param>();
    p->name = param;
    p->type = isLine ? intType(64) : cell;
    p->line = line;
    fn->params.push_back(std::move(p));
  }
  std::vector<StmtPtr> body;
  if (cell.kind == TypeKind::Result) body.push_back(nullResultGuard(expr->op));
  // The tags first: neither operand is a null result here, and a null option is None.
  ExprPtr tags = makeBinary(expr->op, ident("a"), ident("b"));
  cellTagComparisons.insert(tags.get());
  if (expr->op == BinaryOp::Eq) tags = notExpr(std::move(tags));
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
  return raw;
}

}  // namespace kvor
