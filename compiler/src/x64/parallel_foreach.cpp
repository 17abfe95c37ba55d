// Parallel foreach: the index range of a list or fixed array is split into parts, one
// lifted task walks one part (strided over the worker count, or one contiguous batch),
// and the statement waits for exactly the tasks it started.
//
// Environment of one part (one word per capture of the lifted task, in this order):
//   0 the collection (list pointer or the array's address), 8 first index or start,
//   16 step or count, then the enclosing function's variables that the body names,
//   copied by value when the part starts.
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "x64/codegen.h"

namespace kvor {

namespace {

// Renders a number as decimal text for pasting into an assembler operand, so 24 becomes "24" and
// the caller adds any "$" or register part.
std::string num(int64_t value) { return std::to_string(value); }

Type int64Type() { return Type(TypeKind::Int, 64); }

// Builds a reference that carries just a name and a type. The task body below refers to its
// captures and its own locals this way, so the spelling must match a capture name or a declared
// local exactly.
std::unique_ptr<HirVar> varRef(const std::string& name, const Type& type) {
  auto v = std::make_unique<HirVar>();
  v->name = name;
  v->type = type;
  return v;
}

std::unique_ptr<HirIntLit> intLit(int64_t value) {
  auto lit = std::make_unique<HirIntLit>();
  lit->value = value;
  lit->type = int64Type();
  return lit;
}

// Takes ownership of both operands. The result type is passed in, not derived from them, because a
// comparison of two 64-bit integers has to be typed Bool.
std::unique_ptr<HirBinary> binary(int32_t op, HirExprPtr lhs, HirExprPtr rhs, const Type& type) {
  auto b = std::make_unique<HirBinary>();
  b->op = op;
  b->lhs = std::move(lhs);
  b->rhs = std::move(rhs);
  b->type = type;
  return b;
}

std::unique_ptr<HirVarDecl> declare(const std::string& name, const Type& type, HirExprPtr init) {
  auto d = std::make_unique<HirVarDecl>();
  d->name = name;
  d->type = type;
  d->init = std::move(init);
  d->policy = MemoryPolicy::Stack;
  return d;
}

// Names of variables that the statements read or write (lambda and spawn bodies aside).
void collectNames(const HirExpr* e, std::set<std::string>& out);

void collectNamesInBlock(const HirBlock* b, std::set<std::string>& out);

// Walks a statement and its nested blocks, adding names to the set without clearing it. A null
// statement adds nothing, so optional parts such as a missing else branch need no test at the
// call.
void collectNamesInStmt(const HirStmt* s, std::set<std::string>& out) {
  if (s == nullptr) return;
  switch (s->kind) {
    case HirStmtKind::Block:
      collectNamesInBlock(static_cast<const HirBlock*>(s), out);
      break;
    case HirStmtKind::VarDecl:
      // Only the initializer is searched; the declared name itself is not added. If the body uses
      // that name later it still enters the set, and the scope lookup in genHirParallelForeach
      // sorts it out.
      collectNames(static_cast<const HirVarDecl*>(s)->init.get(), out);
      break;
    case HirStmtKind::ExprStmt:
      collectNames(static_cast<const HirExprStmt*>(s)->expr.get(), out);
      break;
    case HirStmtKind::Return:
      collectNames(static_cast<const HirReturn*>(s)->value.get(), out);
      break;
    case HirStmtKind::If: {
      const auto* x = static_cast<const HirIf*>(s);
      collectNames(x->cond.get(), out);
      collectNamesInBlock(x->thenBlock.get(), out);
      // The else part goes through the statement walker, not the block walker, so it may be a
      // block or another If.
      collectNamesInStmt(x->elseBlock.get(), out);
      break;
    }
    case HirStmtKind::While:
      collectNames(static_cast<const HirWhile*>(s)->cond.get(), out);
      collectNamesInBlock(static_cast<const HirWhile*>(s)->body.get(), out);
      break;
    case HirStmtKind::DoWhile:
      collectNames(static_cast<const HirDoWhile*>(s)->cond.get(), out);
      collectNamesInBlock(static_cast<const HirDoWhile*>(s)->body.get(), out);
      break;
    case HirStmtKind::For: {
      const auto* x = static_cast<const HirFor*>(s);
      collectNamesInStmt(x->init.get(), out);
      collectNames(x->cond.get(), out);
      collectNames(x->step.get(), out);
      collectNamesInBlock(x->body.get(), out);
      break;
    }
    case HirStmtKind::Panic:
      collectNames(static_cast<const HirPanic*>(s)->message.get(), out);
      break;
    case HirStmtKind::Assert:
      collectNames(static_cast<const HirAssert*>(s)->cond.get(), out);
      break;
    case HirStmtKind::Throw:
      collectNames(static_cast<const HirThrow*>(s)->value.get(), out);
      break;
    case HirStmtKind::Try:
      collectNamesInBlock(static_cast<const HirTry*>(s)->body.get(), out);
      collectNamesInBlock(static_cast<const HirTry*>(s)->handler.get(), out);
      break;
    case HirStmtKind::Lock:
      collectNames(static_cast<const HirLock*>(s)->lockExpr.get(), out);
      collectNamesInBlock(static_cast<const HirLock*>(s)->body.get(), out);
      break;
    case HirStmtKind::ParallelForeach:
      // A nested parallel foreach is walked through as well: what its body needs from outside must
      // first reach the outer task, which will start the inner parts.
      collectNames(static_cast<const HirParallelForeach*>(s)->iterable.get(), out);
      collectNamesInBlock(static_cast<const HirParallelForeach*>(s)->body.get(), out);
      break;
    default:
      break;
  }
}

void collectNamesInBlock(const HirBlock* b, std::set<std::string>& out) {
  if (b == nullptr) return;
  for (const auto& s : b->stmts) collectNamesInStmt(s.get(), out);
}

// Recursive counterpart for expressions. Null is accepted, which covers a return without a value
// or a declaration without an initializer; expression kinds without a case add nothing.
void collectNames(const HirExpr* e, std::set<std::string>& out) {
  if (e == nullptr) return;
  switch (e->kind) {
    case HirExprKind::Var: {
      const auto* v = static_cast<const HirVar*>(e);
      // Globals and constants are left out here, so they never take a word in the environment.
      if (!v->isGlobal && !v->isConst) out.insert(v->name);
      return;
    }
    case HirExprKind::Member:
      collectNames(static_cast<const HirMember*>(e)->object.get(), out);
      return;
    case HirExprKind::Index:
      collectNames(static_cast<const HirIndex*>(e)->object.get(), out);
      collectNames(static_cast<const HirIndex*>(e)->index.get(), out);
      return;
    case HirExprKind::ArrayLit:
      for (const auto& x : static_cast<const HirArrayLit*>(e)->elements) collectNames(x.get(), out);
      return;
    case HirExprKind::TupleLit:
      for (const auto& x : static_cast<const HirTupleLit*>(e)->elements) collectNames(x.get(), out);
      return;
    case HirExprKind::Call:
      for (const auto& x : static_cast<const HirCall*>(e)->args) collectNames(x.get(), out);
      collectNames(static_cast<const HirCall*>(e)->callee.get(), out);
      return;
    case HirExprKind::Binary:
      collectNames(static_cast<const HirBinary*>(e)->lhs.get(), out);
      collectNames(static_cast<const HirBinary*>(e)->rhs.get(), out);
      return;
    case HirExprKind::Unary:
      collectNames(static_cast<const HirUnary*>(e)->operand.get(), out);
      return;
    case HirExprKind::Assign:
      collectNames(static_cast<const HirAssign*>(e)->target.get(), out);
      collectNames(static_cast<const HirAssign*>(e)->value.get(), out);
      return;
    case HirExprKind::Cast:
      collectNames(static_cast<const HirCast*>(e)->operand.get(), out);
      return;
    case HirExprKind::New:
      for (const auto& x : static_cast<const HirNew*>(e)->args) collectNames(x.get(), out);
      return;
    case HirExprKind::CellTag:
      collectNames(static_cast<const HirCellTag*>(e)->operand.get(), out);
      return;
    case HirExprKind::LoadAt:
      collectNames(static_cast<const HirLoadAt*>(e)->base.get(), out);
      return;
    case HirExprKind::OptCtor:
      collectNames(static_cast<const HirOptCtor*>(e)->value.get(), out);
      return;
    case HirExprKind::AwaitExpr:
      collectNames(static_cast<const HirAwaitExpr*>(e)->operand.get(), out);
      return;
    case HirExprKind::Lambda:
      // The capture list already names what the lambda takes from outside, so its body need not be
      // walked. The enclosing task must hold those variables to be able to build the lambda.
      for (const auto& c : static_cast<const HirLambda*>(e)->captures) out.insert(c.name);
      return;
    case HirExprKind::SpawnExpr:
      for (const auto& c : static_cast<const HirSpawnExpr*>(e)->captures) out.insert(c.name);
      return;
    default:
      return;
  }
}

}  // namespace

// Emits the code that splits the range, starts the parts and joins them, and lifts the loop body
// into a task function. Values that must survive a runtime call are kept in frame slots and
// reloaded, since calls may overwrite %rax, %rcx and %rdx.
void Codegen::genHirParallelForeach(HirParallelForeach* stmt) {
  usesTasks = true;
  const Type collType = stmt->iterable ? stmt->iterable->type : Type(TypeKind::List);
  const bool isList = collType.kind == TypeKind::List;
  const int32_t batch = stmt->batchSize;
  // A batch size of 1 or more selects contiguous batches; zero or a negative value selects
  // striding over the workers.
  const bool batched = batch >= 1;

  // Variables of the enclosing function that the body names travel by value.
  std::set<std::string> names;
  // This has to run before the body's statements are moved into the task loop further down, after
  // which the block is empty. The set is sorted, so the capture order is the same on each
  // compilation.
  collectNamesInBlock(stmt->body.get(), names);
  // The loop variable is declared inside the task from the current element, so it must not be
  // captured, even if the enclosing function has a variable of the same name.
  names.erase(stmt->varName);
  std::vector<Capture> extra;
  for (const std::string& name : names) {
    // Names starting with two underscores are kept out because the task's own captures and locals,
    // such as __coll and __j, use that prefix and would collide.
    if (name.rfind("__", 0) == 0) continue;
    const CodegenVar* var = lookupVar(name);
    // A name the enclosing scope does not know is a local of the body and needs no capture.
    if (var == nullptr || var->isGlobal) continue;
    extra.push_back(Capture{name, var->type});
  }

  // The collection is evaluated once; its value or address waits in a slot.
  const int32_t coll = nextSlot++;
  const int32_t N = nextSlot++;
  const int32_t C = nextSlot++;
  genHirExpr(stmt->iterable.get());
  emit(textOut, "movq %rax, " + frameSlotOperand(coll));
  if (isList) {
    emit(textOut, "movq %rax, %rcx");
    emitRuntimeCall("kvor_list_len");
  } else {
    // An array's length is known at compile time; a negative count is treated as zero elements.
    emit(textOut, "movq $" + num(collType.count < 0 ? 0 : collType.count) + ", %rax");
  }
  emit(textOut, "movq %rax, " + frameSlotOperand(N));
  if (!batched) {
    emitRuntimeCall("kvor_worker_count");
    // The element count is loaded after the call, because %rcx does not survive it.
    emit(textOut, "movq " + frameSlotOperand(N) + ", %rcx");
    emit(textOut, "cmpq %rcx, %rax");
    // The part count is the smaller of workers and elements, but at least 1. With 8 workers, 3
    // elements give 3 parts, and 0 elements give 1 part whose loop ends at once.
    emit(textOut, "cmovg %rcx, %rax");
    emit(textOut, "testq %rax, %rax");
    const std::string positive = newLabel("pf_gt0");
    emit(textOut, "jg " + positive);
    emit(textOut, "movq $1, %rax");
    emit(textOut, positive + ":");
  } else {
    // Rounds the division up: 10 elements in batches of 4 give (10 + 3) / 4 = 3 parts. For 0
    // elements the result is 3 / 4 = 0, so no task is started.
    emit(textOut, "addq $" + num(batch - 1) + ", %rax");
    emit(textOut, "movq $" + num(batch) + ", %rcx");
    // idivq divides the pair %rdx:%rax, so %rax must be sign-extended into %rdx first.
    emit(textOut, "cqto");
    emit(textOut, "idivq %rcx");
  }
  emit(textOut, "movq %rax, " + frameSlotOperand(C));

  // The task body: for (__j = first; __j < bound; step) { T v = __coll[__j]; body }
  const std::string firstName = batched ? "__start" : "__p";
  const std::string secondName = batched ? "__count" : "__step";
  auto block = newHirBlock();
  if (!batched && isList) {
    auto length = std::make_unique<HirMember>();
    length->object = varRef("__coll", collType);
    length->member = "Length";
    length->isListLength = true;
    length->type = int64Type();
    // The task reads the list length once, ahead of its loop, so the bound stays fixed while that
    // part runs.
    block->stmts.push_back(declare("__n", int64Type(), std::move(length)));
  }
  auto loop = std::make_unique<HirFor>();
  loop->init = declare("__j", int64Type(), varRef(firstName, int64Type()));
  HirExprPtr bound;
  if (batched) {
    // For a batch starting at 8 with 2 elements the bound is 10, so the part visits indexes 8 and
    // 9.
    bound = binary(BinaryOp::Add, varRef("__start", int64Type()), varRef("__count", int64Type()), int64Type());
  } else if (isList) {
    bound = varRef("__n", int64Type());
  } else {
    bound = intLit(collType.count < 0 ? 0 : collType.count);
  }
  loop->cond = binary(BinaryOp::Lt, varRef("__j", int64Type()), std::move(bound), Type(TypeKind::Bool, 8));
  if (batched) {
    auto inc = std::make_unique<HirUnary>();
    inc->op = UnaryOp::PostIncrement;
    inc->operand = varRef("__j", int64Type());
    inc->type = int64Type();
    loop->step = std::move(inc);
  } else {
    auto assign = std::make_unique<HirAssign>();
    assign->op = AssignOp::Assign;
    assign->target = varRef("__j", int64Type());
    // Each part steps by the number of parts. With 10 elements and 4 parts, part 1 visits 1, 5 and
    // 9, and together the parts cover each index exactly once.
    assign->value = binary(BinaryOp::Add, varRef("__j", int64Type()), varRef("__step", int64Type()), int64Type());
    assign->type = int64Type();
    loop->step = std::move(assign);
  }
  loop->body = newHirBlock();
  auto element = std::make_unique<HirIndex>();
  element->object = varRef("__coll", collType);
  element->index = varRef("__j", int64Type());
  element->type = stmt->varType;
  // The element is loaded before the user's statements, which are appended behind this declaration
  // and can rely on the loop variable being set.
  loop->body->stmts.push_back(declare(stmt->varName, stmt->varType, std::move(element)));
  if (stmt->body) {
    // The statements are moved, not copied, so the foreach node gives up its body and cannot be
    // generated a second time.
    for (auto& s : stmt->body->stmts) loop->body->stmts.push_back(std::move(s));
    stmt->body->stmts.clear();
  }
  block->stmts.push_back(std::move(loop));

  // The order here fixes the environment layout: these three take offsets 0, 8 and 16, and the
  // captured variables follow. Any change must be matched by the stores below.
  std::vector<Capture> captures{{"__coll", collType}, {firstName, int64Type()}, {secondName, int64Type()}};
  captures.insert(captures.end(), extra.begin(), extra.end());
  const FunctionDecl* task = liftHirTask(std::move(block), captures, "");
  const std::string taskSymbol = functionSymbol(task);

  // Start loop: one environment per part; each handle is kept for the join.
  const int32_t I = nextSlot++;
  const int32_t H = nextSlot++;
  const int32_t env = nextSlot++;
  emit(textOut, "movq " + frameSlotOperand(C) + ", %rax");
  // Room for one 8-byte handle per part plus one spare word, so 3 parts request 32 bytes and the
  // request is never zero, even with no parts.
  emit(textOut, "leaq 8(,%rax,8), %rcx");
  emitRuntimeCall("malloc");
  emit(textOut, "movq %rax, " + frameSlotOperand(H));
  emit(textOut, "movq $0, " + frameSlotOperand(I));
  const std::string startLoop = newLabel("pf_sp");
  const std::string startEnd = newLabel("pf_spe");
  emit(textOut, startLoop + ":");
  emit(textOut, "movq " + frameSlotOperand(I) + ", %rax");
  emit(textOut, "cmpq " + frameSlotOperand(C) + ", %rax");
  emit(textOut, "jge " + startEnd);
  emitMalloc(8 * static_cast<int64_t>(captures.size()));
  // The environment pointer is saved because loading a captured variable below puts its value in
  // %rax.
  emit(textOut, "movq %rax, " + frameSlotOperand(env));
  emit(textOut, "movq " + frameSlotOperand(coll) + ", %rcx");
  emit(textOut, "movq %rcx, 0(%rax)");
  if (!batched) {
    emit(textOut, "movq " + frameSlotOperand(I) + ", %rcx");
    emit(textOut, "movq %rcx, 8(%rax)");
    // The stride equals the part count, the same number that limits the start loop; a different
    // value would skip or repeat elements.
    emit(textOut, "movq " + frameSlotOperand(C) + ", %rcx");
    emit(textOut, "movq %rcx, 16(%rax)");
  } else {
    emit(textOut, "movq " + frameSlotOperand(I) + ", %rcx");
    // The start index is part number times batch size: parts 0, 1 and 2 with batches of 4 start at
    // 0, 4 and 8.
    emit(textOut, "imulq $" + num(batch) + ", %rcx, %rcx");
    emit(textOut, "movq %rcx, 8(%rax)");
    emit(textOut, "movq " + frameSlotOperand(N) + ", %rcx");
    // Elements left from this start, capped at the batch size. For 10 elements in batches of 4 the
    // counts are 4, 4 and 2.
    emit(textOut, "subq 8(%rax), %rcx");
    const std::string k = newLabel("pf_cnt");
    emit(textOut, "cmpq $" + num(batch) + ", %rcx");
    emit(textOut, "jle " + k);
    emit(textOut, "movq $" + num(batch) + ", %rcx");
    emit(textOut, k + ":");
    emit(textOut, "movq %rcx, 16(%rax)");
  }
  for (size_t i = 0; i < extra.size(); ++i) {
    const CodegenVar* var = lookupVar(extra[i].name);
    // Skipping leaves the later variables at their own offsets, since the offset comes from the
    // index and not from a running position.
    if (var == nullptr) continue;
    loadVarWord(*var);
    emit(textOut, "movq " + frameSlotOperand(env) + ", %rcx");
    // The first three words are taken, so extra variable 0 goes to offset 24, variable 1 to 32,
    // and so on.
    emit(textOut, "movq %rax, " + num(8 * static_cast<int64_t>(i + 3)) + "(%rcx)");
  }
  // The task's address is passed in %rcx and its environment in %rdx, the first two integer
  // arguments of the Windows x64 convention.
  emit(textOut, "movq " + frameSlotOperand(env) + ", %rdx");
  emit(textOut, "leaq " + taskSymbol + "(%rip), %rcx");
  emitRuntimeCall("kvor_spawn_task_ex");
  emit(textOut, "movq " + frameSlotOperand(H) + ", %rcx");
  emit(textOut, "movq " + frameSlotOperand(I) + ", %rdx");
  // The returned handle goes into the array at the part's index, where the join loop finds it.
  emit(textOut, "movq %rax, (%rcx,%rdx,8)");
  emit(textOut, "addq $1, " + frameSlotOperand(I));
  emit(textOut, "jmp " + startLoop);
  emit(textOut, startEnd + ":");

  // Join: only the parts started above.
  const std::string joinLoop = newLabel("pf_join");
  const std::string joinEnd = newLabel("pf_joine");
  // The counter slot is reused and must restart at 0, as the start loop left it equal to the part
  // count.
  emit(textOut, "movq $0, " + frameSlotOperand(I));
  emit(textOut, joinLoop + ":");
  emit(textOut, "movq " + frameSlotOperand(I) + ", %rax");
  emit(textOut, "cmpq " + frameSlotOperand(C) + ", %rax");
  emit(textOut, "jge " + joinEnd);
  emit(textOut, "movq " + frameSlotOperand(H) + ", %rcx");
  // %rax still holds the part index from the comparison, so it serves directly to pick the handle.
  emit(textOut, "movq (%rcx,%rax,8), %rcx");
  emitRuntimeCall("kvor_wait_task");
  emit(textOut, "addq $1, " + frameSlotOperand(I));
  emit(textOut, "jmp " + joinLoop);
  emit(textOut, joinEnd + ":");
  // The handle array is released only after the last wait, because the join loop reads it on each
  // pass. With zero parts both loops are skipped and the array is still freed.
  emit(textOut, "movq " + frameSlotOperand(H) + ", %rcx");
  emitRuntimeCall("free");
}

}  // namespace kvor
