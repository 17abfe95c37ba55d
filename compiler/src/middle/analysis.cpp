#include "middle/analysis.h"

#include "middle/hir_lowering.h"
#include "middle/hir_simplifier.h"
#include "sema/semantic.h"

namespace kvor {

void analyzeProgram(Semantic& semantic) {
  semantic.analyze();
  lowerProgram(semantic.hir, semantic.program, semantic);
}

void optimizeProgramHir(Semantic& semantic) { simplifyHir(semantic.hir); }

}  // namespace kvor
