// The Linux target layer: entry argument moves, C-library trampolines, and the stubs that
// bridge calls of user extern functions from the Microsoft convention to System V.
#include <algorithm>

#include "runtime_calls.h"
#include "x64_test_support.h"

namespace kvor {
namespace {

using x64test::callOf;
using x64test::EmptyProgram;
using x64test::lines;

// Checks the Linux code generator layer in two ways: most tests compare the symbols, text or
// errors it produces with literal expectations, and the last one assembles the generated stubs,
// links them with a C driver and runs them. Stub tests go through two steps that share state in
// the generator: functionSymbol names an extern's stub and registers it, then emitExternStubs
// writes what was registered. The tests build their own generator over an empty program where they
// need one, so no registered stub or emitted text carries over between them.
TEST(TargetLinux, CLibraryNamesMapToTrampolines) {
  // The last three rows are names without a trampoline, which must come back unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"malloc", "kvor_crt_malloc"}, {"calloc", "kvor_crt_calloc"}, {"free", "kvor_crt_free"},
      {"realloc", "kvor_crt_realloc"}, {"sqrt", "kvor_crt_sqrt"}, {"fmod", "kvor_crt_fmod"},
      {"fmin", "kvor_crt_fmin"}, {"fmax", "kvor_crt_fmax"}, {"memcpy", "kvor_crt_memcpy"},
      {"kvor_list_new", "kvor_list_new"}, {"_kvor_Fator_1", "_kvor_Fator_1"}, {"main", "main"},
  };
  for (const auto& [name, mapped] : cases) EXPECT_EQ(Codegen::crtSymbol(name), mapped) << name;
  // Only the operand of a call instruction is mapped, with indentation kept. A commented-out call,
  // a call with no operand and an empty line pass through as they are.
  const std::vector<std::pair<std::string, std::string>> textLines = {
      {"subq $32, %rsp", "subq $32, %rsp"}, {"call calloc", "call kvor_crt_calloc"},
      {"  call free", "  call kvor_crt_free"}, {"call kvor_panic", "call kvor_panic"},
      {"# call malloc", "# call malloc"}, {"call", "call"}, {"", ""},
  };
  for (const auto& [line, mapped] : textLines) {
    // Starting from non-empty text shows that the line is appended, not assigned, and that no
    // newline is added after it.
    std::string out = "x\n";
    Codegen::appendCrtMappedLine(line, out);
    EXPECT_EQ(out, "x\n" + mapped) << line;
  }
}

// Every row of the runtime's trampoline table is reached through its trampoline.
TEST(TargetLinux, EveryTrampolineRowIsMapped) {
  std::vector<std::string> rows;
// Each table row expands to one push_back of its stringised name; the return type, parameters and
// arguments are dropped.
#define KVOR_CRT_TRAMPOLINE(ret, name, params, args) rows.push_back(#name);
#include "runtime/core/crt_trampolines.def"
#undef KVOR_CRT_TRAMPOLINE
  // Stops the test here if the table came out short, since front() on an empty vector is undefined
  // and the loop would pass without checking anything.
  ASSERT_GE(rows.size(), 20u);
  EXPECT_EQ(rows.front(), "memcpy");
  for (const std::string& name : rows) EXPECT_EQ(Codegen::crtSymbol(name), "kvor_crt_" + name);
}

// Both calls append to the same textOut, so their order here fixes the expected order. System V
// delivers the first two integer arguments in %rdi and %rsi, while Microsoft-convention code reads
// them from %rcx and %rdx. The 32 bytes around the call are the shadow space that convention
// requires of a caller.
TEST(TargetLinux, EntryArgumentMovesAndExceptionHead) {
  EmptyProgram p;
  p.cg.emitEntryArgumentMoves();
  p.cg.emitExceptionHeadAddress();
  EXPECT_EQ(lines(p.cg.textOut.str()),
            (std::vector<std::string>{"movq %rdi, %rcx", "movq %rsi, %rdx", "subq $32, %rsp",
                                      callOf(Builtin::ExcHandlerAddress), "addq $32, %rsp"}));
}

std::unique_ptr<FunctionDecl> externDecl(const std::string& name, const std::vector<Type>& params, Type ret) {
  auto fn = std::make_unique<FunctionDecl>();
  fn->name = name;
  fn->isExtern = true;
  // Reads the kind before the next line moves the type away.
  fn->hasReturnType = ret.kind != TypeKind::Void;
  fn->returnType = std::move(ret);
  for (size_t i = 0; i < params.size(); ++i) {
    auto p = std::make_unique<Param>();
    p->name = "p" + std::to_string(i);
    p->type = params[i];
    fn->params.push_back(std::move(p));
  }
  return fn;
}

// Two separate declarations with the same name share one stub, so the label must appear once in
// the output.
TEST(TargetLinux, ExternSymbolIsItsStubAndStubsAreWrittenOnce) {
  EmptyProgram p;
  auto fn = externDecl("puts", {Type(TypeKind::String)}, Type(TypeKind::Int, 32));
  EXPECT_EQ(p.cg.functionSymbol(fn.get()), "__kvor_ext_puts");
  auto again = externDecl("puts", {Type(TypeKind::String)}, Type(TypeKind::Int, 32));
  EXPECT_EQ(p.cg.functionSymbol(again.get()), "__kvor_ext_puts");
  std::ostringstream out;
  p.cg.emitExternStubs(out);
  const auto text = lines(out.str());
  EXPECT_EQ(std::count(text.begin(), text.end(), "__kvor_ext_puts:"), 1);
  EXPECT_NE(std::find(text.begin(), text.end(), "call puts"), text.end());
  // The 32-bit result is sign-extended so that the caller can use all of %rax.
  EXPECT_NE(std::find(text.begin(), text.end(), "movslq %eax, %rax"), text.end());
}

// The limits are the System V argument registers, six for integers and eight for floats, counted
// separately. One more of either kind must be refused with a CompileError.
TEST(TargetLinux, UnbridgeableExternSignatureIsAnError) {
  struct Case {
    const char* what;
    std::vector<Type> params;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"six integers", std::vector<Type>(6, Type(TypeKind::Int)), true},
      {"seven integers", std::vector<Type>(7, Type(TypeKind::Int)), false},
      {"eight floats", std::vector<Type>(8, Type(TypeKind::Float)), true},
      {"nine floats", std::vector<Type>(9, Type(TypeKind::Float)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh generator for each case, because every case declares the same name and stubs are
    // shared by name.
    EmptyProgram p;
    auto fn = externDecl("wide", c.params, Type(TypeKind::Void));
    // Reappears as ":4:" in the expected message.
    fn->line = 4;
    if (c.ok) {
      EXPECT_EQ(p.cg.functionSymbol(fn.get()), "__kvor_ext_wide");
      continue;
    }
    try {
      p.cg.functionSymbol(fn.get());
      ADD_FAILURE() << "accepted";
    } catch (const CompileError& e) {
      EXPECT_NE(e.message.find(":4: semantic error: a função extern 'wide' não pode ser chamada"), std::string::npos)
          << e.message;
    }
  }
}

// The stubs run: Microsoft-convention callers (gcc's ms_abi) reach System V functions with
// every argument in place, narrow results extended, and their own registers intact.
TEST(TargetLinux, ExternStubsBridgeAtRunTime) {
  EmptyProgram p;
  Type i8(TypeKind::Int, 8);
  Type u16(TypeKind::UInt, 16);
  Type i32(TypeKind::Int, 32);
  Type f32(TypeKind::Float, 32);
  Type f64(TypeKind::Float);
  Type i64(TypeKind::Int);
  // Nine mixed parameters stay within the limits, with five integers and four floats. Microsoft
  // registers go by position, so a to d arrive in %rcx, %xmm1, %r8 and %xmm3 and the other five on
  // the stack. System V counts each kind apart, so the integers must end up in %rdi, %rsi, %rdx,
  // %rcx and %r8 and the floats in %xmm0 to %xmm3.
  auto mix = externDecl("mix", {i64, f64, i32, f32, i64, f64, i64, f64, i64}, i8);
  auto low = externDecl("low", {i64}, u16);
  auto half = externDecl("half", {f32}, f32);
  auto six = externDecl("six", {i64, i64, i64, i64, i64, i64}, i64);
  auto clobber = externDecl("clobber", {i64}, i64);
  // Called only to register the stubs; the returned symbols are not needed.
  for (const FunctionDecl* fn : {mix.get(), low.get(), half.get(), six.get(), clobber.get()}) {
    p.cg.functionSymbol(fn);
  }
  std::ostringstream stubs;
  p.cg.emitExternStubs(stubs);
  // The bridge aliases give the C driver names to declare as ms_abi. check_preserve calls the
  // clobber stub directly and returns one bit per check: 1 for %rsi, 2 for %rdi, 4 for %xmm6 and 8
  // for the result 10, so 15 means all held. Its 48-byte frame covers the shadow space and keeps
  // the stack 16-byte aligned at the call.
  const std::string asmText =
      ".text\n" + stubs.str() +
      ".globl mix_bridge\nmix_bridge = __kvor_ext_mix\n.globl low_bridge\nlow_bridge = __kvor_ext_low\n"
      ".globl half_bridge\nhalf_bridge = __kvor_ext_half\n.globl six_bridge\nsix_bridge = __kvor_ext_six\n"
      // A Microsoft-convention caller keeping values in %rsi, %rdi and %xmm6 across the call.
      ".globl check_preserve\ncheck_preserve:\npushq %rbp\nmovq %rsp, %rbp\nsubq $48, %rsp\n"
      "movq $111, %rsi\nmovq $222, %rdi\nmovq $3, %rax\ncvtsi2sdq %rax, %xmm6\nmovq $5, %rcx\n"
      "call __kvor_ext_clobber\nmovq %rax, %r9\nxorl %r8d, %r8d\nxorl %edx, %edx\ncmpq $111, %rsi\nsete %dl\n"
      "orq %rdx, %r8\nxorl %edx, %edx\ncmpq $222, %rdi\nsete %dl\nshlq $1, %rdx\norq %rdx, %r8\n"
      "movq $3, %rax\ncvtsi2sdq %rax, %xmm0\nxorl %edx, %edx\nucomisd %xmm0, %xmm6\nsete %dl\nshlq $2, %rdx\n"
      "orq %rdx, %r8\ncmpq $10, %r9\nsete %dl\nshlq $3, %rdx\norq %rdx, %r8\nmovq %r8, %rax\nleave\nret\n"
      ".section .note.GNU-stack,\"\",@progbits\n";
  // The bridges are declared with 64-bit integers and doubles even where the extern is narrower,
  // so the stubs must convert both ways. In six, each argument lands in its own decimal digit, so
  // 1 to 6 in order give 654321 and a swap would show. low(0x12345FFFF) keeps 0xFFFF, which must
  // widen to 65535 and not -1.
  const std::string c = R"(#include <stdio.h>
#include <stdint.h>
int8_t mix(int64_t a, double b, int32_t c, float d, int64_t e, double f, int64_t g, double h, int64_t i) {
  printf("%lld %.2f %d %.2f %lld %.2f %lld %.2f %lld\n", (long long)a, b, c, (double)d, (long long)e, f,
         (long long)g, h, (long long)i);
  return (int8_t)-3;
}
uint16_t low(int64_t v) { return (uint16_t)v; }
float half(float v) { return v / 2.0f; }
int64_t six(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, int64_t f) {
  return a + 10 * b + 100 * c + 1000 * d + 10000 * e + 100000 * f;
}
int64_t clobber(int64_t x) {
  __asm__ volatile("xorl %%esi, %%esi\n\txorl %%edi, %%edi\n\txorps %%xmm6, %%xmm6" ::: "rsi", "rdi", "xmm6");
  return 2 * x;
}
__attribute__((ms_abi)) int64_t mix_bridge(int64_t, double, int64_t, double, int64_t, double, int64_t, double, int64_t);
__attribute__((ms_abi)) int64_t low_bridge(int64_t);
__attribute__((ms_abi)) double half_bridge(double);
__attribute__((ms_abi)) int64_t six_bridge(int64_t, int64_t, int64_t, int64_t, int64_t, int64_t);
int64_t check_preserve(void);
int main(void) {
  printf("%lld\n", (long long)mix_bridge(1, 2.5, -7, 0.25, 5, 6.5, 7, 8.5, 9));
  printf("%lld\n", (long long)low_bridge(0x12345FFFFLL));
  printf("%.3f\n", half_bridge(3.0));
  printf("%lld\n", (long long)six_bridge(1, 2, 3, 4, 5, 6));
  printf("%lld\n", (long long)check_preserve());
  return 0;
}
)";
  int status = 0;
  // When the build fails, status is -1 and out holds the gcc log, which the assertion then prints.
  const std::string out = x64test::buildAndRun(c, asmText, &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out, "1 2.50 -7 0.25 5 6.50 7 8.50 9\n-3\n65535\n1.500\n654321\n15\n");
}

}  // namespace
}  // namespace kvor
