// kvor::insertSafepointPolls: the collector's safe-point polls in an LLVM module, placed
// after the optimisation pipeline so that they change none of its decisions.
#pragma once

#include <llvm-c/Types.h>

namespace kvor {

// Puts a poll at the head of every loop of every function defined in `module` (once per
// chunk of iterations in a loop without calls counted to a limit, so that its body keeps
// its instructions), and at the entry of each one that calls a function of the module or
// through a pointer, or whose address is taken (recursion and callbacks without a loop),
// unless the emitter marked it as needing none by the entry-poll rule
// (middle/entry_poll_point.h, llvm/entry_poll_mark.h); the mark is removed.
// A poll reads the runtime's stop-request word atomically and, only while a collection
// asks every thread to stop, calls kvor_gc_poll on a cold path. For x86-64 targets only,
// whose runtime has that entry.
void insertSafepointPolls(LLVMModuleRef module);

}  // namespace kvor
