// The string pool: one label per distinct contents, written once, escaped so that the
// assembler stores exactly the literal's bytes.
#include "x64_test_support.h"

namespace kvor {
namespace {

using x64test::EmptyProgram;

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
  const auto rows = x64test::lines(p.cg.rdataOut.str());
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
  EXPECT_EQ(x64test::lines(p.cg.rdataOut.str()).size(), 2u);
}

// The assembler must store exactly the literal's bytes, including the pairs where an
// escape could swallow the next character.
TEST(StringPool, AssembledBytesMatchTheLiterals) {
  EmptyProgram p;
  const std::vector<std::string> literals = {
      std::string("\x01" "abc\x1f" "F\x02" "9", 8), std::string("\0" "12\0" "9\0", 6), "q\"\\\t\n\r\xc3\xa7",
      std::string("\x1b[0m", 4)};
  std::string c = "#include <stdio.h>\n#include <string.h>\n";
  std::string asmText = ".section .rodata\n";
  for (size_t i = 0; i < literals.size(); ++i) {
    const std::string label = p.cg.internString(literals[i]);
    asmText += ".globl s" + std::to_string(i) + "\n.set s" + std::to_string(i) + ", " + label + "\n";
  }
  asmText = p.cg.rdataOut.str();
  std::string defs;
  for (size_t i = 0; i < literals.size(); ++i) {
    defs += ".globl s" + std::to_string(i) + "\ns" + std::to_string(i) + " = .Lstr_" + std::to_string(i) + "\n";
  }
  asmText = ".section .rodata\n" + defs + asmText + ".section .note.GNU-stack,\"\",@progbits\n";
  for (size_t i = 0; i < literals.size(); ++i) c += "extern const unsigned char s" + std::to_string(i) + "[];\n";
  c += "static void dump(const unsigned char* s, int n) { for (int i = 0; i < n; ++i) printf(\"%02x\", s[i]); "
       "printf(\"\\n\"); }\nint main(void) {\n";
  std::string expected;
  for (size_t i = 0; i < literals.size(); ++i) {
    // One more byte than the literal: the terminating zero.
    c += "  dump(s" + std::to_string(i) + ", " + std::to_string(literals[i].size() + 1) + ");\n";
    char buf[4];
    for (unsigned char b : literals[i]) {
      std::snprintf(buf, sizeof buf, "%02x", b);
      expected += buf;
    }
    expected += "00\n";
  }
  c += "  return 0;\n}\n";
  int status = 0;
  const std::string out = x64test::buildAndRun(c, asmText, &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace kvor
