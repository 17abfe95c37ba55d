// Construction defaults of syntax-tree, declaration and HIR nodes, destruction of deep
// trees, and the choice of a HIR call kind from a call's annotation.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

#include "frontend/ast.h"
#include "frontend/decl.h"
#include "frontend/hir.h"

namespace kvor {
namespace {

// Depth of the deep trees below, and the stack their destruction runs on: a destruction
// that recursed per level would need several bytes of stack per level (a return address
// at least), far more than the stack holds, so it would crash. Small enough that the
// trees build quickly under a sanitizer's allocator too.
constexpr int kDeepTreeDepth = 200000;
// 256 KiB, or 262144 bytes. With 8-byte return addresses, 200000 recursive levels need at least
// 1600000 bytes. The trees built in kDepth / 4 rounds still need 50000 * 8 = 400000, so even they
// overflow this stack if destruction recurses. Keep that margin when changing either constant.
constexpr size_t kShallowStackBytes = size_t{256} << 10;

// Has the signature pthread_create requires. The argument is a borrowed pointer to the caller's
// std::function, which must stay alive until this thread is joined.
void* runDestroy(void* destroy) {
  (*static_cast<std::function<void()>*>(destroy))();
  return nullptr;
}

// Runs `destroy` on a thread whose stack is kShallowStackBytes.
void destroyOnShallowStack(std::function<void()> destroy) {
  // The ASSERT macros return from this helper alone, so after a failed setup the calling test
  // carries on. A recursion overflow is not reported as a failed expectation: it ends the whole
  // test process.
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, kShallowStackBytes), 0);
  pthread_t thread;
  // Passes the address of the by-value parameter, which lives in this frame. That is valid because
  // the join below keeps the frame in place until the thread has finished.
  ASSERT_EQ(pthread_create(&thread, &attributes, runDestroy, &destroy), 0);
  // The attributes are read while the thread is being created, so they can be released while it is
  // still running.
  pthread_attr_destroy(&attributes);
  // Without this wait, the thread could still be using `destroy`, and the caller's tree captured
  // by reference, after both have gone out of scope.
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

TEST(AstTest, DefaultNodes) {
  auto id = newIdentExpr();
  EXPECT_EQ(id->kind, ExprKind::Ident);
  // The same field is compared by name and by number. Renumbering the enum would leave the named
  // check passing and fail this one.
  EXPECT_EQ(id->kind, 6);
  EXPECT_EQ(id->line, 0);
  EXPECT_EQ(id->type.kind, TypeKind::Unknown);
  EXPECT_TRUE(id->name.empty());
  EXPECT_EQ(id->binding.index, -1);
  EXPECT_EQ(id->binding.kind, BindingKind::Local);
  EXPECT_EQ(id->binding.decl(), nullptr);

  auto ret = newReturnStmt();
  EXPECT_EQ(ret->kind, StmtKind::Return);
  EXPECT_EQ(ret->kind, 7);
  EXPECT_FALSE(ret->value);

  auto lit = newIntLitExpr();
  EXPECT_EQ(lit->kind, 0);
  EXPECT_FALSE(lit->isUnsigned);

  MemberExpr member;
  EXPECT_EQ(member.fieldIndex, -1);
  EXPECT_EQ(member.variantIndex, -1);
  EXPECT_EQ(member.fieldOffset, -1);

  CallExpr call;
  // The default has to differ from Builtin{0}, because CallKindSelection expects row 0 to be a
  // real library row that selects Runtime.
  EXPECT_EQ(call.builtin, kNoBuiltin);
  EXPECT_EQ(call.syncOp, 0);
  EXPECT_EQ(call.target, nullptr);
  // Read through the arrow on a call whose type was not set, so calleeType must yield an Unknown
  // type rather than a null pointer.
  EXPECT_EQ(call.calleeType->kind, TypeKind::Unknown);
  EXPECT_EQ(call.variantIndex, -1);

  NewExpr ne;
  EXPECT_EQ(ne.channelCapacity, 16);
  OptMemberExpr om;
  EXPECT_TRUE(om.isField);
  // Starts at 0, unlike MemberExpr's fieldIndex, which starts at -1, so the value alone does not
  // show whether this index has been filled in.
  EXPECT_EQ(om.fieldIndex, 0);
  EXPECT_EQ(om.method, nullptr);

  auto p = newPattern();
  EXPECT_EQ(p->kind, PatternKind::Wildcard);
  EXPECT_EQ(p->intValue, 0);
  EXPECT_EQ(p->bindingType.kind, TypeKind::Unknown);
  EXPECT_EQ(p->restType.kind, TypeKind::Unknown);

  Program program;
  EXPECT_EQ(program.moduleName, "main");
  EXPECT_EQ(program.kind, 0);
  EXPECT_EQ(program.line, 0);

  // The three families number separately.
  EXPECT_EQ(ContinueStmt().kind, 6);
  EXPECT_EQ(LambdaExpr().kind, 27);
  EXPECT_EQ(StmtDestructure().kind, 19);
}

// An identifier's flags share storage with its binding's padding and its annotations live
// out of line: writing one part must leave the others as they were, and copies of a binding
// must not share its record.
TEST(AstTest, IdentifierBindingFlagsAndAnnotationAreIndependent) {
  auto id = newIdentExpr();
  // The identifier's own flags are set before a binding is assigned, so an assignment that
  // overwrote the shared storage would clear them and fail the check that follows.
  id->isField = true;
  id->isProperty = true;
  id->isFunctionRef = true;
  VarInfo global;
  global.name = "counter";
  global.kind = BindingKind::Global;
  global.setSymbol(".Lg_counter");
  global.isAtomic = true;
  global.auxFlag = true;
  id->binding = global;
  EXPECT_TRUE(id->isField && id->isProperty && id->isFunctionRef);
  EXPECT_EQ(id->binding.symbol(), ".Lg_counter");
  EXPECT_TRUE(id->binding.isAtomic && id->binding.auxFlag);
  // Changes the source after it was copied into the identifier. The copy must still read
  // .Lg_counter, which fails if both point at one record.
  global.setSymbol(".Lg_other");
  EXPECT_EQ(id->binding.symbol(), ".Lg_counter");

  // Assigning a default binding must reset kind, symbol, isAtomic and auxFlag, yet leave the three
  // identifier flags set.
  id->binding = VarBinding();
  EXPECT_TRUE(id->isField && id->isProperty && id->isFunctionRef);
  EXPECT_EQ(id->binding.kind, BindingKind::Local);
  EXPECT_EQ(id->binding.symbol(), "");
  EXPECT_FALSE(id->binding.isAtomic || id->binding.auxFlag);

  // Without a written annotation the identifier reads the empty one.
  EXPECT_EQ(id->annotation().fieldOffset, 0);
  EXPECT_EQ(id->annotation().getter, nullptr);
  EXPECT_EQ(id->annotation().propertyType.get().kind, TypeKind::Unknown);
  // A stack object whose address goes into the annotation and later into the BinaryExpr. Both must
  // hold it as a plain reference, since deleting it would be invalid.
  FunctionDecl getter;
  id->annotate().fieldOffset = 24;
  // The second annotate() call must return the record the first one made. A fresh record here
  // would lose the offset 24 checked next.
  id->annotate().getter = &getter;
  EXPECT_EQ(id->annotation().fieldOffset, 24);
  EXPECT_EQ(id->annotation().getter, &getter);
  // A new identifier must still read 0, which shows that annotate() wrote to a record of its own
  // and not to the empty one that unannotated identifiers read.
  EXPECT_EQ(newIdentExpr()->annotation().fieldOffset, 0);

  HirVar var;
  EXPECT_EQ(var.annotation().setter, nullptr);
  var.annotate().constValue = 9;
  EXPECT_EQ(var.annotation().constValue, 9);
  EXPECT_EQ(HirVar().annotation().constValue, 0);

  BinaryExpr eq;
  EXPECT_EQ(eq.equalsMethod(), nullptr);
  // Only the equals method is set, so the compareMethod() check below catches the two accessors
  // being mixed up.
  eq.setEqualsMethod(&getter);
  EXPECT_EQ(eq.equalsMethod(), &getter);
  EXPECT_EQ(eq.compareMethod(), nullptr);
}

TEST(AstTest, DeclarationDefaults) {
  FunctionDecl f;
  EXPECT_EQ(f.kind, DeclKind::Function);
  // An undeclared return type reads as Void, not Unknown, so the kind alone cannot show whether
  // one was written; hasReturnType carries that separately.
  EXPECT_EQ(f.returnType.kind, TypeKind::Void);
  EXPECT_FALSE(f.hasReturnType);
  EXPECT_FALSE(f.isEntry);
  EXPECT_FALSE(f.body);
  EXPECT_EQ(f.visibility, Visibility::Public);

  EnumDecl e;
  EXPECT_EQ(e.kind, 2);
  EXPECT_EQ(e.underlying.kind, TypeKind::Int);
  EXPECT_EQ(e.underlying.bits, 32);

  VarDecl v;
  EXPECT_EQ(v.kind, 3);
  EXPECT_EQ(v.ctorArg, -1);
  EXPECT_EQ(v.type.kind, TypeKind::Unknown);
  EXPECT_FALSE(v.isGlobal);

  EXPECT_EQ(ClassDecl().kind, 1);
  EXPECT_EQ(ModuleDecl().kind, 4);
  EXPECT_EQ(ImportDecl().kind, 5);
  EXPECT_EQ(UsingDecl().kind, 6);
  EXPECT_EQ(PropertyDecl().kind, 7);
  EXPECT_EQ(SpecializeDecl().kind, 8);
  EXPECT_EQ(ReflectDecl().kind, 9);

  // Declarations are told apart by a dynamic type test too.
  DeclPtr d = std::make_unique<ClassDecl>();
  EXPECT_NE(dynamic_cast<ClassDecl*>(d.get()), nullptr);
  EXPECT_EQ(dynamic_cast<FunctionDecl*>(d.get()), nullptr);
}

// Takes ownership of `sub` and makes it the only child of a new Variant pattern. Repeated calls
// therefore add one nesting level each, which the deep pattern test relies on.
std::unique_ptr<Pattern> variantPattern(const std::string& name, std::unique_ptr<Pattern> sub) {
  auto p = newPattern();
  p->kind = PatternKind::Variant;
  p->name = name;
  p->subPatterns.push_back(std::move(sub));
  return p;
}

// A program that owns every kind of child slot; ASan reports anything left behind.
TEST(AstTest, DestroyingAProgramReleasesEveryChild) {
  auto program = std::make_unique<Program>();
  auto fn = std::make_unique<FunctionDecl>();
  fn->name = "Main";
  auto param = std::make_unique<Param>();
  param->defaultValue = newIntLitExpr();
  fn->params.push_back(std::move(param));
  fn->requireClauses.push_back(std::make_unique<BoolLitExpr>());
  fn->body = std::make_unique<BlockStmt>();

  auto match = std::make_unique<MatchExpr>();
  match->subject = newIdentExpr();
  MatchArm arm;
  // Builds Some(Some(_)): two Variant patterns around a default pattern, which is a Wildcard, so
  // the release has to go through more than one level.
  arm.pattern = variantPattern("Some", variantPattern("Some", newPattern()));
  arm.guard = std::make_unique<BoolLitExpr>();
  arm.body.push_back(std::make_unique<BreakStmt>());
  arm.result = std::make_unique<StringLitExpr>();
  match->arms.push_back(std::move(arm));
  auto exprStmt = std::make_unique<ExprStmt>();
  exprStmt->expr = std::move(match);
  fn->body->stmts.push_back(std::move(exprStmt));

  auto decl = std::make_unique<StmtVarDecl>();
  auto local = std::make_unique<VarDecl>();
  auto lambda = std::make_unique<LambdaExpr>();
  lambda->body = std::make_unique<BlockStmt>();
  lambda->body->stmts.push_back(newReturnStmt());
  local->init = std::move(lambda);
  decl->decls.push_back(std::move(local));
  fn->body->stmts.push_back(std::move(decl));

  auto sw = std::make_unique<SwitchStmt>();
  sw->subject = newIntLitExpr();
  // The case starts with the value 1 and no statements. Its statement is pushed afterwards because
  // an initializer list copies its elements and a unique_ptr cannot be copied.
  sw->cases.push_back(SwitchCase{{1}, {}});
  sw->cases.back().stmts.push_back(std::make_unique<ContinueStmt>());
  sw->defaultStmts.push_back(std::make_unique<BreakStmt>());
  fn->body->stmts.push_back(std::move(sw));

  auto par = std::make_unique<ParallelStmt>();
  par->branches.push_back(std::make_unique<BlockStmt>());
  fn->body->stmts.push_back(std::move(par));

  auto cls = std::make_unique<ClassDecl>();
  // From here the function, with its parameter, clause and body, hangs below the class, and `fn`
  // is empty. Releasing the program must reach all of it through the class's methods.
  cls->methods.push_back(std::move(fn));
  auto prop = std::make_unique<PropertyDecl>();
  prop->getter = std::make_unique<BlockStmt>();
  cls->properties.push_back(std::move(prop));
  cls->nestedEnums.push_back(std::make_unique<EnumDecl>());
  cls->fields.push_back(std::make_unique<VarDecl>());
  program->decls.push_back(std::move(cls));

  auto newExpr = std::make_unique<NewExpr>();
  newExpr->arraySizeExpr = newIdentExpr();
  newExpr->args.push_back(newIntLitExpr());
  auto global = std::make_unique<VarDecl>();
  global->init = std::move(newExpr);
  program->decls.push_back(std::move(global));

  program.reset();  // must neither crash nor leak
  SUCCEED();
}

// Long operator chains nest one node per operator without raising the parser's nesting
// depth, so destruction must not recurse per level: each deep tree dies on a shallow stack.
TEST(AstTest, DeepTreesAreDestroyedWithoutDeepRecursion) {
  constexpr int kDepth = kDeepTreeDepth;
  ExprPtr chain = newIntLitExpr();
  // Each round makes the old chain the left operand of a new node, so the tree leans left: 200000
  // BinaryExpr nodes deep, with one literal on each right side.
  for (int i = 0; i < kDepth; ++i) {
    auto bin = std::make_unique<BinaryExpr>();
    bin->lhs = std::move(chain);
    bin->rhs = newIntLitExpr();
    chain = std::move(bin);
  }
  // Captures the root by reference and resets it inside the thread. Left to the end of the test,
  // the tree would die on the test's own stack, whose size is not controlled here.
  destroyOnShallowStack([&] { chain.reset(); });

  StmtPtr nested = std::make_unique<BreakStmt>();
  for (int i = 0; i < kDepth; ++i) {
    auto ifs = std::make_unique<IfStmt>();
    ifs->cond = std::make_unique<BoolLitExpr>();
    // Nests through the else branch, as a long else-if chain does. No then branch is set, so
    // destruction also has to cope with an empty child slot.
    ifs->elseStmt = std::move(nested);
    nested = std::move(ifs);
  }
  destroyOnShallowStack([&] { nested.reset(); });

  // Expressions and statements interleaved: lambda bodies inside returns inside lambdas.
  ExprPtr inner = newIdentExpr();
  // A quarter of the rounds suffices because each adds three nested nodes: lambda, block and
  // return. That gives 50000 rounds and 150000 levels, with ownership passing between expressions
  // and statements each time.
  for (int i = 0; i < kDepth / 4; ++i) {
    auto lambda = std::make_unique<LambdaExpr>();
    lambda->body = std::make_unique<BlockStmt>();
    auto ret = newReturnStmt();
    ret->value = std::move(inner);
    lambda->body->stmts.push_back(std::move(ret));
    inner = std::move(lambda);
  }
  destroyOnShallowStack([&] { inner.reset(); });

  auto pattern = newPattern();
  // The move empties `pattern` before the result is assigned back, so the assignment has no old
  // tree to destroy. Patterns nest through subPatterns, apart from the expression and statement
  // links tested above.
  for (int i = 0; i < kDepth; ++i) pattern = variantPattern("Some", std::move(pattern));
  destroyOnShallowStack([&] { pattern.reset(); });
  // Reaching this line is the real check, since recursion on the small stack would have crashed
  // the process earlier.
  SUCCEED();
}

TEST(HirTest, DefaultNodes) {
  auto block = newHirBlock();
  EXPECT_EQ(block->kind, HirStmtKind::Block);
  EXPECT_TRUE(block->scoped);
  EXPECT_TRUE(block->stmts.empty());
  EXPECT_EQ(block->line, 0);

  auto var = newHirVarDecl();
  EXPECT_EQ(var->kind, 1);
  // The default policy is 1, so a zero-filled declaration would not be equivalent to a newly made
  // one.
  EXPECT_EQ(var->policy, 1);
  EXPECT_FALSE(var->init);
  EXPECT_EQ(var->type.kind, TypeKind::Unknown);
  EXPECT_FALSE(var->isTempSlot);

  HirCall call;
  EXPECT_EQ(call.kind, HirExprKind::Call);
  EXPECT_EQ(call.callKind, 0);
  EXPECT_EQ(call.variantIndex, -1);
  for (bool flag : call.optionFlags) EXPECT_FALSE(flag);

  HirMember member;
  EXPECT_EQ(member.fieldIndex, -1);
  EXPECT_EQ(member.variantIndex, -1);
  EXPECT_EQ(member.fieldOffset, -1);

  EXPECT_EQ(HirNew().channelCapacity, 16);
  EXPECT_EQ(newHirIf()->kind, HirStmtKind::If);
  EXPECT_EQ(newHirStringLit()->kind, HirExprKind::StringLit);
  EXPECT_EQ(newHirLoadAt()->kind, 19);
  EXPECT_EQ(HirLambda().kind, 23);
  EXPECT_EQ(HirParallelForeach().kind, 17);
  HirAssert assertion;
  EXPECT_EQ(assertion.line, 0);
  EXPECT_EQ(assertion.assertLine, 0);
}

TEST(HirTest, ElseIfChainAndProgramOwnership) {
  HirProgram program;
  HirFunction fn;
  fn.name = "Main";
  fn.body = newHirBlock();
  auto outer = newHirIf();
  outer->cond = std::make_unique<HirBoolLit>();
  outer->thenBlock = newHirBlock();
  auto elseIf = newHirIf();  // an else-if keeps its own if, not a wrapping block
  elseIf->cond = std::make_unique<HirBoolLit>();
  elseIf->thenBlock = newHirBlock();
  elseIf->elseBlock = newHirBlock();
  // elseBlock takes an if directly as well as a block, so code that reads it must check the kind
  // before casting.
  outer->elseBlock = std::move(elseIf);
  fn.body->stmts.push_back(std::move(outer));
  program.functions.push_back(std::move(fn));
  program.loweredNames.insert("Main");
  // The name is mapped to null on purpose, so destroying the program also covers an entry with no
  // function behind it.
  program.byName["Main"] = nullptr;
  ASSERT_EQ(program.functions.size(), 1u);
  // This cast is unchecked. It holds because the one statement pushed into the body is `outer`, a
  // HirIf.
  auto* first = static_cast<HirIf*>(program.functions[0].body->stmts[0].get());
  EXPECT_EQ(first->elseBlock->kind, HirStmtKind::If);
}

TEST(HirTest, DeepTreesAreDestroyedWithoutDeepRecursion) {
  constexpr int kDepth = kDeepTreeDepth;
  HirExprPtr chain = std::make_unique<HirIntLit>();
  for (int i = 0; i < kDepth; ++i) {
    auto bin = std::make_unique<HirBinary>();
    bin->lhs = std::move(chain);
    bin->rhs = std::make_unique<HirIntLit>();
    chain = std::move(bin);
  }
  destroyOnShallowStack([&] { chain.reset(); });

  HirStmtPtr nested = std::make_unique<HirBreak>();
  for (int i = 0; i < kDepth; ++i) {
    auto ifs = newHirIf();
    ifs->cond = std::make_unique<HirBoolLit>();
    ifs->thenBlock = newHirBlock();
    // Puts the previous tree straight into the else slot, starting with a HirBreak. Each then
    // branch gets an empty block, so every level has a sibling to release beside the deep link.
    ifs->elseBlock = std::move(nested);
    nested = std::move(ifs);
  }
  destroyOnShallowStack([&] { nested.reset(); });

  HirExprPtr spawn = std::make_unique<HirNullLit>();
  // Each round wraps the old expression in an expression statement, a block and a spawn, so 50000
  // rounds nest 150000 nodes that alternate between the expression and statement families.
  for (int i = 0; i < kDepth / 4; ++i) {
    auto s = std::make_unique<HirSpawnExpr>();
    s->body = newHirBlock();
    auto stmt = std::make_unique<HirExprStmt>();
    stmt->expr = std::move(spawn);
    s->body->stmts.push_back(std::move(stmt));
    spawn = std::move(s);
  }
  destroyOnShallowStack([&] { spawn.reset(); });
  SUCCEED();
}

TEST(HirTest, CallKindSelection) {
  struct Case {
    const char* label;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*set)(CallExpr&);
    int32_t kind;
  };
  // Rows that set two properties pin the order of the tests: closure beats print, print beats a
  // library row, a library row beats list add, and async beats module call. The base call row also
  // sets isListAdd because User is the fallback result too; with isBaseCall alone, it would pass
  // even if that flag were ignored.
  const Case cases[] = {
      {"unrecognised", [](CallExpr&) {}, HirCallKind::User},
      {"print", [](CallExpr& c) { c.isPrint = true; }, HirCallKind::Print},
      {"print wins over a library row", [](CallExpr& c) { c.isPrint = true; c.builtin = Builtin{3}; }, HirCallKind::Print},
      {"row", [](CallExpr& c) { c.builtin = Builtin{0}; c.isListAdd = true; }, HirCallKind::Runtime},
      {"base call", [](CallExpr& c) { c.isBaseCall = true; c.isListAdd = true; }, HirCallKind::User},
      {"list add", [](CallExpr& c) { c.isListAdd = true; }, HirCallKind::ListAdd},
      {"actor call", [](CallExpr& c) { c.isActorCall = true; }, HirCallKind::ActorCall},
      {"sync op", [](CallExpr& c) { c.syncOp = 4; }, HirCallKind::Sync},
      {"async", [](CallExpr& c) { c.isAsyncCall = true; c.isModuleCall = true; }, HirCallKind::Async},
      {"module call", [](CallExpr& c) { c.isModuleCall = true; }, HirCallKind::ModuleCall},
      {"variant ctor", [](CallExpr& c) { c.isVariantCtor = true; }, HirCallKind::VariantCtor},
      {"from int", [](CallExpr& c) { c.isFromInt = true; }, HirCallKind::FromInt},
      {"serialize", [](CallExpr& c) { c.isSerialize = true; }, HirCallKind::Serialize},
      {"addr_of", [](CallExpr& c) { c.isAddrOf = true; }, HirCallKind::AddrOf},
      {"result is_ok", [](CallExpr& c) { c.isResultIsOk = true; }, HirCallKind::ResultIsOk},
      {"option unwrap_or", [](CallExpr& c) { c.isOptionUnwrapOr = true; }, HirCallKind::OptionUnwrapOr},
      {"closure", [](CallExpr& c) { c.isClosureCall = true; c.isPrint = true; }, HirCallKind::Closure},
  };
  for (const Case& c : cases) {
    // A fresh call for each row keeps flags set by one case from leaking into the next.
    CallExpr call;
    c.set(call);
    EXPECT_EQ(selectHirCallKind(call), c.kind) << c.label;
  }
}

}  // namespace
}  // namespace kvor
