// Tasks and parallel regions of the syntax tree: spawned blocks and parallel branches are
// lifted into task declarations generated after the other functions; the spawning code
// packs the captures into an environment (emitSpawnCall, shared with the HIR path) and
// starts the task. A parallel region or parallel foreach waits for exactly the tasks it
// started, and whether the program spawns at all is decided once over every body.
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "x64/ast_walk.h"
#include "x64/codegen.h"
#include "x64/table_calls.h"

namespace kvor {

namespace {

// Turns spawned blocks, parallel branches and parallel foreach loops into separate task functions
// plus the code that starts and joins them. The gen methods move the body out of its statement
// node, hand it to liftTask, which queues the new declaration, and then emit the start sequence
// for that declaration. A parallel foreach first has its loop rebuilt as new syntax tree by
// chunkBody. Expressions built that way get their types set by hand, because the generators read
// types off the nodes. Moving a body empties the original node, so whatever must be learned from
// it, such as the names it uses, has to be read beforehand.
Type intType() { return Type(TypeKind::Int, 64); }

std::unique_ptr<IdentExpr> ident(const std::string& name, const Type& type) {
  auto e = std::make_unique<IdentExpr>();
  e->name = name;
  e->type = type;
  return e;
}

std::unique_ptr<BinaryExpr> binary(int32_t op, ExprPtr lhs, ExprPtr rhs, const Type& type) {
  auto e = std::make_unique<BinaryExpr>();
  e->op = op;
  e->lhs = std::move(lhs);
  e->rhs = std::move(rhs);
  e->type = type;
  return e;
}

// One local declaration of the chunk body, in a statement of its own.
std::unique_ptr<StmtVarDecl> declare(const std::string& name, const Type& type, ExprPtr init, int32_t line) {
  auto d = std::make_unique<VarDecl>();
  d->name = name;
  d->type = type;
  d->hasType = true;
  d->policy = MemoryPolicy::Stack;
  d->init = std::move(init);
  d->line = line;
  auto s = std::make_unique<StmtVarDecl>();
  s->line = line;
  s->decls.push_back(std::move(d));
  return s;
}

// The body of one part of a parallel foreach:
//   [int __n = __coll.Length;]  for (int __j = first; __j < bound; step) { T v = __coll[__j]; body }
std::unique_ptr<BlockStmt> chunkBody(ForeachStmt* stmt, bool isList, int64_t arrayLength, bool batched) {
  // Without batches a part strides through the collection: with __p = 1, __step = 4 and 10
  // elements it takes 1, 5 and 9. With batches it takes one contiguous run: __start = 20 and
  // __count = 10 give 20 to 29.
  const Type collType = stmt->iterable->type;
  const int32_t line = stmt->line;
  auto block = std::make_unique<BlockStmt>();
  block->line = line;
  // The length is read once, before the loop, so a list that changes size while the part runs does
  // not move the loop's bound.
  if (!batched && isList) {
    auto length = std::make_unique<MemberExpr>();
    length->object = ident("__coll", collType);
    length->member = "Length";
    length->isListLength = true;
    length->type = intType();
    block->stmts.push_back(declare("__n", intType(), std::move(length), line));
  }
  auto loop = std::make_unique<ForStmt>();
  loop->line = line;
  loop->init = declare("__j", intType(), ident(batched ? "__start" : "__p", intType()), line);
  ExprPtr bound;
  if (batched) {
    // The loop does not compare this sum with the collection's length, so the count passed in must
    // already fit a shorter last batch.
    bound = binary(BinaryOp::Add, ident("__start", intType()), ident("__count", intType()), intType());
  } else if (isList) {
    bound = ident("__n", intType());
  } else {
    // A fixed array's length is known while compiling and becomes a literal; a length of 0 makes
    // the strict comparison below fail at once.
    auto length = std::make_unique<IntLitExpr>();
    length->value = arrayLength;
    length->type = intType();
    bound = std::move(length);
  }
  loop->cond = binary(BinaryOp::Lt, ident("__j", intType()), std::move(bound), Type(TypeKind::Bool, 8));
  if (batched) {
    auto step = std::make_unique<UnaryExpr>();
    step->op = UnaryOp::PostIncrement;
    step->operand = ident("__j", intType());
    step->type = intType();
    loop->step = std::move(step);
  } else {
    auto step = std::make_unique<AssignExpr>();
    step->op = AssignOp::Assign;
    step->target = ident("__j", intType());
    step->value = binary(BinaryOp::Add, ident("__j", intType()), ident("__step", intType()), intType());
    step->type = intType();
    loop->step = std::move(step);
  }
  auto body = std::make_unique<BlockStmt>();
  body->line = line;
  auto element = std::make_unique<IndexExpr>();
  element->object = ident("__coll", collType);
  element->index = ident("__j", intType());
  element->type = stmt->varType;
  element->line = line;
  // The element is declared inside the loop body, ahead of the user's statements, so each
  // iteration has its own variable, read by value from __coll.
  body->stmts.push_back(declare(stmt->varName, stmt->varType, std::move(element), line));
  if (stmt->body && stmt->body->kind == StmtKind::Block) {
    // The user's statements join the block that declares the element. Clearing the old list
    // afterwards removes the null pointers the moves leave behind.
    for (auto& s : static_cast<BlockStmt*>(stmt->body.get())->stmts) body->stmts.push_back(std::move(s));
    static_cast<BlockStmt*>(stmt->body.get())->stmts.clear();
  } else if (stmt->body) {
    body->stmts.push_back(std::move(stmt->body));
  }
  loop->body = std::move(body);
  block->stmts.push_back(std::move(loop));
  return block;
}

// Names the statement reads or writes, and the captures of the tasks it starts.
std::set<std::string> namesUsedIn(const Stmt* stmt) {
  // The walk stays out of lifted bodies, so a nested task contributes its capture list instead:
  // those are the values this function must hold to start it. The set is generous, as it also
  // takes in names that the statement declares for itself and then uses.
  std::set<std::string> names;
  AstVisitor visitor;
  visitor.expr = [&](const Expr* e) {
    if (e->kind == ExprKind::Ident) names.insert(static_cast<const IdentExpr*>(e)->name);
    if (e->kind == ExprKind::Spawn) {
      for (const Capture& c : static_cast<const SpawnExpr*>(e)->captures) names.insert(c.name);
    }
  };
  visitor.stmt = [&](const Stmt* s) {
    if (s->kind == StmtKind::Spawn) {
      for (const Capture& c : static_cast<const SpawnStmt*>(s)->captures) names.insert(c.name);
    } else if (s->kind == StmtKind::Parallel) {
      for (const auto& list : static_cast<const ParallelStmt*>(s)->branchCaptures) {
        for (const Capture& c : list) names.insert(c.name);
      }
    }
  };
  visitAstStmt(stmt, visitor);
  return names;
}

}  // namespace

// Takes ownership of the body and only queues the declaration; its code is generated later. A null
// body becomes an empty block, so the declaration has a body in either case.
FunctionDecl* Codegen::liftTask(std::unique_ptr<BlockStmt> body, const std::vector<Capture>& captures,
                                const std::string& taskTypeText) {
  FunctionDecl* decl = newTaskDecl(captures, taskTypeText);
  decl->body = body ? std::move(body) : std::make_unique<BlockStmt>();
  pendingAstFunctions.push_back(decl);
  return decl;
}

void Codegen::genSpawnStmt(SpawnStmt* stmt) {
  usesTasks = true;
  const FunctionDecl* task = liftTask(std::move(stmt->body), stmt->captures, "");
  emitSpawnCall(task, stmt->captures);
}

void Codegen::genSpawnExpr(SpawnExpr* expr) {
  usesTasks = true;
  // The task's type text depends only on whether the expression's type has an element type, that
  // is, whether the task yields a value.
  const FunctionDecl* task = liftTask(std::move(expr->body), expr->captures, expr->type.elem ? "task<T>" : "task<void>");
  emitSpawnCall(task, expr->captures);
}

void Codegen::genParallelStmt(ParallelStmt* stmt) {
  // Branches run in source order inside the current function, each in a scope of its own so that
  // its locals are not visible to the next. No task is started, hence usesTasks stays untouched.
  if (stmt->deterministic) {
    for (const auto& branch : stmt->branches) {
      scopes.emplace_back();
      genBlockStmts(branch.get());
      scopes.pop_back();
    }
    return;
  }
  usesTasks = true;
  // Only the branches started here are awaited, never the program's other tasks.
  static const std::vector<Capture> kNoCaptures;
  std::vector<int32_t> handles;
  for (size_t i = 0; i < stmt->branches.size(); ++i) {
    // The capture lists run parallel to the branches by index; a branch past their end gets the
    // shared empty list.
    const std::vector<Capture>& captures = i < stmt->branchCaptures.size() ? stmt->branchCaptures[i] : kNoCaptures;
    const FunctionDecl* task = liftTask(std::move(stmt->branches[i]), captures, "");
    emitSpawnCall(task, captures);
    // The task handle arrives in %rax, which the next spawn overwrites, so each one is kept in its
    // own frame slot until the join.
    handles.push_back(nextSlot++);
    emit(textOut, "movq %rax, ", frameSlotOperand(handles.back()));
  }
  // Waiting begins only after the last branch has started. Waiting inside the first loop would run
  // the branches one after another.
  for (int32_t h : handles) {
    emit(textOut, "movq ", frameSlotOperand(h), ", %rcx");
    emitTableCall(textOut, Builtin::TaskWait, lastMarkedLine);
  }
}

void Codegen::genParallelForeach(ForeachStmt* stmt) {
  usesTasks = true;
  const Type collType = stmt->iterable->type;
  const bool isList = collType.kind == TypeKind::List;
  // A negative count marks no usable fixed length and is taken as 0; for a list chunkBody ignores
  // this number and reads the length at run time.
  const int64_t arrayLength = collType.count < 0 ? 0 : collType.count;

  // Variables of the enclosing function that the body names travel by value; so does
  // `this`, which fields and methods named alone need.
  std::set<std::string> names = namesUsedIn(stmt->body.get());
  // The loop variable is declared inside the task itself, so an outer variable of the same name
  // must not be captured. This set has to be built before chunkBody moves the statements away.
  names.erase(stmt->varName);
  names.insert("this");
  const std::vector<Capture> extra = localCaptures(names);

  // Braced initialisers are evaluated left to right, so the three slots are numbered in the order
  // of the struct's fields.
  const ParallelParts parts{nextSlot++, nextSlot++, nextSlot++};
  genExpr(stmt->iterable.get());
  emitParallelPartCount(parts, isList, arrayLength, stmt->batchSize, stmt->line);

  const bool batched = stmt->batchSize >= 1;
  // These names must match the identifiers chunkBody writes. The three fixed captures come first
  // and the enclosing function's variables follow; emitParallelStartAndJoin is given only the
  // latter.
  std::vector<Capture> captures{{"__coll", collType},
                                {batched ? "__start" : "__p", intType()},
                                {batched ? "__count" : "__step", intType()}};
  captures.insert(captures.end(), extra.begin(), extra.end());
  const FunctionDecl* task = liftTask(chunkBody(stmt, isList, arrayLength, batched), captures, "");
  emitParallelStartAndJoin(parts, stmt->batchSize, extra, functionSymbol(task));
}

bool Codegen::astProgramSpawnsTasks() const {
  bool found = false;
  AstVisitor visitor;
  // Lifted bodies are searched too, so a spawn that appears only inside a lambda still counts.
  visitor.intoLiftedBodies = true;
  visitor.stmt = [&](const Stmt* s) {
    if (s->kind == StmtKind::Spawn) found = true;
    // A deterministic region does not count by itself, but the walk still enters its branches and
    // finds spawns there.
    if (s->kind == StmtKind::Parallel && !static_cast<const ParallelStmt*>(s)->deterministic) found = true;
    if (s->kind == StmtKind::Foreach && static_cast<const ForeachStmt*>(s)->isParallel) found = true;
  };
  visitor.expr = [&](const Expr* e) {
    if (e->kind == ExprKind::Spawn) found = true;
    if (e->kind == ExprKind::Call && static_cast<const CallExpr*>(e)->isAsyncCall) found = true;
  };
  for (const FunctionEntry& entry : semantic->functions) {
    // Entries without a declaration are skipped, and once one body has settled the answer the
    // remaining ones are not walked.
    if (entry.decl == nullptr || found) continue;
    visitAstStmt(entry.decl->body.get(), visitor);
  }
  return found;
}

}  // namespace kvor
