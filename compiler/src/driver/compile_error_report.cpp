// Formatting of compile errors for the console.
#include "driver/compile_error_report.h"

#include <algorithm>

#include "foundation/files.h"

namespace kvor {

std::string formatCompileError(const CompileError& error, const std::string& source,
                               const std::string& inputPath) {
    std::string text;
    if (!error.file.empty()) {
        // An error inside an imported module: its message names that file, and the
        // excerpt comes from it.
        return formatCompileError(CompileError{error.line, error.column, error.message, ""}, readSourceFile(error.file),
                                  error.file);
    }
    if (!inputPath.empty() && error.message.compare(0, inputPath.size(), inputPath) == 0) {
        text = error.message;
    } else {
        text = inputPath + ":" + std::to_string(error.line) + ":" + std::to_string(error.column) + ": " +
               error.message;
    }
    text += "\n";

    if (error.line <= 0) return text;
    size_t start = 0;
    for (int32_t line = 1; line < error.line; ++line) {
        size_t newline = source.find('\n', start);
        if (newline == std::string::npos) return text;  // beyond the last line
        start = newline + 1;
    }
    if (start >= source.size() && error.line > 1) return text;  // after the final newline
    size_t end = source.find('\n', start);
    std::string line = source.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t blanks = std::min<size_t>(static_cast<size_t>(std::max(error.column, 1) - 1), line.size());
    text += line + "\n" + std::string(blanks, ' ') + "^\n";
    return text;
}

}  // namespace kvor
