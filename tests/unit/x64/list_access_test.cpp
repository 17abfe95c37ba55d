// Lists read and written in line: the emitted shape of the length, items and append
// sequences, and programs of both generators that grow lists past their capacity and stop
// on an index out of bounds, or an operation on a null list, with the runtime's message.
#include "unit/x64/hir_run_support.h"
#include "unit/x64/runtime_calls.h"

namespace kvor::x64test {
namespace {

// Pins the exact instructions. The sequences read a list's length at offset 0, its capacity at 8
// and its items pointer at 16. An append finds the list at (%rsp) and the item in %rax or %xmm0.
// With length 3 and capacity 4 it stores at items + 24, sets the length to 4 and leaves the new
// item's index, 3, in %rax.
TEST(ListAccess, InLineShapes) {
  // The emitter is a plain function pointer, so the lambdas in the table cannot capture anything.
  struct Case {
    const char* what;
    void (*emit)(Codegen&);
    std::vector<std::string> expected;
  };
  // A null list makes the length and items sequences leave 0 in %rax, while an append sends null
  // and full lists alike to the runtime call. That call needs 32 bytes of shadow space and its
  // second argument in %rdx, or %xmm1 for a float. A card covers 512 bytes: an element at address
  // 1049600 marks byte 1049600 >> 9 = 2050, and the mask wraps larger indexes into 1048576
  // entries.
  const std::vector<Case> cases = {
      {"length from a slot",
       [](Codegen& cg) { cg.emitListLength("-8(%rbp)"); },
       {"movq -8(%rbp), %rax", "testq %rax, %rax", "je .Llist_null_0", "movq (%rax), %rax", ".Llist_null_0:"}},
      {"items of %rax",
       [](Codegen& cg) { cg.emitListData("%rax"); },
       {"testq %rax, %rax", "je .Llist_null_0", "movq 16(%rax), %rax", ".Llist_null_0:"}},
      {"integer append",
       [](Codegen& cg) { cg.emitListAppendFromStack(false, false); },
       {"movq (%rsp), %rcx", "testq %rcx, %rcx", "je .Llist_add_slow_0", "movq (%rcx), %rdx", "cmpq 8(%rcx), %rdx",
        "jge .Llist_add_slow_0", "movq 16(%rcx), %r8", "movq %rax, (%r8,%rdx,8)", "leaq 1(%rdx), %r8",
        "movq %r8, (%rcx)", "movq %rdx, %rax", "jmp .Llist_add_done_1", ".Llist_add_slow_0:", "movq %rax, %rdx",
        "subq $32, %rsp", callOf(Builtin::ListAddInt), "addq $32, %rsp", ".Llist_add_done_1:"}},
      {"reference append: the item's card is marked",
       [](Codegen& cg) { cg.emitListAppendFromStack(false, true); },
       {"movq (%rsp), %rcx",         "testq %rcx, %rcx",      "je .Llist_add_slow_0", "movq (%rcx), %rdx",
        "cmpq 8(%rcx), %rdx",        "jge .Llist_add_slow_0", "movq 16(%rcx), %r8",   "movq %rax, (%r8,%rdx,8)",
        "leaq (%r8,%rdx,8), %r8",    "shrq $9, %r8",          "andl $1048575, %r8d",  "leaq kvor_list_cards(%rip), %r9",
        "movb $1, (%r9,%r8)",        "leaq 1(%rdx), %r8",     "movq %r8, (%rcx)",     "movq %rdx, %rax",
        "jmp .Llist_add_done_1",     ".Llist_add_slow_0:",    "movq %rax, %rdx",      "subq $32, %rsp",
        callOf(Builtin::ListAddInt), "addq $32, %rsp",        ".Llist_add_done_1:"}},
      {"card of an element stored",
       [](Codegen& cg) { cg.emitListCardMark("-16(%rbp)"); },
       {"movq -16(%rbp), %rax", "shrq $9, %rax", "andl $1048575, %eax", "leaq kvor_list_cards(%rip), %rcx",
        "movb $1, (%rcx,%rax)"}},
      {"float append",
       [](Codegen& cg) { cg.emitListAppendFromStack(true, false); },
       {"movq (%rsp), %rcx", "testq %rcx, %rcx", "je .Llist_add_slow_0", "movq (%rcx), %rdx", "cmpq 8(%rcx), %rdx",
        "jge .Llist_add_slow_0", "movq 16(%rcx), %r8", "movsd %xmm0, (%r8,%rdx,8)", "leaq 1(%rdx), %r8",
        "movq %r8, (%rcx)", "movq %rdx, %rax", "jmp .Llist_add_done_1", ".Llist_add_slow_0:", "movsd %xmm0, 8(%rsp)",
        "movsd 8(%rsp), %xmm1", "subq $32, %rsp", callOf(Builtin::ListAddFloat), "addq $32, %rsp",
        ".Llist_add_done_1:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh program for each case restarts the label numbers, which the expected _0 and _1
    // suffixes rely on.
    EmptyProgram p;
    c.emit(p.cg);
    // The whole text is compared, so an added, dropped or reordered instruction fails.
    EXPECT_EQ(lines(p.cg.textOut.str()), c.expected);
  }
}

TEST(ListAccess, GrowthAndElementsOnBothGenerators) {
  // Item i is stored as 3i and then raised by i, so it ends as 4i: xs[7] is 28, xs[99] is 396 and
  // the sum is 4 * 4950 = 19800. An item lost or moved while growing would change the sum. fs[8]
  // is 4.0 + 0.5.
  const ProgramCase cases[] = {
      {"appends past each capacity keep every item; writes land where reads find them",
       "void Main() {\n"
       "  list<int> xs; int sum = 0;\n"
       "  for (int i = 0; i < 100; i++) { xs.Add(i * 3); }\n"
       "  for (int i = 0; i < xs.Length; i++) { xs[i] = xs[i] + i; }\n"
       "  foreach (int x in xs) { sum = sum + x; }\n"
       "  list<float> fs; for (int i = 0; i < 9; i++) { fs.Add(i * 0.5); }\n"
       "  fs[8] = fs[8] + fs[1];\n"
       "  println(xs.Length, \" \", xs[0], \" \", xs[7], \" \", xs[8], \" \", xs[99], \" \", sum);\n"
       "  println(fs.Length, \" \", fs[7], \" \", fs[8]);\n"
       "}\n",
       "100 0 28 32 396 19800\n9 3.5 4.5\n"},
  };
  expectProgramCases(cases);
  // A build failure in the first table returns only from the helper, so the syntax tree's run
  // still happens.
  expectProgramCases(cases, true);
}

TEST(ListAccess, IndexOutsideTheListOrANullListStopsWithTheRuntimesMessage) {
  struct Case {
    const char* what;
    const char* body;
    const char* message;
  };
  // The list holds two items and k is 0, so index 2 is the first one past the end. The null rows
  // also use index 0, yet must report the null list and not a bounds error.
  const Case cases[] = {
      {"read at the length", "println(xs[k + 2]);", "índice 2 fora dos limites do list (tamanho 2) (linha 3)"},
      {"read at a negative index", "println(xs[k - 1]);", "índice -1 fora dos limites do list (tamanho 2) (linha 3)"},
      {"write past the end", "xs[k + 5] = 1;", "índice 5 fora dos limites do list (tamanho 2) (linha 3)"},
      {"write at a negative index", "xs[k - 3] = 1;", "índice -3 fora dos limites do list (tamanho 2) (linha 3)"},
      {"compound write at the length", "xs[k + 2] += 1;", "índice 2 fora dos limites do list (tamanho 2) (linha 3)"},
      {"read of a null list", "list<int> none = null; println(none[k]);", "índice em list nulo (linha 3)"},
      {"write of a null list", "list<int> none = null; none[k] = 4;", "índice em list nulo (linha 3)"},
      {"length of a null list", "list<int> none = null; println(none.Length);", "Length em list nulo (linha 3)"},
      {"foreach over a null list", "list<int> none = null; foreach (int x in none) { k = x; }",
       "foreach em list nulo (linha 3)"},
      {"append to a null list", "list<int> none = null; none.Add(k);", "Add em list nulo (linha 3)"},
  };
  for (const bool fromSyntaxTree : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (fromSyntaxTree ? " (syntax tree)" : " (HIR)"));
      // The body lands on the third source line, which is where "linha 3" in the messages comes
      // from; adding a line before it would break every row.
      const std::string source = std::string("void Main() {\n  list<int> xs; xs.Add(10); xs.Add(20); int k = 0;\n  ") +
                                 c.body + "\n  println(\"not reached\");\n}\n";
      RunResult r = compileAndRun(source, {}, false, {}, fromSyntaxTree);
      // This returns from the test itself, so one build failure ends all remaining cases,
      // including those of the other generator.
      ASSERT_EQ(r.error, "");
      // Empty output proves that the program stopped at the faulty operation, for example that
      // foreach did not treat null as an empty list and carry on.
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, std::string("kvor: ") + c.message + "\n");
      // A crash by signal would be reported as 128 plus the signal number, so 1 tells an orderly
      // stop from a segmentation fault.
      EXPECT_EQ(r.status, 1);
    }
  }
}

}  // namespace
}  // namespace kvor::x64test
