// The entry-poll rule over HIR bodies (see entry_poll_point.h).
#include "middle/entry_poll_point.h"

#include "middle/hir_walk.h"

namespace kvor {

namespace {

// True when evaluating `e` runs no loop and no code of the program's: literals, locals and
// parameters, arithmetic, comparisons and conversions of them, and assignments to locals.
// Runtime work these imply (text joined, a division's check) ends in bounded time.
bool boundedExpr(const HirExpr* e) {
  if (e == nullptr) return true;
  switch (e->kind) {
    case HirExprKind::IntLit:
    case HirExprKind::FloatLit:
    case HirExprKind::StringLit:
    case HirExprKind::CharLit:
    case HirExprKind::BoolLit:
    case HirExprKind::NullLit:
      return true;
    case HirExprKind::Var: {
      const auto* v = static_cast<const HirVar*>(e);
      return !v->isProperty && !v->isField && !v->isThisField;
    }
    case HirExprKind::Binary: {
      const auto* b = static_cast<const HirBinary*>(e);
      if (b->equalsMethod() != nullptr || b->compareMethod() != nullptr) return false;
      return boundedExpr(b->lhs.get()) && boundedExpr(b->rhs.get());
    }
    case HirExprKind::Unary:
      return boundedExpr(static_cast<const HirUnary*>(e)->operand.get());
    case HirExprKind::Cast:
      return boundedExpr(static_cast<const HirCast*>(e)->operand.get());
    case HirExprKind::Assign: {
      const auto* a = static_cast<const HirAssign*>(e);
      return a->target != nullptr && a->target->kind == HirExprKind::Var && boundedExpr(a->target.get()) &&
             boundedExpr(a->value.get());
    }
    default:
      return false;
  }
}

// True for a statement made of bounded expressions, branches and returns only.
bool boundedStmt(const HirStmt& s) {
  switch (s.kind) {
    case HirStmtKind::Block:
    case HirStmtKind::VarDecl:
    case HirStmtKind::ExprStmt:
    case HirStmtKind::Return:
    case HirStmtKind::If:
      break;
    default:
      return false;
  }
  bool bounded = true;
  forEachStmtExpr(s, [&](const HirExprPtr& e) { bounded = bounded && boundedExpr(e.get()); });
  forEachChildStmt(s, [&](const HirStmt& child) { bounded = bounded && boundedStmt(child); });
  return bounded;
}

}  // namespace

size_t entryPollStatement(const HirBlock& body) {
  size_t k = 0;
  while (k < body.stmts.size() && body.stmts[k] != nullptr && boundedStmt(*body.stmts[k])) ++k;
  return k;
}

EntryPoll entryPoll(const HirBlock* body) {
  EntryPoll poll;
  if (body == nullptr) return poll;
  const size_t start = entryPollStatement(*body);
  if (start == 0) return poll;
  if (start == body->stmts.size()) {
    poll.place = EntryPoll::Place::None;
  } else {
    poll.place = EntryPoll::Place::BeforeStatement;
    poll.statement = start;
  }
  return poll;
}

}  // namespace kvor
