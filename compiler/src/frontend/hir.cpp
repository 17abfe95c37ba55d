// HIR node destruction, allocation helpers and the choice of a call kind.
//
// Destroying a node detaches its children into work lists before they die, so HIR trees of
// any depth are destroyed with constant stack depth.
#include "frontend/hir.h"

#include "foundation/kind_sets.h"
#include "frontend/owned_stack.h"

namespace kvor {
namespace {

// Takes HIR trees apart with a loop instead of nested destructor calls, and also makes default
// nodes and classifies calls for the lowering. A node's destructor calls reclaimChildren, which
// moves its children into a graveyard through the detach switch for its kind. The outermost
// destructor keeps that graveyard on its own stack and drains it; destructors that run meanwhile
// find it through a thread-local pointer. An owning child field missing from its detach case would
// still be freed, but recursively.
struct HirGraveyard {
  OwnedStack<HirExpr> exprs;
  OwnedStack<HirStmt> stmts;

  // Releasing leaves the parent's pointer null, so the parent's member destructor finds nothing to
  // delete. Optional children, such as the value of a bare return, are skipped.
  void take(HirExprPtr& e) {
    if (e) exprs.push(e.release());
  }
  // Serves both HirStmtPtr and pointers to HirBlock; an expression pointer picks the non-template
  // overload above.
  template <typename T>
  void take(std::unique_ptr<T>& s) {
    if (s) stmts.push(s.release());
  }
  void take(std::vector<HirExprPtr>& list) {
    for (auto& e : list) take(e);
    list.clear();
  }
  template <typename T>
  void take(std::vector<std::unique_ptr<T>>& list) {
    for (auto& s : list) take(s);
    list.clear();
  }
  bool empty() const { return exprs.empty() && stmts.empty(); }
};

// The graveyard being drained on this thread, if any: a node destroyed while it drains puts
// its children there instead of starting a graveyard of its own.
thread_local HirGraveyard* tDrainingHir = nullptr;

// The casts trust that kind matches the node's real class, as the constructors set it. A new
// expression class that owns nodes needs a case here.
void detachExpr(HirExpr& e, HirGraveyard& g) {
  switch (e.kind) {
    case HirExprKind::Member: g.take(static_cast<HirMember&>(e).object); break;
    case HirExprKind::Index: {
      auto& n = static_cast<HirIndex&>(e);
      g.take(n.object);
      g.take(n.index);
      break;
    }
    case HirExprKind::ArrayLit: g.take(static_cast<HirArrayLit&>(e).elements); break;
    case HirExprKind::TupleLit: g.take(static_cast<HirTupleLit&>(e).elements); break;
    case HirExprKind::Call: {
      auto& n = static_cast<HirCall&>(e);
      // Only arguments and callee are owned; target points to a declaration that belongs
      // elsewhere.
      g.take(n.args);
      g.take(n.callee);
      break;
    }
    case HirExprKind::Binary: {
      auto& n = static_cast<HirBinary&>(e);
      g.take(n.lhs);
      g.take(n.rhs);
      break;
    }
    case HirExprKind::Unary: g.take(static_cast<HirUnary&>(e).operand); break;
    case HirExprKind::Assign: {
      auto& n = static_cast<HirAssign&>(e);
      g.take(n.target);
      g.take(n.value);
      break;
    }
    case HirExprKind::Cast: g.take(static_cast<HirCast&>(e).operand); break;
    case HirExprKind::New: g.take(static_cast<HirNew&>(e).args); break;
    case HirExprKind::CellTag: g.take(static_cast<HirCellTag&>(e).operand); break;
    case HirExprKind::LoadAt: g.take(static_cast<HirLoadAt&>(e).base); break;
    case HirExprKind::OptCtor: g.take(static_cast<HirOptCtor&>(e).value); break;
    // The body is a block, so here an expression feeds the statement list. That is why one
    // graveyard holds both lists.
    case HirExprKind::SpawnExpr: g.take(static_cast<HirSpawnExpr&>(e).body); break;
    case HirExprKind::AwaitExpr: g.take(static_cast<HirAwaitExpr&>(e).operand); break;
    case HirExprKind::Lambda: g.take(static_cast<HirLambda&>(e).body); break;
    default: break;  // literals, variables, this
  }
}

void detachStmt(HirStmt& s, HirGraveyard& g) {
  switch (s.kind) {
    case HirStmtKind::Block: g.take(static_cast<HirBlock&>(s).stmts); break;
    case HirStmtKind::VarDecl: g.take(static_cast<HirVarDecl&>(s).init); break;
    case HirStmtKind::ExprStmt: g.take(static_cast<HirExprStmt&>(s).expr); break;
    case HirStmtKind::Return: g.take(static_cast<HirReturn&>(s).value); break;
    case HirStmtKind::If: {
      auto& n = static_cast<HirIf&>(s);
      g.take(n.cond);
      g.take(n.thenBlock);
      // An else-if chain hangs on this field, so a chain of 1000 ifs is taken apart one link per
      // round of drain rather than 1000 calls deep.
      g.take(n.elseBlock);
      break;
    }
    case HirStmtKind::While: {
      auto& n = static_cast<HirWhile&>(s);
      g.take(n.cond);
      g.take(n.body);
      break;
    }
    case HirStmtKind::DoWhile: {
      auto& n = static_cast<HirDoWhile&>(s);
      g.take(n.cond);
      g.take(n.body);
      break;
    }
    case HirStmtKind::For: {
      auto& n = static_cast<HirFor&>(s);
      g.take(n.init);
      g.take(n.cond);
      g.take(n.step);
      g.take(n.body);
      break;
    }
    case HirStmtKind::Panic: g.take(static_cast<HirPanic&>(s).message); break;
    case HirStmtKind::Assert: g.take(static_cast<HirAssert&>(s).cond); break;
    case HirStmtKind::Throw: g.take(static_cast<HirThrow&>(s).value); break;
    case HirStmtKind::Try: {
      auto& n = static_cast<HirTry&>(s);
      g.take(n.body);
      g.take(n.handler);
      break;
    }
    case HirStmtKind::Lock: {
      auto& n = static_cast<HirLock&>(s);
      g.take(n.lockExpr);
      g.take(n.body);
      break;
    }
    case HirStmtKind::Spawn: g.take(static_cast<HirSpawn&>(s).body); break;
    case HirStmtKind::Parallel: g.take(static_cast<HirParallel&>(s).branches); break;
    case HirStmtKind::ParallelForeach: {
      auto& n = static_cast<HirParallelForeach&>(s);
      g.take(n.iterable);
      g.take(n.body);
      break;
    }
    default: break;  // break, continue
  }
}

// Each round removes one node, queues its children and deletes it, until both lists are empty.
// Statements wait until no expression is queued, but their children may refill the expression
// list.
void drain(HirGraveyard& g) {
  HirGraveyard* const outer = tDrainingHir;
  // Must be set before the first delete, so that destructors run by the loop add to g instead of
  // starting a nested drain.
  tDrainingHir = &g;
  for (;;) {
    if (HirExpr* e = g.exprs.pop()) {
      detachExpr(*e, g);
      delete e;  // now childless: its own destructor does no further work
    } else if (HirStmt* s = g.stmts.pop()) {
      detachStmt(*s, g);
      delete s;
    } else {
      break;
    }
  }
  // The graveyard lives in the caller's frame, so the thread must stop pointing to it before that
  // frame ends.
  tDrainingHir = outer;
}

// Called from the destructor of the most-derived class, before its members die. A leaf
// costs one test; children go to the graveyard being drained when there is one.
void reclaimChildren(HirExpr& e) {
  if (HirGraveyard* draining = tDrainingHir) {
    detachExpr(e, *draining);
    return;
  }
  // No drain is running, so this node is the root of the destruction. For a + b, both operands
  // move into g and drain deletes them before the root's own members die.
  HirGraveyard g;
  detachExpr(e, g);
  if (!g.empty()) drain(g);
}

// Same scheme for statements, sharing the thread's graveyard with expressions so that nesting of
// lambdas and blocks stays flat too.
void reclaimChildren(HirStmt& s) {
  if (HirGraveyard* draining = tDrainingHir) {
    detachStmt(s, *draining);
    return;
  }
  HirGraveyard g;
  detachStmt(s, g);
  if (!g.empty()) drain(g);
}

}  // namespace

// The bases cannot reclaim children: by the time they run, the derived members are already gone.
HirExpr::~HirExpr() = default;
HirStmt::~HirStmt() = default;

// The body runs while the class's members are still alive, and the node's base picks the
// expression or statement overload.
#define KVOR_RECLAIMING_DTOR(Class) \
  Class::~Class() { reclaimChildren(*this); }

// Every concrete node class needs a line here, leaves included, because the header only declares
// its destructor.
KVOR_RECLAIMING_DTOR(HirIntLit)
KVOR_RECLAIMING_DTOR(HirFloatLit)
KVOR_RECLAIMING_DTOR(HirStringLit)
KVOR_RECLAIMING_DTOR(HirCharLit)
KVOR_RECLAIMING_DTOR(HirBoolLit)
KVOR_RECLAIMING_DTOR(HirNullLit)
KVOR_RECLAIMING_DTOR(HirVar)
KVOR_RECLAIMING_DTOR(HirMember)
KVOR_RECLAIMING_DTOR(HirIndex)
KVOR_RECLAIMING_DTOR(HirArrayLit)
KVOR_RECLAIMING_DTOR(HirTupleLit)
KVOR_RECLAIMING_DTOR(HirCall)
KVOR_RECLAIMING_DTOR(HirBinary)
KVOR_RECLAIMING_DTOR(HirUnary)
KVOR_RECLAIMING_DTOR(HirAssign)
KVOR_RECLAIMING_DTOR(HirCast)
KVOR_RECLAIMING_DTOR(HirNew)
KVOR_RECLAIMING_DTOR(HirThis)
KVOR_RECLAIMING_DTOR(HirCellTag)
KVOR_RECLAIMING_DTOR(HirLoadAt)
KVOR_RECLAIMING_DTOR(HirOptCtor)
KVOR_RECLAIMING_DTOR(HirSpawnExpr)
KVOR_RECLAIMING_DTOR(HirAwaitExpr)
KVOR_RECLAIMING_DTOR(HirLambda)

KVOR_RECLAIMING_DTOR(HirBlock)
KVOR_RECLAIMING_DTOR(HirVarDecl)
KVOR_RECLAIMING_DTOR(HirExprStmt)
KVOR_RECLAIMING_DTOR(HirReturn)
KVOR_RECLAIMING_DTOR(HirIf)
KVOR_RECLAIMING_DTOR(HirWhile)
KVOR_RECLAIMING_DTOR(HirDoWhile)
KVOR_RECLAIMING_DTOR(HirFor)
KVOR_RECLAIMING_DTOR(HirBreak)
KVOR_RECLAIMING_DTOR(HirContinue)
KVOR_RECLAIMING_DTOR(HirPanic)
KVOR_RECLAIMING_DTOR(HirAssert)
KVOR_RECLAIMING_DTOR(HirThrow)
KVOR_RECLAIMING_DTOR(HirTry)
KVOR_RECLAIMING_DTOR(HirLock)
KVOR_RECLAIMING_DTOR(HirSpawn)
KVOR_RECLAIMING_DTOR(HirParallel)
KVOR_RECLAIMING_DTOR(HirParallelForeach)

#undef KVOR_RECLAIMING_DTOR

std::unique_ptr<HirVarDecl> newHirVarDecl() { return std::make_unique<HirVarDecl>(); }
std::unique_ptr<HirStringLit> newHirStringLit() { return std::make_unique<HirStringLit>(); }
std::unique_ptr<HirIf> newHirIf() { return std::make_unique<HirIf>(); }
std::unique_ptr<HirBlock> newHirBlock() { return std::make_unique<HirBlock>(); }
// The node starts with a null base and offset 0; the caller fills in both, and the type.
std::unique_ptr<HirLoadAt> newHirLoadAt() { return std::make_unique<HirLoadAt>(); }

// Looks at the node alone: a negated literal is a Unary node and gives false.
bool isHirLiteral(const HirExpr& e) {
  using namespace HirExprKind;
  return isKindAmong(e.kind, IntLit, FloatLit, StringLit, CharLit, BoolLit, NullLit);
}

// The first match wins, so the order of the tests decides for a call with several marks: one with
// both a builtin row and isListAdd set becomes Runtime.
int32_t selectHirCallKind(const CallExpr& c) {
  using namespace HirCallKind;
  if (c.isClosureCall) return Closure;
  if (c.isPrint) return Print;
  // Compares with the -1 marker rather than testing for zero, so row 0 counts as a built-in.
  if (c.builtin != kNoBuiltin) return Runtime;
  // Returns before the later flags are read, so a base call stays a plain User call whatever else
  // is set.
  if (c.isBaseCall) return User;
  if (c.isListAdd) return ListAdd;
  if (c.isActorCall) return ActorCall;
  // Zero and negative values fall through to the tests below.
  if (c.syncOp > 0) return Sync;
  if (c.isAsyncCall) return Async;
  if (c.isModuleCall) return ModuleCall;
  if (c.isVariantCtor) return VariantCtor;
  if (c.isFromInt) return FromInt;
  if (c.isSerialize) return Serialize;
  if (c.isToStr) return ToStr;
  if (c.isAddrOf) return AddrOf;
  if (c.isResultIsOk) return ResultIsOk;
  if (c.isResultIsErr) return ResultIsErr;
  if (c.isResultUnwrap) return ResultUnwrap;
  if (c.isResultUnwrapErr) return ResultUnwrapErr;
  if (c.isResultUnwrapOr) return ResultUnwrapOr;
  if (c.isOptionIsSome) return OptionIsSome;
  if (c.isOptionIsNone) return OptionIsNone;
  if (c.isOptionUnwrap) return OptionUnwrap;
  if (c.isOptionUnwrapOr) return OptionUnwrapOr;
  return User;
}

}  // namespace kvor
