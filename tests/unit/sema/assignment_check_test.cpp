// Assignment, object creation and array initializers.
#include "sema2_cases.h"

namespace kvor {
namespace {

using sematest::expectCases;

TEST(AssignmentCheck, Assignments) {
  expectCases({
      {"bad target", "void Main() { 1 = 2; }", "alvo de atribuição deve ser variável, campo ou elemento de array"},
      {"incompatible", "void Main() { int x = 0; x = \"a\"; }",
       "atribuição de tipo incompatível: o destino é 'int', o valor é 'string'"},
      {"compound on string", "void Main() { string s = \"a\"; s += \"b\"; }", "atribuição composta exige números"},
      {"out assigned", "void f(out int r) { r = 1; }\nvoid Main() { }", ""},
      {"list from literal", "void Main() { list<int> xs; xs = {\"a\"}; }",
       "atribuição de tipo incompatível: o destino é 'int', o valor é 'string'"},
      {"list from int literal", "void Main() { list<int> xs; xs = {1, 2}; }", ""},
      {"array init count", "void Main() { int[4] a = {1, 2, 3}; }", "array espera 4 elemento(s), obteve 3"},
      {"array init element", "void Main() { int[2] a = {1, \"x\"}; }", "elemento de tipo incompatível no array"},
  });
}

TEST(AssignmentCheck, NewExpressions) {
  expectCases({
      {"list two args", "void Main() { list<int> xs = new list<int>(1, 2); }",
       "new list<T>(cap) aceita no máximo 1 argumento (a capacidade)"},
      {"channel capacity zero", "void Main() { channel<int> ch = new channel<int>(0); }",
       "capacidade do channel deve ser um literal inteiro > 0"},
      {"interface", "interface I { void m(); }\nvoid Main() { var i = new I(); }",
       "interface 'main.I' não pode ser instanciada com new"},
      {"no constructor with args", "class C { }\nvoid Main() { C c = new C(1); }", "'main.C' não possui construtor com argumentos"},
      {"arity list", "class C { C(int a) { } C(int a, int b = 1, int c = 2) { } }\nvoid Main() { C c = new C(1, 2, 3, 4); }",
       "construtor de 'main.C' não aceita 4 argumento(s) (aridades: 1 a 1, 1 a 3)"},
      {"named unknown", "class C { C(int a, int b) { } }\nvoid Main() { C c = new C(a: 1, z: 2); }",
       "parâmetro 'z' não existe no construtor de 'main.C'"},
      {"named mixed", "class C { C(int a, int b) { } }\nvoid Main() { C c = new C(a: 1, 2); }",
       "misturou argumentos nomeados e posicionais em 'main.C'"},
      {"generic template", "class Box<T> { T v; }\nvoid Main() { var b = new Box(); }",
       "'Box' é classe genérica: use 'new Box<Tipo>(...)' com os argumentos de tipo"},
  });
}

TEST(AssignmentCheck, NamedArgumentsAreReordered) {
  auto a = sematest::run("class C { C(int a, string b) { } }\nvoid Main() { C c = new C(b: \"x\", a: 1); }");
  ASSERT_EQ(sematest::errorText(a), "");
  auto& main = static_cast<FunctionDecl&>(*a.program->decls[1]);
  auto& n = static_cast<NewExpr&>(*static_cast<StmtVarDecl&>(*main.body->stmts[0]).decls[0]->init);
  ASSERT_EQ(n.args.size(), 2u);
  EXPECT_EQ(n.args[0]->kind, ExprKind::IntLit);
  EXPECT_EQ(n.args[1]->kind, ExprKind::StringLit);
  EXPECT_NE(n.ctorDecl, nullptr);
}

}  // namespace
}  // namespace kvor

namespace kvor {
namespace {

TEST(AssignmentCheck, PropertiesAtomicsOutAndMoves) {
  sematest::expectCases({
      {"read-only property", "class C { int P { get { return 1; } } }\nvoid Main() { C c = new C(); c.P = 2; }",
       "propriedade 'P' não possui 'set' (somente leitura)"},
      {"compound on property",
       "class C { int v; int P { get { return v; } set { v = value; } } }\nvoid Main() { C c = new C(); c.P += 2; }",
       "atribuição composta a propriedade não suportada; use 'P = P ...'"},
      {"write-only property read",
       "class C { int v; int P { set { v = value; } } }\nvoid Main() { C c = new C(); int x = c.P; }",
       "propriedade 'P' não possui 'get' (somente escrita)"},
      {"atomic multiply", "class C { atomic int n; }\nvoid Main() { C c = new C(); c.n *= 2; }",
       "atomic suporta apenas '=', '+=' e '-=' (para as demais, use 'lock')"},
      {"atomic add", "class C { atomic int n; }\nvoid Main() { C c = new C(); c.n += 2; }", ""},
      {"out read before assignment", "void f(out int r) { int x = r; r = 1; }\nvoid Main() { }",
       "leitura do parâmetro 'out' 'r' antes de atribuição definida (atribua 'r' antes de ler)"},
      {"use after move",
       "class C { }\nvoid Main() { heap C a = new C(); heap C b = new C(); b = a; C d = a; }",
       "USE AFTER MOVE: 'a' teve sua posse transferida e não pode mais ser usada"},
      {"channel payload not sendable", "class C { }\nvoid Main() { channel<C> ch = new channel<C>(); }",
       "CHANNEL SENDABLE: canal transporta 'main.C' entre threads — use um tipo escalar/string ou derive 'Sendable' "
       "na declaração da classe"},
  });
}

}  // namespace
}  // namespace kvor
