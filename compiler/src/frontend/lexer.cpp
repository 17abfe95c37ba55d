// The Kvor lexer. Character classes are those of the "C" locale applied to unsigned bytes;
// no byte from 0x80 to 0xFF is white space, a letter or a digit.
#include "frontend/lexer.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <utility>

namespace kvor {
namespace {

bool isSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHexDigit(unsigned char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isIdentByte(unsigned char c) { return isAlpha(c) || isDigit(c) || c == '_' || c >= 0x80; }

bool isOperatorStart(unsigned char c) {
  switch (c) {
    case '(': case ')': case '{': case '}': case '[': case ']': case ',': case ';':
    case ':': case '^': case '~': case '@': case '?': case '-': case '+': case '*':
    case '/': case '%': case '=': case '!': case '<': case '>': case '&': case '.':
    case '|':
      return true;
    default:
      return false;
  }
}

// The value of a recognised escape byte (shared by strings and characters); false for any
// other byte.
bool escapeValue(char e, char& out) {
  switch (e) {
    case '"': out = '"'; return true;
    case '\'': out = '\''; return true;
    case '\\': out = '\\'; return true;
    case '0': out = '\0'; return true;
    case 'a': out = '\a'; return true;
    case 'b': out = '\b'; return true;
    case 'f': out = '\f'; return true;
    case 'n': out = '\n'; return true;
    case 'r': out = '\r'; return true;
    case 't': out = '\t'; return true;
    case 'v': out = '\v'; return true;
    default: return false;
  }
}

// The kind of a punctuation spelling produced by the operator scanner.
int32_t punctKind(const std::string& text) {
  if (text == "...") return TokenKind::DotDot;
  for (int32_t k = TokenKind::FirstPunct; k <= TokenKind::LastPunct; ++k) {
    if (tokenSpelling(k) == text) return k;
  }
  return TokenKind::NoToken;  // unreachable: the scanner only forms listed spellings
}

// Accumulates digits in `base` into a signed 64-bit value; false above its maximum.
bool accumulate(const std::string& digits, int base, int64_t& out) {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t value = 0;
  for (char ch : digits) {
    unsigned char c = static_cast<unsigned char>(ch);
    uint64_t d = isDigit(c) ? c - '0' : (c >= 'a' ? c - 'a' + 10 : c - 'A' + 10);
    if (value > (kMax - d) / static_cast<uint64_t>(base)) return false;
    value = value * static_cast<uint64_t>(base) + d;
  }
  out = static_cast<int64_t>(value);
  return true;
}

std::string withoutUnderscores(const std::string& raw) {
  std::string out;
  out.reserve(raw.size());
  for (char c : raw) {
    if (c != '_') out.push_back(c);
  }
  return out;
}

}  // namespace

Lexer::Lexer(std::string sourceText, std::string fileName)
    : source(std::move(sourceText)), filename(std::move(fileName)) {
  if (source.size() >= 3 && static_cast<unsigned char>(source[0]) == 0xEF &&
      static_cast<unsigned char>(source[1]) == 0xBB && static_cast<unsigned char>(source[2]) == 0xBF) {
    source.erase(0, 3);
  }
}

char Lexer::peek(size_t offset) const {
  size_t at = pos + offset;
  return at < source.size() ? source[at] : '\0';
}

char Lexer::advance() {
  char c = source[pos++];
  if (c == '\n') {
    ++line;
    column = 1;
  } else {
    ++column;
  }
  return c;
}

bool Lexer::match(char expected) {
  if (atEnd() || source[pos] != expected) return false;
  advance();
  return true;
}

Token Lexer::makeToken(int32_t kind, std::string text) const {
  Token t;
  t.kind = kind;
  t.text = std::move(text);
  t.line = line;
  t.column = column;
  return t;
}

void Lexer::error(const std::string& text) const {
  throw CompileError{line, column,
                     filename + ":" + std::to_string(line) + ":" + std::to_string(column) +
                         ": erro: " + text};
}

std::vector<Token> Lexer::tokenize() {
  std::vector<Token> tokens;
  // Every token but the last spans at least one byte, and source code rarely has more
  // than one token per two bytes: one allocation, never a copy of the whole vector.
  // Capacity beyond the tokens is not touched and costs no memory.
  tokens.reserve(source.size() / 2 + 16);
  skipWhitespaceAndComments();
  while (!atEnd()) {
    unsigned char c = static_cast<unsigned char>(peek());
    if (isDigit(c)) {
      tokens.push_back(lexNumber());
    } else if (isAlpha(c)) {
      if (c == 'r' && (peek(1) == '"' || (peek(1) == '#' && peek(2) == '"'))) {
        tokens.push_back(lexRawString());
      } else {
        tokens.push_back(lexIdentifierOrKeyword());
      }
    } else if (c == '_' || c >= 0x80) {
      tokens.push_back(lexIdentifierOrKeyword());
    } else if (c == '"') {
      if (peek(1) == '"' && peek(2) == '"') {
        tokens.push_back(lexMultilineString());
      } else {
        tokens.push_back(lexString());
      }
    } else if (c == '\'') {
      tokens.push_back(lexChar());
    } else if (isOperatorStart(c)) {
      tokens.push_back(lexOperator());
    } else {
      error(std::string("caractere inesperado '") + static_cast<char>(c) + "'");
    }
    skipWhitespaceAndComments();
  }
  tokens.push_back(makeToken(TokenKind::EndOfInput, ""));
  return tokens;
}

void Lexer::skipWhitespaceAndComments() {
  for (;;) {
    while (!atEnd() && isSpace(static_cast<unsigned char>(peek()))) advance();
    if (atEnd() || peek() != '/' || pos + 1 >= source.size()) return;
    if (peek(1) == '/') {
      while (!atEnd() && peek() != '\n') advance();
      continue;
    }
    if (peek(1) == '*') {
      advance();
      advance();
      for (;;) {
        if (atEnd()) error("comentário /* não fechado");
        if (peek() == '*' && pos + 1 < source.size() && peek(1) == '/') {
          advance();
          advance();
          break;
        }
        advance();
      }
      continue;
    }
    return;  // a lone "/" is an operator
  }
}

Token Lexer::lexNumber() {
  const size_t start = pos;
  char next = peek(1);
  if (peek() == '0' && pos + 1 < source.size() &&
      (next == 'x' || next == 'X' || next == 'b' || next == 'B')) {
    const bool hex = next == 'x' || next == 'X';
    advance();
    advance();
    while (!atEnd()) {
      unsigned char c = static_cast<unsigned char>(peek());
      bool accepted = hex ? (isHexDigit(c) || c == '_') : (c == '0' || c == '1' || c == '_');
      if (!accepted) break;
      advance();
    }
    std::string raw = source.substr(start, pos - start);
    std::string digits = withoutUnderscores(raw.substr(2));
    int64_t value = 0;
    if (digits.empty() || !accumulate(digits, hex ? 16 : 2, value)) {
      error("literal inteiro fora do intervalo representável: " + raw);
    }
    Token t = makeToken(TokenKind::IntLiteral, raw);
    t.intValue = value;
    return t;
  }

  auto digitOrUnderscore = [this] {
    return !atEnd() && (isDigit(static_cast<unsigned char>(peek())) || peek() == '_');
  };
  while (digitOrUnderscore()) advance();
  bool isFloat = false;
  if (peek() == '.' && isDigit(static_cast<unsigned char>(peek(1)))) {
    advance();
    while (digitOrUnderscore()) advance();
    isFloat = true;
  }
  if (peek() == 'e' || peek() == 'E') {
    size_t digitAt = (peek(1) == '+' || peek(1) == '-') ? 2 : 1;
    if (pos + digitAt < source.size() && isDigit(static_cast<unsigned char>(peek(digitAt)))) {
      for (size_t i = 0; i < digitAt; ++i) advance();
      while (!atEnd() && isDigit(static_cast<unsigned char>(peek()))) advance();
      isFloat = true;
    }
  }

  std::string raw = source.substr(start, pos - start);
  std::string digits = withoutUnderscores(raw);
  if (isFloat) {
    errno = 0;
    double value = std::strtod(digits.c_str(), nullptr);
    if (errno == ERANGE) error("literal numérico fora do intervalo representável: " + raw);
    Token t = makeToken(TokenKind::FloatLiteral, raw);
    t.floatValue = value;
    return t;
  }
  int64_t value = 0;
  if (!accumulate(digits, 10, value)) {
    error("literal numérico fora do intervalo representável: " + raw);
  }
  Token t = makeToken(TokenKind::IntLiteral, raw);
  t.intValue = value;
  return t;
}

Token Lexer::lexString() {
  advance();  // opening quote
  std::string text;
  for (;;) {
    if (atEnd()) error("string não terminada");
    char c = advance();
    if (c == '"') break;
    if (c == '\\') {
      if (atEnd()) error("string não terminada");
      char e = advance();
      char decoded = e;
      escapeValue(e, decoded);  // an unknown escape stands for the byte itself
      text.push_back(decoded);
      continue;
    }
    text.push_back(c);
  }
  return makeToken(TokenKind::StringLiteral, std::move(text));
}

Token Lexer::lexMultilineString() {
  advance();
  advance();
  advance();
  std::string text;
  for (;;) {
    if (atEnd()) error("string multilinha não terminada");
    if (peek() == '"' && peek(1) == '"' && peek(2) == '"' && pos + 2 < source.size()) {
      advance();
      advance();
      advance();
      break;
    }
    text.push_back(advance());
  }
  return makeToken(TokenKind::StringLiteral, std::move(text));
}

Token Lexer::lexRawString() {
  const bool hashed = peek(1) == '#';
  advance();  // r
  if (hashed) advance();
  advance();  // opening quote
  std::string text;
  for (;;) {
    if (atEnd()) error("raw string não terminada");
    if (peek() == '"') {
      if (!hashed) {
        advance();
        break;
      }
      if (pos + 1 < source.size() && peek(1) == '#') {
        advance();
        advance();
        break;
      }
    }
    text.push_back(advance());
  }
  return makeToken(TokenKind::StringLiteral, std::move(text));
}

Token Lexer::lexChar() {
  advance();  // opening quote
  if (atEnd()) error("char não terminado");
  char value = advance();
  if (value == '\\') {
    if (atEnd()) error("escape incompleto em char literal");
    char e = advance();
    if (!escapeValue(e, value)) error("escape char inválido");
  } else if (value == '\'') {
    error("char vazio");
  }
  if (!match('\'')) error("char não terminado");
  Token t = makeToken(TokenKind::CharLiteral, std::string(1, value));
  t.intValue = static_cast<unsigned char>(value);
  return t;
}

Token Lexer::lexIdentifierOrKeyword() {
  const size_t start = pos;
  while (!atEnd() && isIdentByte(static_cast<unsigned char>(peek()))) advance();
  std::string word = source.substr(start, pos - start);
  const auto& keywords = keywordMap();
  auto it = keywords.find(word);
  int32_t kind = it == keywords.end() ? TokenKind::Identifier : it->second;
  return makeToken(kind, std::move(word));
}

Token Lexer::lexOperator() {
  Token t = makeToken(TokenKind::NoToken, "");  // position of the first byte
  char c = advance();
  std::string text(1, c);
  auto extendWith = [&](char next) {
    if (!match(next)) return false;
    text.push_back(next);
    return true;
  };
  switch (c) {
    case '?': extendWith('.') || extendWith('?') || extendWith('['); break;
    case '-': extendWith('-') || extendWith('=') || extendWith('>'); break;
    case '+': extendWith('+') || extendWith('='); break;
    case '*': case '/': case '%': case '!': extendWith('='); break;
    case '=': extendWith('=') || extendWith('>'); break;
    case '<': extendWith('<') || extendWith('='); break;
    case '>': extendWith('>') || extendWith('='); break;
    case '&': extendWith('&'); break;
    case '|': extendWith('|'); break;
    case '.':
      if (extendWith('.')) extendWith('.');
      break;
    default: break;
  }
  t.kind = punctKind(text);
  t.text = std::move(text);
  return t;
}

}  // namespace kvor
