// Bodies that a back end lifts into functions of their own (spawned blocks, lambdas,
// the parts of a parallel foreach), the synthetic declarations those functions carry,
// and whether a program starts tasks anywhere, which decides that its entry function
// joins them before it returns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frontend/decl.h"
#include "frontend/hir.h"

namespace kvor {

// A lambda's function: `name`, the lambda's parameters, return type and captures.
std::unique_ptr<FunctionDecl> makeLambdaDecl(const std::string& name, const std::vector<HirParam>& params,
                                             const Type& returnType, const std::vector<Capture>& captures);
// A task function (environment and result word, no declared parameters).
std::unique_ptr<FunctionDecl> makeTaskDecl(const std::string& name, const std::vector<Capture>& captures,
                                           const std::string& taskTypeText);

// The name the debugger shows for the frames of a lifted body: the function it is written
// in and the line of its spawn or lambda, "Main [spawn linha 7]". A body lifted out of
// another lifted body names the same function.
std::string liftedFrameName(const std::string& enclosing, bool isTask, int32_t line);

// Where the debugger places a lifted body: its frame name (above) and the source file of
// the function it is written in, an imported module's file for a body written there.
struct LiftedBodyPlace {
  std::string frameName;
  std::string file;
};

// The task body of a parallel foreach and what its environment holds. The body is
//   for (__j = first; __j < bound; step) { T v = __coll[__j]; <statements> }
// (with `__n` = the list's length first when the parts are strided over a list); the
// statement's own body is left empty. Environment words: the collection, then
// `firstName` and `secondName` (the first index and stride, or the start and count of
// one batch), then the enclosing function's variables named in `outerNames`.
struct ParallelForeachPart {
  std::unique_ptr<HirBlock> body;
  Type collectionType;
  bool isList = false;
  bool batched = false;
  int32_t batch = 0;
  std::string firstName;
  std::string secondName;
  // Names the statements read or write that are not the loop variable or a lowering
  // temporary, in name order; the caller keeps those that are locals of its function.
  std::vector<std::string> outerNames;
};
ParallelForeachPart liftParallelForeachBody(HirParallelForeach& stmt);

// True when some function body (lambda bodies included) spawns a task, calls an async
// function, runs a parallel foreach or a parallel statement that is not deterministic.
bool hirProgramSpawnsTasks(const std::vector<HirFunction>& functions);
// The same question for one body (its lambda bodies included).
bool hirBodySpawnsTasks(const HirBlock& body);

}  // namespace kvor
