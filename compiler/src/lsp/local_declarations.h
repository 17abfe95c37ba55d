// The local variables a function body declares, as the language server follows them.
#pragma once

#include <vector>

#include "frontend/ast.h"

namespace kvor {

// The variables declared by `stmt` and the statements inside it, in source order. Loops
// contribute their bodies only; statements that hold no declarations followed here
// (match, do-while, lambdas...) end the walk of their branch.
void collectLocalDeclarations(const Stmt* stmt, std::vector<const VarDecl*>& out);

}  // namespace kvor
