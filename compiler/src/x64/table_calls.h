// The calls of runtime functions that the runtime function table (sema/stdlib_table.def)
// describes, and of any runtime function, as the x64 generators write them.
#pragma once

#include <cstdint>
#include <string_view>

#include "frontend/builtin_id.h"
#include "frontend/type.h"
#include "x64/asm_text.h"

namespace kvor {

// The call of a runtime function by symbol, its arguments in place: the shadow area
// around the call.
void emitRuntimeCallTo(AsmText& out, std::string_view symbol);

// The call of the function of row `id`, its arguments in their registers: the call's
// source line `line` (0 when unknown) joins them in the register after the row's
// parameters when the row takes the line.
void emitTableCall(AsmText& out, Builtin id, int32_t line);

// The instruction of a row computed in line (the InLine trait) on its argument just
// computed, of type `argument`: in %xmm0 for a float, else in %rax; the result in %xmm0.
void emitInLineRow(AsmText& out, Builtin id, const Type& argument);

}  // namespace kvor
