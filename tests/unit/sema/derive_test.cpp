// Derive synthesis: the generated functions, their names and bodies, the methods, and
// the field checks.
#include "sema2_cases.h"

namespace kvor {
namespace {

using sematest::expectCases;

// Programs with derive lists are run through the checker, and the tests follow the synthesised
// functions from the class record to their bodies, their symbol names and the table of derived
// functions. Operators such as == and < in the sources are what make the derived functions bind,
// so an empty error already proves that the names resolve. The refused programs pin the checks on
// trait words, method names and field types.
TEST(Derive, GeneratedFunctionsCheckAndBind) {
  auto a = sematest::run(
      "derive(Equatable, Comparable, Hashable, Cloneable) struct P { int x; string name; }\n"
      "void Main() { P p = new P(); P q = p.Clone(); bool same = p == q; bool less = p < q; var h = p.Hash(); }");
  ASSERT_EQ(sematest::errorText(a), "");
  const ClassInfo* info = a.sema->findClass("main.P");
  ASSERT_NE(info, nullptr);
  ASSERT_NE(info->equalityFunction, nullptr);
  EXPECT_EQ(info->equalityFunction->name, Checker::deriveFunctionName("equ_", "main.P"));
  ASSERT_NE(info->hashFunction, nullptr);
  // hash = a.x * FNV prime; the string field takes no part.
  auto& ret = static_cast<ReturnStmt&>(*info->hashFunction->body->stmts[0]);
  ASSERT_EQ(ret.value->kind, ExprKind::Binary);
  auto& mul = static_cast<BinaryExpr&>(*ret.value);
  EXPECT_EQ(mul.op, BinaryOp::Mul);
  EXPECT_EQ(static_cast<MemberExpr&>(*mul.lhs).member, "x");
  EXPECT_EQ(static_cast<IntLitExpr&>(*mul.rhs).value, 1099511628211LL);
  // One method is expected for each of the four traits, wherever it stands in the list; a missing
  // or doubled one changes the total.
  int methods = 0;
  for (const FunctionDecl* m : info->methods) {
    if (m->name == "Equals" || m->name == "CompareTo" || m->name == "Hash" || m->name == "Clone") ++methods;
  }
  EXPECT_EQ(methods, 4);
}

// Nested structs, generic instances and same-named classes of two modules all bind the
// derived functions under the names they are defined with.
TEST(Derive, NamesResolveAcrossNestingInstancesAndModules) {
  expectCases({
      {"nested struct",
       "derive(Equatable, Comparable) struct In { int v; }\n"
       "derive(Equatable, Comparable) struct Out { In inner; int k; }\n"
       "void Main() { Out a = new Out(); Out b = new Out(); bool e = a == b; bool l = a < b; }",
       ""},
      {"generic instance",
       "derive(Equatable, Hashable) struct Pair<T> { T a; T b; }\n"
       "void Main() { Pair<int> p = new Pair<int>(); Pair<int> q = new Pair<int>(); bool e = p == q; }",
       ""},
  });
  // Both structs have the short name Point. Their derived names are built from main.Point and
  // geo.Point, so the table must hold two separate entries.
  auto two = sematest::run({{"main.kvor", "import geo;\nderive(Equatable) struct Point { int x; }\n"
                                          "void Main() { geo.Point p = new geo.Point(); bool e = p == p; }"},
                            {"geo.kvor", "module geo;\nderive(Equatable) public struct Point { int y; }\n"}});
  ASSERT_EQ(sematest::errorText(two), "");
  EXPECT_NE(two.sema->derivedFunctions.count(Checker::deriveFunctionName("equ_", "main.Point")), 0u);
  EXPECT_NE(two.sema->derivedFunctions.count(Checker::deriveFunctionName("equ_", "geo.Point")), 0u);
}

TEST(Derive, Errors) {
  // The conflict row derives only Sendable and still refuses a method named Hash, so the reserved
  // names do not depend on which traits are listed. The class field row fails because R is a
  // reference, whereas a struct field that derives the same trait is compared by its own derived
  // function.
  expectCases({
      // Registration rejects unknown words first, with its own list.
      {"unknown trait", "derive(Printable) struct P { int x; }\nvoid Main() { }",
       "traço 'Printable' não existe para struct/class (disponíveis: Equatable, Comparable, Hashable, Cloneable, "
       "Sendable)"},
      {"method conflict", "derive(Sendable) class C { int Hash() { return 1; } }\nvoid Main() { }",
       "'C' já declara o método 'Hash', que conflita com os traços do derive"},
      {"list field", "derive(Equatable) struct P { list<int> xs; }\nvoid Main() { }",
       "derive Equatable não suporta campo do tipo list/array"},
      {"class field", "class R { }\nderive(Equatable) struct P { R r; }\nvoid Main() { }",
       "derive Equatable não suporta campo de classe (referência) 'main.R' — use struct ou remova o campo"},
  });
}

}  // namespace
}  // namespace kvor
