// The lexer: token positions, literals of every form, comments, BOM, keywords,
// punctuation, and every error text with its position.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "frontend/lexer.h"

namespace kvor {
namespace {

TokenList lex(const std::string& src) { return Lexer(src, "t.kvor").tokenize(); }

CompileError lexError(const std::string& src, const std::string& file = "t.kvor") {
  try {
    Lexer(src, file).tokenize();
  } catch (const CompileError& e) {
    return e;
  }
  ADD_FAILURE() << "no error for: " << src;
  return {};
}

// Compact description of a token stream: "kind:text@line:col" separated by blanks.
std::string describe(const TokenList& tokens) {
  std::string out;
  for (const Token& t : tokens) {
    if (!out.empty()) out += ' ';
    out += std::to_string(t.kind) + ":" + t.text + "@" + std::to_string(t.line) + ":" +
           std::to_string(t.column);
  }
  return out;
}

TEST(LexerTest, EmptyAndTriviaOnlySourcesGiveOnlyEndOfInput) {
  struct Case {
    const char* label;
    std::string src;
    int line;
    int column;
  };
  const Case cases[] = {
      {"empty", "", 1, 1},
      {"bom only", "\xEF\xBB\xBF", 1, 1},
      {"white space", " \t\r\n  ", 2, 3},
      {"comments", "// x\n/* y */ ", 2, 9},
      {"line comment at end", "// no newline", 1, 14},
      {"bom then comment", "\xEF\xBB\xBF/**/", 1, 5},
  };
  for (const Case& c : cases) {
    auto tokens = lex(c.src);
    ASSERT_EQ(tokens.size(), 1u) << c.label;
    EXPECT_EQ(tokens[0].kind, TokenKind::EndOfInput) << c.label;
    EXPECT_TRUE(tokens[0].text.empty()) << c.label;
    EXPECT_EQ(tokens[0].line, c.line) << c.label;
    EXPECT_EQ(tokens[0].column, c.column) << c.label;
  }
}

TEST(LexerTest, ByteOrderMarkHandling) {
  // A full BOM is removed, so the first real byte is at column 1.
  EXPECT_EQ(describe(lex("\xEF\xBB\xBFx")), "0:x@1:2 139:@1:2");
  // Two of its three bytes are no BOM: they are identifier bytes.
  auto tokens = lex("\xEF\xBB");
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].kind, TokenKind::Identifier);
  EXPECT_EQ(tokens[0].text, "\xEF\xBB");
  // A BOM later in the file is not removed.
  EXPECT_EQ(lex("x \xEF\xBB\xBF")[1].text, "\xEF\xBB\xBF");
}

TEST(LexerTest, PositionRule) {
  // Punctuation and end of input: first byte. Everything else: just past the last byte.
  EXPECT_EQ(describe(lex("x=1..10")),
            "0:x@1:2 116:=@1:2 1:1@1:4 138:..@1:4 1:10@1:8 139:@1:8");
  EXPECT_EQ(describe(lex("if (a) {\n  return \"s\";\n}")),
            "24:if@1:3 93:(@1:4 0:a@1:6 94:)@1:6 95:{@1:8 36:return@2:9 3:s@2:13 100:;@2:13 "
            "96:}@3:1 139:@3:2");
  // A literal that spans lines carries the line where it ends.
  EXPECT_EQ(describe(lex("\"a\nb\" 'c'")), "3:a\nb@2:3 4:c@2:7 139:@2:7");
  EXPECT_EQ(describe(lex("\"\"\"x\ny\"\"\"")), "3:x\ny@2:5 139:@2:5");
}

TEST(LexerTest, ColumnsCountBytes) {
  // CR is white space of one column; LF starts a new line at column 1.
  EXPECT_EQ(describe(lex("a\r\nb")), "0:a@1:2 0:b@2:2 139:@2:2");
  // A tab advances the column by one.
  EXPECT_EQ(describe(lex("\tx")), "0:x@1:3 139:@1:3");
  // A two-byte UTF-8 letter is an identifier of two bytes; columns advance by 2.
  EXPECT_EQ(describe(lex("\xC3\xA9 x")), "0:\xC3\xA9@1:3 0:x@1:5 139:@1:5");
  EXPECT_EQ(describe(lex("a\xC3\xA9_1")), "0:a\xC3\xA9_1@1:6 139:@1:6");
}

TEST(LexerTest, Numbers) {
  struct Case {
    const char* src;
    int32_t kind;
    const char* text;
    int64_t intValue;
    double floatValue;
  };
  const Case cases[] = {
      {"0", 1, "0", 0, 0},
      {"42", 1, "42", 42, 0},
      {"1_000", 1, "1_000", 1000, 0},
      {"1__0_", 1, "1__0_", 10, 0},
      {"0755", 1, "0755", 755, 0},
      {"9223372036854775807", 1, "9223372036854775807", INT64_MAX, 0},
      {"0xFF_FF", 1, "0xFF_FF", 65535, 0},
      {"0Xff", 1, "0Xff", 255, 0},
      {"0B101", 1, "0B101", 5, 0},
      {"0b1_0", 1, "0b1_0", 2, 0},
      {"0x7FFFFFFFFFFFFFFF", 1, "0x7FFFFFFFFFFFFFFF", INT64_MAX, 0},
      {"1.5e3", 2, "1.5e3", 0, 1500.0},
      {"1e5", 2, "1e5", 0, 100000.0},
      {"2E+3", 2, "2E+3", 0, 2000.0},
      {"25e-2", 2, "25e-2", 0, 0.25},
      {"3.25", 2, "3.25", 0, 3.25},
      {"1_0.5_0", 2, "1_0.5_0", 0, 10.5},
  };
  for (const Case& c : cases) {
    auto tokens = lex(c.src);
    ASSERT_EQ(tokens.size(), 2u) << c.src;
    EXPECT_EQ(tokens[0].kind, c.kind) << c.src;
    EXPECT_EQ(tokens[0].text, c.text) << c.src;
    EXPECT_EQ(tokens[0].intValue, c.intValue) << c.src;
    EXPECT_DOUBLE_EQ(tokens[0].floatValue, c.floatValue) << c.src;
  }
}

TEST(LexerTest, NumberBoundaries) {
  struct Case {
    const char* src;
    const char* tokens;
  };
  const Case cases[] = {
      // A "." without a digit after it is left for the operator scanner.
      {"1..10", "1:1@1:2 138:..@1:2 1:10@1:6 139:@1:6"},
      {"1.foo", "1:1@1:2 102:.@1:2 0:foo@1:6 139:@1:6"},
      // An exponent without digits is not part of the number; "e" starts an identifier
      // right after the digits, and later columns are those of an ordinary identifier.
      {"2e x", "1:2@1:2 0:e@1:3 0:x@1:5 139:@1:5"},
      {"3e+x", "1:3@1:2 0:e@1:3 109:+@1:3 0:x@1:5 139:@1:5"},
      {"4e-", "1:4@1:2 0:e@1:3 110:-@1:3 139:@1:4"},
      // No suffixes and no signs: letters start the next token, "-" is an operator.
      {"10u", "1:10@1:3 0:u@1:4 139:@1:4"},
      {"-5", "110:-@1:1 1:5@1:3 139:@1:3"},
      {"_1", "0:_1@1:3 139:@1:3"},
      // A prefixed number has no fraction or exponent.
      {"0x1.5", "1:0x1@1:4 102:.@1:4 1:5@1:6 139:@1:6"},
      {"0b12", "1:0b1@1:4 1:2@1:5 139:@1:5"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(lex(c.src)), c.tokens) << c.src;
}

TEST(LexerTest, Strings) {
  struct Case {
    const char* label;
    std::string src;
    std::string value;
  };
  const Case cases[] = {
      {"plain", "\"hello\"", "hello"},
      {"empty", "\"\"", ""},
      {"eleven escapes", R"("\"\'\\\0\a\b\f\n\r\t\v")",
       std::string("\"'\\\0\a\b\f\n\r\t\v", 11)},
      {"unknown escape keeps the byte", R"("\q\x41")", "qx41"},
      {"backslash-newline is a newline", "\"a\\\nb\"", "a\nb"},
      {"raw bytes kept", "\"tab\there\r\n\xC3\xA9\"", "tab\there\r\n\xC3\xA9"},
      {"raw string keeps backslashes", R"(r"C:\dir\n")", R"(C:\dir\n)"},
      {"hashed raw string holds a quote", R"(r#"say "hi" now"#)", R"(say "hi" now)"},
      {"hashed raw string, quote-hash closes", R"(r#"a"b"#)", R"(a"b)"},
      {"multi-line verbatim", "\"\"\"line1\n  \"q\" \\n\r\n\"\"\"", "line1\n  \"q\" \\n\r\n"},
      {"multi-line empty", "\"\"\"\"\"\"", ""},
      {"multi-line at very end", "\"\"\"x\"\"\"", "x"},
      {"raw at very end", "r\"x\"", "x"},
      {"hashed raw at very end", "r#\"x\"#", "x"},
  };
  for (const Case& c : cases) {
    auto tokens = lex(c.src);
    ASSERT_EQ(tokens.size(), 2u) << c.label;
    EXPECT_EQ(tokens[0].kind, TokenKind::StringLiteral) << c.label;
    EXPECT_EQ(tokens[0].text, c.value) << c.label;
  }
  // The backslash-newline escape still advances the line count.
  EXPECT_EQ(lex("\"a\\\nb\" x")[1].line, 2);
  // "r" followed by anything else is an identifier.
  EXPECT_EQ(describe(lex("r x")), "0:r@1:2 0:x@1:4 139:@1:4");
  EXPECT_EQ(describe(lex("rx\"s\"")), "0:rx@1:3 3:s@1:6 139:@1:6");
}

TEST(LexerTest, CharLiterals) {
  struct Case {
    const char* label;
    std::string src;
    int64_t value;
  };
  const Case cases[] = {
      {"letter", "'a'", 'a'},
      {"newline escape", R"('\n')", 10},
      {"nul escape", R"('\0')", 0},
      {"quote escape", R"('\'')", '\''},
      {"double quote escape", R"('\"')", '"'},
      {"backslash escape", R"('\\')", '\\'},
      {"vertical tab escape", R"('\v')", 11},
      {"raw tab", "'\t'", 9},
      {"raw line feed", "'\n'", 10},
      {"high byte", "'\xFF'", 255},
      {"double quote", "'\"'", '"'},
  };
  for (const Case& c : cases) {
    auto tokens = lex(c.src);
    ASSERT_EQ(tokens.size(), 2u) << c.label;
    EXPECT_EQ(tokens[0].kind, TokenKind::CharLiteral) << c.label;
    EXPECT_EQ(tokens[0].intValue, c.value) << c.label;
    EXPECT_EQ(tokens[0].text, std::string(1, static_cast<char>(c.value))) << c.label;
  }
}

TEST(LexerTest, Comments) {
  // Block comments do not nest: the first "*/" closes.
  EXPECT_EQ(describe(lex("/* a /* b */ c */")), "0:c@1:15 111:*@1:16 112:/@1:17 139:@1:18");
  EXPECT_EQ(describe(lex("a // b\nc")), "0:a@1:2 0:c@2:2 139:@2:2");
  EXPECT_EQ(describe(lex("a/*\n*/b")), "0:a@1:2 0:b@2:4 139:@2:4");
  EXPECT_EQ(describe(lex("a /b")), "0:a@1:2 112:/@1:3 0:b@1:5 139:@1:5");
  EXPECT_EQ(describe(lex("a /")), "0:a@1:2 112:/@1:3 139:@1:4");
  EXPECT_EQ(describe(lex("/**/x")), "0:x@1:6 139:@1:6");
  EXPECT_EQ(describe(lex("/***/x")), "0:x@1:7 139:@1:7");
}

TEST(LexerTest, KeywordsAndIdentifiers) {
  // Every keyword of the table scans as its own kind.
  for (const auto& [spelling, kind] : keywordMap()) {
    auto tokens = lex(spelling);
    ASSERT_EQ(tokens.size(), 2u) << spelling;
    EXPECT_EQ(tokens[0].kind, kind) << spelling;
    EXPECT_EQ(tokens[0].text, spelling);
  }
  struct Case {
    const char* src;
    int32_t kind;
  };
  const Case cases[] = {
      {"Ok", 67}, {"ok", 0}, {"OK", 0}, {"true", 38}, {"True", 0}, {"u8", 88}, {"u128", 0},
      {"i32", 0}, {"list", 0}, {"map", 0}, {"Option", 0}, {"Result", 0}, {"None", 70},
      {"none", 0}, {"void", 92}, {"public_", 0}, {"_", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(lex(c.src)[0].kind, c.kind) << c.src;
}

TEST(LexerTest, EveryPunctuationKind) {
  std::string src;
  std::vector<int32_t> expected;
  for (int32_t k = TokenKind::FirstPunct; k <= TokenKind::LastPunct; ++k) {
    src += std::string(tokenSpelling(k)) + " ";
    expected.push_back(k);
  }
  src += "...";
  expected.push_back(TokenKind::DotDot);
  auto tokens = lex(src);
  ASSERT_EQ(tokens.size(), expected.size() + 1);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(tokens[i].kind, expected[i]) << i;
  }
  EXPECT_EQ(tokens[expected.size() - 1].text, "...");
  EXPECT_EQ(tokens[expected.size() - 2].text, "..");
}

TEST(LexerTest, OperatorSequences) {
  struct Case {
    const char* src;
    const char* texts;  // token texts joined by blanks
  };
  const Case cases[] = {
      {">>=", ">> ="},       {"<<=", "<< ="},      {"a?.b", "a ?. b"},   {"a??b", "a ?? b"},
      {"a?[0]", "a ?[ 0 ]"}, {"a->b=>c", "a -> b => c"}, {"x---y", "x -- - y"},
      {"a&&b||c", "a && b || c"}, {"a&b|c^~d", "a & b | c ^ ~ d"}, {"!==", "!= ="},
      {"....", "... ."},     {"+++=", "++ +="},    {"@x", "@ x"},        {"a<=b>=c", "a <= b >= c"},
      {"x%=y", "x %= y"},    {"x/=y", "x /= y"},   {"x*=y", "x *= y"},   {"x-=y", "x -= y"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const Token& t : lex(c.src)) {
      if (t.kind == TokenKind::EndOfInput) break;
      if (!joined.empty()) joined += ' ';
      joined += t.text;
    }
    EXPECT_EQ(joined, c.texts) << c.src;
  }
}

TEST(LexerTest, EveryErrorTextAndPosition) {
  struct Case {
    const char* label;
    std::string src;
    std::string text;
    int line;
    int column;
  };
  const Case cases[] = {
      {"unclosed block comment", "x /* a\nb", "comentário /* não fechado", 2, 2},
      {"unexpected #", "a\nb + #c", "caractere inesperado '#'", 2, 5},
      {"unexpected $", "$", "caractere inesperado '$'", 1, 1},
      {"unexpected backslash", "a \\ b", "caractere inesperado '\\'", 1, 3},
      {"unexpected backquote", "`", "caractere inesperado '`'", 1, 1},
      {"unexpected DEL", "\x7F", "caractere inesperado '\x7F'", 1, 1},
      {"unexpected control byte", "a\x01", "caractere inesperado '\x01'", 1, 2},
      {"unexpected NUL byte", std::string("a\0b", 3), std::string("caractere inesperado '\0'", 24), 1, 2},
      {"two hashes are no raw opener", "r##\"x\"##", "caractere inesperado '#'", 1, 2},
      {"unterminated string", "\"abc", "string não terminada", 1, 5},
      {"string ends after backslash", "\"abc\\", "string não terminada", 1, 6},
      {"unterminated multi-line", "\"\"\"abc\n\"\"", "string multilinha não terminada", 2, 3},
      {"unterminated raw", "r\"abc", "raw string não terminada", 1, 6},
      {"hashed raw needs quote-hash", "r#\"abc\"", "raw string não terminada", 1, 8},
      {"char at end after quote", "'", "char não terminado", 1, 2},
      {"char without closing quote", "'ab'", "char não terminado", 1, 3},
      {"char at end after value", "'a", "char não terminado", 1, 3},
      {"multi-byte char", "'\xC3\xA9'", "um char guarda um só byte: '\xC3\xA9' tem 2 bytes; use uma string (\"...\")", 1, 3},
      {"empty char", "x ''", "char vazio", 1, 5},
      {"invalid char escape", "'\\x'", "escape char inválido", 1, 4},
      {"line feed char escape", "'\\\n'", "escape char inválido", 2, 1},
      {"incomplete char escape", "'\\", "escape incompleto em char literal", 1, 3},
      {"bare 0x", "0x", "literal inteiro fora do intervalo representável: 0x", 1, 3},
      {"0x with only separators", "0x__ ", "literal inteiro fora do intervalo representável: 0x__", 1, 5},
      {"0b without binary digit", "0b2", "literal inteiro fora do intervalo representável: 0b", 1, 3},
      {"hex above int64", "0x8000000000000000",
       "literal inteiro fora do intervalo representável: 0x8000000000000000", 1, 19},
      {"binary above int64", "0b" + std::string(64, '1'),
       "literal inteiro fora do intervalo representável: 0b" + std::string(64, '1'), 1, 67},
      {"decimal above int64", "9223372036854775808",
       "literal numérico fora do intervalo representável: 9223372036854775808", 1, 20},
      {"huge decimal", "99999999999999999999999",
       "literal numérico fora do intervalo representável: 99999999999999999999999", 1, 24},
      {"float overflow", "1e400", "literal numérico fora do intervalo representável: 1e400", 1, 6},
      {"float underflow", "1e-400", "literal numérico fora do intervalo representável: 1e-400", 1, 7},
  };
  for (const Case& c : cases) {
    CompileError e = lexError(c.src);
    EXPECT_EQ(e.line, c.line) << c.label;
    EXPECT_EQ(e.column, c.column) << c.label;
    EXPECT_EQ(e.message, "t.kvor:" + std::to_string(c.line) + ":" + std::to_string(c.column) +
                             ": erro: " + c.text)
        << c.label;
  }
}

// Arbitrary bytes either scan to a token vector that ends with end of input and whose
// positions never move backwards, or stop with a located CompileError; nothing else.
TEST(LexerTest, ArbitraryInputScansOrFailsCleanly) {
  const std::string alphabet = std::string("aZr_09xXbBeE.+-*/%=!<>&|?:;,()[]{}@^~#$`\\\"' \t\r\n") +
                               std::string("\0\x7F\x80\xC3\xA9\xEF\xBB\xBF", 8);
  std::mt19937 rng(12345);
  for (int round = 0; round < 5000; ++round) {
    std::string src;
    const size_t length = rng() % 48;
    for (size_t i = 0; i < length; ++i) src.push_back(alphabet[rng() % alphabet.size()]);
    try {
      auto tokens = Lexer(src, "f.kvor").tokenize();
      ASSERT_FALSE(tokens.empty());
      EXPECT_EQ(tokens.back().kind, TokenKind::EndOfInput);
      for (size_t i = 0; i < tokens.size(); ++i) {
        EXPECT_GE(tokens[i].line, 1);
        EXPECT_GE(tokens[i].column, 1);
        EXPECT_LT(tokens[i].kind, TokenKind::NoToken);
        if (i == 0) continue;
        const Token& a = tokens[i - 1];
        const Token& b = tokens[i];
        EXPECT_TRUE(a.line < b.line || (a.line == b.line && a.column <= b.column))
            << "positions go backwards at token " << i;
      }
    } catch (const CompileError& e) {
      EXPECT_GE(e.line, 1);
      EXPECT_GE(e.column, 1);
      EXPECT_EQ(e.message.rfind("f.kvor:" + std::to_string(e.line) + ":" +
                                    std::to_string(e.column) + ": erro: ",
                                0),
                0u);
    }
  }
}

TEST(LexerTest, ConcurrentLexersAgree) {
  // Lexers on several threads share only the keyword table.
  std::string src;
  for (const auto& [spelling, kind] : keywordMap()) src += spelling + " x1 ";
  const std::string expected = describe(lex(src));
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&r, &src] { r = describe(lex(src)); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, expected);
}

TEST(LexerTest, ErrorMessageStartsWithFileLineColumn) {
  CompileError e = lexError("a\nb\n  x #", "a.kvor");
  EXPECT_EQ(e.line, 3);
  EXPECT_EQ(e.column, 5);
  EXPECT_EQ(e.message.rfind("a.kvor:3:5: erro: ", 0), 0u) << e.message;
}

TEST(LexerTest, TokenTextsOutliveTheLexerAndTheSourceString) {
  // Token texts point into storage owned by the token list, not by the lexer or the
  // caller's string: both are gone here, and the list has been moved twice. The source is
  // short enough to sit inside the std::string object itself.
  TokenList moved;
  {
    std::string source = "ab \"q\\n\" 'c' 7";
    TokenList first = Lexer(source, "t.kvor").tokenize();
    source.assign(source.size(), '#');
    TokenList second = std::move(first);
    moved = std::move(second);
  }
  // Reuse freed blocks of every small size, so that a text left pointing at freed memory
  // reads other bytes even without a sanitizer.
  std::vector<std::string> filler;
  for (size_t size = 16; size < 256; size += 8) filler.emplace_back(size, 'z');
  ASSERT_EQ(moved.size(), 5u);
  EXPECT_EQ(moved[0].text, "ab");
  EXPECT_EQ(moved[1].text, "q\n");
  EXPECT_EQ(moved[2].text, "c");
  EXPECT_EQ(moved[3].text, "7");
}

TEST(LexerTest, DecodedLiteralsEachKeepTheirOwnText) {
  // Literals with escapes are decoded into one block shared by the list; those without
  // escapes view the source. Many short escaped literals fill the block the most.
  std::string src;
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    src += i % 2 ? "\"\\t\"" : "\"p\\\"" + std::to_string(i) + "\" \"plain\"";
  }
  const TokenList tokens = lex(src);
  size_t at = 0;
  for (int i = 0; i < 200; ++i) {
    if (i % 2) {
      EXPECT_EQ(tokens[at++].text, "\t") << i;
    } else {
      EXPECT_EQ(tokens[at++].text, "p\"" + std::to_string(i)) << i;
      EXPECT_EQ(tokens[at++].text, "plain") << i;
    }
  }
  EXPECT_EQ(tokens[at].kind, TokenKind::EndOfInput);
  // A string of only escapes decodes to as many bytes as it has escapes.
  EXPECT_EQ(lex("\"\\0\\0\"")[0].text, std::string_view("\0\0", 2));
}

}  // namespace
}  // namespace kvor
