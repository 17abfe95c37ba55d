// Statement lowering: every syntax-tree statement becomes HIR statements appended to the
// lowering's current list. switch becomes an if-chain, a sequential foreach a counted for,
// a destructuring a tuple temporary and one declaration per name, and a return in a
// function with postconditions a block that checks them.
#include <utility>

#include "foundation/check.h"
#include "foundation/scoped_restore.h"
#include "middle/hir_build.h"
#include "middle/hir_lowering.h"
#include "sema/stdlib_table.h"

namespace kvor {

namespace {

// Finds statements that a switch case reaches with `break` or `continue` aimed at the
// switch itself or at the loop around it: loops and nested switches own the ones inside
// them, tasks cannot leave through them.
bool reachesOut(const Stmt* s, int32_t kind);

bool reachesOutList(const std::vector<StmtPtr>& stmts, int32_t kind) {
  for (const auto& s : stmts) {
    if (reachesOut(s.get(), kind)) return true;
  }
  return false;
}

bool reachesOutExpr(const Expr* e, int32_t kind) {
  // Block arms of a match in statement position run in the case itself.
  if (!e || e->kind != ExprKind::Match) return false;
  for (const auto& arm : static_cast<const MatchExpr*>(e)->arms) {
    if (reachesOutList(arm.body, kind)) return true;
  }
  return false;
}

bool reachesOut(const Stmt* s, int32_t kind) {
  if (!s) return false;
  if (s->kind == kind) return true;
  switch (s->kind) {
    case StmtKind::Block:
      return reachesOutList(static_cast<const BlockStmt*>(s)->stmts, kind);
    case StmtKind::If: {
      const auto* i = static_cast<const IfStmt*>(s);
      return reachesOut(i->thenStmt.get(), kind) || reachesOut(i->elseStmt.get(), kind);
    }
    case StmtKind::Try: {
      const auto* t = static_cast<const TryStmt*>(s);
      return reachesOut(t->tryBlock.get(), kind) || reachesOut(t->catchBlock.get(), kind);
    }
    case StmtKind::Lock:
      return reachesOut(static_cast<const LockStmt*>(s)->body.get(), kind);
    case StmtKind::Expr:
      return reachesOutExpr(static_cast<const ExprStmt*>(s)->expr.get(), kind);
    case StmtKind::Switch: {
      // A nested switch owns its breaks, but its continues still reach the loop.
      if (kind != StmtKind::Continue) return false;
      const auto* sw = static_cast<const SwitchStmt*>(s);
      for (const auto& c : sw->cases) {
        if (reachesOutList(c.stmts, kind)) return true;
      }
      return reachesOutList(sw->defaultStmts, kind);
    }
    default:
      return false;
  }
}

// A case needs a way out when a break may end it before its last statement.
bool caseLeavesEarly(const std::vector<StmtPtr>& stmts) {
  for (size_t i = 0; i < stmts.size(); ++i) {
    const Stmt* s = stmts[i].get();
    if (!s) continue;
    if (s->kind == StmtKind::Break) {
      if (i + 1 < stmts.size()) return true;
      continue;
    }
    if (reachesOut(s, StmtKind::Break)) return true;
  }
  return false;
}

std::unique_ptr<HirIf> makeBreakUnless(HirExprPtr cond) {
  auto test = std::make_unique<HirIf>();
  test->cond = makeNot(std::move(cond), boolType());
  test->thenBlock = makeBlock(std::make_unique<HirBreak>());
  return test;
}

}  // namespace

std::unique_ptr<HirBlock> HirLowering::lowerBlock(BlockStmt& block) {
  auto out = std::make_unique<HirBlock>();
  const ScopedRestore into(currentList, &out->stmts);
  for (auto& s : block.stmts) {
    if (s) lowerStmt(*s);
  }
  return out;
}

std::unique_ptr<HirBlock> HirLowering::lowerStmtAsBlock(Stmt& stmt) {
  auto out = std::make_unique<HirBlock>();
  const ScopedRestore into(currentList, &out->stmts);
  lowerStmt(stmt);
  return out;
}

HirExprPtr HirLowering::lowerInto(Expr& expr, std::vector<HirStmtPtr>& scratch) {
  const ScopedRestore into(currentList, &scratch);
  return lowerExpr(expr);
}

void HirLowering::lowerStmt(Stmt& stmt) {
  switch (stmt.kind) {
    case StmtKind::Block: currentList->push_back(lowerBlock(static_cast<BlockStmt&>(stmt))); return;
    case StmtKind::If: lowerIf(static_cast<IfStmt&>(stmt)); return;
    case StmtKind::For: lowerFor(static_cast<ForStmt&>(stmt)); return;
    case StmtKind::While: lowerWhile(static_cast<WhileStmt&>(stmt)); return;
    case StmtKind::DoWhile: lowerDoWhile(static_cast<DoWhileStmt&>(stmt)); return;
    case StmtKind::Break: lowerBreakOrContinue(stmt.line, true); return;
    case StmtKind::Continue: lowerBreakOrContinue(stmt.line, false); return;
    case StmtKind::Return: lowerReturn(static_cast<ReturnStmt&>(stmt)); return;
    case StmtKind::Expr: lowerExprStmt(static_cast<ExprStmt&>(stmt)); return;
    case StmtKind::VarDecl: lowerVarDecl(static_cast<StmtVarDecl&>(stmt)); return;
    case StmtKind::Switch: lowerSwitch(static_cast<SwitchStmt&>(stmt)); return;
    case StmtKind::Foreach: lowerForeach(static_cast<ForeachStmt&>(stmt)); return;
    case StmtKind::Panic: lowerPanic(static_cast<PanicStmt&>(stmt)); return;
    case StmtKind::Assert: lowerAssert(static_cast<AssertStmt&>(stmt)); return;
    case StmtKind::Try: lowerTryStmt(static_cast<TryStmt&>(stmt)); return;
    case StmtKind::Throw: lowerThrow(static_cast<ThrowStmt&>(stmt)); return;
    case StmtKind::Lock: lowerLock(static_cast<LockStmt&>(stmt)); return;
    case StmtKind::Spawn: lowerSpawnStmt(static_cast<SpawnStmt&>(stmt)); return;
    case StmtKind::Parallel: lowerParallel(static_cast<ParallelStmt&>(stmt)); return;
    case StmtKind::Destructure: lowerDestructure(static_cast<StmtDestructure&>(stmt)); return;
    default: KVOR_UNREACHABLE("statement kind without a lowering");
  }
}

void HirLowering::lowerIf(IfStmt& stmt) {
  auto out = std::make_unique<HirIf>();
  out->line = stmt.line;
  out->cond = stmt.cond ? lowerExpr(*stmt.cond) : makeBoolLit(false, boolType());
  out->thenBlock = stmt.thenStmt ? lowerStmtAsBlock(*stmt.thenStmt) : std::make_unique<HirBlock>();
  if (stmt.elseStmt) out->elseBlock = lowerStmtAsBlock(*stmt.elseStmt);
  currentList->push_back(std::move(out));
}

void HirLowering::lowerExprStmt(ExprStmt& stmt) {
  if (!stmt.expr) return;
  auto out = std::make_unique<HirExprStmt>();
  out->expr = lowerExpr(*stmt.expr);
  out->line = stmt.line;
  currentList->push_back(std::move(out));
}

// One HIR declaration per declared name, in order.
void HirLowering::lowerVarDecl(StmtVarDecl& stmt) {
  for (auto& v : stmt.decls) {
    if (!v) continue;
    auto d = std::make_unique<HirVarDecl>();
    d->line = stmt.line;
    d->name = v->name;
    d->type = v->type;
    if (v->init) d->init = lowerExpr(*v->init);
    d->policy = v->policy;
    d->isAtomic = v->isAtomic;
    d->ctorArg = v->ctorArg;
    d->isTempSlot = false;
    currentList->push_back(std::move(d));
  }
}

void HirLowering::lowerPanic(PanicStmt& stmt) {
  auto out = std::make_unique<HirPanic>();
  out->message = stmt.message ? lowerExpr(*stmt.message) : makeNullLit(Type(TypeKind::String));
  out->line = stmt.line;
  currentList->push_back(std::move(out));
}

void HirLowering::lowerAssert(AssertStmt& stmt) {
  auto out = std::make_unique<HirAssert>();
  out->assertLine = stmt.line;
  out->cond = stmt.cond ? lowerExpr(*stmt.cond) : makeBoolLit(true, boolType());
  currentList->push_back(std::move(out));
}

void HirLowering::lowerTryStmt(TryStmt& stmt) {
  auto out = std::make_unique<HirTry>();
  out->line = stmt.line;
  out->body = stmt.tryBlock ? lowerStmtAsBlock(*stmt.tryBlock) : std::make_unique<HirBlock>();
  out->hasCatch = stmt.hasCatch;
  out->catchType = stmt.catchType;
  out->catchName = stmt.catchName;
  if (stmt.catchBlock) out->handler = lowerStmtAsBlock(*stmt.catchBlock);
  currentList->push_back(std::move(out));
}

void HirLowering::lowerThrow(ThrowStmt& stmt) {
  auto out = std::make_unique<HirThrow>();
  out->line = stmt.line;
  out->value = lowerOrNull(stmt.value);
  currentList->push_back(std::move(out));
}

void HirLowering::lowerLock(LockStmt& stmt) {
  auto out = std::make_unique<HirLock>();
  out->line = stmt.line;
  out->lockExpr = lowerOrNull(stmt.lockExpr);
  out->body = stmt.body ? lowerBlock(*stmt.body) : std::make_unique<HirBlock>();
  currentList->push_back(std::move(out));
}

void HirLowering::lowerSpawnStmt(SpawnStmt& stmt) {
  auto out = std::make_unique<HirSpawn>();
  out->line = stmt.line;
  out->body = stmt.body ? lowerTaskBody(*stmt.body, voidType()) : std::make_unique<HirBlock>();
  out->captures = stmt.captures;
  currentList->push_back(std::move(out));
}

// Each branch becomes a block of its own; the captures the analyser found go with it.
void HirLowering::lowerParallel(ParallelStmt& stmt) {
  auto out = std::make_unique<HirParallel>();
  out->line = stmt.line;
  out->deterministic = stmt.deterministic;
  out->branchCaptures = stmt.branchCaptures;
  for (auto& b : stmt.branches) out->branches.push_back(b ? lowerStmtAsBlock(*b) : std::make_unique<HirBlock>());
  currentList->push_back(std::move(out));
}

// A loop condition that needs statements is tested inside the loop, so those statements
// run again before every test.
void HirLowering::lowerWhile(WhileStmt& stmt) {
  std::vector<HirStmtPtr> scratch;
  HirExprPtr cond = stmt.cond ? lowerInto(*stmt.cond, scratch) : makeBoolLit(true, boolType());
  ++loopDepth;
  auto body = stmt.body ? lowerStmtAsBlock(*stmt.body) : std::make_unique<HirBlock>();
  --loopDepth;
  auto loop = std::make_unique<HirWhile>();
  loop->line = stmt.line;
  if (scratch.empty()) {
    loop->cond = std::move(cond);
    loop->body = std::move(body);
  } else {
    loop->cond = makeBoolLit(true, boolType());
    loop->body = std::make_unique<HirBlock>();
    for (auto& s : scratch) loop->body->stmts.push_back(std::move(s));
    loop->body->stmts.push_back(makeBreakUnless(std::move(cond)));
    loop->body->stmts.push_back(std::move(body));
  }
  currentList->push_back(std::move(loop));
}

// A do-while whose condition needs statements becomes a loop that evaluates the
// condition at its top from the second round on; `continue` still reaches the test.
void HirLowering::lowerDoWhile(DoWhileStmt& stmt) {
  ++loopDepth;
  auto body = stmt.body ? lowerStmtAsBlock(*stmt.body) : std::make_unique<HirBlock>();
  --loopDepth;
  std::vector<HirStmtPtr> scratch;
  HirExprPtr cond = stmt.cond ? lowerInto(*stmt.cond, scratch) : makeBoolLit(false, boolType());
  if (scratch.empty()) {
    auto loop = std::make_unique<HirDoWhile>();
    loop->line = stmt.line;
    loop->cond = std::move(cond);
    loop->body = std::move(body);
    currentList->push_back(std::move(loop));
    return;
  }
  const std::string first = newTemp();
  auto outer = std::make_unique<HirBlock>();
  outer->stmts.push_back(makeTempDecl(first, boolType(), makeBoolLit(true, boolType())));
  auto test = std::make_unique<HirIf>();
  test->cond = makeNot(makeVar(first, boolType()), boolType());
  test->thenBlock = std::make_unique<HirBlock>();
  for (auto& s : scratch) test->thenBlock->stmts.push_back(std::move(s));
  test->thenBlock->stmts.push_back(makeBreakUnless(std::move(cond)));
  auto loop = std::make_unique<HirWhile>();
  loop->line = stmt.line;
  loop->cond = makeBoolLit(true, boolType());
  loop->body = std::make_unique<HirBlock>();
  loop->body->stmts.push_back(std::move(test));
  loop->body->stmts.push_back(
      makeExprStmt(makeAssign(makeVar(first, boolType()), makeBoolLit(false, boolType()), boolType())));
  loop->body->stmts.push_back(std::move(body));
  outer->stmts.push_back(std::move(loop));
  currentList->push_back(std::move(outer));
}

void HirLowering::lowerFor(ForStmt& stmt) {
  auto loop = std::make_unique<HirFor>();
  loop->line = stmt.line;
  ++loopDepth;
  if (stmt.init) {
    auto init = lowerStmtAsBlock(*stmt.init);
    if (init->stmts.size() == 1) {
      loop->init = std::move(init->stmts.front());
    } else {
      // Its declarations belong to the loop: they must stay visible to the condition,
      // the step and the body.
      init->scoped = false;
      loop->init = std::move(init);
    }
  }
  std::vector<HirStmtPtr> condScratch;
  std::vector<HirStmtPtr> stepScratch;
  HirExprPtr cond = stmt.cond ? lowerInto(*stmt.cond, condScratch) : nullptr;
  HirExprPtr step = stmt.step ? lowerInto(*stmt.step, stepScratch) : nullptr;
  auto body = stmt.body ? lowerStmtAsBlock(*stmt.body) : std::make_unique<HirBlock>();
  --loopDepth;

  if (condScratch.empty() && stepScratch.empty()) {
    loop->cond = std::move(cond);
    loop->step = std::move(step);
    loop->body = std::move(body);
    currentList->push_back(std::move(loop));
    return;
  }

  auto inner = std::make_unique<HirBlock>();
  std::string first;
  if (!stepScratch.empty()) {
    // The step runs at the top of every round but the first, so `continue` reaches it.
    first = newTemp();
    auto stepIf = std::make_unique<HirIf>();
    stepIf->cond = makeNot(makeVar(first, boolType()), boolType());
    stepIf->thenBlock = std::make_unique<HirBlock>();
    for (auto& s : stepScratch) stepIf->thenBlock->stmts.push_back(std::move(s));
    stepIf->thenBlock->stmts.push_back(makeExprStmt(std::move(step)));
    inner->stmts.push_back(std::move(stepIf));
    inner->stmts.push_back(
        makeExprStmt(makeAssign(makeVar(first, boolType()), makeBoolLit(false, boolType()), boolType())));
  } else {
    loop->step = std::move(step);
  }
  for (auto& s : condScratch) inner->stmts.push_back(std::move(s));
  if (cond) inner->stmts.push_back(makeBreakUnless(std::move(cond)));
  inner->stmts.push_back(std::move(body));
  loop->body = std::move(inner);

  if (first.empty()) {
    currentList->push_back(std::move(loop));
    return;
  }
  auto outer = std::make_unique<HirBlock>();
  outer->stmts.push_back(makeTempDecl(first, boolType(), makeBoolLit(true, boolType())));
  outer->stmts.push_back(std::move(loop));
  currentList->push_back(std::move(outer));
}

void HirLowering::lowerBreakOrContinue(int32_t line, bool isBreak) {
  const bool inSwitch = !switchDepths.empty() && switchDepths.back() == loopDepth;
  if (inSwitch) {
    const SwitchContext& ctx = switchContexts.back();
    if (isBreak) {
      if (!ctx.wrapped) {
        // The if-chain has no fall-through: the case just ends, and the break keeps
        // only its statement hook, so that a breakpoint on it stops in this case.
        currentList->push_back(makeLineMark(line));
        return;
      }
    } else {
      if (loopDepth == 0) return;
      if (ctx.wrapped && !ctx.continueFlag.empty()) {
        // Leave the switch first, then continue the loop around it.
        currentList->push_back(makeExprStmt(
            makeAssign(makeVar(ctx.continueFlag, boolType()), makeBoolLit(true, boolType()), boolType())));
        auto b = std::make_unique<HirBreak>();
        b->line = line;
        currentList->push_back(std::move(b));
        return;
      }
    }
  }
  if (isBreak) {
    auto b = std::make_unique<HirBreak>();
    b->line = line;
    currentList->push_back(std::move(b));
  } else {
    auto c = std::make_unique<HirContinue>();
    c->line = line;
    currentList->push_back(std::move(c));
  }
}

void HirLowering::lowerReturn(ReturnStmt& stmt) {
  const bool checksPost = bodyDepth == 0 && currentFunction && !currentFunction->ensureClauses.empty();
  if (!checksPost) {
    auto r = std::make_unique<HirReturn>();
    r->line = stmt.line;
    if (stmt.value) r->value = lowerExpr(*stmt.value);
    currentList->push_back(std::move(r));
    return;
  }
  auto block = std::make_unique<HirBlock>();
  block->line = stmt.line;
  {
    const ScopedRestore into(currentList, &block->stmts);
    Type valueType;
    if (stmt.value) {
      valueType = stmt.value->type;
      auto d = std::make_unique<HirVarDecl>();
      d->line = stmt.line;
      d->name = "result";
      d->type = valueType;
      d->init = lowerExpr(*stmt.value);
      d->policy = MemoryPolicy::Stack;
      d->isTempSlot = false;
      currentList->push_back(std::move(d));
    }
    for (auto& cond : currentFunction->ensureClauses) {
      if (!cond) continue;
      auto a = std::make_unique<HirAssert>();
      a->cond = lowerExpr(*cond);
      a->assertLine = cond->line;
      currentList->push_back(std::move(a));
    }
    auto r = std::make_unique<HirReturn>();
    r->line = stmt.line;
    if (stmt.value) r->value = makeVar("result", valueType);
    currentList->push_back(std::move(r));
  }
  currentList->push_back(std::move(block));
}

void HirLowering::lowerSwitch(SwitchStmt& stmt) {
  auto outer = std::make_unique<HirBlock>();
  SwitchContext ctx;
  HirStmtPtr chain;
  {
    const ScopedRestore into(currentList, &outer->stmts);
    const Type subjectType = stmt.subject ? stmt.subject->type : int64Type();
    const std::string s = newTemp();
    outer->stmts.push_back(makeTempDecl(s, subjectType, stmt.subject ? lowerExpr(*stmt.subject) : makeIntLit(0, subjectType)));
    // The subject is taken on the switch's line: its statement hook stands there.
    outer->stmts.back()->line = stmt.line;

    // A case that a break may end early runs inside a loop of one round, which the break
    // leaves; a continue of the loop around the switch then goes out through a flag.
    for (const auto& c : stmt.cases) ctx.wrapped = ctx.wrapped || caseLeavesEarly(c.stmts);
    ctx.wrapped = ctx.wrapped || caseLeavesEarly(stmt.defaultStmts);
    if (ctx.wrapped && loopDepth > 0) {
      bool continues = reachesOutList(stmt.defaultStmts, StmtKind::Continue);
      for (const auto& c : stmt.cases) continues = continues || reachesOutList(c.stmts, StmtKind::Continue);
      if (continues) {
        ctx.continueFlag = newTemp();
        outer->stmts.push_back(makeTempDecl(ctx.continueFlag, boolType(), makeBoolLit(false, boolType())));
      }
    }
    const ScopedPush loopOfSwitch(switchDepths, loopDepth);
    const ScopedPush context(switchContexts, ctx);

    auto lowerList = [&](std::vector<StmtPtr>& stmts) {
      auto block = std::make_unique<HirBlock>();
      const ScopedRestore into(currentList, &block->stmts);
      for (auto& st : stmts) {
        if (st) lowerStmt(*st);
      }
      return block;
    };

    if (!stmt.cases.empty()) {
      // Cases are lowered from the last to the first, then the default statements.
      std::vector<std::unique_ptr<HirIf>> ifs(stmt.cases.size());
      for (size_t i = stmt.cases.size(); i-- > 0;) {
        auto& c = stmt.cases[i];
        auto test = std::make_unique<HirIf>();
        // Stacked labels share the body: the value equals any of them.
        for (const int64_t value : c.values) {
          HirExprPtr equal = makeBinary(BinaryOp::Eq, makeVar(s, subjectType), makeIntLit(value, subjectType), boolType());
          test->cond = test->cond ? makeBinary(BinaryOp::LogicalOr, std::move(test->cond), std::move(equal), boolType())
                                  : std::move(equal);
        }
        test->thenBlock = lowerList(c.stmts);
        ifs[i] = std::move(test);
      }
      ifs.back()->elseBlock = lowerList(stmt.defaultStmts);
      for (size_t i = ifs.size() - 1; i > 0; --i) ifs[i - 1]->elseBlock = std::move(ifs[i]);
      chain = std::move(ifs.front());
    } else if (!stmt.defaultStmts.empty()) {
      chain = lowerList(stmt.defaultStmts);
    }
  }

  if (chain) {
    if (ctx.wrapped) {
      auto once = std::make_unique<HirDoWhile>();
      once->cond = makeBoolLit(false, boolType());
      once->body = makeBlock(std::move(chain));
      outer->stmts.push_back(std::move(once));
      if (!ctx.continueFlag.empty()) {
        // Continue the loop; from inside an enclosing switch that may leave early,
        // through that switch's own flag.
        auto again = std::make_unique<HirIf>();
        again->cond = makeVar(ctx.continueFlag, boolType());
        again->thenBlock = std::make_unique<HirBlock>();
        {
          const ScopedRestore into(currentList, &again->thenBlock->stmts);
          lowerBreakOrContinue(stmt.line, false);
        }
        outer->stmts.push_back(std::move(again));
      }
    } else {
      outer->stmts.push_back(std::move(chain));
    }
  }
  currentList->push_back(std::move(outer));
}

void HirLowering::lowerForeach(ForeachStmt& stmt) {
  if (stmt.isParallel) {
    auto out = std::make_unique<HirParallelForeach>();
    out->line = stmt.line;
    out->varName = stmt.varName;
    out->varType = stmt.varType;
    out->iterable = lowerOrNull(stmt.iterable);
    ++loopDepth;
    out->body = stmt.body ? lowerStmtAsBlock(*stmt.body) : std::make_unique<HirBlock>();
    --loopDepth;
    out->batchSize = stmt.batchSize;
    currentList->push_back(std::move(out));
    return;
  }
  if (!stmt.iterable) return;
  const Type collType = stmt.iterable->type;
  const bool isList = collType.kind != TypeKind::Array;
  const Type itemType = stmt.varType;
  const std::string tc = newTemp();
  const std::string tn = isList ? newTemp() : std::string();
  const std::string ti = newTemp();

  auto outer = std::make_unique<HirBlock>();
  {
    const ScopedRestore into(currentList, &outer->stmts);
    HirExprPtr coll = lowerExpr(*stmt.iterable);
    outer->stmts.push_back(makeTempDecl(tc, collType, std::move(coll)));
    if (isList) {
      std::vector<HirExprPtr> args;
      args.push_back(makeVar(tc, collType));
      // A foreach over a null list is a run-time error at the loop's line.
      auto length = makeBuiltinCall(Builtin::ListLen, args, int64Type());
      length->qualName = "foreach";
      length->constValue = stmt.line;
      outer->stmts.push_back(makeTempDecl(tn, int64Type(), std::move(length)));
    }
    outer->stmts.push_back(makeTempDecl(ti, int64Type(), makeIntLit(0, int64Type())));

    auto loop = std::make_unique<HirFor>();
    HirExprPtr limit = isList ? HirExprPtr(makeVar(tn, int64Type()))
                              : HirExprPtr(makeIntLit(static_cast<int64_t>(collType.count), int64Type()));
    loop->cond = makeBinary(BinaryOp::Lt, makeVar(ti, int64Type()), std::move(limit), boolType());
    auto step = makeAssign(makeVar(ti, int64Type()), makeIntLit(1, int64Type()), int64Type());
    step->op = AssignOp::AddAssign;
    loop->step = std::move(step);

    auto body = std::make_unique<HirBlock>();
    // The loop's own statements go into its body (the guard above restores the caller's list).
    currentList = &body->stmts;
    auto element = std::make_unique<HirIndex>();
    element->type = itemType;
    element->index = makeVar(ti, int64Type());
    if (isList) {
      std::vector<HirExprPtr> args;
      args.push_back(makeVar(tc, collType));
      element->object = makeBuiltinCall(Builtin::ListData, args, ptrType());
      element->isForeachAccess = true;
    } else {
      element->object = makeVar(tc, collType);
    }
    // A struct item is the loop's own copy, as `P p = xs[i];` is: writing its fields
    // leaves the collection as it was.
    body->stmts.push_back(makeSourceTempDecl(stmt.varName, itemType, storedValue(std::move(element))));
    ++loopDepth;
    if (stmt.body) lowerStmt(*stmt.body);
    --loopDepth;
    loop->body = std::move(body);
    outer->stmts.push_back(std::move(loop));
  }
  currentList->push_back(std::move(outer));
}

void HirLowering::lowerDestructure(StmtDestructure& stmt) {
  // Each destructuring of a function gets its own tuple variable, so two of them in one
  // block never declare the same name twice.
  ++destructureCount;
  const std::string tuple = destructureCount == 1 ? std::string("__dtup") : "__dtup" + std::to_string(destructureCount);
  const Type& u = stmt.type;
  auto d = std::make_unique<HirVarDecl>();
  d->line = stmt.line;
  d->name = tuple;
  d->type = u;
  d->policy = MemoryPolicy::Stack;
  d->init = stmt.init ? lowerExpr(*stmt.init) : makeNullLit(u);
  currentList->push_back(std::move(d));
  for (size_t i = 0; i < stmt.names.size(); ++i) {
    const Type elem = i < u.elems.size() ? u.elems[i] : Type();
    auto slot = std::make_unique<HirMember>();
    slot->type = elem;
    slot->object = makeVar(tuple, u);
    slot->fieldOffset = static_cast<int64_t>(8 * i);
    slot->hasFieldOffset = true;
    if (stmt.isDeclaration) {
      auto v = std::make_unique<HirVarDecl>();
      v->line = stmt.line;
      v->name = stmt.names[i];
      v->type = elem;
      v->policy = MemoryPolicy::Stack;
      v->init = std::move(slot);
      currentList->push_back(std::move(v));
    } else {
      auto e = makeExprStmt(makeAssign(makeVar(stmt.names[i], elem), std::move(slot), elem));
      e->line = stmt.line;
      currentList->push_back(std::move(e));
    }
  }
}

std::unique_ptr<HirBlock> HirLowering::lowerTaskBody(BlockStmt& body, const Type& returnType) {
  // A task or lambda body is a function of its own: loops, switches and postconditions
  // of the enclosing function do not reach into it.
  const ScopedRestore loops(loopDepth, 0);
  const ScopedRestore switches(switchDepths, {});
  const ScopedRestore contexts(switchContexts, {});
  const ScopedRestore depth(bodyDepth, bodyDepth + 1);
  const ScopedPush returns(bodyReturnTypes, returnType);
  return lowerBlock(body);
}

}  // namespace kvor
