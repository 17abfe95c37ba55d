// One function from its HIR body: the facts of the body, the receiver and parameters,
// the statements; the frame around them comes from the shared function frame.
#include <sstream>
#include <utility>

#include "x64/codegen.h"

namespace kvor {

void Codegen::genHirFunction(const FunctionDecl* decl, HirBlock* body) {
  resetFunctionState();
  currentFunction = decl;
  lastMarkedLine = -1;
  // The debug record lists the receiver, the parameters and the captures once, with the
  // slots assigned below.
  if (debug) beginDebugFunction(decl);
  collectHirFacts(decl, body);

  AsmText saved;
  beginFunctionBody(saved);
  homeFunctionEntry(decl);
  if (body != nullptr) {
    scanHirBlock(body);
    scopes.emplace_back();
    for (auto& stmt : body->stmts) genHirStmt(stmt.get());
    scopes.pop_back();
  }
  scopes.pop_back();
  endFunctionBody(decl, saved);
}

}  // namespace kvor
