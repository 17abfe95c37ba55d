// Virtual dispatch of the generic methods of classes and interfaces: each list of type
// arguments a program uses makes one slot, filled in every vtable by the instance of
// the most derived declaration of the method.
#include "sema/checker.h"

namespace kvor {

static void instantiateGenericOverrides(Checker& c, const FunctionDecl& method, const std::string& owner,
                                        const std::vector<Type>& typeArgs, const FunctionDecl& instance, int32_t line);

namespace {

// Whether `candidate` declares the same generic method as `method`: same name, as many
// parameters and as many type parameters, not static.
bool sameGenericMethod(const FunctionDecl& candidate, const FunctionDecl& method) {
  return !candidate.isStatic && !candidate.isConstructor && candidate.name == method.name &&
         candidate.params.size() == method.params.size() && candidate.typeParams.size() == method.typeParams.size();
}

}  // namespace

void Checker::dispatchGenericMethod(FunctionDecl* method, const std::string& owner,
                                     const std::vector<Type>& typeArgs, FunctionDecl* instance, int32_t line) {
  if (method->isStatic || method->isConstructor) return;
  const ClassInfo* info = findClass(owner);
  if (info == nullptr || info->decl == nullptr || info->decl->isStruct || (info->isGenericTemplate && !info->isInstance)) {
    return;
  }
  const std::string slotKey = instance->name + "/" + std::to_string(method->params.size());
  auto slotIt = methodSlots.find(slotKey);
  if (slotIt == methodSlots.end()) {
    slotIt = methodSlots.emplace(slotKey, static_cast<int32_t>(methodSlots.size())).first;
  }
  const int32_t slot = slotIt->second;
  if (!genericMethodSlots.emplace(std::make_pair(owner, slot), instance).second) return;
  if (!info->decl->isInterface) ++slotClassCounts[slot];
  genericSlotOrigins.push_back({method, instance, owner, typeArgs, line});
  instantiateGenericOverrides(*this, *method, owner, typeArgs, *instance, line);
}

// Every class whose objects a receiver of the owner's type may be, and each class it
// inherits from, may declare the method again.
static void instantiateGenericOverrides(Checker& c, const FunctionDecl& method, const std::string& owner,
                                        const std::vector<Type>& typeArgs, const FunctionDecl& instance, int32_t line) {
  // Each declaration reached must take and give what the call through the owner's type
  // passes and expects.
  auto sameSignature = [&](const FunctionDecl& declared, const FunctionDecl* made) {
    if (made == &instance || c.signatureMatches(*made, instance, nullptr)) return;
    auto methodText = [&c](const std::string& owner, const std::string& name) {
      Type type(TypeKind::Class);
      type.name = owner;
      return c.typeText(type) + "." + name;
    };
    // The walk also meets the declarations the owner's class inherits.
    const bool madeIsBase =
        made->className != instance.className && c.isSubclassOf(instance.className, made->className);
    const FunctionDecl& overriding = madeIsBase ? method : declared;
    const FunctionDecl& overridingMade = madeIsBase ? instance : *made;
    const FunctionDecl& overriddenMade = madeIsBase ? *made : instance;
    c.currentModule = overriding.module;
    c.currentFile = overriding.file;
    c.error(overriding.line,
            "o método genérico '" + methodText(overridingMade.className, overriding.name) +
                "' não tem a assinatura de '" + methodText(overriddenMade.className, overriding.name) +
                "', que ele sobrescreve ou implementa (tipos de retorno e de parâmetros devem ser iguais)");
  };
  for (const std::string& held : c.classesHeldBy(owner)) {
    std::string current = held;
    for (int examined = 0; examined < 64 && !current.empty(); ++examined) {
      ClassInfo* info = c.findClass(current);
      if (info == nullptr) break;
      if (info->isInstance) {
        // A generic class instance declares its template's methods over its arguments.
        ClassInfo* templ = c.findClass(info->templateName);
        std::vector<std::pair<std::string, Type>> bindings;
        for (size_t i = 0; i < info->typeParams.size() && i < info->typeArgs.size(); ++i) {
          bindings.emplace_back(info->typeParams[i], info->typeArgs[i]);
        }
        for (FunctionDecl* candidate : templ != nullptr ? templ->methods : std::vector<FunctionDecl*>{}) {
          if (sameGenericMethod(*candidate, method)) {
            sameSignature(*candidate, c.instantiateGenericMethod(candidate, current, bindings, typeArgs, line));
          }
        }
      } else {
        for (FunctionDecl* candidate : info->methods) {
          if (sameGenericMethod(*candidate, method)) {
            sameSignature(*candidate, c.instantiateGenericMethod(candidate, candidate->className, {}, typeArgs, line));
          }
        }
      }
      current = info->base;
    }
  }
}

bool Checker::settleGenericMethodSlots() {
  const size_t queued = pendingInstances.size();
  // Instantiating may add origins; those see every class already.
  const std::vector<GenericSlotOrigin> origins = genericSlotOrigins;
  for (const GenericSlotOrigin& origin : origins) {
    instantiateGenericOverrides(*this, *origin.method, origin.owner, origin.typeArgs, *origin.instance, origin.line);
  }
  return pendingInstances.size() != queued;
}

}  // namespace kvor
