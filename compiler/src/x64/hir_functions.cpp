// One function from its HIR body: the facts of the body, the receiver and parameters,
// the statements; the frame around them comes from the shared function frame.
#include <sstream>
#include <utility>

#include "middle/entry_poll_point.h"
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
  // The entry poll waits until the body's bounded start (a base case that returns) has
  // run; a self tail call comes back through that start to it, as a loop would.
  const size_t pollBefore = body != nullptr ? entryPollStatement(*body) : 0;
  homeFunctionEntry(decl, pollBefore == 0);
  if (body != nullptr) {
    scanHirBlock(body);
    scopes.emplace_back();
    for (size_t k = 0; k < body->stmts.size(); ++k) {
      if (k == pollBefore && k > 0) emitSafepointPoll();
      genHirStmt(body->stmts[k].get());
    }
    scopes.pop_back();
  }
  scopes.pop_back();
  endFunctionBody(decl, saved);
}

}  // namespace kvor
