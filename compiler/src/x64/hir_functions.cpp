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
  // The entry poll goes where the entry-poll rule puts it: after the body's bounded start
  // (a base case that returns), if any; a self tail call comes back through that start to
  // it, as a loop would.
  const EntryPoll poll = entryPoll(body);
  homeFunctionEntry(decl, poll.place == EntryPoll::Place::AtEntry);
  if (body != nullptr) {
    scanHirBlock(body);
    scopes.emplace_back();
    for (size_t k = 0; k < body->stmts.size(); ++k) {
      if (poll.place == EntryPoll::Place::BeforeStatement && k == poll.statement) emitSafepointPoll();
      genHirStmt(body->stmts[k].get());
    }
    scopes.pop_back();
  }
  scopes.pop_back();
  endFunctionBody(decl, saved);
}

}  // namespace kvor
