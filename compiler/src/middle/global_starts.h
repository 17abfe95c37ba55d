// The start values of the program's globals, built once as HIR functions that every
// generator emits like any other function: `globals start`, which the entry calls
// before its body, and `thread-local starts`, which the runtime calls on each thread's
// new block of thread-local globals (its address goes to the block's set-up).
#pragma once

namespace kvor {

class Semantic;
struct HirProgram;

// Appends the two functions to `hir` (each only when some global needs a start value)
// and records them in `hir.globalsStart` and `hir.threadLocalStart`. A program without
// an entry gets neither: only the entry starts globals.
void addGlobalStarts(const Semantic& semantic, HirProgram& hir);

}  // namespace kvor
