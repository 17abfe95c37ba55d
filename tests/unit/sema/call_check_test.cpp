// Call checking: the identifier sequence, user and generic functions, methods, base
// calls, module calls, null-safe calls, function values, the lvalue rule and the
// argument-type comparison.
#include "sema2_cases.h"

namespace kvor {
namespace {

using sematest::expectCases;

// Each row holds a label, a program and the message expected for it, and an empty message means
// the program must be accepted. The rows fix an order: the callee is settled by name before its
// arguments are compared. With the program's own `abs(string)`, the call `abs(-1)` therefore fails
// on argument 1 and does not try the built-in.
TEST(CallCheck, FreeFunctionsAndBuiltinsOrder) {
  // The two rows with a default differ on purpose: `f(1)` is accepted for the plain `f(int a, int
  // b = 2)`, while the generic `f<T>(T a, int b = 2)` counts both parameters as required and
  // reports 2 expected, 1 received. The hints for a method called by its bare name depend on where
  // it was found: own class, base class, static, or called from a static method, which has no
  // `this` to suggest.
  expectCases({
      {"unknown function", "void Main() { g(); }", "função desconhecida 'g'"},
      {"type args on plain function", "int f(int a) { return a; }\nvoid Main() { int x = f<int>(1); }",
       "'f' não é genérica (remova <...>)"},
      // The program's own function hides the built-in of its name, whatever the arguments.
      {"user function hides the stdlib row", "int abs(string s) { return 0; }\nvoid Main() { int x = abs(\"a\"); }",
       ""},
      {"hidden stdlib row is not a fallback", "int abs(string s) { return 0; }\nvoid Main() { int x = abs(-1); }",
       "argumento 1 incompatível: esperado 'string'"},
      {"std.name still reaches the built-in",
       "import std;\nint abs(string s) { return 0; }\nvoid Main() { int x = std.abs(-1); }", ""},
      {"generic arity ignores defaults", "T f<T>(T a, int b = 2) { return a; }\nvoid Main() { int x = f(1); }",
       "função 'f' espera 2 argumento(s), recebeu 1"},
      {"plain defaults", "int f(int a, int b = 2) { return a; }\nvoid Main() { int x = f(1); }", ""},
      // A bare name calls a free function only: a method of the current class or of a base
      // needs `this.`, and the message says so (fields and properties, by contrast, are
      // found without it); a name no method has is still an unknown function.
      {"method without this", "class C { int m() { return 1; } int n() { return m(); } }\nvoid Main() { }",
       "'m' é método de 'main.C' e se chama por um objeto: escreva 'this.m()'"},
      {"base method without this",
       "class B { void hello(int x) { } }\nclass C : B { void n() { hello(1); } }\nvoid Main() { }",
       "'hello' é método de 'main.B' (base de 'main.C') e se chama por um objeto: escreva 'this.hello(...)'"},
      {"static method without the class",
       "class C { static int s() { return 1; } int n() { return s(); } }\n"
       "void Main() { }",
       "'s' é método estático de 'main.C': escreva 'C.s()'"},
      {"method from a static method",
       "class C { int m() { return 1; } static int n() { return m(); } }\n"
       "void Main() { }",
       "'m' é método de 'main.C' e se chama por um objeto; o método estático 'n' não tem 'this': escreva 'obj.m()' "
       "com um objeto de 'main.C'"},
      {"unknown name inside a method", "class C { int n() { return nope(); } }\nvoid Main() { }",
       "função desconhecida 'nope'"},
      {"method with this", "class C { int m() { return 1; } int n() { return this.m(); } }\nvoid Main() { }", ""},
      {"free function of the same name wins",
       "int m() { return 2; }\nclass C { int m() { return 1; } int n() { return m(); } }\nvoid Main() { }", ""},
  });
}

// Arguments are compared with parameter types for every kind of callee.
TEST(CallCheck, ArgumentTypesAreCompared) {
  // The same mistake, a string for an `int` parameter, goes through a function, a method, a
  // constructor and a `base.` call and must give the same text each time, so a new kind of callee
  // needs its own row here. The last row shows that the comparison tests compatibility and not
  // equality, since an integer literal fits a `float` parameter.
  expectCases({
      {"function", "void f(int a) { }\nvoid Main() { f(\"x\"); }", "argumento 1 incompatível: esperado 'int'"},
      {"method", "class C { void m(int a) { } }\nvoid Main() { C c = new C(); c.m(\"x\"); }",
       "argumento 1 incompatível: esperado 'int'"},
      {"constructor", "class C { C(int a) { } }\nvoid Main() { C c = new C(\"x\"); }",
       "argumento 1 incompatível: esperado 'int'"},
      {"base call",
       "class A { void m(int a) { } }\nclass B : A { void m(int a) { base.m(\"x\"); } }\nvoid Main() { }",
       "argumento 1 incompatível: esperado 'int'"},
      {"compatible widening", "void f(float a) { }\nvoid Main() { f(1); }", ""},
  });
}

// These rows cover the refusals that come from the receiver or the argument form: no such method,
// a private one called from `Main`, a receiver that is no class, and `base.` with no enclosing
// method or no base class.
TEST(CallCheck, MethodsAndOverloads) {
  // With `m(int a, int b = 1)` the accepted counts are 1 to 2, so a call with none reports that
  // range. For `ref`, the literal `1` and both `Length` members are refused with one message,
  // while the array element `xs[0]` and the field `c.v` pass because they name storage. In the
  // last row the `int` result of `c?.m()` is accepted as an `option<int>`.
  expectCases({
      {"missing method", "class C { }\nvoid Main() { C c = new C(); c.m(); }", "método 'm' não encontrado em 'main.C'"},
      {"private method",
       "class C { private void m() { } }\nvoid Main() { C c = new C(); c.m(); }",
       "método 'm' de 'main.C' não é acessível aqui (privado)"},
      {"default needs first arg", "class C { void m(int a, int b = 1) { } }\nvoid Main() { C c = new C(); c.m(); }",
       "método 'm' de 'main.C' espera 1 a 2 argumento(s), recebeu 0"},
      {"method on int", "void Main() { int x = 1; x.m(); }", "chamada de método em tipo não-classe"},
      {"base outside method", "void Main() { base.m(); }", "'base.' só pode ser usado dentro de métodos de classe"},
      {"no base class", "class A { void m() { base.m(); } }\nvoid Main() { }", "'main.A' não possui classe base"},
      {"lambda arity", "void Main() { var f = (int a) => a; int r = f(1, 2); }",
       "lambda espera 1 argumento(s), recebeu 2"},
      {"ref needs lvalue", "void f(ref int a) { }\nvoid Main() { f(1); }",
       "argumento 'ref' precisa ser uma variável, campo ou elemento de array (lvalue)"},
      {"ref element ok", "void f(ref int a) { }\nvoid Main() { int[2] xs; f(xs[0]); }", ""},
      {"ref field ok", "class C { int v; }\nvoid f(ref int a) { }\nvoid Main() { C c = new C(); f(c.v); }", ""},
      // Computed members have no address, a map's Length included.
      {"ref map length", "void f(ref int a) { }\nvoid Main() { map<string, int> m; f(m.Length); }",
       "argumento 'ref' precisa ser uma variável, campo ou elemento de array (lvalue)"},
      {"ref list length", "void f(ref int a) { }\nvoid Main() { list<int> xs; f(xs.Length); }",
       "argumento 'ref' precisa ser uma variável, campo ou elemento de array (lvalue)"},
      {"null-safe call type",
       "class C { int m() { return 1; } }\nvoid Main() { C c = new C(); option<int> v = c?.m(); }", ""},
  });
}

// A name that exists with no version for the number of arguments given: the error says so,
// with the counts the versions take, for every kind of callee.
TEST(CallCheck, WrongArgumentCount) {
  // The overload row shows how the counts are joined: `f()` gives 0, `f(int, int = 1)` gives 1 to
  // 2 and the four-parameter version gives 4, so a call with 3 falls in the gap and the message
  // lists all of them. The class named in the message is the one the call went through: an
  // inherited `m` called on a `B` object is reported for `main.B`, although `A` declares it, while
  // `base.m()` inside `B` is reported for `main.A`.
  expectCases({
      {"function, too few", "int scale(int a, int b) { return a * b; }\nvoid Main() { int x = scale(3); }",
       "função 'scale' espera 2 argumento(s), recebeu 1"},
      {"function overloads", "int f() { return 0; }\nint f(int a, int b = 1) { return a; }\nint f(int a, int b, int c, int d) { return a; }\n"
                             "void Main() { int x = f(1, 2, 3); }",
       "função 'f' espera 0, 1 a 2 ou 4 argumento(s), recebeu 3"},
      {"generic function", "T id<T>(T x) { return x; }\nvoid Main() { int x = id(1, 2); }",
       "função 'id' espera 1 argumento(s), recebeu 2"},
      {"method of a generic instance, too many",
       "class Bag<T> { list<T> xs; void Put(T x) { this.xs.Add(x); } }\n"
       "void Main() { Bag<int> b = new Bag<int>(); b.Put(1, 2); }",
       "método 'Put' de 'main.Bag<int>' espera 1 argumento(s), recebeu 2"},
      {"inherited method", "class A { void m(int a) { } }\nclass B : A { }\nvoid Main() { B b = new B(); b.m(); }",
       "método 'm' de 'main.B' espera 1 argumento(s), recebeu 0"},
      {"base call", "class A { void m(int a) { } }\nclass B : A { void m(int a) { base.m(); } }\nvoid Main() { }",
       "método 'm' de 'main.A' espera 1 argumento(s), recebeu 0"},
      {"null-safe call", "class C { int m(int a) { return a; } }\nvoid Main() { C c = new C(); option<int> v = c?.m(); }",
       "método 'm' de 'main.C' espera 1 argumento(s), recebeu 0"},
      {"static method", "class C { static int m(int a) { return a; } }\nvoid Main() { int v = C.m(); }",
       "método 'm' de 'main.C' espera 1 argumento(s), recebeu 0"},
  });
}

// Checking leaves its results on the call nodes of the tree, and this test reads them back after a
// run without errors.
TEST(CallCheck, ResolutionRecord) {
  auto a = sematest::run("int twice(int a) { return a * 2; }\nvoid Main() { int x = twice(2); println(x); }");
  // A fatal assertion is used because the unchecked casts below rely on a fully parsed and checked
  // tree.
  ASSERT_EQ(sematest::errorText(a), "");
  // The indexes follow the source order: `decls[0]` is `twice` and `decls[1]` is `Main`, whose
  // first statement declares `x` and whose second is the `println` call. Reordering the program
  // text would make these static casts read the wrong node type.
  auto& main = static_cast<FunctionDecl&>(*a.program->decls[1]);
  auto& decl = static_cast<StmtVarDecl&>(*main.body->stmts[0]);
  auto& call = static_cast<CallExpr&>(*decl.decls[0]->init);
  // The addresses are compared, so the call must point at the very declaration node the program
  // owns and not at a copy of it.
  EXPECT_EQ(call.target, a.program->decls[0].get());
  auto& print = static_cast<CallExpr&>(*static_cast<ExprStmt&>(*main.body->stmts[1]).expr);
  EXPECT_TRUE(print.isPrint);
  ASSERT_EQ(print.args.size(), 2u);  // println appends the line feed
  // Reading `args[1]` is valid because the fatal size check above has already stopped the test if
  // the line feed was not appended.
  EXPECT_EQ(static_cast<StringLitExpr&>(*print.args[1]).value, "\n");
}

}  // namespace
}  // namespace kvor

namespace kvor {
namespace {

// Parameter and return types that function checking has already resolved resolve again
// to themselves at every call.
TEST(CallCheck, ResolvedSignaturesResolveAgain) {
  // `same` and `flip` are each called twice, so the second call meets a signature that an earlier
  // call has already gone through. `same(make())` also passes a resolved return type straight into
  // a resolved parameter type, with no variable in between.
  sematest::expectCases({
      {"class return and parameter",
       "class C { }\nC make() { return new C(); }\nC same(C c) { return c; }\n"
       "void Main() { C a = make(); C b = same(a); C d = same(make()); }",
       ""},
      {"enum parameter", "enum E { A, B }\nE flip(E e) { return E.B; }\nvoid Main() { E x = flip(E.A); E y = flip(x); }", ""},
  });
}

}  // namespace
}  // namespace kvor

namespace kvor {
namespace {

// A deprecated call is a warning and not an error, so the error text stays empty and the results
// are read from `a.warnings`.
TEST(CallCheck, DeprecationWarnings) {
  auto a = sematest::run(
      "[[deprecated(\"use g\")]] void f() { }\n"
      "void Main() {\n"
      "  f();\n"
      "  [[suppress_deprecation]] f();\n"
      "  f();\n"
      "}\n");
  ASSERT_EQ(sematest::errorText(a), "");
  // The text starts at the colon after the line number, so `":3" + one` matches the end of a
  // position followed by the complete message.
  const std::string one = ": warning: 'f' is deprecated: use g\n";
  EXPECT_NE(a.warnings.find(":3" + one), std::string::npos) << a.warnings;
  EXPECT_EQ(a.warnings.find(":4" + one), std::string::npos) << a.warnings;
  // The call after the suppressed one must warn again, which shows that the attribute covers its
  // own statement and not the rest of the body.
  EXPECT_NE(a.warnings.find(":5" + one), std::string::npos) << a.warnings;
}

}  // namespace
}  // namespace kvor

namespace kvor {
namespace {

// Folding is judged by the form of the argument as well as by the callee: both calls go to the
// same `compiletime` function, yet just the one with a plain literal gets a stored value.
TEST(CallCheck, CompileTimeCallsFoldOnlyWithLiteralArguments) {
  auto a = sematest::run("compiletime int sq(int x) { return x * x; }\n"
                         "void Main() { int a = sq(4); int b = sq(-4); }");
  ASSERT_EQ(sematest::errorText(a), "");
  auto& main = static_cast<FunctionDecl&>(*a.program->decls[1]);
  // Takes the initializer of the first variable declared by statement `i` of `Main`. The casts are
  // unchecked, so a statement read through this helper must be a declaration whose initializer is
  // directly a call.
  auto callOf = [&](size_t i) -> CallExpr& {
    return static_cast<CallExpr&>(*static_cast<StmtVarDecl&>(*main.body->stmts[i]).decls[0]->init);
  };
  EXPECT_TRUE(callOf(0).hasConstValue);
  // `sq(4)` evaluates to 4 * 4 = 16, and the result is kept on the call node itself.
  EXPECT_EQ(callOf(0).constValue, 16);
  EXPECT_FALSE(callOf(1).hasConstValue);  // a negated literal is not a literal
}

}  // namespace
}  // namespace kvor
