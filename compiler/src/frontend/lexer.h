// kvor::Lexer: turns the bytes of one source file into the token vector the parser reads.
// It works on bytes (UTF-8 passes through unchanged, columns count bytes) and stops at the
// first malformed construct with a kvor::CompileError; there is no error recovery.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/compile_error.h"
#include "frontend/token.h"

namespace kvor {

// One lexer per file: construct, call tokenize once, discard.
class Lexer {
 public:
  // Copies both strings; a leading UTF-8 byte-order mark is removed.
  Lexer(std::string sourceText, std::string fileName);

  // The whole token vector; the last token is always end of input (kind 139, empty text).
  // Throws CompileError on the first error.
  std::vector<Token> tokenize();

 private:
  // The byte at pos + offset, or 0 at or beyond the end.
  char peek(size_t offset = 0) const;
  // Consumes one byte; a line feed starts a new line. Callers check the end first.
  char advance();
  // Consumes `expected` when it is the next byte.
  bool match(char expected);
  bool atEnd() const { return pos >= source.size(); }
  // A token of this kind and text at the current position, both values 0.
  Token makeToken(int32_t kind, std::string text) const;
  // Throws CompileError at the current position: "file:line:col: erro: text".
  [[noreturn]] void error(const std::string& text) const;

  void skipWhitespaceAndComments();
  Token lexNumber();
  Token lexString();
  Token lexMultilineString();
  Token lexRawString();
  Token lexChar();
  Token lexIdentifierOrKeyword();
  Token lexOperator();

  std::string source;
  std::string filename;
  uint64_t pos = 0;
  int32_t line = 1;
  int32_t column = 1;
};

}  // namespace kvor
