// Function checking: parameter defaults, extern (FFI) rules, contracts and written-back
// signatures.
#include "sema_test_support.h"

namespace kvor {
namespace {

using sematest::errorText;
using sematest::run;

// One table drives the rules for parameter defaults, extern signatures and contracts, and the
// tests after it read what the check leaves in the program and in the Checker: link libraries,
// resolved types and the per-function state. They rely on run handing back both the program and
// the Checker after the analysis has ended, so whatever is still set then was not restored.
TEST(FunctionChecking, ParameterAndExternRules) {
  struct Case {
    const char* source;
    const char* message;  // "" when accepted
  };
  // -1 counts as a literal while 1 + 1 does not, so defaults are judged by their form and not by
  // whether they could be folded. An int literal fits a float parameter but 1.5 does not fit an
  // int. In ensure, result names the returned value, so a void function has no such symbol.
  const Case cases[] = {
      {"void f(int a = -1) { }", ""},
      {"void f(int a = 1 + 1) { }", "valor padrão de 'a' deve ser um literal (constante de compilação)"},
      {"void f(list<int> a = null) { }", "valor padrão de 'a' só pode ser null para parâmetros de referência"},
      {"class K { }\nvoid f(K a = null) { }", ""},
      {"void f(int a = 1.5) { }", "valor padrão de 'a' incompatível com o tipo do parâmetro"},
      {"void f(float a = 1) { }", ""},
      {"void f(ref int a = 1) { }", "parâmetro 'a' com 'ref/out/in' não pode ter valor padrão"},
      {"void f(int a = 1, int b) { }", "parâmetro sem valor padrão 'b' não pode vir depois de parâmetro opcional"},
      {"async void f(ref int a) { }",
       "parâmetro 'a' com 'ref/out/in' em função 'async' não é suportado (ambiente de execução assíncrono copia "
       "parâmetros por valor)"},
      {"void f(int a, int a) { }", ""},
      {"void f(int a) { int a = 1; }", ""},
      {"void f() { int x = 1; int x = 2; }", "variável 'x' já declarada neste escopo"},
      {"extern \"c\" int puts(string s);", ""},
      {"extern \"c\" int f(list<int> xs);",
       "parâmetro 'xs' de extern 'f' tem tipo não suportado no FFI (use int/float/double/bool/char/string/ptr)"},
      {"extern \"c\" list<int> f();",
       "tipo de retorno de extern 'f' não suportado no FFI (use int/float/double/bool/char/string/ptr/void)"},
      {"extern \"c\" int f(ref int a);", "parâmetro 'a' de extern não pode ser ref/out/in"},
      {"extern \"c\" int f(int a = 1);", "parâmetro 'a' de extern não pode ter valor padrão"},
      {"int f(int a) require a > 0 { return a; }", ""},
      {"int f(int a) require a { return a; }", "require exige condição bool"},
      {"int f(int a) ensure result > 0 { return a; }", ""},
      {"void f(int a) ensure result > 0 { }", "símbolo desconhecido 'result'"},
      {"int f(int a) ensure a + 1 { return a; }", "ensure exige condição bool"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorText(run(c.source)), c.message) << c.source;
}

TEST(FunctionChecking, ExternLibrariesAreListedOnce) {
  // m is named twice and c once, and exit names no library. The list keeps the order of first use,
  // so m comes before c, and the extern without a library adds no entry.
  auto a = run(
      "extern \"m\" double cos(double x);\nextern \"m\" double sin(double x);\nextern \"c\" int puts(string s);\n"
      "extern exit(int code);\n");
  ASSERT_EQ(a.error, "");
  EXPECT_EQ(a.sema->linkLibraries, (std::vector<std::string>{"m", "c"}));
  // The program node holds the same list as the Checker, so the two must stay in step.
  EXPECT_EQ(a.program->linkLibs, (std::vector<std::string>{"m", "c"}));
}

TEST(FunctionChecking, ResolvedSignaturesAreWrittenBack) {
  auto a = run("class Pt { }\nPt make(Pt p, int n) { return p; }\nclass C { int M() { return 1; } static int S() { return 2; } }\n");
  ASSERT_EQ(a.error, "");
  for (const auto& entry : a.sema->functions) {
    if (entry.decl->name == "make") {
      // The source writes the short name Pt. The check stores the qualified type in the
      // declaration itself, so later readers need not resolve it again.
      EXPECT_EQ(entry.decl->returnType.name, "main.Pt");
      EXPECT_EQ(entry.decl->params[0]->type.name, "main.Pt");
    }
  }
  // After the run no function is current, and only the outermost scope is left, so each scope that
  // was opened has been closed again.
  EXPECT_EQ(a.sema->currentFunction, nullptr);
  EXPECT_EQ(a.sema->scopes.size(), 1u);
}

// Every lambda, task body, lock and loop puts back what it changed of the function's
// state: after a program that nests them all, nothing of their context is left.
TEST(FunctionChecking, NestedBodiesLeaveNoContextBehind) {
  // The nesting is chosen to cross contexts: a loop in a lambda in a lock, a lambda in a spawn
  // expression, a loop in a spawn statement, and two parallel branches. A construct that restored
  // the wrong outer value would show up below.
  auto a = run(
      "class L { }\n"
      "shared int g;\n"
      "void Main() {\n"
      "  L l = new L();\n"
      "  lock (l) { var f = (int x) => { while (x > 0) { x = x - 1; } return x; }; g = f(2); }\n"
      "  task<int> t = spawn { var h = () => { return 1; }; return h(); };\n"
      "  spawn { for (int i = 0; i < 2; i++) { g = i; } }\n"
      "  parallel { { g = 1; } { g = 2; } }\n"
      "}\n");
  ASSERT_EQ(a.error, "");
  // The state is read after the whole program was checked. A depth left above 0 would make later
  // code look as if it were still inside a lock, loop, task or lambda, and a pointer left set
  // would still refer to a body that is finished.
  const FunctionCheckState& state = a.sema->functionState();
  EXPECT_EQ(state.lockDepth, 0);
  EXPECT_EQ(state.innermostLock.target, "");
  EXPECT_EQ(state.loopDepth, 0);
  EXPECT_EQ(state.spawnDepth, 0);
  EXPECT_EQ(state.taskBodyDepth, 0);
  EXPECT_EQ(state.spawnCaptures, nullptr);
  EXPECT_EQ(state.spawnPayload.type, nullptr);
  EXPECT_TRUE(state.parallelBranch.empty());
  EXPECT_TRUE(state.parallelDecls.empty());
  EXPECT_EQ(state.lambdaDepth, 0);
  EXPECT_EQ(state.lambdaBody.returnType, nullptr);
  EXPECT_EQ(state.lambdaBody.captures, nullptr);
  EXPECT_TRUE(state.catchTypes.empty());
}

TEST(FunctionChecking, StaticMethodsHaveNoThis) {
  // The bodies are the same and only static differs, so the second failure comes from the missing
  // instance.
  EXPECT_EQ(run("class C { int x; int M() { return this.x; } }").error, "");
  EXPECT_NE(run("class C { int x; static int S() { return this.x; } }").error, "");
}

// Main's result is the program's exit status: void or a signed integer, nothing else.
TEST(FunctionChecking, MainReturnsVoidOrAnExitStatus) {
  // Signed integers pass at any width tried here, 8, 32 and 64 bits, also with wrap. Unsigned ones
  // are refused even though their values could fit a status.
  const struct {
    const char* type;
    const char* body;
    bool taken;
  } results[] = {
      {"void", "", true},
      {"int", "return 7;", true},
      {"int<64>", "return 7;", true},
      {"int<8, wrap>", "return 7;", true},
      {"u8", "return 7;", false},
      {"u32", "return 7;", false},
      {"bool", "return true;", false},
      {"string", "return \"x\";", false},
      {"double", "return 1.5;", false},
      {"list<int>", "return null;", false},
      {"option<int>", "return None;", false},
  };
  for (const auto& r : results) {
    SCOPED_TRACE(r.type);
    const std::string source = std::string(r.type) + " Main() { " + r.body + " }";
    const auto a = run(source);
    if (r.taken) {
      EXPECT_EQ(a.error, "");
    } else {
      // Only the start of the message is searched for, because it ends with the refused type,
      // which differs per row, and is preceded by the location.
      EXPECT_NE(a.error.find("'Main' retorna 'void' ou 'int' (o status de saída do programa, de 0 a 255), não '"),
                std::string::npos)
          << a.error;
    }
  }
  // A method named Main is no entry point.
  EXPECT_EQ(run("class C { string Main() { return \"x\"; } }\nvoid Main() { }").error, "");
}

}  // namespace
}  // namespace kvor
