// Facts gathered over a HIR body before its code is generated: the names that keep a
// local out of the callee-saved registers, the names whose storage is addressed or whose
// object escapes the function, and the queue of lifted lambdas and task bodies.
#include <string>
#include <utility>

#include "middle/frame_structs.h"
#include "middle/hir_body_facts.h"
#include "middle/lifted_bodies.h"
#include "x64/codegen.h"

namespace kvor {

namespace {

// Calls `visitExpr` for every expression child of a statement and `visitBlock` for every
// nested block; spawn and parallel bodies included.
template <class VisitExpr, class VisitBlock>
void forEachChild(const HirStmt* stmt, VisitExpr&& visitExpr, VisitBlock&& visitBlock) {
  // Only the statement itself is tested here. Optional children, such as the value of a bare
  // return, are handed on as they are, so both visitors must accept null.
  if (stmt == nullptr) return;
  switch (stmt->kind) {
    case HirStmtKind::Block:
      visitBlock(static_cast<const HirBlock*>(stmt));
      break;
    case HirStmtKind::VarDecl:
      visitExpr(static_cast<const HirVarDecl*>(stmt)->init.get());
      break;
    case HirStmtKind::ExprStmt:
      visitExpr(static_cast<const HirExprStmt*>(stmt)->expr.get());
      break;
    case HirStmtKind::Return:
      visitExpr(static_cast<const HirReturn*>(stmt)->value.get());
      break;
    case HirStmtKind::Panic:
      visitExpr(static_cast<const HirPanic*>(stmt)->message.get());
      break;
    case HirStmtKind::Assert:
      visitExpr(static_cast<const HirAssert*>(stmt)->cond.get());
      break;
    case HirStmtKind::Throw:
      visitExpr(static_cast<const HirThrow*>(stmt)->value.get());
      break;
    case HirStmtKind::If: {
      const auto* s = static_cast<const HirIf*>(stmt);
      visitExpr(s->cond.get());
      visitBlock(s->thenBlock.get());
      // The else branch is dispatched by its own kind instead of going straight to visitBlock. An
      // else that holds another If therefore has its condition and blocks visited too, and a plain
      // Block still reaches visitBlock.
      if (s->elseBlock) forEachChild(s->elseBlock.get(), visitExpr, visitBlock);
      break;
    }
    case HirStmtKind::While: {
      const auto* s = static_cast<const HirWhile*>(stmt);
      visitExpr(s->cond.get());
      visitBlock(s->body.get());
      break;
    }
    case HirStmtKind::DoWhile: {
      const auto* s = static_cast<const HirDoWhile*>(stmt);
      visitExpr(s->cond.get());
      visitBlock(s->body.get());
      break;
    }
    case HirStmtKind::For: {
      const auto* s = static_cast<const HirFor*>(stmt);
      // The init part is a statement, so it is dispatched again: a VarDecl there has its
      // initialiser visited. The condition and step are expressions and may be null.
      if (s->init) forEachChild(s->init.get(), visitExpr, visitBlock);
      visitExpr(s->cond.get());
      visitExpr(s->step.get());
      visitBlock(s->body.get());
      break;
    }
    case HirStmtKind::Try: {
      const auto* s = static_cast<const HirTry*>(stmt);
      visitBlock(s->body.get());
      visitBlock(s->handler.get());
      break;
    }
    case HirStmtKind::Lock: {
      const auto* s = static_cast<const HirLock*>(stmt);
      visitExpr(s->lockExpr.get());
      visitBlock(s->body.get());
      break;
    }
    case HirStmtKind::Spawn:
      visitBlock(static_cast<const HirSpawn*>(stmt)->body.get());
      break;
    case HirStmtKind::Parallel:
      for (const auto& branch : static_cast<const HirParallel*>(stmt)->branches) visitBlock(branch.get());
      break;
    // The lifted task is given copies of the enclosing variables its body names, read from this
    // frame when a part starts. Names inside the body therefore count as uses in the enclosing
    // function.
    case HirStmtKind::ParallelForeach: {
      const auto* s = static_cast<const HirParallelForeach*>(stmt);
      visitExpr(s->iterable.get());
      visitBlock(s->body.get());
      break;
    }
    // Kinds that reach this point report no children. A new statement kind that holds expressions
    // or blocks needs its own case, or the names used in it never reach noPromoteNames.
    default:
      break;
  }
}

}  // namespace

// Adds the local variables an expression mentions to noPromoteNames. One child of a node is
// followed by the loop and the others by recursion, so a long member chain uses no extra stack.
// For a[i] + b the Binary recurses into a[i], which records a and then i, and the loop goes on to
// b. A null child ends the walk.
void Codegen::scanHirExpr(const HirExpr* expr) {
  while (expr != nullptr) {
    switch (expr->kind) {
      case HirExprKind::Var: {
        const auto* v = static_cast<const HirVar*>(expr);
        // Entries are bare names, not declarations, so two locals that share a name in one
        // function share the entry as well. Globals and constants are left out because the set is
        // about locals.
        if (!v->isGlobal && !v->isConst) noPromoteNames.insert(v->name);
        return;
      }
      case HirExprKind::Member:
        expr = static_cast<const HirMember*>(expr)->object.get();
        break;
      case HirExprKind::Index: {
        const auto* x = static_cast<const HirIndex*>(expr);
        scanHirExpr(x->object.get());
        expr = x->index.get();
        break;
      }
      case HirExprKind::ArrayLit:
        for (const auto& el : static_cast<const HirArrayLit*>(expr)->elements) scanHirExpr(el.get());
        return;
      case HirExprKind::TupleLit:
        for (const auto& el : static_cast<const HirTupleLit*>(expr)->elements) scanHirExpr(el.get());
        return;
      case HirExprKind::Call: {
        const auto* c = static_cast<const HirCall*>(expr);
        for (const auto& a : c->args) scanHirExpr(a.get());
        // The called value of a closure call is read like any other operand.
        expr = c->callee.get();
        break;
      }
      case HirExprKind::Binary: {
        const auto* b = static_cast<const HirBinary*>(expr);
        scanHirExpr(b->lhs.get());
        expr = b->rhs.get();
        break;
      }
      case HirExprKind::Unary:
        expr = static_cast<const HirUnary*>(expr)->operand.get();
        break;
      // The target is scanned like a value, so x = y + 1 records x as well as y.
      case HirExprKind::Assign: {
        const auto* a = static_cast<const HirAssign*>(expr);
        scanHirExpr(a->target.get());
        expr = a->value.get();
        break;
      }
      case HirExprKind::Cast:
        expr = static_cast<const HirCast*>(expr)->operand.get();
        break;
      case HirExprKind::CellTag:
        expr = static_cast<const HirCellTag*>(expr)->operand.get();
        break;
      case HirExprKind::AwaitExpr:
        expr = static_cast<const HirAwaitExpr*>(expr)->operand.get();
        break;
      case HirExprKind::LoadAt:
        expr = static_cast<const HirLoadAt*>(expr)->base.get();
        break;
      case HirExprKind::OptCtor:
        expr = static_cast<const HirOptCtor*>(expr)->value.get();
        break;
      default:
        return;
    }
  }
}

// Recurses together with forEachChild: expressions go to scanHirExpr and nested blocks come back
// here. genHirFunction runs it over the whole body before generating the first statement, so a use
// late in the body already counts for code at its start. A declaration alone records nothing; only
// mentions in expressions do.
void Codegen::scanHirBlock(const HirBlock* block) {
  if (block == nullptr) return;
  for (const auto& stmt : block->stmts) {
    forEachChild(
        stmt.get(), [this](const HirExpr* e) { scanHirExpr(e); }, [this](const HirBlock* b) { scanHirBlock(b); });
  }
}

// Classes, lists and maps count as references whatever their policy. For other types the policy
// decides through an inclusive range, so the order of the MemoryPolicy enumerators matters: one
// placed between Heap and Shared would be accepted too.
bool Codegen::isReferenceLocal(const CodegenVar& var) {
  const int32_t k = var.type.kind;
  if (k == TypeKind::Class || k == TypeKind::List || k == TypeKind::Map) return true;
  return var.policy >= MemoryPolicy::Heap && var.policy <= MemoryPolicy::Shared;
}

// Each set is replaced, not added to, so names from the function generated before don't leak into
// this one. genHirFunction calls it before the entry and the statements are generated.
void Codegen::collectHirFacts(const FunctionDecl* decl, const HirBlock* body) {
  HirBodyFacts facts = collectHirBodyFacts(decl, body);
  addressedNames = std::move(facts.addressedNames);
  escapingNames = std::move(facts.escapingNames);
  frameStructNames = collectFrameStructs(*semantic, decl, body);
  functionHasTry = facts.hasTry;
}

// Tells whether evaluating the expression may overwrite scratch registers such as %r10 or enter
// the runtime. False is given only for forms known to be plain reads, and true is the answer for
// the rest. A field of an ordinary local under a cast without a class check gives false; put an
// addition anywhere in that chain and it gives true.
bool Codegen::hirExprMayClobber(const HirExpr* expr) {
  if (expr == nullptr || isHirLiteral(*expr)) return false;
  switch (expr->kind) {
    case HirExprKind::This:
      return false;
    case HirExprKind::Var: {
      const auto* v = static_cast<const HirVar*>(expr);
      // Tested ahead of isConst, so a name carrying both flags still counts as clobbering.
      if (v->isProperty) return true;
      if (v->isConst) return false;
      const CodegenVar* rec = lookupVar(v->name);
      if (rec == nullptr) return v->isProperty;
      // A global with a thread-local offset counts as clobbering; other globals and frame
      // variables are plain loads.
      if (rec->isGlobal && rec->tlsOffset >= 0) return true;
      return false;
    }
    case HirExprKind::Member: {
      const auto* m = static_cast<const HirMember*>(expr);
      // These two answer without looking at the object, so even a call as the object doesn't make
      // them clobber.
      if (m->isEnumConst || m->isArrayLength) return false;
      // These reads clobber by themselves, even when the object is a simple local. A member with
      // none of the flags is only as harmless as its object, which is asked below.
      if (m->isProperty || m->isVariantValue || m->isPayloadVariant || m->isListLength || m->isMapLength ||
          m->isTaskCancelled || m->isResultValue || m->isResultError || m->isOptionValue || m->isModuleVar) {
        return true;
      }
      return hirExprMayClobber(m->object.get());
    }
    case HirExprKind::Cast: {
      const auto* cast = static_cast<const HirCast*>(expr);
      return cast->checksClass || hirExprMayClobber(cast->operand.get());
    }
    case HirExprKind::CellTag:
      return hirExprMayClobber(static_cast<const HirCellTag*>(expr)->operand.get());
    case HirExprKind::LoadAt:
      return hirExprMayClobber(static_cast<const HirLoadAt*>(expr)->base.get());
    default:
      // Calls, operators (division sequences and checked policies use %r10 or the
      // runtime), element reads (bounds checks), allocations, lambdas and awaits.
      return true;
  }
}

// The first answer is kept for the rest of the run, so functions added to the table afterwards
// don't change it.
bool Codegen::programSpawnsTasks() {
  if (spawnsTasksCache.has_value()) return *spawnsTasksCache;
  // With an empty HIR table every body comes from the syntax tree. Bodies already written
  // (and destroyed) were asked before their code; the others are asked now.
  bool spawns = false;
  if (hasHirFunctions()) {
    scanSpawnsUpTo(semantic->hir.functions.size());
    spawns = spawnScanFound;
  } else {
    spawns = astProgramSpawnsTasks();
  }
  spawnsTasksCache = spawns;
  return spawns;
}

// The position is kept between calls, so a function is looked at once at most: a call with 3 and
// then one with 5 inspects 0 to 2, then 3 and 4. A body must be covered before it is destroyed,
// because the position moves past a null body as if it spawned nothing. An end beyond the table
// stops at its size.
void Codegen::scanSpawnsUpTo(size_t end) {
  const std::vector<HirFunction>& functions = semantic->hir.functions;
  for (; spawnScannedFunctions < end && spawnScannedFunctions < functions.size(); ++spawnScannedFunctions) {
    const HirFunction& function = functions[spawnScannedFunctions];
    // After the first hit the bodies are no longer searched; only the position advances.
    if (!spawnScanFound && function.body) spawnScanFound = hirBodySpawnsTasks(*function.body);
  }
}

// Takes a fresh frame slot and lists it as a root for the collector. The slot isn't given back
// here, so each call makes the frame one slot larger.
int32_t Codegen::rootedTemp() {
  const int32_t slot = nextSlot++;
  gcRootSlots.push_back(slot);
  return slot;
}

// Spills the reference in %rax to a rooted slot and leaves %rax as it was, so the caller can go on
// using the value. Non-reference types and arrays emit nothing and take no slot.
void Codegen::keepAlive(const Type& type) {
  if (!isGcRefKind(type) || type.kind == TypeKind::Array) return;
  emit(textOut, "movq %rax, ", frameSlotOperand(rootedTemp()));
}

void Codegen::genPendingHirFunctions() {
  // Generating a body can queue more, since a lambda inside a lambda is lifted on the way, so the
  // size is read again each round and no iterator is held. With one entry at the start, handling
  // index 0 may append index 1, which the same loop then reaches. The two raw pointers stay valid
  // if the queue moves its entries while growing.
  for (size_t i = 0; i < pendingHirFunctions.size(); ++i) {
    FunctionDecl* decl = pendingHirFunctions[i].first;
    HirBlock* body = pendingHirFunctions[i].second.get();
    genHirFunction(decl, body);
  }
  // Destroys the bodies once all are written. The declarations live on in syntheticDecls.
  pendingHirFunctions.clear();
}

}  // namespace kvor
