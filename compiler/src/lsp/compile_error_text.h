// Splits the text of a kvor::CompileError into the file, position and message that a
// diagnostic needs. The texts come in three forms: "file:line:col: message" (lexer and
// parser), "file:line: message" (semantic analysis) and "kvorc: message" (driver and
// module loader). The warnings of an analysis get the same location.
#pragma once

#include <cstdint>
#include <string>

#include "frontend/compile_error.h"
#include "sema/semantic.h"

namespace kvor {

struct ErrorLocation {
    std::string file;      // "" when the text names none
    int32_t line = 0;      // 0-based
    int32_t column = -1;   // 0-based byte column; -1 when the text gives none
    std::string message;   // the rest of the text
    std::string construct; // the text of the construct the error names on `line`; "" when unknown
    // The byte column (0-based, exclusive) where the construct the error names ends, when
    // the analysis knows its columns (`column` is then its start): INT32_MAX when it runs
    // past its line. -1 otherwise.
    int32_t endColumn = -1;
    // The columns are those of the statement the error arose in: a name the message
    // quotes is looked for inside them first.
    bool encloses = false;
};

ErrorLocation splitCompileErrorText(const std::string& text);

// The location of a thrown error: its text split as above, moved to the construct it
// names when the error carries one (its line and columns, and its file when the text
// names none).
ErrorLocation compileErrorLocation(const CompileError& error);

// The location of a warning the analysis recorded: its file, line and message, and the
// columns of its construct when it carries them.
ErrorLocation warningLocation(const Semantic::Warning& warning);

}  // namespace kvor
