// Node construction for the HIR lowering: every lowering step builds its nodes through
// these functions, so defaults (types, flags, temporaries) are set in one place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frontend/hir.h"

namespace kvor {

// Plain types used by the lowering.
inline Type boolType() { return Type(TypeKind::Bool, 8); }
inline Type int64Type() { return Type(TypeKind::Int, 64); }
inline Type ptrType() { return Type(TypeKind::Ptr, 64); }
inline Type charType() { return Type(TypeKind::Char, 8); }
inline Type voidType() { return Type(TypeKind::Void, 64); }

std::unique_ptr<HirExprStmt> makeExprStmt(HirExprPtr expr);
// A statement that does nothing but stand on `line`: it gets the statement hook (and
// line marker) of a source statement that leaves no code of its own.
std::unique_ptr<HirExprStmt> makeLineMark(int32_t line);
// A scoped block holding one statement.
std::unique_ptr<HirBlock> makeBlock(HirStmtPtr stmt);
// A HirCallKind::Runtime call of `symbol`, taking the arguments (`args` is left empty).
std::unique_ptr<HirCall> makeRuntimeCall(const std::string& symbol, std::vector<HirExprPtr>& args,
                                         const Type& type);
std::unique_ptr<HirCall> makeRuntimeCall(const std::string& symbol, std::vector<HirExprPtr>&& args,
                                         const Type& type);
// A HirCallKind::Runtime call of the runtime function of a construct's row, taking the
// arguments the construct made; the back ends call it as a C function, by the row's symbol.
std::unique_ptr<HirCall> makeRuntimeCall(Builtin row, std::vector<HirExprPtr>& args, const Type& type);
// A call of a standard-library row (its identity and runtime symbol) on `args`.
std::unique_ptr<HirCall> makeBuiltinCall(Builtin builtin, std::vector<HirExprPtr>& args, const Type& type);
// A fresh copy of the struct value `value`, of its type.
std::unique_ptr<HirCall> makeStructCopy(HirExprPtr value);
std::unique_ptr<HirOptCtor> makeOptCtor(const std::string& variant, HirExprPtr value, const Type& type);
std::unique_ptr<HirUnary> makeNot(HirExprPtr operand, const Type& type);
std::unique_ptr<HirBinary> makeBinary(int32_t op, HirExprPtr lhs, HirExprPtr rhs, const Type& type);
// Plain `=` assignment.
std::unique_ptr<HirAssign> makeAssign(HirExprPtr target, HirExprPtr value, const Type& type);
// Declaration of a lowering temporary: stack policy, not default-initialised before its
// initializer unless the type is a fixed array.
// Its name is the lowering's own: the debugger never lists it.
std::unique_ptr<HirVarDecl> makeTempDecl(const std::string& name, const Type& type, HirExprPtr init);
// A temporary that holds a variable the source declares (a foreach variable, a pattern
// binding): declared like a lowering temporary, listed for the debugger like any local.
std::unique_ptr<HirVarDecl> makeSourceTempDecl(const std::string& name, const Type& type, HirExprPtr init);
std::unique_ptr<HirNullLit> makeNullLit(const Type& type);
std::unique_ptr<HirBoolLit> makeBoolLit(bool value, const Type& type);
std::unique_ptr<HirFloatLit> makeFloatLit(double value, const Type& type);
std::unique_ptr<HirIntLit> makeIntLit(int64_t value, const Type& type);
// 0, 0.0, false, or a null literal, by the type's kind.
HirExprPtr makeZeroValue(const Type& type);
std::unique_ptr<HirVar> makeVar(const std::string& name, const Type& type);
// What cloneAccessPath copies: value paths (calls, loads, variables) alone, or places
// too (element and field accesses over such paths).
enum class AccessPathCopy { Values, Places };
// A fresh copy of an access path; any other expression becomes a null literal of its
// type.
HirExprPtr cloneAccessPath(const HirExpr& expr, AccessPathCopy copy = AccessPathCopy::Values);

// Literal replacements made by the simplifier; they take the replaced node's type.
std::unique_ptr<HirIntLit> makeFoldedIntLit(int64_t value, bool isUnsigned, const Type& type);
std::unique_ptr<HirFloatLit> makeFoldedFloatLit(double value, const Type& type);
std::unique_ptr<HirBoolLit> makeFoldedBoolLit(bool value, const Type& type);

}  // namespace kvor
