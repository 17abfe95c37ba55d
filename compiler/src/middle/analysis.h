// The analysis entry every client calls: semantic analysis followed by the lowering of
// every function into the analyser's HIR program. Throws CompileError at the first error.
#pragma once

#include "middle/hir_lowering.h"

namespace kvor {

class Semantic;

// Runs `semantic.analyze()`, then lowers the program into `semantic.hir`; `lowered` says
// whether the function bodies of the syntax tree survive the lowering.
void analyzeProgram(Semantic& semantic, LoweredSyntax lowered = LoweredSyntax::Keep);

// Runs the HIR simplifier once over `semantic.hir` (after analyzeProgram). A debug build
// keeps every local the program declares, read or not, so that the debugger lists it.
void optimizeProgramHir(Semantic& semantic, bool debug = false);

}  // namespace kvor
