// Generated code's calls of the runtime, named by their table row: a test that checks a
// construct calls its runtime function asks the row for the symbol, so that renaming a
// runtime export changes no test.
#pragma once

#include <string>

#include "sema/stdlib_table.h"

namespace kvor::x64test {

// The symbol generated code calls for the construct of row `id`.
inline std::string symbolOf(Builtin id) { return runtimeSymbol(id); }

// The instruction line of a call of row `id`'s runtime function: "call kvor_list_new".
inline std::string callOf(Builtin id) { return "call " + symbolOf(id); }

}  // namespace kvor::x64test
