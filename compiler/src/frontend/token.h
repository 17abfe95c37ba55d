// Tokens of the Kvor lexer: the token record, the kind numbering, the spelling of every
// keyword and punctuation kind, and the keyword table shared by the lexer and the
// language server's keyword completion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

// The text of a token: a view of bytes owned elsewhere (the source text, the decoded
// literals of its TokenList, or static storage), read like a std::string_view and
// converted to std::string where an owned copy is wanted. Packed to 12 bytes so that a
// token takes 40 bytes.
#pragma pack(push, 4)
class TokenText {
 public:
  constexpr TokenText() = default;
  constexpr TokenText(const char* data, size_t size) : data_(data), size_(static_cast<uint32_t>(size)) {}
  constexpr TokenText(std::string_view text) : data_(text.data()), size_(static_cast<uint32_t>(text.size())) {}
  constexpr TokenText(const char* text) : TokenText(std::string_view(text)) {}

  constexpr const char* data() const { return data_; }
  constexpr size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  constexpr char operator[](size_t i) const { return data_[i]; }
  constexpr const char* begin() const { return data_; }
  constexpr const char* end() const { return data_ + size_; }
  constexpr std::string_view view() const { return {data_, size_}; }
  constexpr operator std::string_view() const { return view(); }
  operator std::string() const { return std::string(data_, size_); }
  std::string str() const { return std::string(data_, size_); }

  friend bool operator==(TokenText a, std::string_view b) { return a.view() == b; }
  friend std::string operator+(const std::string& a, TokenText b) { return std::string(a).append(b.view()); }
  friend std::string operator+(std::string&& a, TokenText b) { return std::move(a.append(b.view())); }
  friend std::string operator+(const char* a, TokenText b) { return std::string(a).append(b.view()); }
  friend std::string operator+(TokenText a, const std::string& b) { return a.str().append(b); }
  friend std::string operator+(TokenText a, const char* b) { return a.str().append(b); }

 private:
  const char* data_ = "";
  uint32_t size_ = 0;
};
#pragma pack(pop)

std::ostream& operator<<(std::ostream& out, TokenText text);

// One scanned token. Lines and columns count from 1; columns count bytes. Punctuation and
// the end-of-input token carry the position of their first byte, every other token the
// position just past its last byte. A token is a small value: its text points into the
// TokenList it came from (or static storage) and is valid as long as that list lives.
struct Token {
  int32_t kind = TokenKind::NoToken;
  TokenText text;          // keyword/identifier/punctuation spelling; numeric source text;
                           // decoded string or char content; empty at end of input
  int64_t intValue = 0;    // integer literal value; byte value 0..255 of a char literal
  double floatValue = 0.0; // floating literal value
  int32_t line = 0;
  int32_t column = 0;
};
static_assert(sizeof(Token) == 40, "a token stays five words: the parser holds millions");

// The tokens of one source text together with the storage their texts point into: the
// source text itself and the decoded contents of literals with escapes. Moving a list
// keeps every token's text valid; the texts die with the last list that shares them.
class TokenList {
 public:
  TokenList() = default;
  // Tokens whose texts point at storage that outlives the list (string literals of the
  // program, or a list kept alive by the caller), for tools and tests.
  explicit TokenList(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}
  TokenList(std::vector<Token> tokens, std::shared_ptr<const std::string> source,
            std::unique_ptr<char[]> decoded)
      : tokens_(std::move(tokens)), source_(std::move(source)), decoded_(std::move(decoded)) {}

  size_t size() const { return tokens_.size(); }
  bool empty() const { return tokens_.empty(); }
  const Token& operator[](size_t i) const { return tokens_[i]; }
  const Token& back() const { return tokens_.back(); }
  const Token& front() const { return tokens_.front(); }
  std::vector<Token>::const_iterator begin() const { return tokens_.begin(); }
  std::vector<Token>::const_iterator end() const { return tokens_.end(); }
  // Appends a token whose text is static or points into this list's storage.
  void push_back(const Token& token) { tokens_.push_back(token); }
  // The text the tokens were scanned from, after a byte-order mark; empty when the list
  // was made from tokens alone.
  std::string_view source() const;

 private:
  std::vector<Token> tokens_;
  std::shared_ptr<const std::string> source_;  // the text most tokens point into
  std::unique_ptr<char[]> decoded_;            // decoded string literals with escapes
};

// The fixed spelling of a keyword or punctuation kind ("" for identifiers, literals, end of
// input, and for numbers outside the table). Kind 138 spells "..".
std::string_view tokenSpelling(int32_t kind);

// The group of a kind; Special for numbers outside the table.
TokenGroup tokenGroup(int32_t kind);

// The 88 keywords: spelling to kind, exact byte equality. Built thread-safely on the first
// call and read-only afterwards; iteration order means nothing.
const std::unordered_map<std::string, int32_t>& keywordMap();

// The keyword kind of `word`, or Identifier (0) when it is no keyword: the lexer's lookup,
// the same answer as keywordMap without building a string.
int32_t keywordKind(std::string_view word);

}  // namespace kvor
