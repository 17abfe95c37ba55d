// Function names for the debugger (see debug_names.h).
#include "middle/debug_names.h"

namespace kvor {

namespace {

bool isRootModule(const std::string& module) { return module.empty() || module == "main"; }

}  // namespace

std::string debugFunctionName(const Semantic& semantic, const FunctionDecl& decl) {
  const std::string& own = decl.shownName.empty() ? decl.name : decl.shownName;
  // Methods are settled first because their class text already carries the module; only free
  // functions reach the prefix below, which an empty module or "main" goes without.
  if (decl.isMethod && !decl.className.empty()) return semantic.qualifiedClassText(decl.className) + "." + own;
  return isRootModule(decl.module) ? own : decl.module + "." + own;
}

}  // namespace kvor
