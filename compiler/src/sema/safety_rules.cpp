// Static safety rules over the flow facts of one function: out parameters read before
// assignment, null dereference, use after arena reset, reads after a lock ended, arena and
// pool escapes through return, and unsynchronised global writes from tasks.
#include <algorithm>
#include <iterator>

#include "sema/checker.h"

namespace kvor {

// set_intersection needs both inputs sorted, which std::set guarantees. The names come out in
// ascending order, so the end of the result is the right insertion hint each time. {a, b} and {b,
// c} give {b}.
std::set<std::string> intersectNames(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::set<std::string> out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
  return out;
}

void Checker::checkOutAssigned(int32_t line, const std::string& name) {
  if (!definitelyAssigned.count(name)) {
    error(line, "leitura do parâmetro 'out' '" + name + "' antes de atribuição definida (atribua '" + name +
                    "' antes de ler)");
  }
}

// Only a plain variable name is tracked: a dereference through a field or a call result passes
// without a test. The facts come from updateMaybeNull, which records names of string and class
// type, the same two kinds let through here.
void Checker::checkNullDeref(const Expr* expr, const Type& type, int32_t line) {
  if (!expr || expr->kind != ExprKind::Ident) return;
  if (type.kind != TypeKind::String && type.kind != TypeKind::Class) return;
  const std::string& name = static_cast<const IdentExpr*>(expr)->name;
  if (maybeNull.count(name)) {
    error(line, "NULL DEREF: '" + name + "' pode ser null aqui — cheque antes ('" + name +
                    " != null'), use acesso condicional '?.' ou forneça um default com coalescência");
  }
}

void Checker::checkUseAfterFree(const Expr* expr, int32_t line) {
  if (!expr || expr->kind != ExprKind::Ident) return;
  const std::string& name = static_cast<const IdentExpr*>(expr)->name;
  if (resetArenaVars.count(name)) {
    error(line, "USE AFTER FREE: '" + name +
                    "' vivia em arena resetada por arena_reset() — o bloco inteiro ficou inválido; declare um novo "
                    "objeto 'arena'");
  }
}

// The lock depth decides between two jobs: outside every lock a read may be an error, and inside
// one it is only recorded.
void Checker::checkLockToctou(const Expr* expr, int32_t line) {
  if (!expr || expr->kind != ExprKind::Ident) return;
  const std::string& name = static_cast<const IdentExpr*>(expr)->name;
  if (lockDepth == 0) {
    if (lockReadVars.count(name)) {
      error(line, "LOCK TOCTOU: '" + name +
                      "' foi lido sob lock que já terminou — o valor pode ter mudado desde então; acesse dentro de "
                      "um novo 'lock (" +
                      name + ")' ou copie para um local dentro do bloco");
    }
  } else if (name == innermostLock.target) {
    // Only the innermost lock is compared, so reading the target of an outer lock from inside a
    // nested one sets nothing here.
    innermostLock.targetRead = true;
  }
}

// Covers writes to global variables, named directly or through a module. A write through any other
// target, such as an object's field or an element, returns without a finding.
void Checker::checkThreadRace(int32_t line, const Expr* target) {
  if (spawnDepth <= 0 || !target) return;
  std::string name;
  int32_t policy = MemoryPolicy::Stack;
  bool atomic = false;
  if (target->kind == ExprKind::Ident) {
    const auto* ident = static_cast<const IdentExpr*>(target);
    VarInfo info;
    // The lookup also fills the policy tested at the end. Locals, parameters and unresolved names
    // leave here.
    if (!lookupVar(ident->name, &info, nullptr, &policy) || info.kind != BindingKind::Global) return;
    name = ident->name;
    atomic = info.isAtomic;
  } else if (target->kind == ExprKind::Member) {
    const auto* member = static_cast<const MemberExpr*>(target);
    if (!member->isModuleVar || !member->moduleVar) return;
    name = member->member;
    policy = member->moduleVar->policy;
    atomic = member->isAtomicField || member->moduleVar->isAtomic;
  } else {
    return;
  }
  // Any one of the three is enough to allow the write: shared policy, thread-local policy or an
  // atomic variable.
  if (policy != MemoryPolicy::Shared && policy != MemoryPolicy::ThreadLocal && !atomic) {
    error(line, "THREAD RACE: escrita na global '" + name +
                    "' dentro de 'spawn'/'parallel' sem sincronização — declare-a como 'shared " + name +
                    ";' (ou 'threadlocal'/'atomic')");
  }
}

// Replaces what was known about the name with what the new value says: `s = null` adds it, and a
// later `s = "a"` removes it again.
void Checker::updateMaybeNull(const std::string& name, const Type& type, const Expr* value) {
  if (type.kind != TypeKind::String && type.kind != TypeKind::Class) return;
  bool mayBeNull = false;
  if (value) {
    switch (value->kind) {
      case ExprKind::NullLit:
      case ExprKind::OptMember:
      // `?.` and `?[` yield a bare string or class reference when the field or element is one (see
      // wrapOptional), so the absent case arrives as null and not as an empty option.
      case ExprKind::OptIndex:
        mayBeNull = true;
        break;
      case ExprKind::Ident:
        // A copy takes over the state of its source: after `a = null; b = a`, both names may be
        // null.
        mayBeNull = maybeNull.count(static_cast<const IdentExpr*>(value)->name) > 0;
        break;
      default:
        break;
    }
  }
  if (mayBeNull) {
    maybeNull.insert(name);
  } else {
    maybeNull.erase(name);
  }
}

bool Checker::isMovableLocal(const std::string& name) const {
  const ScopeEntry* entry = findVar(name);
  if (!entry || entry->info.kind != BindingKind::Local) return false;
  // A range test on the policy values: it depends on the order in which MemoryPolicy numbers them,
  // so a policy added between Heap and Shared becomes movable too.
  if (entry->policy < MemoryPolicy::Heap || entry->policy > MemoryPolicy::Shared) return false;
  const int32_t kind = entry->type.kind;
  return kind == TypeKind::Class || kind == TypeKind::Array || kind == TypeKind::List || kind == TypeKind::Map;
}

// Returns the name only when the expression is an `out` parameter of the current function, and an
// empty string in every other case.
std::string Checker::outParamTargetName(const Expr* expr) const {
  if (!expr || expr->kind != ExprKind::Ident || !currentFunction) return "";
  const auto* ident = static_cast<const IdentExpr*>(expr);
  const ScopeEntry* entry = findVar(ident->name);
  if (!entry || entry->info.kind != BindingKind::Param) return "";
  const int32_t index = entry->info.index;
  // The negative test comes first, because a negative index cast to size_t would turn into a huge
  // value.
  if (index < 0 || static_cast<size_t>(index) >= currentFunction->params.size()) return "";
  return currentFunction->params[static_cast<size_t>(index)]->isOut ? ident->name : "";
}

void Checker::checkReturnEscape(const Expr* value, int32_t line) {
  while (value && value->kind == ExprKind::Member) value = static_cast<const MemberExpr*>(value)->object.get();
  // The loop above has stripped the member accesses, so `return a.b.c` is judged by where `a`
  // lives. A chain that starts at anything but a name, such as a call, is not judged.
  if (!value || value->kind != ExprKind::Ident) return;
  const std::string& name = static_cast<const IdentExpr*>(value)->name;
  int32_t policy = MemoryPolicy::Stack;
  if (!lookupVar(name, nullptr, nullptr, &policy)) return;
  if (policy == MemoryPolicy::Arena) {
    error(line, "ARENA ESCAPE: '" + name + "' vive em arena e escapa da função (a arena é destruída no retorno)");
  }
  if (policy == MemoryPolicy::Pool) {
    error(line, "POOL ESCAPE: '" + name + "' vive em pool e escapa da função (o slot volta ao freelist no retorno)");
  }
}

}  // namespace kvor
