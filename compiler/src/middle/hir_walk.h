// One-level walks over the HIR: the statements and expressions a statement holds
// directly, and the operands of an expression. Passes that recurse through statements use these so that the list of
// what each statement kind holds lives in one place.
#pragma once

#include <type_traits>

#include "frontend/hir.h"

namespace kvor {

// `Node` as `T`, keeping the constness of `Node`.
template <class T, class Node>
using HirLike = std::conditional_t<std::is_const_v<Node>, const T, T>;

// Calls `f` on each statement nested directly in `s`: a block's items, the branches of
// an if, the initializer and body of a loop, a try's body and handler, the bodies of
// lock, spawn and parallel statements. Empty children are skipped. `S` is HirStmt or
// const HirStmt, and `f` takes a reference of the same constness.
template <class S, class F>
void forEachChildStmt(S& s, F&& f) {
  auto visit = [&](auto& child) {
    if (child) f(*child);
  };
  switch (s.kind) {
    case HirStmtKind::Block:
      for (auto& x : static_cast<HirLike<HirBlock, S>&>(s).stmts) visit(x);
      return;
    case HirStmtKind::If: {
      auto& i = static_cast<HirLike<HirIf, S>&>(s);
      visit(i.thenBlock);
      visit(i.elseBlock);
      return;
    }
    case HirStmtKind::While:
      visit(static_cast<HirLike<HirWhile, S>&>(s).body);
      return;
    case HirStmtKind::DoWhile:
      visit(static_cast<HirLike<HirDoWhile, S>&>(s).body);
      return;
    case HirStmtKind::For: {
      auto& l = static_cast<HirLike<HirFor, S>&>(s);
      visit(l.init);
      visit(l.body);
      return;
    }
    case HirStmtKind::Try: {
      auto& t = static_cast<HirLike<HirTry, S>&>(s);
      visit(t.body);
      visit(t.handler);
      return;
    }
    case HirStmtKind::Lock:
      visit(static_cast<HirLike<HirLock, S>&>(s).body);
      return;
    case HirStmtKind::Spawn:
      visit(static_cast<HirLike<HirSpawn, S>&>(s).body);
      return;
    case HirStmtKind::Parallel:
      for (auto& b : static_cast<HirLike<HirParallel, S>&>(s).branches) visit(b);
      return;
    case HirStmtKind::ParallelForeach:
      visit(static_cast<HirLike<HirParallelForeach, S>&>(s).body);
      return;
    default:
      return;  // the other kinds hold expressions only, or nothing
  }
}

// Calls `f` on each expression slot held directly by `s` (not by nested statements):
// initializers, conditions, a for loop's step, returned, thrown and panic values, a
// lock's object and a parallel foreach's collection. `f` receives the owning pointer
// (HirExprPtr&, const for a const `S`), which may be empty.
template <class S, class F>
void forEachStmtExpr(S& s, F&& f) {
  switch (s.kind) {
    case HirStmtKind::VarDecl:
      f(static_cast<HirLike<HirVarDecl, S>&>(s).init);
      return;
    case HirStmtKind::ExprStmt:
      f(static_cast<HirLike<HirExprStmt, S>&>(s).expr);
      return;
    case HirStmtKind::Return:
      f(static_cast<HirLike<HirReturn, S>&>(s).value);
      return;
    case HirStmtKind::Panic:
      f(static_cast<HirLike<HirPanic, S>&>(s).message);
      return;
    case HirStmtKind::Assert:
      f(static_cast<HirLike<HirAssert, S>&>(s).cond);
      return;
    case HirStmtKind::Throw:
      f(static_cast<HirLike<HirThrow, S>&>(s).value);
      return;
    case HirStmtKind::If:
      f(static_cast<HirLike<HirIf, S>&>(s).cond);
      return;
    case HirStmtKind::While:
      f(static_cast<HirLike<HirWhile, S>&>(s).cond);
      return;
    case HirStmtKind::DoWhile:
      f(static_cast<HirLike<HirDoWhile, S>&>(s).cond);
      return;
    case HirStmtKind::For: {
      auto& l = static_cast<HirLike<HirFor, S>&>(s);
      f(l.cond);
      f(l.step);
      return;
    }
    case HirStmtKind::Lock:
      f(static_cast<HirLike<HirLock, S>&>(s).lockExpr);
      return;
    case HirStmtKind::ParallelForeach:
      f(static_cast<HirLike<HirParallelForeach, S>&>(s).iterable);
      return;
    default:
      return;  // the other kinds hold no expression of their own
  }
}

// Calls `f` on each operand slot of `e`: a member's object, an index's object and
// index, array and tuple elements, a call's callee and arguments, both sides of
// binary and assignment expressions, the operand of unary, cast, cell-tag, await and
// optional-constructor expressions, a load's base and the arguments of new. `f`
// receives the owning pointer (HirExprPtr&, const for a const `E`), which may be empty.
// Spawn-expression and lambda bodies are statements and are not visited.
template <class E, class F>
void forEachChildExpr(E& e, F&& f) {
  auto each = [&](auto& list) {
    for (auto& x : list) f(x);
  };
  switch (e.kind) {
    case HirExprKind::Member:
      f(static_cast<HirLike<HirMember, E>&>(e).object);
      return;
    case HirExprKind::Index: {
      auto& i = static_cast<HirLike<HirIndex, E>&>(e);
      f(i.object);
      f(i.index);
      return;
    }
    case HirExprKind::ArrayLit:
      each(static_cast<HirLike<HirArrayLit, E>&>(e).elements);
      return;
    case HirExprKind::TupleLit:
      each(static_cast<HirLike<HirTupleLit, E>&>(e).elements);
      return;
    case HirExprKind::Call: {
      auto& c = static_cast<HirLike<HirCall, E>&>(e);
      f(c.callee);
      each(c.args);
      return;
    }
    case HirExprKind::Binary: {
      auto& b = static_cast<HirLike<HirBinary, E>&>(e);
      f(b.lhs);
      f(b.rhs);
      return;
    }
    case HirExprKind::Assign: {
      auto& a = static_cast<HirLike<HirAssign, E>&>(e);
      f(a.target);
      f(a.value);
      return;
    }
    case HirExprKind::Unary:
      f(static_cast<HirLike<HirUnary, E>&>(e).operand);
      return;
    case HirExprKind::Cast:
      f(static_cast<HirLike<HirCast, E>&>(e).operand);
      return;
    case HirExprKind::CellTag:
      f(static_cast<HirLike<HirCellTag, E>&>(e).operand);
      return;
    case HirExprKind::LoadAt:
      f(static_cast<HirLike<HirLoadAt, E>&>(e).base);
      return;
    case HirExprKind::AwaitExpr:
      f(static_cast<HirLike<HirAwaitExpr, E>&>(e).operand);
      return;
    case HirExprKind::OptCtor:
      f(static_cast<HirLike<HirOptCtor, E>&>(e).value);
      return;
    case HirExprKind::New:
      each(static_cast<HirLike<HirNew, E>&>(e).args);
      return;
    default:
      return;  // literals, variables, `this`, spawned bodies and lambdas have no operand slot
  }
}

}  // namespace kvor
