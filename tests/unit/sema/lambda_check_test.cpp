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

// The first lambda in an expression: the expression itself or an argument of a call.
const LambdaExpr* findLambda(const Expr* e) {
  if (!e) return nullptr;
  if (e->kind == ExprKind::Lambda) return static_cast<const LambdaExpr*>(e);
  if (e->kind != ExprKind::Call) return nullptr;
  for (const auto& arg : static_cast<const CallExpr*>(e)->args) {
    if (const LambdaExpr* l = findLambda(arg.get())) return l;
  }
  return nullptr;
}

// Returning nothing and returning a value still to be inferred are told apart over every
// lambda form: block and expression bodies, typed and untyped parameters, a value or no
// value, under every context (none, a declared type, a non-generic and a generic
// parameter that returns nothing, one that returns int, and one whose return R the lambda
// fixes). The expected outcome comes from the rule: a context that returns nothing
// refuses a value, a context that returns int refuses none, a pending R is fixed by a
// value and left unbound by none, and without a context the lambda's own body decides.
TEST(LambdaCheck, VoidAndValueReturnsOverEveryForm) {
  enum Place { None, DeclVoid, DeclValue, CallVoid, CallValue, GenericVoid, GenericPending };
  const char* statements[] = {"var f = @;",           "func<void, int> f = @;", "func<int, int> f = @;",
                              "each(xs, @);",         "int s = sum(xs, @);",    "eachG(xs, @);",
                              "var r = applyG(3, @);"};
  const std::string prelude =
      "void each(list<int> xs, func<void, int> f) { f(xs[0]); }\n"
      "int sum(list<int> xs, func<int, int> f) { return f(xs[0]); }\n"
      "void eachG<T>(list<T> xs, func<void, T> f) { f(xs[0]); }\n"
      "R applyG<T, R>(T x, func<R, T> f) { return f(x); }\n";
  const std::string voidValue = "retorno da lambda ('int') incompatível com o contexto ('void'): a lambda não devolve valor";
  for (int place = None; place <= GenericPending; ++place) {
    const bool contextVoid = place == DeclVoid || place == CallVoid || place == GenericVoid;
    const bool contextValue = place == DeclValue || place == CallValue;
    for (const bool block : {false, true}) {
      for (const bool typed : {false, true}) {
        for (const bool value : {false, true}) {
          std::string lambda = typed ? "(int n) => " : "(n) => ";
          if (block) {
            lambda += value ? "{ return n * 2; }" : "{ println(n * 2); }";
          } else {
            lambda += value ? "n * 2" : "println(n * 2)";
          }
          std::string expected;
          if (value && contextVoid) {
            expected = voidValue;
          } else if (!value && contextValue) {
            expected = block ? "corpo da lambda sem 'return' (contexto espera 'int')"
                             : "retorno da lambda ('void') incompatível com o contexto ('int')";
          } else if (!value && place == GenericPending) {
            expected = "não foi possível inferir o tipo paramétrico 'R' do argumento 2 ('func<void, int>' não "
                       "corresponde a 'func<R, T>') — informe os argumentos de tipo explicitamente: 'applyG<...>(...)'";
          }
          std::string statement = statements[place];
          statement.replace(statement.find('@'), 1, lambda);
          SCOPED_TRACE(statement);
          auto a = sematest::run(prelude + "void Main() {\n  list<int> xs = new list<int>();\n  xs.Add(1);\n  " +
                                 statement + "\n}\n");
          ASSERT_EQ(sematest::errorText(a), expected);
          if (!expected.empty()) continue;
          const FunctionDecl* main = nullptr;
          for (const auto& d : a.program->decls) {
            if (d->kind == DeclKind::Function && static_cast<const FunctionDecl&>(*d).name == "Main") {
              main = static_cast<const FunctionDecl*>(d.get());
            }
          }
          ASSERT_NE(main, nullptr);
          const Stmt& last = *main->body->stmts.back();
          const Expr* top = last.kind == StmtKind::VarDecl ? static_cast<const StmtVarDecl&>(last).decls[0]->init.get()
                                                           : static_cast<const ExprStmt&>(last).expr.get();
          const LambdaExpr* l = findLambda(top);
          ASSERT_NE(l, nullptr);
          const Type& t = l->type;
          ASSERT_EQ(t.kind, TypeKind::Function);
          ASSERT_EQ(t.args.size(), 1u);
          EXPECT_EQ(t.args[0], Type(TypeKind::Int, 32));
          EXPECT_FALSE(t.returnPending());
          EXPECT_EQ(t.returnsVoid(), !value);
          EXPECT_EQ(l->hasReturnType, value);
          if (value) {
            EXPECT_EQ(*t.elem, Type(TypeKind::Int, 32));
          }
        }
      }
    }
  }
  // null is a value too, though its type reads as void.
  expectCases({{"null in a void context", "void Main() { func<void, int> f = (n) => null; }",
                "retorno da lambda ('null') incompatível com o contexto ('void'): a lambda não devolve valor"}});
}

// An assignment inside a lambda to a local it captures changes only the lambda's copy: it
// is warned once per place (the body of a generic function is checked per instance);
// the lambda's own locals and parameters, and a list element or field, are not.
TEST(LambdaCheck, AssignmentToACapturedLocalWarns) {
  struct Case {
    const char* body;
    const char* warnings;  // "line:name" of each warning (Main opens on line 1), "" for none
  };
  const Case cases[] = {
      {"int count = 0;\nfunc<int> f = () => { count = count + 1; return count; };", "3:count"},
      {"int count = 0;\nfunc<int> f = () => { count++; count += 2; return count; };", "3:count"},
      {"int a = 0;\nint b = 0;\nfunc<int> f = () => {\n  a = 1;\n  --b;\n  return a; };", "5:a 6:b"},
      {"int k = 0;\nfunc<func<int>> f = () => () => { k = 2; return k; };", "3:k"},
      {"func<int, int> f = (x) => { x = x + 1; int y = 0; y++; return x + y; };", ""},
      {"list<int> box = new list<int>();\nbox.Add(0);\nfunc<int> f = () => { box[0] = 1; return box[0]; };", ""},
      {"int count = 0;\nfunc<int> f = () => count + 1;\ncount = 5;", ""},
  };
  for (const Case& c : cases) {
    auto a = sematest::run(std::string("void Main() {\n") + c.body + "\n}\n");
    ASSERT_EQ(sematest::errorText(a), "") << c.body;
    std::string expected;
    std::string spec = c.warnings;
    for (size_t at = 0; at < spec.size();) {
      size_t end = spec.find(' ', at);
      if (end == std::string::npos) end = spec.size();
      const std::string item = spec.substr(at, end - at);
      const size_t colon = item.find(':');
      expected += "main.kvor:" + item.substr(0, colon) + ": warning: atribuição a '" + item.substr(colon + 1) +
                  "' capturada altera só a cópia da lambda\n";
      at = end + 1;
    }
    EXPECT_EQ(a.warnings, expected) << c.body;
  }
  // A generic function's lambda is warned at once, though each instance checks it.
  auto generic = sematest::run(
      "T keep<T>(T v) {\n  T last = v;\n  func<T> f = () => { last = v; return last; };\n  return f();\n}\n"
      "void Main() { int a = keep(1); string b = keep(\"s\"); }\n");
  ASSERT_EQ(sematest::errorText(generic), "");
  EXPECT_EQ(generic.warnings, "main.kvor:3: warning: atribuição a 'last' capturada altera só a cópia da lambda\n");
}

}  // namespace
}  // namespace kvor
