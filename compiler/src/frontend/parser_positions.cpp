// Parser: the columns of tokens and of the constructs made from them, which diagnostics
// use to mark what an error is about.
#include <cstring>

#include "frontend/parser.h"

namespace kvor {

namespace TK = TokenKind;

namespace {

bool isWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Offset of the opening delimiter of a string literal whose content starts at `content`
// in `source` ("...", """...""", r"..." or r#"..."#).
size_t stringLiteralStart(std::string_view source, size_t content) {
  if (content >= 3 && source.compare(content - 3, 3, "\"\"\"") == 0) return content - 3;
  if (content >= 3 && source[content - 2] == '#' && source[content - 3] == 'r') return content - 3;
  if (content >= 2 && source[content - 2] == 'r' && (content == 2 || !isWordByte(source[content - 3]))) {
    return content - 2;
  }
  return content - 1;
}

// Offset of the quote that opens the quoted literal ending just before `end`: the first
// quote back from the closing one that no backslash escapes; SIZE_MAX when a line ends
// first.
size_t quotedLiteralStart(std::string_view source, size_t end) {
  if (end < 2) return SIZE_MAX;
  const char quote = source[end - 1];
  for (size_t i = end - 1; i-- > 0;) {
    if (source[i] == '\n') return SIZE_MAX;
    if (source[i] != quote) continue;
    size_t backslashes = 0;
    while (backslashes < i && source[i - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return i;
  }
  return SIZE_MAX;
}

}  // namespace

int32_t Parser::tokenEndColumn(const Token& token) {
  if (tokenGroup(token.kind) == TokenGroup::Punct) return token.column + static_cast<int32_t>(token.text.size());
  return token.column;
}

int32_t Parser::tokenStartColumn(const Token& token) const {
  const bool literal = token.kind == TK::StringLiteral || token.kind == TK::CharLiteral;
  if (!literal) {
    if (tokenGroup(token.kind) == TokenGroup::Punct) return token.column;
    return token.column - static_cast<int32_t>(token.text.size());
  }
  const std::string_view source = tokens.source();
  if (source.empty() || token.line < 1) return 0;
  if (lineStarts.empty()) {
    lineStarts.push_back(0);
    for (size_t i = 0; i < source.size(); ++i) {
      if (source[i] == '\n') lineStarts.push_back(i + 1);
    }
  }
  if (static_cast<size_t>(token.line) > lineStarts.size()) return 0;
  const size_t end = lineStarts[static_cast<size_t>(token.line) - 1] + static_cast<size_t>(token.column) - 1;
  if (end > source.size()) return 0;
  size_t start = SIZE_MAX;
  const char* text = token.text.data();
  if (token.kind == TK::StringLiteral && text >= source.data() && text <= source.data() + source.size()) {
    start = stringLiteralStart(source, static_cast<size_t>(text - source.data()));
  } else {
    start = quotedLiteralStart(source, end);
  }
  if (start == SIZE_MAX || start >= end || std::memchr(source.data() + start, '\n', end - start) != nullptr) return 0;
  return token.column - static_cast<int32_t>(end - start);
}

void Parser::placeSpan(Node& node, size_t first) const {
  if (node.column != 0 || first >= tokens.size()) return;
  const Token& from = tokens[first];
  if (from.line != node.line) return;
  node.column = tokenStartColumn(from);
  const Token& last = previous();
  node.endColumn = node.column != 0 && last.line == from.line ? tokenEndColumn(last) : 0;
}

void Parser::placeName(Node& node, const Token& name) const {
  if (name.line != node.line) return;
  node.column = tokenStartColumn(name);
  node.endColumn = tokenEndColumn(name);
}

}  // namespace kvor
