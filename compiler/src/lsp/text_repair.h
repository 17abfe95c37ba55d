// Texts that stand for a document which does not parse while it is being typed: mended at
// the line being edited, so that the declarations before that line (and, where it is the
// only broken line, after it) can be analysed and answer requests made on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lsp/source_text.h"

namespace kvor {

// Best first; each keeps every line before the 0-based `line` where it was, and `line`
// itself blank:
// - the text with `line` blank;
// - the text cut after the last line before `line` that ends a statement or a block
//   (';', '{' or '}'), its open brackets closed after `line`.
// Texts equal to an earlier one are left out.
std::vector<std::string> mendedTexts(const SourceText& text, int64_t line);

}  // namespace kvor
