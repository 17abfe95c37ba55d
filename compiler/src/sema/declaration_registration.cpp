// Declaration registration: fills the class, enum, alias, re-export, function and global
// tables and the outermost scope before any function body is checked.
#include <algorithm>

#include "foundation/scoped_restore.h"
#include "sema/checker.h"

namespace kvor {

// Turns the parsed program into the tables the checker looks names up in, by passes whose order
// matters. Type names go in first, so functions and globals can mention types declared further
// down; classes are then settled, enum payloads resolved, and global initialisers checked last.
// The static helpers work directly on the Checker, each handling one declaration, and rely on
// currentModule and currentFile having been set for it. Names land in scopes.front(), the scope
// pushed at the very start. Global initialisers may be checked out of source order, with a
// progress stack that detects cycles.
static void registerPassA(Checker& c, Decl& decl);
static void registerFunction(Checker& c, FunctionDecl& fn);
static void registerGlobal(Checker& c, VarDecl& var);
static void registerEnumPayloads(Checker& c, EnumDecl& decl);

namespace {

// Char counts as an integer here, so an atomic char passes checkAtomicType, while an enum or a
// float does not.
bool isIntegerKind(int32_t kind) {
  return kind == TypeKind::Int || kind == TypeKind::UInt || kind == TypeKind::Char;
}

using ScopeEntry = Checker::ScopeEntry;

// The first binding of a name wins. When two modules each declare a class Node, the outermost
// scope keeps the first, while classShortNames lists the qualified names of both.
void bindOutermost(Checker::Scope& scope, const std::string& name, int32_t bindingKind, const Type& type) {
  if (scope.variables.count(name)) return;
  VarInfo info;
  info.kind = bindingKind;
  info.name = name;
  info.index = -1;
  ScopeEntry& entry = scope.variables[name];
  entry.info = std::move(info);
  entry.type = type;
}

}  // namespace

void Checker::checkAtomicType(int32_t line, const Type& type, bool isAtomic) {
  if (isAtomic && !isIntegerKind(type.kind)) {
    error(line, "'atomic' é válido apenas para tipos inteiros (int, u8..u64, char)");
  }
}

void Checker::registerDeclarations() {
  // This scope must exist before pass A, since the helpers reach it through scopes.front(). It is
  // not popped here, so the bindings outlast the call.
  pushScope();

  // Pass A: classes, enums, re-exports and type aliases.
  for (const auto& decl : program.decls) {
    if (!decl) continue;
    // Set for each declaration because the helpers read the current module rather than take it as
    // a parameter: registerPassA builds re-export keys from it, for instance.
    currentModule = decl->module;
    currentFile = decl->file;
    registerPassA(*this, *decl);
  }

  // Pass B: functions and globals.
  for (const auto& decl : program.decls) {
    if (!decl) continue;
    currentModule = decl->module;
    currentFile = decl->file;
    // Classes, enums and using declarations match neither cast and pass through, having been
    // handled in pass A.
    if (auto* fn = dynamic_cast<FunctionDecl*>(decl.get())) {
      registerFunction(*this, *fn);
    } else if (auto* var = dynamic_cast<VarDecl*>(decl.get())) {
      registerGlobal(*this, *var);
    }
  }

  // Pass C: per-class checks, layout, accessors and derives, in qualified-name order.
  // Records are never erased and std::map nodes are stable, so the references held here
  // survive instances that the checks add.
  std::vector<std::string> names;
  // The names are copied first because settling can insert instances into classes, and a loop over
  // the map itself could then run into the new records. Records already marked as instances are
  // left out.
  for (const auto& [name, info] : classes) {
    if (!info.isInstance) names.push_back(name);
  }
  // A class that a generic instance needed earlier (a global's type) is settled already,
  // and one that an instance needs during these loops is settled then.
  for (const auto& name : names) settleClassHeader(name, classes.at(name));
  // A separate loop, so that every listed class has its header settled before the members of the
  // first one are looked at. Merged into one loop, class A would reach its members while the
  // header of class Z might still be open.
  for (const auto& name : names) settleClassMembers(name, classes.at(name));
  // Pass D: the signatures of overrides, then interface conformance.
  for (const auto& name : names) checkOverrideSignatures(name, classes.at(name));
  for (const auto& name : names) checkInterfaceConformance(name, classes.at(name));

  // Pass E: enum payloads and derive lists.
  for (auto& entry : enums) {
    // The walk follows the enums table, not program.decls, so module and file have to be set again
    // from each declaration.
    EnumDecl* decl = entry.second;
    currentModule = decl->module;
    currentFile = decl->file;
    registerEnumPayloads(*this, *decl);
  }

  // Global initialisers are checked once every class, method, layout and function is
  // known, so they may create objects and call functions declared further down.
  {
    ScopedRestore registering(checkingGlobals, true);
    for (VarDecl* global : globals) checkGlobalInitialiser(*global);
  }
}

// A global is in one of three states: untouched, on globalsInProgress, or in checkedGlobals.
// Finding it on the progress stack means that checking its initialiser led back to itself.
void Checker::checkGlobalInitialiser(VarDecl& global) {
  // Makes repeated calls harmless, so the loop in registerDeclarations can pass over a global that
  // was checked earlier on demand.
  if (checkedGlobals.count(&global) != 0) return;
  const auto inProgress = std::find(globalsInProgress.begin(), globalsInProgress.end(), &global);
  if (inProgress != globalsInProgress.end()) {
    // The chain starts at the repeated global, not at the bottom of the stack. With a = b, b = c
    // and c = b, the stack is a, b, c when b comes up again, and the message shows 'b' -> 'c' ->
    // 'b' without a.
    std::string chain;
    for (auto it = inProgress; it != globalsInProgress.end(); ++it) chain += "'" + (*it)->name + "' -> ";
    error(global.line, "os inicializadores das globais formam um ciclo: " + chain + "'" + global.name + "'");
  }
  if (!global.init) {
    checkedGlobals.insert(&global);
    return;
  }
  // The initialiser has to be checked in the module and file of its own global. The caller may be
  // in the middle of another one, so its context is put back at the end.
  const std::string savedModule = currentModule;
  const std::string savedFile = currentFile;
  globalsInProgress.push_back(&global);
  currentModule = global.module;
  currentFile = global.file;
  // Read before the inferred type is stored in global.type. The acceptValue test further down
  // needs the original answer, which would turn true for a `var` global if it were computed there.
  const bool declared = global.type.kind != TypeKind::Unknown;
  // An array literal for a declared array type is checked against that type by checkArrayInit and
  // skips the isAssignable test. Without a declared type, the literal goes through checkExpr like
  // other values.
  if (declared && global.type.kind == TypeKind::Array && global.init->kind == ExprKind::ArrayLit) {
    checkArrayInit(static_cast<ArrayLitExpr*>(global.init.get()), global.type);
  } else {
    Type valueType = checkExpr(global.init.get(), declared ? global.type : Type());
    if (!declared) {
      // `var` global: the initializer gives the type; an untyped literal becomes 64 bits wide.
      if (valueType.isUntypedLiteral()) {
        valueType.bits = 64;
      }
      global.type = valueType;
      // registerGlobal copied the type into the scope entry while it was still Unknown, so the
      // inferred type must be written there as well as to the declaration.
      auto entry = scopes.front().variables.find(global.name);
      if (entry != scopes.front().variables.end()) entry->second.type = valueType;
    } else if (valueType.kind != TypeKind::Unknown && !isAssignable(global.type, valueType)) {
      error(global.line, "tipo incompatível na inicialização de '" + global.name + "'");
    }
  }
  if (declared) {
    acceptValue(global.type, global.init, global.line);
  }
  // Calls nest strictly, so the top of the stack is this global again. Once it is in
  // checkedGlobals, a later request for it returns at once.
  globalsInProgress.pop_back();
  checkedGlobals.insert(&global);
  noteConstantGlobal(global);
  currentModule = savedModule;
  currentFile = savedFile;
}

// Records names and links without resolving types: an alias keeps its target as written, since
// that may name a type not yet registered. Functions and globals match no branch and wait for pass
// B.
static void registerPassA(Checker& c, Decl& decl) {
  if (auto* cls = dynamic_cast<ClassDecl*>(&decl)) {
    std::string q = c.qualifyName(cls->name, cls->line);
    if (c.classes.count(q)) c.error(cls->line, "classe '" + cls->name + "' duplicada");
    ClassInfo info;
    info.decl = cls;
    for (const auto& tp : cls->typeParams) {
      if (!cls->isInterface && tp.variance != 0) {
        c.error(cls->line,
                "variância (in/out) só é permitida em interfaces ('" + tp.name + "' em '" + cls->name + "')");
      }
      info.typeParams.push_back(tp.name);
    }
    info.isGenericTemplate = !info.typeParams.empty();
    // Every derive list is known from the start: a derive check reads the lists of field
    // types, whichever order their classes are checked in.
    info.derives = cls->derives;
    // Copied out because info is moved into the table on the next line, yet the flag is still
    // needed below.
    bool generic = info.isGenericTemplate;
    c.classes.emplace(q, std::move(info));
    c.classShortNames[cls->name].push_back(q);
    for (const auto& method : cls->methods) {
      // Set on the methods of templates too, before the test that keeps those out of c.functions.
      method->className = q;
      // Templates are not checked or listed: their instances are (generic classes, and
      // methods with type parameters of their own).
      if (!generic && method->typeParams.empty()) c.functions.push_back({method.get(), cls->module});
    }
    c.registerNestedEnums(*cls, q);
    // Made before any instance can be: a generic class's instances instantiate it.
    if (FunctionDecl* init = c.makeFieldInitialiser(*cls, q)) {
      // The record is looked up again because info was moved from. A null result means there is no
      // initialiser to store; a template's initialiser is stored but not listed for checking.
      c.classes.at(q).fieldInitialiser = init;
      if (!generic) c.functions.push_back({init, cls->module});
    }
    bindOutermost(c.scopes.front(), cls->name, BindingKind::Class, Type::makeClass(q));
  } else if (auto* en = dynamic_cast<EnumDecl*>(&decl)) {
    std::string q = c.qualifyName(en->name, en->line);
    if (c.enums.count(q)) c.error(en->line, "enum '" + en->name + "' duplicado");
    // The table borrows the declaration, which must therefore outlive it.
    c.enums.emplace(q, en);
    c.enumShortNames[en->name].push_back(q);
    Type type(TypeKind::Enum, 64);
    type.name = q;
    bindOutermost(c.scopes.front(), en->name, BindingKind::Enum, type);
  } else if (auto* use = dynamic_cast<UsingDecl*>(&decl)) {
    if (use->isReexport) {
      // A re-export of Point in module geo gets the key "geo.Point"; in a file without a module it
      // gets "main.Point". The stored value is the name of the target type.
      std::string key = (c.currentModule.empty() ? std::string("main") : c.currentModule) + "." + use->name;
      if (c.reexports.count(key)) c.error(use->line, "reexportação duplicada de '" + use->name + "'");
      c.reexports.emplace(key, use->type.name);
    } else {
      // Aliases are keyed by bare name with no module part, so the same alias in two modules
      // counts as a duplicate.
      if (c.typeAliases.count(use->name)) c.error(use->line, "alias '" + use->name + "' já definido");
      c.typeAliases.emplace(use->name, use->type);
    }
  }
}

static void registerFunction(Checker& c, FunctionDecl& fn) {
  const std::string& name = fn.name;
  if (!fn.isExtern && !fn.typeParams.empty() && !fn.isMethod) {
    for (const auto& tp : fn.typeParams) {
      if (tp.variance != 0) {
        c.error(fn.line, "variância (in/out) só é permitida em interfaces ('" + tp.name + "' em '" + name + "')");
      }
    }
    // Generic functions are kept apart from c.functions and return before the arity and
    // entry-point steps. Extern functions and methods do not take this path.
    c.genericFunctions[name].push_back(&fn);
    return;
  }
  if (fn.isExtern && name == "Main") c.error(fn.line, "função extern não pode se chamar 'Main'");
  // Overloads are told apart by parameter count alone: f(a) and f(a, b) can coexist, but a second
  // f with one parameter is reported even if its type differs. Methods are ignored, and so is an
  // internal function that cannot be seen from here.
  for (size_t index : c.functionsNamed(name)) {
    const FunctionDecl* other = c.functions[index].decl;
    if (other->isMethod || other->name != name || other->params.size() != fn.params.size()) continue;
    if (other->visibility != Visibility::Internal || c.isVisibleHere(other->module, other->file)) {
      c.error(fn.line, "função '" + name + "' com " + std::to_string(fn.params.size()) +
                           " parâmetro(s) já declarada (overload exige aridades distintas)");
    }
  }
  fn.isEntry = name == "Main" && !fn.isMethod;
  c.functions.push_back({&fn, fn.module});
}

static void registerGlobal(Checker& c, VarDecl& var) {
  const int32_t line = var.line;
  var.type = c.resolveType(var.type, line);
  // This range test depends on the order of TypeKind: the synchronisation kinds must stay together
  // from Mutex to Barrier, and a kind inserted between them would be rejected as well.
  if (var.type.kind >= TypeKind::Mutex && var.type.kind <= TypeKind::Barrier) {
    c.error(line,
            "primitiva de sincronização não pode ser global: crie a variável localmente (a inicialização roda no "
            "ponto da declaração)");
  }
  if (var.policy == MemoryPolicy::ThreadLocal) {
    if (var.isAtomic) {
      c.warn(line,
             "combinar 'atomic' com 'threadlocal' tem semântica de RMW por thread; comportamento pode surpreender", var);
    }
    int32_t k = var.type.kind;
    if (k == TypeKind::String || k == TypeKind::Class || k == TypeKind::Array || k == TypeKind::List) {
      c.warn(line,
             "'threadlocal' para tipos complexos (array/list/class/string) tem suporte experimental (apenas tipos "
             "escalares são totalmente suportados)", var);
    }
  } else if (var.policy > MemoryPolicy::Stack && var.policy != MemoryPolicy::Shared) {
    // Relies on the order of MemoryPolicy: whatever comes after Stack is refused, apart from
    // Shared and the ThreadLocal case handled above.
    c.error(line, std::string("política '") + storageKindName(var.policy) +
                      "' não se aplica a variáveis globais (globais vivem em .data)");
  }
  c.checkAtomicType(line, var.type, var.isAtomic);
  Checker::Scope& outer = c.scopes.front();
  // Pass A has already bound class and enum names in this scope, so a global that reuses one of
  // those is reported here too.
  if (outer.variables.count(var.name)) {
    c.error(line, "global '" + var.name + "' definida em mais de um módulo; use nome qualificado (ex.: '" +
                      c.currentModule + "." + var.name + "')");
  }
  VarInfo info;
  info.kind = BindingKind::Global;
  info.name = var.name;
  info.index = -1;
  // The label is made from the bare name, counter giving ".Lg_counter", so two globals of one name
  // would share a label.
  info.setSymbol(".Lg_" + var.name);
  info.setDecl(&var);
  info.isAtomic = var.isAtomic;
  ScopeEntry& entry = outer.variables[var.name];
  entry.info = std::move(info);
  entry.type = var.type;
  entry.policy = var.policy;
  entry.isConst = var.isConst;
  entry.isReadonly = var.isReadonly;
  // Source order is kept, and the initialiser loop follows it.
  c.globals.push_back(&var);
}

static void registerEnumPayloads(Checker& c, EnumDecl& decl) {
  int32_t maxSize = 0;
  for (auto& variant : decl.variants) {
    if (!variant.hasPayload) continue;
    // Set before the derive loop below, which needs to know about payloads to judge Comparable.
    decl.hasPayloadVariants = true;
    for (auto& field : variant.payload) {
      Type resolved = c.resolveType(field.type, field.line);
      if (resolved.kind == TypeKind::Void) c.error(field.line, "payload de variante não pode ser void");
      if (resolved.kind == TypeKind::Array) c.error(field.line, "payload de array não suportado (use list ou classe)");
      field.type = std::move(resolved);
    }
    // Each payload field counts as 8 whatever its type. Variants with one and three fields give 8
    // and 24, so maxPayloadSize becomes 24; an enum without payloads keeps 0.
    maxSize = std::max(maxSize, static_cast<int32_t>(8 * variant.payload.size()));
  }
  decl.maxPayloadSize = maxSize;
  // Enums accept fewer traits than classes do: Hashable and Cloneable are reported as unknown
  // here.
  for (const auto& name : decl.derives) {
    if (name == "Equatable" || name == "Serializable") continue;
    if (name == "Comparable") {
      if (decl.hasPayloadVariants) c.error(decl.line, "'derive Comparable' exige enum de valores simples");
      continue;
    }
    c.error(decl.line, "traço derivado desconhecido '" + name + "' (disponíveis: Equatable, Comparable, Serializable)");
  }
}

}  // namespace kvor
