// The token-kind table: kinds numbered by row, groups as ranges, anchor rows, and the
// keyword map.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "frontend/token.h"

namespace kvor {
namespace {

struct Row {
  int32_t number;
  const char* spelling;
  TokenGroup group;
};

constexpr Row kRows[] = {
#define KVOR_TOKEN(name, number, spelling, group) {number, spelling, TokenGroup::group},
#include "frontend/token_kinds.def"
};

size_t rowsOf(TokenGroup group) {
  return static_cast<size_t>(std::count_if(std::begin(kRows), std::end(kRows),
                                           [group](const Row& r) { return r.group == group; }));
}

TEST(TokenTableTest, KindsAreRowIndicesAndEachGroupIsOneRange) {
  // The parser compares kinds by number and by range: a kind is its row's position,
  // and every group is one unbroken run of kinds.
  std::map<TokenGroup, std::pair<int32_t, int32_t>> range;  // first and last kind of each group
  for (size_t i = 0; i < std::size(kRows); ++i) {
    const Row& r = kRows[i];
    EXPECT_EQ(r.number, static_cast<int32_t>(i));
    EXPECT_EQ(tokenSpelling(r.number), r.spelling) << r.number;
    EXPECT_EQ(tokenGroup(r.number), r.group) << r.number;
    auto [it, first] = range.emplace(r.group, std::make_pair(r.number, r.number));
    if (!first) it->second.second = r.number;
  }
  for (const auto& [group, bounds] : range) {
    EXPECT_EQ(static_cast<size_t>(bounds.second - bounds.first + 1), rowsOf(group)) << static_cast<int>(group);
  }
  EXPECT_EQ(range.size(), 4u);  // literals, keywords, punctuation, special
  // Keywords and punctuation are spelt, each differently; the other rows are not.
  std::set<std::string> spellings;
  for (const Row& r : kRows) {
    const bool spelt = r.group == TokenGroup::Keyword || r.group == TokenGroup::Punct;
    EXPECT_EQ(std::string(r.spelling).empty(), !spelt) << r.number;
    if (spelt) {
      EXPECT_TRUE(spellings.insert(r.spelling).second) << r.spelling;
    }
  }
  const int32_t past = static_cast<int32_t>(std::size(kRows));
  EXPECT_EQ(tokenSpelling(-1), "");
  EXPECT_EQ(tokenSpelling(past), "");
  EXPECT_EQ(tokenGroup(1000), TokenGroup::Special);
  // The last rows are the end of the input and the absence of a token.
  EXPECT_EQ(TokenKind::NoToken, past - 1);
  EXPECT_EQ(tokenGroup(TokenKind::EndOfInput), TokenGroup::Special);
}

TEST(TokenTableTest, AnchorRows) {
  struct Anchor {
    int32_t kind;
    const char* spelling;
    TokenGroup group;
  };
  const Anchor anchors[] = {
      {TokenKind::KwPublic, "public", TokenGroup::Keyword}, {TokenKind::KwOk, "Ok", TokenGroup::Keyword},
      {TokenKind::KwU8, "u8", TokenGroup::Keyword},         {TokenKind::KwVoid, "void", TokenGroup::Keyword},
      {TokenKind::KwInt, "int", TokenGroup::Keyword},       {TokenKind::LParen, "(", TokenGroup::Punct},
      {TokenKind::At, "@", TokenGroup::Punct},              {TokenKind::DotDot, "..", TokenGroup::Punct},
      {TokenKind::Identifier, "", TokenGroup::Literal},     {TokenKind::EndOfInput, "", TokenGroup::Special},
  };
  for (const Anchor& a : anchors) {
    EXPECT_EQ(tokenSpelling(a.kind), a.spelling) << a.kind;
    EXPECT_EQ(tokenGroup(a.kind), a.group) << a.kind;
  }
}

TEST(TokenTableTest, DefaultTokenIsUnfilled) {
  Token t;
  EXPECT_EQ(t.kind, TokenKind::NoToken);
  EXPECT_TRUE(t.text.empty());
  EXPECT_EQ(t.intValue, 0);
  EXPECT_EQ(t.floatValue, 0.0);
  EXPECT_EQ(t.line, 0);
  EXPECT_EQ(t.column, 0);
}

TEST(TokenTableTest, KeywordMapHoldsExactlyTheKeywords) {
  const auto& map = keywordMap();
  ASSERT_EQ(map.size(), rowsOf(TokenGroup::Keyword));
  std::set<int32_t> kinds;
  for (const auto& [spelling, kind] : map) {
    EXPECT_EQ(tokenGroup(kind), TokenGroup::Keyword) << spelling;
    EXPECT_EQ(tokenSpelling(kind), spelling);
    kinds.insert(kind);
  }
  EXPECT_EQ(kinds.size(), map.size());
  EXPECT_EQ(map.at("Ok"), TokenKind::KwOk);
  EXPECT_EQ(map.count("ok"), 0u);
  EXPECT_EQ(map.count("OK"), 0u);
  EXPECT_EQ(map.count("u128"), 0u);
  EXPECT_EQ(map.count("list"), 0u);
  EXPECT_EQ(map.count("Option"), 0u);
}

TEST(TokenTableTest, ConcurrentFirstUseSeesTheWholeTable) {
  // The table is built once per process; threads reading it at the same time all see it whole.
  size_t seen[4] = {};
  std::vector<std::thread> threads;
  for (auto& s : seen) threads.emplace_back([&s] { s = keywordMap().size(); });
  for (auto& t : threads) t.join();
  for (size_t s : seen) EXPECT_EQ(s, rowsOf(TokenGroup::Keyword));
}

TEST(TokenTableTest, KeywordKindAgreesWithTheKeywordMap) {
  // The lexer's allocation-free lookup must give the map's answer for every keyword and
  // Identifier for every other word, near misses included.
  for (const auto& [spelling, kind] : keywordMap()) {
    EXPECT_EQ(keywordKind(spelling), kind) << spelling;
    EXPECT_EQ(keywordKind(spelling + "_"), TokenKind::Identifier) << spelling;
    const std::string shorter = spelling.substr(0, spelling.size() - 1);
    const auto found = keywordMap().find(shorter);
    EXPECT_EQ(keywordKind(shorter), found == keywordMap().end() ? TokenKind::Identifier : found->second)
        << shorter;
  }
  for (const char* word : {"", "x", "ok", "OK", "some", "u128", "i32", "Int", "list", "threadlocals",
                           "compiletimes", "a_very_long_identifier", "\xC3\xA9"}) {
    EXPECT_EQ(keywordKind(word), TokenKind::Identifier) << word;
  }
}

}  // namespace
}  // namespace kvor
