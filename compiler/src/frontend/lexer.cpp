// The Kvor lexer. Character classes are those of the "C" locale applied to unsigned bytes;
// no byte from 0x80 to 0xFF is white space, a letter or a digit. Hot paths scan with a
// local index and a byte-class table and move the line and column once per token.
#include "frontend/lexer.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "foundation/check.h"

namespace kvor {
namespace {

namespace TK = TokenKind;

// Byte classes, one bit each.
enum : uint8_t {
  kSpace = 1,       // space, tab, line feed, vertical tab, form feed, carriage return
  kDigit = 2,       // 0-9
  kAlpha = 4,       // A-Z, a-z
  kHex = 8,         // 0-9, a-f, A-F
  kIdent = 16,      // letters, digits, '_' and every byte from 0x80
  kOperator = 32,   // first byte of a punctuation token
};

constexpr std::array<uint8_t, 256> buildByteClasses() {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    uint8_t bits = 0;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') bits |= kSpace;
    if (c >= '0' && c <= '9') bits |= kDigit | kHex | kIdent;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) bits |= kAlpha | kIdent;
    if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) bits |= kHex;
    if (c == '_' || c >= 0x80) bits |= kIdent;
    for (char op : std::string_view("(){}[],;:^~@?-+*/%=!<>&.|")) {
      if (c == static_cast<unsigned char>(op)) bits |= kOperator;
    }
    table[static_cast<size_t>(c)] = bits;
  }
  return table;
}

constexpr std::array<uint8_t, 256> kByteClasses = buildByteClasses();

bool hasClass(char c, uint8_t bits) { return (kByteClasses[static_cast<unsigned char>(c)] & bits) != 0; }
bool isDigit(char c) { return hasClass(c, kDigit); }

// Every byte value once, so that a character literal's one-byte text needs no storage of
// its own.
constexpr std::array<char, 256> buildByteValues() {
  std::array<char, 256> table{};
  for (int c = 0; c < 256; ++c) table[static_cast<size_t>(c)] = static_cast<char>(c);
  return table;
}

constexpr std::array<char, 256> kByteValues = buildByteValues();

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

// Accumulates the digits of `text` in `base`, skipping '_' separators, into a signed
// 64-bit value; false when there is no digit or the value passes its maximum.
bool accumulate(std::string_view text, int base, int64_t& out) {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t value = 0;
  bool any = false;
  for (char ch : text) {
    if (ch == '_') continue;
    unsigned char c = static_cast<unsigned char>(ch);
    uint64_t d = isDigit(ch) ? c - '0' : (c >= 'a' ? c - 'a' + 10 : c - 'A' + 10);
    if (value > (kMax - d) / static_cast<uint64_t>(base)) return false;
    value = value * static_cast<uint64_t>(base) + d;
    any = true;
  }
  out = static_cast<int64_t>(value);
  return any;
}

}  // namespace

Lexer::Lexer(std::string sourceText, std::string fileName)
    : buffer(std::make_shared<const std::string>(std::move(sourceText))),
      source(*buffer),
      filename(std::move(fileName)) {
  if (source.size() >= 3 && static_cast<unsigned char>(source[0]) == 0xEF &&
      static_cast<unsigned char>(source[1]) == 0xBB && static_cast<unsigned char>(source[2]) == 0xBF) {
    source.remove_prefix(3);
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

void Lexer::advanceTo(size_t end) {
  if (end > source.size()) end = source.size();
  const char* s = source.data();
  size_t lastLineFeed = SIZE_MAX;
  for (size_t i = pos; i < end; ++i) {
    if (s[i] == '\n') {
      ++line;
      lastLineFeed = i;
    }
  }
  if (lastLineFeed == SIZE_MAX) {
    column += static_cast<int32_t>(end - pos);
  } else {
    column = static_cast<int32_t>(end - lastLineFeed);
  }
  pos = end;
}

bool Lexer::match(char expected) {
  if (atEnd() || source[pos] != expected) return false;
  advance();
  return true;
}

Token Lexer::makeToken(int32_t kind, TokenText text) const {
  Token t;
  t.kind = kind;
  t.text = text;
  t.line = line;
  t.column = column;
  return t;
}

void Lexer::error(const std::string& text) const {
  throw CompileError{line, column,
                     filename + ":" + std::to_string(line) + ":" + std::to_string(column) +
                         ": erro: " + text};
}

char* Lexer::decodedSpace(size_t size) {
  if (!decoded) decoded = std::make_unique<char[]>(source.size());
  KVOR_ASSERT(decodedUsed + size <= source.size(), "decoded literals outgrow their source");
  char* out = decoded.get() + decodedUsed;
  decodedUsed += size;
  return out;
}

TokenList Lexer::tokenize() {
  std::vector<Token> tokens;
  // Every token but the last spans at least one byte, and source code rarely has more
  // than one token per two bytes: one allocation, never a copy of the whole vector.
  // Capacity beyond the tokens is not touched and costs no memory.
  tokens.reserve(source.size() / 2 + 16);
  skipWhitespaceAndComments();
  while (!atEnd()) {
    const char c = source[pos];
    const uint8_t cls = kByteClasses[static_cast<unsigned char>(c)];
    if (cls & kDigit) {
      tokens.push_back(lexNumber());
    } else if (cls & kAlpha) {
      if (c == 'r' && (peek(1) == '"' || (peek(1) == '#' && peek(2) == '"'))) {
        tokens.push_back(lexRawString());
      } else {
        tokens.push_back(lexIdentifierOrKeyword());
      }
    } else if (cls & kIdent) {  // '_' or a byte from 0x80
      tokens.push_back(lexIdentifierOrKeyword());
    } else if (cls & kOperator) {
      tokens.push_back(lexOperator());
    } else if (c == '"') {
      if (peek(1) == '"' && peek(2) == '"') {
        tokens.push_back(lexMultilineString());
      } else {
        tokens.push_back(lexString());
      }
    } else if (c == '\'') {
      tokens.push_back(lexChar());
    } else {
      error(std::string("caractere inesperado '") + c + "'");
    }
    skipWhitespaceAndComments();
  }
  tokens.push_back(makeToken(TK::EndOfInput, TokenText()));
  decodedUsed = 0;
  return TokenList(std::move(tokens), buffer, std::move(decoded));
}

void Lexer::skipWhitespaceAndComments() {
  const char* s = source.data();
  const size_t n = source.size();
  for (;;) {
    while (pos < n) {
      const char c = s[pos];
      if (c == '\n') {
        ++line;
        column = 1;
      } else if (hasClass(c, kSpace)) {
        ++column;
      } else {
        break;
      }
      ++pos;
    }
    if (pos >= n || s[pos] != '/' || pos + 1 >= n) return;
    if (s[pos + 1] == '/') {
      // Up to, not over, the line feed; a comment holds no line feed, so only the
      // column moves.
      const void* lineFeed = std::memchr(s + pos, '\n', n - pos);
      const size_t end = lineFeed ? static_cast<size_t>(static_cast<const char*>(lineFeed) - s) : n;
      column += static_cast<int32_t>(end - pos);
      pos = end;
      continue;
    }
    if (s[pos + 1] == '*') {
      size_t close = pos + 2;
      while (close + 1 < n && !(s[close] == '*' && s[close + 1] == '/')) ++close;
      if (close + 1 >= n) {
        advanceTo(n);
        error("comentário /* não fechado");
      }
      advanceTo(close + 2);
      continue;
    }
    return;  // a lone "/" is an operator
  }
}

Token Lexer::lexNumber() {
  const char* s = source.data();
  const size_t n = source.size();
  const size_t start = pos;
  auto at = [&](size_t i) { return i < n ? s[i] : '\0'; };
  const char next = at(start + 1);
  // A number holds no line feed: the column moves by its length.
  auto consumeTo = [&](size_t end) {
    column += static_cast<int32_t>(end - pos);
    pos = end;
  };

  if (s[start] == '0' && start + 1 < n && (next == 'x' || next == 'X' || next == 'b' || next == 'B')) {
    const bool hex = next == 'x' || next == 'X';
    size_t end = start + 2;
    while (end < n && (hex ? (hasClass(s[end], kHex) || s[end] == '_')
                           : (s[end] == '0' || s[end] == '1' || s[end] == '_'))) {
      ++end;
    }
    consumeTo(end);
    const std::string_view raw(s + start, end - start);
    int64_t value = 0;
    if (!accumulate(raw.substr(2), hex ? 16 : 2, value)) {
      error("literal inteiro fora do intervalo representável: " + std::string(raw));
    }
    Token t = makeToken(TK::IntLiteral, raw);
    t.intValue = value;
    return t;
  }

  size_t end = start;
  while (end < n && (isDigit(s[end]) || s[end] == '_')) ++end;
  bool isFloat = false;
  if (at(end) == '.' && isDigit(at(end + 1))) {
    ++end;
    while (end < n && (isDigit(s[end]) || s[end] == '_')) ++end;
    isFloat = true;
  }
  if (at(end) == 'e' || at(end) == 'E') {
    const size_t digitAt = (at(end + 1) == '+' || at(end + 1) == '-') ? 2 : 1;
    if (end + digitAt < n && isDigit(s[end + digitAt])) {
      end += digitAt;
      while (end < n && isDigit(s[end])) ++end;
      isFloat = true;
    }
  }
  consumeTo(end);

  const std::string_view raw(s + start, end - start);
  if (isFloat) {
    std::string digits;
    digits.reserve(raw.size());
    for (char c : raw) {
      if (c != '_') digits.push_back(c);
    }
    errno = 0;
    double value = std::strtod(digits.c_str(), nullptr);
    // A value below the smallest normal double is representable down to the smallest
    // subnormal (1e-310); only an overflow, or a value that underflows to zero, is refused.
    if (errno == ERANGE && (std::isinf(value) || value == 0)) {
      error("literal numérico fora do intervalo representável: " + std::string(raw));
    }
    Token t = makeToken(TK::FloatLiteral, raw);
    t.floatValue = value;
    return t;
  }
  int64_t value = 0;
  if (!accumulate(raw, 10, value)) {
    error("literal numérico fora do intervalo representável: " + std::string(raw));
  }
  Token t = makeToken(TK::IntLiteral, raw);
  t.intValue = value;
  return t;
}

// A string without escapes is a view of its source bytes; one with escapes is decoded
// into the list's decoded block.
Token Lexer::lexString() {
  const char* s = source.data();
  const size_t n = source.size();
  const size_t contentStart = pos + 1;
  size_t end = contentStart;
  while (end < n && s[end] != '"' && s[end] != '\\') ++end;
  if (end < n && s[end] == '"') {
    advanceTo(end + 1);
    return makeToken(TK::StringLiteral, TokenText(s + contentStart, end - contentStart));
  }

  advance();  // opening quote
  std::string text;
  for (;;) {
    if (atEnd()) error("string não terminada");
    char c = advance();
    if (c == '"') break;
    if (c == '\\') {
      if (atEnd()) error("string não terminada");
      char e = advance();
      char decodedByte = e;
      escapeValue(e, decodedByte);  // an unknown escape stands for the byte itself
      text.push_back(decodedByte);
      continue;
    }
    text.push_back(c);
  }
  // The decoded text is shorter than the literal's source bytes (see `decoded`).
  char* out = decodedSpace(text.size());
  std::memcpy(out, text.data(), text.size());
  return makeToken(TK::StringLiteral, TokenText(out, text.size()));
}

Token Lexer::lexMultilineString() {
  const char* s = source.data();
  const size_t n = source.size();
  const size_t contentStart = pos + 3;
  size_t close = contentStart;
  while (close + 2 < n && !(s[close] == '"' && s[close + 1] == '"' && s[close + 2] == '"')) ++close;
  if (close + 2 >= n) {
    advanceTo(n);
    error("string multilinha não terminada");
  }
  advanceTo(close + 3);
  return makeToken(TK::StringLiteral, TokenText(s + contentStart, close - contentStart));
}

Token Lexer::lexRawString() {
  const char* s = source.data();
  const size_t n = source.size();
  const bool hashed = s[pos + 1] == '#';
  const size_t contentStart = pos + (hashed ? 3 : 2);
  size_t close = contentStart;
  if (hashed) {
    while (close + 1 < n && !(s[close] == '"' && s[close + 1] == '#')) ++close;
    if (close + 1 >= n) close = n;
  } else {
    while (close < n && s[close] != '"') ++close;
  }
  if (close >= n) {
    advanceTo(n);
    error("raw string não terminada");
  }
  advanceTo(close + (hashed ? 2 : 1));
  return makeToken(TK::StringLiteral, TokenText(s + contentStart, close - contentStart));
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
  if (!match('\'')) {
    // A letter of more than one byte in UTF-8 ('é') before a closing quote on the line.
    const char* s = source.data();
    size_t close = pos;
    while (close < source.size() && s[close] != '\'' && s[close] != '\n') ++close;
    if (close < source.size() && s[close] == '\'' && static_cast<unsigned char>(value) >= 0xC0) {
      error("um char guarda um só byte: '" + std::string(s + pos - 1, close - pos + 1) + "' tem " +
            std::to_string(close - pos + 1) + " bytes; use uma string (\"...\")");
    }
    error("char não terminado");
  }
  const unsigned char byte = static_cast<unsigned char>(value);
  Token t = makeToken(TK::CharLiteral, TokenText(&kByteValues[byte], 1));
  t.intValue = byte;
  return t;
}

Token Lexer::lexIdentifierOrKeyword() {
  const char* s = source.data();
  const size_t n = source.size();
  const size_t start = pos;
  size_t end = pos;
  while (end < n && hasClass(s[end], kIdent)) ++end;
  column += static_cast<int32_t>(end - start);  // a word holds no line feed
  pos = end;
  const std::string_view word(s + start, end - start);
  return makeToken(keywordKind(word), word);
}

// The first byte selects the row; the listed next bytes are tried in order.
Token Lexer::lexOperator() {
  const char* s = source.data();
  const size_t n = source.size();
  const char c = s[pos];
  // 0 past the end: no operator continues with byte 0, so this never extends a token.
  const char c1 = pos + 1 < n ? s[pos + 1] : '\0';
  int32_t kind = TK::NoToken;
  size_t length = 1;
  auto pick = [&](int32_t single, char second, int32_t pair) {
    if (c1 == second) {
      length = 2;
      return pair;
    }
    return single;
  };
  switch (c) {
    case '(': kind = TK::LParen; break;
    case ')': kind = TK::RParen; break;
    case '{': kind = TK::LBrace; break;
    case '}': kind = TK::RBrace; break;
    case '[': kind = TK::LBracket; break;
    case ']': kind = TK::RBracket; break;
    case ',': kind = TK::Comma; break;
    case ';': kind = TK::Semicolon; break;
    case ':': kind = TK::Colon; break;
    case '^': kind = TK::Caret; break;
    case '~': kind = TK::Tilde; break;
    case '@': kind = TK::At; break;
    case '?':
      if (c1 == '.') kind = TK::QuestionDot;
      else if (c1 == '?') kind = TK::QuestionQuestion;
      else if (c1 == '[') kind = TK::QuestionBracket;
      else kind = TK::Question;
      if (kind != TK::Question) length = 2;
      break;
    case '-':
      if (c1 == '-') kind = TK::MinusMinus;
      else if (c1 == '=') kind = TK::MinusAssign;
      else if (c1 == '>') kind = TK::Arrow;
      else kind = TK::Minus;
      if (kind != TK::Minus) length = 2;
      break;
    case '+':
      if (c1 == '+') kind = TK::PlusPlus;
      else if (c1 == '=') kind = TK::PlusAssign;
      else kind = TK::Plus;
      if (kind != TK::Plus) length = 2;
      break;
    case '*': kind = pick(TK::Star, '=', TK::StarAssign); break;
    case '/': kind = pick(TK::Slash, '=', TK::SlashAssign); break;
    case '%': kind = pick(TK::Percent, '=', TK::PercentAssign); break;
    case '!': kind = pick(TK::Bang, '=', TK::NotEqual); break;
    case '=':
      if (c1 == '=') kind = TK::EqualEqual;
      else if (c1 == '>') kind = TK::FatArrow;
      else kind = TK::Assign;
      if (kind != TK::Assign) length = 2;
      break;
    case '<':
      if (c1 == '<') kind = TK::ShiftLeft;
      else if (c1 == '=') kind = TK::LessEqual;
      else kind = TK::Less;
      if (kind != TK::Less) length = 2;
      break;
    case '>':
      if (c1 == '>') kind = TK::ShiftRight;
      else if (c1 == '=') kind = TK::GreaterEqual;
      else kind = TK::Greater;
      if (kind != TK::Greater) length = 2;
      break;
    case '&': kind = pick(TK::Amp, '&', TK::AndAnd); break;
    case '|': kind = pick(TK::Pipe, '|', TK::OrOr); break;
    case '.':
      if (c1 == '.') {
        kind = TK::DotDot;  // ".." and "..." alike; the text tells them apart
        length = pos + 2 < n && s[pos + 2] == '.' ? 3 : 2;
      } else {
        kind = TK::Dot;
      }
      break;
    default:
      KVOR_UNREACHABLE("lexOperator entered on a byte that starts no operator");
  }
  Token t = makeToken(kind, TokenText(s + pos, length));  // position of the first byte
  pos += length;
  column += static_cast<int32_t>(length);
  return t;
}

}  // namespace kvor
