// Lifted bodies: synthetic declarations of lambda and task functions, the task body of a
// parallel foreach, and the whole-program question whether tasks are started at all.
#include "middle/lifted_bodies.h"

#include <set>
#include <utility>

#include "middle/hir_build.h"
#include "middle/hir_walk.h"

namespace kvor {

namespace {

// A named local of the task body: unlike a lowering temporary it is default-initialised
// and visible to the debugger.
std::unique_ptr<HirVarDecl> declare(const std::string& name, const Type& type, HirExprPtr init) {
  auto d = std::make_unique<HirVarDecl>();
  d->name = name;
  d->type = type;
  d->init = std::move(init);
  d->policy = MemoryPolicy::Stack;
  return d;
}

// Names of variables that the statements read or write (lambda and spawn bodies aside;
// spawn and parallel statements are not entered).
void collectNames(const HirExpr* e, std::set<std::string>& out) {
  // The child walks hand over empty slots too, such as a return without a value, so null ends the
  // recursion here.
  if (e == nullptr) return;
  switch (e->kind) {
    case HirExprKind::Var: {
      const auto* v = static_cast<const HirVar*>(e);
      if (!v->isGlobal && !v->isConst) out.insert(v->name);
      return;
    }
    case HirExprKind::Lambda:
      // The walk does not enter a lambda's body, so its capture list stands in for what the body
      // takes from the surrounding scope. Without it, a variable used only inside the lambda would
      // be missing from the result.
      for (const auto& c : static_cast<const HirLambda*>(e)->captures) out.insert(c.name);
      return;
    case HirExprKind::SpawnExpr:
      for (const auto& c : static_cast<const HirSpawnExpr*>(e)->captures) out.insert(c.name);
      return;
    default:
      forEachChildExpr(*e, [&](const HirExprPtr& x) { collectNames(x.get(), out); });
      return;
  }
}

// Names declared inside the statements are collected along with outer ones, since no scope is
// tracked. The caller has to filter the result against its own locals.
void collectNamesInStmt(const HirStmt& s, std::set<std::string>& out) {
  if (s.kind == HirStmtKind::Spawn || s.kind == HirStmtKind::Parallel) return;
  forEachStmtExpr(s, [&](const HirExprPtr& x) { collectNames(x.get(), out); });
  forEachChildStmt(s, [&](const HirStmt& child) { collectNamesInStmt(child, out); });
}

// Declared ahead because the two searches call each other: statements hold expressions, and a
// lambda expression holds statements.
bool exprSpawns(const HirExpr* e);

bool stmtSpawns(const HirStmt& s) {
  if (s.kind == HirStmtKind::Spawn || s.kind == HirStmtKind::ParallelForeach) return true;
  // A deterministic parallel statement does not count by itself, but falls through so that its
  // branches are searched: a spawn nested in one still gives true.
  if (s.kind == HirStmtKind::Parallel && !static_cast<const HirParallel&>(s).deterministic) return true;
  bool found = false;
  // Once found is true the short circuit stops further recursion, although the walk still visits
  // the remaining slots.
  forEachStmtExpr(s, [&](const HirExprPtr& x) { found = found || exprSpawns(x.get()); });
  forEachChildStmt(s, [&](const HirStmt& child) { found = found || stmtSpawns(child); });
  return found;
}

bool exprSpawns(const HirExpr* e) {
  if (e == nullptr) return false;
  if (e->kind == HirExprKind::SpawnExpr) return true;
  if (e->kind == HirExprKind::Call && static_cast<const HirCall*>(e)->callKind == HirCallKind::Async) return true;
  if (e->kind == HirExprKind::Lambda) {
    // forEachChildExpr treats a lambda as having no operands, so its body is searched here
    // explicitly. A lambda that spawns counts even if nothing shows that it is called.
    const HirBlock* body = static_cast<const HirLambda*>(e)->body.get();
    if (body != nullptr && stmtSpawns(*body)) return true;
  }
  bool found = false;
  forEachChildExpr(*e, [&](const HirExprPtr& x) { found = found || exprSpawns(x.get()); });
  return found;
}

}  // namespace

std::unique_ptr<FunctionDecl> makeLambdaDecl(const std::string& name, const std::vector<HirParam>& params,
                                             const Type& returnType, const std::vector<Capture>& captures) {
  auto decl = std::make_unique<FunctionDecl>();
  decl->name = name;
  decl->module = "lambda";
  decl->isLambda = true;
  decl->hasReturnType = true;
  decl->returnType = returnType;
  for (const HirParam& p : params) {
    auto param = std::make_unique<Param>();
    param->type = p.type;
    param->name = p.name;
    decl->params.push_back(std::move(param));
  }
  decl->captures = captures;
  return decl;
}

std::string liftedFrameName(const std::string& enclosing, bool isTask, int32_t line) {
  const std::string function = enclosing.substr(0, enclosing.find(" ["));
  // A line of 0 or below counts as unknown and is left out of the text.
  std::string place = std::string(isTask ? "spawn" : "lambda") + (line > 0 ? " linha " + std::to_string(line) : "");
  return function.empty() ? place : function + " [" + place + "]";
}

std::unique_ptr<FunctionDecl> makeTaskDecl(const std::string& name, const std::vector<Capture>& captures,
                                           const std::string& taskTypeText) {
  auto decl = std::make_unique<FunctionDecl>();
  decl->name = name;
  decl->module = "spawn";
  decl->isTask = true;
  decl->hasReturnType = true;
  decl->returnType = Type(TypeKind::Void, 64);
  decl->captures = captures;
  decl->taskTypeText = taskTypeText;
  return decl;
}

// Builds the loop one task runs over its share of the collection, and consumes the statement's
// body in doing so. Names must be collected before the statements are moved out, because
// afterwards the body is empty.
ParallelForeachPart liftParallelForeachBody(HirParallelForeach& stmt) {
  ParallelForeachPart part;
  part.collectionType = stmt.iterable ? stmt.iterable->type : Type(TypeKind::List);
  const Type& collType = part.collectionType;
  part.isList = collType.kind == TypeKind::List;
  part.batch = stmt.batchSize;
  // A batch size of 0 or less selects strided parts: with __p = 1 and __step = 4 a task visits 1,
  // 5, 9 and so on. In a batch, __start = 8 and __count = 4 visit 8 to 11.
  part.batched = part.batch >= 1;
  part.firstName = part.batched ? "__start" : "__p";
  part.secondName = part.batched ? "__count" : "__step";

  std::set<std::string> names;
  if (stmt.body) collectNamesInStmt(*stmt.body, names);
  // The loop variable is declared inside the lifted loop, so it must not be requested from the
  // enclosing function.
  names.erase(stmt.varName);
  for (const std::string& name : names) {
    if (name.rfind("__", 0) != 0) part.outerNames.push_back(name);
  }

  auto block = newHirBlock();
  // The length is read once, before the loop, so the bound stays fixed for this task even if the
  // statements change the list.
  if (!part.batched && part.isList) {
    auto length = std::make_unique<HirMember>();
    length->object = makeVar("__coll", collType);
    length->member = "Length";
    length->isListLength = true;
    length->type = int64Type();
    block->stmts.push_back(declare("__n", int64Type(), std::move(length)));
  }
  auto loop = std::make_unique<HirFor>();
  loop->init = declare("__j", int64Type(), makeVar(part.firstName, int64Type()));
  HirExprPtr bound;
  if (part.batched) {
    // This bound is not checked against the collection's length; whoever supplies __start and
    // __count must keep their sum within it.
    bound = makeBinary(BinaryOp::Add, makeVar("__start", int64Type()), makeVar("__count", int64Type()), int64Type());
  } else if (part.isList) {
    bound = makeVar("__n", int64Type());
  } else {
    // A negative count becomes a bound of 0, so the loop runs no iterations.
    bound = makeIntLit(collType.count < 0 ? 0 : collType.count, int64Type());
  }
  loop->cond = makeBinary(BinaryOp::Lt, makeVar("__j", int64Type()), std::move(bound), boolType());
  if (part.batched) {
    auto inc = std::make_unique<HirUnary>();
    inc->op = UnaryOp::PostIncrement;
    inc->operand = makeVar("__j", int64Type());
    inc->type = int64Type();
    loop->step = std::move(inc);
  } else {
    // The stride has to be positive: with __step = 0 the index would never advance and the loop
    // would not end.
    loop->step = makeAssign(
        makeVar("__j", int64Type()),
        makeBinary(BinaryOp::Add, makeVar("__j", int64Type()), makeVar("__step", int64Type()), int64Type()),
        int64Type());
  }
  loop->body = newHirBlock();
  auto element = std::make_unique<HirIndex>();
  element->object = makeVar("__coll", collType);
  element->index = makeVar("__j", int64Type());
  element->type = stmt.varType;
  // The element declaration goes in first, since the statements moved in after it read the
  // variable. Being inside the loop body, it is initialised anew for each index.
  loop->body->stmts.push_back(declare(stmt.varName, stmt.varType, std::move(element)));
  if (stmt.body) {
    for (auto& s : stmt.body->stmts) loop->body->stmts.push_back(std::move(s));
    // Moving leaves null pointers in the vector; clearing it makes the old body a properly empty
    // block for later walks.
    stmt.body->stmts.clear();
  }
  block->stmts.push_back(std::move(loop));
  part.body = std::move(block);
  return part;
}

bool hirBodySpawnsTasks(const HirBlock& body) { return stmtSpawns(body); }

// Stops at the first function that starts a task, and passes over functions without a body.
bool hirProgramSpawnsTasks(const std::vector<HirFunction>& functions) {
  for (const HirFunction& f : functions) {
    if (f.body && stmtSpawns(*f.body)) return true;
  }
  return false;
}

}  // namespace kvor
