// The analysis entry every client calls: semantic analysis followed by the lowering of
// every function into the analyser's HIR program. Throws CompileError at the first error.
#pragma once

namespace kvor {

class Semantic;

// Runs `semantic.analyze()`, then lowers the program into `semantic.hir`.
void analyzeProgram(Semantic& semantic);

// Runs the HIR simplifier once over `semantic.hir` (after analyzeProgram).
void optimizeProgramHir(Semantic& semantic);

}  // namespace kvor
