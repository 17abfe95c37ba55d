// Expression checking through whole programs: literals, identifiers, captures, this,
// spawn expressions and await, with the exact error texts.
#include "sema2_cases.h"

namespace kvor {
namespace {

using sematest::expectCases;
using sematest::run;

// Whole programs are checked and compared with exact messages, where an empty text means the
// program must be accepted. Refused and accepted forms stand side by side, so a message that
// suggests a way out is backed by a row that uses it. The later tests walk from the program's
// declarations down to the lambda or spawn node and read the capture list that the check stored
// there.
TEST(ExprCheck, IdentifiersAndCaptures) {
  expectCases({
      {"unknown name", "void Main() { int x = y; }", "símbolo desconhecido 'y'"},
      {"local read", "void Main() { int y = 1; int x = y; }", ""},
      {"lambda captures array", "void Main() { int[3] a = {1, 2, 3}; var f = () => a[0]; }",
       "lambda não captura array local 'a' (env de 8 bytes/slot); use um array global ou uma list"},
      {"lambda captures heap array", "void Main() { heap int[3] a; var f = () => a[0]; }",
       "lambda não captura array local 'a' (env de 8 bytes/slot); use um array global ou uma list"},
      // What the hint suggests compiles.
      {"lambda reads global array and captured list",
       "int[3] g;\nvoid Main() { list<int> xs = new list<int>(); func<int, int> f = (int i) => g[i] + xs[0]; }", ""},
      {"spawn cannot capture this",
       "class C { int v; void m() { spawn { int k = v; } } }\nvoid Main() { }",
       "'spawn' não captura 'this'; use uma variável global"},
      {"this outside method", "void Main() { var t = this; }", "'this' usado fora de método de instância"},
      {"spawn expression without return", "void Main() { var t = spawn { int k = 1; }; }",
       "'spawn' como expressão precisa de um 'return <valor>;' no corpo (use 'spawn' de instrução para tarefa sem "
       "payload)"},
      {"spawn expression and await", "void Main() { var t = spawn { return 1; }; int v = await t; }", ""},
      {"await on int", "void Main() { int x = 1; int y = await x; }",
       "'await' espera uma expressão do tipo 'task<T>' (ou ch.Receive())"},
  });
}

}  // namespace
}  // namespace kvor

namespace kvor {
namespace {

TEST(ExprCheck, SpawnCapturesAndMoves) {
  // A plain local may be captured by a task, but an arena local may not, since its storage ends
  // with the frame while the task can run later. parallel foreach is stricter and refuses even the
  // plain int k of the enclosing function.
  sematest::expectCases({
      {"spawn captures a local",
       "void Main() { int n = 2; var t = spawn { return n + 1; }; int r = await t; }", ""},
      {"arena local captured",
       "void Main() { arena int n = 2; spawn { int k = n; } }",
       "FRAME ESCAPE: 'n' tem política 'arena' (vida útil do frame da função) e não pode ser capturada por "
       "'spawn'/'parallel' — a task pode rodar depois do retorno; use 'heap'/'shared'"},
      {"parallel foreach reads an outer local",
       "int[4] data;\nvoid Main() { int k = 1; parallel foreach (int x in data) { int y = k; } }",
       "'parallel foreach' não acessa variáveis locais do escopo externo; use globais (ou "
       "'threadlocal'/'atomic')"},
  });
}

TEST(ExprCheck, CapturesAreRecordedOnce) {
  auto a = sematest::run("void Main() { int n = 2; var f = () => n + n; }");
  ASSERT_EQ(sematest::errorText(a), "");
  // Main is the only declaration and f its second statement, after n. The casts are unchecked, so
  // these indices must follow changes to the source text.
  auto& main = static_cast<FunctionDecl&>(*a.program->decls[0]);
  auto& decl = static_cast<StmtVarDecl&>(*main.body->stmts[1]);
  auto& lambda = static_cast<LambdaExpr&>(*decl.decls[0]->init);
  // n is read twice in the lambda body but must take one slot. The size is asserted first because
  // the next line indexes the list.
  ASSERT_EQ(lambda.captures.size(), 1u);
  EXPECT_EQ(lambda.captures[0].name, "n");
}

}  // namespace
}  // namespace kvor

namespace kvor {
namespace {

// After a nested spawn expression ends, the outer task body still captures its outer
// locals.
TEST(ExprCheck, NestedSpawnKeepsTheOuterCaptureBase) {
  // The inner spawn expression ends before mid and k are declared. If the check did not return to
  // the outer task's own base, the later read of outer could be missed, or mid, a local of that
  // task, could be taken for a capture. Exactly one capture is therefore expected.
  auto a = sematest::run(
      "void Main() { int outer = 1; spawn { var t = spawn { return 2; }; int mid = 3; int k = outer + mid; } }");
  ASSERT_EQ(sematest::errorText(a), "");
  auto& main = static_cast<FunctionDecl&>(*a.program->decls[0]);
  auto& st = static_cast<SpawnStmt&>(*main.body->stmts[1]);
  ASSERT_EQ(st.captures.size(), 1u);
  EXPECT_EQ(st.captures[0].name, "outer");
}

}  // namespace
}  // namespace kvor
