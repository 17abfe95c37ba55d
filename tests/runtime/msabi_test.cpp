// The Microsoft-convention flavour of the runtime, called the way x64-back-end
// programs call it: through ms_abi function pointers, with the register contracts
// of the checks and the exception records checked from assembly.
#include <cmath>
#include <cstring>
#include <string>

#include "rt_test_support.h"

#if !defined(KVOR_MSABI)
#error "this harness is built against the Microsoft-convention flavour"
#endif

// LeakSanitizer looks this function up by its C name at start-up, hence extern "C". The returned
// option turns leak detection off for the whole test program; without the sanitizer it is an
// ordinary function nobody calls.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

#define MS __attribute__((ms_abi))

namespace {

// The calling convention belongs to each pointer's type, so every call below loads rcx, rdx, r8
// and r9 by Microsoft rules even though this test itself is compiled for System V.
TEST(MsAbi, CallsThroughMicrosoftConventionPointers) {
  char* (MS * concat)(const char*, const char*) = &kvor_str_concat;
  int64_t (MS * parseInt)(const char*) = &kvor_parse_int;
  char* (MS * fromFloat)(double) = &kvor_str_from_float;
  char* (MS * padLeft)(const char*, int64_t, const char*) = &kvor_str_pad_left;
  kvor_list* (MS * listNew)(void) = &kvor_list_new;
  // Microsoft argument registers go by position: the list takes rcx, and the double, being second,
  // takes xmm1 and leaves rdx unused. System V would count it as the first floating-point argument
  // and use xmm0.
  int64_t (MS * addF)(kvor_list*, double) = &kvor_list_add_f;  // the double travels in xmm1
  int64_t (MS * addI)(kvor_list*, int64_t) = &kvor_list_add_i;
  kvor_map* (MS * mapNew)(int32_t) = &kvor_map_new;
  void (MS * mapPut)(kvor_map*, int64_t, int64_t) = &kvor_map_put;
  int64_t (MS * mapGet)(const kvor_map*, int64_t) = &kvor_map_get;
  int64_t (MS * setDesc)(int32_t, int32_t, const uint8_t*) = &kvor_set_class_desc;
  int64_t (MS * abi)(void) = &kvor_runtime_abi_version;

  EXPECT_EQ(std::string(concat("ab", "cd")), "abcd");
  EXPECT_EQ(parseInt("  -42"), -42);
  EXPECT_EQ(std::string(fromFloat(0.25)), "0.25");
  EXPECT_EQ(std::string(padLeft("7", 3, "0")), "007");
  kvor_list* l = listNew();
  // Adding returns the index of the new element, so the first add gives 0 and the next gives 1.
  EXPECT_EQ(addI(l, 5), 0);
  EXPECT_EQ(addF(l, 1.5), 1);
  double d;
  // The integer slot holds the double's bit pattern. Copying the bytes recovers 1.5, while
  // converting the slot's value would give a huge whole number.
  memcpy(&d, &l->items[1], sizeof d);
  EXPECT_EQ(d, 1.5);
  kvor_map* m = mapNew(KVOR_MAP_KEY_STRING);
  mapPut(m, reinterpret_cast<int64_t>("k"), 77);
  EXPECT_EQ(mapGet(m, reinterpret_cast<int64_t>("k")), 77);
  EXPECT_EQ(abi(), 100);
  (void)setDesc;
}

TEST(MsAbi, TrampolinesForwardToTheCLibrary) {
  EXPECT_EQ(kvor_crt_sqrt(2.0), std::sqrt(2.0));
  EXPECT_TRUE(std::isnan(kvor_crt_fmod(5.0, 0.0)));
  EXPECT_EQ(kvor_crt_fmod(7.5, 2.0), 1.5);
  EXPECT_EQ(kvor_crt_pow(2.0, 10.0), 1024.0);
  EXPECT_EQ(kvor_crt_strlen("abc"), 3u);
  char buf[8];
  kvor_crt_memset(buf, 'x', 4);
  // The three bytes are y, z and the terminating zero, landing at offsets 4 to 6 after the four x
  // bytes. Without that zero the string comparison below would read on into uninitialised bytes.
  kvor_crt_memcpy(buf + 4, "yz", 3);
  EXPECT_STREQ(buf, "xxxxyz");
  int64_t* z = static_cast<int64_t*>(kvor_crt_calloc(4, 8));
  for (int i = 0; i < 4; i++) EXPECT_EQ(z[i], 0);
  // Growing from 32 to 64 bytes keeps the first 32, so z[3], the last of the original words, must
  // still be 0. Words 4 to 7 have no defined content and are not read.
  z = static_cast<int64_t*>(kvor_crt_realloc(z, 64));
  EXPECT_EQ(z[3], 0);
  kvor_crt_free(z);
  kvor_crt_free(nullptr);
}

TEST(MsAbi, TrampolineTableRowsAndAnchors) {
  struct Row {
    std::string name;
    const void* fn;
  };
  // The table is built by including the definition list with a macro that turns each entry into
  // its name and the address of its trampoline. Row order is therefore the order of that list.
  const Row rows[] = {
#define KVOR_CRT_TRAMPOLINE(ret, name, params, args) {#name, reinterpret_cast<const void*>(&kvor_crt_##name)},
#include "core/crt_trampolines.def"
#undef KVOR_CRT_TRAMPOLINE
  };
  // The total and the fixed positions below pin the list's layout: inserting, removing or moving
  // an entry ahead of an anchor makes a check fail.
  EXPECT_EQ(sizeof rows / sizeof rows[0], 21u);
  EXPECT_EQ(rows[0].name, "memcpy");
  EXPECT_EQ(rows[5].name, "sqrt");
  EXPECT_EQ(rows[6].name, "fmod");
  EXPECT_EQ(rows[18].name, "log");
  EXPECT_EQ(rows[20].name, "fmax");
  for (const Row& r : rows) EXPECT_NE(r.fn, nullptr) << r.name;
}

// Blocks of the allocation trampolines are managed: alive while reachable, their
// words keep what they reference, freed by the free trampoline or once unreachable.
TEST(MsAbi, BlocksFromTheAllocationTrampolinesLiveWhileReachableWithTheirReferences) {
  // The roots are the addresses of env and grown, so a collection sees whatever those variables
  // hold at that moment; dropped is not registered. Its string pointer is copied out before the
  // first collection, because the block cannot be read afterwards. grown[2] lies at bytes 16 to
  // 23, beyond the original 8, so it also shows that the enlarged part is scanned. Freeing env
  // removes the only reference to its string, which the second collection then reclaims, while
  // grown survives through its root.
  RUN_IN_FRESH_PROCESS({
    // A closure environment allocated by generated code holds a string.
    int64_t* env = static_cast<int64_t*>(kvor_crt_malloc(16));
    int64_t* grown = static_cast<int64_t*>(kvor_crt_realloc(kvor_crt_calloc(1, 8), 32));
    int64_t* dropped = static_cast<int64_t*>(kvor_crt_calloc(3, 8));
    void* roots[] = {&env, &grown};
    kvor_gc_add_roots_batch(roots, 2);
    env[0] = 0;
    env[1] = reinterpret_cast<int64_t>(kvor_str_from_int(31337));
    grown[2] = reinterpret_cast<int64_t>(kvor_str_from_int(4));
    dropped[2] = reinterpret_cast<int64_t>(kvor_str_from_int(5));
    char* droppedText = reinterpret_cast<char*>(dropped[2]);
    kvor_gc_major();
    CHILD_CHECK(strcmp(reinterpret_cast<char*>(env[1]), "31337") == 0);
    CHILD_CHECK(gc_heap_contains(reinterpret_cast<void*>(grown[2])));
    CHILD_CHECK(!gc_heap_contains(dropped) && !gc_heap_contains(droppedText));
    kvor_crt_free(dropped);  // freeing what a collection freed already does nothing
    char* s = reinterpret_cast<char*>(env[1]);
    kvor_crt_free(env);  // the string is garbage now
    env = nullptr;
    kvor_gc_major();
    CHILD_CHECK(!gc_heap_contains(s) && gc_heap_contains(grown));
  });
}

TEST(MsAbi, FailingStubCheckPrintsItsLine) {
  // A failing check ends its process, so each one runs in a child whose exit code and error text
  // are examined here. Index 3 is the first invalid one for length 3.
  ChildResult r = runInChild([] { kvor_bounds_check(3, 3); });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "kvor: índice 3 fora dos limites do array (tamanho 3)\n");
  // The arguments are value, lowest and highest, with both bounds allowed: -1 falls just below [0,
  // 10].
  r = runInChild([] { kvor_overflow_check(-1, 0, 10); });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "kvor: overflow em operação inteira (valor -1 fora de [0, 10])\n");
}

}  // namespace

// Calls a passing kvor_bounds_check(index, length) and then a passing
// kvor_overflow_check(index, index, length) with known values in every volatile
// register; returns 1 when no register changed across either call.
extern "C" int64_t rt_ms_checks_preserve(int64_t index, int64_t length);
// C++ calls this by System V rules, with index in rdi and length in rsi. Microsoft callees must
// preserve both, so they serve as the reference values for the argument registers after each call.
// The bounds check takes two arguments, which leaves r8 free for a marker; the overflow check
// needs r8 for its upper bound. Markers fit in 31 bits because cmpq accepts only a sign-extended
// 32-bit immediate. rbx is the scratch register for xmm values and is reloaded from -8(%rbp)
// before leave. Two pushes and 40 bytes keep the calls aligned with shadow space.
__asm__(R"(
    .macro RT_CHK reg, val
    cmpq $\val, \reg
    jne 8f
    .endm
    .macro RT_CHKX xreg, val
    movq \xreg, %rbx
    cmpq $\val, %rbx
    jne 8f
    .endm
    .macro RT_SETVOLATILE
    movq $0x0a0a0a0a, %rax
    movq $0x08080808, %r9
    movq $0x09090909, %r10
    movq $0x10101010, %r11
    movq $0x11111111, %rbx
    movq %rbx, %xmm0
    movq $0x12121212, %rbx
    movq %rbx, %xmm1
    movq $0x13131313, %rbx
    movq %rbx, %xmm2
    movq $0x14141414, %rbx
    movq %rbx, %xmm3
    movq $0x15151515, %rbx
    movq %rbx, %xmm4
    movq $0x16161616, %rbx
    movq %rbx, %xmm5
    .endm
    .macro RT_CHKVOLATILE
    RT_CHK %rax, 0x0a0a0a0a
    RT_CHK %r9, 0x08080808
    RT_CHK %r10, 0x09090909
    RT_CHK %r11, 0x10101010
    RT_CHKX %xmm0, 0x11111111
    RT_CHKX %xmm1, 0x12121212
    RT_CHKX %xmm2, 0x13131313
    RT_CHKX %xmm3, 0x14141414
    RT_CHKX %xmm4, 0x15151515
    RT_CHKX %xmm5, 0x16161616
    .endm

    .text
    .globl rt_ms_checks_preserve
    .type rt_ms_checks_preserve, @function
rt_ms_checks_preserve:
    pushq %rbp
    movq %rsp, %rbp
    pushq %rbx
    subq $40, %rsp
    RT_SETVOLATILE
    movq %rdi, %rcx
    movq %rsi, %rdx
    movq $0x07070707, %r8
    call kvor_bounds_check@PLT
    RT_CHKVOLATILE
    RT_CHK %r8, 0x07070707
    cmpq %rdi, %rcx
    jne 8f
    cmpq %rsi, %rdx
    jne 8f
    RT_SETVOLATILE
    movq %rdi, %rcx
    movq %rdi, %rdx
    movq %rsi, %r8
    call kvor_overflow_check@PLT
    RT_CHKVOLATILE
    cmpq %rdi, %rcx
    jne 8f
    cmpq %rdi, %rdx
    jne 8f
    cmpq %rsi, %r8
    jne 8f
    movl $1, %eax
    jmp 9f
8:
    xorl %eax, %eax
9:
    movq -8(%rbp), %rbx
    leave
    ret
    .size rt_ms_checks_preserve, .-rt_ms_checks_preserve
)");

// Sets every Microsoft-convention callee-saved register (rbx, rsi, rdi,
// r12-r15, xmm6-xmm15) to a known value, calls kvor_exc_begin, clobbers them
// and throws; after the second return checks them. Returns 1 when all are intact.
extern "C" int64_t rt_ms_exc_callee_saved(kvor_exc_frame* rec);
// The record pointer is stored at -48(%rbp), above the shadow space, because rdi is about to
// receive a marker. kvor_exc_begin returns twice: first with 0, which leads to the clearing and
// the throw, then nonzero after the throw, which jumps to label 1. Clearing matters: markers found
// at label 1 must have been restored, not merely left untouched. Compares go through rcx since
// cmpq has no 64-bit immediate, and only the low half of each xmm register is checked. rbx and r12
// to r15 are pushed because the System V caller expects them back.
__asm__(R"(
    .text
    .globl rt_ms_exc_callee_saved
    .type rt_ms_exc_callee_saved, @function
rt_ms_exc_callee_saved:
    pushq %rbp
    movq %rsp, %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $56, %rsp
    movq %rdi, -48(%rbp)
    movabsq $0x1000000000000001, %rbx
    movabsq $0x2000000000000002, %rsi
    movabsq $0x3000000000000003, %rdi
    movabsq $0x4000000000000004, %r12
    movabsq $0x5000000000000005, %r13
    movabsq $0x6000000000000006, %r14
    movabsq $0x7000000000000007, %r15
    movabsq $0x0600000000000006, %rax
    movq %rax, %xmm6
    movabsq $0x0700000000000007, %rax
    movq %rax, %xmm7
    movabsq $0x0800000000000008, %rax
    movq %rax, %xmm8
    movabsq $0x0900000000000009, %rax
    movq %rax, %xmm9
    movabsq $0x0a0000000000000a, %rax
    movq %rax, %xmm10
    movabsq $0x0b0000000000000b, %rax
    movq %rax, %xmm11
    movabsq $0x0c0000000000000c, %rax
    movq %rax, %xmm12
    movabsq $0x0d0000000000000d, %rax
    movq %rax, %xmm13
    movabsq $0x0e0000000000000e, %rax
    movq %rax, %xmm14
    movabsq $0x0f0000000000000f, %rax
    movq %rax, %xmm15
    movq -48(%rbp), %rcx
    call kvor_exc_push@PLT
    movq -48(%rbp), %rcx
    call kvor_exc_begin@PLT
    testq %rax, %rax
    jnz 1f
    xorl %ebx, %ebx
    xorl %esi, %esi
    xorl %edi, %edi
    xorl %r12d, %r12d
    xorl %r13d, %r13d
    xorl %r14d, %r14d
    xorl %r15d, %r15d
    xorps %xmm6, %xmm6
    xorps %xmm7, %xmm7
    xorps %xmm8, %xmm8
    xorps %xmm9, %xmm9
    xorps %xmm10, %xmm10
    xorps %xmm11, %xmm11
    xorps %xmm12, %xmm12
    xorps %xmm13, %xmm13
    xorps %xmm14, %xmm14
    xorps %xmm15, %xmm15
    movq $4321, %rcx
    call kvor_throw@PLT
1:
    xorl %eax, %eax
    movabsq $0x1000000000000001, %rcx
    cmpq %rcx, %rbx
    jne 2f
    movabsq $0x2000000000000002, %rcx
    cmpq %rcx, %rsi
    jne 2f
    movabsq $0x3000000000000003, %rcx
    cmpq %rcx, %rdi
    jne 2f
    movabsq $0x4000000000000004, %rcx
    cmpq %rcx, %r12
    jne 2f
    movabsq $0x5000000000000005, %rcx
    cmpq %rcx, %r13
    jne 2f
    movabsq $0x6000000000000006, %rcx
    cmpq %rcx, %r14
    jne 2f
    movabsq $0x7000000000000007, %rcx
    cmpq %rcx, %r15
    jne 2f
    movq %xmm6, %rdx
    movabsq $0x0600000000000006, %rcx
    cmpq %rcx, %rdx
    jne 2f
    movq %xmm7, %rdx
    movabsq $0x0700000000000007, %rcx
    cmpq %rcx, %rdx
    jne 2f
    movq %xmm8, %rdx
    movabsq $0x0800000000000008, %rcx
    cmpq %rcx, %rdx
    jne 2f
    movq %xmm9, %rdx
    movabsq $0x0900000000000009, %rcx
    cmpq %rcx, %rdx
    jne 2f
    movq %xmm10, %rdx
    movabsq $0x0a0000000000000a, %rcx
    cmpq %rcx, %rdx
    jne 2f
    movq %xmm11, %rdx
    movabsq $0x0b0000000000000b, %rcx
    cmpq %rcx, %rdx
    jne 2f
    movq %xmm12, %rdx
    movabsq $0x0c0000000000000c, %rcx
    cmpq %rcx, %rdx
    jne 2f
    movq %xmm13, %rdx
    movabsq $0x0d0000000000000d, %rcx
    cmpq %rcx, %rdx
    jne 2f
    movq %xmm14, %rdx
    movabsq $0x0e0000000000000e, %rcx
    cmpq %rcx, %rdx
    jne 2f
    movq %xmm15, %rdx
    movabsq $0x0f0000000000000f, %rcx
    cmpq %rcx, %rdx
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
    .size rt_ms_exc_callee_saved, .-rt_ms_exc_callee_saved
)");

namespace {

TEST(MsAbi, PassingChecksChangeNoRegister) {
  // Index 2 passes the bounds check for length 3, and then 2 is checked against [2, 3], so the
  // value sits exactly on the lower bound. The second pair does the same at zero.
  EXPECT_EQ(rt_ms_checks_preserve(2, 3), 1);
  EXPECT_EQ(rt_ms_checks_preserve(0, 1), 1);
}

TEST(MsAbi, ExceptionRecordsRestoreTheMicrosoftCalleeSavedRegisters) {
  kvor_exc_frame* rec = kvor_exc_new();
  EXPECT_EQ(rt_ms_exc_callee_saved(rec), 1);
  // The thrown 4321 is read from the record after control has come back, so the record must be
  // freed only after this.
  EXPECT_EQ(kvor_exc_payload(rec), 4321);
  kvor_exc_free(rec);
}

}  // namespace
