// Match checking: patterns, guards, arm types, duplicates and exhaustiveness.
#include "sema2_cases.h"

namespace kvor {
namespace {

using sematest::expectCases;

const char* kEnum = "enum E { A, B, C }\n";

// Coverage depends on the subject's type. An enum, option or result can be covered by naming its
// variants, while an int, string or struct needs a final `_` however many values are listed. Lists
// are judged by length: `[]` with `[h, ..t]` covers length 0 and lengths from 1 up, but `[]` with
// `[x]` leaves lists of two or more open, so that row is refused. An array has its size in its
// type, so `[x, y]` on `int[3]` fails on the element count.
TEST(MatchCheck, Exhaustiveness) {
  // The copy into std::string is needed because `e + "..."` must concatenate; two character
  // pointers cannot be added.
  std::string e = kEnum;
  // Each row holds a label, a source program and the error text wanted. The guarded row fixes a
  // rule that is easy to break: `E.A when true` still covers A, so the match passes with B and C
  // beside it. Guards matter the other way for duplicates, whose message speaks of an earlier arm
  // without a guard.
  expectCases({
      {"int without _", "void Main() { int x = 1; int r = match (x) { 1 => 1, 2 => 2 }; }",
       "match sobre inteiro exige um padrão '_' final"},
      {"binding is not catch-all", "void Main() { int x = 1; int r = match (x) { 1 => 1, y => 2 }; }",
       "match sobre inteiro exige um padrão '_' final"},
      {"enum missing variant", e + "void Main() { E v = E.A; int r = match (v) { E.A => 1, E.B => 2 }; }",
       "match não exaustivo: variante 'C' não coberta (adicione '_')"},
      {"guarded arm counts", e + "void Main() { E v = E.A; int r = match (v) { E.A when true => 1, E.B => 2, E.C => 3 }; }",
       ""},
      {"duplicate arm", e + "void Main() { E v = E.A; int r = match (v) { E.A => 1, E.A => 2, _ => 3 }; }",
       "padrão duplicado no match (braço anterior sem guarda)"},
      {"option covered", "void Main() { option<int> o = None; int r = match (o) { Some(x) => x, None => 0 }; }", ""},
      {"result missing Err", "result<int, string> f() { return Ok(1); }\n"
                             "void Main() { int r = match (f()) { Ok(v) => v }; }",
       "match não exaustivo: 'Err' não coberto (adicione '_')"},
      {"list rest and empty", "void Main() { list<int> xs; int r = match (xs) { [] => 0, [h, ..t] => h }; }", ""},
      {"list without empty", "void Main() { list<int> xs; int r = match (xs) { [x] => 0, [] => 1 }; }",
       "match sobre list exige '_'/'[..resto]' ou '[]' + braço '..resto'"},
      {"array wrong size", "void Main() { int[3] a; int r = match (a) { [x, y] => 0 }; }",
       "padrão de array '3' deve ter exatamente 3 elemento(s)"},
      {"string needs _", "void Main() { string s = \"a\"; int r = match (s) { \"a\" => 1 }; }",
       "match sobre string exige um padrao '_' final"},
      {"struct needs _",
       "struct P { int x; }\nvoid Main() { P p = new P(); int r = match (p) { P(x: 1) => 1, P(x: 2) => 2 }; }",
       "match sobre 'P' exige um padrão '_' final"},
  });
}

// These rows fail on a single arm or on two arms that disagree, not on coverage. Most therefore
// end in `_`, which keeps an exhaustiveness error from taking the place of the error under test.
TEST(MatchCheck, PatternsArmsAndReturns) {
  std::string e = kEnum;
  // In the payload row `S.Circle(a, b)` gives two subpatterns where Circle declares one field,
  // hence the counts 1 and 2 in the message. The block-arm rows use a match as a statement inside
  // `f`, whose return type is int: `return 5` fits it and `return "s"` does not, although the
  // match itself yields no value.
  expectCases({
      {"mixed arms", "void Main() { int x = 1; var r = match (x) { 1 => 1, _ => { } }; }",
       "braços do match misturam '=> expr' e bloco '{ ... }'"},
      {"arm types differ", "void Main() { int x = 1; var r = match (x) { 1 => 1, _ => \"a\" }; }",
       "tipos dos braços do match diferem"},
      {"guard not bool", "void Main() { int x = 1; int r = match (x) { 1 when 2 => 1, _ => 0 }; }",
       "guarda 'when' deve ser bool"},
      {"struct pattern unknown field",
       "struct P { int x; }\nvoid Main() { P p = new P(); int r = match (p) { P(z: 1) => 1, _ => 0 }; }",
       "campo 'z' não existe em 'main.P'"},
      {"variant of another enum", e + "void Main() { E v = E.A; int r = match (v) { E.Z => 1, _ => 0 }; }",
       "variante 'E.Z' não pertence ao enum 'main.E'"},
      {"payload count",
       "enum S { Circle(int r), Dot }\nvoid Main() { S s = S.Dot; int r = match (s) { S.Circle(a, b) => 1, _ => 0 }; }",
       "variante 'Circle' espera 1 padrão(ões), veio 2"},
      // A return in a block arm returns from the function: its value is checked against
      // the function's return type.
      {"return in block arm", "int f(int x) { match (x) { 1 => { return 5; } _ => { return 0; } } return 1; }\n"
                              "void Main() { }",
       ""},
      {"wrong return in block arm", "int f(int x) { match (x) { 1 => { return \"s\"; } _ => { } } return 1; }\n"
                                    "void Main() { }",
       "tipo de retorno incompatível"},
      {"string subject pattern", "void Main() { int x = 1; int r = match (x) { \"a\" => 1, _ => 0 }; }",
       "padrão de string exige sujeito string"},
  });
}

// A bare name that names a variant of the subject's enum is that variant, not a binding.
TEST(MatchCheck, BareVariantNames) {
  std::string e = kEnum;
  // Circle carries data and Dot does not, so this enum shows both forms of bare name: `Circle`
  // alone is refused, `Circle(d)` and `Dot` are accepted.
  std::string s = "enum S { Circle(int r), Dot }\n";
  // Bare and qualified names must count as the same variant both for coverage and for duplicates,
  // so `E.A` followed by `A` is a duplicate. The lookup goes by the subject's type: on an int
  // subject the name `A` is a plain binding even though enum K has a variant A, and the arm body
  // can read it. In the `x => 1` row nothing is covered, and the message names A, the first
  // variant in declaration order.
  expectCases({
      {"bare names cover the enum", e + "void Main() { E v = E.A; int r = match (v) { A => 1, B => 2, C => 3 }; }", ""},
      {"bare and qualified mixed", e + "void Main() { E v = E.A; int r = match (v) { A => 1, E.B => 2, C => 3 }; }",
       ""},
      {"bare name missing a variant", e + "void Main() { E v = E.A; int r = match (v) { A => 1, C => 3 }; }",
       "match não exaustivo: variante 'B' não coberta (adicione '_')"},
      {"bare duplicate of a qualified arm",
       e + "void Main() { E v = E.A; int r = match (v) { E.A => 1, A => 2, _ => 3 }; }",
       "padrão duplicado no match (braço anterior sem guarda)"},
      {"bare payload variant needs (...)", s + "void Main() { S x = S.Dot; int r = match (x) { Circle => 1, _ => 0 }; }",
       "variante com dados 'Circle' exige padrão '(...)'"},
      {"payload enum with bare payload-free variant",
       s + "void Main() { S x = S.Dot; int r = match (x) { Circle(d) => d, Dot => 0 }; }", ""},
      {"bare variant inside Some",
       e + "void Main() { option<E> o = None; int r = match (o) { Some(A) => 1, Some(_) => 2, None => 0 }; }", ""},
      // Any other name still binds the whole value, and a binding is no catch-all.
      {"other name still binds", e + "void Main() { E v = E.A; int r = match (v) { x => 1 }; }",
       "match não exaustivo: variante 'A' não coberta (adicione '_')"},
      {"variant name on an int subject binds", "enum K { A }\nvoid Main() { int x = 1; int r = match (x) { A => A, _ => 0 }; }",
       ""},
  });
}

// A name of a constant in a pattern compares with its value; a name that is no constant
// binds; a qualified name must be a constant of a type the subject compares with.
TEST(MatchCheck, NamedConstants) {
  // LIMIT and NAME are constants of two types, and counter is a plain variable. The same prefix
  // can thus show a match by value, a type mismatch and a new binding.
  const std::string c = "const int LIMIT = 7;\nconst string NAME = \"a\";\nint counter = 1;\n";
  // A bare name has a fallback, since it can bind, but a qualified one has none: `counter` passes
  // as a binding while `p.x` is an error. `None` does not fall back to a binding either when the
  // subject is an int. `K.A` is accepted against an int because K has no payload variants and its
  // constants compare as integers.
  expectCases({
      {"global const", c + "void Main() { int v = 1; int r = match (v) { LIMIT => 1, 0 => 2, _ => 3 }; }", ""},
      {"local const", "void Main() { const int L = 2; int v = 1; int r = match (v) { L => 1, _ => 3 }; }", ""},
      {"string const", c + "void Main() { string s = \"b\"; int r = match (s) { NAME => 1, _ => 3 }; }", ""},
      {"const inside Some", c + "void Main() { option<int> o = None; int r = match (o) { Some(LIMIT) => 1, _ => 0 }; }",
       ""},
      {"const with a guard", c + "void Main() { int v = 1; int r = match (v) { LIMIT when v > 0 => 1, _ => 0 }; }", ""},
      {"variable binds", c + "void Main() { int v = 1; int r = match (v) { counter => counter, _ => 0 }; }", ""},
      {"const of another type", c + "void Main() { int v = 1; int r = match (v) { NAME => 1, _ => 0 }; }",
       "padrão 'NAME' é uma constante 'string', que não se compara com o sujeito 'int'"},
      {"qualified name that is no constant",
       "class P { int x; }\nvoid Main() { P p = new P(); int v = 1; "
       "int r = match (v) { p.x => 1, _ => 0 }; }",
       "padrão 'p.x' não é uma constante (um padrão compara com literais, 'const' e variantes)"},
      {"enum constant against an int",
       "enum K { A = 4 }\nvoid Main() { int v = 1; int r = match (v) { K.A => 1, _ => 0 }; }", ""},
      {"None against an int", "void Main() { int v = 1; int r = match (v) { None => 1, _ => 0 }; }",
       "padrão 'None' não é uma constante nem uma variante de 'int'"},
  });
}

// An arm after one that takes every value is warned, once per arm; the final `_` an
// integer match needs after a binding is not.
TEST(MatchCheck, UnreachableArmsAreWarned) {
  auto a = sematest::run(
      "void Main() {\n"
      "  int v = 1;\n"
      "  int r = match (v) {\n"
      "    n => n,\n"
      "    0 => 2,\n"
      "    _ => 3 };\n"
      "  int w = match (v) {\n"
      "    _ => 1,\n"
      "    2 when v > 0 => 2,\n"
      "    _ => 3 };\n"
      "  int z = match (v) { x when x > 0 => 1, 5 => 2, _ => 3 };\n"
      "}\n");
  // An unreachable arm is only a warning, so the program must still check without an error.
  ASSERT_EQ(sematest::errorText(a), "");
  EXPECT_NE(a.warnings.find(":5: warning: braço inalcançável no match: o padrão 'n' da linha 4 já aceita todo valor"),
            std::string::npos)
      << a.warnings;
  EXPECT_EQ(a.warnings.find(":6: warning"), std::string::npos) << a.warnings;
  EXPECT_NE(a.warnings.find(":9: warning: braço inalcançável no match: o padrão '_' da linha 8 já aceita todo valor"),
            std::string::npos)
      << a.warnings;
  EXPECT_NE(a.warnings.find(":10: warning"), std::string::npos) << a.warnings;
  // The guard `x > 0` can fail, so `x` does not take every value and the arms after it stay
  // reachable.
  EXPECT_EQ(a.warnings.find(":11: warning"), std::string::npos) << a.warnings;
}

TEST(MatchCheck, BareVariantGetsTheVariantValue) {
  // The arms are written in the reverse order of the enum, so a value taken from the arm's
  // position instead of the variant would show up as a wrong number.
  auto a = sematest::run("enum E { A = 3, B }\nint f(E v) { return match (v) { B => 1, A => 2 }; }\nvoid Main() { }");
  ASSERT_EQ(sematest::errorText(a), "");
  // Index 1 is `f`, since the enum is declaration 0. The static casts here check nothing at run
  // time, so they must change together with the source text above.
  auto& f = static_cast<FunctionDecl&>(*a.program->decls[1]);
  auto& match = static_cast<MatchExpr&>(*static_cast<ReturnStmt&>(*f.body->stmts[0]).value);
  const Pattern& b = *match.arms[0].pattern;
  EXPECT_EQ(b.kind, PatternKind::Constant);
  EXPECT_EQ(b.name, "B");
  // A is set to 3 and B follows it, so B is 4.
  EXPECT_EQ(b.intValue, 4);
  EXPECT_EQ(b.bindingName, "");
  EXPECT_EQ(match.arms[1].pattern->intValue, 3);
}

TEST(MatchCheck, NumericArmsKeepTheFirstType) {
  // The first arm gives int and the second 2.5, yet the match keeps int. A numeric ternary behaves
  // differently: `c ? 1 : 2.5` becomes float.
  auto a = sematest::run("void Main() { int x = 1; var r = match (x) { 1 => 1, _ => 2.5 }; }");
  ASSERT_EQ(sematest::errorText(a), "");
  auto& main = static_cast<FunctionDecl&>(*a.program->decls[0]);
  // Statement 0 declares `x`, so `r` is statement 1. Its declared type is `var`, which means the
  // type read here was inferred from the match.
  EXPECT_EQ(static_cast<StmtVarDecl&>(*main.body->stmts[1]).decls[0]->type, Type(TypeKind::Int, 0));
}

}  // namespace
}  // namespace kvor
