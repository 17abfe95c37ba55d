// Compile-error texts to positions (see compile_error_text.h).
#include "lsp/compile_error_text.h"

#include <limits>

namespace kvor {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the decimal digits at `i` (advancing it), saturating at INT32_MAX.
int64_t readNumber(const std::string& text, std::size_t& i) {
    int64_t value = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
    }
    return value;
}

int32_t zeroBased(int64_t oneBased) { return oneBased > 0 ? static_cast<int32_t>(oneBased - 1) : 0; }

}  // namespace

ErrorLocation splitCompileErrorText(const std::string& text) {
    ErrorLocation location;
    static const std::string kDriverPrefix = "kvorc: ";
    if (text.rfind(kDriverPrefix, 0) == 0) {
        location.message = text.substr(kDriverPrefix.size());
        return location;
    }
    // The first ':' directly followed by digits and another ':' ends the file name.
    std::size_t colon = std::string::npos;
    for (std::size_t i = text.find(':'); i != std::string::npos; i = text.find(':', i + 1)) {
        std::size_t j = i + 1;
        while (j < text.size() && isDigit(text[j])) ++j;
        if (j > i + 1 && j < text.size() && text[j] == ':') {
            colon = i;
            break;
        }
    }
    if (colon == std::string::npos) {
        location.message = text;
        return location;
    }
    location.file = text.substr(0, colon);
    std::size_t i = colon + 1;
    location.line = zeroBased(readNumber(text, i));
    ++i;  // the second ':'
    if (i < text.size() && isDigit(text[i])) {
        location.column = zeroBased(readNumber(text, i));
        if (i < text.size() && text[i] == ':') ++i;
    }
    if (i < text.size() && text[i] == ' ') ++i;
    location.message = text.substr(i);
    return location;
}

namespace {

// Gives `location` the construct columns (counted from 1, the end 0 or not past the start
// when it runs past its line) of a construct on its line; nothing when `column` is 0.
void placeConstruct(ErrorLocation& location, int32_t column, int32_t endColumn, bool encloses) {
    if (column <= 0) return;
    location.column = column - 1;
    location.endColumn = endColumn > column ? endColumn - 1 : std::numeric_limits<int32_t>::max();
    location.encloses = encloses;
}

}  // namespace

ErrorLocation compileErrorLocation(const CompileError& error) {
    ErrorLocation location = splitCompileErrorText(error.message);
    if (error.constructLine > 0) {
        location.line = error.constructLine - 1;
        location.column = -1;
        location.construct = error.construct;
        if (location.file.empty()) location.file = error.file;
        placeConstruct(location, error.constructColumn, error.constructEndColumn, error.constructEncloses);
    }
    return location;
}

ErrorLocation warningLocation(const Semantic::Warning& warning) {
    ErrorLocation location;
    location.file = warning.path;
    location.line = zeroBased(warning.line);
    location.message = warning.message;
    placeConstruct(location, warning.column, warning.endColumn, warning.encloses);
    return location;
}

}  // namespace kvor
