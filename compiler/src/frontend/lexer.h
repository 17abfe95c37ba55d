// kvor::Lexer: turns the bytes of one source file into the token vector the parser reads.
// It works on bytes (UTF-8 passes through unchanged, columns count bytes) and stops at the
// first malformed construct with a kvor::CompileError; there is no error recovery.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "frontend/compile_error.h"
#include "frontend/token.h"

namespace kvor {

// One lexer per file: construct, call tokenize once, discard. The tokens do not point
// into the lexer: they share its source text, so they stay valid after it is gone.
class Lexer {
 public:
  // Takes the text (the loader moves it in; nothing is copied then) and the file name; a
  // leading UTF-8 byte-order mark is skipped.
  Lexer(std::string sourceText, std::string fileName);

  // The whole token list; the last token is always end of input (kind 139, empty text).
  // Every token's text points into the list's storage (the source text, shared, and the
  // decoded literals), never into the lexer. Throws CompileError on the first error.
  TokenList tokenize();

 private:
  // The byte at pos + offset, or 0 at or beyond the end.
  char peek(size_t offset = 0) const;
  // Consumes one byte; a line feed starts a new line. Callers check the end first.
  char advance();
  // Consumes the bytes up to `end` (at most the end of the text), counting lines and
  // columns as advance does.
  void advanceTo(size_t end);
  // Consumes `expected` when it is the next byte.
  bool match(char expected);
  bool atEnd() const { return pos >= source.size(); }
  // A token of this kind and text at the current position, both values 0.
  Token makeToken(int32_t kind, TokenText text) const;
  // Throws CompileError at the current position: "file:line:col: erro: text".
  [[noreturn]] void error(const std::string& text) const;
  // Room for `size` bytes of decoded literal text that live as long as the token list.
  char* decodedSpace(size_t size);

  void skipWhitespaceAndComments();
  Token lexNumber();
  Token lexString();
  Token lexMultilineString();
  Token lexRawString();
  Token lexChar();
  Token lexIdentifierOrKeyword();
  Token lexOperator();

  std::shared_ptr<const std::string> buffer;  // owns the text; shared with the token lists
  std::string_view source;                    // the text after any byte-order mark
  std::string filename;
  uint64_t pos = 0;
  int32_t line = 1;
  int32_t column = 1;
  // Decoded contents of string literals with escapes. A decoded literal is never longer
  // than its source bytes, so one block as long as the source holds them all and never
  // moves; it is allocated at the first escape.
  std::unique_ptr<char[]> decoded;
  size_t decodedUsed = 0;
};

}  // namespace kvor
