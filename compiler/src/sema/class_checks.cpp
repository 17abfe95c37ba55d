// Class, interface and actor checks of registration: interface and actor rules, the base
// list, inheritance cycles, layout, overloads, variance positions, properties with their
// accessors, derive lists, and interface conformance.
#include <algorithm>
#include <set>

#include "foundation/scoped_restore.h"
#include "sema/checker.h"

namespace kvor {

// Pass C runs checkClassHeader (interface and actor rules, base list, inheritance
// cycles) for every class before checkClassMembers (layout, overloads, variance,
// properties, derives), so every base chain is known before any layout is computed.
static void checkClassHeader(Checker& c, const std::string& qualifiedName, ClassInfo& info);
static void resolveBaseList(Checker& c, const std::string& qualifiedName, ClassInfo& info);
static void checkClassMembers(Checker& c, const std::string& qualifiedName, ClassInfo& info);
static FunctionDecl* makeAccessor(Checker& c, const std::string& className, ClassInfo& info, PropertyDecl& property,
                                  bool getter);
static bool typeMentions(const Type& type, const std::string& typeParam);
static bool implementsMethod(Checker& c, const ClassInfo& info, const FunctionDecl& method,
                             const std::map<std::string, Type>* substitution);
static bool typesMatch(Checker& c, const Type& classType, const FunctionDecl& classMethod, const Type& interfaceType,
                       const FunctionDecl& interfaceMethod, const std::map<std::string, Type>* substitution);

namespace {

// Saves the checker's current module, file, statement and expression, points them at decl, and
// puts the saved values back when the scope ends. Settling one class can start in the middle of
// checking another, so without the restore the outer check would go on resolving names and
// reporting errors in the wrong module.
class CurrentLocation {
 public:
  CurrentLocation(Checker& sema, const Decl& decl)
      : sema_(sema),
        module_(sema.currentModule),
        file_(sema.currentFile),
        statement_(sema.currentStatement),
        expression_(sema.currentExpression) {
    sema.currentModule = decl.module;
    sema.currentFile = decl.file;
    sema.currentStatement = nullptr;  // they belong to another declaration
    sema.currentExpression = nullptr;
  }
  ~CurrentLocation() {
    sema_.currentModule = module_;
    sema_.currentFile = file_;
    sema_.currentStatement = statement_;
    sema_.currentExpression = expression_;
  }
  // A copy would write the saved values back a second time, at the end of its own scope.
  CurrentLocation(const CurrentLocation&) = delete;
  CurrentLocation& operator=(const CurrentLocation&) = delete;

 private:
  Checker& sema_;
  // The strings are held by value because the constructor body overwrites the originals right
  // after they are saved.
  std::string module_;
  std::string file_;
  const Stmt* statement_;
  const Expr* expression_;
};

}  // namespace

// headerState goes from 0 (not started) to 1 (running) to 2 (done). A call that arrives while the
// state is 1 returns at once, which ends the recursion when a base list leads back to the same
// class; that caller then sees a header that is not finished yet. Instances of generic classes are
// skipped.
void Checker::settleClassHeader(const std::string& q, ClassInfo& info) {
  if (info.isInstance || info.headerState != 0) return;
  info.headerState = 1;
  const CurrentLocation location(*this, *info.decl);
  checkClassHeader(*this, q, info);
  info.headerState = 2;
}

// Settles the header of this class, then the headers up its base chain, then its own members, and
// last completes the generic instances that were waiting for it. membersState moves through 0, 1
// and 2 as headerState does, so the members are registered once even if layout asks for the same
// class again.
void Checker::settleClassMembers(const std::string& q, ClassInfo& info) {
  // A class whose header is still being checked (its base list names an instance of it)
  // is settled later, by pass C; its instances wait for that.
  if (info.isInstance || info.membersState != 0 || info.headerState == 1) return;
  settleClassHeader(q, info);
  // Layout walks the base chain, which the headers settle.
  std::set<const ClassInfo*> seen{&info};
  // The name of the next base is read after settleClassHeader has run on the current one, because
  // that call is what fills in base->base. The seen set starts with this class, so a chain that
  // loops back ends the walk instead of repeating it.
  for (std::string name = info.base; !name.empty();) {
    ClassInfo* base = findClass(name);
    if (!base || !seen.insert(base).second) break;
    settleClassHeader(name, *base);
    name = base->base;
  }
  info.membersState = 1;
  {
    // The block ends this location before the waiting instances are completed, so they run with
    // the caller's location restored.
    const CurrentLocation location(*this, *info.decl);
    checkClassMembers(*this, q, info);
  }
  info.membersState = 2;
  std::vector<std::string> unfinished;
  // The list is moved into a local before the loop, so an instance added to
  // info.unfinishedInstances during completion cannot invalidate the iteration. The state is
  // already 2 here, so a completion that asks for this class again finds it settled.
  unfinished.swap(info.unfinishedInstances);
  for (const std::string& instance : unfinished) completeGenericInstance(instance, info.decl->line);
}

static void checkClassHeader(Checker& c, const std::string& q, ClassInfo& info) {
  ClassDecl& decl = *info.decl;
  c.currentModule = decl.module;
  c.currentFile = decl.file;
  const std::string& name = decl.name;

  if (decl.isInterface) {
    if (!decl.fields.empty())
      c.error(decl.fields.front()->line, "interface '" + name + "' não pode ter campo de dados");
    for (const auto& method : decl.methods) {
      if (method->isConstructor) c.error(method->line, "interface '" + name + "' não pode ter construtor");
      if (method->isStatic) c.error(method->line, "interface '" + name + "' não pode ter método static");
      if (method->body)
        c.error(method->line, "método de interface '" + name + "." + method->name + "' não pode ter corpo");
    }
  }

  // Has to run before the steps below: it fills info.base, reduces decl.bases to interfaces and
  // sets info.interfaceTypeArgs, which the argument loop, the actor rules and the cycle walk read.
  resolveBaseList(c, q, info);

  for (size_t k = 0; k < info.interfaceTypeArgs.size(); ++k) {
    for (Type& arg : info.interfaceTypeArgs[k]) {
      // A parameter may appear as a TypeParam or as a type that merely carries the parameter's
      // name, so both forms are tested. In a template class Foo<T> : IBox<T>, the T becomes a
      // plain TypeParam and stays open, while the int of IBox<int> is resolved right away.
      bool isParam = arg.kind == TypeKind::TypeParam ||
                     std::find(info.typeParams.begin(), info.typeParams.end(), arg.name) != info.typeParams.end();
      if (info.isGenericTemplate && isParam) {
        Type param(TypeKind::TypeParam, 64);
        param.name = arg.name;
        arg = param;
      } else {
        arg = c.resolveType(arg, decl.line);
      }
    }
    // A template keeps the arguments as written: each instance resolves them again with
    // its own bindings (IBox<Pair<A, B>> becomes IBox<Pair<int, string>>).
    if (k < decl.baseTypeArgs.size() && !info.isGenericTemplate) decl.baseTypeArgs[k] = info.interfaceTypeArgs[k];
  }

  if (decl.isActor) {
    // decl.bases no longer contains the class base at this point, so the class base and the
    // interfaces are tested separately.
    if (!info.base.empty()) c.error(decl.line, "actor '" + name + "' não pode herdar de classe");
    if (!decl.bases.empty()) c.error(decl.line, "actor '" + name + "' não pode implementar interface");
    if (!decl.properties.empty()) c.error(decl.line, "actor '" + name + "' não pode ter propriedade; use método");
    for (const auto& method : decl.methods) {
      for (const auto& param : method->params) {
        if (param->isRef || param->isOut) {
          c.error(param->line, "método de actor '" + method->name + "': parâmetros somente por valor");
        }
      }
    }
    // An actor has no base by now, so there is no chain to walk for cycles.
    return;
  }
  if (info.isGenericTemplate && !info.base.empty()) {
    c.warn(decl.line,
           "herança de classe genérica é experimental (prefira classes não-genéricas ou composição para garantir "
           "máxima estabilidade)", decl);
  }
  if (!info.base.empty()) {
    std::string current = info.base;
    // Follows the base names upwards and reports a cycle on reaching q again. With A : B and B :
    // A, settling A first finds B's base still empty and stops; settling B then goes to A and from
    // there back to B. The step limit ends the walk when the chain enters a loop that q is not
    // part of, where current would never equal q.
    for (size_t step = 0; step < c.classes.size() + 2 && !current.empty(); ++step) {
      if (current == q) c.error(decl.line, "herança circular detectada na classe '" + name + "'");
      const ClassInfo* next = c.findClass(current);
      if (!next) break;
      current = next->base;
    }
  }
}

// Splits the written base list into one optional base class and the interfaces. For class C :
// Base, IA<int>, IB the result is info.base = Base, decl.bases = [IA, IB] and arguments [[int],
// []]. The written list is replaced, so a second run would no longer find Base; headerState keeps
// this to one run.
static void resolveBaseList(Checker& c, const std::string& q, ClassInfo& info) {
  ClassDecl& decl = *info.decl;
  const std::string& name = decl.name;
  // The base list is read before the class's parameters are in scope: a parameter name in
  // it, at any depth (IBox<Pair<A, B>>), is the parameter.
  if (info.isGenericTemplate) {
    std::map<std::string, Type> parameters;
    for (const std::string& parameter : info.typeParams) {
      Type param(TypeKind::TypeParam, 64);
      param.name = parameter;
      parameters[parameter] = param;
    }
    for (auto& list : decl.baseTypeArgs) {
      for (Type& arg : list) arg = substituteType(arg, parameters);
    }
  }
  std::vector<std::string> interfaces;
  std::vector<std::vector<Type>> interfaceArgs;
  for (size_t i = 0; i < decl.bases.size(); ++i) {
    const std::string& written = decl.bases[i];
    // Cuts the type arguments off the written name, so IBox<int> is looked up as IBox; a name
    // without '<' is kept whole. The arguments themselves come from decl.baseTypeArgs.
    std::string shortName = written.substr(0, written.find('<'));
    std::vector<std::string> candidates;
    auto listed = c.classShortNames.find(shortName);
    if (shortName.find('.') != std::string::npos) {
      // A module-qualified name names exactly one class of that module.
      const std::string qualified = c.tryQualifyName(shortName);
      const ClassInfo* candidateInfo = qualified.empty() ? nullptr : c.findClass(qualified);
      if (candidateInfo && candidateInfo->decl &&
          c.isDeclVisible(candidateInfo->decl->module, candidateInfo->decl->file, candidateInfo->decl->visibility)) {
        candidates.push_back(qualified);
      }
    } else if (listed != c.classShortNames.end()) {
      // A short name can belong to classes in several modules. Those not visible from here are
      // left out before the ambiguity test, so a hidden class with the same name does not make the
      // base ambiguous.
      for (const auto& candidate : listed->second) {
        const ClassInfo* candidateInfo = c.findClass(candidate);
        if (candidateInfo && candidateInfo->decl &&
            c.isDeclVisible(candidateInfo->decl->module, candidateInfo->decl->file, candidateInfo->decl->visibility)) {
          candidates.push_back(candidate);
        }
      }
    }
    if (candidates.empty()) c.error(decl.line, "tipo base ou interface '" + written + "' não encontrado");
    // Sorting puts equal names next to each other, which std::unique needs to remove them. A class
    // listed twice then counts as one candidate, and more than one left means different classes.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    if (candidates.size() > 1) c.error(decl.line, "tipo base ou interface '" + written + "' é ambíguo");
    const std::string& b = candidates.front();
    // The candidate filter above already required a record with a declaration, so baseInfo and its
    // decl can be read without another test.
    const ClassInfo* baseInfo = c.findClass(b);
    const bool baseIsInterface = baseInfo->decl->isInterface;
    // A class type is accepted as base in the first position of a class or actor; actors are
    // refused later, in checkClassHeader. Every other class type in the list falls through to the
    // errors below.
    if (i == 0 && !decl.isStruct && !decl.isInterface && !baseIsInterface) {
      if (b == q || b == name) c.error(decl.line, "classe '" + name + "' não pode herdar de si mesma");
      info.base = b;
      if (i < decl.baseTypeArgs.size() && !decl.baseTypeArgs[i].empty()) {
        // A generic base class: the base is its instance over the arguments (over this
        // class's own parameters in a template, whose instances resolve it again).
        info.genericBase = Type::makeClass(b);
        info.genericBase.args = decl.baseTypeArgs[i];
        // Makes this class's own type parameters known to resolveType for the length of this
        // block, so that Base<T> can be resolved inside a template. The earlier value comes back
        // when the block ends.
        const ScopedRestore over(c.baseOverParameters, static_cast<const std::vector<TypeParam>*>(&decl.typeParams));
        info.base = c.resolveType(info.genericBase, decl.line).name;
      }
      // The base class is left out of the interfaces list, so the positions in the new lists count
      // interfaces alone.
      continue;
    }
    if (!baseIsInterface) {
      // The more specific reasons come first. The last error is left for a class written after the
      // first position, as in class C : IA, Base.
      if (decl.isStruct) {
        c.error(decl.line, "struct '" + name + "' não herda de classe; '" + written +
                               "' é classe (struct só implementa interfaces)");
      }
      if (decl.isInterface) c.error(decl.line, "interface '" + name + "' não pode herdar de classe '" + written + "'");
      c.error(decl.line, "em '" + name + "' só o primeiro tipo pós ':' pode ser classe base; '" + written +
                             "' é classe (declare-o antes das interfaces)");
    }
    interfaces.push_back(b);
    // An interface without arguments still gets an empty entry, so that index k means the same
    // interface in decl.bases, decl.baseTypeArgs and info.interfaceTypeArgs.
    // checkInterfaceConformance pairs them by that index.
    interfaceArgs.push_back(i < decl.baseTypeArgs.size() ? decl.baseTypeArgs[i] : std::vector<Type>{});
  }
  decl.bases = interfaces;
  decl.baseTypeArgs = interfaceArgs;
  info.interfaceTypeArgs = interfaceArgs;
}

// Computes the layout and then fills info.constructors, info.methods, info.properties and
// info.derives. It appends to the method lists and moves accessor bodies out of the declaration,
// so it must run once per class, which membersState ensures. The base chain must already be
// settled, since layout walks it.
static void checkClassMembers(Checker& c, const std::string& q, ClassInfo& info) {
  ClassDecl& decl = *info.decl;
  c.currentModule = decl.module;
  c.currentFile = decl.file;
  const std::string& name = decl.name;

  c.computeClassLayout(info);
  c.checkValueCycles(info);
  // Set again after the layout and value cycle steps, so that the names and errors below belong to
  // this class whatever those steps left here.
  c.currentModule = decl.module;
  c.currentFile = decl.file;

  for (const auto& method : decl.methods) {
    for (const auto& tp : method->typeParams) {
      if (tp.variance != 0) {
        c.error(method->line,
                "variância (in/out) só é permitida em interfaces ('" + tp.name + "' em '" + method->name + "')");
      }
    }
    const std::string count = std::to_string(method->params.size());
    if (method->isConstructor) {
      // Overloads are told apart by parameter count alone. f(int) next to f(string) is refused,
      // while f(int) next to f(int, int) is accepted. Each method is compared with those
      // registered before it, so the error lands on the later declaration.
      for (const FunctionDecl* other : info.constructors) {
        if (other->params.size() == method->params.size()) {
          c.error(method->line, "construtor de '" + name + "' com " + count +
                                    " parâmetro(s) já declarado (overload exige aridades distintas)");
        }
      }
      info.constructors.push_back(method.get());
    } else {
      for (const FunctionDecl* other : info.methods) {
        if (other->name == method->name && other->params.size() == method->params.size()) {
          c.error(method->line, "método '" + method->name + "' com " + count + " parâmetro(s) já declarado em '" +
                                    name + "' (overload exige aridades distintas)");
        }
      }
      info.methods.push_back(method.get());
    }
  }

  if (decl.isInterface && info.isGenericTemplate) {
    for (const auto& tp : decl.typeParams) {
      for (const FunctionDecl* method : info.methods) {
        // Variance 1 is 'out' and 2 is 'in'. With out T, a method may return T but not take it;
        // with in T, it may take T but not return it. A nested use counts as well, so a parameter
        // of type Pair<int, T> is refused for out T.
        if (tp.variance == 1) {
          for (const auto& param : method->params) {
            if (typeMentions(param->type, tp.name)) {
              c.error(param->line, "tipo covariante 'out " + tp.name +
                                       "' não pode ser usado como parâmetro de método (posição contravariante)");
            }
          }
        } else if (tp.variance == 2 && method->hasReturnType && typeMentions(method->returnType, tp.name)) {
          c.error(method->line, "tipo contravariante 'in " + tp.name +
                                    "' não pode ser usado como retorno de método (posição covariante)");
        }
      }
    }
  }

  for (const auto& property : decl.properties) {
    // The resolved type is written back to the declaration first, because makeAccessor copies it
    // into the getter's return type and the setter's parameter.
    property->type = c.resolveType(property->type, property->line);
    if (decl.isInterface) c.error(property->line, "interface '" + name + "' não pode ter propriedade");
    if (info.isGenericTemplate) {
      c.warn(property->line, "propriedade em classe genérica tem suporte experimental", *property);
    }
    if (info.properties.count(property->name)) {
      c.error(property->line, "propriedade '" + property->name + "' duplicada em '" + name + "'");
    }
    PropertyInfo record;
    record.type = property->type;
    record.visibility = property->visibility;
    if (property->getter) record.getter = makeAccessor(c, q, info, *property, true);
    if (property->setter) record.setter = makeAccessor(c, q, info, *property, false);
    info.properties.emplace(property->name, record);
  }

  info.derives = decl.derives;
  // The names are checked for templates too, although nothing is synthesized for a template here.
  for (const auto& trait : info.derives) {
    if (trait != "Equatable" && trait != "Comparable" && trait != "Hashable" && trait != "Cloneable" &&
        trait != "Sendable") {
      c.error(decl.line, "traço '" + trait +
                             "' não existe para struct/class (disponíveis: Equatable, Comparable, Hashable, Cloneable, "
                             "Sendable)");
    }
  }
  if (!info.derives.empty() && !info.isGenericTemplate) c.synthesizeDerives(info, false);
}

// Turns one half of a property into an ordinary method: Size gives get_Size, which returns the
// property type, and set_Size, which returns nothing and takes one parameter. The body is moved,
// so property.getter or property.setter is empty afterwards and later code has to use the
// PropertyInfo record. The accessor is not added to info.methods here.
static FunctionDecl* makeAccessor(Checker& c, const std::string& className, ClassInfo& info, PropertyDecl& property,
                                  bool getter) {
  auto accessor = std::make_unique<FunctionDecl>();
  accessor->line = property.line;
  accessor->isMethod = true;
  accessor->isStatic = property.isStatic;
  accessor->className = className;
  accessor->name = (getter ? "get_" : "set_") + property.name;
  accessor->visibility = property.visibility;
  accessor->module = info.decl->module;
  accessor->file = info.decl->file;
  accessor->isSynthesized = true;
  if (getter) {
    accessor->hasReturnType = true;
    accessor->returnType = property.type;
    accessor->body = std::move(property.getter);
  } else {
    accessor->hasReturnType = false;
    accessor->returnType = Type(TypeKind::Void, 64);
    accessor->body = std::move(property.setter);
    auto param = std::make_unique<Param>();
    // The setter's body refers to the assigned value by this name.
    param->name = "value";
    param->type = property.type;
    param->line = property.line;
    accessor->params.push_back(std::move(param));
  }
  // ownedNodes takes ownership and keeps the node alive; the function list and the property record
  // hold just the raw pointer.
  FunctionDecl* raw = accessor.get();
  c.ownedNodes.push_back(std::move(accessor));
  c.functions.push_back({raw, info.decl->module});
  return raw;
}

// Searches the type and all the types nested in it, so T is found in Pair<int, T> at any depth.
static bool typeMentions(const Type& type, const std::string& typeParam) {
  if (type.kind == TypeKind::TypeParam && type.name == typeParam) return true;
  // A parameter can still appear as a class type with its name, when it has not been turned into a
  // TypeParam.
  if (type.kind == TypeKind::Class && type.name == typeParam) return true;
  if (type.elem && typeMentions(*type.elem, typeParam)) return true;
  if (type.second && typeMentions(*type.second, typeParam)) return true;
  for (const Type& arg : type.args) {
    if (typeMentions(arg, typeParam)) return true;
  }
  for (const Type& member : type.elems) {
    if (typeMentions(member, typeParam)) return true;
  }
  return false;
}

// Checks that the class, or a class up its base chain, has a matching method for each method of
// the interfaces in decl.bases. It needs settled headers and members on both sides: the headers
// reduce decl.bases to interfaces, and the members fill the method lists compared here. Templates
// are skipped because their arguments are still open.
void Checker::checkInterfaceConformance(const std::string& q, ClassInfo& info) {
  (void)q;
  ClassDecl& decl = *info.decl;
  if (decl.isInterface || info.isGenericTemplate || decl.bases.empty()) return;
  currentModule = decl.module;
  currentFile = decl.file;
  for (size_t k = 0; k < decl.bases.size(); ++k) {
    const ClassInfo* iface = findClass(decl.bases[k]);
    if (!iface) continue;
    std::map<std::string, Type> substitution;
    bool substitute = false;
    if (iface->isGenericTemplate && k < info.interfaceTypeArgs.size() && !info.interfaceTypeArgs[k].empty()) {
      const auto& args = info.interfaceTypeArgs[k];
      for (size_t i = 0; i < iface->typeParams.size() && i < args.size(); ++i) {
        // For a class that implements IBox<int>, the parameter T of IBox maps to int, so a method
        // declared as T Get() is compared as int Get().
        substitution[iface->typeParams[i]] = args[i];
      }
      substitute = true;
    }
    for (const FunctionDecl* method : iface->methods) {
      if (!implementsMethod(*this, info, *method, substitute ? &substitution : nullptr)) {
        error(decl.line, "'" + decl.name + "' não implementa o método '" + method->name + "' da interface '" +
                             iface->decl->name + "'");
      }
    }
  }
}

// The base chain is followed iteratively and each class at most once.
static bool implementsMethod(Checker& c, const ClassInfo& info, const FunctionDecl& method,
                             const std::map<std::string, Type>* substitution) {
  // Starting at the class itself and going upwards lets an inherited method satisfy the interface.
  // The seen set ends the walk if the chain returns to a class already visited.
  std::set<const ClassInfo*> seen;
  for (const ClassInfo* current = &info; current && seen.insert(current).second;) {
    for (const FunctionDecl* candidate : current->methods) {
      if (c.signatureMatches(*candidate, method, substitution)) return true;
    }
    if (current->base.empty()) break;
    current = c.findClass(current->base);
  }
  return false;
}

bool Checker::signatureMatches(const FunctionDecl& classMethod, const FunctionDecl& interfaceMethod,
                                const std::map<std::string, Type>* substitution) {
  if (classMethod.name != interfaceMethod.name) return false;
  if (classMethod.hasReturnType != interfaceMethod.hasReturnType) return false;
  // Equal counts are also what allows the loop below to index both parameter lists with the same
  // i.
  if (classMethod.params.size() != interfaceMethod.params.size()) return false;
  if (classMethod.typeParams.size() != interfaceMethod.typeParams.size()) return false;
  if (classMethod.hasReturnType && !typesMatch(*this, classMethod.returnType, classMethod, interfaceMethod.returnType,
                                               interfaceMethod, substitution)) {
    return false;
  }
  for (size_t i = 0; i < classMethod.params.size(); ++i) {
    if (!typesMatch(*this, classMethod.params[i]->type, classMethod, interfaceMethod.params[i]->type, interfaceMethod,
                    substitution)) {
      return false;
    }
  }
  return true;
}

// Two types match when they are equal after resolution; a return type derived from the interface's
// return type is not enough. The interface side first receives the interface's arguments, then
// both sides have their methods' own parameters replaced by placeholders. With T as int, U
// Map<U>(T x) and V Map<V>(int x) both become #0 Map(int).
static bool typesMatch(Checker& c, const Type& classType, const FunctionDecl& classMethod, const Type& interfaceType,
                       const FunctionDecl& interfaceMethod, const std::map<std::string, Type>* substitution) {
  // The methods' own type parameters are compared by position.
  auto ownParameters = [](const FunctionDecl& method) {
    std::map<std::string, Type> byPosition;
    for (size_t i = 0; i < method.typeParams.size(); ++i) {
      Type placeholder(TypeKind::TypeParam);
      placeholder.name = "#" + std::to_string(i);
      byPosition[method.typeParams[i].name] = placeholder;
    }
    return byPosition;
  };
  Type wanted = substitution ? substituteType(interfaceType, *substitution) : interfaceType;
  if (!interfaceMethod.typeParams.empty()) wanted = substituteType(wanted, ownParameters(interfaceMethod));
  Type have;
  {
    // Each side is resolved from the module and file of its own method, because the same short
    // name can mean different classes in the two places.
    CurrentLocation at(c, classMethod);
    have = c.resolveType(
        classMethod.typeParams.empty() ? classType : substituteType(classType, ownParameters(classMethod)),
        classMethod.line);
  }
  {
    CurrentLocation at(c, interfaceMethod);
    wanted = c.resolveType(wanted, interfaceMethod.line);
  }
  return have == wanted;
}

}  // namespace kvor
