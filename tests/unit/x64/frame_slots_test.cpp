// Scope stack, slot operands, register promotion, release lists and object addresses.
#include "x64_test_support.h"

namespace kvor {
namespace {

using x64test::EmptyProgram;
using x64test::lines;

// These tests check where the generator keeps a variable and how it names that place in an
// instruction. A slot number becomes an %rbp-relative operand unless promotion has mapped it to a
// register; slotOperand honours that mapping, while frameSlotOperand gives the memory form
// regardless. The register map, the count of used registers, the scope stack and the owned-object
// lists are plain state of `cg`, which the tests set directly to imitate the middle of a function.
// Register state has to be reset between functions, or the next one starts with stale mappings and
// a used-up pool.
TEST(FrameSlots, Operands) {
  EmptyProgram p;
  EXPECT_EQ(p.cg.slotOperand(0), "-8(%rbp)");
  EXPECT_EQ(p.cg.slotOperand(5), "-48(%rbp)");
  EXPECT_TRUE(p.cg.promoteToRegister(0, Type(TypeKind::Int), 0, false));
  EXPECT_EQ(p.cg.slotOperand(0), "%rbx");
  EXPECT_EQ(p.cg.frameSlotOperand(0), "-8(%rbp)");
}

// Operands are kept and handed out again: one asked for earlier stays valid and right
// while later slots, far ones and odd ones are added.
TEST(FrameSlots, KeptOperandsStayValid) {
  EmptyProgram p;
  // Both results are held by reference across all the lookups below, so storage that moved its
  // strings while growing would leave them dangling.
  const std::string& first = p.cg.frameSlotOperand(2);
  const std::string& odd = p.cg.frameSlotOperand(-3);
  // The number is 8 * (slot + 1) behind a fixed minus sign, so slot 4000 gives -32008 and slot -1
  // gives -0. The largest slot needs 64-bit arithmetic, since 8 * 2147483648 is 17179869184. The
  // pair 65535 and 65536 checks both sides of a power of two.
  const std::vector<std::pair<int32_t, std::string>> cases = {
      {0, "-8(%rbp)"},          {3, "-32(%rbp)"},           {4000, "-32008(%rbp)"},
      {70000, "-560008(%rbp)"}, {-1, "-0(%rbp)"},           {2147483647, "-17179869184(%rbp)"},
      {65535, "-524288(%rbp)"}, {65536, "-524296(%rbp)"},
  };
  for (const auto& [slot, operand] : cases) {
    EXPECT_EQ(p.cg.frameSlotOperand(slot), operand) << slot;
    EXPECT_EQ(p.cg.slotOperand(slot), operand) << slot;
  }
  EXPECT_EQ(first, "-24(%rbp)");
  EXPECT_EQ(odd, "--16(%rbp)");
  // Comparing addresses shows that the same stored string is handed out again, which an equal copy
  // would not satisfy.
  EXPECT_EQ(&p.cg.frameSlotOperand(2), &first);
}

TEST(FrameSlots, PromotionRules) {
  struct Case {
    const char* what;
    Type type;
    int32_t policy;
    bool excluded;
    bool promoted;
  };
  // Promotion needs three things at once: policy 0 or 1, no exclusion by the caller, and a kind
  // that may live in a general register. The first four rows meet them all, and each later row
  // breaks exactly one.
  const std::vector<Case> cases = {
      {"int auto", Type(TypeKind::Int), 0, false, true},
      {"bool stack", Type(TypeKind::Bool, 8), 1, false, true},
      {"fixed array pointer", Type(TypeKind::Array), 1, false, true},
      {"tuple", Type(TypeKind::Tuple), 1, false, true},
      {"excluded", Type(TypeKind::Int), 0, true, false},
      {"float", Type(TypeKind::Float), 0, false, false},
      {"string", Type(TypeKind::String), 0, false, false},
      {"class", Type(TypeKind::Class), 0, false, false},
      {"list", Type(TypeKind::List), 0, false, false},
      {"map", Type(TypeKind::Map), 0, false, false},
      {"heap", Type(TypeKind::Int), 2, false, false},
      {"arena", Type(TypeKind::Int), 3, false, false},
      {"pool", Type(TypeKind::Int), 4, false, false},
      {"shared", Type(TypeKind::Int), 5, false, false},
      {"threadlocal", Type(TypeKind::Int), 6, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmptyProgram p;
    EXPECT_EQ(p.cg.promoteToRegister(2, c.type, c.policy, c.excluded), c.promoted);
    // A refusal must leave the slot without a mapping, so slot 2 still reads as -24(%rbp).
    EXPECT_EQ(p.cg.slotOperand(2), c.promoted ? "%rbx" : "-24(%rbp)");
  }
}

TEST(FrameSlots, FourRegistersPerFunctionInPoolOrder) {
  EmptyProgram p;
  // All four are callee-saved registers, so a promoted value survives calls made by the body. %r12
  // is not in the pool; its use is detected from the body text, as tested at the end.
  const std::vector<std::string> expected = {"%rbx", "%r13", "%r14", "%r15"};
  for (int32_t slot = 0; slot < 4; ++slot) {
    ASSERT_TRUE(p.cg.promoteToRegister(slot, Type(TypeKind::Int), 1, false));
    EXPECT_EQ(p.cg.slotOperand(slot), expected[static_cast<size_t>(slot)]);
  }
  // With the pool used up, promotion fails quietly and the variable stays in its frame slot.
  EXPECT_FALSE(p.cg.promoteToRegister(4, Type(TypeKind::Int), 1, false));
  EXPECT_EQ(p.cg.slotOperand(4), "-40(%rbp)");
  // The next function starts again with %rbx.
  p.cg.slotRegisters.clear();
  // Both resets are needed: the cleared map drops the old operands, and the zero count makes %rbx
  // available again.
  p.cg.usedRegisterCount = 0;
  EXPECT_TRUE(p.cg.promoteToRegister(0, Type(TypeKind::Int), 1, false));
  EXPECT_EQ(p.cg.slotOperand(0), "%rbx");
}

TEST(FrameSlots, ReleaseRemovesOnlyTheFirstOccurrence) {
  EmptyProgram p;
  // The first member is the slot, and slot 3 appears in all three lists, twice in two of them. One
  // release takes the first match from each list, so object C and the trailing 3 must remain.
  p.cg.ownedObjects = {{3, 2, 16, "A"}, {4, 2, 8, "B"}, {3, 5, 24, "C"}};
  p.cg.ownedListSlots = {3, 7, 3};
  p.cg.ownedMapSlots = {9, 3};
  p.cg.releaseOwnedSlot(3);
  ASSERT_EQ(p.cg.ownedObjects.size(), 2u);
  EXPECT_EQ(p.cg.ownedObjects[0].className, "B");
  EXPECT_EQ(p.cg.ownedObjects[1].className, "C");
  EXPECT_EQ(p.cg.ownedListSlots, (std::vector<int32_t>{7, 3}));
  EXPECT_EQ(p.cg.ownedMapSlots, (std::vector<int32_t>{9}));
  // Releasing a slot that is in no list changes nothing.
  p.cg.releaseOwnedSlot(42);
  EXPECT_EQ(p.cg.ownedListSlots.size(), 2u);
}

TEST(FrameSlots, LookupFindsTheInnermostScope) {
  EmptyProgram p;
  CodegenVar outer;
  outer.slot = 1;
  CodegenVar inner;
  inner.slot = 2;
  // The back of the vector is the innermost scope, so `x` resolves to slot 2 until that scope is
  // popped, while `y` is found one level further out.
  p.cg.scopes.push_back({{"x", outer}, {"y", outer}});
  p.cg.scopes.push_back({{"x", inner}});
  ASSERT_NE(p.cg.lookupVar("x"), nullptr);
  EXPECT_EQ(p.cg.lookupVar("x")->slot, 2);
  EXPECT_EQ(p.cg.lookupVar("y")->slot, 1);
  EXPECT_EQ(p.cg.lookupVar("z"), nullptr);
  p.cg.scopes.pop_back();
  EXPECT_EQ(p.cg.lookupVar("x")->slot, 1);
}

TEST(FrameSlots, ObjectAddressByStorage) {
  struct Case {
    const char* what;
    CodegenVar var;
    bool promote;
    std::string expected;
  };
  CodegenVar global;
  global.isGlobal = true;
  global.label = ".Lg_p";
  CodegenVar heap;
  heap.policy = 2;
  heap.slot = 1;
  CodegenVar shared = heap;
  shared.policy = 5;
  CodegenVar inlineLocal;
  inlineLocal.policy = 1;
  inlineLocal.slot = 4;
  // leaq is expected where the variable's storage is the object itself, and movq where the slot
  // holds a pointer to it. The inline row is given a register on purpose: the object lies in the
  // frame, so the mapping must be ignored and the address taken from slot 4.
  const std::vector<Case> cases = {
      {"global", global, false, "leaq .Lg_p(%rip), %rax"},
      {"heap pointer in its slot", heap, false, "movq -16(%rbp), %rax"},
      {"shared pointer in a promoted slot", shared, true, "movq %rbx, %rax"},
      {"inline in the frame", inlineLocal, true, "leaq -40(%rbp), %rax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmptyProgram p;
    // The map is written directly because promoteToRegister would refuse policy 5.
    if (c.promote) p.cg.slotRegisters[c.var.slot] = "%rbx";
    p.cg.loadObjectAddress(c.var);
    EXPECT_EQ(lines(p.cg.textOut.str()), std::vector<std::string>{c.expected});
  }
}

TEST(FrameSlots, StackHeldReferences) {
  for (int32_t policy = 0; policy <= 6; ++policy) {
    for (int32_t kind : {8, 10, 11, 12, 6, 1}) {
      CodegenVar v;
      v.policy = policy;
      v.type = Type(kind);
      // Kind 6 counts as a reference in isGcRefKind but not here, so the two predicates cannot
      // replace each other.
      const bool expected = policy >= 2 && policy <= 5 && (kind == 8 || kind == 10 || kind == 11 || kind == 12);
      EXPECT_EQ(Codegen::isStackHeldReference(v), expected) << policy << " " << kind;
    }
  }
}

// %r12 is saved when the body names it anywhere, whatever surrounds the name.
TEST(FrameSlots, BodiesNamingR12) {
  // The check is a plain substring search, so %r122 also counts. Such a false match costs only a
  // needless save, whereas a missed one would destroy the caller's %r12. The negative rows split
  // or reorder the characters, even across line breaks.
  const std::vector<std::pair<std::string, bool>> bodies = {
      {"", false},
      {"%r12", true},
      {"movq %rax, %r12\n", true},
      {"movq 8(%r12), %rcx\n", true},
      {"r12\n%r1 2\n%r13\n%rr12\n$12, %r1\n2\n12", false},
      {"movq $2, %rax\n-12(%rbp)\n%r122\n", true},
      {"2%r12", true},
      {"%r2\n12\n22\n", false},
  };
  for (const auto& [body, named] : bodies) EXPECT_EQ(Codegen::mentionsR12(body), named) << body;
}

}  // namespace
}  // namespace kvor
