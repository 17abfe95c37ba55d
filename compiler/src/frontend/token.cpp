// Spelling and group tables of the token kinds, and the keyword map.
#include "frontend/token.h"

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

}  // namespace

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

}  // namespace kvor
