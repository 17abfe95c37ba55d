// The signatures of overrides: a method that takes the vtable slot of an inherited method
// (same name, same parameter count) is called through the base class's or the
// interface's signature, so it must take the same parameter types and give the same
// return type (an async method gives a task of it, so both are async or neither is); a
// class method may narrow a class return type to a subclass.
#include <set>

#include "sema/checker.h"

namespace kvor {

struct MethodSignature {
  Type returnType;  // void when the method returns nothing
  std::vector<Type> params;
};

// The method's return and parameter types, resolved where it is declared, with
// `bindings` substituted first (the type arguments of a generic base or interface).
static MethodSignature resolvedSignature(Checker& c, const FunctionDecl& method,
                                         const std::map<std::string, Type>& bindings);
static bool fitsOverridden(const Checker& c, const MethodSignature& made, const MethodSignature& overridden,
                           bool covariantReturn);
static void checkImplementedSignatures(Checker& c, const FunctionDecl& method, const MethodSignature& made,
                                       const std::string& classKey, const ClassInfo& owner,
                                       const std::map<std::string, Type>& ownerBindings, int depth);
[[noreturn]] static void refuseOverride(Checker& c, const FunctionDecl& method, const std::string& ownerKey,
                                        const MethodSignature& made, const FunctionDecl& overridden,
                                        const Type& overriddenOwner, const MethodSignature& expected);

namespace {

// The methods that share vtable slots: instance methods that are not generic.
bool takesSlot(const FunctionDecl& method) {
  return !method.isStatic && !method.isConstructor && method.typeParams.empty();
}

// The declaration of `list` that takes the slot of `method`, or null.
const FunctionDecl* sameSlot(const std::vector<std::unique_ptr<FunctionDecl>>& list, const FunctionDecl& method) {
  for (const auto& candidate : list) {
    if (takesSlot(*candidate) && candidate->name == method.name && candidate->params.size() == method.params.size()) {
      return candidate.get();
    }
  }
  return nullptr;
}

// Whether a base class of `info`, or an interface it or they list (over any depth),
// declares the slot of `method`.
bool slotDeclaredAbove(const Checker& sema, const ClassInfo& info, const FunctionDecl& method, int depth) {
  if (depth > 64 || info.decl == nullptr) return false;
  for (const std::string& name : info.decl->bases) {
    const ClassInfo* iface = sema.findClass(name);
    if (iface == nullptr || iface->decl == nullptr) continue;
    if (sameSlot(iface->decl->methods, method) != nullptr || slotDeclaredAbove(sema, *iface, method, depth + 1)) {
      return true;
    }
  }
  const ClassInfo* base = info.base.empty() ? nullptr : sema.findClass(info.base);
  if (base == nullptr || base->decl == nullptr) return false;
  return sameSlot(base->decl->methods, method) != nullptr || slotDeclaredAbove(sema, *base, method, depth + 1);
}

}  // namespace

static MethodSignature resolvedSignature(Checker& c, const FunctionDecl& method,
                                         const std::map<std::string, Type>& bindings) {
  const std::string module = c.currentModule;
  const std::string file = c.currentFile;
  c.currentModule = method.module;
  c.currentFile = method.file;
  auto resolve = [&](const Type& type) {
    return c.resolveType(bindings.empty() ? type : substituteType(type, bindings), method.line);
  };
  MethodSignature signature;
  signature.returnType = method.hasReturnType ? resolve(method.returnType) : Type(TypeKind::Void);
  // A call of an async method gives a task of what its body returns.
  if (method.isAsync) signature.returnType = Type::makeTask(signature.returnType);
  for (const auto& param : method.params) signature.params.push_back(resolve(param->type));
  c.currentModule = module;
  c.currentFile = file;
  return signature;
}

static bool fitsOverridden(const Checker& c, const MethodSignature& made, const MethodSignature& overridden,
                           bool covariantReturn) {
  if (made.params != overridden.params) return false;
  if (made.returnType == overridden.returnType) return true;
  // A reference to an object of a subclass is a reference to an object of the base.
  auto isClassReference = [&c](const Type& type) {
    const ClassInfo* info = type.kind == TypeKind::Class ? c.findClass(type.name) : nullptr;
    return info != nullptr && info->decl != nullptr && !info->decl->isStruct;
  };
  return covariantReturn && isClassReference(made.returnType) && isClassReference(overridden.returnType) &&
         c.isAssignable(overridden.returnType, made.returnType);
}

void Checker::checkOverrideSignatures(const std::string& q, ClassInfo& info) {
  const ClassDecl& decl = *info.decl;
  // A generic template is checked once, over its own type parameters: an override that
  // fits only some instances is refused, since every instance shares the base's slot.
  if (decl.isStruct || decl.isActor) return;
  for (const auto& method : decl.methods) {
    // Resolving a signature may instantiate the generic classes it names: only a method
    // that replaces another has its signature resolved.
    if (!takesSlot(*method) || !slotDeclaredAbove(*this, info, *method, 0)) continue;
    const MethodSignature made = resolvedSignature(*this, *method, {});
    // The nearest base class declaring the method; its own declaration was checked
    // against the classes above it.
    std::set<const ClassInfo*> seen{&info};
    for (std::string key = info.base; !key.empty();) {
      const ClassInfo* base = findClass(key);
      if (base == nullptr || base->decl == nullptr || !seen.insert(base).second) break;
      const FunctionDecl* overridden = sameSlot(base->decl->methods, *method);
      if (overridden == nullptr) {
        key = base->base;
        continue;
      }
      std::map<std::string, Type> bindings;
      for (size_t i = 0; base->isInstance && i < base->typeParams.size() && i < base->typeArgs.size(); ++i) {
        bindings[base->typeParams[i]] = base->typeArgs[i];
      }
      const MethodSignature expected = resolvedSignature(*this, *overridden, bindings);
      if (!fitsOverridden(*this, made, expected, true)) {
        refuseOverride(*this, *method, q, made, *overridden, Type::makeClass(key), expected);
      }
      break;
    }
    checkImplementedSignatures(*this, *method, made, q, info, {}, 0);
  }
}

// The interfaces `owner` lists, and the interfaces they extend, over the type arguments
// the lists give them.
static void checkImplementedSignatures(Checker& c, const FunctionDecl& method, const MethodSignature& made,
                                       const std::string& classKey, const ClassInfo& owner,
                                       const std::map<std::string, Type>& ownerBindings, int depth) {
  if (depth > 64 || owner.decl == nullptr) return;
  for (size_t k = 0; k < owner.decl->bases.size(); ++k) {
    const ClassInfo* iface = c.findClass(owner.decl->bases[k]);
    if (iface == nullptr || iface->decl == nullptr || !iface->decl->isInterface) continue;
    std::map<std::string, Type> bindings;
    if (k < owner.interfaceTypeArgs.size()) {
      const std::vector<Type>& args = owner.interfaceTypeArgs[k];
      for (size_t i = 0; i < iface->typeParams.size() && i < args.size(); ++i) {
        bindings[iface->typeParams[i]] = ownerBindings.empty() ? args[i] : substituteType(args[i], ownerBindings);
      }
    }
    const FunctionDecl* declared = sameSlot(iface->decl->methods, method);
    if (declared != nullptr) {
      const MethodSignature expected = resolvedSignature(c, *declared, bindings);
      if (!fitsOverridden(c, made, expected, false)) {
        Type shown = Type::makeClass(owner.decl->bases[k]);
        for (const std::string& name : iface->typeParams) shown.args.push_back(bindings.count(name) ? bindings.at(name) : Type());
        refuseOverride(c, method, classKey, made, *declared, shown, expected);
      }
    }
    checkImplementedSignatures(c, method, made, classKey, *iface, bindings, depth + 1);
  }
}

static void refuseOverride(Checker& c, const FunctionDecl& method, const std::string& ownerKey,
                           const MethodSignature& made, const FunctionDecl& overridden, const Type& overriddenOwner,
                           const MethodSignature& expected) {
  auto signatureText = [&c](const std::string& name, const MethodSignature& signature) {
    std::string text = c.typeText(signature.returnType) + " " + name + "(";
    for (size_t i = 0; i < signature.params.size(); ++i) text += (i ? ", " : "") + c.typeText(signature.params[i]);
    return text + ")";
  };
  c.currentModule = method.module;
  c.currentFile = method.file;
  c.error(method.line, "o método '" + c.typeText(Type::makeClass(ownerKey)) + "." + method.name + "' ('" +
                           signatureText(method.name, made) + "') não tem a assinatura de '" +
                           c.typeText(overriddenOwner) + "." + overridden.name + "' ('" +
                           signatureText(overridden.name, expected) +
                           "'), que ele sobrescreve ou implementa (tipos de retorno e de parâmetros devem ser iguais)");
}

}  // namespace kvor
