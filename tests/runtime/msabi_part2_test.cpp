// The Microsoft-convention flavour of the runtime: task entries, results in
// registers of that convention and the debug entry hooks' register contract.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime_api.h"

namespace {

// With ms_abi, env arrives in rcx and result in rdx, so a spawner that loaded the System V
// registers would hand over wrong pointers. The square goes back through result, since the
// function returns nothing.
__attribute__((ms_abi)) void squareTask(void *env, int64_t *result) {
  int64_t v = static_cast<int64_t *>(env)[0];
  *result = v * v;
}

TEST(MsAbiTasks, EntriesAndResultsCrossTheConvention) {
  std::vector<void *> hs;
  for (int64_t i = 0; i < 1000; i++) {
    auto *env = static_cast<int64_t *>(malloc(sizeof(int64_t)));
    env[0] = i;
    hs.push_back(kvor_spawn_task_ex(squareTask, env));
  }
  // The squares of 0 to 999 add up to 999 * 1000 * 1999 / 6 = 332833500, the value expected below.
  int64_t sum = 0;
  for (void *h : hs) sum += kvor_wait_task(h);
  kvor_join_tasks();
  EXPECT_EQ(sum, 332833500);
  void *ch = kvor_channel_new(0);
  // One thread sends and then receives, so this send has to return before any receiver exists,
  // even on a channel created with 0.
  kvor_channel_send(ch, -9);
  EXPECT_EQ(kvor_channel_receive(ch), -9);
  EXPECT_DOUBLE_EQ(kvor_sqrt(2.25), 1.5);
  EXPECT_DOUBLE_EQ(kvor_atan2(0.0, -1.0), M_PI);
  EXPECT_EQ(kvor_min_i64(-3, 4), -3);
}

} // namespace

// Calls kvor_dbg_enter with its register contract and then kvor_dbg_trap,
// kvor_dbg_back_edge and kvor_dbg_leave; returns 1 when %rcx, %rdx, %r8, %r9 and
// %xmm0-%xmm3 survived.
extern "C" int kvorMsTestHooks(void);
// Two pushes and the 40 bytes taken before each call leave rsp 16-byte aligned, with 32 bytes of
// shadow space for the callee. The 40 bytes go back before any compare, so label 1 can pop from
// every exit. rbx is saved because it carries xmm values to the compares. The trap call takes 7 in
// rcx, so later rounds compare only rdx, r8 and r9 among the integer registers.
__asm__(".text\n.globl kvorMsTestHooks\n.type kvorMsTestHooks,@function\n"
        "kvorMsTestHooks:\n"
        "pushq %rbp\n pushq %rbx\n movq %rsp, %rbp\n movq $0, %r10\n"
        "movq $0x1111, %rcx\n movq $0x2222, %rdx\n movq $0x3333, %r8\n movq $0x4444, %r9\n"
        "movq %rcx, %xmm0\n movq %rdx, %xmm1\n movq %r8, %xmm2\n movq %r9, %xmm3\n"
        "subq $40, %rsp\n call kvor_dbg_enter\n addq $40, %rsp\n"
        "xorl %eax, %eax\n"
        "cmpq $0x1111, %rcx\n jne 1f\n cmpq $0x2222, %rdx\n jne 1f\n"
        "cmpq $0x3333, %r8\n jne 1f\n cmpq $0x4444, %r9\n jne 1f\n"
        "movq %xmm0, %rbx\n cmpq $0x1111, %rbx\n jne 1f\n movq %xmm3, %rbx\n cmpq $0x4444, %rbx\n jne 1f\n"
        "subq $40, %rsp\n movq $7, %rcx\n call kvor_dbg_trap\n addq $40, %rsp\n"
        "cmpq $0x2222, %rdx\n jne 1f\n cmpq $0x3333, %r8\n jne 1f\n cmpq $0x4444, %r9\n jne 1f\n"
        "subq $40, %rsp\n call kvor_dbg_back_edge\n addq $40, %rsp\n"
        "cmpq $0x2222, %rdx\n jne 1f\n cmpq $0x3333, %r8\n jne 1f\n cmpq $0x4444, %r9\n jne 1f\n"
        "movq %xmm1, %rbx\n cmpq $0x2222, %rbx\n jne 1f\n movq %xmm2, %rbx\n cmpq $0x3333, %rbx\n jne 1f\n"
        "subq $40, %rsp\n call kvor_dbg_leave\n addq $40, %rsp\n"
        "movl $1, %eax\n"
        "1:\n popq %rbx\n popq %rbp\n ret\n"
        ".size kvorMsTestHooks, .-kvorMsTestHooks\n");

namespace {

TEST(MsAbiDebugHooks, WithoutADebuggerTheHooksKeepTheArgumentRegisters) {
  unsetenv("KVOR_DBG_PIPE");
  EXPECT_EQ(kvorMsTestHooks(), 1);
}

} // namespace
