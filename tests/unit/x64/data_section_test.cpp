// Global variables as static data and the string roots table.
#include <algorithm>

#include "asm_reading.h"
#include "runtime_calls.h"
#include "x64_test_support.h"

namespace kvor {
namespace {

using x64test::analyze;
using x64test::callOf;
using x64test::lines;
using x64test::symbolOf;

// The data lines that the program's globals produce.
std::vector<std::string> globalLines(const std::string& source, std::string* rdata = nullptr) {
  auto a = analyze(source + "\nvoid Main() { }\n");
  EXPECT_EQ(a.error, "") << source;
  // EXPECT_EQ does not stop a helper that returns a value, so a source that fails analysis leaves
  // here with an empty list. The caller's comparison then fails as well, since no case expects an
  // empty list.
  if (!a.error.empty()) return {};
  Codegen cg(a.sema.get(), "main.kvor", false);
  // Calling emitGlobal directly, in declaration order, keeps the vtables and program tables that
  // generate() would add out of the compared text.
  for (const VarDecl* var : a.sema->globals) cg.emitGlobal(var);
  if (rdata != nullptr) *rdata = cg.rdataOut.str();
  return lines(cg.dataOut.str());
}

TEST(DataSection, ConstantInitialisers) {
  struct Case {
    const char* what;
    std::string source;
    std::vector<std::string> expected;
  };
  // Floating values are compared as the signed decimal of their 64-bit pattern: 1.0 / 4.0 gives
  // 0x3FD0000000000000, and 7 / 2 is divided as integers first, so the bits are those of 3.0. The
  // u64 sum 2^63 prints as -9223372036854775808, the same bits read as signed. Sizes are in bytes:
  // int[2][3] is 6 words, 48 bytes. An int<128> takes two words, low one first, so -1 becomes -1,
  // -1 and 2 becomes 2, 0.
  const std::vector<Case> cases = {
      {"no initialiser", "int a;", {".Lg_a: .quad 0"}},
      {"integer", "int a = 42;", {".Lg_a: .quad 42"}},
      {"negated literal", "int a = -5;", {".Lg_a: .quad -5"}},
      {"complement of zero", "int a = ~0;", {".Lg_a: .quad -1"}},
      {"constant arithmetic", "int a = 2 * 3 + 1;", {".Lg_a: .quad 7"}},
      {"folded float arithmetic", "double d = 1.0 / 4.0;", {".Lg_d: .quad 4598175219545276416"}},
      {"integer division stored into a float", "double d = 7 / 2;", {".Lg_d: .quad 4613937818241073152"}},
      {"u64 beyond 2^63", "u64 u = 9223372036854775807 + 1;", {".Lg_u: .quad -9223372036854775808"}},
      {"float bits", "float f = 1.5;", {".Lg_f: .quad 4609434218613702656"}},
      {"negated float keeps its value", "float f = -1.5;", {".Lg_f: .quad -4613937818241073152"}},
      {"bool", "bool b = true;", {".Lg_b: .quad 1"}},
      {"char", "char c = 'A';", {".Lg_c: .quad 65"}},
      {"string", "string s = \"oi\";", {".Lg_s: .quad .Lstr_0"}},
      {"enum constant", "enum Color { Red, Green, Blue }\nColor c = Color.Blue;", {".Lg_c: .quad 2"}},
      {"array literal", "int[3] a = {1, 2, 3};", {".Lg_a: .quad 1, 2, 3"}},
      {"array literal with negative element", "int[2] a = {-1, 2};", {".Lg_a: .quad -1, 2"}},
      {"array without initialiser reserves its size", "int[4] a;", {".Lg_a: .zero 32"}},
      {"nested array reserves its size", "int[2][3] a;", {".Lg_a: .zero 48"}},
      {"wide elements take their whole size", "int<128>[2] w = {-1, 2};", {".Lg_w: .quad -1, -1, 2, 0"}},
      {"list without initialiser", "list<int> xs;", {".Lg_xs: .quad 0"}},
      {"new empty list", "list<int> xs = new list<int>(8);", {".Lg_xs: .quad 0"}},
      {"new empty map", "map<string, int> m = new map<string, int>();", {".Lg_m: .quad 0"}},
      {"threadlocal has no data", "threadlocal int t;\nint b = 1;", {".Lg_b: .quad 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(globalLines(c.source), c.expected);
  }
}

TEST(DataSection, GlobalAndCodeShareOneStringLabel) {
  auto a = analyze("string s = \"dup\";\nvoid Main() { }\n");
  ASSERT_EQ(a.error, "");
  Codegen cg(a.sema.get(), "main.kvor", false);
  cg.emitGlobal(a.sema->globals[0]);
  // The global's initialiser has already interned "dup" as .Lstr_0, so asking again must return
  // that label instead of making .Lstr_1.
  EXPECT_EQ(cg.internString("dup"), ".Lstr_0");
  const std::vector<std::string> rows = lines(cg.literalOut.str());
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back(), ".Lstr_0: .asciz \"dup\"");
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const std::string& r) { return r.find(".asciz") != r.npos; }), 1);
}

TEST(DataSection, NestedLiteralsAreFlattened) {
  auto a = analyze("int[2][2] m = {{1, -2}, {3, 4}};\nvoid Main() { }\n");
  ASSERT_EQ(a.error, "");
  Codegen cg(a.sema.get(), "main.kvor", false);
  cg.emitGlobal(a.sema->globals[0]);
  // Elements are laid out row by row in one directive, with the sign of the nested -2 kept.
  EXPECT_EQ(lines(cg.dataOut.str()), std::vector<std::string>{".Lg_m: .quad 1, -2, 3, 4"});
}

TEST(DataSection, StringRootsTable) {
  auto a = analyze("string s = \"x\";\nstring[3] names;\nthreadlocal string t;\nint n;\nvoid Main() { }\n");
  ASSERT_EQ(a.error, "");
  Codegen cg(a.sema.get(), "main.kvor", false);
  // A start value other than zero shows that the table's label takes its number from the shared
  // counter, which then moves on by one to 8.
  cg.labelCounter = 7;
  cg.emitGcStringRoots();
  // The table has one address per string slot: one for s and three for names, at byte offsets 0, 8
  // and 16. The thread-local t and the integer n add none.
  EXPECT_EQ(lines(cg.dataOut.str()),
            (std::vector<std::string>{".LgcStrRoots_7:", "  .quad .Lg_s+0", "  .quad .Lg_names+0",
                                      "  .quad .Lg_names+8", "  .quad .Lg_names+16"}));
  // The count in %rdx must match the rows above, 1 + 3 = 4. The 32 bytes around the call are the
  // shadow space of the Windows x64 convention.
  EXPECT_EQ(lines(cg.textOut.str()),
            (std::vector<std::string>{"leaq .LgcStrRoots_7(%rip), %rcx", "movq $4, %rdx", "subq $32, %rsp",
                                      callOf(Builtin::GcAddRootsBatch), "addq $32, %rsp"}));
  EXPECT_EQ(cg.labelCounter, 8);
}

// List and map globals are roots too: their containers are managed blocks that live
// while something reaches them.
TEST(DataSection, ListAndMapGlobalsAreRoots) {
  auto a = analyze("list<string> xs;\nmap<string, int> m;\nvoid Main() { }\n");
  ASSERT_EQ(a.error, "");
  Codegen cg(a.sema.get(), "main.kvor", false);
  cg.emitGcStringRoots();
  EXPECT_EQ(lines(cg.dataOut.str()),
            (std::vector<std::string>{".LgcStrRoots_0:", "  .quad .Lg_xs+0", "  .quad .Lg_m+0"}));
  // The batch call registers the table and its two entries.
  const auto code = x64test::instructions(cg.textOut.str());
  const size_t call = x64test::findCall(code, symbolOf(Builtin::GcAddRootsBatch));
  // An index equal to the code's size means that no such call was found, so the test must stop
  // before reading its arguments.
  ASSERT_LT(call, code.size());
  const auto args = x64test::callArguments(code, call);
  // The count check avoids the exception that at() throws for a register with no recorded
  // argument; a missing one then shows as a plain mismatch with "".
  EXPECT_EQ(args.count("%rcx") ? args.at("%rcx") : "", ".LgcStrRoots_0(%rip)");
  EXPECT_EQ(args.count("%rdx") ? args.at("%rdx") : "", "$2");
  EXPECT_EQ(cg.labelCounter, 1);
}

}  // namespace
}  // namespace kvor
