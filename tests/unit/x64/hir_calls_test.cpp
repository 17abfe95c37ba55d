// Calls through the HIR generator, run: virtual and interface dispatch, base calls,
// closures, actor methods that call their own actor, extern functions of a C library
// with mixed integer and float arguments, and --debug builds printing the same output.
#include <fstream>

#include "unit/x64/hir_run_support.h"
#include "unit/x64/runtime_calls.h"

namespace kvor::x64test {
namespace {

// Small programs are compiled, run and compared by what they print, so a wrong call sequence shows
// up as wrong output. The first test is a table of sources with their expected text. The others
// add what output alone cannot show: one searches the assembly of both generators, one builds a C
// library for the program to link against, and one compares a debug build with a plain build of
// the same source.
TEST(HirCalls, ProgramsPrintWhatTheyCompute) {
  // Several results separate right from nearly right. Both() is defined in A but must call B's
  // Name, giving "ba!". The closure keeps k = 3 after k becomes 100, so f(7) is 21. The lambda for
  // `fact` is created while the variable is still null, so plain capture by value would leave it
  // calling null. The 40000 strings give a wrongly freed node's memory a chance to be reused
  // before keep.v is read.
  const ProgramCase cases[] = {
      {"virtual, interface and base calls",
       "interface INamed { string Name(); }\n"
       "class A : INamed { string Name() { return \"a\"; } string Both() { return this.Name() + \"!\"; } }\n"
       "class B : A { string Name() { return \"b\" + base.Name(); } }\n"
       "string via(INamed n) { return n.Name(); }\n"
       "void Main() { A x = new B(); println(x.Name(), \" \", x.Both(), \" \", via(x), \" \", via(new A())); }\n",
       "ba ba! ba a\n"},
      {"closures capture by value and can be passed around",
       "int apply(func<int, int> f, int x) { return f(x); }\n"
       "void Main() { int k = 3; var f = (x) => x * k; k = 100; func<string, int> name = (x) => \"n\" + x;\n"
       "println(apply(f, 7), \" \", f(2), \" \", name(4)); }\n",
       "21 6 n4\n"},
      {"a lambda assigned to a variable it captures calls itself",
       "void Main() { func<int, int> fact = null; fact = (n) => n <= 1 ? 1 : n * fact(n - 1); println(fact(5)); }\n",
       "120\n"},
      {"async functions and methods start tasks",
       "async int sq(int n) { return n * n; }\n"
       "class K { int base; async int add(int n) { return this.base + n; } }\n"
       "void Main() { var t = sq(9); K k = new K(); k.base = 40; var u = k.add(2); println(await t, \" \", await u); }\n",
       "81 42\n"},
      // The actor's lock is held while AddTwice calls Add on the same actor.
      {"actor method calling its own actor",
       "actor Counter { int n; void Add(int k) { this.n = this.n + k; } void AddTwice(int k) { this.Add(k); this.Add(k); }\n"
       "int Get() { return this.n; } }\n"
       "void Main() { Counter c = new Counter(); c.AddTwice(5); c.Add(1); println(c.Get()); }\n",
       "11\n"},
      {"a shared object stored elsewhere outlives its declaring function",
       "class Node { int v; }\nNode keep;\n"
       "void make() { shared Node n = new Node(); n.v = 11; keep = n; }\n"
       "void Main() { make(); list<string> noise; for (int i = 0; i < 40000; i++) { noise.Add(\"x\" + i); }\n"
       "println(keep.v); }\n",
       "11\n"},
      {"library functions with float and int parameters",
       "void Main() { println(pow(2.0, 10), \" \", abs(-4), \" \", sqrt(16), \" \", index_of(\"kvor\", \"o\")); }\n",
       "1024 4 4 2\n"},
      {"sqrt by plain name and through std",
       "import std;\nvoid Main() { int n = 16; double x = 2.25; println(std.sqrt(x), \" \", sqrt(n), \" \", std.sqrt(n)); }\n",
       "1.5 4 4\n"},
  };
  expectProgramCases(cases);
}

// sqrt is one row of the runtime function table, written in line: by its plain name or
// through std, both generators compute it with the instruction and call no function.
TEST(HirCalls, SqrtIsOneRowComputedInLine) {
  // The four calls cover both spellings, each with a double and an int argument, so the int ones
  // also need a conversion before the instruction.
  const std::string source =
      "import std;\nvoid Main() { int n = 16; double x = 2.25; println(std.sqrt(x), sqrt(n), std.sqrt(n), sqrt(x)); }\n";
  // The callback receives the assembly text from each generator in turn; its flag is ignored
  // because the expectation is the same for both.
  forEachGenerator(source, [](const std::string& text, bool) {
    size_t inLine = 0;
    for (size_t at = text.find("sqrtsd %xmm0, %xmm0"); at != std::string::npos; at = text.find("sqrtsd", at + 1)) ++inLine;
    EXPECT_EQ(inLine, 4u);
    // The count alone would not notice a call left beside the inline instruction, so the runtime
    // symbol must be absent too.
    EXPECT_EQ(text.find(symbolOf(Builtin::Sqrt)), std::string::npos);
  });
}

TEST(HirCalls, ExternFunctionsOfACLibrary) {
  TempDir dir;
  // Each argument of mix has its own decimal weight, so a swapped or lost one changes a
  // recognizable digit: 1000 + 200 + 30 + 4 + 0.5 + 0.06 is 1234.56. Integers and doubles
  // alternate because they travel in different register classes, which is where positions are
  // easily miscounted. In scale, a 64-bit and a 32-bit integer are mixed.
  std::ofstream(dir / "mix.c") << "double mix(int a, double b, int c, double d, int e, double f) {\n"
                                      "  return a * 1000.0 + b * 100.0 + c * 10.0 + d + e * 0.1 + f * 0.01;\n"
                                      "}\n"
                                      "long scale(long x, int by) { return x * by; }\n";
  // Each tool must succeed before the next step, because the archive needs the object file and the
  // program's link needs the archive.
  ASSERT_EQ(runTool({"gcc", "-c", dir / "mix.c", "-o", dir / "mix.o"}, dir / "log.txt"), 0);
  ASSERT_EQ(runTool({"ar", "rcs", dir / "libmix.a", dir / "mix.o"}, dir / "log.txt"), 0);
  RunResult r = compileAndRun(
      "extern \"mix\" double mix(int a, double b, int c, double d, int e, double f);\n"
      "extern \"mix\" int<64> scale(int<64> x, int by);\n"
      "void Main() { println(mix(1, 2.0, 3, 4.0, 5, 6.0), \" \", scale(21, 2)); }\n",
      {}, false, {"-L" + dir.path(), "-lmix"});
  // The compile error is asserted first, since the output means nothing if no program was built.
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.out, "1234.56 42\n");
}

TEST(HirCalls, DebugBuildsPrintTheSameOutput) {
  // The first source combines a method call, a loop with compound assignment and a caught throw: x
  // becomes 4 + 0 + 1 + 2 = 7, so 14 is printed. The second runs a spawned task and awaits it,
  // which puts debug code on a task's path as well.
  const char* sources[] = {
      "class P { int x; int Twice() { return x * 2; } }\n"
      "void Main() { P p = new P(); p.x = 4; for (int i = 0; i < 3; i++) { p.x += i; }\n"
      "try { throw p.Twice(); } catch (int e) { println(e); } }\n",
      "void Main() { var t = spawn { return 6 * 7; }; list<int> xs; xs.Add(await t); println(xs[0]); }\n",
  };
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    // The plain build is the reference, so no expected text is written down and a source can be
    // added without one.
    RunResult plain = compileAndRun(source);
    RunResult debug = compileAndRun(source, {}, true);
    ASSERT_EQ(plain.error, "");
    ASSERT_EQ(debug.error, "");
    EXPECT_EQ(debug.out, plain.out);
    EXPECT_EQ(debug.status, 0) << debug.err;
    // Equal output would also result if the debug flag had no effect, so the assembly must contain
    // the DbgEnter symbol to show that debug code was generated.
    EXPECT_NE(debug.asmText.find(symbolOf(Builtin::DbgEnter)), std::string::npos);
  }
}

}  // namespace
}  // namespace kvor::x64test
