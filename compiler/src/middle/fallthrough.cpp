// Fall-through analysis over lowered statements: return, throw and panic leave a
// function; an if leaves when both branches do; a loop with a constant-true (or absent)
// condition leaves when no break of its own ends it.
#include "middle/fallthrough.h"

namespace kvor {

namespace {

bool leaves(const HirStmt* stmt);

bool blockLeaves(const HirBlock* block) {
  if (!block) return false;
  for (const HirStmtPtr& stmt : block->stmts) {
    if (leaves(stmt.get())) return true;
  }
  return false;
}

bool isConstantTrue(const HirExpr* cond) {
  return cond && cond->kind == HirExprKind::BoolLit && static_cast<const HirBoolLit*>(cond)->value;
}

// A break that ends the loop whose body holds `stmt` (breaks of nested loops do not).
bool breaksOut(const HirStmt* stmt) {
  if (!stmt) return false;
  auto anyIn = [](const HirBlock* block) {
    if (!block) return false;
    for (const HirStmtPtr& s : block->stmts) {
      if (breaksOut(s.get())) return true;
    }
    return false;
  };
  switch (stmt->kind) {
    case HirStmtKind::Break: return true;
    case HirStmtKind::Block: return anyIn(static_cast<const HirBlock*>(stmt));
    case HirStmtKind::If: {
      auto* s = static_cast<const HirIf*>(stmt);
      return anyIn(s->thenBlock.get()) || breaksOut(s->elseBlock.get());
    }
    case HirStmtKind::Try: {
      auto* s = static_cast<const HirTry*>(stmt);
      return anyIn(s->body.get()) || anyIn(s->handler.get());
    }
    case HirStmtKind::Lock: return anyIn(static_cast<const HirLock*>(stmt)->body.get());
    default: return false;  // loops own their breaks; other statements hold none
  }
}

bool endlessLoop(const HirExpr* cond, bool condAbsent, const HirBlock* body) {
  if (!condAbsent && !isConstantTrue(cond)) return false;
  if (!body) return true;
  for (const HirStmtPtr& s : body->stmts) {
    if (breaksOut(s.get())) return false;
  }
  return true;
}

bool leaves(const HirStmt* stmt) {
  if (!stmt) return false;
  switch (stmt->kind) {
    case HirStmtKind::Return:
    case HirStmtKind::Throw:
    case HirStmtKind::Panic: return true;
    case HirStmtKind::Block: return blockLeaves(static_cast<const HirBlock*>(stmt));
    case HirStmtKind::If: {
      auto* s = static_cast<const HirIf*>(stmt);
      return s->elseBlock && blockLeaves(s->thenBlock.get()) && leaves(s->elseBlock.get());
    }
    case HirStmtKind::While: {
      auto* s = static_cast<const HirWhile*>(stmt);
      return endlessLoop(s->cond.get(), false, s->body.get());
    }
    case HirStmtKind::DoWhile: {
      auto* s = static_cast<const HirDoWhile*>(stmt);
      return blockLeaves(s->body.get()) || endlessLoop(s->cond.get(), false, s->body.get());
    }
    case HirStmtKind::For: {
      auto* s = static_cast<const HirFor*>(stmt);
      return endlessLoop(s->cond.get(), !s->cond, s->body.get());
    }
    case HirStmtKind::Try: {
      auto* s = static_cast<const HirTry*>(stmt);
      return blockLeaves(s->body.get()) && (!s->hasCatch || blockLeaves(s->handler.get()));
    }
    case HirStmtKind::Lock: return blockLeaves(static_cast<const HirLock*>(stmt)->body.get());
    default: return false;
  }
}

}  // namespace

bool mayFallThrough(const HirBlock& body) { return !blockLeaves(&body); }

}  // namespace kvor
