// Operators through the HIR generator, run: arithmetic, division shortcuts and checks,
// compound assignments (zero check, unsigned division, float remainder), comparisons of
// tags, floats and strings whose right operand calls the runtime, short circuits.
#include "unit/x64/hir_run_support.h"

namespace kvor::x64test {
namespace {

// Compiles small programs from source text, runs them and compares what they print with literal
// expected text, so a wrong instruction choice shows up as a wrong answer. The first test hands a
// table of programs to the shared case runner. The second drives each program itself, because it
// must look at the error stream and the exit status as well as the output. Values mostly sit in
// variables or come from function results, and the two tests share no state.
TEST(Operators, ProgramsPrintWhatTheyCompute) {
  // Each row holds a description, a program and its exact output. Operands are picked so that a
  // near miss prints something else: -9 / 8 must give -1, where a bare arithmetic shift by three
  // would give -2. With all bits set, big / 2 is 9223372036854775807, while a signed division of
  // the same bits would give 0. For the overflow policies, 120 + 10 = 130 wraps to 130 - 256 =
  // -126 but saturates at 127.
  const ProgramCase cases[] = {
      {"signed division shortcuts round toward zero",
       "void Main() { int n = -9; println(n / 8, \" \", n % 8, \" \", n / 1, \" \", n % 1, \" \", n / 6, \" \", n % -4); }\n",
       "-1 -1 -9 0 -1 -1\n"},
      {"unsigned operators",
       "void Main() { u64 u = 20; u64 big = 0; big = ~big; println(u / 4, \" \", u % 8, \" \", u >> 2, \" \", big / 2, \" \", big > u); }\n",
       "5 4 5 9223372036854775807 true\n"},
      {"compound division of unsigned values",
       "void Main() { u64 big = 0; big = ~big; big /= 2; u64 r = 0; r = ~r; r %= 10; println(big, \" \", r); }\n",
       "9223372036854775807 5\n"},
      {"float remainder", "void Main() { double x = 7.5; double y = 2.0; x %= y; println(7.5 % 2.0, \" \", x); }\n",
       "1.5 1.5\n"},
      // The right operand calls the runtime (a list length, a function): the left float
      // must not wait in a scratch register.
      {"float operands around calls",
       "double two() { return 2.0; }\n"
       "void Main() { double x = 1.5; list<int> xs; xs.Add(1); xs.Add(2); println(x * two() + x, \" \", 0.5 + xs.Length, \" \", x < xs.Length); }\n",
       "4.5 2.5 true\n"},
      {"integer operands around calls",
       "int f() { return 3; }\n"
       "void Main() { int a = 10; list<int> xs; xs.Add(4); println(a - f(), \" \", a * xs[0] - xs.Length, \" \", a + (xs[0] % 3)); }\n",
       "7 39 11\n"},
      {"option comparison with an allocating right operand",
       "option<int> make(int n) { if (n > 0) { return Some(n); } return None; }\n"
       "void Main() { option<int> o = Some(3); println(o == make(1), \" \", o == make(0), \" \", o != make(0), \" \", o == make(3)); }\n",
       "false false true true\n"},
      {"string comparison and concatenation",
       "string name() { return \"kv\"; }\n"
       "void Main() { string s = \"kv\"; println(s == name(), \" \", s != name(), \" \", s + 1 + true + 'c' + 0.5); }\n",
       "true false kv1truec0.5\n"},
      {"short circuits skip their right operand",
       "int calls = 0;\nbool touch() { calls++; return true; }\n"
       "void Main() { bool a = false && touch(); bool b = true || touch(); bool c = true && touch(); println(a, \" \", b, \" \", c, \" \", calls); }\n",
       "false true true 1\n"},
      {"overflow policies",
       "int<8, wrap> w(int<8, wrap> a) { return a + 10; }\nint<8, saturate> s(int<8, saturate> a) { return a + 10; }\n"
       "void Main() { println(w(120), \" \", s(120), \" \", s(-125) - 10); }\n",
       "-126 127 -125\n"},
      {"increments of locals, globals, fields and elements",
       "int g = 1;\nclass C { int n; }\n"
       "void Main() { int i = 0; i++; ++i; g++; C c = new C(); c.n++; ++c.n; list<int> xs; xs.Add(5); xs[0]++; int[2] a = {1, 2}; a[1]--;\n"
       "println(i, \" \", g, \" \", c.n, \" \", xs[0], \" \", a[1]); }\n",
       "2 2 2 6 1\n"},
      {"casts", "void Main() { println((int) 3.9, \" \", (int) -3.9, \" \", (double) 3 / 2, \" \", -(0.0)); }\n",
       "3 -3 1.5 -0\n"},
  };
  expectProgramCases(cases);
}

TEST(Operators, DivisionByZeroEndsTheProgramWithItsMessage) {
  const char* sources[] = {
      "void Main() { int<64, checked> a = 10; int<64, checked> z = 0; println(a / z); }\n",
      "void Main() { int<64, checked> a = 10; int<64, checked> z = 0; a /= z; println(a); }\n",
      "void Main() { int<64, checked> a = 10; int<64, checked> z = 0; a %= z; println(a); }\n",
      "void Main() { int a = 10; int z = 0; println(a % z); }\n",
      "void Main() { u64 a = 10; u64 z = 0; println(a / z); }\n",
  };
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    RunResult r = compileAndRun(source);
    // A build error must be ruled out first, since the checks below only mean something for a
    // program that ran. ASSERT leaves the whole test here, so later sources are not tried.
    ASSERT_EQ(r.error, "");
    // Nothing may be printed: the division comes before println or inside its arguments, so the
    // program has to end before any output.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kvor: divisão por zero (linha 1)\n");
    EXPECT_EQ(r.status, 1);
  }
}

}  // namespace
}  // namespace kvor::x64test
