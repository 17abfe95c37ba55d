// MIR building, printing and SSA construction.
#include <gtest/gtest.h>

#include "middle/hir_build.h"
#include "middle/mir.h"
#include "middle_test_support.h"

namespace kvor {
namespace {

// The whole dump is compared, so function order, indentation and the closing ret are all fixed.
// Main has no return statement, yet its block must still end in a ret. Parameters are read
// directly as %a and %b, and only the sum takes a temporary.
TEST(Mir, WorkedExamplesFromSource) {
  EXPECT_EQ(test::mirText("int add(int a, int b) { return a + b; }\nvoid Main() { }\n"),
            "func add(%a, %b) {\n  b0:\n    %t0 = %a + %b\n    ret %t0\n}\n"
            "func Main() {\n  b0:\n    ret\n}\n");
  // if without else: three labels are made, the false edge goes to the end block.
  const std::string text = test::mirText("void Main() { int x = 0; bool c = true; if (c) { x = 1; } println(x); }");
  // One counter numbers the labels: then0, else1, end2. The else label uses up number 1 even
  // though no block is opened for it, which is why the end block is 2.
  EXPECT_NE(text.find("    br %c ? if.then0 : if.end2\n  if.then0:\n    x = 1\n    br if.end2\n  if.end2:\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("if.else1:"), std::string::npos) << text;
}

// One builder lowers four expressions into the same function, so temporary numbers run on from %t0
// to %t5 and a change in one lowering shifts the later names. No statement closes the function, so
// the dump ends without a ret.
TEST(Mir, ShortCircuitAssignmentsAndOpaqueForms) {
  MirFunction fn;
  fn.blocks.push_back(MirBlock{"b0", {}});
  MirBuilder b;
  b.fn = &fn;
  auto andExpr = makeBinary(BinaryOp::LogicalAnd, makeVar("a", boolType()), makeVar("b", boolType()), boolType());
  // The result lives in a slot, t0: it first receives a, and sc.rhs0 overwrites it with b only
  // when a is true. The join block reads the slot into %t1, which is the operand returned.
  EXPECT_EQ(b.lowerExpr(andExpr.get()), "%t1");
  auto compound = makeAssign(makeVar("x", int64Type()), makeVar("y", int64Type()), int64Type());
  compound->op = AssignOp::AddAssign;
  b.lowerExpr(compound.get());
  auto member = std::make_unique<HirMember>();
  member->object = makeVar("o", Type());
  auto field = makeAssign(std::move(member), makeRuntimeCall("f", std::vector<HirExprPtr>{}, int64Type()), int64Type());
  // A store to a member yields one opaque instruction and an empty operand. The runtime call on
  // its right side leaves no instruction and takes no number, as the next temporary is %t4.
  EXPECT_EQ(b.lowerExpr(field.get()), "");
  auto sum = makeBinary(BinaryOp::Add, makeVar("a", int64Type()), std::make_unique<HirThis>(), int64Type());
  b.lowerExpr(sum.get());
  EXPECT_EQ(printMir({fn}),
            "func () {\n"
            "  b0:\n"
            "    t0 = %a\n"
            "    br %a ? sc.rhs0 : sc.join1\n"
            "  sc.rhs0:\n"
            "    t0 = %b\n"
            "    br sc.join1\n"
            "  sc.join1:\n"
            "    %t1 = %t0\n"
            "    %t2 = %x\n"
            "    %t3 = %t2 + %y\n"
            "    x = %t3\n"
            "    opaque /* assign complexo */\n"
            "    %t4 = %this\n"
            "    %t5 = %a + %t4\n"
            "}\n");
}

// The result's number is reserved first, so %t0 is defined after %t1 in the text. Numbers
// therefore do not follow instruction order.
TEST(Mir, CallTakesItsTemporaryBeforeItsArguments) {
  MirFunction fn;
  fn.blocks.push_back(MirBlock{"b0", {}});
  MirBuilder b;
  b.fn = &fn;
  FunctionDecl f;
  f.name = "f";
  auto call = std::make_unique<HirCall>();
  call->target = &f;
  call->type = int64Type();
  call->args.push_back(makeFloatLit(1.5, Type(TypeKind::Float)));
  EXPECT_EQ(b.lowerExpr(call.get()), "%t0");
  EXPECT_EQ(printMir({fn}), "func () {\n  b0:\n    %t1 = f:1.500000\n    %t0 = call f(%t1)\n}\n");
}

TEST(Mir, BreakOpensUnreachableBlockAndLoopsPopTheirTargets) {
  const std::string text = test::mirText(
      "void Main() { int i = 0; while (i < 3) { i = i + 1; if (i == 2) { break; } } do { i = 0; } while (false); }");
  // The while takes labels 0 to 2 and the if takes 3 to 5, so the block opened after the break is
  // number 6. It keeps later instructions out of a block that has already ended in a branch.
  EXPECT_NE(text.find("    br while.end2\n  after.br6:\n"), std::string::npos) << text;
  // A do-while stays one opaque statement: its body adds no block and no store.
  EXPECT_EQ(test::mirText("void Main() { bool c = true; do { c = false; } while (c); }"),
            "func Main() {\n  b0:\n    c = 1\n    opaque /* stmt kind 6 */\n    ret\n}\n");
}

// Versions are handed out per variable: the store before the loop makes i.1, the phi makes i.2 and
// the store in the body makes i.3. The phi lists the entry edge before the back edge. The
// parameter n is never stored to, so it keeps version 0 and needs no phi.
TEST(Ssa, LoopCounterGetsOnePhi) {
  EXPECT_EQ(test::mirText("void count(int n) { int i = 0; while (i < n) { i = i + 1; } }", true),
            "func count(%n) {\n"
            "  b0:\n    i.1 = 0\n    br while.cond0\n"
            "  while.cond0:\n    %i.2 = \xCF\x86(%i.1, %i.3)\n    %t0.1 = %i.2 < %n.0\n"
            "    br %t0.1 ? while.body1 : while.end2\n"
            "  while.body1:\n    %t1.1 = %i.2 + 1\n    i.3 = %t1.1\n    br while.cond0\n"
            "  while.end2:\n    ret\n"
            "}\n");
}

TEST(Ssa, IfElseJoinAndSingleBlockFunctions) {
  const std::string text = test::mirText(
      "int pick(bool c) { int x = 1; if (c) { x = 2; } else { x = 3; } return x; }", true);
  // The initial store is x.1 and the two branches make x.2 and x.3, so the phi at the join is x.4.
  EXPECT_NE(text.find("  if.end2:\n    %x.4 = \xCF\x86(%x.2, %x.3)\n    ret %x.4\n"), std::string::npos) << text;
  // A function of one block comes back unrenamed, without version suffixes.
  EXPECT_EQ(test::mirText("int add(int a, int b) { return a + b; }", true),
            test::mirText("int add(int a, int b) { return a + b; }", false));
}

// Blocks laid out before the block that dominates them must not stall the dominator
// computation: b0 -> b3 -> b1 <-> b2, b1 -> b4.
TEST(Ssa, DominatorsOfBlocksLaidOutOfOrderTerminate) {
  // A branch keeps its target label in a.
  auto br = [](const std::string& to) {
    MirInst i;
    i.op = MirOp::Br;
    i.a = to;
    return i;
  };
  // A store keeps the variable in a and the value in dst, the reverse of what the field names
  // suggest.
  auto store = [](const std::string& var, const std::string& v) {
    MirInst i;
    i.op = MirOp::Store;
    i.a = var;
    i.dst = v;
    return i;
  };
  // A conditional branch keeps its condition in dst, the true target in a and the false target in
  // b.
  MirInst cond;
  cond.op = MirOp::CondBr;
  cond.dst = "%c";
  cond.a = "b2";
  cond.b = "b4";
  MirInst ret;
  ret.op = MirOp::Ret;
  ret.dst = "%x";
  MirFunction fn;
  fn.name = "f";
  // The order of this list is the point of the test: b1 sits at index 1, but its immediate
  // dominator b3 sits at index 3.
  fn.blocks = {MirBlock{"b0", {store("x", "1"), br("b3")}}, MirBlock{"b1", {cond}},
               MirBlock{"b2", {store("x", "2"), br("b1")}}, MirBlock{"b3", {br("b1")}}, MirBlock{"b4", {ret}}};
  const std::string text = printMir(buildSsa({fn}));
  // x.1 reaches b1 from b0 through b3, and x.3 comes round from b2.
  EXPECT_NE(text.find("  b1:\n    %x.2 = \xCF\x86(%x.1, %x.3)\n"), std::string::npos) << text;
  // b1 dominates b4, so the return reads the phi's version without a phi of its own.
  EXPECT_NE(text.find("  b4:\n    ret %x.2\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace kvor
