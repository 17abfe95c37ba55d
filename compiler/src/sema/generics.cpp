// Generic instantiation: function, method and class instances made on demand under a
// substitution map, and the constraint words that guard them.
#include <algorithm>
#include <string>

#include "foundation/check.h"
#include "foundation/scoped_restore.h"
#include "sema/check_helpers.h"
#include "sema/checker.h"

namespace kvor {

using namespace check;

// Refuses a new instance of `templ` over `typeArgs` asked for by `requester` when the
// chain of requesters already made that template over ever smaller type arguments
// often enough that the requests can only go on without end; the error names the
// function or class `name` and shows the instance as `shown`.
static void checkInstanceGrowth(Checker& c, const void* templ, const std::vector<Type>& typeArgs, const void* requester,
                                const std::string& name, const std::string& shown, int32_t line);
static void recordInstanceOrigin(Checker& c, const void* instance, const void* templ, const std::vector<Type>& typeArgs,
                                 const void* requester, int32_t line = 0);
static std::unique_ptr<FunctionDecl> cloneFunctionDecl(Checker& c, const FunctionDecl& source,
                                                       const std::map<std::string, Type>& substitution);
static void checkConstraints(Checker& c, const std::vector<TypeParam>& typeParams, const std::vector<Type>& typeArgs,
                             const std::string& declModule, int32_t line);
// A constraint written as a type other than a plain name (IMerge<T>, IBox<int>): the
// type argument must be assignable to it, with the generic's type parameters bound.
static bool satisfiesTypeConstraint(Checker& c, const Type& typeArg, const Type& constraint,
                                    const std::map<std::string, Type>& bindings, int32_t line);
static bool satisfiesConstraint(Checker& c, const Type& typeArg, const std::string& constraint);

namespace {

// Whether a Type is, or holds, a class Type written with type arguments.
// How deeply types nest inside a type: 0 for a type without parts.
int32_t nestingDepth(const Type& type) {
  int32_t deepest = 0;
  if (type.elem) deepest = std::max(deepest, 1 + nestingDepth(*type.elem));
  if (type.second) deepest = std::max(deepest, 1 + nestingDepth(*type.second));
  for (const Type& t : type.elems) deepest = std::max(deepest, 1 + nestingDepth(t));
  for (const Type& t : type.args) deepest = std::max(deepest, 1 + nestingDepth(t));
  return deepest;
}

int32_t nestingDepth(const std::vector<Type>& args) {
  int32_t deepest = 0;
  for (const Type& t : args) deepest = std::max(deepest, nestingDepth(t));
  return deepest;
}

// A field Type that an instance resolves again once its parameters are bound: it names a
// generic class, or a map whose key is checked only when it is known.
bool resolvedPerInstance(const Type& type) {
  if (type.kind == TypeKind::Class && !type.args.empty()) return true;
  if (type.kind == TypeKind::Map) return true;
  if (type.elem && resolvedPerInstance(*type.elem)) return true;
  if (type.second && resolvedPerInstance(*type.second)) return true;
  for (const Type& t : type.elems)
    if (resolvedPerInstance(t)) return true;
  for (const Type& t : type.args)
    if (resolvedPerInstance(t)) return true;
  return false;
}

// Whether a resolved Type mentions a type parameter, also through the arguments of the
// generic class instance it names.
bool namesTypeParam(const Checker& sema, const Type& type) {
  if (type.kind == TypeKind::TypeParam) return true;
  if (type.kind == TypeKind::Class) {
    const ClassInfo* info = sema.findClass(type.name);
    if (info && info->isInstance) {
      for (const Type& arg : info->typeArgs) {
        if (namesTypeParam(sema, arg)) return true;
      }
    }
  }
  if (type.elem && namesTypeParam(sema, *type.elem)) return true;
  if (type.second && namesTypeParam(sema, *type.second)) return true;
  for (const Type& t : type.elems)
    if (namesTypeParam(sema, t)) return true;
  for (const Type& t : type.args)
    if (namesTypeParam(sema, t)) return true;
  return false;
}

// How many instances of one template over ever smaller type arguments the chain of
// requesters of a new instance may hold. A finite program repeats a template over larger
// arguments only through other templates, a few times at most; a request chain that
// keeps growing one template's arguments never ends.
constexpr int32_t kMaxInstanceGrowth = 8;

// The type arguments as messages show them; with `qualified`, as the debugger names
// an instance (imported modules kept).
std::string typeArgsText(const Checker& sema, const std::vector<Type>& typeArgs, bool qualified = false) {
  std::string text;
  for (size_t i = 0; i < typeArgs.size(); ++i) {
    if (i) text += ", ";
    text += qualified ? sema.qualifiedTypeText(typeArgs[i]) : sema.typeText(typeArgs[i]);
  }
  return text;
}

}  // namespace

static void checkInstanceGrowth(Checker& c, const void* templ, const std::vector<Type>& typeArgs, const void* requester,
                                const std::string& name, const std::string& shown, int32_t line) {
  const int32_t depth = nestingDepth(typeArgs);
  int32_t growth = 0;
  for (auto at = c.instanceOrigins.find(requester); at != c.instanceOrigins.end();
       at = c.instanceOrigins.find(at->second.requester)) {
    if (at->second.templ == templ && at->second.depth < depth) ++growth;
  }
  if (growth < kMaxInstanceGrowth) return;
  std::string cut = shown;
  if (cut.size() > 120) cut = cut.substr(0, 117) + "...";
  c.errorNamesInstances = true;
  c.error(line, "instanciação genérica sem fim: '" + cut + "' ('" + name +
                    "' se instancia de novo com argumentos de tipo cada vez maiores)");
}

static void recordInstanceOrigin(Checker& c, const void* instance, const void* templ, const std::vector<Type>& typeArgs,
                                 const void* requester, int32_t line) {
  c.instanceOrigins[instance] = Checker::InstanceOrigin{templ, nestingDepth(typeArgs), requester, line};
}

static std::unique_ptr<FunctionDecl> cloneFunctionDecl(Checker& c, const FunctionDecl& src,
                                                       const std::map<std::string, Type>& substitution) {
  auto fn = std::make_unique<FunctionDecl>();
  for (const auto& [name, type] : substitution) {
    if (type.kind == TypeKind::ConstInt) fn->valueArgs[name] = static_cast<int64_t>(type.count);
  }
  std::map<std::string, Type> map = substitution;
  // The substitution applies while this declaration is cloned, and no longer, also when a
  // CompileError unwinds.
  const ScopedRestore scope(c.currentSubstitution, &map);
  fn->line = src.line;
  fn->module = src.module;
  fn->file = src.file;
  fn->visibility = src.visibility;
  fn->isStatic = src.isStatic;
  fn->isInline = src.isInline;
  fn->isConstructor = src.isConstructor;
  fn->isMethod = src.isMethod;
  fn->isAsync = src.isAsync;
  fn->className = src.className;
  fn->name = src.name;
  fn->hasReturnType = src.hasReturnType;
  fn->isSynthesized = src.isSynthesized;
  fn->isCompileTime = src.isCompileTime;
  fn->returnType = substituteType(src.returnType, map);
  for (const auto& p : src.params) {
    auto q = std::make_unique<Param>();
    q->type = substituteType(p->type, map);
    q->name = p->name;
    q->line = p->line;
    // An instance passes arguments the way its template declares them.
    q->isRef = p->isRef;
    q->isOut = p->isOut;
    q->isIn = p->isIn;
    if (p->defaultValue) q->defaultValue = c.cloneExpr(p->defaultValue.get());
    fn->params.push_back(std::move(q));
  }
  if (src.body) {
    StmtPtr body = c.cloneStmt(src.body.get());
    fn->body.reset(static_cast<BlockStmt*>(body.release()));
  }
  for (const auto& e : src.requireClauses) fn->requireClauses.push_back(c.cloneExpr(e.get()));
  for (const auto& e : src.ensureClauses) fn->ensureClauses.push_back(c.cloneExpr(e.get()));
  return fn;
}

std::unique_ptr<FunctionDecl> Checker::cloneTemplate(const FunctionDecl& templ, const std::set<std::string>& open) {
  // A parameter written as a type name (`T first<T>(...)`, read before `<T>`) becomes the
  // open parameter it names.
  std::map<std::string, Type> map;
  for (const std::string& name : open) {
    Type param(TypeKind::TypeParam, 64);
    param.name = name;
    map[name] = param;
  }
  return cloneFunctionDecl(*this, templ, map);
}

FunctionDecl* Checker::instantiateGenericFunction(FunctionDecl* templ, const std::vector<Type>& typeArgs,
                                                   int32_t line) {
  if (templateCheck != nullptr) refuseOpenInstance(typeArgs, line);
  if (typeArgs.size() != templ->typeParams.size()) {
    error(line, "'" + templ->name + "' espera " + std::to_string(templ->typeParams.size()) +
                    " argumento(s) de tipo, veio " + std::to_string(typeArgs.size()));
  }
  checkConstraints(*this, templ->typeParams, typeArgs, templ->module, line);
  const std::string list = mangleTypeList(typeArgs);
  // Same-named templates of different modules are different functions.
  const std::string key = templ->module + "::" + templ->name + "[" + list + "]";
  auto hit = instances.find(key);
  if (hit != instances.end()) return hit->second;
  checkInstanceGrowth(*this, templ, typeArgs, currentFunction, templ->name,
                      templ->name + "<" + typeArgsText(*this, typeArgs) + ">", line);
  std::map<std::string, Type> map;
  for (size_t i = 0; i < typeArgs.size(); ++i) map[templ->typeParams[i].name] = typeArgs[i];
  std::unique_ptr<FunctionDecl> clone = cloneFunctionDecl(*this, *templ, map);
  clone->className.clear();
  clone->isMethod = false;
  clone->name = templ->name + sanitizeSymbol("[" + list + "]");
  clone->shownName = templ->name + "<" + typeArgsText(*this, typeArgs, true) + ">";
  FunctionDecl* raw = clone.get();
  instances[key] = raw;
  recordInstanceOrigin(*this, raw, templ, typeArgs, currentFunction, line);
  ownedNodes.push_back(std::move(clone));
  pendingInstances.push_back(raw);
  return raw;
}

FunctionDecl* Checker::instantiateGenericMethod(FunctionDecl* method, const std::string& classInstance,
                                                 const std::vector<std::pair<std::string, Type>>& classBindings,
                                                 const std::vector<Type>& typeArgs, int32_t line) {
  if (templateCheck != nullptr) {
    std::vector<Type> all = typeArgs;
    for (const auto& binding : classBindings) all.push_back(binding.second);
    refuseOpenInstance(all, line);
  }
  if (typeArgs.size() != method->typeParams.size()) {
    std::string names;
    for (size_t i = 0; i < method->typeParams.size(); ++i) {
      if (i) names += ",";
      names += method->typeParams[i].name;
    }
    error(line, "método '" + method->name + "' espera " + std::to_string(method->typeParams.size()) +
                    " argumento(s) de tipo (" + names + "), veio " + std::to_string(typeArgs.size()));
  }
  checkConstraints(*this, method->typeParams, typeArgs, method->module, line);
  std::string bindingsText;
  for (const auto& [name, type] : classBindings) bindingsText += name + "=" + mangleType(type) + ";";
  std::string key = method->name + "@" + classInstance + "#" + bindingsText + "|";
  const std::string list = mangleTypeList(typeArgs);
  if (!typeArgs.empty()) key += list;
  // Overloads of one name are different methods.
  key += "/" + std::to_string(method->params.size()) + "/" + std::to_string(reinterpret_cast<uintptr_t>(method));
  auto hit = instances.find(key);
  if (hit != instances.end()) return hit->second;
  std::vector<Type> allArgs;
  for (const auto& binding : classBindings) allArgs.push_back(binding.second);
  allArgs.insert(allArgs.end(), typeArgs.begin(), typeArgs.end());
  checkInstanceGrowth(*this, method, allArgs, currentFunction, method->name,
                      classText(classInstance) + "." + method->name, line);
  std::map<std::string, Type> map;
  for (const auto& [name, type] : classBindings) map[name] = type;
  for (size_t i = 0; i < typeArgs.size(); ++i) map[method->typeParams[i].name] = typeArgs[i];
  std::unique_ptr<FunctionDecl> clone = cloneFunctionDecl(*this, *method, map);
  clone->className = classInstance;
  clone->isMethod = true;
  if (!typeArgs.empty()) {
    clone->name = method->name + sanitizeSymbol("[" + list + "]");
    clone->shownName = method->name + "<" + typeArgsText(*this, typeArgs, true) + ">";
  }
  FunctionDecl* raw = clone.get();
  instances[key] = raw;
  recordInstanceOrigin(*this, raw, method, allArgs, currentFunction, line);
  ownedNodes.push_back(std::move(clone));
  pendingInstances.push_back(raw);
  if (!typeArgs.empty()) dispatchGenericMethod(method, classInstance, typeArgs, raw, line);
  return raw;
}

ClassInfo& Checker::instantiateGenericClass(const std::string& templateName, const std::vector<Type>& typeArgs,
                                             int32_t line) {
  const std::string instanceName = genericInstanceName(templateName, typeArgs);
  if (ClassInfo* existing = findClass(instanceName)) return *existing;
  ClassInfo* templ = findClass(templateName);
  if (!templ) error(line, "tipo desconhecido '" + templateName + "'");
  ClassDecl* decl = templ->decl;
  const std::string declared = decl ? decl->name : templateName;
  if (!templ->isGenericTemplate) error(line, "'" + declared + "' não é classe genérica");
  if (typeArgs.size() != templ->typeParams.size()) {
    error(line, "'" + declared + "' espera " + std::to_string(templ->typeParams.size()) + " argumento(s) de tipo, veio " +
                    std::to_string(typeArgs.size()));
  }
  if (decl) checkConstraints(*this, decl->typeParams, typeArgs, decl->module, line);
  // A field that needs the same class over larger arguments (class Node<T> { Node<list<T>> next; })
  // would instantiate without end.
  for (const auto& [outerTemplate, outerArgs] : instancesInProgress) {
    if (outerTemplate == templateName && nestingDepth(typeArgs) > nestingDepth(outerArgs)) {
      Type shown(TypeKind::Class, 64);
      shown.name = declared;
      shown.args = typeArgs;
      error(line, "instanciação genérica sem fim: '" + typeText(shown) +
                      "' (um campo de '" + declared + "' usa '" + declared +
                      "' com argumentos de tipo cada vez maiores)");
    }
  }
  checkInstanceGrowth(*this, templ, typeArgs, currentFunction, declared,
                      declared + "<" + typeArgsText(*this, typeArgs) + ">", line);
  // The template's fields, methods and base are known once its own checks have run; an
  // instance needed earlier than pass C reaches the template (a field, base, signature or
  // global type) runs them now. Running them may have made this very instance.
  settleClassMembers(templateName, *templ);
  if (ClassInfo* existing = findClass(instanceName)) return *existing;

  ClassInfo info;
  info.decl = decl;
  info.hasHeader = !(decl && decl->isStruct);
  info.base = templ->base;
  info.derives = templ->derives;
  info.typeParams = templ->typeParams;
  info.typeArgs = typeArgs;
  info.templateName = templateName;
  info.nestedEnums = templ->nestedEnums;
  info.isGenericTemplate = false;
  info.isInstance = true;
  for (const Type& arg : typeArgs) info.isOpenInstance = info.isOpenInstance || namesTypeParam(*this, arg);
  info.size = 8;
  info.layoutDone = true;
  ClassInfo& stored = classes[instanceName] = std::move(info);
  recordInstanceOrigin(*this, &stored, templ, typeArgs, currentFunction);
  // A template whose checks are still running (its own field, base or interface names
  // it) completes the instance when they are done.
  if (templ->membersState != 2) {
    templ->unfinishedInstances.push_back(instanceName);
    return stored;
  }
  completeGenericInstance(instanceName, line);
  return stored;
}

void Checker::completeGenericInstance(const std::string& instanceName, int32_t line) {
  ClassInfo& stored = classes.at(instanceName);
  ClassInfo* templ = findClass(stored.templateName);
  KVOR_ASSERT(templ && templ->membersState == 2, "an instance is completed once its template is checked");
  ClassDecl* decl = stored.decl;
  const std::vector<Type>& typeArgs = stored.typeArgs;
  const std::string& templateName = stored.templateName;
  std::map<std::string, Type> map;
  for (size_t i = 0; i < typeArgs.size(); ++i) map[templ->typeParams[i]] = typeArgs[i];
  // An instance over type parameters (Stack<T> named inside another template) only names
  // a type: its written types are not resolved again, and its methods are never called
  // (their bodies could not be checked).
  const bool open = stored.isOpenInstance;

  // Names written in the template resolve in the template's module.
  const std::string savedModule = currentModule;
  const std::string savedFile = currentFile;
  // Checks of the template's members belong to no statement or expression at hand.
  ScopedRestore outsideStatement(currentStatement, static_cast<const Stmt*>(nullptr));
  ScopedRestore outsideExpression(currentExpression, static_cast<const Expr*>(nullptr));
  if (decl) {
    currentModule = decl->module;
    currentFile = decl->file;
  }
  instancesInProgress.emplace_back(templateName, typeArgs);
  // A base written with the template's parameters (Base<list<T>>) is the base template's
  // instance over this instance's arguments.
  stored.base = templ->base;
  if (!open && !templ->genericBase.args.empty()) {
    stored.base = resolveType(substituteType(templ->genericBase, map), decl ? decl->line : line).name;
  }
  int32_t offset = stored.hasHeader ? 8 : 0;
  if (!stored.base.empty()) {
    if (ClassInfo* base = findClass(stored.base)) {
      computeClassLayout(*base);
      offset = base->size;
    }
  }
  for (const auto& [name, field] : templ->fields) {
    FieldInfo fi;
    fi.type = map.empty() ? field.type : substituteType(field.type, map);
    fi.offset = offset;
    offset += typeSize(fi.type);
    stored.fields[name] = fi;
    auto a = templ->atomicFields.find(name);
    stored.atomicFields[name] = a != templ->atomicFields.end() && a->second;
    auto v = templ->fieldVisibility.find(name);
    stored.fieldVisibility[name] = v != templ->fieldVisibility.end() ? v->second : 0;
  }
  stored.size = offset == 0 ? 8 : offset;

  // A field or interface argument whose Type names a generic class (Node<T> next,
  // IBox<Pair<A, B>>) was resolved in the template to an instance over the parameters
  // themselves; the instance takes the Type as written, substituted and resolved. This
  // runs after the record is stored, so that a field of the instance's own Type finds it
  // instead of instantiating it again.
  auto perInstance = [&](const Type& written, const Type& settled, int32_t at) {
    if (map.empty()) return settled;
    if (open || !resolvedPerInstance(written)) return substituteType(settled, map);
    return resolveType(substituteType(written, map), at);
  };
  if (decl) {
    for (const auto& written : decl->fields) {
      auto it = stored.fields.find(written->name);
      if (it == stored.fields.end()) continue;
      it->second.type = perInstance(written->type, it->second.type, written->line);
    }
  }
  // The template keeps its interface arguments as written in its declaration.
  std::vector<std::vector<Type>> ifaceArgs = templ->interfaceTypeArgs;
  for (size_t k = 0; k < ifaceArgs.size(); ++k) {
    for (size_t i = 0; i < ifaceArgs[k].size(); ++i) {
      const bool written = decl && k < decl->baseTypeArgs.size() && i < decl->baseTypeArgs[k].size();
      ifaceArgs[k][i] = perInstance(written ? decl->baseTypeArgs[k][i] : ifaceArgs[k][i], ifaceArgs[k][i],
                                    decl ? decl->line : line);
    }
  }
  stored.interfaceTypeArgs = ifaceArgs;
  instancesInProgress.pop_back();
  currentModule = savedModule;
  currentFile = savedFile;

  if (open) return;
  std::vector<std::pair<std::string, Type>> bindings;
  for (size_t i = 0; i < typeArgs.size(); ++i) bindings.emplace_back(templ->typeParams[i], typeArgs[i]);
  std::vector<FunctionDecl*> templateMethods = templ->methods;
  for (FunctionDecl* m : templateMethods) {
    if (!m->typeParams.empty()) continue;
    FunctionDecl* inst = instantiateGenericMethod(m, instanceName, bindings, {}, line);
    // The class's methods are asked for by the class instance itself.
    instanceOrigins[inst].requester = &stored;
    stored.methods.push_back(inst);
  }
  if (templ->fieldInitialiser) {
    stored.fieldInitialiser = instantiateGenericMethod(templ->fieldInitialiser, instanceName, bindings, {}, line);
  }
  if (!stored.derives.empty()) synthesizeDerives(stored, true);
  // Field types of an instance made inside another one's are complete once the outermost
  // is done; a struct instance cycle is looked for from there.
  if (instancesInProgress.empty()) checkValueCycles(stored);
}

// A constraint names its interface or class as the declaring module sees it, wherever the
// generic is instantiated.
static void checkConstraints(Checker& c, const std::vector<TypeParam>& typeParams, const std::vector<Type>& typeArgs,
                             const std::string& declModule, int32_t line) {
  const ScopedRestore module(c.currentModule, declModule);
  std::map<std::string, Type> bindings;
  for (size_t i = 0; i < typeParams.size() && i < typeArgs.size(); ++i) bindings[typeParams[i].name] = typeArgs[i];
  // A plain name is a word of the constraint table or a class or interface; any other type
  // is tested as a type.
  auto writtenAsType = [](const TypeParam& param, size_t k) {
    if (k >= param.constraintTypes.size()) return false;
    const Type& type = param.constraintTypes[k];
    return type.kind != TypeKind::Unknown && type.kind != TypeKind::TypeParam &&
           !(type.kind == TypeKind::Class && type.args.empty());
  };
  // A parameter of the generic class whose base this is satisfies what it declares itself.
  auto declaredByParameter = [&](const Type& arg, const std::string& word) {
    if (arg.kind != TypeKind::TypeParam || c.baseOverParameters == nullptr) return false;
    for (const TypeParam& own : *c.baseOverParameters) {
      if (own.name != arg.name) continue;
      for (const std::string& ownWord : own.constraints) {
        if (ownWord == word) return true;
      }
    }
    return false;
  };
  for (size_t i = 0; i < typeParams.size() && i < typeArgs.size(); ++i) {
    const std::vector<std::string>& words = typeParams[i].constraints;
    for (size_t k = 0; k < words.size(); ++k) {
      const bool satisfied =
          declaredByParameter(typeArgs[i], words[k]) ||
          (writtenAsType(typeParams[i], k)
               ? satisfiesTypeConstraint(c, typeArgs[i], typeParams[i].constraintTypes[k], bindings, line)
               : satisfiesConstraint(c, typeArgs[i], words[k]));
      if (!satisfied) {
        c.error(line, "constraint '" + words[k] + "' violada pelo argumento de tipo '" + typeParams[i].name + "=" +
                          c.typeText(typeArgs[i]) + "'");
      }
    }
  }
}

static bool satisfiesTypeConstraint(Checker& c, const Type& typeArg, const Type& constraint,
                                    const std::map<std::string, Type>& bindings, int32_t line) {
  return c.isAssignable(c.resolveType(substituteType(constraint, bindings), line), typeArg);
}

static bool satisfiesConstraint(Checker& c, const Type& t, const std::string& word) {
  const int32_t k = t.kind;
  const ClassInfo* cls = k == TypeKind::Class ? c.findClass(t.name) : nullptr;
  const EnumDecl* en = nullptr;
  if (k == TypeKind::Enum) {
    auto it = c.enums.find(t.name);
    if (it != c.enums.end()) en = it->second;
  }
  auto classDerives = [&](const std::string& w) {
    if (!cls || !cls->decl) return false;
    for (const std::string& d : cls->decl->derives) {
      if (d == w) return true;
    }
    for (const std::string& d : cls->derives) {
      if (d == w) return true;
    }
    return false;
  };
  auto enumDerives = [&](const std::string& w) {
    if (!en) return false;
    for (const std::string& d : en->derives) {
      if (d == w) return true;
    }
    return false;
  };
  const std::string m = c.currentModule.empty() ? "main" : c.currentModule;
  auto classRule = [&](const std::string& x) {
    if (!cls) return false;
    if (classDerives(x) || classDerives("I" + x)) return true;
    return c.implementsInterface(t.name, x) || c.implementsInterface(t.name, "I" + x) ||
           c.implementsInterface(t.name, m + "." + x) || c.implementsInterface(t.name, m + ".I" + x);
  };
  if (word == "class") {
    if (k == TypeKind::String || k == TypeKind::Enum || k == TypeKind::List || k == TypeKind::Map ||
        k == TypeKind::Task || k == TypeKind::Channel || k == TypeKind::Function) {
      return true;
    }
    return k == TypeKind::Class && !(cls && cls->decl && cls->decl->isStruct);
  }
  if (word == "struct") {
    if ((k >= TypeKind::Int && k <= TypeKind::Char) || k == TypeKind::Enum) return true;
    return cls && cls->decl && cls->decl->isStruct;
  }
  if (word == "new()") {
    if (!cls || (cls->decl && cls->decl->isInterface)) return false;
    if (cls->constructors.empty()) return true;
    for (const FunctionDecl* ctor : cls->constructors) {
      if (ctor->params.empty()) return true;
    }
    return false;
  }
  if (word == "immutable") return (k >= TypeKind::Int && k <= TypeKind::Char) || k == TypeKind::Enum;
  if (word == "sendable" || word == "shareable" || word == "thread_safe") return c.isSendable(t);
  if (word.rfind("supports ", 0) == 0) {
    const std::string op = word.substr(9);
    auto in = [&op](std::initializer_list<const char*> ops) {
      for (const char* o : ops) {
        if (op == o) return true;
      }
      return false;
    };
    if (k == TypeKind::Int || k == TypeKind::UInt) return in({"+", "-", "*", "/", "%", "==", "!=", "<", ">", "<=", ">="});
    if (k == TypeKind::Float) return in({"+", "-", "*", "/", "==", "!=", "<", ">", "<=", ">="});
    if (k == TypeKind::Char) return in({"==", "!=", "<", ">", "<=", ">="});
    if (k == TypeKind::String) return in({"+", "==", "!="});
    if (k == TypeKind::Bool) return in({"==", "!="});
    if (k == TypeKind::Class) return cls && in({"==", "!="}) && (classDerives("Equatable") || classDerives("IEquatable"));
    return false;
  }
  if (word == "Comparable" || word == "IComparable") {
    // Exactly the types that <, >, <= and >= accept on two operands of the type: numbers,
    // and classes and structs with a comparison (derive Comparable).
    if (k == TypeKind::Int || k == TypeKind::UInt || k == TypeKind::Float) return true;
    return k == TypeKind::Class && cls && (cls->comparisonFunction || classDerives("Comparable"));
  }
  if (word == "Equatable" || word == "IEquatable") {
    if ((k >= TypeKind::Int && k <= TypeKind::String) || k == TypeKind::Enum) return true;
    return k == TypeKind::Class && classRule("Equatable");
  }
  if (word == "Hashable" || word == "IHashable") {
    if (k >= TypeKind::Int && k <= TypeKind::String) return true;
    return k == TypeKind::Class && classRule("Hashable");
  }
  if (word == "Cloneable" || word == "ICloneable") {
    if ((k >= TypeKind::Int && k <= TypeKind::String) || k == TypeKind::Enum) return true;
    return k == TypeKind::Class && classRule("Cloneable");
  }
  if (k == TypeKind::Enum) return enumDerives(word);
  if (k == TypeKind::Class && cls) {
    std::string q = c.tryQualifyName(word);
    if (q.empty()) q = word;
    if (cls->decl && cls->decl->name == word) return true;
    if (t.name == word || t.name == q) return true;
    if (c.isSubclassOf(t.name, word) || c.isSubclassOf(t.name, q)) return true;
    if (c.implementsInterface(t.name, word) || c.implementsInterface(t.name, q)) return true;
    return classDerives(word);
  }
  return false;
}

}  // namespace kvor
