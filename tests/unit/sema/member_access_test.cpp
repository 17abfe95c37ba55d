// Member access and indexing: fields, properties, enum variants, Length, module members,
// option/result/task members and the error texts.
#include "sema2_cases.h"

namespace kvor {
namespace {

using sematest::expectCases;

TEST(MemberAccess, Cases) {
  // Several rows mark limits that are easy to assume away: `Length` works on an array but not on a
  // string, and a map cannot be indexed with brackets. In the private-field row the field is
  // declared in A, but the message names `main.B`, the type of the `this` through which it was
  // reached.
  expectCases({
      {"field", "class P { int x; }\nvoid Main() { P p = new P(); int v = p.x; }", ""},
      {"missing member", "class P { }\nvoid Main() { P p = new P(); int v = p.y; }", "membro 'y' não existe em 'main.P'"},
      {"private field from subclass",
       "class A { private int x; }\nclass B : A { int g() { return this.x; } }\nvoid Main() { }",
       "campo 'x' de 'main.B' não é acessível aqui (privado)"},
      {"actor field from outside", "actor Acc { int total; }\nvoid Main() { Acc a = new Acc(); int t = a.total; }",
       "campo do actor 'main.Acc' só é acessível de dentro do actor (use método)"},
      {"string length", "void Main() { string s = \"a\"; int n = s.Length; }", "acesso a membro em tipo não-classe"},
      {"array length", "void Main() { int[5] a; int n = a.Length; }", ""},
      {"map index", "void Main() { map<string, int> m; int v = m[\"a\"]; }", "indexação exige um array ou list"},
      {"unknown variant", "enum E { A }\nvoid Main() { var e = E.B; }", "variante 'B' não existe no enum 'main.E'"},
      {"option member", "void Main() { option<int> o = None; bool b = o.HasValue; int v = o.Value; }", ""},
      {"bad option member", "void Main() { option<int> o = None; var b = o.Count; }",
       "options possuem apenas os membros 'HasValue', 'IsSome', 'IsNone' e 'Value'"},
      {"IsCancelled write", "void Main() { Task.IsCancelled = 1; }", "Task.IsCancelled é somente leitura"},
      {"string index type", "void Main() { string s = \"ab\"; char c = s[\"x\"]; }", "índice de string deve ser inteiro"},
  });
}

TEST(MemberAccess, AnnotationsAreWritten) {
  // Main has three statements, and the test reads the initializers of the second and third, `n`
  // and `e`, at indexes 1 and 2.
  auto a = sematest::run("enum E { A = 3, B }\nvoid Main() { int[5] xs; int n = xs.Length; var e = E.B; }");
  ASSERT_EQ(sematest::errorText(a), "");
  auto& main = static_cast<FunctionDecl&>(*a.program->decls[1]);
  auto& len = static_cast<MemberExpr&>(*static_cast<StmtVarDecl&>(*main.body->stmts[1]).decls[0]->init);
  EXPECT_TRUE(len.isArrayLength);
  // The value comes from the type `int[5]`, so the checker records the length as a constant on the
  // expression.
  EXPECT_EQ(len.constValue, 5);
  // Whole types are compared, including the second argument: the length carries 32 here, while the
  // enum constant below carries 0.
  EXPECT_EQ(len.type, Type(TypeKind::Int, 32));
  auto& variant = static_cast<MemberExpr&>(*static_cast<StmtVarDecl&>(*main.body->stmts[2]).decls[0]->init);
  EXPECT_TRUE(variant.isEnumConst);
  // B has no value of its own and follows `A = 3`, which gives 4.
  EXPECT_EQ(variant.constValue, 4);
  EXPECT_EQ(variant.type, Type(TypeKind::Int, 0));
  // E has no variant with data, so its variants are plain integer constants and neither of the
  // cell flags may be set.
  EXPECT_FALSE(variant.isPayloadVariant);
  EXPECT_FALSE(variant.isVariantValue);
}

// A variant of an enum that has payload variants is a cell value: both variant flags are
// set (the lowering and the back ends read either), and the constant flag is not.
TEST(MemberAccess, VariantsOfPayloadEnumsAreCells) {
  // Dot is used on purpose: it has no data itself, and only its neighbour Circle makes the enum a
  // payload enum.
  auto a = sematest::run("enum S { Circle(int r), Dot }\nvoid Main() { var d = S.Dot; }");
  ASSERT_EQ(sematest::errorText(a), "");
  auto& main = static_cast<FunctionDecl&>(*a.program->decls[1]);
  auto& dot = static_cast<MemberExpr&>(*static_cast<StmtVarDecl&>(*main.body->stmts[0]).decls[0]->init);
  EXPECT_TRUE(dot.isPayloadVariant);
  EXPECT_TRUE(dot.isVariantValue);
  EXPECT_FALSE(dot.isEnumConst);
  // The index is the zero-based position in the declaration: Circle is 0 and Dot is 1.
  EXPECT_EQ(dot.variantIndex, 1);
  // Here the expression keeps the enum type under its module-qualified name, where a variant of a
  // payload-free enum has an integer type.
  EXPECT_EQ(dot.type.kind, TypeKind::Enum);
  EXPECT_EQ(dot.type.name, "main.S");
}

}  // namespace
}  // namespace kvor
