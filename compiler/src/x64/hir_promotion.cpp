// Facts gathered over a HIR body before its code is generated: the names that keep a
// local out of the callee-saved registers, the names whose storage is addressed or whose
// object escapes the function, and the queue of lifted lambdas and task bodies.
#include <functional>
#include <string>

#include "x64/codegen.h"

namespace kvor {

namespace {

// Calls `visitExpr` for every expression child of a statement and `visitBlock` for every
// nested block; spawn and parallel bodies included.
void forEachChild(const HirStmt* stmt, const std::function<void(const HirExpr*)>& visitExpr,
                  const std::function<void(const HirBlock*)>& visitBlock) {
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
    case HirStmtKind::ParallelForeach: {
      const auto* s = static_cast<const HirParallelForeach*>(stmt);
      visitExpr(s->iterable.get());
      visitBlock(s->body.get());
      break;
    }
    default:
      break;
  }
}

// Every direct child expression of an expression (lambda and spawn bodies excluded).
void forEachSubExpr(const HirExpr* e, const std::function<void(const HirExpr*)>& visit) {
  if (e == nullptr) return;
  switch (e->kind) {
    case HirExprKind::Member:
      visit(static_cast<const HirMember*>(e)->object.get());
      break;
    case HirExprKind::Index: {
      const auto* x = static_cast<const HirIndex*>(e);
      visit(x->object.get());
      visit(x->index.get());
      break;
    }
    case HirExprKind::ArrayLit:
      for (const auto& el : static_cast<const HirArrayLit*>(e)->elements) visit(el.get());
      break;
    case HirExprKind::TupleLit:
      for (const auto& el : static_cast<const HirTupleLit*>(e)->elements) visit(el.get());
      break;
    case HirExprKind::Call: {
      const auto* c = static_cast<const HirCall*>(e);
      for (const auto& a : c->args) visit(a.get());
      visit(c->callee.get());
      break;
    }
    case HirExprKind::Binary: {
      const auto* b = static_cast<const HirBinary*>(e);
      visit(b->lhs.get());
      visit(b->rhs.get());
      break;
    }
    case HirExprKind::Unary:
      visit(static_cast<const HirUnary*>(e)->operand.get());
      break;
    case HirExprKind::Assign: {
      const auto* a = static_cast<const HirAssign*>(e);
      visit(a->target.get());
      visit(a->value.get());
      break;
    }
    case HirExprKind::Cast:
      visit(static_cast<const HirCast*>(e)->operand.get());
      break;
    case HirExprKind::New:
      for (const auto& a : static_cast<const HirNew*>(e)->args) visit(a.get());
      break;
    case HirExprKind::CellTag:
      visit(static_cast<const HirCellTag*>(e)->operand.get());
      break;
    case HirExprKind::LoadAt:
      visit(static_cast<const HirLoadAt*>(e)->base.get());
      break;
    case HirExprKind::OptCtor:
      visit(static_cast<const HirOptCtor*>(e)->value.get());
      break;
    case HirExprKind::AwaitExpr:
      visit(static_cast<const HirAwaitExpr*>(e)->operand.get());
      break;
    default:
      break;
  }
}

// The variable an expression names directly (through casts), or null.
const HirVar* plainVar(const HirExpr* e) {
  while (e != nullptr && e->kind == HirExprKind::Cast) e = static_cast<const HirCast*>(e)->operand.get();
  if (e == nullptr || e->kind != HirExprKind::Var) return nullptr;
  return static_cast<const HirVar*>(e);
}

// The variable whose storage an addressed expression reaches (x, x[i], x.f[i] ...).
const HirVar* rootVar(const HirExpr* e) {
  while (e != nullptr) {
    if (e->kind == HirExprKind::Var) return static_cast<const HirVar*>(e);
    if (e->kind == HirExprKind::Index) {
      e = static_cast<const HirIndex*>(e)->object.get();
    } else if (e->kind == HirExprKind::Cast) {
      e = static_cast<const HirCast*>(e)->operand.get();
    } else {
      return nullptr;
    }
  }
  return nullptr;
}

}  // namespace

void Codegen::scanHirExpr(const HirExpr* expr) {
  while (expr != nullptr) {
    switch (expr->kind) {
      case HirExprKind::Var: {
        const auto* v = static_cast<const HirVar*>(expr);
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

void Codegen::scanHirBlock(const HirBlock* block) {
  if (block == nullptr) return;
  for (const auto& stmt : block->stmts) {
    forEachChild(
        stmt.get(), [this](const HirExpr* e) { scanHirExpr(e); }, [this](const HirBlock* b) { scanHirBlock(b); });
  }
}

bool Codegen::isReferenceLocal(const CodegenVar& var) {
  const int32_t k = var.type.kind;
  if (k == TypeKind::Class || k == TypeKind::List || k == TypeKind::Map) return true;
  return var.policy >= MemoryPolicy::Heap && var.policy <= MemoryPolicy::Shared;
}

void Codegen::collectHirFacts(const FunctionDecl* decl, const HirBlock* body) {
  addressedNames.clear();
  escapingNames.clear();
  functionHasTry = false;
  std::set<std::string> refParams;
  if (decl != nullptr) {
    for (const auto& p : decl->params) {
      if (p->isRef || p->isOut || p->isIn) refParams.insert(p->name);
    }
  }
  auto addressed = [this](const HirExpr* e) {
    if (const HirVar* v = rootVar(e)) addressedNames.insert(v->name);
  };
  auto escapes = [this](const HirExpr* e) {
    if (const HirVar* v = plainVar(e)) escapingNames.insert(v->name);
  };
  std::function<void(const HirExpr*)> walkExpr = [&](const HirExpr* e) {
    if (e == nullptr) return;
    switch (e->kind) {
      case HirExprKind::Unary: {
        const auto* u = static_cast<const HirUnary*>(e);
        if (u->op >= UnaryOp::PreIncrement) addressed(u->operand.get());
        break;
      }
      case HirExprKind::Assign: {
        const auto* a = static_cast<const HirAssign*>(e);
        const HirVar* target = plainVar(a->target.get());
        if (a->op != AssignOp::Assign) addressed(a->target.get());
        if (target == nullptr || target->isGlobal || refParams.count(target->name)) escapes(a->value.get());
        if (target == nullptr) addressed(a->target.get());
        break;
      }
      case HirExprKind::Call: {
        const auto* c = static_cast<const HirCall*>(e);
        if (c->callKind == HirCallKind::AddrOf && !c->args.empty()) addressed(c->args[0].get());
        const FunctionDecl* target = c->target;
        const bool user = c->callKind == HirCallKind::User || c->callKind == HirCallKind::ModuleCall ||
                          c->callKind == HirCallKind::ActorCall || c->callKind == HirCallKind::Async;
        if (user && target != nullptr) {
          const size_t first = (target->isMethod && !target->isStatic && !target->isConstructor) ? 1 : 0;
          for (size_t i = first; i < c->args.size(); ++i) {
            const size_t p = i - first;
            if (p < target->params.size()) {
              const Param& param = *target->params[p];
              if (param.isRef || param.isOut || param.isIn) {
                addressed(c->args[i].get());
                continue;
              }
            }
            escapes(c->args[i].get());
          }
        } else if (c->callKind == HirCallKind::ListAdd || c->callKind == HirCallKind::MapPut ||
                   c->callKind == HirCallKind::ChannelSend || c->callKind == HirCallKind::VariantCtor ||
                   c->callKind == HirCallKind::Closure) {
          for (size_t i = 1; i < c->args.size(); ++i) escapes(c->args[i].get());
          if (c->callKind == HirCallKind::VariantCtor || c->callKind == HirCallKind::Closure) {
            if (!c->args.empty()) escapes(c->args[0].get());
          }
        } else if (c->callKind == HirCallKind::Runtime) {
          // A pointer parameter of a library row receives the argument's address.
          for (const auto& a : c->args) {
            if (a->type.kind != TypeKind::String && a->type.kind != TypeKind::Ptr) {
              if (plainVar(a.get()) != nullptr && a->type.kind != TypeKind::List &&
                  a->type.kind != TypeKind::Map) {
                addressed(a.get());
              }
            }
          }
        }
        break;
      }
      case HirExprKind::New:
        for (const auto& a : static_cast<const HirNew*>(e)->args) {
          escapes(a.get());
          addressed(a.get());
        }
        break;
      case HirExprKind::TupleLit:
        for (const auto& el : static_cast<const HirTupleLit*>(e)->elements) escapes(el.get());
        break;
      case HirExprKind::ArrayLit:
        for (const auto& el : static_cast<const HirArrayLit*>(e)->elements) escapes(el.get());
        break;
      case HirExprKind::OptCtor:
        escapes(static_cast<const HirOptCtor*>(e)->value.get());
        break;
      case HirExprKind::Lambda:
        for (const auto& cap : static_cast<const HirLambda*>(e)->captures) escapingNames.insert(cap.name);
        return;
      case HirExprKind::SpawnExpr:
        for (const auto& cap : static_cast<const HirSpawnExpr*>(e)->captures) escapingNames.insert(cap.name);
        return;
      default:
        break;
    }
    forEachSubExpr(e, walkExpr);
  };
  std::function<void(const HirBlock*)> walkBlock = [&](const HirBlock* b) {
    if (b == nullptr) return;
    for (const auto& stmt : b->stmts) {
      if (stmt->kind == HirStmtKind::Try) functionHasTry = true;
      if (stmt->kind == HirStmtKind::Spawn) {
        for (const auto& cap : static_cast<const HirSpawn*>(stmt.get())->captures) escapingNames.insert(cap.name);
      }
      if (stmt->kind == HirStmtKind::Parallel) {
        for (const auto& list : static_cast<const HirParallel*>(stmt.get())->branchCaptures) {
          for (const auto& cap : list) escapingNames.insert(cap.name);
        }
      }
      if (stmt->kind == HirStmtKind::ParallelForeach) {
        // The chunks read the collection and every name of the body through the environment.
        escapes(static_cast<const HirParallelForeach*>(stmt.get())->iterable.get());
      }
      if (stmt->kind == HirStmtKind::Return) {
        // A returned object leaves with the caller (release handled at the return), but an
        // object returned from inside a nested block stays alive too.
        escapes(static_cast<const HirReturn*>(stmt.get())->value.get());
      }
      forEachChild(stmt.get(), walkExpr, walkBlock);
    }
  };
  walkBlock(body);
}

bool Codegen::hirExprMayClobber(const HirExpr* expr) {
  if (expr == nullptr) return false;
  switch (expr->kind) {
    case HirExprKind::IntLit:
    case HirExprKind::FloatLit:
    case HirExprKind::StringLit:
    case HirExprKind::CharLit:
    case HirExprKind::BoolLit:
    case HirExprKind::NullLit:
    case HirExprKind::This:
      return false;
    case HirExprKind::Var: {
      const auto* v = static_cast<const HirVar*>(expr);
      if (v->isProperty) return true;
      if (v->isConst) return false;
      const CodegenVar* rec = lookupVar(v->name);
      if (rec == nullptr) return v->isProperty;
      if (rec->isGlobal && rec->tlsOffset >= 0) return true;
      return false;
    }
    case HirExprKind::Member: {
      const auto* m = static_cast<const HirMember*>(expr);
      if (m->isEnumConst || m->isArrayLength) return false;
      if (m->isProperty || m->isVariantValue || m->isPayloadVariant || m->isListLength || m->isMapLength ||
          m->isTaskCancelled || m->isResultValue || m->isResultError || m->isOptionValue || m->isModuleVar) {
        return true;
      }
      return hirExprMayClobber(m->object.get());
    }
    case HirExprKind::Cast:
      return hirExprMayClobber(static_cast<const HirCast*>(expr)->operand.get());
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

bool Codegen::programSpawnsTasks() {
  if (spawnsTasksCache >= 0) return spawnsTasksCache == 1;
  bool found = false;
  std::function<void(const HirExpr*)> walkExpr;
  std::function<void(const HirBlock*)> walkBlock;
  walkExpr = [&](const HirExpr* e) {
    if (e == nullptr || found) return;
    if (e->kind == HirExprKind::SpawnExpr) found = true;
    if (e->kind == HirExprKind::Call && static_cast<const HirCall*>(e)->callKind == HirCallKind::Async) found = true;
    if (e->kind == HirExprKind::Lambda) walkBlock(static_cast<const HirLambda*>(e)->body.get());
    forEachSubExpr(e, walkExpr);
  };
  walkBlock = [&](const HirBlock* b) {
    if (b == nullptr || found) return;
    for (const auto& stmt : b->stmts) {
      if (stmt->kind == HirStmtKind::Spawn || stmt->kind == HirStmtKind::ParallelForeach) found = true;
      if (stmt->kind == HirStmtKind::Parallel && !static_cast<const HirParallel*>(stmt.get())->deterministic) {
        found = true;
      }
      forEachChild(stmt.get(), walkExpr, walkBlock);
    }
  };
  for (const HirFunction& f : semantic->hir.functions) walkBlock(f.body.get());
  spawnsTasksCache = found ? 1 : 0;
  return found;
}

int32_t Codegen::rootedTemp() {
  const int32_t slot = nextSlot++;
  gcRootSlots.push_back(slot);
  return slot;
}

void Codegen::keepAlive(const Type& type) {
  if (!isGcRefKind(type) || type.kind == TypeKind::Array) return;
  emit(textOut, "movq %rax, " + frameSlotOperand(rootedTemp()));
}

void Codegen::genPendingHirFunctions() {
  for (size_t i = 0; i < pendingHirFunctions.size(); ++i) {
    FunctionDecl* decl = pendingHirFunctions[i].first;
    HirBlock* body = pendingHirFunctions[i].second.get();
    genHirFunction(decl, body);
  }
  pendingHirFunctions.clear();
}

}  // namespace kvor
