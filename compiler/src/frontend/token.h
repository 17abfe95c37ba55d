// Tokens of the Kvor lexer: the token record, the kind numbering, the spelling of every
// keyword and punctuation kind, and the keyword table shared by the lexer and the
// language server's keyword completion.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kvor {

// Token kinds; the numbers are fixed (see token_kinds.def): 0 identifier, 1..4 literals,
// 5..92 the 88 keywords, 93..138 punctuation, 139 end of input, 140 only in a
// default-constructed token.
namespace TokenKind {
enum Value : int32_t {
#define KVOR_TOKEN(name, number, spelling, group) name = number,
#include "frontend/token_kinds.def"
};
inline constexpr int32_t FirstKeyword = KwPublic;
inline constexpr int32_t LastKeyword = KwVoid;
inline constexpr int32_t FirstPunct = LParen;
inline constexpr int32_t LastPunct = DotDot;
// int, float, double, bool, char, string, ptr, u8, u16, u32, u64, void
inline constexpr int32_t FirstPrimitiveType = KwInt;
inline constexpr int32_t LastPrimitiveType = KwVoid;
}  // namespace TokenKind

enum class TokenGroup { Literal, Keyword, Punct, Special };

// One scanned token. Lines and columns count from 1; columns count bytes. Punctuation and
// the end-of-input token carry the position of their first byte, every other token the
// position just past its last byte.
struct Token {
  int32_t kind = TokenKind::NoToken;
  std::string text;        // keyword/identifier/punctuation spelling; numeric source text;
                           // decoded string or char content; empty at end of input
  int64_t intValue = 0;    // integer literal value; byte value 0..255 of a char literal
  double floatValue = 0.0; // floating literal value
  int32_t line = 0;
  int32_t column = 0;
};

// The fixed spelling of a keyword or punctuation kind ("" for identifiers, literals, end of
// input, and for numbers outside the table). Kind 138 spells "..".
std::string_view tokenSpelling(int32_t kind);

// The group of a kind; Special for numbers outside the table.
TokenGroup tokenGroup(int32_t kind);

// The 88 keywords: spelling to kind, exact byte equality. Built thread-safely on the first
// call and read-only afterwards; iteration order means nothing.
const std::unordered_map<std::string, int32_t>& keywordMap();

}  // namespace kvor
