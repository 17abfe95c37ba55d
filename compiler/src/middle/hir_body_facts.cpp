// The addressed and escaping locals of a function body; fresh values.
#include "middle/hir_body_facts.h"

#include <map>

#include "middle/hir_walk.h"
#include "sema/stdlib_table.h"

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

bool isComparison(int32_t op) { return op >= BinaryOp::Eq && op <= BinaryOp::Ge; }

// Whether operand `i` of `call` is read in place: the call neither keeps it nor hands it
// back.
bool readsOperandInPlace(const HirCall& call, size_t i) {
  const HirExpr* operand = call.args[i].get();
  switch (call.callKind) {
    case HirCallKind::Print:
    case HirCallKind::ToStr:
    case HirCallKind::StrEq:
    case HirCallKind::StrCmp:
    case HirCallKind::Sqrt:
      return true;
    case HirCallKind::ListAdd:
    case HirCallKind::MapPut:
    case HirCallKind::MapGet:
    case HirCallKind::MapContains:
    case HirCallKind::MapRemove:
    case HirCallKind::MapClear:
    case HirCallKind::ChannelSend:
    case HirCallKind::ChannelReceive:
    case HirCallKind::TaskWait:
    case HirCallKind::TaskCancel:
      // The receiver; the key, the value and the message are stored or compared.
      return i == 0;
    case HirCallKind::Runtime:
      // A library row reads its operands; one whose result is of the operand's kind may
      // hand the operand itself back, except a slice (a rest pattern's), which copies.
      return operand->type.kind != call.type.kind || call.symbol == runtimeSymbol(Builtin::ListSlice);
    case HirCallKind::User:
    case HirCallKind::ModuleCall: {
      // A method's receiver object (a class, never a list or a map) stays the caller's.
      const FunctionDecl* target = call.target;
      const bool hasReceiver = target != nullptr && target->isMethod && !target->isStatic && !target->isConstructor;
      return hasReceiver && i == 0 && operand->type.kind == TypeKind::Class;
    }
    default:
      return false;
  }
}

// One walk over a body, filling `facts`. What escapes is decided by the uses of each
// local (see HirBodyFacts::escapingNames): the walk names the uses that read a local in
// place, links the locals copied into one another, and lets every other use escape.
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
        // Negations and steps of numbers: the operand is read in place.
        if (u->op >= UnaryOp::PreIncrement) addressed(u->operand.get());
        break;
      }
      case HirExprKind::Assign: {
        const auto* a = static_cast<const HirAssign*>(e);
        const HirVar* target = plainVar(a->target.get());
        if (a->op != AssignOp::Assign) addressed(a->target.get());
        if (target == nullptr) addressed(a->target.get());
        // A local stored into another local shares its fate; any other store lets it go.
        if (a->op == AssignOp::Assign && isPlainLocalTarget(target)) {
          copied(target->name, a->value.get());
        } else {
          escapes(a->value.get());
        }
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
      case HirExprKind::Binary: {
        const auto* b = static_cast<const HirBinary*>(e);
        const bool inPlace = isComparison(b->op) && b->equalsMethod() == nullptr && b->compareMethod() == nullptr;
        if (!inPlace) {
          escapes(b->lhs.get());
          escapes(b->rhs.get());
        }
        break;
      }
      case HirExprKind::Index:
        // The collection is read in place; a key may be stored.
        escapes(static_cast<const HirIndex*>(e)->index.get());
        break;
      case HirExprKind::Member:
      case HirExprKind::LoadAt:
      case HirExprKind::CellTag:
      case HirExprKind::Cast:
        // Read in place (a cast is seen through where its value is used).
        break;
      case HirExprKind::Lambda:
        escapesAll(static_cast<const HirLambda*>(e)->captures);
        return;
      case HirExprKind::SpawnExpr:
        escapesAll(static_cast<const HirSpawnExpr*>(e)->captures);
        return;
      default:
        // Literals of lists, tuples and options, awaits, and any form named nowhere above.
        forEachChildExpr(*e, [this](const HirExprPtr& child) { escapes(child.get()); });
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
      case HirStmtKind::VarDecl: {
        const auto& d = static_cast<const HirVarDecl&>(stmt);
        copied(d.name, d.init.get());
        break;
      }
      case HirStmtKind::ExprStmt:
      case HirStmtKind::If:
      case HirStmtKind::While:
      case HirStmtKind::DoWhile:
      case HirStmtKind::For:
      case HirStmtKind::Block:
        // A value computed and dropped, and conditions: read in place.
        break;
      default:
        // A returned or thrown value, the chunks of a parallel foreach (they read the
        // collection through the environment), and every other statement's operands.
        forEachStmtExpr(stmt, [this](const HirExprPtr& e) { escapes(e.get()); });
        break;
    }
    forEachStmtExpr(stmt, [this](const HirExprPtr& e) { walkExpr(e.get()); });
    forEachChildStmt(stmt, [this](const HirStmt& child) { walkStmt(child); });
  }

  // Every local of a group escapes with any one of them.
  void finish() {
    std::set<std::string> escaping;
    for (const std::string& name : facts_.escapingNames) escaping.insert(groupOf(name));
    std::set<std::string> all = facts_.escapingNames;
    for (const auto& entry : parent_) {
      if (escaping.count(groupOf(entry.first))) all.insert(entry.first);
    }
    facts_.escapingNames = std::move(all);
  }

 private:
  void walkCall(const HirCall* c) {
    if (c->callKind == HirCallKind::AddrOf && !c->args.empty()) addressed(c->args[0].get());
    if (c->callee) escapes(c->callee.get());
    const FunctionDecl* target = c->target;
    const bool user = c->callKind == HirCallKind::User || c->callKind == HirCallKind::ModuleCall ||
                      c->callKind == HirCallKind::ActorCall || c->callKind == HirCallKind::Async;
    if (user && target != nullptr) {
      const size_t first = (target->isMethod && !target->isStatic && !target->isConstructor) ? 1 : 0;
      for (size_t i = first; i < c->args.size(); ++i) {
        const size_t p = i - first;
        // The callee may keep what it is given, also through a by-reference parameter.
        if (p < target->params.size() && isByReference(*target->params[p])) addressed(c->args[i].get());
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
    for (size_t i = 0; i < c->args.size(); ++i) {
      if (!readsOperandInPlace(*c, i)) escapes(c->args[i].get());
    }
  }

  bool isPlainLocalTarget(const HirVar* target) const {
    return target != nullptr && !target->isGlobal && !target->isField && !target->isThisField && !target->isProperty &&
           refParams_.count(target->name) == 0;
  }
  void copied(const std::string& into, const HirExpr* value) {
    const HirVar* from = plainVar(value);
    if (from == nullptr) return;
    if (from->isGlobal || from->isField || from->isThisField) return;
    parent_[groupOf(from->name)] = groupOf(into);
  }
  const std::string& groupOf(const std::string& name) {
    auto it = parent_.find(name);
    if (it == parent_.end()) it = parent_.emplace(name, name).first;
    if (it->second == name) return it->first;
    const std::string root = groupOf(it->second);
    it->second = root;
    return parent_.find(root)->first;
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
  std::map<std::string, std::string> parent_;  // the locals copied into one another
};

}  // namespace

HirBodyFacts collectHirBodyFacts(const FunctionDecl* decl, const HirBlock* body) {
  HirBodyFacts facts;
  BodyFactsWalker walker(decl, facts);
  if (body != nullptr) walker.walkStmt(*body);
  walker.finish();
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
