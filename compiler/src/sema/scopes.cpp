// The scope stack: declaring and looking up names, and the names of memory policies.
#include "sema/semantic.h"

namespace kvor {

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

void Semantic::pushScope() { scopes.emplace_back(); }

void Semantic::popScope() {
  if (!scopes.empty()) scopes.pop_back();
}

VarInfo Semantic::declareVariable(const std::string& name, const Type& type, int32_t policy, bool isConst,
                                  int32_t line, int32_t bindingKind, bool isAtomic, bool auxFlag) {
  if (scopes.empty()) pushScope();
  Scope& scope = scopes.back();
  if (scope.variables.count(name)) error(line, "variável '" + name + "' já declarada neste escopo");
  VarInfo info;
  info.kind = bindingKind;
  info.name = name;
  info.index = -1;
  info.isAtomic = isAtomic;
  info.auxFlag = auxFlag;
  scope.variables.emplace(name, info);
  scope.types[name] = type;
  scope.policies[name] = policy;
  scope.constants[name] = isConst;
  if (!parallelDecls.empty() && !parallelBranch.empty()) {
    parallelDecls.back()[name] = static_cast<int32_t>(parallelBranch.back());
  }
  return info;
}

bool Semantic::lookupVar(const std::string& name, VarInfo* info, Type* type, int32_t* policy, bool* isConst,
                         size_t* scopeIndex) const {
  for (size_t i = scopes.size(); i-- > 0;) {
    const Scope& scope = scopes[i];
    auto it = scope.variables.find(name);
    if (it == scope.variables.end()) continue;
    if (info) *info = it->second;
    if (type) {
      auto t = scope.types.find(name);
      *type = t == scope.types.end() ? Type() : t->second;
    }
    if (policy) {
      auto p = scope.policies.find(name);
      *policy = p == scope.policies.end() ? MemoryPolicy::Stack : p->second;
    }
    if (isConst) {
      auto c = scope.constants.find(name);
      *isConst = c != scope.constants.end() && c->second;
    }
    if (scopeIndex) *scopeIndex = i;
    return true;
  }
  return false;
}

}  // namespace kvor
