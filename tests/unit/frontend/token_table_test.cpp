// The token-kind table: row counts per group, anchor rows, and the keyword map.
#include <gtest/gtest.h>

#include <set>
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

TEST(TokenTableTest, RowCountsPerGroup) {
  int keywords = 0, punct = 0, literals = 0, special = 0;
  for (const Row& r : kRows) {
    switch (r.group) {
      case TokenGroup::Keyword: ++keywords; break;
      case TokenGroup::Punct: ++punct; break;
      case TokenGroup::Literal: ++literals; break;
      case TokenGroup::Special: ++special; break;
    }
  }
  EXPECT_EQ(keywords, 88);
  EXPECT_EQ(punct, 46);
  EXPECT_EQ(literals, 5);
  EXPECT_EQ(special, 2);
  EXPECT_EQ(std::size(kRows), 141u);
}

TEST(TokenTableTest, AnchorRows) {
  struct Anchor {
    int32_t kind;
    const char* spelling;
  };
  const Anchor anchors[] = {
      {5, "public"},   {11, "readonly"}, {12, "const"}, {22, "this"},   {38, "true"},
      {40, "null"},    {41, "ref"},      {48, "threadlocal"}, {58, "actor"}, {67, "Ok"},
      {70, "None"},    {75, "compiletime"}, {80, "extern"}, {81, "int"}, {88, "u8"},
      {92, "void"},    {93, "("},        {99, ","},     {103, "?"},    {104, "?."},
      {105, "?["},     {106, "??"},      {107, "->"},   {108, "=>"},   {114, "++"},
      {116, "="},      {121, "%="},      {122, "&&"},   {128, "~"},    {129, "<<"},
      {130, ">>"},     {131, "=="},      {136, ">="},   {137, "@"},    {138, ".."},
  };
  for (const Anchor& a : anchors) {
    EXPECT_EQ(tokenSpelling(a.kind), a.spelling) << a.kind;
  }
  EXPECT_EQ(TokenKind::KwPublic, 5);
  EXPECT_EQ(TokenKind::KwOk, 67);
  EXPECT_EQ(TokenKind::KwU8, 88);
  EXPECT_EQ(TokenKind::KwVoid, 92);
  EXPECT_EQ(TokenKind::LParen, 93);
  EXPECT_EQ(TokenKind::DotDot, 138);
  EXPECT_EQ(TokenKind::EndOfInput, 139);
  EXPECT_EQ(TokenKind::NoToken, 140);
  EXPECT_EQ(tokenGroup(TokenKind::KwInt), TokenGroup::Keyword);
  EXPECT_EQ(tokenGroup(TokenKind::At), TokenGroup::Punct);
  EXPECT_EQ(tokenGroup(TokenKind::Identifier), TokenGroup::Literal);
  EXPECT_EQ(tokenGroup(TokenKind::EndOfInput), TokenGroup::Special);
  EXPECT_EQ(tokenSpelling(-1), "");
  EXPECT_EQ(tokenSpelling(141), "");
  EXPECT_EQ(tokenGroup(1000), TokenGroup::Special);
}

TEST(TokenTableTest, DefaultTokenIsUnfilled) {
  Token t;
  EXPECT_EQ(t.kind, 140);
  EXPECT_TRUE(t.text.empty());
  EXPECT_EQ(t.intValue, 0);
  EXPECT_EQ(t.floatValue, 0.0);
  EXPECT_EQ(t.line, 0);
  EXPECT_EQ(t.column, 0);
}

TEST(TokenTableTest, KeywordMapHoldsExactlyTheKeywords) {
  const auto& map = keywordMap();
  ASSERT_EQ(map.size(), 88u);
  std::set<int32_t> kinds;
  for (const auto& [spelling, kind] : map) {
    EXPECT_GE(kind, 5);
    EXPECT_LE(kind, 92);
    EXPECT_EQ(tokenSpelling(kind), spelling);
    kinds.insert(kind);
  }
  EXPECT_EQ(kinds.size(), 88u);
  EXPECT_EQ(map.at("Ok"), 67);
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
  for (size_t s : seen) EXPECT_EQ(s, 88u);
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
