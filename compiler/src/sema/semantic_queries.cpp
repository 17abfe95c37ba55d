// The queries of kvor::Semantic that answer without asserting: a global by the name the
// program writes, a declaration's type, a global's static data and a constant's value.
// They read the tables only, so an analysis that stopped at an error answers them too,
// with nothing for what it did not reach.
#include <memory>

#include "sema/semantic.h"

namespace kvor {

namespace {

// Whether `written` names the declaration `name` of `module`: "name" for one of the root
// file (module "main", or none), "module.name" for any module's.
bool writtenAs(const std::string& written, const std::string& module, const std::string& name) {
  if ((module.empty() || module == "main") && written == name) return true;
  if (module.empty()) return false;
  return written.size() == module.size() + 1 + name.size() && written.compare(0, module.size(), module) == 0 &&
         written[module.size()] == '.' && written.compare(module.size() + 1, std::string::npos, name) == 0;
}

bool isScalarConstantKind(const Type& type) {
  switch (type.kind) {
    case TypeKind::Int:
    case TypeKind::UInt: return type.bits >= 1 && type.bits <= 64;
    case TypeKind::Float:
    case TypeKind::Bool:
    case TypeKind::Char:
    case TypeKind::String: return true;
    default: return false;
  }
}

}  // namespace

const VarDecl* Semantic::findGlobal(const std::string& name) const {
  for (const VarDecl* global : globals) {
    if (global != nullptr && writtenAs(name, global->module, global->name)) return global;
  }
  return nullptr;
}

std::optional<Type> Semantic::declarationType(const std::string& name) const {
  if (const VarDecl* global = findGlobal(name)) return global->type;
  const FunctionDecl* found = nullptr;
  for (const FunctionEntry& entry : functions) {
    const FunctionDecl* fn = entry.decl;
    if (fn == nullptr || fn->isMethod || !writtenAs(name, entry.module, fn->name)) continue;
    if (found != nullptr || !fn->typeParams.empty()) return std::nullopt;  // overloaded or generic
    found = fn;
  }
  if (found == nullptr) return std::nullopt;
  Type type(TypeKind::Function, 64);
  for (const auto& param : found->params) type.args.push_back(param->type);
  if (found->returnType.kind != TypeKind::Void) type.elem = makeSharedType(found->returnType);
  return type;
}

const std::vector<GlobalDataWord>* Semantic::findGlobalData(const VarDecl& global) const {
  const auto found = globalData.find(&global);
  return found == globalData.end() ? nullptr : &found->second;
}

std::optional<ConstantValue> Semantic::constantValue(const VarDecl& global) const {
  if (!global.isConst || !isScalarConstantKind(global.type)) return std::nullopt;
  const std::vector<GlobalDataWord>* words = findGlobalData(global);
  if (words == nullptr || words->size() != 1) return std::nullopt;
  const GlobalDataWord& word = words->front();
  // A string constant holds a text; `null` is no value to show.
  if ((global.type.kind == TypeKind::String) != word.isString) return std::nullopt;
  return ConstantValue{global.type, word.bits, word.text};
}

std::optional<ConstantValue> Semantic::constantValue(const std::string& name) const {
  const VarDecl* global = findGlobal(name);
  if (global == nullptr) return std::nullopt;
  return constantValue(*global);
}

}  // namespace kvor
