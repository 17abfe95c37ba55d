// Which runtime function a built-in call becomes, with which of its arguments, and what
// a print or a conversion to text of a value calls: one answer for every back end, each
// of which writes the call in its own form.
#pragma once

#include <cstdint>
#include <string>

#include "frontend/ast.h"
#include "frontend/type.h"
#include "sema/stdlib_table.h"

namespace kvor {

// How the code of a call kind that a row of the runtime function table stands for is
// written (the code column of middle/builtin_calls.def).
enum class RowCallCode : uint8_t {
  None,    // the kind stands for no row
  Call,    // one call of the row's function with the call's first arguments
  InLine,  // the machine's own instruction (the row's InLine trait)
  Arena,   // the row's function on the calling function's arena head
};

// The code of a call kind; None for a kind no row stands for.
RowCallCode rowCallCode(int32_t callKind);

// A built-in call kind made of one runtime call (a Call row of middle/builtin_calls.def),
// as the row of its function in the runtime function table describes it.
struct BuiltinRuntimeCall {
  int32_t callKind = 0;
  Builtin builtin = kNoBuiltin;      // the function's row
  const char* function = "";         // the row's runtime symbol
  int32_t arguments = 0;             // the call's first `arguments` arguments, in order
  bool resultTakesCallType = false;  // the result word holds a value of the call's type
  bool takesLine = false;            // the call's source line follows the arguments
};

// The row of a call kind, or null for a kind that is not one runtime call.
const BuiltinRuntimeCall* builtinRuntimeCall(int32_t callKind);

// The HIR call kind of a checked syntax-tree call: selectHirCallKind's, but a call whose
// row of the runtime function table a call kind stands for (clock_ns(), list<T>(n), sqrt,
// a map's Put, a channel's Send, the comparison of two strings ...) takes that kind.
int32_t hirCallKindOf(const CallExpr& call);

// What a cell call or query member does with its Option or Result cell.
enum class CellUse : uint8_t {
  Test,       // whether the tag is the row's tag
  Payload,    // the payload of a cell with the row's tag, else a panic naming the line
  PayloadOr,  // the payload of a cell with the row's tag, else the fallback argument
};

// A call kind, or a query member, that tests an Option or Result cell's tag or opens the
// cell. A null Option reads as None (tag 0); a null Result is the run-time error of a
// null operand naming `operation`.
struct CellCall {
  int32_t callKind = 0;           // HirCallKind; 0 for a query member
  int32_t cellKind = 0;           // TypeKind::Option or Result for a query member
  CellUse use = CellUse::Test;
  int64_t tag = 0;                // the tag tested for, or the one the payload needs
  const char* operation = "";     // the method or member name
  const char* failure = "";       // the panic text of a Payload use; "" for the others
};

// The row of a call kind, or null for a kind that is no cell call.
const CellCall* cellCall(int32_t callKind);

// The row of a query member (o.HasValue, o.Value, r.IsOk, r.Error ...) of a cell of the
// type, or null for any other member or type.
const CellCall* cellMember(const Type& cellType, const std::string& member);

// The row of the runtime function that prints a value of the type: PrintUint, PrintFloat,
// PrintBool, PrintChar, PrintString, and PrintInt for every other kind.
Builtin printRuntimeCall(const Type& type);

// The row of the runtime function that makes the text of a value of the type (TextOfFloat,
// TextOfBool, TextOfChar, TextOfUint, and TextOfInt for every other kind); kNoBuiltin for
// a string, which is its own text.
Builtin textRuntimeCall(const Type& type);

}  // namespace kvor
