// What a run-time error names when an operation meets a null list, map or object: the
// operation and the kind of the null operand, in the runtime's words ("Add em list nulo").
// A null string is no such operand: every string operation reads it as ""; nor is a null
// Option, which every option operation reads as None. Both back ends test the operand
// where the operation reads it and hand this text and the statement's line to
// kvor_null_fail.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "frontend/hir.h"
#include "frontend/type.h"

namespace kvor {

class Semantic;

// "<operation> em list nulo", "... map nulo", "... channel nulo", "... task nula", "... função
// nula", "... enum nulo", "... Option nulo", "... Result nulo", or "... objeto nulo" for an
// operand of any other type.
std::string nullOperandText(const std::string& operation, const Type& operandType);

// "campo '<name>' em objeto nulo" and "método '<name>' em objeto nulo".
std::string nullFieldText(const std::string& field);
std::string nullMethodText(const std::string& method);

// The method name of a built-in list, map, task or channel call kind (Add, Put, Get,
// Contains, Remove, Clear, Wait, Send, Receive), whose receiver must not be null; nullptr
// for every other call kind.
const char* nullRefusingCallOperation(int32_t callKind);

// Whether a value of `type` is the address of a tagged cell (an Option, a Result, an enum
// with payload variants), which a match reads through and so refuses when null.
bool isTaggedCellType(const Type& type, const Semantic* semantic);

// The value of its one argument, which ends the program through kvor_null_fail when it is
// null: the call the lowering writes around an operand that an operation refuses when null
// (a match subject, a lock's object). `what` goes to the call's qualName, `line` to its
// constValue; both back ends emit it as their own null test.
inline constexpr const char* kNullGuardSymbol = "kvor_null_guard";
std::unique_ptr<HirCall> makeNullGuard(HirExprPtr value, const std::string& what, int32_t line);

// Operands that are never null, so an operation on them needs no null test: string
// literals, `this` and new objects (and the absent object of the form base.m).
inline bool neverNull(const HirExpr* e) {
  return e == nullptr || e->kind == HirExprKind::StringLit || e->kind == HirExprKind::This ||
         e->kind == HirExprKind::New;
}

}  // namespace kvor
