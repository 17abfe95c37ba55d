// Equality of options and results, built once as HIR: one function per compared cell
// type (a result's per operator too, whose name its null error gives) that every
// generator emits like any other function. Two cells are equal when their tags are and,
// for Some, Ok and Err, when their payloads compare equal with `==`: strings by text,
// numbers by value at their widths, a class by its own equality where it has one, a
// nested cell through the function of its type. A null option reads as None; a null
// result is the run-time error "<op> em Result nulo" at the line of the comparison that
// reads it, which a function that may meet one (its type holds a result at any depth of
// payloads) takes as its third argument. How a payload compares is `payloadsEqual` in
// cell_equality.cpp: a new kind of payload is one edit there.
#pragma once

#include <cstdint>

#include "frontend/hir.h"

namespace kvor {

class Semantic;

// Builds the function of every cell type the analysis recorded as compared
// (Semantic::comparedCells) and of the cells its payloads hold, appends them to `hir` and
// records them in `hir.cellEqualities`. Runs before the lowering, which calls them.
void addCellEqualities(const Semantic& semantic, HirProgram& hir);

// The equality function of a comparison of cells, by its entry in
// Semantic::comparedCells (OperatorMethods::comparedCell): it returns whether the two
// cells are equal, for `!=` as well, and takes the comparison's line as its third
// parameter where it has one.
FunctionDecl* cellEqualityFunction(const Semantic& semantic, int32_t comparedCell);

// The comparison `lhs op rhs` of two cells (its entry in Semantic::comparedCells) as the
// call of their equality function, the comparison's line last where it takes one,
// negated for `!=`.
HirExprPtr makeCellComparison(const Semantic& semantic, int32_t comparedCell, HirExprPtr lhs, HirExprPtr rhs,
                              int32_t line);

}  // namespace kvor
