// Assembly symbols and data labels. Every symbol is unique in the whole program text:
// functions and globals of modules other than the root carry their module's name, and
// characters the assembler does not accept in a symbol are spelled out.
#include <string>
#include <utility>

#include "x64/codegen.h"

namespace kvor {

namespace {

// The root file's declarations keep the plain forms ("_kvor_Fator_1", ".Lg_x").
bool isRootModule(const std::string& module) { return module.empty() || module == "main"; }

std::string modulePrefix(const std::string& module) {
  return isRootModule(module) ? std::string() : sanitizeSymbol(module) + ".";
}

}  // namespace

const std::string& Codegen::functionSymbol(const FunctionDecl* decl) {
  auto cached = symbolCache.find(decl);
  if (cached != symbolCache.end()) return cached->second;
  std::string symbol;
  const std::string arity = std::to_string(decl->params.size());
  if (decl->isExtern) {
    symbol = externStubSymbol(decl);
  } else if (decl->isEntry) {
    symbol = "main";
  } else if (decl->isMethod) {
    // The owner's class key already carries its module.
    symbol = "_kvor_" + sanitizeSymbol(decl->className) + "_" + sanitizeSymbol(decl->name) + "_" + arity;
  } else {
    symbol = "_kvor_" + modulePrefix(decl->module) + sanitizeSymbol(decl->name) + "_" + arity;
  }
  // The cache's nodes stay where they are: the reference outlives later insertions.
  return symbolCache.emplace(decl, std::move(symbol)).first->second;
}

std::string Codegen::globalLabel(const VarDecl* var) const {
  return ".Lg_" + modulePrefix(var->module) + sanitizeSymbol(var->name);
}

std::string Codegen::globalLabelByName(const std::string& name) const {
  for (const VarDecl* var : semantic->globals) {
    if (var->name == name) return globalLabel(var);
  }
  return ".Lg_" + sanitizeSymbol(name);
}

std::string Codegen::vtableLabel(const std::string& classKey) { return ".Lvt_" + sanitizeSymbol(classKey); }

std::string Codegen::classDescSymbol(const std::string& classKey) {
  return "kvor_class_desc_" + sanitizeSymbol(classKey);
}

}  // namespace kvor
