// The string pool: one label per distinct contents, written once, escaped so that the
// assembler stores exactly the literal's bytes, behind the tag and header through which
// the runtime reads its length.
#include "x64_test_support.h"

namespace kvor {
namespace {

using x64test::EmptyProgram;

// The label lines of the literals interned so far.
std::vector<std::string> literalRows(const EmptyProgram& p) {
  std::vector<std::string> rows;
  for (const std::string& row : x64test::lines(p.cg.literalOut.str())) {
    if (row.find(": .asciz") != std::string::npos) rows.push_back(row);
  }
  return rows;
}

TEST(StringPool, EscapesAndLabels) {
  struct Case {
    const char* what;
    std::string contents;
    std::string expected;  // text between the quotes
  };
  const std::vector<Case> cases = {
      {"plain", "ola", "ola"},
      {"quote backslash tab control", std::string("a\"b\\c\td\x01", 8), "a\\\"b\\\\c\\td\\x01"},
      {"line feed and carriage return", "x\ny\rz", "x\\ny\\rz"},
      {"zero byte", std::string("a\0b", 3), "a\\0b"},
      {"UTF-8 and DEL unchanged", "\xc3\xa7\x7f", "\xc3\xa7\x7f"},
      {"control byte before a hex digit is octal", "\x01" "a", "\\001a"},
      {"control byte before a non-hex letter stays hex", "\x01z", "\\x01z"},
      {"zero byte before an octal digit", std::string("\0" "7", 2), "\\0007"},
      {"zero byte before 8", std::string("\0" "8", 2), "\\0008"},
      {"empty", "", ""},
  };
  EmptyProgram p;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string label = p.cg.internString(c.contents);
    EXPECT_EQ(label, ".Lstr_" + std::to_string(n++));
  }
  const auto rows = literalRows(p);
  ASSERT_EQ(rows.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(rows[i], ".Lstr_" + std::to_string(i) + ": .asciz \"" + cases[i].expected + "\"");
  }
}

TEST(StringPool, EqualContentsShareOneDefinition) {
  EmptyProgram p;
  EXPECT_EQ(p.cg.internString("x"), ".Lstr_0");
  EXPECT_EQ(p.cg.internString("y"), ".Lstr_1");
  EXPECT_EQ(p.cg.internString("x"), ".Lstr_0");
  EXPECT_EQ(literalRows(p).size(), 2u);
}

// The assembler must store exactly the literal's bytes, including the pairs where an
// escape could swallow the next character; before them, the tag names the start of the
// literal section and the header holds the length plus one (marked unsized when the
// bytes hold a NUL), as the runtime reads them.
TEST(StringPool, AssembledBytesMatchTheLiterals) {
  EmptyProgram p;
  const std::vector<std::string> literals = {
      std::string("\x01" "abc\x1f" "F\x02" "9", 8), std::string("\0" "12\0" "9\0", 6), "q\"\\\t\n\r\xc3\xa7",
      std::string("\x1b[0m", 4), "", "sixteen-sixteen!"};
  for (const std::string& literal : literals) p.cg.internString(literal);
  std::string defs;
  for (size_t i = 0; i < literals.size(); ++i) {
    defs += ".globl s" + std::to_string(i) + "\ns" + std::to_string(i) + " = .Lstr_" + std::to_string(i) + "\n";
  }
  const std::string asmText = p.cg.literalSection() + defs + ".section .note.GNU-stack,\"\",@progbits\n";
  std::string c = "#include <stdint.h>\n#include <stdio.h>\n#include <string.h>\n";
  c += "extern const char __start_kvor_strlit[];\n";
  for (size_t i = 0; i < literals.size(); ++i) c += "extern const unsigned char s" + std::to_string(i) + "[];\n";
  c += "static void dump(const unsigned char* s, int n) { for (int i = 0; i < n; ++i) printf(\"%02x\", s[i]); "
       "const uint64_t* w = (const uint64_t*)(s - 16);\n"
       "  printf(\" %d %llx\\n\", (uintptr_t)w + w[0] == (uintptr_t)__start_kvor_strlit, (unsigned long long)w[1]); }\n"
       "int main(void) {\n";
  std::string expected;
  for (size_t i = 0; i < literals.size(); ++i) {
    // One more byte than the literal: the terminating zero.
    c += "  dump(s" + std::to_string(i) + ", " + std::to_string(literals[i].size() + 1) + ");\n";
    char buf[40];
    for (unsigned char b : literals[i]) {
      std::snprintf(buf, sizeof buf, "%02x", b);
      expected += buf;
    }
    uint64_t header = (literals[i].size() + 1) | (1ull << 56);
    if (literals[i].find('\0') != std::string::npos) header |= 1ull << 59;
    std::snprintf(buf, sizeof buf, "00 1 %llx\n", static_cast<unsigned long long>(header));
    expected += buf;
  }
  c += "  return 0;\n}\n";
  int status = 0;
  const std::string out = x64test::buildAndRun(c, asmText, &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace kvor
