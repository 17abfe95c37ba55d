// Function names for the debugger (see debug_names.h).
#include "middle/debug_names.h"

namespace kvor {

namespace {

constexpr const char* kRootModulePrefix = "main.";

bool isRootModule(const std::string& module) { return module.empty() || module == "main"; }

// Classes of the program's own file are keyed "main.Name": the program writes "Name".
std::string withoutRootModule(const std::string& name) {
  const std::string prefix = kRootModulePrefix;
  return name.starts_with(prefix) ? name.substr(prefix.size()) : name;
}

}  // namespace

std::string debugFunctionName(const Semantic& semantic, const FunctionDecl& decl) {
  const std::string& own = decl.shownName.empty() ? decl.name : decl.shownName;
  if (decl.isMethod && !decl.className.empty()) return withoutRootModule(semantic.classText(decl.className)) + "." + own;
  return isRootModule(decl.module) ? own : decl.module + "." + own;
}

}  // namespace kvor
