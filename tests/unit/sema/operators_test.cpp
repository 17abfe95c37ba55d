// Operators, casts and aggregate literals, including the concatenation rewrite.
#include "sema2_cases.h"

namespace kvor {
namespace {

using sematest::expectCases;

TEST(Operators, BinaryUnaryTernaryCast) {
  // The rows separate operators that look alike: strings can be joined with `+` but not ordered
  // with `<`, and a shift needs an integer on its right side as well. Conditions and logical
  // operators take bool only, with no conversion from int. Joining text accepts the listed scalar
  // types beside a string, so a list is refused.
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
       "concatenação aceita apenas int, uint, float, bool ou char ao lado de string"},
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

// An integer wider than 64 bits is one word on every code path: it is held, copied,
// compared and printed, and any expression that would compute a new value of it is
// refused at its line, naming the type.
TEST(Operators, WideIntegersAreHeldNotComputed) {
  const std::string refused = "cálculo com inteiros de mais de 64 bits não é suportado (int<128>): o tipo pode "
                              "guardar, copiar, comparar e imprimir valores, não calculá-los";
  // The source spells this type `u64<256>`, but the message gives it as `uint<256>`.
  const std::string refusedUnsigned = "cálculo com inteiros de mais de 64 bits não é suportado (uint<256>): o tipo "
                                      "pode guardar, copiar, comparar e imprimir valores, não calculá-los";
  // The body is left open, so each row that uses this prefix must supply the closing brace.
  const std::string decl = "void Main() { int<128> b = 1; int<128> c = b; ";
  // One wide operand is enough for a refusal, as `x + b` with a plain int on the left shows. Plain
  // initialization from a narrower int is allowed, yet an explicit cast into the wide type counts
  // as computing and is refused. Signedness still matters: u64 goes into `u64<128>` but not into
  // `int<128>`. The last row guards the boundary, since `a << 62` on `int<64>` must stay legal.
  expectCases({
      {"held, copied, compared, printed", decl + "int x = 3; int<128> d = x; bool e = b == c && d > 0; println(b); }",
       ""},
      {"a field", "class H { int<128> big; }\nvoid Main() { H h = new H(); h.big = 5; int<128> v = h.big; }", ""},
      {"shift", decl + "b = b << 70; }", refused},
      {"product", decl + "var p = b * b; }", refused},
      {"sum with a narrower int", "void Main() { int<128> b = 1; int x = 2; var s = x + b; }", refused},
      {"bitwise", decl + "var m = b & c; }", refused},
      {"negation", decl + "var n = -b; }", refused},
      {"complement", decl + "var n = ~b; }", refused},
      {"increment", decl + "b++; }", refused},
      {"compound assignment", decl + "b *= 2; }", refused},
      {"cast into the type", "void Main() { int x = 2; var w = (int<128>)x; }", refused},
      {"unsigned", "void Main() { u64<256> u = 1; u = u + 1; }", refusedUnsigned},
      {"u64 into a signed wide int", "void Main() { u64 u = 1; int<128> w = u; }",
       "tipo incompatível na inicialização de 'w'"},
      {"64-bit arithmetic stays", "void Main() { int<64> a = 1; a = a << 62; u64 u = 1; u64<128> w = u; }", ""},
  });
}

// The wider branch decides a numeric ternary, whichever side it is on.
TEST(Operators, TernaryTakesTheWiderBranch) {
  // The wider operand is on the right, so a checker that simply kept the type of the first branch
  // would give int and fail here.
  auto a = sematest::run("void Main() { bool c = true; var x = c ? 1 : 2.5; }");
  ASSERT_EQ(sematest::errorText(a), "");
  auto& main = static_cast<FunctionDecl&>(*a.program->decls[0]);
  auto& decl = static_cast<StmtVarDecl&>(*main.body->stmts[1]);
  EXPECT_EQ(decl.decls[0]->type.kind, TypeKind::Float);
}

TEST(Operators, ConcatenationWrapsTheNonStringSide) {
  // The number is on the left, so the test fails if only the right operand is converted.
  auto a = sematest::run("void Main() { string s = 1 + \"a\"; }");
  ASSERT_EQ(sematest::errorText(a), "");
  auto& main = static_cast<FunctionDecl&>(*a.program->decls[0]);
  auto& bin = static_cast<BinaryExpr&>(*static_cast<StmtVarDecl&>(*main.body->stmts[0]).decls[0]->init);
  // This has to stop the test on a mismatch, because the cast to CallExpr on the next line is
  // unchecked.
  ASSERT_EQ(bin.lhs->kind, ExprKind::Call);
  EXPECT_TRUE(static_cast<CallExpr&>(*bin.lhs).isToStr);
  // The side that is already a string stays a literal, with no conversion call around it.
  EXPECT_EQ(bin.rhs->kind, ExprKind::StringLit);
  EXPECT_EQ(bin.type.kind, TypeKind::String);
}

}  // namespace
}  // namespace kvor
