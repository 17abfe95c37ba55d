// The analyser object: construction (module and alias tables, module dependency check),
// the order of the analysis passes, and the error and warning texts.
#include "sema/checker.h"

#include <algorithm>
#include <iostream>

#include "foundation/messages.h"

namespace kvor {

static void validateDeps(Checker& c);
static void instantiateSpecializations(Checker& c);
static void markReflectedClasses(Checker& c);
static void checkOrdinaryFunctions(Checker& c);
static void checkQueuedInstances(Checker& c);

Semantic::Semantic(Program& prog, const std::string& path) : program(prog), sourcePath(path) {}

Semantic::~Semantic() = default;

std::unique_ptr<Semantic> makeSemantic(Program& program, const std::string& sourcePath) {
  return std::make_unique<Checker>(program, sourcePath);
}

Checker::Checker(Program& prog, const std::string& path) : Semantic(prog, path) {
  for (const auto& [module, file] : program.modules) {
    (void)file;
    if (moduleNames.insert(module).second) currentModule = module;
  }
  for (const auto& [alias, module] : program.aliases) {
    auto it = moduleAliases.find(alias);
    if (it == moduleAliases.end()) {
      moduleAliases.emplace(alias, module);
      moduleNames.insert(alias);
    } else if (it->second != module) {
      error(0, "alias de módulo '" + alias + "' conflitante (aponta para '" + it->second + "' e '" + module + "')");
    }
  }
  for (const auto& decl : program.decls) {
    if (!decl || decl->module.empty()) continue;
    moduleNames.insert(decl->module);
    declsByModule[decl->module].push_back(decl.get());
  }
  validateDeps(*this);
}

Checker::~Checker() = default;

// The walk is iterative: a dependency chain of any length neither recurses nor loops.
static void validateDeps(Checker& c) {
  const auto& deps = c.program.moduleDeps;
  for (const auto& record : deps) {
    if (!c.moduleNames.count(record.module)) continue;
    for (const auto& dep : record.dependsOn) {
      if (!c.moduleNames.count(dep)) {
        c.error(0, "módulo '" + record.module + "' depende de '" + dep + "', mas '" + dep +
                       "' não foi declarado/importado");
      }
    }
  }
  // Outgoing edges of each module, in record order then dependency order.
  std::map<std::string, std::vector<const std::string*>> edges;
  for (const auto& record : deps) {
    auto& list = edges[record.module];
    for (const auto& dep : record.dependsOn) list.push_back(&dep);
  }
  std::map<std::string, int> state;  // 0 unvisited, 1 on the path, 2 done
  struct Frame {
    std::string module;
    size_t next = 0;
  };
  for (const auto& record : deps) {
    if (state[record.module] != 0 || !c.moduleNames.count(record.module)) continue;
    std::vector<Frame> path;
    state[record.module] = 1;
    path.push_back({record.module, 0});
    while (!path.empty()) {
      Frame& top = path.back();
      const auto& out = edges[top.module];
      if (top.next >= out.size()) {
        state[top.module] = 2;
        path.pop_back();
        continue;
      }
      const std::string& dep = *out[top.next++];
      int depState = state[dep];
      if (depState == 1) {
        std::string text;
        bool inCycle = false;
        for (const auto& frame : path) {
          if (frame.module == dep) inCycle = true;
          if (inCycle) text += frame.module + " -> ";
        }
        c.error(0, "ciclo de dependência: " + text + dep);
      }
      if (depState == 0 && c.moduleNames.count(dep)) {
        state[dep] = 1;
        path.push_back({dep, 0});
      }
    }
  }
}

void Checker::analyze() {
  // The passes find warnings in the order they visit declarations (classes by name, for
  // one); they are written once the analysis ends, also when it ends at an error.
  struct WarningsAtExit {
    Semantic& semantic;
    ~WarningsAtExit() {
      if (semantic.writesWarnings) semantic.writeWarnings(std::cerr);
    }
  } atExit{*this};
  registerDeclarations();
  instantiateSpecializations(*this);
  markReflectedClasses(*this);
  checkOrdinaryFunctions(*this);
  checkGenericTemplates();
  checkQueuedInstances(*this);
  checkGlobalInitialisers();
  // The lowering into `hir` follows in the middle end (kvor::analyzeProgram), which sits
  // above this library.
}

// `specialize C<T...>;` instantiates every method of the generic class for those type
// arguments, whether the program calls them or not.
static void instantiateSpecializations(Checker& c) {
  for (const auto& decl : c.program.decls) {
    auto* spec = dynamic_cast<SpecializeDecl*>(decl.get());
    if (!spec) continue;
    c.currentModule = spec->module;
    c.currentFile = spec->file;
    Type resolved = c.resolveType(spec->type, spec->line);
    if (resolved.kind != TypeKind::Class) c.error(spec->line, "'specialize' exige classe genérica");
    ClassInfo* instance = c.findClass(resolved.name);
    if (!instance || !instance->isInstance) {
      c.error(spec->line, "'specialize' exige argumentos de tipo (ex.: 'specialize Buffer<int, 64>;')");
    }
    ClassInfo* templ = c.findClass(instance->templateName);
    if (!templ || !templ->decl) continue;
    std::vector<std::pair<std::string, Type>> bindings;
    for (size_t i = 0; i < templ->typeParams.size() && i < instance->typeArgs.size(); ++i) {
      bindings.emplace_back(templ->typeParams[i], instance->typeArgs[i]);
    }
    std::vector<FunctionDecl*> methods;
    for (const auto& method : templ->decl->methods) methods.push_back(method.get());
    for (FunctionDecl* method : methods) {
      c.instantiateGenericMethod(method, resolved.name, bindings, {}, spec->line);
    }
  }
}

// `reflect C;` marks the class whose metadata the reflection queries may read.
static void markReflectedClasses(Checker& c) {
  for (const auto& decl : c.program.decls) {
    auto* reflect = dynamic_cast<ReflectDecl*>(decl.get());
    if (!reflect) continue;
    c.currentModule = reflect->module;
    c.currentFile = reflect->file;
    std::string name = c.qualifyName(reflect->className, reflect->line);
    ClassInfo* info = c.findClass(name);
    if (!info) {
      c.error(reflect->line, "'reflect' exige classe/struct conhecida ('" + reflect->className + "' não encontrada)");
    }
    if (info->decl) info->decl->isReflected = true;
  }
}

// Every function of the list as registration left it. Functions appended while this
// pass runs are queued instances: checkQueuedInstances checks them.
static void checkOrdinaryFunctions(Checker& c) {
  const size_t ordinary = c.functions.size();
  for (size_t i = 0; i < ordinary; ++i) c.checkFunction(*c.functions[i].decl);
}

// Generic instances queued by the checks, including those queued while checking an
// instance; each is checked once, then joins the function list.
static void checkQueuedInstances(Checker& c) {
  for (size_t i = 0;; ++i) {
    // Classes instantiated by the checks may declare generic methods that took slots.
    if (i == c.pendingInstances.size() && !c.settleGenericMethodSlots()) break;
    FunctionDecl* fn = c.pendingInstances[i];
    if (!c.checkedInstances.insert(fn).second) continue;
    try {
      c.checkFunction(*fn);
    } catch (CompileError& failure) {
      if (c.errorNamesInstances) throw;
      // The error is this instance's: name it and the use that made it.
      const auto origin = c.instanceOrigins.find(fn);
      const std::string shown =
          !fn->shownName.empty() ? fn->shownName : fn->isMethod ? c.classText(fn->className) + "." + fn->name : fn->name;
      failure.message += " (na instância '" + shown + "'" +
                         (origin != c.instanceOrigins.end() && origin->second.line > 0
                              ? ", criada na linha " + std::to_string(origin->second.line)
                              : "") +
                         ")";
      throw;
    }
  }
  for (FunctionDecl* fn : c.pendingInstances) c.functions.push_back({fn, fn->module});
}

namespace {

// The file diagnostics name for code of `module` read from `file`: that file for an
// imported module, else the root source (module "main", under the name the driver was
// given).
const std::string& pathOfOrigin(const std::string& module, const std::string& file, const std::string& root) {
  return file.empty() || module.empty() || module == "main" ? root : file;
}

// Marks `construct`'s columns as what `failure` is about.
void markConstruct(CompileError& failure, const Node& construct) {
  failure.constructLine = construct.line;
  failure.constructColumn = construct.column;
  failure.constructEndColumn = construct.endColumn;
}

CompileError errorAtPath(const std::string& path, const std::string& root, int32_t line, const std::string& message) {
  CompileError failure = semanticError(path, line, message);
  if (&path != &root) failure.file = path;
  return failure;
}

}  // namespace

// The file being checked: an imported module's own path while its declarations are
// checked, else the root source.
const std::string& Checker::diagnosticPath() const { return pathOfOrigin(currentModule, currentFile, sourcePath); }

// The construct a diagnostic at `line` arose in, when its caller names none: the
// expression being checked, else the statement, if it stands on that line with known
// columns; null otherwise.
const Node* Checker::enclosingConstruct(int32_t line) const {
  for (const Node* around : {static_cast<const Node*>(currentExpression), static_cast<const Node*>(currentStatement)}) {
    if (around != nullptr && around->line == line && around->column > 0) return around;
  }
  return nullptr;
}

void Checker::error(int32_t line, const std::string& message) {
  CompileError failure = errorAtPath(diagnosticPath(), sourcePath, line, message);
  if (const Node* around = enclosingConstruct(line)) {
    markConstruct(failure, *around);
    failure.constructEncloses = true;
  }
  throw failure;
}

void Checker::error(int32_t line, const std::string& message, const Node& construct) {
  if (construct.column <= 0) error(line, message);
  CompileError failure = errorAtPath(diagnosticPath(), sourcePath, line, message);
  markConstruct(failure, construct);
  throw failure;
}

CompileError Semantic::errorIn(const Decl& origin, int32_t line, const std::string& message) const {
  return errorAtPath(pathOfOrigin(origin.module, origin.file, sourcePath), sourcePath, line, message);
}

void Checker::warn(int32_t line, const std::string& message) {
  const Node* around = enclosingConstruct(line);
  if (around == nullptr) return warn(line, message, 0, 0);
  warn(line, message, around->column, around->endColumn);
  warnings.back().encloses = true;
}

void Checker::warn(int32_t line, const std::string& message, const Node& construct) {
  if (construct.line != line || construct.column <= 0) return warn(line, message);
  warn(line, message, construct.column, construct.endColumn);
}

void Checker::warn(int32_t line, const std::string& message, int32_t column, int32_t endColumn) {
  warnings.push_back(Warning{diagnosticPath(), line, message, column, endColumn, false});
}

void Semantic::writeWarnings(std::ostream& out) {
  std::vector<Warning> pending(warnings.begin() + static_cast<std::ptrdiff_t>(warningsWritten), warnings.end());
  warningsWritten = warnings.size();
  std::vector<std::string> files;  // in the order of their first warning
  for (const Warning& w : pending) {
    if (std::find(files.begin(), files.end(), w.path) == files.end()) files.push_back(w.path);
  }
  auto fileRank = [&files](const Warning& w) { return std::find(files.begin(), files.end(), w.path) - files.begin(); };
  std::stable_sort(pending.begin(), pending.end(), [&fileRank](const Warning& a, const Warning& b) {
    return std::make_pair(fileRank(a), a.line) < std::make_pair(fileRank(b), b.line);
  });
  const std::string& prefix = messages().text("warning_prefix");
  for (const Warning& w : pending) out << w.path << ":" << w.line << ": " << prefix << ": " << w.message << "\n";
  out.flush();
}

}  // namespace kvor
