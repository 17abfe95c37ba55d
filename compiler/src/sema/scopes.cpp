// The scope stack: declaring and looking up names, and the names of memory policies.
#include "sema/checker.h"

namespace kvor {

// Keeps a stack of name tables in which declarations go into the innermost scope and lookups walk
// outward from it, so an inner name shadows an outer one. Scope 0 is the outermost, and a global
// found there can still give way to a member of the current method's class.
const char* storageKindName(int32_t policy) {
  switch (policy) {
    case MemoryPolicy::Auto: return "auto";
    case MemoryPolicy::Stack: return "stack";
    case MemoryPolicy::Heap: return "heap";
    case MemoryPolicy::Arena: return "arena";
    case MemoryPolicy::Pool: return "pool";
    case MemoryPolicy::Shared: return "shared";
    case MemoryPolicy::ThreadLocal: return "threadlocal";
    default: return "?";
  }
}

void Checker::pushScope() { scopes.emplace_back(); }

void Checker::popScope() {
  if (!scopes.empty()) scopes.pop_back();
}

VarInfo Checker::declareVariable(const std::string& name, const Type& type, int32_t policy, bool isConst,
                                  int32_t line, int32_t bindingKind, bool isAtomic, bool auxFlag) {
  if (scopes.empty()) pushScope();
  Scope& scope = scopes.back();
  // error throws, so a duplicate leaves the first entry unchanged. Only the innermost scope is
  // tested, which lets a nested scope reuse an outer name.
  if (scope.variables.count(name)) error(line, "variável '" + name + "' já declarada neste escopo");
  VarInfo info;
  info.kind = bindingKind;
  info.name = name;
  info.index = -1;
  info.isAtomic = isAtomic;
  info.auxFlag = auxFlag;
  ScopeEntry& entry = scope.variables[name];
  entry.info = info;
  entry.type = type;
  entry.policy = policy;
  entry.isConst = isConst;
  // Inside a parallel branch, the name is also recorded with the innermost branch's number.
  if (!parallelDecls.empty() && !parallelBranch.empty()) {
    parallelDecls.back()[name] = static_cast<int32_t>(parallelBranch.back());
  }
  return info;
}

void Checker::declareLocalVariable(const VarDecl& decl, const Type& t, int32_t line) {
  declareVariable(decl.name, t, decl.policy, decl.isConst, line, BindingKind::Local, decl.isAtomic, false);
  // declareVariable takes no readonly flag, so it is set on the entry just inserted; the find
  // cannot miss.
  scopes.back().variables.find(decl.name)->second.isReadonly = decl.isReadonly;
}

// Inside an instance method, a field or property of its class (or of a base) that the
// method may reach is named before a global of the same name. An inaccessible field (a
// base's private one) hides nothing.
bool Checker::memberHidesGlobal(const std::string& name) const {
  if (!currentFunction || !currentFunction->isMethod || currentFunction->isStatic) return false;
  const ClassInfo* owner = findClass(currentFunction->className);
  const ClassInfo* cls = owner;
  // The step limit ends the walk even if the base chain is cyclic.
  for (int steps = 0; cls && steps < 64; ++steps) {
    if (cls->fields.count(name)) {
      auto visibility = cls->fieldVisibility.find(name);
      // The nearest class with the field decides: an inaccessible one returns false without trying
      // further bases or properties. A field with no recorded visibility counts as accessible.
      return visibility == cls->fieldVisibility.end() || canAccessMember(*cls, visibility->second);
    }
    if (cls->base.empty()) break;
    cls = findClass(cls->base);
  }
  return owner && findProperty(*owner, name);
}

const Checker::ScopeEntry* Checker::findVar(const std::string& name, size_t* scopeIndex) const {
  // Counts down safely on an unsigned index: three scopes give 2, 1, 0, and an empty stack gives
  // no pass.
  for (size_t i = scopes.size(); i-- > 0;) {
    const Scope& scope = scopes[i];
    auto it = scope.variables.find(name);
    if (it == scope.variables.end()) continue;
    // A hidden global yields the same null as an unknown name, leaving scopeIndex unwritten.
    if (i == 0 && it->second.info.kind == BindingKind::Global && memberHidesGlobal(name)) return nullptr;
    if (scopeIndex) *scopeIndex = i;
    return &it->second;
  }
  return nullptr;
}

// Each output pointer may be null, and none is written when the lookup fails.
bool Checker::lookupVar(const std::string& name, VarInfo* info, Type* type, int32_t* policy, bool* isConst,
                         size_t* scopeIndex) const {
  const ScopeEntry* entry = findVar(name, scopeIndex);
  if (!entry) return false;
  if (info) *info = entry->info;
  if (type) *type = entry->type;
  if (policy) *policy = entry->policy;
  if (isConst) *isConst = entry->isConst;
  return true;
}

}  // namespace kvor
