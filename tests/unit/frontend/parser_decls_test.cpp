// Parser: whole files, module blocks and headers, functions with their headers, extern,
// derive, compiletime, specialize and reflect, globals, and their error texts.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "unit/frontend/parser_test_util.h"

namespace kvor {
namespace {

using test::as;
using test::declAt;
using test::parse;
using test::parseError;

// Parses whole source files and checks the flat list of top-level declarations, along with the
// module name and dependencies. The tests pick a declaration by its index in that list, so an
// entry added to a source string shifts the indexes after it, and a line break shifts the expected
// line numbers. A global list with two names takes two entries, which is why index and source line
// can drift apart. The last test checks error texts through parseError instead of a tree.
TEST(ParserProgram, ModuleHeaderBlocksAndDependencies) {
  EXPECT_EQ(parse("void f() { }")->moduleName, "main");

  // The form ending in ';' has no braces: what follows belongs to the module and lands directly in
  // decls.
  auto header = parse("module geo.shapes;\nint area() { return 1; }\n");
  EXPECT_EQ(header->moduleName, "geo.shapes");
  ASSERT_EQ(header->decls.size(), 1u);
  EXPECT_EQ(declAt<FunctionDecl>(*header, 0).name, "area");

  auto blocks = parse(
      "module app depends on core, util.io { void a() { } }\n"
      "module other { void b() { } int g; }\n");
  // With several blocks the program takes the name of the first one, while the declarations of
  // both go into one list: a from `app`, then b and g from `other`.
  EXPECT_EQ(blocks->moduleName, "app");
  ASSERT_EQ(blocks->decls.size(), 3u);
  EXPECT_EQ(declAt<FunctionDecl>(*blocks, 0).name, "a");
  EXPECT_EQ(declAt<FunctionDecl>(*blocks, 1).name, "b");
  EXPECT_EQ(declAt<VarDecl>(*blocks, 2).name, "g");
  // A block without `depends on` adds no entry, so `other` is absent here.
  ASSERT_EQ(blocks->moduleDeps.size(), 1u);
  EXPECT_EQ(blocks->moduleDeps[0].module, "app");
  EXPECT_EQ(blocks->moduleDeps[0].dependsOn, (std::vector<std::string>{"core", "util.io"}));
}

TEST(ParserProgram, FunctionHeaders) {
  auto program = parse(
      "public [[deprecated(\"use g\")]] void f() { }\n"
      "[[inline]] public int g() { return 1; }\n"
      "T id<T>(T x) { return x; }\n"
      "int h(int a,) { }\n"
      "int k(ref int a, out int b, in int c) { }\n"
      "int d(int a = 1 + 2) { }\n"
      "int c(int x) require x > 0 ensure result > 0 { }\n"
      "compiletime compiletime int sq(int x) { return x * x; }\n"
      "(int, string) pair() { return (1, \"a\"); }\n"
      "private async static int work() { }\n"
      "static inline helper() { }\n"
      "noret() { }\n"
      "R pick<K where: Hashable, V>(map<K, V> m) where K: Comparable { }\n");
  // The source has one function per line, so index n is on line n + 1. The visibility keyword and
  // the attribute may come in either order: f has `public` first, g has the attribute first.
  auto& f = declAt<FunctionDecl>(*program, 0);
  EXPECT_EQ(f.visibility, Visibility::Public);
  EXPECT_TRUE(f.deprecated);
  EXPECT_EQ(f.deprecationMessage, "use g");
  // Holds both when no return type is recorded and when it is recorded as void, so it does not fix
  // which of the two the parser does.
  EXPECT_FALSE(f.hasReturnType && f.returnType.kind != TypeKind::Void);
  EXPECT_EQ(f.line, 1);

  auto& g = declAt<FunctionDecl>(*program, 1);
  EXPECT_TRUE(g.isInline);
  EXPECT_TRUE(g.hasReturnType);
  EXPECT_EQ(g.returnType.kind, TypeKind::Int);

  auto& id = declAt<FunctionDecl>(*program, 2);
  ASSERT_EQ(id.typeParams.size(), 1u);
  EXPECT_EQ(id.returnType.kind, TypeKind::Class);  // the return type is read before <T> is in scope
  EXPECT_EQ(id.params[0]->type.kind, TypeKind::TypeParam);
  auto& ret = as<ReturnStmt>(id.body->stmts[0].get());
  EXPECT_EQ(as<IdentExpr>(ret.value.get()).name, "x");

  // The comma after `int a` is allowed and adds no second parameter.
  EXPECT_EQ(declAt<FunctionDecl>(*program, 3).params.size(), 1u);
  auto& k = declAt<FunctionDecl>(*program, 4);
  ASSERT_EQ(k.params.size(), 3u);
  EXPECT_TRUE(k.params[0]->isRef);
  EXPECT_TRUE(k.params[1]->isOut);
  EXPECT_TRUE(k.params[2]->isIn);
  auto& d = declAt<FunctionDecl>(*program, 5);
  // The default value is kept as the expression written, an addition of 1 and 2, not as a computed
  // 3.
  EXPECT_EQ(as<BinaryExpr>(d.params[0]->defaultValue.get()).op, BinaryOp::Add);
  auto& c = declAt<FunctionDecl>(*program, 6);
  // Each clause goes to the list of its own keyword. The '{' after `result > 0` ends the condition
  // and opens the body.
  ASSERT_EQ(c.requireClauses.size(), 1u);
  ASSERT_EQ(c.ensureClauses.size(), 1u);
  EXPECT_EQ(c.requireClauses[0]->line, 7);
  // Writing `compiletime` twice is accepted and means the same as once.
  EXPECT_TRUE(declAt<FunctionDecl>(*program, 7).isCompileTime);
  auto& pair = declAt<FunctionDecl>(*program, 8);
  // A '(' at the start of a declaration can open a tuple return type; the body then returns a
  // tuple literal of two elements.
  EXPECT_EQ(pair.returnType.kind, TypeKind::Tuple);
  EXPECT_EQ(as<TupleLitExpr>(as<ReturnStmt>(pair.body->stmts[0].get()).value.get()).elements.size(), 2u);
  auto& work = declAt<FunctionDecl>(*program, 9);
  // The order of these words matters when a type follows: `async static int work()` parses, while
  // `static async int work()` is a row in the error table below.
  EXPECT_TRUE(work.isAsync && work.isStatic);
  EXPECT_EQ(work.visibility, Visibility::Private);
  auto& helper = declAt<FunctionDecl>(*program, 10);
  EXPECT_TRUE(helper.isStatic && helper.isInline);
  // A name followed directly by '(' is taken as the function name, with or without modifiers in
  // front, so no return type is recorded.
  EXPECT_FALSE(helper.hasReturnType);
  EXPECT_FALSE(declAt<FunctionDecl>(*program, 11).hasReturnType);
  auto& pick = declAt<FunctionDecl>(*program, 12);
  ASSERT_EQ(pick.typeParams.size(), 1u);  // the inline where swallows V as a constraint
  // After `K where: Hashable` the comma continues the constraint list, which adds V; the `where`
  // behind the parameters then appends Comparable to the same list.
  EXPECT_EQ(pick.typeParams[0].constraints, (std::vector<std::string>{"Hashable", "V", "Comparable"}));
}

TEST(ParserProgram, ExternDeriveReflectSpecializeGlobals) {
  auto program = parse(
      "extern \"m\" double cos(double x);\n"
      "extern exit(int code);\n"
      "derive(Equatable, Hashable) class P { }\n"
      "derive Equatable, Hashable struct Q { }\n"
      "derive() enum E { A }\n"
      "derive(Equatable) actor A { int n; }\n"
      "reflect geo.Point;\n"
      "specialize Box<int>;\n"
      "private class C { }\n"
      "[[deprecated(\"x\")]] const int a = 1, b;\n"
      "compiletime int notAFunction;\n"
      "int later() { }\n");
  auto& cosine = declAt<FunctionDecl>(*program, 0);
  EXPECT_TRUE(cosine.isExtern);
  EXPECT_EQ(cosine.externLib, "m");
  EXPECT_EQ(cosine.returnType.kind, TypeKind::Float);
  EXPECT_EQ(cosine.returnType.bits, 64);
  // An extern declaration ends with ';', and its missing body is a null pointer.
  EXPECT_EQ(cosine.body, nullptr);
  auto& quit = declAt<FunctionDecl>(*program, 1);
  EXPECT_FALSE(quit.hasReturnType);
  // Both the library string and the return type may be left out; a missing library reads as an
  // empty string.
  EXPECT_EQ(quit.externLib, "");
  EXPECT_EQ(declAt<ClassDecl>(*program, 2).derives, (std::vector<std::string>{"Equatable", "Hashable"}));
  auto& q = declAt<ClassDecl>(*program, 3);
  EXPECT_TRUE(q.isStruct);
  // The bare form `derive Equatable, Hashable` gives the same list as the one in parentheses,
  // attached to the declaration that follows.
  EXPECT_EQ(q.derives, (std::vector<std::string>{"Equatable", "Hashable"}));
  // Empty parentheses are accepted and derive nothing.
  EXPECT_TRUE(declAt<EnumDecl>(*program, 4).derives.empty());
  auto& actor = declAt<ClassDecl>(*program, 5);
  // An actor is a ClassDecl with a flag, so its fields and derives are read as for a class.
  EXPECT_TRUE(actor.isActor);
  EXPECT_EQ(actor.fields.size(), 1u);
  EXPECT_EQ(actor.derives, (std::vector<std::string>{"Equatable"}));
  auto& reflect = declAt<ReflectDecl>(*program, 6);
  EXPECT_EQ(reflect.className, "geo.Point");
  EXPECT_EQ(reflect.line, 7);
  auto& special = declAt<SpecializeDecl>(*program, 7);
  EXPECT_EQ(special.type.name, "Box");
  EXPECT_EQ(special.type.args.size(), 1u);
  EXPECT_EQ(declAt<ClassDecl>(*program, 8).name, "C");
  auto& a = declAt<VarDecl>(*program, 9);
  auto& b = declAt<VarDecl>(*program, 10);
  EXPECT_TRUE(a.isGlobal && a.isConst && a.deprecated);
  // The names of one list share type, `const` and attribute, but not the initial value: b has none
  // even though a has 1, and the parser accepts that for a const.
  EXPECT_TRUE(b.isGlobal && b.isConst && b.deprecated);
  EXPECT_EQ(b.type.kind, TypeKind::Int);
  EXPECT_EQ(b.init, nullptr);
  // compiletime stays pending across the global and marks the next function.
  EXPECT_TRUE(declAt<FunctionDecl>(*program, 12).isCompileTime);
}

// The visibility keyword is kept on every declaration that analysis checks it on:
// functions, classes of every kind, enums and each declarator of a global list.
TEST(ParserProgram, VisibilityOnEveryDeclarationKind) {
  auto program = parse(
      "internal class C { }\n"
      "private struct S { }\n"
      "protected interface I { }\n"
      "internal actor A { }\n"
      "derive(Equatable) internal enum E { X }\n"
      "internal int g = 1, h;\n"
      "internal [[deprecated]] int d;\n"
      "public class P { }\n"
      "class Q { }\n"
      "internal void f() { }\n"
      "module m { internal class M { } }\n");
  // There are 12 values for 11 source lines because `g = 1, h` yields two declarations. Q has no
  // keyword and reads as Public, and M inside the module block comes last in the same list.
  const int32_t expected[] = {Visibility::Internal, Visibility::Private, Visibility::Protected,
                              Visibility::Internal, Visibility::Internal, Visibility::Internal,
                              Visibility::Internal, Visibility::Internal, Visibility::Public,
                              Visibility::Public,   Visibility::Internal, Visibility::Internal};
  // The loop indexes decls by the length of expected, so a shorter list has to end the test here.
  ASSERT_EQ(program->decls.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const Decl* decl = program->decls[i].get();
    // Stays -1 when the node is none of the four kinds tried below, so no real visibility is
    // assumed for it.
    int32_t visibility = -1;
    if (auto* c = dynamic_cast<const ClassDecl*>(decl)) visibility = c->visibility;
    if (auto* e = dynamic_cast<const EnumDecl*>(decl)) visibility = e->visibility;
    if (auto* v = dynamic_cast<const VarDecl*>(decl)) visibility = v->visibility;
    if (auto* f = dynamic_cast<const FunctionDecl*>(decl)) visibility = f->visibility;
    EXPECT_EQ(visibility, expected[i]) << "declaration " << i;
  }
  // `derive(...)` stands before the visibility keyword, and both reach the enum.
  EXPECT_EQ(declAt<EnumDecl>(*program, 4).derives, (std::vector<std::string>{"Equatable"}));
  EXPECT_TRUE(declAt<VarDecl>(*program, 7).deprecated);
}

TEST(ParserProgram, DeclarationErrors) {
  struct Case {
    const char* source;
    const char* message;
  };
  // The rows also mark limits between forms: a body is required outside extern and interface
  // signatures, a tuple type may start a function but not a global, and `where` may name only
  // declared type parameters. For a name, the column given is the one after its last letter: in `x
  // = 1;` x is in column 1 and the message says 2.
  const Case cases[] = {
      {"module app depends core { }", "esperava 'on' após 'depends'"},
      {"derive(Hashable) int f() { }", "'derive' exige uma declaração de enum ou tipo"},
      {"extern \"m\" int f() { }", "t.kvor:1:17: syntax error: função extern não pode ter corpo (found 'f')"},
      {"interface I { int f(int x) require x > 0; }", "require/ensure exige corpo (não vale em assinatura)"},
      {"int f();", "expected '{'"},
      {"(int, string) x;", "tipo esperado em variável global"},
      {"static async int work() { }", "expected nome da função"},
      {"module { }", "expected nome do módulo"},
      {"module m { void f() { }", "expected '}' para fechar módulo"},
      {"void f(int) { }", "expected nome do parâmetro"},
      {"void f(int a { }", "expected ')' após parâmetros"},
      {"derive(A class P { }", "expected ')' para fechar derive(...)"},
      {"reflect P", "expected ';' após 'reflect <Tipo>'"},
      {"specialize Box<int>", "expected ';' após 'specialize <Tipo>'"},
      {"void f<T>() where X: Any { }", "parâmetro de tipo 'X' não declarado"},
      {"x = 1;", "t.kvor:1:2: syntax error: tipo esperado em variável global (found 'x')"},
      // A global always names its type; `var` (inferred type) is for locals only.
      {"var g = 1;", "t.kvor:1:4: syntax error: tipo esperado em variável global (found 'var')"},
      {"internal var g = 1;", "tipo esperado em variável global (found 'var')"},
  };
  for (const Case& c : cases) {
    const std::string message = parseError(c.source);
    // A substring search lets most rows leave out position and found token; the rows that start
    // with the file name pin these too.
    EXPECT_NE(message.find(c.message), std::string::npos) << c.source << " -> " << message;
  }
}

}  // namespace
}  // namespace kvor
