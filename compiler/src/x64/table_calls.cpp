/*
 * Writes the call text for runtime functions: emitTableCall looks up its row, adds the source line
 * if the row wants one, and passes the symbol to emitRuntimeCallTo, while emitInLineRow emits no
 * call.
 */
#include "x64/table_calls.h"

#include <algorithm>

#include "foundation/check.h"
#include "sema/stdlib_table.h"
#include "x64/codegen.h"

namespace kvor {

void emitRuntimeCallTo(AsmText& out, std::string_view symbol) {
  out.line("subq $32, %rsp");
  out.line("call ", symbol);
  out.line("addq $32, %rsp");
}

void emitTableCall(AsmText& out, Builtin id, int32_t line) {
  const BuiltinSig& row = builtinRow(id);
  if (row.takesLine) {
    // A row with two parameters gives index 2, the third register; four parameters would leave
    // none free.
    const size_t registerIndex = row.paramKinds.size();
    KVOR_ASSERT(registerIndex < 4, "a table call's line goes in an argument register");
    out.line("movq $", std::max<int32_t>(line, 0), ", ", kIntArgRegisters[registerIndex]);
  }
  emitRuntimeCallTo(out, row.runtimeSymbol);
}

void emitInLineRow(AsmText& out, Builtin id, const Type& argument) {
  KVOR_ASSERT(builtinRow(id).has(BuiltinTrait::InLine), "a row written in line has the InLine trait");
  switch (id) {
    case Builtin::Sqrt:
      // sqrtsd reads a double, so an integer is converted first.
      if (!isFloatType(argument)) out.line("cvtsi2sdq %rax, %xmm0");
      out.line("sqrtsd %xmm0, %xmm0");
      return;
    default:
      KVOR_UNREACHABLE("a row written in line without its instruction");
  }
}

}  // namespace kvor
