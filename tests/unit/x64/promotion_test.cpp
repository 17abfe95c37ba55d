// The promotion pre-pass, the reference-local predicate and the lifted-function queue.
#include "unit/x64/x64_test_support.h"

namespace kvor::x64test {
namespace {

// Builds small HIR trees by hand, runs the code generator's analyses on them and compares the sets
// of names they leave behind. Variables here carry only a name, a type and a few flags, so the
// analyses must tell locals, parameters and globals apart from those alone. Each test makes its
// own EmptyProgram, because the results collect in members of its code generator. The last test
// follows lifted functions from the queue to the written text.
std::unique_ptr<HirVar> var(const std::string& name) {
  auto v = std::make_unique<HirVar>();
  v->name = name;
  v->type = Type(TypeKind::Int, 64);
  return v;
}

// Takes ownership of the expression and wraps it as a statement, since a block holds statements
// only.
std::unique_ptr<HirExprStmt> exprStmt(HirExprPtr e) {
  auto s = std::make_unique<HirExprStmt>();
  s->expr = std::move(e);
  return s;
}

TEST(Promotion, IsReferenceLocalByKindAndPolicy) {
  EmptyProgram p;
  // Kind and policy both count. A list is a reference local even with the Stack policy, and an int
  // becomes one with Shared but not with Stack. Under Auto the kind decides: class and map are,
  // string is not.
  const struct {
    int32_t kind;
    int32_t policy;
    bool expected;
  } cases[] = {
      {TypeKind::List, MemoryPolicy::Stack, true},  {TypeKind::Int, MemoryPolicy::Shared, true},
      {TypeKind::Int, MemoryPolicy::Stack, false},  {TypeKind::String, MemoryPolicy::Auto, false},
      {TypeKind::Class, MemoryPolicy::Auto, true},  {TypeKind::Map, MemoryPolicy::Auto, true},
      {TypeKind::Float, MemoryPolicy::Heap, true},
  };
  for (const auto& c : cases) {
    CodegenVar v;
    v.type = Type(c.kind, 64);
    v.policy = c.policy;
    EXPECT_EQ(p.cg.isReferenceLocal(v), c.expected) << c.kind << "/" << c.policy;
  }
}

TEST(Promotion, ScanCollectsEveryNamedLocalButNotConstantsGlobalsOrLambdaBodies) {
  EmptyProgram p;
  auto block = newHirBlock();
  // if (a) { b; } else if (c) { d; } else { e; }
  auto top = newHirIf();
  top->cond = var("a");
  top->thenBlock = newHirBlock();
  top->thenBlock->stmts.push_back(exprStmt(var("b")));
  auto second = newHirIf();
  second->cond = var("c");
  second->thenBlock = newHirBlock();
  second->thenBlock->stmts.push_back(exprStmt(var("d")));
  auto last = newHirBlock();
  last->stmts.push_back(exprStmt(var("e")));
  second->elseBlock = std::move(last);
  // The else-if is stored as an if node directly in elseBlock, while the final else stored there
  // is a block. The scan has to follow both forms to reach d and e.
  top->elseBlock = std::move(second);
  block->stmts.push_back(std::move(top));
  auto constant = var("K");
  constant->isConst = true;
  block->stmts.push_back(exprStmt(std::move(constant)));
  auto global = var("G");
  global->isGlobal = true;
  block->stmts.push_back(exprStmt(std::move(global)));
  auto lambda = std::make_unique<HirLambda>();
  lambda->body = newHirBlock();
  lambda->body->stmts.push_back(exprStmt(var("inside")));
  block->stmts.push_back(exprStmt(std::move(lambda)));
  p.cg.scanHirBlock(block.get());
  // Comparing the whole set also proves what is absent: K by its constant flag, G by its global
  // flag, and the name used in the lambda's body.
  EXPECT_EQ(p.cg.noPromoteNames, (std::set<std::string>{"a", "b", "c", "d", "e"}));
}

TEST(Promotion, AddressedParametersAndEscapingLocalsAreFound) {
  EmptyProgram p;
  FunctionDecl f;
  auto param = std::make_unique<Param>();
  param->name = "r";
  param->isRef = true;
  f.params.push_back(std::move(param));
  auto block = newHirBlock();
  auto inc = std::make_unique<HirUnary>();
  // The increment writes to its operand in place, which is what puts n among the addressed names.
  inc->op = UnaryOp::PostIncrement;
  inc->operand = var("n");
  block->stmts.push_back(exprStmt(std::move(inc)));
  // r = xs: xs is stored through a by-reference parameter.
  auto assign = std::make_unique<HirAssign>();
  // This node is tied to the parameter by its name alone, so the analysis needs the declaration
  // passed below to know that r is by reference.
  assign->target = var("r");
  assign->value = var("xs");
  block->stmts.push_back(exprStmt(std::move(assign)));
  // local = ys: a plain local keeps its object.
  auto local = std::make_unique<HirAssign>();
  local->target = var("local");
  local->value = var("ys");
  block->stmts.push_back(exprStmt(std::move(local)));
  p.cg.collectHirFacts(&f, block.get());
  // Both sets are compared exactly, so n must not escape, and neither r, local nor ys may appear
  // in either of them.
  EXPECT_EQ(p.cg.addressedNames, (std::set<std::string>{"n"}));
  EXPECT_EQ(p.cg.escapingNames, (std::set<std::string>{"xs"}));
  EXPECT_FALSE(p.cg.functionHasTry);
}

// A conditional's value reaches the return through a lowering temporary: the locals copied
// into the temporary leave with it. Locals copied only into one another stay, and so does
// the collection an element access reads; a by-reference argument leaves.
TEST(Promotion, LocalsCopiedIntoALeavingLocalLeaveWithIt) {
  EmptyProgram p;
  FunctionDecl f;
  FunctionDecl callee;
  auto param = std::make_unique<Param>();
  param->name = "r";
  param->isRef = true;
  callee.params.push_back(std::move(param));
  auto block = newHirBlock();
  // Appends `target = value` to the block; the order of the calls is the order of the statements.
  auto assign = [&](const std::string& target, const std::string& value) {
    auto a = std::make_unique<HirAssign>();
    a->target = var(target);
    a->value = var(value);
    block->stmts.push_back(exprStmt(std::move(a)));
  };
  // Two copies into one temporary stand for the two arms of a conditional. Both come before the
  // return that makes tmp leave, so the result has to be carried back from tmp to b and e.
  assign("tmp", "b");
  assign("tmp", "e");
  assign("kept", "other");
  auto element = std::make_unique<HirIndex>();
  // Reading an element does not make kept leave, so other, which was copied into it, stays too.
  // The index is treated differently: i is in the expected set.
  element->object = var("kept");
  element->index = var("i");
  block->stmts.push_back(exprStmt(std::move(element)));
  auto call = std::make_unique<HirCall>();
  call->callKind = HirCallKind::User;
  // The call's target supplies the parameter list, and its first parameter is by reference, so the
  // argument in that position leaves. The function under analysis has no parameters of its own.
  call->target = &callee;
  call->args.push_back(var("byRef"));
  block->stmts.push_back(exprStmt(std::move(call)));
  auto ret = std::make_unique<HirReturn>();
  ret->value = var("tmp");
  block->stmts.push_back(std::move(ret));
  p.cg.collectHirFacts(&f, block.get());
  EXPECT_EQ(p.cg.escapingNames, (std::set<std::string>{"b", "byRef", "e", "i", "tmp"}));
}

TEST(Promotion, LiftedFunctionsAreNamedAndDrainedInOrder) {
  EmptyProgram p;
  // Lambdas and tasks are numbered separately: the task lifted between two lambdas gets 0 and does
  // not use up a lambda number.
  FunctionDecl* l0 = p.cg.liftHirLambda(newHirBlock(), {{"x", Type(TypeKind::Int, 64)}}, Type(TypeKind::Int, 64), {});
  FunctionDecl* t0 = p.cg.liftHirTask(newHirBlock(), {}, "task<void>");
  FunctionDecl* l1 = p.cg.liftHirLambda(newHirBlock(), {}, Type(TypeKind::Void), {});
  EXPECT_EQ(l0->name, "__lambda_0");
  EXPECT_EQ(t0->name, "__task_0");
  EXPECT_EQ(l1->name, "__lambda_1");
  EXPECT_TRUE(l0->isLambda);
  EXPECT_TRUE(t0->isTask);
  // Lifting gives a function its name at once but only queues its body; the text is written when
  // the queue is drained.
  ASSERT_EQ(p.cg.pendingHirFunctions.size(), 3u);
  p.cg.genPendingHirFunctions();
  EXPECT_TRUE(p.cg.pendingHirFunctions.empty());
  // A written function's text goes to the text section; a part line may wait in textOut.
  const std::string text = p.cg.textSection.finish(p.cg.textOut.view());
  // The colon makes the search find the label that defines the function rather than a mention of
  // its symbol. Rising positions then show that bodies are written in the order they were lifted,
  // lambdas and tasks mixed.
  const size_t a = text.find(p.cg.functionSymbol(l0) + ":");
  const size_t b = text.find(p.cg.functionSymbol(t0) + ":");
  const size_t c = text.find(p.cg.functionSymbol(l1) + ":");
  ASSERT_NE(a, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
}

}  // namespace
}  // namespace kvor::x64test
