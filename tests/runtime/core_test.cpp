// Runtime core: print functions, run-time checks with their exact lines and exit
// codes, process exit, exception records, thread-local blocks, the crash line.
#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <type_traits>

#include "rt_test_support.h"

// Leak checking is off for the runtime tests: managed blocks that are still
// registered at exit are released with the process, by design.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

extern "C" int kvor_crash_program_name(char* symbol);

namespace {

TEST(Print, WritesEachValueWithoutLineEnd) {
  ChildResult r = runInChild([] {
    kvor_print_int(-42);
    kvor_print_string("|");
    kvor_print_uint(18446744073709551615ull);
    kvor_print_string("|");
    kvor_print_float(1.5);
    kvor_print_string("|");
    kvor_print_float(1e20);
    kvor_print_string("|");
    kvor_print_bool(2);
    kvor_print_bool(0);
    kvor_print_char(0x141);  // low byte only: 'A'
    kvor_print_string(nullptr);
    _exit(0);  // nothing is left in a buffer: each call flushed
  });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "-42|18446744073709551615|1.5|1e+20|truefalseA(null)");
}

// The bits of a double, as generated code hands a float to the runtime in an integer word.
int64_t bitsOf(double value) {
  int64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

struct FailingCheck {
  const char* name;
  std::function<void()> call;
  const char* line;
};

TEST(Checks, FailuresPrintTheExactLineAndExitWithOne) {
  const FailingCheck cases[] = {
      {"bounds at length", [] { kvor_bounds_check(3, 3); },
       "kvor: índice 3 fora dos limites do array (tamanho 3)\n"},
      {"bounds negative", [] { kvor_bounds_check(-1, 10); },
       "kvor: índice -1 fora dos limites do array (tamanho 10)\n"},
      {"bounds empty", [] { kvor_bounds_check(0, 0); },
       "kvor: índice 0 fora dos limites do array (tamanho 0)\n"},
      {"list bounds",
       [] {
         kvor_list* l = kvor_list_new();
         kvor_list_add_i(l, 1);
         kvor_list_add_i(l, 2);
         kvor_list_check(5, l, 12);
       },
       "kvor: índice 5 fora dos limites do list (tamanho 2) (linha 12)\n"},
      {"list negative without line",
       [] { kvor_list_check(-1, kvor_list_new(), 0); },
       "kvor: índice -1 fora dos limites do list (tamanho 0)\n"},
      {"bounds failure at a line", [] { kvor_bounds_fail(-2, 4, 9); },
       "kvor: índice -2 fora dos limites do array (tamanho 4) (linha 9)\n"},
      {"overflow failure at a line", [] { kvor_overflow_fail(300, -128, 127, 31); },
       "kvor: overflow em operação inteira (valor 300 fora de [-128, 127]) (linha 31)\n"},
      {"float cast overflow at a line", [] { kvor_float_cast_overflow(bitsOf(-1.5), 0, 255, 4); },
       "kvor: overflow em operação inteira (valor -1.5 fora de [0, 255]) (linha 4)\n"},
      {"int overflow", [] { kvor_overflow_check(6, 0, 5); },
       "kvor: overflow em operação inteira (valor 6 fora de [0, 5])\n"},
      {"int underflow", [] { kvor_overflow_check(INT64_MIN, -1, 1); },
       "kvor: overflow em operação inteira (valor -9223372036854775808 fora de [-1, 1])\n"},
      {"float +inf",
       [] {
         double d = std::numeric_limits<double>::infinity();
         kvor_float_overflow_check(&d);
       },
       "kvor: overflow em operação float (valor +inf)\n"},
      {"float -inf",
       [] {
         double d = -std::numeric_limits<double>::infinity();
         kvor_float_overflow_check(&d);
       },
       "kvor: overflow em operação float (valor -inf)\n"},
      {"float nan",
       [] {
         double d = -std::numeric_limits<double>::quiet_NaN();
         kvor_float_overflow_check(&d);
       },
       "kvor: overflow em operação float (valor NaN)\n"},
      {"division", [] { kvor_divide_by_zero(0); }, "kvor: divisão por zero\n"},
      {"division at a line", [] { kvor_divide_by_zero(14); }, "kvor: divisão por zero (linha 14)\n"},
      {"match", [] { kvor_match_fail(0); }, "kvor: match não correspondeu a nenhum braço\n"},
      {"match at a line", [] { kvor_match_fail(9); }, "kvor: match não correspondeu a nenhum braço (linha 9)\n"},
      {"unwrap at a line", [] { kvor_unwrap_fail("unwrap called on None", 6); },
       "kvor: panic: unwrap called on None (linha 6)\n"},
      {"panic", [] { kvor_panic("unwrap called on None"); }, "kvor: panic: unwrap called on None\n"},
      {"panic null", [] { kvor_panic(nullptr); }, "kvor: panic: (sem mensagem)\n"},
      {"assert", [] { kvor_assert(0, "x > 0", 3); }, "kvor: assert falhou: x > 0 (linha 3)\n"},
      {"assert null", [] { kvor_assert(0, nullptr, 3); }, "kvor: assert falhou (linha 3)\n"},
      {"assert without a line", [] { kvor_assert(0, nullptr, 0); }, "kvor: assert falhou\n"},
      {"throw without catch", [] { kvor_throw(1); }, "kvor: panic: throw sem 'catch' ativo\n"},
      // An uncaught value is named by its type word: a scalar code (the kind above nine
      // zero bits) with its value, or the address of its type's text.
      {"uncaught int", [] { kvor_throw_typed(-5, 1 << 9); }, "kvor: panic: throw sem 'catch' ativo: int -5\n"},
      {"uncaught uint", [] { kvor_throw_typed(-1, 2 << 9); },
       "kvor: panic: throw sem 'catch' ativo: uint 18446744073709551615\n"},
      {"uncaught double",
       [] {
         double d = 0.1;
         int64_t bits;
         std::memcpy(&bits, &d, sizeof bits);
         kvor_throw_typed(bits, 3 << 9);
       },
       "kvor: panic: throw sem 'catch' ativo: double 0.1\n"},
      {"uncaught bool", [] { kvor_throw_typed(1, 4 << 9); }, "kvor: panic: throw sem 'catch' ativo: bool true\n"},
      {"uncaught char", [] { kvor_throw_typed('x', 5 << 9); }, "kvor: panic: throw sem 'catch' ativo: char 'x'\n"},
      {"uncaught string", [] { kvor_throw_typed(reinterpret_cast<int64_t>("falhou"), 6 << 9); },
       "kvor: panic: throw sem 'catch' ativo: string \"falhou\"\n"},
      {"uncaught struct", [] { kvor_throw_typed(0x1000, reinterpret_cast<int64_t>("Pair<int, string>")); },
       "kvor: panic: throw sem 'catch' ativo: Pair<int, string>\n"},
      {"null operand", [] { kvor_null_fail("Add em list nulo", 7); }, "kvor: Add em list nulo (linha 7)\n"},
      {"null operand without line", [] { kvor_null_fail("campo 'x' em objeto nulo", 0); },
       "kvor: campo 'x' em objeto nulo\n"},
  };
  for (const auto& c : cases) {
    ChildResult r = runInChild(c.call);
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_EQ(r.err, c.line) << c.name;
  }
}

TEST(Checks, LongPanicMessageIsCutToTheBuffer) {
  std::string msg(2000, 'm');
  ChildResult r = runInChild([&] { kvor_panic(msg.c_str()); });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "kvor: panic: " + std::string(511 - 7, 'm') + "\n");
}

TEST(Checks, PassingChecksReturn) {
  ChildResult r = runInChild([] {
    kvor_bounds_check(2, 3);
    kvor_overflow_check(5, 0, 5);
    kvor_overflow_check(0, 0, 5);
    const double ok[] = {0.0, -0.0, std::numeric_limits<double>::denorm_min(), 1e308, -1.0};
    for (double d : ok) kvor_float_overflow_check(&d);
    kvor_assert(7, nullptr, 1);
    kvor_list* l = kvor_list_new();
    for (int i = 0; i < 4; i++) kvor_list_add_i(l, i);
    CHILD_CHECK(kvor_list_check(3, l, 5) == 4);
  });
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST(Exit, AbortExitsWithThreeWithoutFlushing) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread checker's _exit flushes stdio before the process ends";
#endif
  ChildResult r = runInChild([] {
    fputs("pending", stdout);  // stdout is a pipe: fully buffered
    kvor_abort();
  });
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "");
}

TEST(Exit, ExitProgRunsExitHandlersAndFlushes) {
  ChildResult r = runInChild([] {
    fputs("pending", stdout);
    kvor_exit_prog(42);
  });
  EXPECT_EQ(r.exitCode, 42);
  EXPECT_EQ(r.out, "pending");
}

// Only 0..255 reach the parent intact: any other status is a run-time error, so
// that none reads as success (256) or as another status (-1 as 255).
TEST(Exit, ExitProgRefusesStatusesOutsideAByte) {
  struct {
    int64_t status;
    int want;
    const char *err;
  } const cases[] = {
      {0, 0, ""},
      {255, 255, ""},
      {256, 1, "kvor: status de saída 256 fora de [0, 255]\n"},
      {-1, 1, "kvor: status de saída -1 fora de [0, 255]\n"},
      {int64_t{1} << 32, 1, "kvor: status de saída 4294967296 fora de [0, 255]\n"},
      {INT64_MIN, 1, "kvor: status de saída -9223372036854775808 fora de [0, 255]\n"},
  };
  for (const auto &c : cases) {
    ChildResult r = runInChild([&] {
      fputs("pending", stdout);
      kvor_exit_prog(c.status);
    });
    EXPECT_EQ(r.exitCode, c.want) << c.status;
    EXPECT_EQ(r.err, c.err) << c.status;
    EXPECT_EQ(r.out, "pending") << c.status;
  }
}

// Results that generated code reads as 64-bit values are declared 64-bit, so the
// whole register is defined (sign-extended) whichever width a caller reads.
TEST(Startup, IntegerResultsAre64Bit) {
  static_assert(std::is_same_v<decltype(kvor_runtime_abi_version()), int64_t>);
  static_assert(std::is_same_v<decltype(kvor_str_eq(nullptr, nullptr)), int64_t>);
  static_assert(std::is_same_v<decltype(kvor_str_cmp(nullptr, nullptr)), int64_t>);
  static_assert(std::is_same_v<decltype(kvor_str_char_index(nullptr, 0)), int64_t>);
  static_assert(std::is_same_v<decltype(kvor_map_contains(nullptr, 0)), int64_t>);
  static_assert(std::is_same_v<decltype(kvor_map_remove(nullptr, 0)), int64_t>);
  static_assert(std::is_same_v<decltype(kvor_set_class_desc(0, 0, nullptr)), int64_t>);
  static_assert(std::is_same_v<decltype(kvor_shared_release(nullptr)), int64_t>);
  static_assert(std::is_same_v<decltype(kvor_list_check(0, nullptr, 0)), int64_t>);
  static_assert(std::is_same_v<decltype(kvor_gc()), int64_t>);
  int64_t (*cmp)(const char*, const char*) = &kvor_str_cmp;
  EXPECT_EQ(cmp("a", "b"), -1);  // all 64 bits
}

TEST(Startup, AbiVersionAndArguments) {
  EXPECT_EQ(kvor_runtime_abi_version(), 100);
  char a0[] = "prog", a1[] = "x";
  char* argv[] = {a0, a1, nullptr};
  kvor_init_args(2, argv);
  EXPECT_EQ(kvor_argc, 2);
  EXPECT_EQ(kvor_argv, argv);
}

// 1 when a byte written to stdout (redirected to a pipe) arrives without a flush.
int stdoutWriteArrivesAtOnce() {
  int p[2];
  if (pipe(p) != 0) return -1;
  dup2(p[1], 1);
  fputs("x", stdout);
  fcntl(p[0], F_SETFL, O_NONBLOCK);
  char c;
  return read(p[0], &c, 1) == 1;
}

TEST(Startup, UnbufferedSwitchAcceptsAnEmptyValue) {
  // The switch is read by the start-up hook of the freshly started process.
  setenv("KVOR_UNBUFFERED", "", 1);
  RUN_IN_FRESH_PROCESS(CHILD_CHECK(stdoutWriteArrivesAtOnce() == 1));
  unsetenv("KVOR_UNBUFFERED");
  RUN_IN_FRESH_PROCESS(CHILD_CHECK(stdoutWriteArrivesAtOnce() == 0));
}

// ---- exception records ----

TEST(Exceptions, ThrowReturnsToBeginWithOneAndThePayload) {
  kvor_exc_frame* rec = kvor_exc_new();
  for (size_t i = 0; i < sizeof(kvor_exc_frame); i++) ASSERT_EQ(reinterpret_cast<unsigned char*>(rec)[i], 0);
  kvor_exc_push(rec);
  volatile int phase = 0;
  if (kvor_exc_begin(rec) == 0) {
    phase = 1;
    kvor_throw(-77);
    phase = 2;  // not reached
  } else {
    EXPECT_EQ(phase, 1);
    EXPECT_EQ(kvor_exc_payload(rec), -77);
  }
  EXPECT_EQ(phase, 1);
  kvor_exc_free(rec);
}

// The type word travels with the payload; a handler that cannot hold the value throws
// it on to the next record with the same word, and an untyped throw carries 0.
TEST(Exceptions, TypedThrowCarriesItsTypeWordOutward) {
  kvor_exc_frame* outer = kvor_exc_new();
  kvor_exc_frame* inner = kvor_exc_new();
  volatile int64_t innerType = -1, outerType = -1, outerPayload = 0;
  kvor_exc_push(outer);
  if (kvor_exc_begin(outer) == 0) {
    kvor_exc_push(inner);
    if (kvor_exc_begin(inner) == 0) {
      kvor_throw_typed(41, 0x1234);
    } else {
      innerType = kvor_exc_type(inner);
      kvor_throw_typed(kvor_exc_payload(inner) + 1, kvor_exc_type(inner));
    }
  } else {
    outerType = kvor_exc_type(outer);
    outerPayload = kvor_exc_payload(outer);
  }
  EXPECT_EQ(innerType, 0x1234);
  EXPECT_EQ(outerType, 0x1234);
  EXPECT_EQ(outerPayload, 42);
  kvor_exc_push(outer);
  if (kvor_exc_begin(outer) == 0) kvor_throw(7);
  EXPECT_EQ(kvor_exc_type(outer), 0);
  EXPECT_EQ(kvor_exc_payload(outer), 7);
  kvor_exc_free(inner);
  kvor_exc_free(outer);
}

// A throw from a deeper frame unwinds to the handler's frame.
[[gnu::noinline]] void throwFromDepth(int depth, int64_t payload) {
  volatile char pad[64];
  pad[0] = static_cast<char>(depth);
  if (depth < 0) return;
  if (depth == 0) kvor_throw(payload);
  throwFromDepth(depth - 1, payload + pad[0] * 0);
}

TEST(Exceptions, NestedRecordsPopLastInFirstOut) {
  kvor_exc_frame* outer = kvor_exc_new();
  kvor_exc_frame* inner = kvor_exc_new();
  volatile int caughtInner = 0, caughtOuter = 0;
  kvor_exc_push(outer);
  if (kvor_exc_begin(outer) == 0) {
    kvor_exc_push(inner);
    if (kvor_exc_begin(inner) == 0) {
      throwFromDepth(5, 10);
    } else {
      caughtInner = static_cast<int>(kvor_exc_payload(inner));
    }
    throwFromDepth(3, 20);  // the inner record was popped by the first throw
  } else {
    caughtOuter = static_cast<int>(kvor_exc_payload(outer));
  }
  EXPECT_EQ(caughtInner, 10);
  EXPECT_EQ(caughtOuter, 20);
  kvor_exc_free(inner);
  kvor_exc_free(outer);
  // The chain is empty again.
  ChildResult r = runInChild([] { kvor_throw(3); });
  EXPECT_EQ(r.exitCode, 1);
}

TEST(Exceptions, EndPopsOnlyTheHead) {
  ChildResult r = runInChild([] {
    kvor_exc_frame* a = kvor_exc_new();
    kvor_exc_frame* b = kvor_exc_new();
    kvor_exc_push(a);
    kvor_exc_push(b);
    kvor_exc_end(a);  // not the head: nothing changes
    volatile int got = 0;
    if (kvor_exc_begin(b) == 0) kvor_throw(5);
    else got = 1;
    CHILD_CHECK(got == 1);
    kvor_exc_push(b);
    kvor_exc_end(b);
    kvor_exc_end(a);
    kvor_throw(9);  // no record left
  });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "kvor: panic: throw sem 'catch' ativo\n");
}

// The forked child below starts a thread: it runs in a fresh process, since the
// thread checker refuses new threads in a fork of a process with task workers.
TEST(Exceptions, ChainsArePerThread) {
  RUN_IN_FRESH_PROCESS({
    kvor_exc_frame* rec = kvor_exc_new();
    kvor_exc_push(rec);
    ChildResult r = runInChild([] {
      std::thread t([] { kvor_throw(1); });  // this thread has no record
      t.join();
    });
    CHILD_CHECK(r.exitCode == 1);
    CHILD_CHECK(r.err == "kvor: panic: throw sem 'catch' ativo\n");
    kvor_exc_end(rec);
    kvor_exc_free(rec);
  });
}

}  // namespace

// Sets every callee-saved register to a known value, calls kvor_exc_begin,
// clobbers them all and throws; after the second return it checks them.
// Returns 1 when all are intact.
extern "C" int64_t rt_exc_callee_saved(kvor_exc_frame* rec);
__asm__(R"(
    .text
    .globl rt_exc_callee_saved
    .type rt_exc_callee_saved, @function
rt_exc_callee_saved:
    pushq %rbp
    movq %rsp, %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    movq %rdi, -48(%rbp)
    movabsq $0x1111222233334444, %rbx
    movabsq $0x5555666677778888, %r12
    movabsq $0x99990000aaaabbbb, %r13
    movabsq $0x0123456789abcdef, %r14
    movabsq $0x7edcba9876543210, %r15
    call kvor_exc_push@PLT
    movq -48(%rbp), %rdi
    call kvor_exc_begin@PLT
    testq %rax, %rax
    jnz 1f
    xorl %ebx, %ebx
    xorl %r12d, %r12d
    xorl %r13d, %r13d
    xorl %r14d, %r14d
    xorl %r15d, %r15d
    movq $1234, %rdi
    call kvor_throw@PLT
1:
    xorl %eax, %eax
    movabsq $0x1111222233334444, %rcx
    cmpq %rcx, %rbx
    jne 2f
    movabsq $0x5555666677778888, %rcx
    cmpq %rcx, %r12
    jne 2f
    movabsq $0x99990000aaaabbbb, %rcx
    cmpq %rcx, %r13
    jne 2f
    movabsq $0x0123456789abcdef, %rcx
    cmpq %rcx, %r14
    jne 2f
    movabsq $0x7edcba9876543210, %rcx
    cmpq %rcx, %r15
    jne 2f
    movl $1, %eax
2:
    leaq -40(%rbp), %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size rt_exc_callee_saved, .-rt_exc_callee_saved
)");

namespace {

TEST(Exceptions, SecondReturnRestoresEveryCalleeSavedRegister) {
  kvor_exc_frame* rec = kvor_exc_new();
  EXPECT_EQ(rt_exc_callee_saved(rec), 1);
  EXPECT_EQ(kvor_exc_payload(rec), 1234);
  kvor_exc_free(rec);
}

// An optimised caller keeping a live value in a callee-saved register across
// the call that returns twice. (The compiler's setjmp warning assumes that such
// registers may be lost; the records restore them, which is what this checks.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wclobbered"
[[gnu::noinline]] int64_t sumWithThrow(int64_t n) {
  int64_t acc = 0;
  for (int64_t i = 1; i <= n; i++) acc += i * 3;
  kvor_exc_frame* rec = kvor_exc_new();
  kvor_exc_push(rec);
  int64_t result;
  if (kvor_exc_begin(rec) == 0) {
    throwFromDepth(2, acc);
    result = -1;
  } else {
    result = kvor_exc_payload(rec) + acc;
  }
  kvor_exc_free(rec);
  return result;
}
#pragma GCC diagnostic pop

TEST(Exceptions, ValuesLiveAcrossBeginSurvive) { EXPECT_EQ(sumWithThrow(100), 2 * 15150); }

// ---- boxes, struct copies, thread-local blocks ----

TEST(Boxes, BoxAndStructCopy) {
  int64_t* cell = kvor_box_i64(-5);
  EXPECT_EQ(kvor_unbox_i64(cell), -5);
  gc_heap_free(cell);

  // Struct copies are managed blocks (code reads their header for the write barrier).
  unsigned char* z = static_cast<unsigned char*>(kvor_struct_copy(nullptr, 0));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 8; i++) EXPECT_EQ(z[i], 0);
  EXPECT_EQ(kvor_shared_is_managed(z), 1);
  kvor_shared_free(z);

  const char src[] = "abcdef";
  char* c = static_cast<char*>(kvor_struct_copy(src, 3));
  EXPECT_EQ(std::memcmp(c, "abc", 3), 0);
  EXPECT_EQ(kvor_shared_is_managed(c), 1);
  kvor_shared_free(c);
  unsigned char* n = static_cast<unsigned char*>(kvor_struct_copy(nullptr, 16));
  for (int i = 0; i < 16; i++) EXPECT_EQ(n[i], 0);
  kvor_shared_free(n);

  // A copy of a typed block carries the same class index.
  void* typed = kvor_shared_alloc_typed(24, 3);
  static_cast<int64_t*>(typed)[1] = 42;
  void* copy = kvor_struct_copy(typed, 24);
  EXPECT_EQ(static_cast<int64_t*>(copy)[1], 42);
  const uint64_t mask = KVOR_HDR_CLASS_MASK;
  EXPECT_EQ(reinterpret_cast<uint64_t*>(copy)[-1] & mask, reinterpret_cast<uint64_t*>(typed)[-1] & mask);
  kvor_shared_free(copy);
  kvor_shared_free(typed);
}

TEST(ThreadLocals, BlockIsNullBeforeSetupThenPerThreadAndZeroed) {
  RUN_IN_FRESH_PROCESS({
    CHILD_CHECK(kvor_tls_block() == nullptr);
    kvor_tls_setup(24, NULL, NULL);
    int64_t* mine = static_cast<int64_t*>(kvor_tls_block());
    CHILD_CHECK(mine != nullptr);
    CHILD_CHECK(mine[0] == 0 && mine[1] == 0 && mine[2] == 0);
    mine[2] = 99;
    CHILD_CHECK(kvor_tls_block() == mine);
    int64_t* theirs = nullptr;
    int64_t seen = -1;
    std::thread t([&] {
      theirs = static_cast<int64_t*>(kvor_tls_block());
      seen = theirs[2];
    });
    t.join();
    CHILD_CHECK(theirs != nullptr && theirs != mine);
    CHILD_CHECK(seen == 0);
  });
}

TEST(ThreadLocals, EveryThreadStartsFromTheImage) {
  RUN_IN_FRESH_PROCESS({
    static const int64_t image[2] = {7, -3};
    kvor_tls_setup(16, image, NULL);
    int64_t* mine = static_cast<int64_t*>(kvor_tls_block());
    CHILD_CHECK(mine[0] == 7 && mine[1] == -3);
    mine[0] = 1;
    int64_t seen = 0;
    std::thread t([&] { seen = static_cast<int64_t*>(kvor_tls_block())[0]; });
    t.join();
    CHILD_CHECK(seen == 7);
  });
}

// ---- crash line ----

struct CrashCase {
  const char* name;
  std::function<void()> fault;
  int signal;
  const char* prefix;
};

[[gnu::noinline]] int recurseForever(int n) {
  volatile char buf[512];
  buf[0] = static_cast<char>(n);
  if (n < 0) return 0;
  return recurseForever(n + 1) + buf[0];
}

TEST(Crash, FaultsPrintOneCrashLineAndEndByTheSignal) {
  const CrashCase cases[] = {
      {"write to null", [] { __asm__ volatile("movl $1, (%0)" ::"r"(0L) : "memory"); }, SIGSEGV,
       "[CRASH] code=0xc0000005 nparams=2 info0=0x1 addr=0x"},
      {"integer division by zero",
       [] { __asm__ volatile("xorl %%ecx, %%ecx\n movl $1, %%eax\n cltd\n idivl %%ecx" ::: "eax", "ecx", "edx"); },
       SIGFPE, "[CRASH] code=0xc0000094 nparams=0 info0=0x0 addr=0x"},
      {"illegal instruction", [] { __asm__ volatile("ud2"); }, SIGILL,
       "[CRASH] code=0xc000001d nparams=0 info0=0x0 addr=0x"},
#if !defined(__SANITIZE_ADDRESS__)
      {"stack overflow", [] { recurseForever(0); }, SIGSEGV, "[CRASH] code=0xc00000fd "},
#endif
  };
  for (const auto& c : cases) {
    ChildResult r = runInChild(c.fault);
    EXPECT_EQ(r.signal, c.signal) << c.name;
    // A stack overflow is told in words first, on a line of its own.
    const bool overflow = std::strcmp(c.name, "stack overflow") == 0;
    if (overflow) {
      EXPECT_EQ(r.err.rfind("kvor: estouro de pilha", 0), 0u) << r.err;
      r.err.erase(0, r.err.find('\n') + 1);
    }
    EXPECT_EQ(r.err.rfind(c.prefix, 0), 0u) << c.name << ": " << r.err;
    // One line, and the fields that must not carry a doubled prefix.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name;
    EXPECT_EQ(r.err.find("0x0x"), std::string::npos) << c.name;
    EXPECT_NE(r.err.find("-protx rip="), std::string::npos) << c.name;
  }
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(Crash, StackOverflowOnAWorkerThreadIsReported) {
  RUN_IN_FRESH_PROCESS({  // a thread in a forked child, as above
    ChildResult r = runInChild([] {
      std::thread t([] {
        kvor_install_crash_handler();  // what the worker pool does in each worker
        recurseForever(0);
      });
      t.join();
    });
    const size_t crash = r.err.find("\n[CRASH] code=0xc00000fd ");
    if (r.signal != SIGSEGV || crash == std::string::npos) fputs(r.err.c_str(), stderr);
    CHILD_CHECK(r.signal == SIGSEGV);
    CHILD_CHECK(r.err.rfind("kvor: estouro de pilha", 0) == 0);
    CHILD_CHECK(crash != std::string::npos && r.err.find('\n') == crash);
  });
}
#endif

// The program's names of the symbols the two back ends give functions; every other
// symbol is not the program's.
TEST(Crash, ProgramNamesOfBackEndSymbols) {
  const struct {
    const char* symbol;
    const char* name;  // null: not a program function
  } cases[] = {
      {"main", "Main"},
      {"_kvor_down_1", "down"},
      {"_kvor_coll.mapSum_2", "coll.mapSum"},
      {"_kvor_main.Walker_Go_1", "Walker_Go"},
      {"down.1", "down"},
      {"down.1.inl", "down"},
      {"coll.mapSum.2", "coll.mapSum"},
      {"method.main.Walker.Go.1", "Walker.Go"},
      {"method.inv.Bag.Put.1.inl", "inv.Bag.Put"},
      {"kvor_dbg_try_init", nullptr},
      {"kvor_dbg_try_init.part.0", nullptr},
      {"checks_wide_text.constprop.0", nullptr},
      {"_kvor_down", nullptr},
      {"_ZN4kvor5ParseEv", nullptr},
      {".1", nullptr},
  };
  for (const auto& c : cases) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%s", c.symbol);
    const int named = kvor_crash_program_name(buffer);
    EXPECT_EQ(named != 0, c.name != nullptr) << c.symbol;
    if (named && c.name) {
      EXPECT_STREQ(buffer, c.name) << c.symbol;
    }
  }
}

TEST(Crash, LineShowsTheFaultingInstructionBytes) {
  ChildResult r = runInChild([] { __asm__ volatile("ud2"); });
  EXPECT_NE(r.err.find(" bytes=0f 0b "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("-protx rip=20 "), std::string::npos) << r.err;  // code pages: execute-read
}

}  // namespace
