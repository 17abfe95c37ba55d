// Generic instantiation, constraints, type-argument inference and cloning of generic
// bodies.
#include "sema2_cases.h"

namespace kvor {
namespace {

using sematest::expectCases;

TEST(Generics, InferenceAndInstantiation) {
  expectCases({
      {"inferred", "T id<T>(T x) { return x; }\nvoid Main() { int a = id(1); string s = id(\"a\"); }", ""},
      {"inconsistent", "T pick<T>(T a, T b) { return a; }\nvoid Main() { var x = pick(1, 2.0); }",
       "inferência inconsistente para 'T'"},
      {"not inferable", "int f<T, U>(T x) { return 1; }\nvoid Main() { int a = f(1); }",
       "não foi possível inferir o tipo paramétrico 'U' \xEF\xBF\xBD?? informe os argumentos de tipo explicitamente: "
       "'f<...>(...)'"},
      {"Some without type", "int f<T>(option<T> o) { return 1; }\nvoid Main() { int a = f(Some(1)); }",
       "não foi possível inferir os tipos de 'f' (Some/Ok sem tipo): informe-os explicitamente, ex.: 'f<int>(...)'"},
      {"through a generic class instance",
       "class Box<T> { T v; }\nT unbox<T>(Box<T> b) { return b.v; }\n"
       "void Main() { Box<int> b = new Box<int>(); int x = unbox(b); }",
       ""},
      {"explicit arity", "T id<T>(T x) { return x; }\nvoid Main() { int a = id<int, int>(1); }",
       "'id' espera 1 argumento(s) de tipo, veio 2"},
      {"constraint", "T big<T>(T a) where T: Comparable { return a; }\nclass C { }\nvoid Main() { C c = big(new C()); }",
       "constraint 'Comparable' violada pelo argumento de tipo 'T='Cmain.C'"},
      {"constraint ok", "T big<T>(T a) where T: Comparable { return a; }\nvoid Main() { int c = big(3); }", ""},
      {"generic class methods", "class Box<T> { T v; T get() { return this.v; } void set(T x) { this.v = x; } }\n"
                                "void Main() { Box<string> b = new Box<string>(); b.set(\"a\"); string s = b.get(); }",
       ""},
      {"generic class wrong arg", "class Box<T> { T v; void set(T x) { this.v = x; } }\n"
                                  "void Main() { Box<string> b = new Box<string>(); b.set(1); }",
       "argumento 1 incompatível: esperado 'string'"},
  });
}

// Instances keep ref/out marks and default values of their template.
TEST(Generics, InstancesKeepParameterModes) {
  expectCases({
      {"out parameter", "void put<T>(out T dst, T v) { dst = v; }\nvoid Main() { int a = 0; int b = 5; put(a, b); }", ""},
      {"out needs lvalue", "void put<T>(out T dst, T v) { dst = v; }\nvoid Main() { put<int>(1, 5); }",
       "argumento 'out' precisa ser uma variável, campo ou elemento de array (lvalue)"},
  });
  auto a = sematest::run("T f<T>(ref T a, int b = 4) { return a; }\nvoid Main() { int x = 1; int y = f<int>(x, 2); }");
  ASSERT_EQ(sematest::errorText(a), "");
  ASSERT_EQ(a.sema->pendingInstances.size(), 1u);
  const FunctionDecl* inst = a.sema->pendingInstances[0];
  ASSERT_EQ(inst->params.size(), 2u);
  EXPECT_TRUE(inst->params[0]->isRef);
  EXPECT_NE(inst->params[1]->defaultValue, nullptr);
  EXPECT_EQ(inst->params[0]->type.kind, TypeKind::Int);
}

TEST(Generics, OneInstancePerArgumentList) {
  auto a = sematest::run("T id<T>(T x) { return x; }\nvoid Main() { int a = id(1); int b = id(2); string s = id(\"a\"); }");
  ASSERT_EQ(sematest::errorText(a), "");
  ASSERT_EQ(a.sema->pendingInstances.size(), 2u);
  EXPECT_EQ(a.sema->pendingInstances[0]->name.rfind("id_x5b", 0), 0u) << a.sema->pendingInstances[0]->name;
}

// Cloning substitutes the type parameter in foreach items, catch types and new T[n].
TEST(Generics, CloneSubstitutesStatementTypes) {
  auto a = sematest::run(
      "int sum<T>(list<T> xs) { int n = 0; foreach (T x in xs) { n = n + 1; } return n; }\n"
      "string first<T>(T v) { try { throw v; } catch (T e) { } return \"\"; }\n"
      "int count<T>() { var unused = new T[4]; return unused.Length; }\n"
      "void Main() { list<int> xs; int n = sum(xs); string s = first(\"a\"); int c = count<int>(); }");
  EXPECT_EQ(sematest::errorText(a), "");
}

TEST(Generics, CloneShapes) {
  auto a = sematest::run("void Main() { }");
  ASSERT_TRUE(a.sema);
  Semantic& s = *a.sema;
  std::map<std::string, Type> map;
  Type eight(TypeKind::ConstInt, 64);
  eight.count = 8;
  map["N"] = eight;
  map["T"] = Type(TypeKind::String, 64);
  s.currentSubstitution = &map;
  auto ident = std::make_unique<IdentExpr>();
  ident->name = "N";
  ident->line = 3;
  ExprPtr lit = s.cloneExpr(ident.get());
  ASSERT_EQ(lit->kind, ExprKind::IntLit);
  EXPECT_EQ(static_cast<IntLitExpr&>(*lit).value, 8);
  EXPECT_EQ(lit->line, 3);
  auto newArray = std::make_unique<NewExpr>();
  newArray->className = "T";
  newArray->isArray = true;
  newArray->arraySize = 4;
  ExprPtr cloned = s.cloneExpr(newArray.get());
  auto& n = static_cast<NewExpr&>(*cloned);
  EXPECT_TRUE(n.isArray);
  EXPECT_EQ(n.arraySize, 4);
  EXPECT_EQ(n.className, "string");
  auto block = std::make_unique<BlockStmt>();
  auto ifs = std::make_unique<IfStmt>();
  ifs->cond = std::make_unique<BoolLitExpr>();
  ifs->thenStmt = std::make_unique<BlockStmt>();
  block->stmts.push_back(std::move(ifs));
  StmtPtr c = s.cloneStmt(block.get());
  auto& cb = static_cast<BlockStmt&>(*c);
  ASSERT_EQ(cb.stmts.size(), 1u);
  EXPECT_EQ(static_cast<IfStmt&>(*cb.stmts[0]).elseStmt, nullptr);
  s.currentSubstitution = nullptr;
}

}  // namespace
}  // namespace kvor

namespace kvor {
namespace {

// Same-named generic functions of two modules are different functions: each call binds
// the instance of its own template (also when called through the module's name).
TEST(Generics, CacheKeyIncludesTheModule) {
  auto a = sematest::run({{"main.kvor", "import a;\nimport b;\nvoid Main() { int x = a.wrap(1); string y = b.wrap(\"s\"); }"},
                          {"a.kvor", "module a;\npublic T wrap<T>(T v) { return v; }\n"},
                          {"b.kvor", "module b;\npublic T wrap<T>(T v) { return v; }\n"}});
  ASSERT_EQ(sematest::errorText(a), "");
  Semantic& s = *a.sema;
  std::vector<FunctionDecl*> templates;
  for (auto& [name, list] : s.genericFunctions) {
    for (FunctionDecl* f : list) templates.push_back(f);
  }
  ASSERT_EQ(templates.size(), 2u);
  std::vector<Type> args{Type(TypeKind::Int, 32)};
  FunctionDecl* first = s.instantiateGenericFunction(templates[0], args, 1);
  FunctionDecl* second = s.instantiateGenericFunction(templates[1], args, 1);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->module, templates[0]->module);
  EXPECT_EQ(second->module, templates[1]->module);
  EXPECT_EQ(s.instantiateGenericFunction(templates[0], args, 1), first);
}

}  // namespace
}  // namespace kvor
