// The receiver and value arguments of a user call.
#include "middle/hir_call_args.h"

#include "frontend/ast.h"

namespace kvor {

HirCallArgs splitCallArgs(const HirCall& call) {
  HirCallArgs split;
  const FunctionDecl* target = call.target;
  size_t start = 0;
  if (target->isMethod && !target->isStatic && !target->isConstructor && !call.args.empty()) {
    split.receiver = call.args[0].get();
    start = 1;
  }
  for (size_t i = start; i < call.args.size(); ++i) split.args.push_back(call.args[i].get());
  return split;
}

}  // namespace kvor
