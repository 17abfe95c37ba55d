// Operators, casts and aggregate literals, including the concatenation rewrite.
#include "sema2_cases.h"

namespace kvor {
namespace {

using sematest::expectCases;

TEST(Operators, BinaryUnaryTernaryCast) {
  expectCases({
      {"arithmetic on bool", "void Main() { int x = 1 + true; }", "operador aritmético exige números"},
      {"bitwise on float", "void Main() { var x = 1.5 & 2; }", "operador bit a bit exige inteiros"},
      {"bitwise xor on float", "void Main() { float a = 1.0; var x = a ^ a; }", "operador bit a bit exige inteiros"},
      {"bitwise on ints", "void Main() { int x = 6 & 3 | 1 ^ 2; }", ""},
      {"strings ordered", "void Main() { bool b = \"a\" < \"b\"; }", "comparação exige números"},
      {"logical on int", "void Main() { bool b = 1 && true; }", "operador lógico exige bool"},
      {"shift by float", "void Main() { int x = 1 << 1.5; }", "deslocamento exige inteiros"},
      {"compare mismatch", "void Main() { bool b = 1 == \"a\"; }", "tipos incompatíveis na comparação"},
      {"concat list", "void Main() { list<int> xs; string s = \"a\" + xs; }",
       "concatenação aceita apenas int, uint, float, bool ou char ao lado de string (M5)"},
      {"negate string", "void Main() { var s = -\"a\"; }", "negação exige número"},
      {"not int", "void Main() { var b = !1; }", "'!' exige bool"},
      {"increment literal", "void Main() { 1++; }", "++/-- exige lvalue"},
      {"ternary cond", "void Main() { int x = 1 ? 2 : 3; }", "condição do ternário deve ser bool"},
      {"ternary mismatch", "void Main() { var x = true ? 1 : \"a\"; }", "tipos incompatíveis no ternário"},
      {"cast bool to string", "void Main() { string s = (string)true; }", "cast inválido entre estes tipos"},
      {"cast payload enum", "enum E { A(int v), B }\nvoid Main() { E e = E.B; int i = (int)e; }",
       "cast de enum com dados para inteiro não suportado; use match"},
      {"array literal mixed", "void Main() { var a = {1, \"x\"}; }", "elementos do array literal com tipos incompatíveis"},
  });
}

// The wider branch decides a numeric ternary, whichever side it is on.
TEST(Operators, TernaryTakesTheWiderBranch) {
  auto a = sematest::run("void Main() { bool c = true; var x = c ? 1 : 2.5; }");
  ASSERT_EQ(sematest::errorText(a), "");
  auto& main = static_cast<FunctionDecl&>(*a.program->decls[0]);
  auto& decl = static_cast<StmtVarDecl&>(*main.body->stmts[1]);
  EXPECT_EQ(decl.decls[0]->type.kind, TypeKind::Float);
}

TEST(Operators, ConcatenationWrapsTheNonStringSide) {
  auto a = sematest::run("void Main() { string s = 1 + \"a\"; }");
  ASSERT_EQ(sematest::errorText(a), "");
  auto& main = static_cast<FunctionDecl&>(*a.program->decls[0]);
  auto& bin = static_cast<BinaryExpr&>(*static_cast<StmtVarDecl&>(*main.body->stmts[0]).decls[0]->init);
  ASSERT_EQ(bin.lhs->kind, ExprKind::Call);
  EXPECT_TRUE(static_cast<CallExpr&>(*bin.lhs).isToStr);
  EXPECT_EQ(bin.rhs->kind, ExprKind::StringLit);
  EXPECT_EQ(bin.type.kind, TypeKind::String);
}

}  // namespace
}  // namespace kvor
