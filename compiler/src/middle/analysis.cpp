#include "middle/analysis.h"

#include "middle/hir_lowering.h"
#include "middle/hir_simplifier.h"
#include "sema/semantic.h"

namespace kvor {

void analyzeProgram(Semantic& semantic, LoweredSyntax lowered) {
  semantic.analyze();
  lowerProgram(semantic.hir, semantic.program, semantic, lowered);
}

void optimizeProgramHir(Semantic& semantic, bool debug) { simplifyHir(semantic.hir, debug); }

}  // namespace kvor
