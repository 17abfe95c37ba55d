// What the entry does before its body, described once for every generator: the
// thread-local block's set-up (its size, its initial words, the function the runtime runs
// on each new block), the registration of the global words that hold references as
// permanent roots, and the call of the globals' start function (middle/global_starts.h).
// A back end translates the steps in their order and decides none of them.
#pragma once

#include <cstdint>
#include <vector>

#include "sema/semantic.h"

namespace kvor {

// A global word the collector takes as a permanent root: `offset` bytes into `global`.
struct EntryRoot {
  const VarDecl* global = nullptr;
  int64_t offset = 0;
};

enum class EntryStepKind {
  ThreadLocalSetup,  // blockBytes, image, function (null when no thread-local start value)
  AddRoots,          // roots, registered in one call
  StartGlobals,      // function
};

struct EntryStep {
  EntryStepKind kind = EntryStepKind::AddRoots;
  int32_t blockBytes = 0;
  std::vector<GlobalDataWord> image;  // blockBytes / 8 words
  std::vector<EntryRoot> roots;
  const FunctionDecl* function = nullptr;
};

// Where the thread-local globals live: a block per thread that the runtime makes from
// the set-up, or one static block of the program's own (a single-threaded target),
// which needs no set-up step.
enum class ThreadLocalBlock { PerThread, Static };

// The steps, in order: the thread-local set-up (when there are thread-local globals and
// their block is per thread), the roots (when some global word holds references), then
// the start call (when some global needs a start value). The roots come before the start
// values are made, so that each value made survives the allocations of the ones after it.
std::vector<EntryStep> describeEntrySetup(const Semantic& semantic, ThreadLocalBlock block);

// The permanent roots of the program's globals, in declaration order; thread-local ones
// are not roots (their blocks are the runtime's).
std::vector<EntryRoot> globalRoots(const Semantic& semantic);

}  // namespace kvor
