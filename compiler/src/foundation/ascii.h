// Character classes shared by the readers of JSON, TOML and message files.
#pragma once

namespace kvor {

// Blanks between the tokens of JSON, TOML and message files: space, tab, CR and LF.
inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace kvor
