// One-level walks over HIR statements: the statements and the expressions a statement
// holds directly. Passes that recurse through statements use these so that the list of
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
      return;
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
      return;
  }
}

}  // namespace kvor
