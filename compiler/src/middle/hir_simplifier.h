// The HIR simplifier: folds constant expressions into literals, replaces control flow
// whose condition became constant, and removes declarations that are never read and whose
// initializer has no effect (except in a debug build, where a debugger shows every local
// the program declares). Runs once after analysis, before any reader of the HIR.
// Folding follows what the program computes at run time; where the run time would raise
// an error (division by zero, a checked overflow), the expression is left alone.
#pragma once

#include <string_view>
#include <unordered_set>
#include <vector>

#include "frontend/hir.h"

namespace kvor {

// At most this many statement passes per function.
inline constexpr int kSimplifierPassLimit = 4;

// `keepDeclaredLocals`: every declaration the program wrote stays, read or not.
void simplifyHir(HirProgram& program, bool keepDeclaredLocals = false);
void simplifyBlock(std::vector<HirStmtPtr>& stmts, bool& changed);
HirStmtPtr simplifyStmt(HirStmtPtr stmt, bool& changed);
void foldConstants(HirExprPtr& expr);
bool isPureExpr(const HirExpr* expr);
// The names a function body reads: views into the body's nodes, which must outlive the set.
using UsedNames = std::unordered_set<std::string_view>;
void collectUsedNamesStmt(const HirStmt* stmt, UsedNames& used);
void collectUsedNamesExpr(const HirExpr* expr, UsedNames& used);
// Moves the removed declarations into `removed` instead of destroying them, so the views
// in `used` stay valid while the walk goes on.
void removeUnusedVarDecls(HirStmt* stmt, const UsedNames& used, std::vector<HirStmtPtr>& removed);

}  // namespace kvor
