// Modules, qualified names and visibility: turning written names into qualified names,
// module aliases, internal/private/protected access, and function lookup across modules.
#include "sema/checker.h"

namespace kvor {

// Turns written names into module-qualified names and declarations, and decides whether the code
// being checked may use them. resolveModule, which tries an alias before a real module name, is
// the base for qualifying dotted names; functions, globals and types are then found by module, or
// by bare name through a lazily built index. Visibility is judged from currentModule, currentFile
// and currentFunction, so these must describe the place being checked before a lookup. A lookup
// answers null, empty or Void when nothing matches, but reports an error when the match is
// internal and out of reach.
std::string Checker::resolveModule(const std::string& text) const {
  auto alias = moduleAliases.find(text);
  if (alias != moduleAliases.end()) return alias->second;
  if (moduleNames.count(text)) return text;
  return "";
}

// A name without a dot belongs to the current module, or to `main` when there is none. A dotted
// name is cut at its last dot first, so the longest module wins: with module `a.b`, `a.b.C.D`
// fails at `a.b.C`, then gives `a.b.C.D` with `C.D` as the rest. With alias `x` for `lib.text`,
// `x.Foo` gives `lib.text.Foo`. Whether the result is declared is not tested.
std::string Checker::tryQualifyName(const std::string& name) const {
  size_t cut = name.rfind('.');
  if (cut == std::string::npos) return (currentModule.empty() ? std::string("main") : currentModule) + "." + name;
  while (cut != std::string::npos) {
    std::string module = resolveModule(name.substr(0, cut));
    if (!module.empty()) return module + "." + name.substr(cut + 1);
    // With cut at 0, `cut - 1` would wrap around to npos and restart the search from the end of
    // the name, without end.
    if (cut == 0) break;
    cut = name.rfind('.', cut - 1);
  }
  return "";
}

std::string Checker::qualifyName(const std::string& name, int32_t line) {
  std::string q = tryQualifyName(name);
  if (q.empty()) error(line, "módulo desconhecido '" + name.substr(0, name.find('.')) + "'");
  return q;
}

// True when some module lies below this path; the path's own name does not count. The names are
// sorted, so those beginning with the text stand together, and the loop must pass over near
// matches: for `lib.te`, the module `lib.text` shares the letters but has no dot after them.
bool Checker::isModulePrefix(const std::string& text) const {
  if (text.empty()) return false;
  for (auto it = moduleNames.lower_bound(text); it != moduleNames.end(); ++it) {
    if (it->compare(0, text.size(), text) != 0) break;
    if (it->size() > text.size() && (*it)[text.size()] == '.') return true;
  }
  return false;
}

// Sharing the file is enough, even when the declaration belongs to another module.
bool Checker::isVisibleHere(const std::string& declModule, const std::string& declFile) const {
  return declModule == currentModule || declFile == currentFile;
}

bool Checker::isDeclVisible(const std::string& declModule, const std::string& declFile, int32_t visibility) const {
  return visibility != Visibility::Internal || isVisibleHere(declModule, declFile);
}

bool Checker::canAccessMember(const ClassInfo& owner, int32_t visibility) const {
  if (visibility == Visibility::Public) return true;
  if (visibility == Visibility::Internal) {
    return owner.decl && (owner.decl->module == currentModule || owner.decl->file == currentFile);
  }
  // Private and protected members need a method around the access, since its class is what is
  // compared with the owner.
  if (!currentFunction || !currentFunction->isMethod) return false;
  const ClassInfo* current = findClass(currentFunction->className);
  if (!current) return false;
  if (visibility == Visibility::Private) return current->decl == owner.decl;
  // Protected access climbs from the current class to the owner. If C derives from B and B from A,
  // a method of C reaches a protected member of A on the third comparison. The limit stops a cycle
  // of bases.
  for (int examined = 0; examined < 64; ++examined) {
    if (current->decl == owner.decl) return true;
    if (current->base.empty()) return false;
    current = findClass(current->base);
    if (!current) return false;
  }
  return false;
}

VarDecl* Checker::findGlobalInModule(const std::string& module, const std::string& name, int32_t line) {
  auto it = declsByModule.find(module);
  if (it == declsByModule.end()) return nullptr;
  for (Decl* decl : it->second) {
    auto* var = dynamic_cast<VarDecl*>(decl);
    if (!var || var->name != name) continue;
    if (var->visibility == Visibility::Internal && !isVisibleHere(var->module, var->file)) {
      error(line, "global '" + name + "' é internal no módulo '" + module + "'");
    }
    return var;
  }
  return nullptr;
}

// The first parameter with a default ends the required ones. For `f(a, b = 1, c = 2)` required
// becomes 1, so one to three arguments are accepted.
bool Checker::acceptsArity(const FunctionDecl& fn, size_t argCount) {
  size_t required = fn.params.size();
  for (size_t i = 0; i < fn.params.size(); ++i) {
    if (fn.params[i]->defaultValue) {
      required = i;
      break;
    }
  }
  return argCount <= fn.params.size() && argCount >= required;
}

// Arity is part of the match, so functions sharing a name are told apart by argument count and the
// first fit in the module's list is taken. Methods are skipped.
FunctionDecl* Checker::findFunctionInModule(const std::string& module, const std::string& name, size_t argCount,
                                             int32_t line) {
  auto it = declsByModule.find(module);
  if (it == declsByModule.end()) return nullptr;
  for (Decl* decl : it->second) {
    auto* fn = dynamic_cast<FunctionDecl*>(decl);
    if (!fn || fn->isMethod || fn->name != name || !acceptsArity(*fn, argCount)) continue;
    if (fn->visibility == Visibility::Internal && !isVisibleHere(fn->module, fn->file)) {
      error(line, "função '" + name + "' é internal no módulo '" + module + "'");
    }
    return fn;
  }
  return nullptr;
}

// functionsIndexed counts the entries already indexed, so functions appended since the last call
// are picked up here. This holds only while the list grows at its end. Entries without a
// declaration are left out, which lets callers dereference decl unchecked.
const std::vector<size_t>& Checker::functionsNamed(const std::string& name) {
  for (; functionsIndexed < functions.size(); ++functionsIndexed) {
    const FunctionDecl* fn = functions[functionsIndexed].decl;
    if (fn) functionsByName[fn->name].push_back(functionsIndexed);
  }
  static const std::vector<size_t> none;
  auto it = functionsByName.find(name);
  return it == functionsByName.end() ? none : it->second;
}

// Null means that no free function fits the name and argument count; a fit that is merely hidden
// is an error. Hidden functions are dropped before ambiguity is judged, so an internal `area`
// elsewhere does not clash with a visible one, while two visible ones require a qualified name.
FunctionDecl* Checker::findFreeFunction(const std::string& name, size_t argCount, int32_t line) {
  std::vector<const FunctionEntry*> candidates;
  for (size_t index : functionsNamed(name)) {
    const FunctionEntry& entry = functions[index];
    const FunctionDecl* fn = entry.decl;
    if (!fn->isMethod && fn->name == name && acceptsArity(*fn, argCount)) candidates.push_back(&entry);
  }
  if (candidates.empty()) return nullptr;
  std::vector<const FunctionEntry*> visible;
  for (const FunctionEntry* entry : candidates) {
    const FunctionDecl* fn = entry->decl;
    if (fn->visibility != Visibility::Internal || fn->module == currentModule || fn->file == currentFile) {
      visible.push_back(entry);
    }
  }
  if (visible.empty()) error(line, "função '" + name + "' é internal (não visível fora de seu módulo)");
  if (visible.size() > 1) {
    std::string list;
    for (const FunctionEntry* entry : visible) list += " '" + entry->decl->module + "'";
    error(line, "função '" + name + "' é ambígua (definida em" + list + "); use nome qualificado (ex.: 'Mod." + name +
                    "')");
  }
  return visible.front()->decl;
}

// Arity plays no part here: one visible function or generic of that name suffices. Names starting
// with `__kvor_` are always answered with false.
bool Checker::declaresFunctionNamed(const std::string& name) {
  if (name.rfind("__kvor_", 0) == 0) return false;
  for (size_t index : functionsNamed(name)) {
    const FunctionDecl* fn = functions[index].decl;
    if (!fn->isMethod && fn->name == name && isDeclVisible(fn->module, fn->file, fn->visibility)) {
      return true;
    }
  }
  auto generic = genericFunctions.find(name);
  if (generic == genericFunctions.end()) return false;
  for (const FunctionDecl* fn : generic->second) {
    if (isDeclVisible(fn->module, fn->file, fn->visibility)) return true;
  }
  return false;
}

// Tries a class, then an enum, then a re-export, so the module's own type wins over a re-exported
// one. Void means there is no such type, which checkModuleMember takes as the signal to look for a
// global.
Type Checker::resolveModuleTypeName(const std::string& module, const std::string& name, int32_t line) {
  const std::string q = module + "." + name;
  if (const ClassInfo* info = findClass(q)) {
    const ClassDecl* decl = info->decl;
    if (decl && decl->visibility == Visibility::Internal && !isVisibleHere(decl->module, decl->file)) {
      error(line, "classe '" + name + "' é internal (não visível fora de seu módulo)");
    }
    Type result(TypeKind::Class, 64);
    result.name = q;
    return result;
  }
  auto en = enums.find(q);
  if (en != enums.end()) {
    const EnumDecl* decl = en->second;
    if (decl->visibility == Visibility::Internal && !isVisibleHere(decl->module, decl->file)) {
      error(line, "enum '" + name + "' é internal (não visível fora de seu módulo)");
    }
    Type result(TypeKind::Enum, 64);
    result.name = q;
    return result;
  }
  auto re = reexports.find(q);
  if (re != reexports.end()) return resolveReexport(q, re->second, line);
  return Type(TypeKind::Void, 64);
}

}  // namespace kvor
