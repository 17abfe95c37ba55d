// Numeric and safety checks: integer and float overflow policies (where the code calls and
// what it computes when run), the bounds check, and its elision inside counted loops.
#include <cmath>
#include <functional>

#include <map>
#include <utility>

#include "asm_reading.h"
#include "runtime_calls.h"
#include "x64_test_support.h"

namespace kvor {
namespace {

using x64test::EmptyProgram;
using x64test::lines;
using x64test::symbolOf;

// The tests pass raw numbers for kind and policy. In the cases below kind 1 is a signed integer, 2
// an unsigned one and 3 a float; policy 2 checks, 3 wraps and 4 saturates, while 0 and 5 emit
// nothing.
Type intType(int32_t kind, int32_t bits, int32_t policy) {
  Type t(kind, bits);
  t.policy = policy;
  return t;
}

// The 32 bytes are the home space that the Windows x64 convention makes a caller reserve below its
// arguments. The three strings must match the emitted lines exactly, since the tests compare text.
std::vector<std::string> runtimeCall(const std::string& name) {
  return {"subq $32, %rsp", "call " + name, "addq $32, %rsp"};
}

// Flattens the parts in order, so an expected listing can mix literal lines with the three lines
// that runtimeCall returns.
std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Links a C driver with the assembly and runs it: it must exit 0 having printed `expected`.
void expectDriverPrints(const std::string& driver, const std::string& asmText, const std::string& expected) {
  // The status is asserted before the text, so a crash shows whatever the driver printed.
  // ASSERT_EQ returns from this helper only, not from the test that called it, so a test should
  // make this call its last step.
  int status = 0;
  const std::string out = x64test::buildAndRun(driver, asmText, &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out, expected);
}

// Emitted text split into the path and the failing sides pushed out of it.
std::pair<std::string, std::string> splitColdSide(const std::string& text) {
  std::string path;
  std::string cold;
  bool inCold = false;
  for (const std::string& line : lines(text)) {
    // The flag is raised before the line is stored and lowered after it, so both the .pushsection
    // and the .popsection line land in the cold text. The flag does not count depth: the first
    // .popsection ends the cold part.
    if (line.rfind(".pushsection", 0) == 0) inCold = true;
    (inCold ? cold : path) += line + "\n";
    if (line.rfind(".popsection", 0) == 0) inCold = false;
  }
  return {path, cold};
}

// The range of a checked type is tested in line: the only call is on the failing side,
// out of the function's path, and passes the value and the range. Wrapping and saturating
// call nothing (what they compute is run below), and a type with no check emits nothing.
TEST(Checks, IntegerOverflowPolicies) {
  // An empty low string marks a row where no failing call is expected, and emitsCode is written
  // out only for rows that emit nothing. A checked int64 belongs to those, because every value of
  // a 64-bit register is already within its range.
  const struct {
    const char* what;
    Type type;
    const char* low;  // the checked range, "" for a policy that calls nothing
    const char* high;
    bool emitsCode = true;
  } cases[] = {
      {"int8 checked", intType(1, 8, 2), "$-128", "$127"},
      {"uint32 checked", intType(2, 32, 2), "$0", "$4294967295"},
      {"int8 wrap", intType(1, 8, 3), "", ""},
      {"uint16 wrap", intType(2, 16, 3), "", ""},
      {"uint8 saturate", intType(2, 8, 4), "", ""},
      {"int64 checked: nothing", intType(1, 64, 2), "", "", false},
      {"width 0 checked: nothing", intType(1, 0, 2), "", "", false},
      {"promote: nothing", intType(1, 8, 5), "", "", false},
      {"default: nothing", intType(1, 8, 0), "", "", false},
      {"float kind: nothing", intType(3, 32, 2), "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets its own program, so textOut holds the output of that one policy and can be
    // tested for emptiness.
    EmptyProgram p;
    p.cg.applyOverflowPolicy(c.type);
    const std::string text = p.cg.textOut.str();
    EXPECT_EQ(!text.empty(), c.emitsCode) << text;
    const auto [path, cold] = splitColdSide(text);
    EXPECT_TRUE(x64test::callTargets(x64test::instructions(path)).empty()) << path;
    const auto coldCode = x64test::instructions(cold);
    // Rows without a range end here. Their cold text must hold no instruction, which also covers
    // the rows that emitted nothing at all.
    if (*c.low == '\0') {
      EXPECT_TRUE(coldCode.empty()) << cold;
      continue;
    }
    EXPECT_EQ(x64test::callTargets(coldCode), std::vector<std::string>{symbolOf(Builtin::OverflowFail)});
    // The first four integer arguments of the Windows x64 convention travel in %rcx, %rdx, %r8 and
    // %r9. Here they are the value, still taken from %rax, the low limit, the high limit and the
    // line, which is 0.
    const auto args = x64test::callArguments(coldCode, x64test::findCall(coldCode, symbolOf(Builtin::OverflowFail)));
    EXPECT_EQ(args, (std::map<std::string, std::string>{
                        {"%rcx", "%rax"}, {"%rdx", c.low}, {"%r8", c.high}, {"%r9", "$0"}}));
  }
}

// The checked sequences run: a value in range passes unchanged, one outside reaches the
// runtime's failure with what the message names (stand-ins that report and return to the
// driver): an integer with its range, an index with the length (a negative index is out).
TEST(Checks, CheckedIntegersAndIndexesAtRunTime) {
  EmptyProgram p;
  std::string asmText = ".text\n";
  const std::function<void()> emitters[] = {
      [&] { p.cg.applyOverflowPolicy(intType(1, 8, 2)); },
      [&] { p.cg.applyOverflowPolicy(intType(2, 32, 2)); },
      [&] { p.cg.emitBoundsCheck(10); },
  };
  const char* const names[] = {"chk_i8", "chk_u32", "chk_idx"};
  // Each sequence is wrapped as a System V function: the driver's argument arrives in %rdi and is
  // moved to %rax, where the check reads it. A value that passes is left in %rax, which is also
  // the return register.
  for (size_t i = 0; i < 3; ++i) {
    p.cg.textOut.str("");
    emitters[i]();
    // A frame word keeps the failing side's call 16-byte aligned.
    asmText += std::string(".globl ") + names[i] + "\n" + names[i] + ":\nmovq %rdi, %rax\nsubq $8, %rsp\n" +
               p.cg.textOut.str() + "addq $8, %rsp\nret\n";
  }
  // This empty section tells the linker that the assembly needs no executable stack.
  asmText += ".section .note.GNU-stack,\"\",@progbits\n";
  // The failure functions are declared ms_abi because the emitted code passes its arguments by the
  // Windows convention even in this System V build. They leave through longjmp, so control does
  // not come back to the instructions after the failing call, and run sets the jump point again
  // for each value.
  const std::string c =
      "#include <stdio.h>\n#include <stdint.h>\n#include <setjmp.h>\n"
      "static jmp_buf back;\n"
      "__attribute__((ms_abi)) void kvor_overflow_fail(int64_t v, int64_t lo, int64_t hi, int64_t line) {\n"
      "  printf(\"fail %lld [%lld, %lld] %lld\\n\", (long long)v, (long long)lo, (long long)hi, (long long)line);\n"
      "  longjmp(back, 1);\n}\n"
      "__attribute__((ms_abi)) void kvor_bounds_fail(int64_t index, int64_t length, int64_t line) {\n"
      "  printf(\"out %lld of %lld %lld\\n\", (long long)index, (long long)length, (long long)line);\n"
      "  longjmp(back, 1);\n}\n"
      "int64_t chk_i8(int64_t); int64_t chk_u32(int64_t); int64_t chk_idx(int64_t);\n"
      "static void run(int64_t (*f)(int64_t), int64_t v) {\n"
      "  if (setjmp(back) == 0) printf(\"ok %lld\\n\", (long long)f(v));\n}\n"
      "int main(void) {\n"
      "  run(chk_i8, 127); run(chk_i8, -128); run(chk_i8, 128); run(chk_i8, -129);\n"
      "  run(chk_u32, 4294967295LL); run(chk_u32, 4294967296LL); run(chk_u32, -1);\n"
      "  run(chk_idx, 0); run(chk_idx, 9); run(chk_idx, 10); run(chk_idx, -1);\n"
      "  return 0;\n}\n";
  // The values sit on both sides of each limit: 127 passes and 128 fails, index 9 passes and 10
  // fails for a length of 10. For uint32, -1 fails because it is compared as a signed 64-bit value
  // below 0. The last number of each failure line is the source line argument.
  expectDriverPrints(c, asmText,
                     "ok 127\nok -128\nfail 128 [-128, 127] 0\nfail -129 [-128, 127] 0\n"
                     "ok 4294967295\nfail 4294967296 [0, 4294967295] 0\nfail -1 [0, 4294967295] 0\n"
                     "ok 0\nok 9\nout 10 of 10 0\nout -1 of 10 0\n");
}

TEST(Checks, FloatPolicyLabelsAndLimits) {
  EmptyProgram p;
  p.cg.applyFloatOverflowPolicy(intType(3, 32, 4));
  const auto out = lines(p.cg.textOut.str());
  // The size is asserted first because the checks below index into the vector. The labels carry
  // the width and a running number: done takes 0, then NaN, the upper limit and the lower limit
  // take 1 to 3.
  ASSERT_EQ(out.size(), 18u);
  EXPECT_EQ(out[0], "movsd .Lflt_max(%rip), %xmm1");
  // The parity jump has to come before the others. ucomisd reports a NaN by setting the parity,
  // zero and carry flags together, so a later jb, which tests carry, would take a NaN for a value
  // below the lower limit.
  EXPECT_EQ(out[2], "jp .Lsat_nan_32_1");
  EXPECT_EQ(out[3], "ja .Lsat_inf_32_2");
  EXPECT_EQ(out[7], "jb .Lsat_neg_inf_32_3");
  EXPECT_EQ(out[8], "jmp .Lsat_done_32_0");
  EXPECT_EQ(out.back(), ".Lsat_done_32_0:");
  EmptyProgram q;
  q.cg.applyFloatOverflowPolicy(intType(3, 64, 2));
  const auto checked = lines(q.cg.textOut.str());
  // The checked form sends NaN, too large and too small to one failing label, so it needs only two
  // label numbers. A value in range jumps over that block, which stays in line here; the block
  // clears %ecx as the argument for the panic call.
  EXPECT_EQ(checked, concat({{"movsd .Ldbl_max(%rip), %xmm1", "ucomisd %xmm1, %xmm0", "jp .Lflt_chk_fail_1",
                              "ja .Lflt_chk_fail_1", "movsd .Ldbl_min(%rip), %xmm1", "ucomisd %xmm1, %xmm0",
                              "jp .Lflt_chk_fail_1", "jb .Lflt_chk_fail_1", "jmp .Lsat_done_0",
                              ".Lflt_chk_fail_1:", "xorl %ecx, %ecx"},
                             runtimeCall(symbolOf(Builtin::Panic)),
                             {".Lsat_done_0:"}}));
  // Both calls write to the same program, so one comparison with the empty string shows that
  // neither policy 3 nor policy 0 emits code for a float.
  EmptyProgram r;
  r.cg.applyFloatOverflowPolicy(intType(3, 64, 3));
  r.cg.applyFloatOverflowPolicy(intType(3, 64, 0));
  EXPECT_EQ(r.cg.textOut.str(), "");
}

// The saturating sequences run: each becomes the body of a function the C driver calls.
TEST(Checks, SaturationAtRunTime) {
  std::string asmText = ".text\n";
  // A double arrives and is returned in %xmm0, so float bodies need no move, while integers go
  // from %rdi to %rax. No frame word is added as in the checked test, since the wrapping and
  // saturating integer sequences make no call that needs an aligned stack.
  auto function = [&](const std::string& name, const std::string& body, bool floatArg) {
    asmText += ".globl " + name + "\n" + name + ":\n";
    asmText += floatArg ? "" : "movq %rdi, %rax\n";
    asmText += body + "ret\n";
  };
  EmptyProgram p;
  p.cg.applyOverflowPolicy(intType(2, 8, 4));
  function("sat_u8", p.cg.textOut.str(), false);
  // Only the text is cleared and the program is kept. A new program would number its labels from 0
  // again, and the bodies, which all end up in one assembly file, could then define the same label
  // twice.
  p.cg.textOut.str("");
  p.cg.applyOverflowPolicy(intType(1, 8, 3));
  function("wrap_i8", p.cg.textOut.str(), false);
  p.cg.textOut.str("");
  p.cg.applyOverflowPolicy(intType(2, 16, 3));
  function("wrap_u16", p.cg.textOut.str(), false);
  p.cg.textOut.str("");
  p.cg.applyFloatOverflowPolicy(intType(3, 32, 4));
  function("sat_f32", p.cg.textOut.str(), true);
  p.cg.textOut.str("");
  p.cg.applyFloatOverflowPolicy(intType(3, 64, 4));
  function("sat_f64", p.cg.textOut.str(), true);
  // The emitted code loads its limits from these labels, so the test has to define them. They are
  // stored as doubles, even for the 32-bit type, because movsd reads them. The min labels hold the
  // most negative finite values, which the driver compares with -FLT_MAX and -DBL_MAX, not C's
  // FLT_MIN.
  asmText += ".section .rodata\n.align 8\n.Lflt_max: .quad 0x47EFFFFFE0000000\n.Lflt_min: .quad 0xC7EFFFFFE0000000\n"
             ".Ldbl_max: .quad 0x7FEFFFFFFFFFFFFF\n.Ldbl_min: .quad 0xFFEFFFFFFFFFFFFF\n"
             ".section .note.GNU-stack,\"\",@progbits\n";
  const std::string c =
      "#include <stdio.h>\n#include <math.h>\n#include <float.h>\n#include <stdint.h>\n"
      "int64_t sat_u8(int64_t); int64_t wrap_i8(int64_t); int64_t wrap_u16(int64_t);\n"
      "double sat_f32(double); double sat_f64(double);\n"
      "int main(void) {\n"
      "  printf(\"%lld %lld %lld\\n\", (long long)sat_u8(300), (long long)sat_u8(-5), (long long)sat_u8(7));\n"
      "  printf(\"%lld %lld\\n\", (long long)wrap_i8(200), (long long)wrap_u16(70000));\n"
      "  printf(\"%d %d %d %d\\n\", sat_f32(INFINITY) == FLT_MAX, sat_f32(NAN) == FLT_MAX,\n"
      "         sat_f32(-INFINITY) == -FLT_MAX, sat_f32(1.5) == 1.5);\n"
      "  printf(\"%d %d\\n\", sat_f64(NAN) == DBL_MAX, sat_f64(-INFINITY) == -DBL_MAX);\n"
      "  return 0;\n}\n";
  // 300 clamps to 255 and -5 to 0. 200 wraps to 200 - 256 = -56 in int8, and 70000 to 70000 -
  // 65536 = 4464 in uint16. NaN saturates to the upper limit, the same result as positive
  // infinity.
  expectDriverPrints(c, asmText, "255 0 7\n-56 4464\n1 1 1 1\n1 1\n");
}

TEST(Checks, BoundsCheckAndStructCopy) {
  EmptyProgram p;
  p.cg.emitBoundsCheck(10);
  // The index is compared in line; only the failing side calls the runtime (what it
  // passes is run above).
  const auto [path, cold] = splitColdSide(p.cg.textOut.str());
  EXPECT_TRUE(x64test::callTargets(x64test::instructions(path)).empty()) << path;
  EXPECT_EQ(x64test::callTargets(x64test::instructions(cold)), std::vector<std::string>{symbolOf(Builtin::BoundsFail)});
  auto a = x64test::analyze("struct S { int a; int b; }\nvoid Main() { }\n");
  ASSERT_EQ(a.error, "");
  Codegen cg(a.sema.get(), "main.kvor", false);
  // The copy call receives the source address from %rax in %rcx and the size in %rdx. The expected
  // size comes from classSize, so the test follows the layout instead of fixing a number.
  cg.genStructCopy(Type::makeClass("main.S"));
  EXPECT_EQ(lines(cg.textOut.str()),
            concat({{"movq %rax, %rcx", "movq $" + std::to_string(cg.classSize("main.S")) + ", %rdx"},
                    runtimeCall(symbolOf(Builtin::StructCopy))}));
  // A class name that the analysis does not know raises an exception instead of emitting a copy
  // with a wrong size.
  EXPECT_THROW(cg.genStructCopy(Type::makeClass("main.Nope")), std::out_of_range);
}

// ---- counted loops ----

HirExprPtr intLit(int64_t v) {
  // The nodes are built by hand and pass through no analysis, so the helper has to set the type
  // itself.
  auto e = std::make_unique<HirIntLit>();
  e->value = v;
  e->type = Type(TypeKind::Int);
  return e;
}

HirExprPtr var(const std::string& name) {
  auto e = std::make_unique<HirVar>();
  e->name = name;
  e->type = Type(TypeKind::Int);
  return e;
}

HirExprPtr binary(int32_t op, HirExprPtr l, HirExprPtr r) {
  auto e = std::make_unique<HirBinary>();
  e->op = op;
  e->lhs = std::move(l);
  e->rhs = std::move(r);
  return e;
}

HirExprPtr unary(int32_t op, HirExprPtr operand) {
  auto e = std::make_unique<HirUnary>();
  e->op = op;
  e->operand = std::move(operand);
  return e;
}

HirExprPtr assign(int32_t op, HirExprPtr target, HirExprPtr value) {
  auto e = std::make_unique<HirAssign>();
  e->op = op;
  e->target = std::move(target);
  e->value = std::move(value);
  return e;
}

// The defaults describe for (i = 0; i < 10; i++), a loop that counts, so each case below changes
// just the one property it is about. The step and body own their nodes, which makes a LoopSpec
// movable but not copyable.
struct LoopSpec {
  int64_t start = 0;
  int32_t condOp = BinaryOp::Lt;
  int64_t limit = 10;
  HirExprPtr step = unary(UnaryOp::PostIncrement, var("i"));
  std::vector<HirStmtPtr> body;
};

// Takes the description by value and moves the step and body out of it, so one LoopSpec builds one
// loop. The loop variable is fixed as "i", the name the cases must use to touch it.
std::unique_ptr<HirFor> loop(LoopSpec spec) {
  auto f = std::make_unique<HirFor>();
  auto decl = std::make_unique<HirVarDecl>();
  decl->name = "i";
  decl->type = Type(TypeKind::Int);
  decl->init = intLit(spec.start);
  f->init = std::move(decl);
  f->cond = binary(spec.condOp, var("i"), intLit(spec.limit));
  f->step = std::move(spec.step);
  f->body = std::make_unique<HirBlock>();
  f->body->stmts = std::move(spec.body);
  return f;
}

HirStmtPtr exprStmt(HirExprPtr e) {
  auto s = std::make_unique<HirExprStmt>();
  s->expr = std::move(e);
  return s;
}

TEST(Checks, CountedLoopShapes) {
  struct Case {
    const char* what;
    // A function makes the description because the vector copies its elements from the initialiser
    // list, and a LoopSpec cannot be copied.
    std::function<LoopSpec()> make;
    bool counted;
    int64_t bound;
  };
  // The bound is exclusive: i < 10 gives 10 and i <= 10 gives 11. A larger step keeps the limit,
  // so i += 2 still gives 10 although i only reaches 8. Loops that start below 0, count down or
  // change or redeclare i in the body are refused, since i could then leave the range from 0 to
  // the bound.
  const std::vector<Case> cases = {
      {"i = 0; i < 10; i++", [] { return LoopSpec{}; }, true, 10},
      {"i <= 10 gives 11",
       [] {
         LoopSpec s;
         s.condOp = BinaryOp::Le;
         return s;
       },
       true, 11},
      {"step i += 2",
       [] {
         LoopSpec s;
         s.step = assign(AssignOp::AddAssign, var("i"), intLit(2));
         return s;
       },
       true, 10},
      {"step i = i + 1",
       [] {
         LoopSpec s;
         s.step = assign(AssignOp::Assign, var("i"), binary(BinaryOp::Add, var("i"), intLit(1)));
         return s;
       },
       true, 10},
      {"start at -1",
       [] {
         LoopSpec s;
         s.start = -1;
         return s;
       },
       false, 0},
      {"decrementing step",
       [] {
         LoopSpec s;
         s.step = unary(UnaryOp::PostDecrement, var("i"));
         return s;
       },
       false, 0},
      {"i -= 1 step",
       [] {
         LoopSpec s;
         s.step = assign(AssignOp::SubAssign, var("i"), intLit(1));
         return s;
       },
       false, 0},
      {"greater-than condition",
       [] {
         LoopSpec s;
         s.condOp = BinaryOp::Gt;
         return s;
       },
       false, 0},
      {"body assigns i",
       [] {
         LoopSpec s;
         s.body.push_back(exprStmt(assign(AssignOp::Assign, var("i"), intLit(-3))));
         return s;
       },
       false, 0},
      {"body decrements i",
       [] {
         LoopSpec s;
         s.body.push_back(exprStmt(unary(UnaryOp::PreDecrement, var("i"))));
         return s;
       },
       false, 0},
      {"body redeclares i",
       [] {
         LoopSpec s;
         auto d = std::make_unique<HirVarDecl>();
         d->name = "i";
         d->init = intLit(-7);
         s.body.push_back(std::move(d));
         return s;
       },
       false, 0},
      {"body only reads i",
       [] {
         LoopSpec s;
         s.body.push_back(exprStmt(binary(BinaryOp::Add, var("i"), intLit(1))));
         return s;
       },
       true, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmptyProgram p;
    auto f = loop(c.make());
    // The preset values show which outputs were written. The name is expected to be "i" even for a
    // refused loop, so a caller must go by the return value and not by the name; the bound is
    // compared only when the loop counts.
    std::string name = "unset";
    int64_t bound = -99;
    EXPECT_EQ(p.cg.countedLoopBound(f.get(), name, bound), c.counted);
    EXPECT_EQ(name, "i");
    if (c.counted) {
      EXPECT_EQ(bound, c.bound);
    }
  }
  EmptyProgram p;
  std::string name = "unset";
  int64_t bound = -99;
  // With no init statement there is no variable to name, so both outputs must keep their preset
  // values.
  HirFor noInit;
  EXPECT_FALSE(p.cg.countedLoopBound(&noInit, name, bound));
  EXPECT_EQ(name, "unset");
  EXPECT_EQ(bound, -99);
}

TEST(Checks, BoundsCheckElision) {
  EmptyProgram p;
  // The bounds are set directly, without generating a loop. As they are exclusive, i stands for 0
  // to 9 and j for 0 to 3 in the cases below.
  p.cg.loopBounds["i"] = 10;
  p.cg.loopBounds["j"] = 4;
  struct Case {
    const char* what;
    HirExprPtr index;
    int64_t length;
    bool inRange;
  };
  // The cases own their expression nodes and cannot be copied, so they are pushed one at a time
  // instead of being listed in an initialiser.
  std::vector<Case> cases;
  cases.push_back({"i in an array of 10", var("i"), 10, true});
  cases.push_back({"i * 1", binary(BinaryOp::Mul, var("i"), intLit(1)), 10, true});
  cases.push_back({"i + 1 reaches 10", binary(BinaryOp::Add, var("i"), intLit(1)), 10, false});
  cases.push_back({"i - 1 is -1 at i = 0", binary(BinaryOp::Sub, var("i"), intLit(1)), 10,
                   false});
  // At i = 0 and j = 3 the difference is -3, so a subtracted variable can take the index below 0.
  cases.push_back({"i - j: right side varies", binary(BinaryOp::Sub, var("i"), var("j")), 10, false});
  // The largest sum is 9 + 3 = 12, the last index of an array of 13.
  cases.push_back({"i + j within 13", binary(BinaryOp::Add, var("i"), var("j")), 13, true});
  cases.push_back({"literal equal to the length", intLit(10), 10, false});
  cases.push_back({"literal inside", intLit(9), 10, true});
  cases.push_back({"negative literal", intLit(-1), 10, false});
  cases.push_back({"unknown variable", var("k"), 10, false});
  // An array of length 0 has no valid index, not even 0.
  cases.push_back({"zero length", intLit(0), 0, false});
  cases.push_back({"difference of constants", binary(BinaryOp::Sub, intLit(9), intLit(2)), 10, true});
  // The product does not fit in 64 bits, so the index must not count as in range whatever a
  // wrapped result would be.
  cases.push_back({"huge product", binary(BinaryOp::Mul, intLit(INT64_MAX), intLit(4)), 10, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // False means only that the range could not be proven, as for the unknown k, and not that the
    // index is certainly out.
    EXPECT_EQ(p.cg.isConstIndexInRange(c.index.get(), c.length), c.inRange);
  }
  EXPECT_EQ(p.cg.loopBoundOf("i"), 10);
  // -1 is the answer for a variable without a recorded bound, and evalConstInt gives the same for
  // a null expression.
  EXPECT_EQ(p.cg.loopBoundOf("k"), -1);
  EXPECT_EQ(p.cg.evalConstInt(nullptr), -1);
}

}  // namespace
}  // namespace kvor
