// The --dump-hir text: every HIR function head and body, one statement per line, with
// call kinds, markers and temporaries visible. The format is fixed byte for byte.
#pragma once

#include <cstdint>
#include <string>

#include "frontend/hir.h"

namespace kvor {

// How the dump names a call kind (the dump columns of frontend/hir_call_kinds.def).
enum class HirCallNameForm { Fixed, Target, Sync, Async, TargetName, Variant, TypeArg, Symbol, Empty };
struct HirCallNameRow {
  int32_t kind;
  HirCallNameForm form;
  const char* text;
};
// Rows of frontend/hir_call_kinds.def, in kind order; `count` receives the number of rows.
const HirCallNameRow* hirCallNameRows(size_t& count);

std::string dumpHir(const HirProgram& program);
std::string hirTypeToString(const Type& type);
std::string hirExprToString(const HirExpr* expr);
std::string hirStmtToString(const HirStmt* stmt, int depth);
std::string hirBlockToString(const HirBlock* block, int depth);
std::string hirIfChainToString(const HirIf& stmt, int depth);

}  // namespace kvor
