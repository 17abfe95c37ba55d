// The start values of the program's globals, built once as HIR functions that every
// generator emits like any other function: `__kvor_globals_start`, which the entry calls
// before its body once the global words are roots, and `__kvor_threadlocal_start`, which
// the runtime calls on each thread's new block of thread-local globals (its address goes
// to the block's set-up). The table of start kinds is `startValue` in global_starts.cpp:
// a new kind is one edit there. What stays with each back end is the entry's part that
// HIR cannot say: the thread-local block's image and set-up call, and the roots.
#pragma once

namespace kvor {

class Semantic;
struct HirProgram;

// Appends the two functions to `hir` (each only when some global needs a start value)
// and records them in `hir.globalsStart` and `hir.threadLocalStart`. A program without
// an entry gets neither: only the entry starts globals.
void addGlobalStarts(const Semantic& semantic, HirProgram& hir);

}  // namespace kvor
