// The entry's set-up as a list of steps (entry_setup.h); the generators translate it.
#include "middle/entry_setup.h"

#include "frontend/hir.h"
#include "middle/runtime_abi.h"

namespace kvor {

// Turns the program's globals into an ordered list of start-up steps, leaving out each step that
// has nothing to do. Thread-local globals count towards the block size and never become roots;
// another global gives one root per offset reported for its type, so it may give several or none.
std::vector<EntryRoot> globalRoots(const Semantic& semantic) {
  std::vector<EntryRoot> roots;
  for (const VarDecl* global : semantic.globals) {
    if (global->policy == MemoryPolicy::ThreadLocal) continue;
    for (int64_t offset : globalRootOffsets(global->type)) roots.push_back({global, offset});
  }
  return roots;
}

std::vector<EntryStep> describeEntrySetup(const Semantic& semantic, ThreadLocalBlock block) {
  std::vector<EntryStep> steps;
  int32_t blockBytes = 0;
  for (const VarDecl* global : semantic.globals) {
    if (global->policy == MemoryPolicy::ThreadLocal) blockBytes += threadLocalBytes(global->type);
  }
  // Any other block mode drops this step even when thread-local globals exist.
  if (blockBytes > 0 && block == ThreadLocalBlock::PerThread) {
    EntryStep setup;
    setup.kind = EntryStepKind::ThreadLocalSetup;
    setup.blockBytes = blockBytes;
    setup.image = semantic.threadLocalImage();
    setup.function = semantic.hir.threadLocalStart;
    steps.push_back(std::move(setup));
  }
  // Roots come before the globals' start function, so references it stores in globals land in
  // slots already registered with the collector.
  std::vector<EntryRoot> roots = globalRoots(semantic);
  if (!roots.empty()) {
    EntryStep add;
    add.kind = EntryStepKind::AddRoots;
    add.roots = std::move(roots);
    steps.push_back(std::move(add));
  }
  if (semantic.hir.globalsStart != nullptr) {
    EntryStep start;
    start.kind = EntryStepKind::StartGlobals;
    start.function = semantic.hir.globalsStart;
    steps.push_back(std::move(start));
  }
  return steps;
}

}  // namespace kvor
