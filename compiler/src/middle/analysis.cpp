/*
 * Drives the passes over state held in `semantic`: each reads what earlier ones left there, so
 * analysis must finish before lowering, and lowering before simplification.
 */
#include "middle/analysis.h"

#include "middle/cell_equality.h"
#include "middle/global_starts.h"
#include "middle/hir_lowering.h"
#include "middle/hir_simplifier.h"
#include "sema/semantic.h"

namespace kvor {

void analyzeProgram(Semantic& semantic, LoweredSyntax lowered) {
  semantic.analyze();
  addCellEqualities(semantic, semantic.hir);
  lowerProgram(semantic.hir, semantic.program, semantic, lowered);
  addGlobalStarts(semantic, semantic.hir);
}

void optimizeProgramHir(Semantic& semantic, bool debug) { simplifyHir(semantic.hir, debug); }

}  // namespace kvor
