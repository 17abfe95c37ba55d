// Functions generated from the syntax tree: the per-function facts, the contracts, the
// body and the drain of queued functions. The frame around the body is the one the HIR
// generator uses (function_frame.cpp), so both paths agree on slots, roots and releases.
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "middle/builtin_calls.h"
#include "middle/entry_poll_point.h"
#include "middle/frame_structs.h"
#include "middle/hir_body_facts.h"
#include "x64/ast_walk.h"
#include "x64/codegen.h"
#include "x64/table_calls.h"

namespace kvor {

namespace {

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
  throw sourceError(currentFunction, line, "o gerador x64 pela árvore sintática não gera " + construct);
}

void Codegen::collectAstFacts(const FunctionDecl* decl) {
  if (!decl->body) return;
  // Which locals the function may release is one rule, read from the function's HIR
  // body (middle/hir_body_facts.h) by every generator; without a HIR body it releases none.
  const HirFunction* lowered = nullptr;
  for (const HirFunction& function : semantic->hir.functions) {
    if (function.decl == decl && function.body) lowered = &function;
  }
  if (lowered != nullptr) {
    escapingNames = collectHirBodyFacts(decl, lowered->body.get()).escapingNames;
    frameStructNames = collectFrameStructs(*semantic, decl, lowered->body.get());
  } else {
    releasesNoLocal = true;
  }
  auto addressed = [this](const Expr* target) {
    if (const IdentExpr* id = asIdent(target)) addressedNames.insert(id->name);
  };
  auto passed = [&](const FunctionDecl* callee, const std::vector<ExprPtr>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
      const Param* p = callee != nullptr && i < callee->params.size() ? callee->params[i].get() : nullptr;
      if (p != nullptr && (p->isRef || p->isOut || p->isIn)) addressed(args[i].get());
    }
  };
  AstVisitor visitor;
  visitor.stmt = [&](const Stmt* s) {
    if (s->kind == StmtKind::Try) functionHasTry = true;
  };
  visitor.expr = [&](const Expr* e) {
    switch (e->kind) {
      case ExprKind::Assign:
        addressed(static_cast<const AssignExpr*>(e)->target.get());
        return;
      case ExprKind::Unary: {
        const auto* u = static_cast<const UnaryExpr*>(e);
        if (u->op >= UnaryOp::PreIncrement) addressed(u->operand.get());
        return;
      }
      case ExprKind::Call: {
        const auto* c = static_cast<const CallExpr*>(e);
        const int32_t kind = hirCallKindOf(*c);
        if (c->isAddrOf && !c->args.empty()) addressed(c->args[0].get());
        if (kind == HirCallKind::ListAdd || kind == HirCallKind::MapPut || kind == HirCallKind::ChannelSend ||
            kind == HirCallKind::VariantCtor) {
          return;
        }
        if (c->target != nullptr) {
          passed(c->target, c->args);
        } else if (kind == HirCallKind::Runtime) {
          // A pointer parameter of a library row receives the argument's address.
          for (const auto& a : c->args) {
            if (a->type.kind != TypeKind::String && a->type.kind != TypeKind::List && a->type.kind != TypeKind::Map) {
              addressed(a.get());
            }
          }
        }
        return;
      }
      case ExprKind::New:
        passed(static_cast<const NewExpr*>(e)->ctorDecl, static_cast<const NewExpr*>(e)->args);
        return;
      default:
        return;
    }
  };
  visitAstStmt(decl->body.get(), visitor);
}

void Codegen::genContractCheck(const Expr* cond, int32_t line) {
  if (cond == nullptr) return;
  const std::string ok = newLabel("assert_ok");
  genJumpIfTrue(cond, ok);
  // No message of its own: the runtime names the assert and its line.
  emit(textOut, "xorl %ecx, %ecx");
  emit(textOut, "xorl %edx, %edx");
  emitTableCall(textOut, Builtin::Assert, line);
  emit(textOut, ok, ":");
}

void Codegen::genFunction(FunctionDecl* decl) {
  if (decl == nullptr || !decl->body || decl->isExtern) return;
  if (isGenericDecl(*semantic, *decl)) return;
  if (decl->isLambda) refuseConstruct("lambdas", decl->line);
  resetFunctionState();
  currentFunction = decl;
  lastMarkedLine = -1;
  if (debug) beginDebugFunction(decl);
  collectAstFacts(decl);

  AsmText saved;
  beginFunctionBody(saved);
  // The entry-poll rule lets the poll wait for a bounded start, which only a HIR body shows:
  // a syntax tree's function is a function without one, which polls at entry.
  homeFunctionEntry(decl, entryPoll(nullptr).place == EntryPoll::Place::AtEntry);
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
    emit(textOut, "leaq ",
         internString("a função '" + shown + "' terminou sem 'return' (retorno de valor obrigatório)"), "(%rip), %rax");
    emit(textOut, "movq %rax, %rcx");
    emitRuntimeCall(Builtin::Panic);
  }
  scopes.pop_back();
  scopes.pop_back();
  endFunctionBody(decl, saved);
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
