// Whole programs through the HIR generator, linked with the runtime and run: function
// frames, parameters in registers and on the stack, receivers, returns, the entry
// function's start-up (program arguments) and the promotion of parameters.
#include "unit/x64/hir_run_support.h"

namespace kvor::x64test {
namespace {

TEST(HirFunctions, ProgramsPrintWhatTheyCompute) {
  const ProgramCase cases[] = {
      {"hello", "void Main() { println(\"hello\"); }\n", "hello\n"},
      {"six parameters mix registers and stack words",
       "int f(int a, double b, int c, double d, int e, double g) { return a + (int) b + c + (int) d + e + (int) g; }\n"
       "void Main() { println(f(1, 2.5, 3, 4.5, 5, 6.5)); }\n",
       "21\n"},
      {"method receiver and five parameters",
       "class C { int k; int m(int a, int b, int c, int d, int e) { return k + a + b + c + d + e; } }\n"
       "void Main() { C c = new C(); c.k = 100; println(c.m(1, 2, 3, 4, 5)); }\n",
       "115\n"},
      {"self tail call keeps every argument",
       "int<64> sum(int<64> n, int<64> acc) { if (n == 0) { return acc; } return sum(n - 1, acc + n); }\n"
       "void Main() { println(sum(100000, 0)); }\n",
       "5000050000\n"},
      {"float return through the return slot",
       "double half(int n) { if (n < 0) { return 0.0; } return n / 2.0; }\n"
       "void Main() { println(half(5), \" \", half(-1)); }\n",
       "2.5 0\n"},
      // A parameter that is incremented or compound-assigned is changed where it is read.
      {"incremented parameters",
       "int bump(int a, int b) { a++; ++a; a += 2; b -= 1; b *= 3; return a * 100 + b; }\n"
       "void Main() { println(bump(1, 4)); }\n",
       "509\n"},
      {"ref and out parameters see the caller's variable",
       "void twice(ref int x, out int y) { x = x * 2; y = x + 1; }\n"
       "void Main() { int a = 5; int b = 0; twice(ref a, out b); twice(ref a, out b); println(a, \" \", b); }\n",
       "20 21\n"},
      {"recursion", "int fib(int n) { if (n < 2) { return n; } return fib(n - 1) + fib(n - 2); }\n"
                    "void Main() { println(fib(20)); }\n",
       "6765\n"},
  };
  expectProgramCases(cases);
}

TEST(HirFunctions, ProgramArgumentsReachTheArgumentList) {
  RunResult r = compileAndRun(
      "void Main() { list<string> a = args(); println(a.Length, \" \", a[1], \" \", a[2]); }\n", {"alpha", "beta"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.out, "3 alpha beta\n");
}

TEST(HirFunctions, EntryFunctionShape) {
  std::string error;
  const std::string text = generateAsm("void Main() { }\n", error);
  ASSERT_EQ(error, "");
  const auto at = [&](const std::string& needle) { return text.find(needle); };
  ASSERT_NE(at(".globl main"), std::string::npos);
  // Start-up order: arguments, ABI check, then the body; shut-down ends with exit code 0.
  EXPECT_LT(at("call kvor_init_args"), at("call kvor_runtime_abi_version"));
  EXPECT_LT(at("call kvor_runtime_abi_version"), at("cmpq $100, %rax"));
  EXPECT_LT(at("cmpq $100, %rax"), at("call kvor_gc\n"));
  EXPECT_NE(at("call kvor_gc\naddq $32, %rsp\nxorl %eax, %eax\nleave\nret"), std::string::npos);
  // A program that starts no task does not join.
  EXPECT_EQ(at("kvor_join_tasks"), std::string::npos);
}

// Main joins the program's tasks wherever they start: in a function written before Main
// (its body is gone by then), in one written after it, or only in a lambda that nothing
// calls; with no spawn anywhere it does not join.
TEST(HirFunctions, EntryJoinsTasksStartedAnywhereInTheProgram) {
  struct Case {
    const char* what;
    const char* source;
    bool joins;
  };
  const Case cases[] = {
      {"spawn in Main", "void Main() { spawn { println(1); } }\n", true},
      {"spawn in a function before Main", "void work() { spawn { println(1); } }\nvoid Main() { work(); }\n", true},
      {"spawn in a function after Main", "void Main() { work(); }\nvoid work() { spawn { println(1); } }\n", true},
      {"async call in a function after Main",
       "void Main() { later(); }\nasync int tick() { return 1; }\nvoid later() { tick(); }\n", true},
      {"spawn in a lambda before Main that nothing calls",
       "void work() { var f = () => { spawn { println(1); } }; }\nvoid Main() { work(); }\n", true},
      {"no spawn", "int work(int a) { return a + 1; }\nvoid Main() { println(work(1)); }\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    const std::string text = generateAsm(c.source, error);
    ASSERT_EQ(error, "");
    const size_t entry = text.find("\nmain:\n");
    ASSERT_NE(entry, std::string::npos);
    const std::string mainText = text.substr(entry, text.find("\nret\n", entry) - entry);
    EXPECT_EQ(mainText.find("call kvor_join_tasks") != std::string::npos, c.joins) << mainText;
  }
}

TEST(HirFunctions, IncrementedParameterStaysInItsFrameSlot) {
  std::string error;
  const std::string text =
      generateAsm("int bump(int a, int b) { a++; return a + b; }\nvoid Main() { println(bump(1, 2)); }\n", error);
  ASSERT_EQ(error, "");
  const size_t start = text.find("_kvor_bump_2:");
  ASSERT_NE(start, std::string::npos);
  const std::string body = text.substr(start, text.find(".Lret__kvor_bump_2:", start) - start);
  // `a` is addressed by the increment, so only `b` takes a callee-saved register.
  EXPECT_NE(body.find("movq %rcx, -8(%rbp)"), std::string::npos) << body;
  EXPECT_NE(body.find("movq %rdx, %rbx"), std::string::npos) << body;
}

// With --debug the tables list `this` and each parameter once, and every variable they
// name lives in that frame slot (a debugger reads and writes it there), never in a
// callee-saved register.
TEST(HirFunctions, DebugBuildKeepsEveryListedVariableInItsSlot) {
  std::string error;
  const std::string text = generateAsm(
      "class C { int k; int add(int a, int b) { int s = a + b; return s + k; } }\n"
      "int fact(int n, int acc) { if (n <= 1) { return acc; } return fact(n - 1, acc * n); }\n"
      "void Main() { C c = new C(); println(fact(5, 1), \" \", c.add(1, 2)); }\n",
      error, true);
  ASSERT_EQ(error, "");
  auto count = [&](const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  };
  for (const char* name : {"\"n\"", "\"acc\"", "\"this\"", "\"a\"", "\"b\"", "\"s\""}) {
    EXPECT_EQ(count(std::string(".asciz ") + name), 1u) << name;
  }
  const size_t start = text.find("_kvor_fact_2:");
  ASSERT_NE(start, std::string::npos);
  const std::string body = text.substr(start, text.find("ret\n", start) - start);
  EXPECT_NE(body.find("movq %rcx, -8(%rbp)"), std::string::npos) << body;
  EXPECT_NE(body.find("movq %rdx, -16(%rbp)"), std::string::npos) << body;
  for (const char* reg : {"%rbx", "%r13", "%r14", "%r15"}) EXPECT_EQ(text.find(reg), std::string::npos) << reg;
  RunResult r = compileAndRun(
      "int fact(int n, int acc) { if (n <= 1) { return acc; } return fact(n - 1, acc * n); }\n"
      "void Main() { println(fact(5, 1)); }\n",
      {}, true);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.out, "120\n");
}

}  // namespace
}  // namespace kvor::x64test
