// Parser core: error text composition, attributes, imports and aliases, look-ahead
// predicates, the shared nesting limit and the bounded generic-call look-ahead.
#include <gtest/gtest.h>

#include <string>

#include "frontend/lexer.h"
#include "unit/frontend/parser_test_util.h"

namespace kvor {
namespace {

using test::as;
using test::declAt;
using test::parse;
using test::parseError;

const char* const kDepthMessage = "limite de profundidade de aninhamento excedido (máximo 256 níveis)";

Parser parserFor(const std::string& source) {
  Lexer lexer(source, "t.kvor");
  return Parser(lexer.tokenize(), "t.kvor");
}

TEST(ParserErrors, ExpectedAndFoundComposeTheWholeMessage) {
  struct Case {
    const char* source;
    const char* message;
  };
  const Case cases[] = {
      // expect(): catalog prefix, "expected" + what-text, found token text; location of the token.
      {"import a.b x", "t.kvor:1:13: syntax error: expected ';' depois do import (found 'x')"},
      // At end of input the found part is empty.
      {"import a", "t.kvor:1:9: syntax error: expected ';' depois do import (found '')"},
      // A plain error composes the same way.
      {"void f() { ; }", "t.kvor:1:12: syntax error: expressão esperada (found ';')"},
      {"use Point;", "t.kvor:1:10: syntax error: 'public use' exige nome qualificado (Mod.Nome) (found 'Point')"},
  };
  for (const Case& c : cases) EXPECT_EQ(parseError(c.source), c.message) << c.source;
}

// Every place that takes a name reports a reserved word written there as one, at that
// word; `pool` and `base` are names.
TEST(ParserErrors, AReservedWordWhereANameIsExpected) {
  struct Case {
    const char* source;
    const char* what;  // the name expected
    const char* word;
  };
  const Case cases[] = {
      {"class C { int stack; }", "nome do membro", "stack"},
      {"class C { list<int> stack = null; }", "nome do membro", "stack"},
      {"class C { Foo heap, x; }", "nome do membro", "heap"},
      {"class C { int ref() { return 1; } }", "nome do membro", "ref"},
      {"class C { int as { get { return 1; } } }", "nome do membro", "as"},
      {"void f() { int heap = 1; }", "nome da variável", "heap"},
      {"void f() { var var = 1; }", "nome da variável", "var"},
      {"void f() { string as = \"\"; }", "nome da variável", "as"},
      {"void f() { Foo out; }", "nome da variável", "out"},
      {"void f() { list<int> stack; }", "nome da variável", "stack"},
      {"void f() { int x, ref; }", "nome da variável", "ref"},
      {"void f() { for (int in = 0; in < 3; in++) { } }", "nome da variável", "in"},
      {"void f() { var (a, out) = g(); }", "nome da variável", "out"},
      {"void f() { foreach (int in in xs) { } }", "nome da variável do foreach", "in"},
      {"void f() { try { } catch (Error ref) { } }", "nome do parâmetro do catch", "ref"},
      {"void f() { g((int out) => out); }", "nome do parâmetro da lambda", "out"},
      {"void f() { g((Foo stack, int b) => b); }", "nome do parâmetro da lambda", "stack"},
      {"void f() { g((heap) => 1); }", "nome do parâmetro da lambda", "heap"},
      {"void f(int out) { }", "nome do parâmetro", "out"},
      {"void f(list<int> stack) { }", "nome do parâmetro", "stack"},
      {"int stack() { return 1; }", "nome da função", "stack"},
      {"T heap<T>(T x) { return x; }", "nome da função", "heap"},
      {"Foo heap;", "nome da variável", "heap"},
      {"const int stack = 1;", "nome da variável", "stack"},
      {"class var { }", "nome da classe", "var"},
      {"struct heap { int x; }", "nome da classe", "heap"},
      {"interface out { }", "nome da interface", "out"},
      {"enum heap { A }", "nome do enum", "heap"},
      {"enum E { A, stack }", "variante do enum", "stack"},
  };
  for (const Case& c : cases) {
    const std::string message = parseError(c.source);
    const std::string reserved =
        std::string("expected ") + c.what + ", but '" + c.word + "' is a reserved word (found '" + c.word + "')";
    EXPECT_NE(message.find(reserved), std::string::npos) << c.source << "\n" << message;
  }
  // The words that join the parts of a construct keep doing so.
  for (const char* source : {"void f() { foreach (x in (xs)) { } }", "void f() { stack int n = 1; g(n); }",
                             "int f(int x) { return match (x) { n when (n > 1) => n, _ => 0 }; }",
                             "void f() { int pool = 1; int n = pool; }"}) {
    EXPECT_NO_THROW(parse(source)) << source;
  }
}

TEST(ParserErrors, CarryTheTokenPosition) {
  try {
    parse("void f() {\n  int x = 1\n}");
    FAIL();
  } catch (const CompileError& e) {
    EXPECT_EQ(e.line, 3);
    EXPECT_EQ(e.column, 1);
  }
}

TEST(ParserAttributes, GroupsAccumulateAndApply) {
  auto program = parse(
      "[[deprecated(\"old\"), inline]] void a() { }\n"
      "[[deprecated]] void b() { }\n"
      "[[deprecated(42)]] void c() { }\n"
      "[[]] [[inline,]] void d() { }\n"
      "[[frobnicate(x)]] void e() { }\n"
      "[[inline]] [[packed]] void g() { }\n");
  auto& a = declAt<FunctionDecl>(*program, 0);
  EXPECT_TRUE(a.deprecated);
  EXPECT_EQ(a.deprecationMessage, "old");
  EXPECT_TRUE(a.isInline);
  auto& b = declAt<FunctionDecl>(*program, 1);
  EXPECT_TRUE(b.deprecated);
  EXPECT_EQ(b.deprecationMessage, "");
  EXPECT_EQ(declAt<FunctionDecl>(*program, 2).deprecationMessage, "42");
  EXPECT_TRUE(declAt<FunctionDecl>(*program, 3).isInline);
  auto& e = declAt<FunctionDecl>(*program, 4);
  EXPECT_FALSE(e.deprecated);
  EXPECT_FALSE(e.isInline);
  EXPECT_TRUE(declAt<FunctionDecl>(*program, 5).isInline);

  Parser p = parserFor("[[inline]] [[packed, no_gc, noreturn, suppress_deprecation]] x");
  Attributes attrs = p.parseAttributes();
  EXPECT_TRUE(attrs.inlineAttr && attrs.packed && attrs.noGc && attrs.noreturn && attrs.suppressDeprecation);
  EXPECT_EQ(p.current().text, "x");

  Parser single = parserFor("[ 1 ]");
  EXPECT_FALSE(single.parseAttributes().any());
  EXPECT_EQ(single.pos, 0u);

  EXPECT_NE(parseError("[[deprecated(\"x\"] void f() { }").find("expected ')' para fechar argumento do atributo"),
            std::string::npos);
  EXPECT_NE(parseError("[[inline] void f() { }").find("expected ']' para fechar atributo"), std::string::npos);
}

TEST(ParserImports, FileModuleAliasAndKeywordParts) {
  auto program = parse(
      "import \"lib/util.kvor\" as U;\n"
      "import a.b.c;\n"
      "import std.match;\n"
      "using Grid = list<list<int>>;\n"
      "use Geometry.Point;\n");
  auto& file = declAt<ImportDecl>(*program, 0);
  EXPECT_TRUE(file.isFile);
  EXPECT_EQ(file.path, "lib/util.kvor");
  EXPECT_EQ(file.alias, "U");
  EXPECT_EQ(declAt<ImportDecl>(*program, 1).moduleName, "a.b.c");
  EXPECT_EQ(declAt<ImportDecl>(*program, 2).moduleName, "std.match");
  auto& grid = declAt<UsingDecl>(*program, 3);
  EXPECT_EQ(grid.name, "Grid");
  EXPECT_FALSE(grid.isReexport);
  ASSERT_EQ(grid.type.kind, TypeKind::List);
  EXPECT_EQ(grid.type.elem->kind, TypeKind::List);
  EXPECT_EQ(grid.type.elem->elem->kind, TypeKind::Int);
  auto& use = declAt<UsingDecl>(*program, 4);
  EXPECT_TRUE(use.isReexport);
  EXPECT_EQ(use.name, "Point");
  EXPECT_EQ(use.type.kind, TypeKind::Class);
  EXPECT_EQ(use.type.name, "Geometry.Point");
}

TEST(ParserLookahead, LooksLikeDeclaration) {
  struct Case {
    const char* source;
    bool expected;
  };
  const Case cases[] = {
      {"Foo< whatever", true}, {"a.b c", true},  {"A.B.C d", true}, {"A.B[2] c", true},
      {"T[4] x", true},        {"int x", true},  {"mutex m", true}, {"a.b = c", false},
      {"a[i] = 3", false},     {"f(x)", false},  {"pool x", false}, {"x", false},
      {"match x", false},
      // Qualified generic types: the angle list must close on type tokens and a name follow.
      {"m.Box<int> b", true},  {"A.B<C.D<int>, double[2]> e", true}, {"a.b < c;", false},
      {"o.m<int>(x)", false},  {"a.b < c + 1 > d", false},           {"a.b<int>", false},
  };
  for (const Case& c : cases) {
    Parser p = parserFor(c.source);
    EXPECT_EQ(p.looksLikeDeclaration(), c.expected) << c.source;
  }
}

TEST(ParserLookahead, GenericDeclarationAhead) {
  struct Case {
    const char* source;
    bool expected;
  };
  const Case cases[] = {
      {"Map<double> m", true},
      {"Pair<int, double> p", true},
      {"Sink<void, int> s", true},
      {"Map<int, Pair<u8>> m", true},
      {"Box<int> b", true},
      {"a < b;", false},
      {"Box<T.Inner, 3> b", true},
      {"Box<int>> b", false},
  };
  for (const Case& c : cases) {
    Parser p = parserFor(c.source);
    EXPECT_EQ(p.genericDeclarationAhead(), c.expected) << c.source;
  }
}

TEST(ParserLookahead, NameLikeKeywords) {
  auto program = parse("void f() { int pool = 1; pool.run(); base.g(); }");
  auto& body = test::bodyOf(*program);
  EXPECT_EQ(as<StmtVarDecl>(body[0].get()).decls[0]->name, "pool");
  auto& poolCall = as<CallExpr>(as<ExprStmt>(body[1].get()).expr.get());
  EXPECT_EQ(as<IdentExpr>(as<MemberExpr>(poolCall.callee.get()).object.get()).name, "pool");
  auto& baseCall = as<CallExpr>(as<ExprStmt>(body[2].get()).expr.get());
  EXPECT_TRUE(as<MemberExpr>(baseCall.callee.get()).isBase);
  // `base` names the base class's methods: no parameter or local takes it as its name.
  for (const char* source : {"void f() { int base = 2; }", "void f(int base) { }",
                             "void f(list<int> xs) { foreach (int base in xs) { } }"}) {
    EXPECT_NE(parseError(source).find("'base' is a reserved word"), std::string::npos) << source;
  }
}

// Outside input can nest arbitrarily deep; every recursive path of the parser must end
// in the nesting-limit error, never in an exhausted stack.
TEST(ParserNesting, EveryRecursivePathHitsTheLimit) {
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // Well past the limit: a path that missed it would parse or report another error.
  const int n = 2000;
  struct Case {
    const char* name;
    std::string source;
  };
  const Case cases[] = {
      {"parentheses", "void f() { x = " + repeat("(", n) + "1" + repeat(")", n) + "; }"},
      {"blocks", "void f() " + repeat("{", n) + repeat("}", n)},
      {"else-if chain", "void f() { " + repeat("if (a) { } else ", n) + "{ } }"},
      {"prefix minus", "void f() { x = " + repeat("-", n) + "1; }"},
      {"prefix not", "void f() { x = " + repeat("!", n) + "a; }"},
      {"prefix increment", "void f() { " + repeat("++", n) + "a; }"},
      {"await chain", "void f() { " + repeat("await ", n) + "a; }"},
      {"assignment chain", "void f() { " + repeat("a = ", n) + "1; }"},
      {"ternary chain", "void f() { x = " + repeat("c ? 1 : ", n) + "2; }"},
      {"coalesce chain", "void f() { x = " + repeat("a ?? ", n) + "b; }"},
      {"cast chain", "void f() { x = " + repeat("(int)", n) + "y; }"},
      {"nested types", "using T = " + repeat("list<", n) + "int" + repeat(">", n) + ";"},
      {"nested tuples", "using T = " + repeat("(", n) + "int" + repeat(")", n) + ";"},
      {"nested patterns", "void f() { match (x) { " + repeat("Some(", n) + "y" + repeat(")", n) + " => 1 } }"},
      {"nested list patterns", "void f() { match (x) { " + repeat("[", n) + "y" + repeat("]", n) + " => 1 } }"},
      {"nested constraints", "void f<T>() where T: " + repeat("C<", n) + "D" + repeat(">", n) + " { }"},
      {"array literals", "void f() { x = " + repeat("{", n) + repeat("}", n) + "; }"},
      {"lambdas", "void f() { x = " + repeat("() => ", n) + "1; }"},
      {"index chain", "void f() { x = " + repeat("a[", n) + "0" + repeat("]", n) + "; }"},
      {"switch bodies", "void f() { " + repeat("switch (x) { case 1: ", n) + "; }"},
  };
  for (const Case& c : cases) {
    std::string message = parseError(c.source);
    EXPECT_NE(message.find(kDepthMessage), std::string::npos) << c.name << ": " << message.substr(0, 200);
  }
}

TEST(ParserNesting, ModerateNestingParsesAndTheLimitIsShared) {
  std::string source = "void f() { x = ";
  for (int i = 0; i < 100; ++i) source += "(";
  source += "1";
  for (int i = 0; i < 100; ++i) source += ")";
  source += "; }";
  EXPECT_NO_THROW(parse(source));

  // 200 prefix operators inside 100 nested blocks exceed the shared 256 levels together.
  std::string mixed = "void f() ";
  for (int i = 0; i < 100; ++i) mixed += "{";
  mixed += "x = ";
  for (int i = 0; i < 200; ++i) mixed += "-";
  mixed += "1;";
  for (int i = 0; i < 100; ++i) mixed += "}";
  EXPECT_NE(parseError(mixed).find(kDepthMessage), std::string::npos);
  // The counter is back at zero after an error-free declaration.
  Parser p = parserFor("void f() { { { x = -(-(1)); } } }");
  p.parseProgram();
  EXPECT_EQ(p.depth, 0);
}

// The look-ahead for the '>' that would close a generic call stops at statement and block
// boundaries and after a bounded number of tokens, so a file full of comparisons parses
// in linear time and a '>' far away does not turn a comparison into a generic call.
TEST(ParserGenericScan, IsBoundedAndStopsAtStatements) {
  auto program = parse("void f() { if (a < b) { g(); } h = c > (d); }");
  auto& body = test::bodyOf(*program);
  auto& cond = as<BinaryExpr>(as<IfStmt>(body[0].get()).cond.get());
  EXPECT_EQ(cond.op, BinaryOp::Lt);

  std::string many = "void f() {\n";
  for (int i = 0; i < 20000; ++i) many += "x = a < b;\n";
  many += "y = z > (w);\n}";
  EXPECT_EQ(test::bodyOf(*parse(many)).size(), 20001u);

  // A single statement with many comparisons and a far '>' '(' at its end.
  std::string longStatement = "void f() { x = a";
  for (int i = 0; i < 20000; ++i) longStatement += " < b";
  longStatement += " > (c); }";
  EXPECT_NO_THROW(parse(longStatement));
}

// A '>>' that closes two lists is read as two '>'. The split holds only while the
// cursor stands on it: a parse that backs up and reads the same tokens again (a global
// first tried as a function, a field first tried as a method, a parenthesis first tried
// as a cast) meets the '>>' afresh.
TEST(ParserSplitShiftRight, ClosesTwoListsAndLeavesBacktrackedTokensIntact) {
  auto program = parse(
      "list<list<int>> g;\n"                              // global: split, back up, split again
      "class C { map<string, list<int>> m; }\n"           // field: the same through the member path
      "void f() { x = (a < b >> c); y = (list<list<int>>) z; }\n");
  auto& global = declAt<VarDecl>(*program, 0);
  ASSERT_EQ(global.type.kind, TypeKind::List);
  EXPECT_EQ(global.type.elem->elem->kind, TypeKind::Int);
  auto& cls = declAt<ClassDecl>(*program, 1);
  ASSERT_EQ(cls.fields.size(), 1u);
  EXPECT_EQ(cls.fields[0]->type.second->kind, TypeKind::List);
  auto& body = declAt<FunctionDecl>(*program, 2).body->stmts;
  // Tried as a cast to the type a<b>, then read again as an expression: a < (b >> c).
  auto& assign = as<AssignExpr>(as<ExprStmt>(body[0].get()).expr.get());
  auto& lt = as<BinaryExpr>(assign.value.get());
  EXPECT_EQ(lt.op, BinaryOp::Lt);
  EXPECT_EQ(as<BinaryExpr>(lt.rhs.get()).op, BinaryOp::Shr);
  auto& cast = as<CastExpr>(as<AssignExpr>(as<ExprStmt>(body[1].get()).expr.get()).value.get());
  EXPECT_EQ(cast.targetType.elem->kind, TypeKind::List);

  // The second '>' is the token that a following error names, at the '>>' position.
  EXPECT_EQ(parseError("void f<T>(T x) where X: A<B<T>> { }"),
            "t.kvor:1:30: syntax error: parâmetro de tipo 'X' não declarado (found '>')");
  EXPECT_EQ(parseError("using G = list<list<int>>>;"),
            "t.kvor:1:26: syntax error: expected ';' depois do 'using' (found '>')");
}

// Each split costs constant time, so a file with very many '>>' closings parses in time
// linear in its size (one split used to shift the rest of the token vector).
TEST(ParserSplitShiftRight, ManyClosingsInOneFile) {
  std::string source;
  for (int i = 0; i < 40000; ++i) source += "using G" + std::to_string(i) + " = map<int, list<list<int>>>;\n";
  auto program = parse(source);
  ASSERT_EQ(program->decls.size(), 40000u);
  const Type& last = declAt<UsingDecl>(*program, 39999).type;
  EXPECT_EQ(last.second->elem->elem->kind, TypeKind::Int);
}

}  // namespace
}  // namespace kvor
