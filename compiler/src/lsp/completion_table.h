// The fixed completion items that follow the keywords: the sized primitive type names
// and the built-in functions (rows in completion_table.def).
#pragma once

#include <string_view>

namespace kvor {

struct BuiltinFunction {
    std::string_view label;
    std::string_view detail;
};

inline constexpr std::string_view kSizedTypeNames[] = {
#define KVOR_SIZED_TYPE(label) label,
#define KVOR_BUILTIN_FUNCTION(label, detail)
#include "lsp/completion_table.def"
#undef KVOR_SIZED_TYPE
#undef KVOR_BUILTIN_FUNCTION
};

inline constexpr BuiltinFunction kBuiltinFunctions[] = {
#define KVOR_SIZED_TYPE(label)
#define KVOR_BUILTIN_FUNCTION(label, detail) {label, detail},
#include "lsp/completion_table.def"
#undef KVOR_SIZED_TYPE
#undef KVOR_BUILTIN_FUNCTION
};

}  // namespace kvor
