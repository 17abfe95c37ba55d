// Emission primitives: labels, runtime calls, allocation by memory policy, immediates,
// class layout queries and the reference-kind table.
#include <stdexcept>

#include "runtime_calls.h"
#include "x64_test_support.h"

namespace kvor {
namespace {

using x64test::analyze;
using x64test::callOf;
using x64test::EmptyProgram;
using x64test::lines;

// Each test drives one emission or query routine of the code generator and pins its exact result.
// Emission tests call a method on the `cg` of an EmptyProgram, then split the text gathered in
// `textOut` into lines and compare them with the expected instructions. That text, the label
// counter and the slot counters live in the generator, so a table of cases builds a new program
// for each row. The layout test instead runs a small source through analysis and checks the
// generator's answers against the analyzer's own tables. The last two tests need no generator,
// because they call functions that depend on their argument alone.
TEST(EmitPrimitives, LabelsShareOneCounter) {
  EmptyProgram p;
  EXPECT_EQ(p.cg.newLabel("if_else"), ".Lif_else_0");
  EXPECT_EQ(p.cg.newLabel("loop"), ".Lloop_1");
  p.cg.emitGcStringRoots();  // no string globals: takes no number
  EXPECT_EQ(p.cg.newLabel("x"), ".Lx_2");
}

TEST(EmitPrimitives, RuntimeCallsAndAllocation) {
  struct Case {
    const char* what;
    int32_t policy;
    std::vector<std::string> expected;
  };
  // Policies 4 and 5 have allocators that take the size alone. Policies 0, 1, 2 and 6 share the
  // CCalloc path, which also needs a count of 1 in %rdx. Policy 3 has its own test because it
  // needs a frame slot. The 32 bytes reserved around each call are the shadow space of the
  // Microsoft x64 convention.
  const std::vector<Case> cases = {
      {"pool", 4, {"movq $24, %rcx", "subq $32, %rsp", callOf(Builtin::PoolAlloc), "addq $32, %rsp"}},
      {"shared", 5, {"movq $24, %rcx", "subq $32, %rsp", callOf(Builtin::SharedAlloc), "addq $32, %rsp"}},
      {"heap", 2, {"movq $24, %rcx", "movq $1, %rdx", "subq $32, %rsp", callOf(Builtin::CCalloc), "addq $32, %rsp"}},
      {"auto", 0, {"movq $24, %rcx", "movq $1, %rdx", "subq $32, %rsp", callOf(Builtin::CCalloc), "addq $32, %rsp"}},
      {"stack", 1, {"movq $24, %rcx", "movq $1, %rdx", "subq $32, %rsp", callOf(Builtin::CCalloc), "addq $32, %rsp"}},
      {"threadlocal",
       6,
       {"movq $24, %rcx", "movq $1, %rdx", "subq $32, %rsp", callOf(Builtin::CCalloc), "addq $32, %rsp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmptyProgram p;
    p.cg.emitAlloc(c.policy, 24);
    EXPECT_EQ(lines(p.cg.textOut.str()), c.expected);
  }
  // The emitMalloc path passes only a size, so %rdx is not loaded as it is for CCalloc.
  EmptyProgram p;
  p.cg.emitMalloc(16);
  EXPECT_EQ(lines(p.cg.textOut.str()),
            (std::vector<std::string>{"movq $16, %rcx", "subq $32, %rsp", callOf(Builtin::CMalloc), "addq $32, %rsp"}));
}

TEST(EmitPrimitives, ArenaSlotIsTakenOncePerFunction) {
  EmptyProgram p;
  // Starting at 3 makes the slot visible in the output: slot n lies at -8 * (n + 1), so the arena
  // is addressed as -32(%rbp). The second allocation must reuse that address, which leaves
  // nextSlot at 4 instead of 5.
  p.cg.nextSlot = 3;
  p.cg.emitAlloc(3, 8);
  p.cg.emitAlloc(3, 16);
  EXPECT_EQ(p.cg.arenaSlot, 3);
  EXPECT_EQ(p.cg.nextSlot, 4);
  EXPECT_EQ(
      lines(p.cg.textOut.str()),
      (std::vector<std::string>{"leaq -32(%rbp), %rcx", "movq $8, %rdx", "subq $32, %rsp", callOf(Builtin::ArenaAlloc),
                                "addq $32, %rsp", "leaq -32(%rbp), %rcx", "movq $16, %rdx", "subq $32, %rsp",
                                callOf(Builtin::ArenaAlloc), "addq $32, %rsp"}));
  // A new function starts without an arena; its first arena allocation takes a new slot.
  p.cg.arenaSlot = -1;
  p.cg.nextSlot = 0;
  p.cg.emitAlloc(3, 8);
  // Slot 0 is a valid arena slot, so the mark for "no arena yet" has to be negative and a test
  // against zero would be wrong.
  EXPECT_EQ(p.cg.arenaSlot, 0);
}

TEST(EmitPrimitives, ImmediatesOutsideThe32BitFieldGoThroughARegister) {
  struct Case {
    const char* op;
    int64_t value;
    std::vector<std::string> expected;
  };
  // These instructions sign-extend a 32-bit immediate to 64 bits. 4294967295 fits in 32 unsigned
  // bits but would be extended to -1, so it goes through %r11, while -2147483648 still fits and
  // one less does not. The immediate form of imulq names its destination twice, and the register
  // form names it once. The register path overwrites %r11, so no live value may be kept there.
  const std::vector<Case> cases = {
      {"andq", 255, {"andq $255, %rax"}},
      {"andq", 0xFFFFFFFFLL, {"movabsq $4294967295, %r11", "andq %r11, %rax"}},
      {"cmpq", -2147483648LL, {"cmpq $-2147483648, %rax"}},
      {"cmpq", -2147483649LL, {"movabsq $-2147483649, %r11", "cmpq %r11, %rax"}},
      {"imulq", 10, {"imulq $10, %rax, %rax"}},
      {"imulq", 1LL << 40, {"movabsq $1099511627776, %r11", "imulq %r11, %rax"}},
  };
  std::string all;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.value));
    EmptyProgram p;
    p.cg.emitImmediateOp(c.op, c.value, "%rax");
    EXPECT_EQ(lines(p.cg.textOut.str()), c.expected);
    all += p.cg.textOut.str();
  }
  // Comparing text cannot show that an instruction can be encoded, so the output of all cases is
  // assembled together; an empty result means the assembler had no complaint.
  EXPECT_EQ(x64test::assemble(".text\n" + all), "");
}

TEST(EmitPrimitives, ClassLayoutQueries) {
  auto a = analyze(
      "class A { int a; }\nclass B : A { int b; }\nclass C : B { int c; }\nstruct S { int v; }\n"
      "interface I { void m(); }\nvoid Main() { }\n");
  ASSERT_EQ(a.error, "");
  Codegen cg(a.sema.get(), "main.kvor", false);
  // Field `a` is declared two levels above C, so the lookup has to find an inherited field, and
  // its offset must equal the one in A. Otherwise code compiled for A would read the wrong place
  // in a C object.
  EXPECT_EQ(cg.fieldOffset("main.C", "a"), a.sema->classes.at("main.A").fields.at("a").offset);
  EXPECT_EQ(cg.fieldOffset("main.C", "c"), a.sema->classes.at("main.C").fields.at("c").offset);
  // An unknown field of a known class yields 0 without an error, so a caller cannot use the result
  // to learn whether the field exists. An unknown class throws instead, as checked below.
  EXPECT_EQ(cg.fieldOffset("main.C", "nothing"), 0);
  EXPECT_EQ(cg.classSize("main.C"), a.sema->classes.at("main.C").size);
  // A hand-written try block is used because the message is compared as well as the type. If
  // classSize returns normally, ADD_FAILURE reports it.
  try {
    cg.classSize("main.Missing");
    ADD_FAILURE() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "map::at");
  }
  EXPECT_THROW(cg.fieldOffset("main.Missing", "a"), std::out_of_range);
  EXPECT_TRUE(cg.isStructType(Type::makeClass("main.S")));
  EXPECT_FALSE(cg.isStructType(Type::makeClass("main.A")));
  // Unlike the size and offset queries, the type predicates accept an unknown class name and
  // answer false.
  EXPECT_FALSE(cg.isStructType(Type::makeClass("main.Missing")));
  EXPECT_TRUE(cg.isInterfaceType(Type::makeClass("main.I")));
  EXPECT_FALSE(cg.isInterfaceType(Type::makeClass("main.S")));
  EXPECT_FALSE(cg.isInterfaceType(Type(TypeKind::Int)));
}

TEST(EmitPrimitives, ConstructionExpressions) {
  NewExpr n;
  CallExpr plain;
  CallExpr ctorCall;
  FunctionDecl ctor;
  ctor.isConstructor = true;
  ctorCall.target = &ctor;
  FunctionDecl fn;
  plain.target = &fn;
  // No target is set here, so the predicate must cope with a call that has not been resolved, as
  // well as with a null expression.
  CallExpr unresolved;
  EXPECT_TRUE(Codegen::isConstructionExpr(&n));
  EXPECT_TRUE(Codegen::isConstructionExpr(&ctorCall));
  EXPECT_FALSE(Codegen::isConstructionExpr(&plain));
  EXPECT_FALSE(Codegen::isConstructionExpr(&unresolved));
  EXPECT_FALSE(Codegen::isConstructionExpr(nullptr));
}

TEST(EmitPrimitives, ReferenceHoldingKinds) {
  for (int32_t kind = 0; kind <= 27; ++kind) {
    // The expected set is written as kind numbers, so renumbering the kinds breaks this test even
    // if the table was updated along with them. Kinds above 27 are not covered until the loop
    // bound is raised.
    const bool expected = kind == 6 || (kind >= 8 && kind <= 13) || (kind >= 16 && kind <= 19) || kind == 25;
    EXPECT_EQ(isGcRefKind(Type(kind)), expected) << "kind " << kind;
  }
}

}  // namespace
}  // namespace kvor
