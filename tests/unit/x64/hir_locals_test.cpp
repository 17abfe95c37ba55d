// Local declarations and ownership, run: what a function releases at its exit is only
// what it owns, so aliases of globals, fields and parameters stay alive; moves into a
// global or a by-reference target store there.
#include "unit/x64/asm_reading.h"
#include "unit/x64/hir_run_support.h"
#include "unit/x64/runtime_calls.h"

namespace kvor::x64test {
namespace {

// Each row puts its proof in the printed values, because a list released too early would show up
// as a wrong length or element. In the first row alias() runs three times on one global, so g must
// hold three items and g[2] must be 1; releasing g through its alias at the first exit would leave
// the later calls appending to a dead list.
TEST(HirLocals, ProgramsPrintWhatTheyCompute) {
  // The rows with a noise list make 1000 string appends between the function's exit and the read,
  // which gives wrongly released memory a chance to be reused before it is checked. In the loop
  // row t must start empty on each pass: s is then 0 + 1 + 2 = 3, whereas a t that kept its items
  // would give t[0] == 0 every time and s == 0.
  const ProgramCase cases[] = {
      {"alias of a global list is not freed",
       "list<int> g;\nvoid alias() { list<int> a = g; a.Add(1); }\n"
       "void Main() { alias(); alias(); alias(); println(g.Length, \" \", g[2]); }\n",
       "3 1\n"},
      {"alias of a field and of a parameter",
       "class Box { list<int> items; }\n"
       "int viaField(Box b) { list<int> xs = b.items; xs.Add(7); return xs.Length; }\n"
       "int viaParam(list<int> p) { list<int> q = p; q.Add(8); return q.Length; }\n"
       "void Main() { Box b = new Box(); viaField(b); viaField(b); list<int> mine; viaParam(mine); viaParam(mine);\n"
       "println(b.items.Length, \" \", mine.Length, \" \", mine[1]); }\n",
       "2 2 8\n"},
      {"a list stored into a field outlives its function",
       "class Box { list<int> items; }\n"
       "void fill(Box b) { list<int> fresh; fresh.Add(42); b.items = fresh; }\n"
       "void Main() { Box b = new Box(); fill(b); list<string> noise; for (int i = 0; i < 1000; i++) { noise.Add(\"n\" + i); }\n"
       "println(b.items.Length, \" \", b.items[0]); }\n",
       "1 42\n"},
      {"move into a by-reference target",
       "void fill(ref list<int> xs) { list<int> tmp; tmp.Add(5); xs = tmp; }\n"
       "void Main() { list<int> mine; fill(ref mine); println(mine.Length, \" \", mine[0]); }\n",
       "1 5\n"},
      {"move into a global",
       "list<int> g;\nvoid set() { list<int> tmp; tmp.Add(9); g = tmp; }\n"
       "void Main() { set(); println(g.Length, \" \", g[0]); }\n",
       "1 9\n"},
      {"returned list and tuple survive",
       "list<int> make() { list<int> r; r.Add(1); r.Add(2); return r; }\n"
       "(int, string) pair() { return (4, \"four\"); }\n"
       "void Main() { list<int> a = make(); var (n, s) = pair(); println(a.Length, \" \", n, \" \", s); }\n",
       "2 4 four\n"},
      {"a list chosen by a conditional survives the return",
       "list<int> pick(bool c) { list<int> a; a.Add(1); list<int> b; b.Add(2); b.Add(3); return c ? a : b; }\n"
       "void Main() { list<int> x = pick(false); list<int> y = pick(true); list<string> noise;\n"
       "for (int i = 0; i < 1000; i++) { noise.Add(\"n\" + i); } println(x.Length, \" \", x[1], \" \", y[0]); }\n",
       "2 3 1\n"},
      {"a map assigned from a call takes its value",
       "map<string, int> make() { map<string, int> m; m.Put(\"a\", 1); return m; }\n"
       "void Main() { map<string, int> m; m = make(); println(m.Length, \" \", m.Get(\"a\")); }\n",
       "1 1\n"},
      {"inline arrays, struct copies and declarations in loops",
       "struct P { int x; int y; }\n"
       "void Main() { int[4] a = {1, 2, 3, 4}; int[4] b = a; b[0] = 9; P p = new P(); p.x = 1; P q = p; q.x = 2;\n"
       "int s = 0; for (int i = 0; i < 3; i++) { list<int> t; t.Add(i); s += t[0]; }\n"
       "println(a[0], \" \", b[0], \" \", p.x, \" \", q.x, \" \", s); }\n",
       "1 9 1 2 3\n"},
      {"float locals from integers", "void Main() { double d = 3; d += 1; println(d / 8); }\n", "0.5\n"},
  };
  // No row sets a status, so each program must also exit with 0. The default argument selects the
  // HIR generator alone.
  expectProgramCases(cases);
}

// Counts releases in the assembly, since a list that is never freed would not change what the
// program prints.
TEST(HirLocals, OnlyOwnedListsAreFreedAtExit) {
  std::string error;
  const std::string text = generateAsm(
      "list<int> g;\nint alias() { list<int> a = g; list<int> own; own.Add(1); return a.Length + own.Length; }\n"
      "void Main() { println(alias()); }\n",
      error);
  ASSERT_EQ(error, "");
  // The search is limited to alias, so a release emitted for another function cannot affect the
  // count.
  const auto code = functionCode(text, functionSymbolOf(text, "alias"));
  // An empty body would also count zero calls and look like a missing release.
  ASSERT_FALSE(code.empty());
  // One call is for own. Two would mean that g is released through a, and none that own leaks.
  EXPECT_EQ(countCalls(code, symbolOf(Builtin::ListFree)), 1u);
}

}  // namespace
}  // namespace kvor::x64test
