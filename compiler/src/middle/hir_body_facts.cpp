// The addressed and escaping locals of a function body; fresh values.
#include "middle/hir_body_facts.h"

#include "middle/hir_walk.h"

namespace kvor {

namespace {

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

bool isByReference(const Param& param) { return param.isRef || param.isOut || param.isIn; }

}  // namespace

namespace {

// One walk over a body, filling `facts`.
class BodyFactsWalker {
 public:
  BodyFactsWalker(const FunctionDecl* decl, HirBodyFacts& facts) : facts_(facts) {
    if (decl == nullptr) return;
    for (const auto& p : decl->params) {
      if (isByReference(*p)) refParams_.insert(p->name);
    }
  }

  void walkExpr(const HirExpr* e) {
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
        if (target == nullptr || target->isGlobal || refParams_.count(target->name)) escapes(a->value.get());
        if (target == nullptr) addressed(a->target.get());
        break;
      }
      case HirExprKind::Call:
        walkCall(static_cast<const HirCall*>(e));
        break;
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
        escapesAll(static_cast<const HirLambda*>(e)->captures);
        return;
      case HirExprKind::SpawnExpr:
        escapesAll(static_cast<const HirSpawnExpr*>(e)->captures);
        return;
      default:
        break;
    }
    forEachChildExpr(*e, [this](const HirExprPtr& child) { walkExpr(child.get()); });
  }

  void walkStmt(const HirStmt& stmt) {
    switch (stmt.kind) {
      case HirStmtKind::Try:
        facts_.hasTry = true;
        break;
      case HirStmtKind::Spawn:
        escapesAll(static_cast<const HirSpawn&>(stmt).captures);
        break;
      case HirStmtKind::Parallel:
        for (const auto& list : static_cast<const HirParallel&>(stmt).branchCaptures) escapesAll(list);
        break;
      case HirStmtKind::ParallelForeach:
        // The chunks read the collection and every name of the body through the environment.
        escapes(static_cast<const HirParallelForeach&>(stmt).iterable.get());
        break;
      case HirStmtKind::Return:
        // A returned object leaves with the caller, also from inside a nested block.
        escapes(static_cast<const HirReturn&>(stmt).value.get());
        break;
      default:
        break;
    }
    forEachStmtExpr(stmt, [this](const HirExprPtr& e) { walkExpr(e.get()); });
    forEachChildStmt(stmt, [this](const HirStmt& child) { walkStmt(child); });
  }

 private:
  void walkCall(const HirCall* c) {
    if (c->callKind == HirCallKind::AddrOf && !c->args.empty()) addressed(c->args[0].get());
    const FunctionDecl* target = c->target;
    const bool user = c->callKind == HirCallKind::User || c->callKind == HirCallKind::ModuleCall ||
                      c->callKind == HirCallKind::ActorCall || c->callKind == HirCallKind::Async;
    if (user && target != nullptr) {
      const size_t first = (target->isMethod && !target->isStatic && !target->isConstructor) ? 1 : 0;
      for (size_t i = first; i < c->args.size(); ++i) {
        const size_t p = i - first;
        if (p < target->params.size() && isByReference(*target->params[p])) {
          addressed(c->args[i].get());
          continue;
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
        if (a->type.kind != TypeKind::String && a->type.kind != TypeKind::Ptr && plainVar(a.get()) != nullptr &&
            a->type.kind != TypeKind::List && a->type.kind != TypeKind::Map) {
          addressed(a.get());
        }
      }
    }
  }

  void addressed(const HirExpr* e) {
    if (const HirVar* v = rootVar(e)) facts_.addressedNames.insert(v->name);
  }
  void escapes(const HirExpr* e) {
    if (const HirVar* v = plainVar(e)) facts_.escapingNames.insert(v->name);
  }
  template <class Captures>
  void escapesAll(const Captures& captures) {
    for (const auto& cap : captures) facts_.escapingNames.insert(cap.name);
  }

  HirBodyFacts& facts_;
  std::set<std::string> refParams_;
};

}  // namespace

HirBodyFacts collectHirBodyFacts(const FunctionDecl* decl, const HirBlock* body) {
  HirBodyFacts facts;
  BodyFactsWalker walker(decl, facts);
  if (body != nullptr) walker.walkStmt(*body);
  return facts;
}

bool isFreshHirValue(const HirExpr* e) {
  if (e == nullptr) return false;
  if (e->kind == HirExprKind::New || e->kind == HirExprKind::ArrayLit || e->kind == HirExprKind::TupleLit) return true;
  return e->kind == HirExprKind::Call && !handsOutStoredValue(static_cast<const HirCall*>(e)->callKind);
}

bool handsOutStoredValue(int32_t callKind) {
  switch (callKind) {
    case HirCallKind::MapGet:
    case HirCallKind::ChannelReceive:
    case HirCallKind::TaskWait:
    case HirCallKind::OptionUnwrap:
    case HirCallKind::OptionUnwrapOr:
    case HirCallKind::ResultUnwrap:
    case HirCallKind::ResultUnwrapOr:
    case HirCallKind::ResultUnwrapErr:
      return true;
    default:
      return false;
  }
}

const HirExpr* integerMadeText(const HirExpr* e) {
  if (e->kind != HirExprKind::Call) return nullptr;
  const auto* call = static_cast<const HirCall*>(e);
  if (call->callKind != HirCallKind::ToStr || call->args.empty()) return nullptr;
  const int32_t k = call->args[0]->type.kind;
  return k == TypeKind::Int || k == TypeKind::UInt ? call->args[0].get() : nullptr;
}

}  // namespace kvor
