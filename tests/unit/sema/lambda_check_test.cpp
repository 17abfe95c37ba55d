// Lambda checking: parameter types from annotations, context and inference.
#include "sema2_cases.h"

namespace kvor {
namespace {

using sematest::expectCases;

// The type the lambda initialising the first local of Main was given.
Type lambdaTypeOf(const std::string& body) {
  auto a = sematest::run("void Main() { " + body + " }");
  EXPECT_EQ(sematest::errorText(a), "") << body;
  if (!a.program || a.program->decls.empty()) return Type();
  auto& main = static_cast<FunctionDecl&>(*a.program->decls[0]);
  for (auto& st : main.body->stmts) {
    if (st->kind != StmtKind::VarDecl) continue;
    auto& d = *static_cast<StmtVarDecl&>(*st).decls[0];
    if (d.init && d.init->kind == ExprKind::Lambda) return d.init->type;
  }
  return Type();
}

TEST(LambdaCheck, InferredParameterTypes) {
  struct Case {
    const char* body;
    Type param;
  };
  const Case cases[] = {
      {"var f = (x) => x + 1;", Type(TypeKind::Int, 32)},
      {"var f = (x) => x * 2.5;", Type(TypeKind::Float, 32)},
      {"var f = (s) => s + \"!\";", Type(TypeKind::String, 64)},
      {"var f = (b) => !b;", Type(TypeKind::Bool, 8)},
      {"list<int> a; var f = (i) => a[i] + i;", Type(TypeKind::Int, 64)},
      {"var f = (x) => { int y = x; return y; };", Type(TypeKind::Int, 32)},  // int is int<32>
  };
  for (const Case& c : cases) {
    Type t = lambdaTypeOf(c.body);
    ASSERT_EQ(t.kind, TypeKind::Function) << c.body;
    ASSERT_EQ(t.args.size(), 1u) << c.body;
    EXPECT_EQ(t.args[0], c.param) << c.body;
  }
  Type none = lambdaTypeOf("var f = () => { };");
  EXPECT_EQ(none.kind, TypeKind::Function);
  EXPECT_FALSE(none.elem);  // no return type
}

TEST(LambdaCheck, Errors) {
  expectCases({
      {"not inferable", "int g(int a) { return a; }\nvoid Main() { var f = (x) => g(x); }",
       "não foi possível inferir o tipo do parâmetro 'x'; anote o seu tipo: (Tipo x) => ..."},
      {"conflicting", "void Main() { var f = (x) => { var a = x + \"a\"; return x * 2; }; }",
       "tipos conflitantes para o parâmetro 'x' ('string' vs 'int')"},
      {"context count", "void Main() { func<int, int, int> f = (a) => a; }",
       "lambda tem 1 parâmetro(s), o contexto espera 2"},
      {"context missing return", "void Main() { func<int, int> f = (a) => { }; }",
       "corpo da lambda sem 'return' (contexto espera 'int')"},
      {"context wrong return", "void Main() { func<int, int> f = (a) => \"s\"; }",
       "retorno da lambda ('string') incompatível com o contexto ('int')"},
      {"annotation conflict", "void Main() { func<int, int> f = (string a) => 1; }",
       "parâmetro 'a' anotado como 'string' conflita com o contexto 'int'"},
      {"bare return after value", "void Main() { var f = (int a) => { if (a > 0) { return 1; } return; }; }",
       "'return;' sem valor após 'return <valor>;' na lambda"},
  });
}

}  // namespace
}  // namespace kvor
