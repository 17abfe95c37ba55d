// The syntax-tree generator: programs analysed without lowering (empty HIR table) are
// generated from their syntax tree, linked with the runtime and run. One table of
// programs per area; properties of the code read as instructions only where the output
// cannot show the point.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "asm_reading.h"
#include "hir_run_support.h"
#include "runtime_calls.h"

namespace kvor {
namespace {

using x64test::compileAndRun;
using x64test::expectProgramCases;
using x64test::generateAsm;
using x64test::ProgramCase;
using x64test::symbolOf;

// Passed as the last argument of the helpers to select the syntax-tree generator; the name keeps
// the calls readable.
constexpr bool kFromSyntaxTree = true;

// Covers control flow within one function and the ways a function can end: a return, a failed
// contract, a missing return and a self tail call.
TEST(AstGenerator, FunctionsAndStatements) {
  // In the first row, j = 0 and j = 2 each add 11, j = 1 continues the inner loop from within the
  // switch, and the break in case 3 leaves only the switch. That is 22 per outer pass, 110 in all,
  // plus 100 for the four passes where i is not 3: 510. In the second, 705032704 is 5000000000
  // modulo 2^32, and 0 is 4294967296 modulo 2^32, so a comparison of the low 32 bits alone would
  // match wrongly.
  static const ProgramCase cases[] = {
      {"loops, break and continue around a switch",
       "void Main() {\n"
       "  int count = 0;\n"
       "  for (int i = 0; i < 5; i++) {\n"
       "    for (int j = 0; j < 5; j++) {\n"
       "      switch (j) { case 1: continue; case 3: break; default: count += 1; }\n"
       "      if (j == 3) { break; }\n"
       "      count += 10;\n"
       "    }\n"
       "    if (i == 3) { continue; }\n"
       "    count += 100;\n"
       "  }\n"
       "  int k = 0;\n"
       "  while (k < 3) { k++; }\n"
       "  do { k += 10; } while (k < 30);\n"
       "  println(count, \" \", k);\n"
       "}\n",
       "510 33\n"},
      {"case values beyond 32 bits",
       "string name(int<64> v) {\n"
       "  switch (v) { case 5000000000: return \"big\"; case 4294967296: return \"two32\"; default: return \"other\"; }\n"
       "}\n"
       "void Main() { println(name(5000000000), \" \", name(4294967296), \" \", name(705032704), \" \", name(0)); }\n",
       "big two32 other other\n"},
      {"foreach over lists and fixed arrays",
       "void Main() {\n"
       "  list<int> xs; xs.Add(1); xs.Add(2); xs.Add(3);\n"
       "  int[3] a = {4, 5, 6};\n"
       "  list<int> empty;\n"
       "  int sum = 0;\n"
       "  foreach (int x in xs) { sum += x; }\n"
       "  foreach (int y in a) { if (y == 5) { continue; } sum += y * 10; }\n"
       "  foreach (int z in empty) { sum = -1; }\n"
       "  list<float> fs; fs.Add(1.5); fs.Add(2.25);\n"
       "  float f = 0.0;\n"
       "  foreach (float v in fs) { f += v; }\n"
       "  println(sum, \" \", f);\n"
       "}\n",
       "106 3.75\n"},
      {"contracts and a function that runs off its end",
       "int half(int a) require a % 2 == 0 ensure result * 2 == a { return a / 2; }\n"
       "int sign(int a) { if (a > 0) { return 1; } }\n"
       "void Main() { println(half(8)); println(sign(3)); println(sign(-3)); }\n",
       "4\n1\n", 1},
      {"a failed precondition",
       "int half(int a) require a % 2 == 0 { return a / 2; }\n"
       "void Main() { println(half(4)); println(half(3)); }\n",
       "2\n", 1},
      {"million-deep self tail recursion",
       "int count(int n, int acc) { if (n == 0) { return acc; } return count(n - 1, acc + 2); }\n"
       "float halve(float x, int n) { if (n == 0) { return x; } return halve(x / 2, n - 1); }\n"
       "float zero() { return 0; }\n"
       "void Main() { println(count(1000000, 0), \" \", halve(8, 3), \" \", zero() + 0.5); }\n",
       "2000000 1 0.5\n"},
  };
  // A trailing 1 in a row is the expected exit status: the output printed before the failure must
  // still appear. In the recursion row, a million ordinary calls would need 8 MB for return
  // addresses alone, so the self call has to reuse its frame.
  expectProgramCases(cases, kFromSyntaxTree);
}

// Operands are held in variables of mixed types, so the rows also check the conversions between
// int, u64 and float on the way into an operator.
TEST(AstGenerator, ExpressionsAndOperators) {
  // The value of u is 16000000000000000007, above 2^63, so signed division would give a wrong
  // half. The shift b >> 1 turns -5 into -3, rounding down, where division would give -2. At 8
  // bits, 120 + 10 is 130, which wraps to -126 and saturates to 127. In the comparison row, i <
  // 2.5 must widen the 2 to float: cutting 2.5 down to 2 would make it false.
  static const ProgramCase cases[] = {
      {"integer, unsigned and float arithmetic",
       "void Main() {\n"
       "  int a = 17; int b = -5;\n"
       "  u64 u = 4000000000;\n"
       "  u = u * 4000000000 + 7;\n"
       "  u64 two = 2;\n"
       "  float x = 7.5;\n"
       "  println(a / b, \" \", a % b, \" \", u / two, \" \", u % 7, \" \", x % 2, \" \", -x);\n"
       "  float y = 10.0; y %= 4; x /= 3;\n"
       "  println(y, \" \", x, \" \", a << 2, \" \", b >> 1, \" \", a & 3, \" \", a | 8, \" \", a ^ 1);\n"
       "  int<8, wrap> w = 120; w += 10;\n"
       "  int<8, saturate> s = 120; s += 10;\n"
       "  println(w, \" \", s, \" \", (float)a / 2, \" \", (int)x, \" \", a > 3 ? 1.5 : 2);\n"
       "}\n",
       "-3 2 8000000000000000003 2 1.5 -7.5\n2 2.5 68 -3 1 25 16\n-126 127 8.5 2 1.5\n"},
      {"NaN compares false except !=",
       "void Main() {\n"
       "  float z = 0.0;\n"
       "  float n = z / z;\n"
       "  println(n == n, \" \", n != n, \" \", n < 1.0, \" \", n <= 1.0, \" \", n > 1.0, \" \", n >= 1.0);\n"
       "  int i = 2;\n"
       "  println(i < 2.5, \" \", 3 == 3.0, \" \", i >= 2.5);\n"
       "}\n",
       "false true false false false false\ntrue true false\n"},
      {"strings and logic",
       "void Main() {\n"
       "  string s = \"ab\";\n"
       "  s = s + \"c\" + 1 + true;\n"
       "  bool t = s == \"abc1true\" && !(s == \"abc\") || false;\n"
       "  println(s, \" \", t, \" \", s[1], \" \", toString(2.5));\n"
       "}\n",
       "abc1true true b 2.5\n"},
  };
  expectProgramCases(cases, kFromSyntaxTree);
}

// Runs every type with every operator, 20 programs, because each overflow policy may take its own
// path to the division and the zero check must be on all of them.
TEST(AstGenerator, DivisionByZeroUnderEveryPolicy) {
  static const char* const kTypes[] = {"int", "int<64, checked>", "int<32, wrap>", "int<16, saturate>", "u64"};
  // The compound forms are printed as expressions, so their value is needed as well as their
  // store.
  static const char* const kOps[] = {"a / b", "a % b", "a /= b", "a %= b"};
  for (const char* type : kTypes) {
    for (const char* op : kOps) {
      SCOPED_TRACE(std::string(type) + " " + op);
      // For int and "a / b" this builds a Main that declares int a = 7 and int b = 0 and prints a
      // / b.
      const std::string source = std::string("void Main() {\n  ") + type + " a = 7;\n  " + type +
                                 " b = 0;\n  println(" + op + ");\n}\n";
      x64test::RunResult r = compileAndRun(source, {}, false, {}, kFromSyntaxTree);
      // A program that did not build has no meaningful status or output, so the test stops here;
      // this ends the whole test, not just the current combination.
      ASSERT_EQ(r.error, "");
      EXPECT_EQ(r.status, 1);
      // Status alone could come from another failure; the text ties it to the division check.
      EXPECT_NE(r.err.find("divisão por zero"), std::string::npos) << r.err;
    }
  }
}

// The rows contrast types copied by value, such as fixed arrays and tuples, with lists, maps and
// classes, where assignment rebinds a reference.
TEST(AstGenerator, DeclarationsAndAssignment) {
  // In the array row, changing b[0] leaves a[0] at 1, and c was copied before a[2] became 7, so
  // c[2] is still 3. In the list row, h keeps the two-element list that b first held: grow gives b
  // a new list through its ref, and a is then rebound to a literal, so neither changes h. In the
  // class row, a = c makes both names one object, so writing 10 through a shows in c.v too.
  static const ProgramCase cases[] = {
      {"fixed arrays: defaults, literals and copies",
       "void Main() {\n"
       "  int[5] z;\n"
       "  int[3] a = {1, 2, 3};\n"
       "  int[3] b = a;\n"
       "  b[0] = 9;\n"
       "  int[2][2] m = {{1, 2}, {3, 4}};\n"
       "  int[3] c;\n"
       "  c = a;\n"
       "  a[2] = 7;\n"
       "  println(z[4], \" \", a[0], \" \", b[0], \" \", c[2], \" \", a[2], \" \", m[1][0], \" \", m[0][1]);\n"
       "}\n",
       "0 1 9 3 7 3 2\n"},
      {"tuples, destructuring, maps and options",
       "(int, float) pair(int k) { return (k, 1.5); }\n"
       "map<string, int> counts() { map<string, int> m; m.Put(\"a\", 1); return m; }\n"
       "void Main() {\n"
       "  var (i, f) = pair(4);\n"
       "  var t = pair(5);\n"
       "  var u = t;\n"
       "  var (j, g) = u;\n"
       "  map<string, int> m;\n"
       "  m = counts();\n"
       "  map<char, int> cm; cm.Put('x', 2);\n"
       "  Option<int> none;\n"
       "  println(i, \" \", f, \" \", j, \" \", g, \" \", m.Get(\"a\"), \" \", cm.Get('x'), \" \", none.is_none());\n"
       "}\n",
       "4 1.5 5 1.5 1 2 true\n"},
      {"locals of every memory policy",
       "class P { int x; }\n"
       "void Main() {\n"
       "  heap int h = 3;\n"
       "  arena float a = 2;\n"
       "  pool int p = 4;\n"
       "  shared P s;\n"
       "  s.x = 5;\n"
       "  h += p;\n"
       "  heap int[3] arr;\n"
       "  arr[1] = 6;\n"
       "  println(h, \" \", a, \" \", p, \" \", s.x, \" \", arr[1]);\n"
       "}\n",
       "7 2 4 5 6\n"},
      {"list reassignment, ref lists and list variables of every policy",
       "void grow(ref list<int> xs) { xs = new list<int>(); xs.Add(42); }\n"
       "void Main() {\n"
       "  list<int> a; a.Add(1);\n"
       "  list<int> b; b.Add(2); b.Add(3);\n"
       "  a = b;\n"
       "  heap list<int> h; h.Add(5);\n"
       "  h = a;\n"
       "  grow(ref b);\n"
       "  a = {7, 8, 9};\n"
       "  println(a.Length, \" \", h.Length, \" \", b[0], \" \", a[2]);\n"
       "}\n",
       "3 2 42 9\n"},
      {"classes of heap and shared policy are rebound by assignment",
       "class C { int v; C(int x) { v = x; } }\n"
       "void Main() {\n"
       "  heap C a = new C(1);\n"
       "  shared C b = new C(2);\n"
       "  C c = new C(3);\n"
       "  a = c;\n"
       "  a.v = 10;\n"
       "  map<int, int> m; m.Put(1, 1);\n"
       "  heap map<int, int> hm; hm = m;\n"
       "  println(a.v, \" \", c.v, \" \", b.v, \" \", hm.Get(1));\n"
       "}\n",
       "10 10 2 1\n"},
  };
  // The memory policies differ in where a local is stored, yet reads, writes and compound
  // assignment must give the same results for each of them.
  expectProgramCases(cases, kFromSyntaxTree);
}

// Checks how arguments reach a function, by value, by reference or from a default, and which
// method body a call finally runs.
TEST(AstGenerator, Calls) {
  // In the first row, x goes from 1.5 to 3 with the default k of 2, then to 9 with 3; the integer
  // arguments 3, 4 and 16 must become floats before the call. In the second, s.Name() runs
  // Circle's body although s is declared as Shape. The base call inside it must go straight to
  // Shape's body, since a virtual call there would reach Circle.Name again without end.
  static const ProgramCase cases[] = {
      {"defaults, ref, out and in parameters with floats",
       "void scale(ref float x, float k = 2) { x = x * k; }\n"
       "void split(float v, out int whole, out float rest) { whole = (int)v; rest = v - whole; }\n"
       "float twice(in float v) { return v * 2; }\n"
       "void Main() {\n"
       "  float x = 1.5;\n"
       "  scale(ref x);\n"
       "  scale(ref x, 3);\n"
       "  int w = 0; float r = 0.0;\n"
       "  split(2.75, out w, out r);\n"
       "  println(x, \" \", w, \" \", r, \" \", twice(x + 1), \" \", twice(4), \" \", sqrt(16));\n"
       "}\n",
       "9 2 0.75 20 8 4\n"},
      {"virtual dispatch, base calls, properties and constructors",
       "class Shape { string label; Shape(string l) { label = l; } string Name() { return label; } }\n"
       "class Circle : Shape {\n"
       "  float r;\n"
       "  Circle(float r) { this.label = \"circle\"; this.r = r; }\n"
       "  string Name() { return \"round \" + base.Name(); }\n"
       "  float Diameter { get { return r * 2; } set { r = value / 2; } }\n"
       "}\n"
       "void Main() {\n"
       "  Shape s = new Circle(1);\n"
       "  Circle c = new Circle(2);\n"
       "  c.Diameter = 10;\n"
       "  println(s.Name(), \" \", c.Diameter, \" \", new Shape(\"sq\").Name());\n"
       "}\n",
       "round circle 10 sq\n"},
  };
  expectProgramCases(cases, kFromSyntaxTree);
}

// Each row makes control leave a block by an unusual route, then does more work whose result would
// be wrong, or never come, if handlers, saved registers or locks had been left in a bad state.
TEST(AstGenerator, ExceptionsLocksAndTasks) {
  // For outer(1, 2), a climbs from 1 to 6 over five calls, so the throw carries 62, and 62 + 1000
  // + 200000 is 201062; a lost register would spoil p or q. In the second row, first(3) gives 4
  // and skip() gives 1 + 3 + 5 = 9, hence 13. In the lock row, bump needs the lock that take held
  // when it threw, so a lock kept by the throw would block the task and the await after it.
  static const ProgramCase cases[] = {
      // The caller's parameters live in callee-saved registers across the catching call.
      {"a throw across frames with promoted parameters",
       "int down(int a, int b, int n) { if (n == 0) { throw a * 10 + b; } return down(a + 1, b, n - 1) + a; }\n"
       "int catcher(int x) { try { return down(x, 2, 5); } catch (int e) { return e; } }\n"
       "int outer(int p, int q) { int r = catcher(p); return r + p * 1000 + q * 100000; }\n"
       "void Main() { println(outer(1, 2), \" \", outer(3, 4)); }\n",
       "201062 403082\n"},
      {"return, break and continue leave a try, then later throws land",
       "int boom(int n) { throw n; }\n"
       "int first(int limit) { for (int i = 0; i < 10; i++) { try { if (i > limit) { return i; } } catch (int e) { } } "
       "return -1; }\n"
       "int skip() { int s = 0; for (int i = 0; i < 10; i++) { try { if (i % 2 == 0) { continue; } if (i > 6) { break; } "
       "s += i; } catch (int e) { s -= 100; } } return s; }\n"
       "void Main() { int got = first(3) + skip(); int c = 0;\n"
       "  for (int i = 0; i < 3; i++) { try { boom(i); } catch (int e) { c += e + 1; } }\n"
       "  println(got, \" \", c); }\n",
       "13 6\n"},
      {"a throw out of a lock releases it for a task",
       "class A { int n; }\nA a;\n"
       "void take(int k) { lock (a) { if (k > a.n) { throw k; } a.n = a.n - k; } }\n"
       "int bump() { int seen = 0; lock (a) { a.n = a.n + 1; seen = a.n; } return seen; }\n"
       "void Main() { a = new A(); a.n = 5; int failed = 0;\n"
       "  for (int i = 0; i < 3; i++) { try { take(100); } catch (int e) { failed += e; } var t = spawn { return bump(); }; "
       "println(await t); }\n"
       "  println(failed); }\n",
       "6\n7\n8\n300\n"},
      // The only task is started by an async call in a function generated after Main.
      {"Main returning early still waits for the program's tasks",
       "class G { int done; }\nG g;\n"
       "void Main() { g = new G(); println(\"start\"); if (g.done == 0) { later(); return; } println(\"no\"); }\n"
       "async int work() { int s = 0; for (int i = 0; i < 200000; i++) { s = s + 1; } lock (g) { g.done = 1; } "
       "println(\"worked\"); return s; }\n"
       "void later() { work(); }\n",
       "start\nworked\n"},
      {"parallel regions, parallel foreach, async methods and ? in async functions",
       "atomic int hits = 0;\n"
       "class K { int base; async int add(int n) { return this.base + n; } }\n"
       "option<int> even(int n) { if (n % 2 == 1) { return None; } return Some(n / 2); }\n"
       "async option<int> halves(int n) { int h = even(n)?; return Some(even(h)?); }\n"
       "void Main() { var early = spawn { return 6 * 7; };\n"
       "  parallel { { hits += 1; } { hits += 2; } }\n"
       "  list<int> xs; for (int i = 1; i <= 5; i++) { xs.Add(i); } list<int> none;\n"
       "  parallel foreach (int x in xs) batch: 2 { hits += x * 10; }\n"
       "  parallel foreach (int x in xs) { hits += x * 100; }\n"
       "  parallel foreach (int x in none) { hits += 100000; }\n"
       "  K k = new K(); k.base = 40; var u = k.add(2); var h1 = halves(8); var h2 = halves(6);\n"
       "  println(await early, \" \", hits, \" \", await u, \" \", await h1 ?? -1, \" \", await h2 ?? -1); }\n",
       "42 1653 42 2 -1\n"},
  };
  // In the parallel row, hits gets 3 from the region, then 150 and 1500 from the two loops over 1
  // to 5, and nothing from the empty list: 1653. For halves(6), the first step gives 3 and the
  // second None, which the ? passes on, so -1 is printed.
  expectProgramCases(cases, kFromSyntaxTree);
}

// Arms are tried in order and the first match wins, so several rows put a specific arm before a
// general one that would also fit.
TEST(AstGenerator, MatchEnumsAndOptionalChaining) {
  // Circle(1.5) fails the guard and falls to the next arm; Rect(4, 1) stops at the literal 1
  // before the general Rect. The 5000 strings are allocated while t is still in use, so its
  // contents must survive that churn. In the enum row, B follows A = 10 and is 11, Auto follows On
  // = 3 and is 4, and M.FromInt(1) is empty because 1 lies between Off and On. T.A(7) serializes
  // as 10: the tag, not the payload.
  static const ProgramCase cases[] = {
      {"every pattern kind, nested, with guards and a list rest",
       "enum Shape { Circle(double r), Rect(int w, int h), Dot }\n"
       "struct P { int x; int y; }\n"
       "string s(Shape v) { return match (v) { Shape.Circle(r) when r > 5.0 => \"big\", Shape.Circle(r) => \"c\" + r, "
       "Shape.Rect(w, 1) => \"bar\" + w, Shape.Rect(w, h) => \"r\" + w * h, Shape.Dot => \"dot\" }; }\n"
       "string n(int<64> k) { return match (k) { 0 => \"zero\", 1..9 => \"small\", 5000000000 => \"huge\", _ => \"big\" }; }\n"
       "string o(option<P> p) { return match (p) { Some(P(x: 0, y: yy)) => \"axis\" + yy, Some(q) => \"p\" + q.x, "
       "None => \"none\" }; }\n"
       "int sum(list<int> xs) { return match (xs) { [] => 0, [a, ..rest] => a + sum(rest) }; }\n"
       "list<int> tail(list<int> xs) { match (xs) { [_, ..rest] => { return rest; } _ => { return xs; } } }\n"
       "void Main() { P p = new P(); p.y = 3; P q = new P(); q.x = 2;\n"
       "  list<int> xs; xs.Add(1); xs.Add(2); xs.Add(3);\n"
       "  list<int> t = tail(xs); list<string> noise; for (int i = 0; i < 5000; i++) { noise.Add(\"n\" + i); }\n"
       "  println(s(Shape.Circle(9.0)), \" \", s(Shape.Circle(1.5)), \" \", s(Shape.Rect(4, 1)), \" \", "
       "s(Shape.Rect(2, 3)), \" \", s(Shape.Dot));\n"
       "  println(n(0), \" \", n(5), \" \", n(5000000000), \" \", n(12), \" \", o(Some(p)), \" \", o(Some(q)), \" \", "
       "o(None));\n"
       "  println(sum(xs), \" \", t.Length, \" \", t[1], \" \", match (\"k\" + \"v\") { \"kv\" => 1, _ => 0 }); }\n",
       "big c1.5 bar4 r6 dot\nzero small huge big axis3 p2 none\n6 2 3 1\n"},
      {"FromInt compares values, Serialize reads the tag",
       "derive Serializable enum T { A(int v) = 10, B, C = 5000000000 }\n"
       "derive Serializable enum M { Off, On = 3, Auto }\n"
       "void Main() { T a = T.A(7); T c = T.C; M m = M.Auto;\n"
       "  println(a.Serialize(), \" \", c.Serialize(), \" \", m.Serialize(), \" \", M.FromInt(3).is_some(), \" \", "
       "M.FromInt(1).is_some(), \" \", T.FromInt(5000000000).is_some(), \" \", T.FromInt(11).unwrap().Serialize()); }\n",
       "10 5000000000 4 true false true 11\n"},
      {"a?.f() dispatches virtually and evaluates its object once; ?? and ?[]",
       "class S { string name; int Sides() { return 0; } void Grow(ref int n) { n = n + this.Sides(); } }\n"
       "class Q : S { int Sides() { return 4; } }\n"
       "int made = 0;\nS make(S s) { made++; return s; }\n"
       "void Main() { S q = new Q(); q.name = \"q\"; S none = null; int g = 1; q?.Grow(ref g); none?.Grow(ref g);\n"
       "  list<int> xs; xs.Add(7);\n"
       "  println(make(q)?.Sides() ?? -1, \" \", make(none)?.Sides() ?? -1, \" \", made, \" \", g, \" \", "
       "q?.name ?? \"-\", \" \", none?.name ?? \"-\", \" \", xs?[0] ?? -1, \" \", xs?[1] ?? -1); }\n",
       "4 -1 2 5 q - 7 -1\n"},
  };
  // In the chaining row, made ends at 2, one for each make call, so evaluating the object a second
  // time for the null test would show. Grow adds 4 to g once, through Sides of Q, and is skipped
  // for the null object, leaving 5.
  expectProgramCases(cases, kFromSyntaxTree);
}

// This generator has no code for lambdas and must say so, with the construct and its line, rather
// than emit partial assembly: the returned text is empty.
TEST(AstGenerator, RefusedConstructsNameTheConstructAndLine) {
  std::string error;
  const std::string text = generateAsm(
      "void Main() {\n  int offset = 1;\n  func<int, int> add = (x) => x + offset;\n  println(add(2));\n}\n", error, false,
      kFromSyntaxTree);
  EXPECT_EQ(text, "");
  // Searches for a part of the error, so text around the message does not matter.
  EXPECT_NE(error.find("main.kvor:3: semantic error: o gerador x64 pela árvore sintática não gera lambdas"),
            std::string::npos)
      << error;
}

// A frame's size and the callee-saved registers pushed after it keep every call 16-byte
// aligned, however many parameters are promoted (an odd number grows the frame by 8), on
// both generators; from the syntax tree a parameter the body assigns keeps its frame slot
// and takes no register.
TEST(AstGenerator, FramesKeepCallsAlignedWithAnyNumberOfSavedRegisters) {
  // The functions take one to four parameters to vary how many registers are pushed, and inc
  // assigns its parameter to reach the case that must not use a register.
  const std::string source =
      "int sum1(int a) { return a + 1; }\n"
      "int sum2(int a, int b) { return a + b; }\n"
      "int sum3(int a, int b, int c) { return a + b + c; }\n"
      "int sum4(int a, int b, int c, int d) { return a + b + c + d; }\n"
      "int inc(int a) { a = a + 1; return a; }\n"
      "void Main() { println(sum1(1), sum2(1, 2), sum3(1, 2, 3), sum4(1, 2, 3, 4), inc(1)); }\n";
  // The lambda runs once for each generator's text. An ASSERT inside it returns from the lambda
  // only, so the other generator is still checked.
  x64test::forEachGenerator(source, [](const std::string& text, bool fromSyntaxTree) {
    bool sawOdd = false;
    for (const char* name : {"sum1", "sum2", "sum3", "sum4", "inc"}) {
      SCOPED_TRACE(name);
      // The symbol is looked up through the function's banner, so the test does not depend on how
      // symbols are numbered.
      const auto code = x64test::functionCode(text, x64test::functionSymbolOf(text, name));
      const x64test::Frame frame = x64test::frameOf(code);
      // Without the movq %rsp, %rbp that marks a prologue, size and pushes would be zero and the
      // alignment check would pass on nothing.
      ASSERT_TRUE(frame.found);
      // The return address and the saved %rbp are 16 bytes: the rest must be a multiple of 16.
      EXPECT_EQ((frame.size + 8 * static_cast<int64_t>(frame.pushed.size())) % 16, 0)
          << frame.size << " + " << frame.pushed.size() << " pushes";
      // An odd count is the hard case: three pushes take 24 bytes, so the reserved size must leave
      // 8 modulo 16, for example 40 for a total of 64.
      sawOdd = sawOdd || frame.pushed.size() % 2 == 1;
      // The rule about assigned parameters is tested for the syntax-tree generator only. The name
      // is turned into a std::string because comparing the two char pointers would not compare
      // their text.
      if (fromSyntaxTree && std::string(name) == "inc") {
        EXPECT_TRUE(frame.pushed.empty());
      }
    }
    // Guards the test itself: if no function pushed an odd number, the alignment check above would
    // never have met the case it exists for.
    EXPECT_TRUE(sawOdd) << "no function pushed an odd number of registers";
  });
}

// The GC slot table of a method lists `this` and its reference parameter, and each listed
// slot is zeroed before the table is registered (a collection then never reads garbage).
TEST(AstGenerator, GcSlotTableListsReferenceParametersZeroedBeforeRegistration) {
  // The method reads both its object and its string parameter, so both slots must be visible to
  // the collector while the concatenation allocates.
  std::string error;
  const std::string text = generateAsm(
      "class C { string s; string Get(string t) { return s + t; } }\n"
      "void Main() { C c = new C(); println(c.Get(\"x\")); }\n",
      error, false, kFromSyntaxTree);
  ASSERT_EQ(error, "");
  const std::string sym = x64test::functionSymbolOf(text, "Get");
  const auto code = x64test::functionCode(text, sym);
  // The table is a data label built from the function's symbol, and its words are frame offsets
  // that can be compared directly with the slots in the code.
  const std::vector<int64_t> table = x64test::quadTable(text, ".LgcOffs_" + sym);
  // An empty table would let the loop over its slots pass without checking anything.
  ASSERT_FALSE(table.empty());
  const size_t registration = x64test::findCall(code, symbolOf(Builtin::GcRegisterSlots));
  // findCall returns code.size() when there is no such call, so this is the check that
  // registration happens at all.
  ASSERT_LT(registration, code.size());
  std::set<int64_t> zeroed;
  std::map<std::string, int64_t> stored;  // argument register -> the frame slot it is first stored in
  for (size_t i = 0; i < code.size(); ++i) {
    const auto& ins = code[i];
    // Index 0 is the function's own entry label and must not end the scan.
    if (ins.isLabel && i > 0) break;  // the parameters are stored before the body's first label
    if (ins.mnemonic != "movq" || ins.operands.size() != 2) continue;
    const auto slot = x64test::frameOffset(ins.operands[1]);
    if (!slot) continue;
    // Both conditions matter: the store must write zero, and it must come before the registration
    // call, since a later one would leave a window in which the table names an unset slot.
    if (ins.operands[0] == "$0" && i < registration) zeroed.insert(*slot);
    // emplace keeps the first store of a register and ignores later ones, when the register may
    // already hold something other than the argument.
    if (ins.operands[0] == "%rcx" || ins.operands[0] == "%rdx") stored.emplace(ins.operands[0], *slot);
  }
  // Checks from table to code: each listed slot needs its zeroing, while zeroed slots that are not
  // in the table are allowed.
  for (int64_t slot : table) EXPECT_TRUE(zeroed.count(slot)) << "slot " << slot << " registered before zeroing";
  // `this` arrives in %rcx and `t` in %rdx: both slots are in the table.
  for (const char* reg : {"%rcx", "%rdx"}) {
    // Must stay fatal, because stored.at below would throw for a register that was never stored.
    ASSERT_TRUE(stored.count(reg)) << reg;
    EXPECT_NE(std::find(table.begin(), table.end(), stored.at(reg)), table.end()) << reg;
  }
}

}  // namespace
}  // namespace kvor
