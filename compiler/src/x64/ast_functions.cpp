// Functions generated from the syntax tree: the per-function facts, the contracts, the
// body and the drain of queued functions. The frame around the body is the one the HIR
// generator uses (function_frame.cpp), so both paths agree on slots, roots and releases.
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "x64/codegen.h"

namespace kvor {

namespace {

using ExprVisitor = std::function<void(const Expr*)>;

void visitStmt(const Stmt* stmt, const ExprVisitor& visit);

// Every expression under `expr`, itself first. Bodies of lambdas and spawns are skipped:
// this path refuses them anyway.
void visitExpr(const Expr* expr, const ExprVisitor& visit) {
  if (expr == nullptr) return;
  visit(expr);
  switch (expr->kind) {
    case ExprKind::Member:
      visitExpr(static_cast<const MemberExpr*>(expr)->object.get(), visit);
      return;
    case ExprKind::OptMember:
      visitExpr(static_cast<const OptMemberExpr*>(expr)->object.get(), visit);
      return;
    case ExprKind::Index: {
      const auto* e = static_cast<const IndexExpr*>(expr);
      visitExpr(e->object.get(), visit);
      visitExpr(e->index.get(), visit);
      return;
    }
    case ExprKind::OptIndex: {
      const auto* e = static_cast<const OptIndexExpr*>(expr);
      visitExpr(e->object.get(), visit);
      visitExpr(e->index.get(), visit);
      return;
    }
    case ExprKind::ArrayLit:
      for (const auto& e : static_cast<const ArrayLitExpr*>(expr)->elements) visitExpr(e.get(), visit);
      return;
    case ExprKind::TupleLit:
      for (const auto& e : static_cast<const TupleLitExpr*>(expr)->elements) visitExpr(e.get(), visit);
      return;
    case ExprKind::Call: {
      const auto* e = static_cast<const CallExpr*>(expr);
      visitExpr(e->callee.get(), visit);
      for (const auto& a : e->args) visitExpr(a.get(), visit);
      return;
    }
    case ExprKind::Binary: {
      const auto* e = static_cast<const BinaryExpr*>(expr);
      visitExpr(e->lhs.get(), visit);
      visitExpr(e->rhs.get(), visit);
      return;
    }
    case ExprKind::Unary:
      visitExpr(static_cast<const UnaryExpr*>(expr)->operand.get(), visit);
      return;
    case ExprKind::Assign: {
      const auto* e = static_cast<const AssignExpr*>(expr);
      visitExpr(e->target.get(), visit);
      visitExpr(e->value.get(), visit);
      return;
    }
    case ExprKind::Ternary: {
      const auto* e = static_cast<const TernaryExpr*>(expr);
      visitExpr(e->cond.get(), visit);
      visitExpr(e->thenExpr.get(), visit);
      visitExpr(e->elseExpr.get(), visit);
      return;
    }
    case ExprKind::Cast:
      visitExpr(static_cast<const CastExpr*>(expr)->operand.get(), visit);
      return;
    case ExprKind::New:
      for (const auto& a : static_cast<const NewExpr*>(expr)->args) visitExpr(a.get(), visit);
      return;
    case ExprKind::Match: {
      const auto* e = static_cast<const MatchExpr*>(expr);
      visitExpr(e->subject.get(), visit);
      for (const MatchArm& arm : e->arms) {
        visitExpr(arm.guard.get(), visit);
        for (const auto& s : arm.body) visitStmt(s.get(), visit);
        visitExpr(arm.result.get(), visit);
      }
      return;
    }
    case ExprKind::OptCtor:
      visitExpr(static_cast<const OptCtorExpr*>(expr)->value.get(), visit);
      return;
    case ExprKind::Try:
      visitExpr(static_cast<const TryExpr*>(expr)->operand.get(), visit);
      return;
    case ExprKind::Coalesce: {
      const auto* e = static_cast<const CoalesceExpr*>(expr);
      visitExpr(e->lhs.get(), visit);
      visitExpr(e->rhs.get(), visit);
      return;
    }
    case ExprKind::Await:
      visitExpr(static_cast<const AwaitExpr*>(expr)->operand.get(), visit);
      return;
    default:
      return;
  }
}

void visitStmts(const std::vector<StmtPtr>& stmts, const ExprVisitor& visit) {
  for (const auto& s : stmts) visitStmt(s.get(), visit);
}

void visitStmt(const Stmt* stmt, const ExprVisitor& visit) {
  if (stmt == nullptr) return;
  switch (stmt->kind) {
    case StmtKind::Block:
      visitStmts(static_cast<const BlockStmt*>(stmt)->stmts, visit);
      return;
    case StmtKind::If: {
      const auto* s = static_cast<const IfStmt*>(stmt);
      visitExpr(s->cond.get(), visit);
      visitStmt(s->thenStmt.get(), visit);
      visitStmt(s->elseStmt.get(), visit);
      return;
    }
    case StmtKind::For: {
      const auto* s = static_cast<const ForStmt*>(stmt);
      visitStmt(s->init.get(), visit);
      visitExpr(s->cond.get(), visit);
      visitExpr(s->step.get(), visit);
      visitStmt(s->body.get(), visit);
      return;
    }
    case StmtKind::While: {
      const auto* s = static_cast<const WhileStmt*>(stmt);
      visitExpr(s->cond.get(), visit);
      visitStmt(s->body.get(), visit);
      return;
    }
    case StmtKind::DoWhile: {
      const auto* s = static_cast<const DoWhileStmt*>(stmt);
      visitExpr(s->cond.get(), visit);
      visitStmt(s->body.get(), visit);
      return;
    }
    case StmtKind::Return:
      visitExpr(static_cast<const ReturnStmt*>(stmt)->value.get(), visit);
      return;
    case StmtKind::Expr:
      visitExpr(static_cast<const ExprStmt*>(stmt)->expr.get(), visit);
      return;
    case StmtKind::VarDecl:
      for (const auto& d : static_cast<const StmtVarDecl*>(stmt)->decls) visitExpr(d->init.get(), visit);
      return;
    case StmtKind::Switch: {
      const auto* s = static_cast<const SwitchStmt*>(stmt);
      visitExpr(s->subject.get(), visit);
      for (const SwitchCase& c : s->cases) visitStmts(c.stmts, visit);
      visitStmts(s->defaultStmts, visit);
      return;
    }
    case StmtKind::Foreach: {
      const auto* s = static_cast<const ForeachStmt*>(stmt);
      visitExpr(s->iterable.get(), visit);
      visitStmt(s->body.get(), visit);
      return;
    }
    case StmtKind::Panic:
      visitExpr(static_cast<const PanicStmt*>(stmt)->message.get(), visit);
      return;
    case StmtKind::Assert:
      visitExpr(static_cast<const AssertStmt*>(stmt)->cond.get(), visit);
      return;
    case StmtKind::Try: {
      const auto* s = static_cast<const TryStmt*>(stmt);
      visitStmt(s->tryBlock.get(), visit);
      visitStmt(s->catchBlock.get(), visit);
      return;
    }
    case StmtKind::Throw:
      visitExpr(static_cast<const ThrowStmt*>(stmt)->value.get(), visit);
      return;
    case StmtKind::Lock: {
      const auto* s = static_cast<const LockStmt*>(stmt);
      visitExpr(s->lockExpr.get(), visit);
      visitStmt(s->body.get(), visit);
      return;
    }
    case StmtKind::Destructure:
      visitExpr(static_cast<const StmtDestructure*>(stmt)->init.get(), visit);
      return;
    default:
      return;
  }
}

const IdentExpr* asIdent(const Expr* expr) {
  return expr != nullptr && expr->kind == ExprKind::Ident ? static_cast<const IdentExpr*>(expr) : nullptr;
}

// True when running the statements may reach their end (conservative: "may" is said of
// lists whose end no run reaches, never the reverse).
bool mayFallThrough(const std::vector<StmtPtr>& stmts);

bool stmtMayFallThrough(const Stmt* stmt) {
  if (stmt == nullptr) return true;
  switch (stmt->kind) {
    case StmtKind::Return:
    case StmtKind::Panic:
    case StmtKind::Throw:
      return false;
    case StmtKind::Block:
      return mayFallThrough(static_cast<const BlockStmt*>(stmt)->stmts);
    case StmtKind::If: {
      const auto* s = static_cast<const IfStmt*>(stmt);
      return s->elseStmt == nullptr || stmtMayFallThrough(s->thenStmt.get()) || stmtMayFallThrough(s->elseStmt.get());
    }
    default:
      return true;
  }
}

bool mayFallThrough(const std::vector<StmtPtr>& stmts) {
  for (const auto& s : stmts) {
    if (!stmtMayFallThrough(s.get())) return false;
  }
  return true;
}

}  // namespace

void Codegen::refuseConstruct(const std::string& construct, int32_t line) const {
  throw sourceError(line, "o gerador x64 pela árvore sintática não gera " + construct);
}

void Codegen::collectAstFacts(const FunctionDecl* decl) {
  if (!decl->body) return;
  std::set<std::string> refParams;
  for (const auto& p : decl->params) {
    if (p->isRef || p->isOut || p->isIn) refParams.insert(p->name);
  }
  auto addressed = [this](const Expr* target) {
    if (const IdentExpr* id = asIdent(target)) addressedNames.insert(id->name);
  };
  // A local whose object is stored elsewhere is never released by this function.
  auto escapes = [this](const Expr* value) {
    if (const IdentExpr* id = asIdent(value)) escapingNames.insert(id->name);
  };
  auto passed = [&](const FunctionDecl* callee, const std::vector<ExprPtr>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
      const Param* p = callee != nullptr && i < callee->params.size() ? callee->params[i].get() : nullptr;
      if (p != nullptr && (p->isRef || p->isOut || p->isIn)) {
        addressed(args[i].get());
      } else {
        escapes(args[i].get());
      }
    }
  };
  visitStmt(decl->body.get(), [&](const Expr* e) {
    switch (e->kind) {
      case ExprKind::Assign: {
        const auto* a = static_cast<const AssignExpr*>(e);
        const IdentExpr* target = asIdent(a->target.get());
        addressed(a->target.get());
        const bool plainLocal = target != nullptr && !target->isProperty &&
                                (target->binding.kind == BindingKind::Local ||
                                 target->binding.kind == BindingKind::Param) &&
                                refParams.count(target->name) == 0;
        if (!plainLocal) escapes(a->value.get());
        return;
      }
      case ExprKind::Unary: {
        const auto* u = static_cast<const UnaryExpr*>(e);
        if (u->op >= UnaryOp::PreIncrement) addressed(u->operand.get());
        return;
      }
      case ExprKind::Call: {
        const auto* c = static_cast<const CallExpr*>(e);
        if (c->isAddrOf && !c->args.empty()) addressed(c->args[0].get());
        if (c->isListAdd || c->isMapPut || c->isChannelSend || c->isVariantCtor) {
          for (const auto& a : c->args) escapes(a.get());
        } else if (c->target != nullptr) {
          passed(c->target, c->args);
        } else if (c->builtinIndex >= 0) {
          for (const auto& a : c->args) {
            if (a->type.kind != TypeKind::String && a->type.kind != TypeKind::List && a->type.kind != TypeKind::Map) {
              addressed(a.get());
            }
          }
        }
        return;
      }
      case ExprKind::New: {
        const auto* n = static_cast<const NewExpr*>(e);
        passed(n->ctorDecl, n->args);
        for (const auto& a : n->args) escapes(a.get());
        return;
      }
      case ExprKind::TupleLit:
        for (const auto& el : static_cast<const TupleLitExpr*>(e)->elements) escapes(el.get());
        return;
      case ExprKind::ArrayLit:
        for (const auto& el : static_cast<const ArrayLitExpr*>(e)->elements) escapes(el.get());
        return;
      case ExprKind::OptCtor:
        escapes(static_cast<const OptCtorExpr*>(e)->value.get());
        return;
      default:
        return;
    }
  });
}

void Codegen::genContractCheck(const Expr* cond, int32_t line) {
  if (cond == nullptr) return;
  const std::string ok = newLabel("assert_ok");
  genJumpIfTrue(cond, ok);
  const std::string message = internString("assert falhou (linha " + std::to_string(line) + ")");
  emit(textOut, "xorl %ecx, %ecx");
  emit(textOut, "leaq " + message + "(%rip), %rdx");
  emitRuntimeCall("kvor_assert");
  emit(textOut, ok + ":");
}

void Codegen::genFunction(FunctionDecl* decl) {
  if (decl == nullptr || !decl->body || decl->isExtern) return;
  if (isGenericDecl(*semantic, *decl)) return;
  if (decl->isLambda || decl->isAsync) refuseConstruct(decl->isLambda ? "lambdas" : "funções async", decl->line);
  resetFunctionState();
  currentFunction = decl;
  lastMarkedLine = -1;
  if (debug) beginDebugFunction(decl);
  collectAstFacts(decl);

  std::ostringstream saved;
  std::swap(textOut, saved);
  homeFunctionEntry(decl);
  scopes.emplace_back();
  for (const auto& cond : decl->requireClauses) genContractCheck(cond.get(), cond->line);
  genBlockStmts(decl->body.get());
  const bool returnsValue = decl->hasReturnType && decl->returnType.kind != TypeKind::Void;
  if (!returnsValue) {
    for (const auto& cond : decl->ensureClauses) genContractCheck(cond.get(), cond->line);
  }
  if (returnsValue && !decl->isEntry && mayFallThrough(decl->body->stmts)) {
    // Running off the end of a function with a result is a run-time error naming it.
    std::string shown = decl->name;
    if (!decl->className.empty()) shown = decl->className.substr(decl->className.rfind('.') + 1) + "." + shown;
    emit(textOut, "leaq " +
                      internString("a função '" + shown + "' terminou sem 'return' (retorno de valor obrigatório)") +
                      "(%rip), %rax");
    emit(textOut, "movq %rax, %rcx");
    emitRuntimeCall("kvor_panic");
  }
  scopes.pop_back();
  scopes.pop_back();
  const std::string bodyText = textOut.str();
  std::swap(textOut, saved);
  emitFunctionText(decl, bodyText);
}

void Codegen::genPendingFunctions() {
  // Drains the queue, including functions queued while it runs.
  for (size_t i = 0; i < pendingAstFunctions.size(); ++i) genFunction(pendingAstFunctions[i]);
  pendingAstFunctions.clear();
}

void Codegen::genBlockStmts(const BlockStmt* block) {
  if (block == nullptr) return;
  for (const auto& stmt : block->stmts) genStmt(stmt.get());
}

}  // namespace kvor
