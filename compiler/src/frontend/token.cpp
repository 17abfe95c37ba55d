// Spelling and group tables of the token kinds, and the keyword map.
#include "frontend/token.h"

#include <array>
#include <cstring>
#include <ostream>

namespace kvor {
namespace {

struct TokenRow {
  int32_t number;
  std::string_view spelling;
  TokenGroup group;
};

constexpr TokenRow kTokenRows[] = {
#define KVOR_TOKEN(name, number, spelling, group) {number, spelling, TokenGroup::group},
#include "frontend/token_kinds.def"
};

constexpr bool rowsAreDense() {
  int32_t expected = 0;
  for (const TokenRow& row : kTokenRows) {
    if (row.number != expected++) return false;
  }
  return true;
}
static_assert(rowsAreDense(), "token kinds must be numbered 0..N without gaps, in order");

// The keyword lookup of the lexer: an open-addressing table over the keyword rows, keyed
// by length and three bytes of the word, so that a lookup is a few compares and at most
// one memcmp, without building a string. 256 slots keep the 88 keywords sparse (short
// probe runs); filled once at compile time.
constexpr size_t kKeywordSlots = 256;

constexpr size_t keywordHash(const char* word, size_t size) {
  const auto byte = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(word[i])); };
  return (size * 61 + byte(0) * 7 + byte(size - 1) * 31 + byte(size / 2) * 3) & (kKeywordSlots - 1);
}

struct KeywordSlot {
  const char* spelling = nullptr;  // null in an empty slot
  uint8_t size = 0;
  uint8_t kind = 0;
};

constexpr std::array<KeywordSlot, kKeywordSlots> buildKeywordSlots() {
  std::array<KeywordSlot, kKeywordSlots> slots{};
  for (const TokenRow& row : kTokenRows) {
    if (row.group != TokenGroup::Keyword) continue;
    size_t at = keywordHash(row.spelling.data(), row.spelling.size());
    while (slots[at].spelling != nullptr) at = (at + 1) & (kKeywordSlots - 1);
    slots[at] = {row.spelling.data(), static_cast<uint8_t>(row.spelling.size()),
                 static_cast<uint8_t>(row.number)};
  }
  return slots;
}

constexpr std::array<KeywordSlot, kKeywordSlots> kKeywordSlotTable = buildKeywordSlots();

constexpr size_t kShortestKeyword = 2;   // "as", "if", "u8", ...
constexpr size_t kLongestKeyword = 11;   // "compiletime", "threadlocal"

constexpr bool keywordLengthsWithinBounds() {
  for (const TokenRow& row : kTokenRows) {
    if (row.group != TokenGroup::Keyword) continue;
    if (row.spelling.size() < kShortestKeyword || row.spelling.size() > kLongestKeyword) return false;
  }
  return true;
}
static_assert(keywordLengthsWithinBounds(), "keywordKind rejects words by these bounds first");

}  // namespace

std::ostream& operator<<(std::ostream& out, TokenText text) { return out << text.view(); }

int32_t keywordKind(std::string_view word) {
  if (word.size() < kShortestKeyword || word.size() > kLongestKeyword) return TokenKind::Identifier;
  for (size_t at = keywordHash(word.data(), word.size());; at = (at + 1) & (kKeywordSlots - 1)) {
    const KeywordSlot& slot = kKeywordSlotTable[at];
    if (slot.spelling == nullptr) return TokenKind::Identifier;
    if (slot.size == word.size() && std::memcmp(slot.spelling, word.data(), word.size()) == 0) {
      return slot.kind;
    }
  }
}

std::string_view tokenSpelling(int32_t kind) {
  if (kind < 0 || kind >= static_cast<int32_t>(std::size(kTokenRows))) return {};
  return kTokenRows[kind].spelling;
}

TokenGroup tokenGroup(int32_t kind) {
  if (kind < 0 || kind >= static_cast<int32_t>(std::size(kTokenRows))) return TokenGroup::Special;
  return kTokenRows[kind].group;
}

const std::unordered_map<std::string, int32_t>& keywordMap() {
  static const std::unordered_map<std::string, int32_t> table = [] {
    std::unordered_map<std::string, int32_t> map;
    for (const TokenRow& row : kTokenRows) {
      if (row.group == TokenGroup::Keyword) map.emplace(std::string(row.spelling), row.number);
    }
    return map;
  }();
  return table;
}

std::string_view TokenList::source() const {
  if (!source_) return {};
  std::string_view text(*source_);
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF) {
    text.remove_prefix(3);
  }
  return text;
}

}  // namespace kvor
