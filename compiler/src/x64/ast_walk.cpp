// A read-only walk over a syntax-tree body (see ast_walk.h).
#include "x64/ast_walk.h"

#include <vector>

namespace kvor {

namespace {

// Visits a syntax tree depth first, calling the visitor's callbacks on a node and then descending
// into its children. The statement and expression walkers call each other, since a match arm or
// lambda holds statements and most statements hold expressions. Null children are accepted and
// ignored, so the cases pass optional parts on without testing them. The intoLiftedBodies flag is
// consulted only at spawns, parallel regions and lambdas; the node itself is reported even when
// its body is left out.
void visitStmts(const std::vector<StmtPtr>& stmts, const AstVisitor& visit) {
  for (const auto& s : stmts) visitAstStmt(s.get(), visit);
}

}  // namespace

void visitAstExpr(const Expr* expr, const AstVisitor& visit) {
  if (expr == nullptr) return;
  // Calling an empty std::function throws, so a visitor that sets only one of the two callbacks
  // depends on this test.
  if (visit.expr) visit.expr(expr);
  // The kind alone selects the static_cast, so it must agree with the node's real class.
  switch (expr->kind) {
    case ExprKind::Member:
      visitAstExpr(static_cast<const MemberExpr*>(expr)->object.get(), visit);
      return;
    case ExprKind::OptMember:
      visitAstExpr(static_cast<const OptMemberExpr*>(expr)->object.get(), visit);
      return;
    case ExprKind::Index: {
      const auto* e = static_cast<const IndexExpr*>(expr);
      visitAstExpr(e->object.get(), visit);
      visitAstExpr(e->index.get(), visit);
      return;
    }
    case ExprKind::OptIndex: {
      const auto* e = static_cast<const OptIndexExpr*>(expr);
      visitAstExpr(e->object.get(), visit);
      visitAstExpr(e->index.get(), visit);
      return;
    }
    case ExprKind::ArrayLit:
      for (const auto& e : static_cast<const ArrayLitExpr*>(expr)->elements) visitAstExpr(e.get(), visit);
      return;
    case ExprKind::TupleLit:
      for (const auto& e : static_cast<const TupleLitExpr*>(expr)->elements) visitAstExpr(e.get(), visit);
      return;
    // The callee is walked like any operand, so a function called by plain name is reported as an
    // identifier along with the variables.
    case ExprKind::Call: {
      const auto* e = static_cast<const CallExpr*>(expr);
      visitAstExpr(e->callee.get(), visit);
      for (const auto& a : e->args) visitAstExpr(a.get(), visit);
      return;
    }
    case ExprKind::Binary: {
      const auto* e = static_cast<const BinaryExpr*>(expr);
      visitAstExpr(e->lhs.get(), visit);
      visitAstExpr(e->rhs.get(), visit);
      return;
    }
    case ExprKind::Unary:
      visitAstExpr(static_cast<const UnaryExpr*>(expr)->operand.get(), visit);
      return;
    case ExprKind::Assign: {
      const auto* e = static_cast<const AssignExpr*>(expr);
      visitAstExpr(e->target.get(), visit);
      visitAstExpr(e->value.get(), visit);
      return;
    }
    case ExprKind::Ternary: {
      const auto* e = static_cast<const TernaryExpr*>(expr);
      visitAstExpr(e->cond.get(), visit);
      visitAstExpr(e->thenExpr.get(), visit);
      visitAstExpr(e->elseExpr.get(), visit);
      return;
    }
    case ExprKind::Cast:
      visitAstExpr(static_cast<const CastExpr*>(expr)->operand.get(), visit);
      return;
    case ExprKind::New:
      for (const auto& a : static_cast<const NewExpr*>(expr)->args) visitAstExpr(a.get(), visit);
      return;
    // Within an arm the order is guard, statements, result. An arm without a guard or a result
    // passes null, which ends that call at once.
    case ExprKind::Match: {
      const auto* e = static_cast<const MatchExpr*>(expr);
      visitAstExpr(e->subject.get(), visit);
      for (const MatchArm& arm : e->arms) {
        visitAstExpr(arm.guard.get(), visit);
        for (const auto& s : arm.body) visitAstStmt(s.get(), visit);
        visitAstExpr(arm.result.get(), visit);
      }
      return;
    }
    case ExprKind::OptCtor:
      visitAstExpr(static_cast<const OptCtorExpr*>(expr)->value.get(), visit);
      return;
    case ExprKind::Try:
      visitAstExpr(static_cast<const TryExpr*>(expr)->operand.get(), visit);
      return;
    case ExprKind::Coalesce: {
      const auto* e = static_cast<const CoalesceExpr*>(expr);
      visitAstExpr(e->lhs.get(), visit);
      visitAstExpr(e->rhs.get(), visit);
      return;
    }
    case ExprKind::Await:
      visitAstExpr(static_cast<const AwaitExpr*>(expr)->operand.get(), visit);
      return;
    // The callback has already seen the spawn, so a caller that stays outside can still read its
    // captures, as namesUsedIn does.
    case ExprKind::Spawn:
      if (visit.intoLiftedBodies) visitAstStmt(static_cast<const SpawnExpr*>(expr)->body.get(), visit);
      return;
    case ExprKind::Lambda:
      if (visit.intoLiftedBodies) visitAstStmt(static_cast<const LambdaExpr*>(expr)->body.get(), visit);
      return;
    // Other kinds are reported but not entered. A new expression kind with operands needs its own
    // case, or the names and spawns inside it go unnoticed.
    default:
      return;
  }
}

// A null statement is a valid argument: an if without an else, or a function entry without a body,
// ends here before the callback runs.
void visitAstStmt(const Stmt* stmt, const AstVisitor& visit) {
  if (stmt == nullptr) return;
  if (visit.stmt) visit.stmt(stmt);
  switch (stmt->kind) {
    case StmtKind::Block:
      visitStmts(static_cast<const BlockStmt*>(stmt)->stmts, visit);
      return;
    case StmtKind::If: {
      const auto* s = static_cast<const IfStmt*>(stmt);
      visitAstExpr(s->cond.get(), visit);
      visitAstStmt(s->thenStmt.get(), visit);
      visitAstStmt(s->elseStmt.get(), visit);
      return;
    }
    // The init part is a statement, so variables declared there pass through the VarDecl case. The
    // step is visited ahead of the body, in source order rather than execution order.
    case StmtKind::For: {
      const auto* s = static_cast<const ForStmt*>(stmt);
      visitAstStmt(s->init.get(), visit);
      visitAstExpr(s->cond.get(), visit);
      visitAstExpr(s->step.get(), visit);
      visitAstStmt(s->body.get(), visit);
      return;
    }
    case StmtKind::While: {
      const auto* s = static_cast<const WhileStmt*>(stmt);
      visitAstExpr(s->cond.get(), visit);
      visitAstStmt(s->body.get(), visit);
      return;
    }
    // The condition is visited before the body although it runs after it, so callers must not read
    // execution order into the visits.
    case StmtKind::DoWhile: {
      const auto* s = static_cast<const DoWhileStmt*>(stmt);
      visitAstExpr(s->cond.get(), visit);
      visitAstStmt(s->body.get(), visit);
      return;
    }
    case StmtKind::Return:
      visitAstExpr(static_cast<const ReturnStmt*>(stmt)->value.get(), visit);
      return;
    case StmtKind::Expr:
      visitAstExpr(static_cast<const ExprStmt*>(stmt)->expr.get(), visit);
      return;
    // Only initialisers are expressions here: for a declaration of x initialised from y, y is
    // reported as an identifier, while x is reachable only through the statement node.
    case StmtKind::VarDecl:
      for (const auto& d : static_cast<const StmtVarDecl*>(stmt)->decls) visitAstExpr(d->init.get(), visit);
      return;
    case StmtKind::Switch: {
      const auto* s = static_cast<const SwitchStmt*>(stmt);
      visitAstExpr(s->subject.get(), visit);
      for (const SwitchCase& c : s->cases) visitStmts(c.stmts, visit);
      visitStmts(s->defaultStmts, visit);
      return;
    }
    // The body is walked even when the loop is parallel and the flag is off. An enclosing parallel
    // foreach relies on this, because the inner loop's captures are not computed until its own
    // code is generated, and its names must reach the outer task.
    case StmtKind::Foreach: {
      const auto* s = static_cast<const ForeachStmt*>(stmt);
      visitAstExpr(s->iterable.get(), visit);
      visitAstStmt(s->body.get(), visit);
      return;
    }
    case StmtKind::Panic:
      visitAstExpr(static_cast<const PanicStmt*>(stmt)->message.get(), visit);
      return;
    case StmtKind::Assert:
      visitAstExpr(static_cast<const AssertStmt*>(stmt)->cond.get(), visit);
      return;
    // Both blocks are visited, whichever of them would run.
    case StmtKind::Try: {
      const auto* s = static_cast<const TryStmt*>(stmt);
      visitAstStmt(s->tryBlock.get(), visit);
      visitAstStmt(s->catchBlock.get(), visit);
      return;
    }
    case StmtKind::Throw:
      visitAstExpr(static_cast<const ThrowStmt*>(stmt)->value.get(), visit);
      return;
    case StmtKind::Lock: {
      const auto* s = static_cast<const LockStmt*>(stmt);
      visitAstExpr(s->lockExpr.get(), visit);
      visitAstStmt(s->body.get(), visit);
      return;
    }
    case StmtKind::Destructure:
      visitAstExpr(static_cast<const StmtDestructure*>(stmt)->init.get(), visit);
      return;
    case StmtKind::Spawn:
      if (visit.intoLiftedBodies) visitAstStmt(static_cast<const SpawnStmt*>(stmt)->body.get(), visit);
      return;
    // With the flag off, a region whose branches become tasks ends here after its own callback,
    // while a deterministic one is entered like an ordinary block.
    case StmtKind::Parallel: {
      const auto* s = static_cast<const ParallelStmt*>(stmt);
      // A deterministic region runs its branches in place.
      if (!visit.intoLiftedBodies && !s->deterministic) return;
      for (const auto& branch : s->branches) visitAstStmt(branch.get(), visit);
      return;
    }
    // As with expressions, a statement kind without a case is reported but its parts are not
    // searched.
    default:
      return;
  }
}

}  // namespace kvor
