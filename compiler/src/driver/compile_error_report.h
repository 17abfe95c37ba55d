// The text kvorc prints for a compile error: location, message, the offending
// source line and a caret under the column.
#pragma once

#include <string>

#include "frontend/compile_error.h"

namespace kvor {

// "<input>:<line>:<column>: <message>\n" (or the message alone when it already starts
// with `inputPath`), then, when `source` has that line, the line without a trailing
// '\r' and a caret line "<blanks>^" with min(max(column, 1) - 1, line length) blanks.
// An error with `file` set (inside an imported module) is formatted against that
// file, whose text is read here.
std::string formatCompileError(const CompileError& error, const std::string& source,
                               const std::string& inputPath);

}  // namespace kvor
