// Whole programs through the HIR generator, linked with the runtime and run: function
// frames, parameters in registers and on the stack, receivers, returns, the entry
// function's start-up (program arguments) and the promotion of parameters.
#include <algorithm>
#include <map>
#include <set>

#include "middle/runtime_abi.h"
#include "unit/x64/asm_reading.h"
#include "unit/x64/hir_run_support.h"
#include "unit/x64/runtime_calls.h"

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

// Start-up: the program's arguments are taken, then the runtime's ABI version is
// compared with the one the code was generated for, then the body runs; the collector
// runs last. (Exit status 0 is every golden's default expectation.)
TEST(HirFunctions, EntryFunctionStartsUpInOrder) {
  std::string error;
  const std::string text = generateAsm("void Main() { println(1); }\n", error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(functionSymbolOf(text, "Main"), "main");
  auto code = functionCode(text, "main");
  // Up to the return: the cold paths are written after it.
  code.erase(std::find_if(code.begin(), code.end(), [](const Instruction& i) { return i.mnemonic == "ret"; }),
             code.end());
  const size_t args = findCall(code, symbolOf(Builtin::InitArgs));
  const size_t version = findCall(code, symbolOf(Builtin::RuntimeAbiVersion));
  ASSERT_LT(version, code.size());
  EXPECT_LT(args, version);
  // The version the runtime returns is the next thing compared, with this build's.
  const auto compare = std::find_if(code.begin() + static_cast<std::ptrdiff_t>(version), code.end(),
                                    [](const Instruction& i) { return i.mnemonic.rfind("cmp", 0) == 0; });
  ASSERT_NE(compare, code.end());
  EXPECT_EQ(compare->operands, (std::vector<std::string>{"$" + std::to_string(kRuntimeAbiVersion), "%rax"}));
  const std::vector<std::string> calls = callTargets(code);
  const auto body = std::find_if(calls.begin(), calls.end(),
                                 [](const std::string& t) { return t.find("println") != std::string::npos ||
                                                                   t.find("print") != std::string::npos; });
  EXPECT_NE(body, calls.end());
  EXPECT_LT(
      static_cast<size_t>(std::find(calls.begin(), calls.end(), symbolOf(Builtin::RuntimeAbiVersion)) - calls.begin()),
      static_cast<size_t>(body - calls.begin()));
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), symbolOf(Builtin::GcCollect));
  // A program that starts no task does not join.
  EXPECT_EQ(countCalls(code, symbolOf(Builtin::JoinTasks)), 0u);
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
    const auto code = functionCode(text, "main");
    ASSERT_FALSE(code.empty());
    EXPECT_EQ(countCalls(code, symbolOf(Builtin::JoinTasks)), c.joins ? 1u : 0u);
  }
}

// The registers a function saves for its caller (Microsoft convention).
bool calleeSaved(const std::string& reg) {
  static const std::set<std::string> saved = {"%rbx", "%rsi", "%rdi", "%r12", "%r13", "%r14", "%r15"};
  return saved.count(reg) != 0;
}

// Where each argument register goes on entry: "slot" for a frame slot, the register's
// name for a callee-saved register; a register not stored before the body has no entry.
std::map<std::string, std::string> parameterHomes(const std::vector<Instruction>& code) {
  std::map<std::string, std::string> homes;
  for (size_t i = 1; i < code.size(); ++i) {  // after the entry label, up to the body
    const Instruction& ins = code[i];
    if (ins.isLabel) break;
    if (ins.mnemonic != "movq" || ins.operands.size() != 2) continue;
    const std::string& from = ins.operands[0];
    if (from != "%rcx" && from != "%rdx" && from != "%r8" && from != "%r9") continue;
    if (homes.count(from)) continue;
    if (frameOffset(ins.operands[1])) homes[from] = "slot";
    else if (calleeSaved(ins.operands[1])) homes[from] = ins.operands[1];
  }
  return homes;
}

// A parameter the body increments is addressed, so it stays in its frame slot; the other
// one is promoted to a callee-saved register.
TEST(HirFunctions, IncrementedParameterStaysInItsFrameSlot) {
  std::string error;
  const std::string text =
      generateAsm("int bump(int a, int b) { a++; return a + b; }\nvoid Main() { println(bump(1, 2)); }\n", error);
  ASSERT_EQ(error, "");
  const auto homes = parameterHomes(functionCode(text, functionSymbolOf(text, "bump")));
  ASSERT_TRUE(homes.count("%rcx") && homes.count("%rdx"));
  EXPECT_EQ(homes.at("%rcx"), "slot");
  EXPECT_TRUE(calleeSaved(homes.at("%rdx"))) << homes.at("%rdx");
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
  const auto homes = parameterHomes(functionCode(text, functionSymbolOf(text, "fact")));
  EXPECT_EQ(homes, (std::map<std::string, std::string>{{"%rcx", "slot"}, {"%rdx", "slot"}}));
  for (const Instruction& ins : instructions(text)) {
    for (const std::string& operand : ins.operands) {
      for (const char* reg : {"%rbx", "%r13", "%r14", "%r15"}) {
        EXPECT_EQ(operand.find(reg), std::string::npos) << ins.mnemonic << " " << operand;
      }
    }
  }
  RunResult r = compileAndRun(
      "int fact(int n, int acc) { if (n <= 1) { return acc; } return fact(n - 1, acc * n); }\n"
      "void Main() { println(fact(5, 1)); }\n",
      {}, true);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.out, "120\n");
}

}  // namespace
}  // namespace kvor::x64test
