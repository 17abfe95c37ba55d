// Parser: every statement form, local declarations with modifiers and policies, and the
// statement error texts.
#include <gtest/gtest.h>

#include <string>

#include "unit/frontend/parser_test_util.h"

namespace kvor {
namespace {

using test::as;
using test::bodyOf;
using test::parse;
using test::parseError;

TEST(ParserStatements, ControlFlowShapes) {
  // The trailing numbers are indexes into the body. The first source line holds the function head,
  // so entry k starts on source line k + 2.
  auto program = parse(
      "void f() {\n"
      "  if (a) if (b) x(); else y();\n"       // 0: else binds to the inner if
      "  for (;;) { }\n"                        // 1
      "  for (int i = 0, j = 1; i < n; i++) x();\n"  // 2
      "  for (i = 0; ; ) { }\n"                 // 3
      "  while (a) { break; }\n"                // 4
      "  do { continue; } while (a);\n"         // 5
      "  return;\n"                             // 6
      "  throw e;\n"                            // 7
      "  lock (m) { }\n"                        // 8
      "  spawn task { }\n"                      // 9
      "  panic(\"boom\");\n"                    // 10
      "  assert(a == b);\n"                     // 11
      "  match (x) { _ => 1 }\n"                // 12
      "}\n");
  auto& body = bodyOf(*program);
  // An ASSERT is needed because everything below indexes the body by position. One statement split
  // or merged by mistake would shift all later entries.
  ASSERT_EQ(body.size(), 13u);
  auto& outer = as<IfStmt>(body[0].get());
  EXPECT_EQ(outer.elseStmt, nullptr);
  EXPECT_NE(as<IfStmt>(outer.thenStmt.get()).elseStmt, nullptr);
  auto& empty = as<ForStmt>(body[1].get());
  // Each omitted part of the header is null, the condition included, so code that walks a loop
  // must read a null condition as absent.
  EXPECT_TRUE(!empty.init && !empty.cond && !empty.step);
  auto& loop = as<ForStmt>(body[2].get());
  auto& init = as<StmtVarDecl>(loop.init.get());
  ASSERT_EQ(init.decls.size(), 2u);
  EXPECT_EQ(init.decls[1]->name, "j");
  // The type is written once but stored on each declarator, so j carries int without looking back
  // at i.
  EXPECT_EQ(init.decls[1]->type.kind, TypeKind::Int);
  EXPECT_EQ(as<UnaryExpr>(loop.step.get()).op, UnaryOp::PostIncrement);
  auto& exprInit = as<ForStmt>(body[3].get());
  EXPECT_EQ(exprInit.init->kind, StmtKind::Expr);
  EXPECT_EQ(exprInit.cond, nullptr);
  EXPECT_EQ(body[4]->kind, StmtKind::While);
  auto& doWhile = as<DoWhileStmt>(body[5].get());
  EXPECT_EQ(as<BlockStmt>(doWhile.body.get()).stmts[0]->kind, StmtKind::Continue);
  EXPECT_EQ(as<ReturnStmt>(body[6].get()).value, nullptr);
  EXPECT_EQ(body[7]->kind, StmtKind::Throw);
  EXPECT_EQ(body[8]->kind, StmtKind::Lock);
  EXPECT_EQ(body[9]->kind, StmtKind::Spawn);
  EXPECT_EQ(as<StringLitExpr>(as<PanicStmt>(body[10].get()).message.get()).value, "boom");
  EXPECT_EQ(body[11]->kind, StmtKind::Assert);
  EXPECT_EQ(as<ExprStmt>(body[12].get()).expr->kind, ExprKind::Match);
  EXPECT_EQ(body[12]->line, 14);
}

TEST(ParserStatements, DeclarationsAndExpressionStatements) {
  auto program = parse(
      "void f() {\n"
      "  const stack int x = 1;\n"        // 0
      "  atomic int c;\n"                 // 1
      "  semaphore s(3);\n"               // 2
      "  var (a, b) = pair();\n"          // 3
      "  pool int p = 0;\n"               // 4
      "  pool.reset();\n"                 // 5
      "  a < b;\n"                        // 6
      "  a.b = c;\n"                      // 7
      "  Foo<int> g;\n"                   // 8
      "  int<16> n;\n"                    // 9
      "  a.B q;\n"                        // 10
      "  int[4] v;\n"                     // 11
      "  list xs;\n"                      // 12
      "  list<int> ys = new list<int>();\n"  // 13
      "  readonly var r = 2, t = 3;\n"    // 14
      "  mutex m;\n"                      // 15
      "}\n");
  // The numbers in the source above are the indexes used here. Several neighbours differ by
  // little: "pool int p" is a declaration but "pool.reset()" is an expression, and "a < b;" is a
  // comparison while "Foo<int> g;" declares a local.
  auto& body = bodyOf(*program);
  ASSERT_EQ(body.size(), 16u);
  auto& x = *as<StmtVarDecl>(body[0].get()).decls[0];
  EXPECT_TRUE(x.isConst);
  EXPECT_EQ(x.policy, MemoryPolicy::Stack);
  EXPECT_EQ(as<IntLitExpr>(x.init.get()).value, 1);
  EXPECT_TRUE(as<StmtVarDecl>(body[1].get()).decls[0]->isAtomic);
  auto& s = *as<StmtVarDecl>(body[2].get()).decls[0];
  // The number in parentheses goes to ctorArg and leaves init null. Code that looks at init alone
  // would take the semaphore for one without a starting value.
  EXPECT_EQ(s.ctorArg, 3);
  EXPECT_EQ(s.init, nullptr);
  auto& destructure = as<StmtDestructure>(body[3].get());
  EXPECT_EQ(destructure.names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(destructure.declLine, 5);
  EXPECT_EQ(as<StmtVarDecl>(body[4].get()).decls[0]->policy, MemoryPolicy::Pool);
  EXPECT_EQ(body[5]->kind, StmtKind::Expr);
  EXPECT_EQ(body[6]->kind, StmtKind::Expr);
  EXPECT_EQ(body[7]->kind, StmtKind::Expr);
  // The entries left out of this list are either checked through their own fields or are not
  // variable declarations, such as the destructuring at 3.
  for (int i : {8, 9, 10, 11, 12, 13, 15}) EXPECT_EQ(body[i]->kind, StmtKind::VarDecl) << i;
  EXPECT_EQ(as<StmtVarDecl>(body[9].get()).decls[0]->type.bits, 16);
  // Without angles the word is kept as the type's name, so a bare list is still accepted as the
  // start of a declaration.
  EXPECT_EQ(as<StmtVarDecl>(body[12].get()).decls[0]->type.name, "list");
  auto& r = as<StmtVarDecl>(body[14].get());
  ASSERT_EQ(r.decls.size(), 2u);
  // Modifiers and var apply to the whole statement, so the second declarator is checked to show
  // that they are copied past the first.
  EXPECT_TRUE(r.decls[1]->isReadonly && r.decls[1]->isVar);
  // -1 means that no constructor argument was written, which keeps it distinct from an explicit 0.
  EXPECT_EQ(r.decls[0]->ctorArg, -1);
}

// A statement that starts with a qualified generic type declares a local; a method call
// with explicit type arguments and comparisons on members stay expression statements.
TEST(ParserStatements, QualifiedGenericLocals) {
  // What follows the closing angle decides: a name, as in I.Gen<int> g, makes a declaration, while
  // '(' as in obj.m<int>(g) makes a call. The for header has to make the same choice for its first
  // part.
  auto program = parse(
      "void f() {\n"
      "  I.Gen<int> g = new I.Gen<int>();\n"           // 0
      "  a.b.Pair<string, list<int>> p, q;\n"          // 1
      "  for (m.Box<int> i = m.Box<int>(); ok; ) { }\n"  // 2
      "  obj.m<int>(g);\n"                              // 3
      "  a.b < c;\n"                                    // 4
      "}\n");
  auto& body = bodyOf(*program);
  ASSERT_EQ(body.size(), 5u);
  auto& g = as<StmtVarDecl>(body[0].get());
  EXPECT_EQ(g.decls[0]->type.name, "I.Gen");
  EXPECT_EQ(g.decls[0]->type.args.size(), 1u);
  EXPECT_EQ(as<NewExpr>(g.decls[0]->init.get()).className, "I.Gen");
  EXPECT_EQ(as<StmtVarDecl>(body[1].get()).decls.size(), 2u);
  EXPECT_EQ(body[2]->kind, StmtKind::For);
  auto& call = as<CallExpr>(as<ExprStmt>(body[3].get()).expr.get());
  EXPECT_EQ(call.typeArgs.size(), 1u);
  EXPECT_EQ(as<BinaryExpr>(as<ExprStmt>(body[4].get()).expr.get()).op, BinaryOp::Lt);
}

TEST(ParserStatements, ReturnTuplesAndCasts) {
  // After return, a '(' can open four things. A comma inside makes a tuple, a type followed by an
  // operand makes a cast, and '=>' after the ')' makes a lambda. Otherwise it is plain grouping,
  // so (a) * b must go on past the parenthesis to give a product.
  auto program = parse(
      "void f() {\n"
      "  return (1, 2);\n"
      "  return (a) * b;\n"
      "  return (int) x;\n"
      "  return (x) => x;\n"
      "}\n");
  auto& body = bodyOf(*program);
  EXPECT_EQ(as<TupleLitExpr>(as<ReturnStmt>(body[0].get()).value.get()).elements.size(), 2u);
  EXPECT_EQ(as<BinaryExpr>(as<ReturnStmt>(body[1].get()).value.get()).op, BinaryOp::Mul);
  EXPECT_EQ(as<ReturnStmt>(body[2].get()).value->kind, ExprKind::Cast);
  EXPECT_EQ(as<ReturnStmt>(body[3].get()).value->kind, ExprKind::Lambda);
}

TEST(ParserStatements, ConcurrencyTryForeachSwitchAttributes) {
  auto program = parse(
      "void f() {\n"
      "  parallel deterministic { a(); b(); }\n"           // 0
      "  parallel { { a(); } }\n"                         // 1
      "  try { } catch (Error e) { }\n"                   // 2
      "  foreach (x in xs) { }\n"                         // 3
      "  foreach (int x in xs) { }\n"                     // 4
      "  parallel foreach (var x in xs) batch: 8 { }\n"   // 5
      "  switch (v) { pre(); case 1: one(); default: other(); }\n"  // 6
      "  [[suppress_deprecation]] old();\n"               // 7
      "  [[suppress_deprecation]] { old(); }\n"           // 8
      "  [[inline]] plain();\n"                           // 9
      "}\n");
  auto& body = bodyOf(*program);
  auto& par = as<ParallelStmt>(body[0].get());
  EXPECT_TRUE(par.deterministic);
  ASSERT_EQ(par.branches.size(), 2u);
  // A plain statement in a parallel block becomes a branch of its own, wrapped in a block. Two
  // calls therefore give two branches, and each is read through stmts.
  EXPECT_EQ(par.branches[1]->stmts[0]->kind, StmtKind::Expr);
  EXPECT_EQ(as<ParallelStmt>(body[1].get()).branches.size(), 1u);
  auto& tryStmt = as<TryStmt>(body[2].get());
  EXPECT_TRUE(tryStmt.hasCatch);
  EXPECT_EQ(tryStmt.catchType.name, "Error");
  EXPECT_EQ(tryStmt.catchName, "e");
  auto& each = as<ForeachStmt>(body[3].get());
  // A loop variable with no type and no var is treated as if var had been written.
  EXPECT_TRUE(each.isVar);
  EXPECT_FALSE(each.isParallel);
  auto& typed = as<ForeachStmt>(body[4].get());
  EXPECT_TRUE(typed.hasType);
  EXPECT_EQ(typed.varType.kind, TypeKind::Int);
  auto& parallelEach = as<ForeachStmt>(body[5].get());
  EXPECT_TRUE(parallelEach.isParallel);
  EXPECT_EQ(parallelEach.batchSize, 8);
  EXPECT_EQ(parallelEach.line, 7);
  auto& sw = as<SwitchStmt>(body[6].get());
  ASSERT_EQ(sw.cases.size(), 1u);
  EXPECT_EQ(sw.cases[0].values, std::vector<int64_t>{1});
  EXPECT_EQ(sw.cases[0].stmts.size(), 1u);
  // Statements written before the first label are collected with the default ones. Of the three
  // calls, one() belongs to case 1, and pre() and other() together make the 2 expected here.
  EXPECT_EQ(sw.defaultStmts.size(), 2u);
  auto& wrapped = as<BlockStmt>(body[7].get());
  // The attribute is recorded on a block, so a single statement gets a block built around it to
  // carry the flag. An attribute such as inline adds no wrapper, which is why entry 9 is still a
  // bare expression statement.
  EXPECT_TRUE(wrapped.suppressDeprecation);
  EXPECT_EQ(wrapped.stmts[0]->kind, StmtKind::Expr);
  EXPECT_TRUE(as<BlockStmt>(body[8].get()).suppressDeprecation);
  EXPECT_EQ(body[9]->kind, StmtKind::Expr);
}

TEST(ParserStatements, Errors) {
  struct Case {
    const char* body;
    const char* message;
  };
  // Some rows depend on order or on where a statement ends. "stack const" fails because const has
  // to come before the policy. "match (x) { _ => 1 };" fails because the statement ends at its
  // brace, and the leftover ';' cannot start an expression. The two bad batch sizes get different
  // texts: 0 is an integer out of range, and n is no integer at all.
  const Case cases[] = {
      {"int x = 1", "expected ';'"},
      {"stack const int x;", "tipo ou 'var' esperado"},
      {"atomic var x = 1;", "'atomic' exige tipo explícito (não pode ser 'var')"},
      {"semaphore s(n);", "expected inteiro esperado em 's(N)'"},
      {"semaphore s(1;", "expected ')' esperado fechando o argumento de 's'"},
      {"var (a, b = f();", "expected ')' para fechar o destructuring"},
      {"var (a, b) f();", "expected '=' no destructuring"},
      {"return (1, 2) + 3;", "expected ';'"},
      {"return (1, 2;", "expected ')' para fechar a tupla"},
      {"try { } finally { }", "esperava 'catch (Tipo nome)' após o bloco try"},
      {"try { } catch Error e { }", "expected '(' após 'catch'"},
      {"try { } catch (Error pool) { }", "expected nome do parâmetro do catch"},
      {"try { } catch (Error e) { } catch (Other o) { }", "'try' aceita um só 'catch' (found 'catch')"},
      {"parallel { }", "'parallel { }' exige ao menos uma instrução"},
      {"foreach (1 in xs) { }", "tipo ou 'var' esperado no foreach"},
      {"foreach (var in xs) { }", "expected nome da variável do foreach"},
      {"foreach (var x of xs) { }", "expected 'in'"},
      {"parallel foreach (var x in xs) batch: 0 { }", "'batch: N' exige N >= 1"},
      {"parallel foreach (var x in xs) batch 4 { }", "expected ':' após 'batch'"},
      {"parallel foreach (var x in xs) batch: n { }", "expected tamanho do batch (inteiro)"},
      {"switch (v) { case -1: x(); }", "expected valor do case"},
      {"switch (v) { case 1 x(); }", "expected ':'"},
      {"lock m { }", "expected '(' após 'lock'"},
      {"panic \"x\";", "expected '(' após 'panic'"},
      {"assert a;", "expected '(' após 'assert'"},
      {"do { } (a);", "expected 'while'"},
      {"if a { }", "expected '('"},
      {"while (a { }", "expected ')'"},
      {"match (x) { _ => 1 };", "expressão esperada"},
      {"var = 3;", "expected nome da variável"},
  };
  for (const Case& c : cases) {
    // The wrapper closes the function after the broken text, so a row with no ending of its own
    // meets '}' next, as "int x = 1" does when its ';' is missing.
    const std::string message = parseError(std::string("void f() { ") + c.body + " }");
    EXPECT_NE(message.find(c.message), std::string::npos) << c.body << " -> " << message;
  }
  // An unclosed block reports at end of input.
  EXPECT_NE(parseError("void f() { x();").find("expected '}' (found '')"), std::string::npos);
}

TEST(ParserStatements, ElseIfChainCostsOneLevelPerLink) {
  std::string source = "void f() { ";
  // Each else holds the next if as its child, so 300 links nest 300 levels deep and run into the
  // depth limit. The closing block added below completes the last else, which leaves depth as the
  // reason for the error. Chains of binary operators are built by a loop and do not count in this
  // way.
  for (int i = 0; i < 300; ++i) source += "if (a) { } else ";
  source += "{ } }";
  EXPECT_NE(parseError(source).find("limite de profundidade"), std::string::npos);
}

}  // namespace
}  // namespace kvor
