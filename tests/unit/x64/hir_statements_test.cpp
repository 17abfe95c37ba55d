// Statements through the HIR generator, run: loops, exceptions across frames (the
// catching frame's registers and GC roots come back), leaving a try early, spawned
// blocks, parallel regions that wait only for their own tasks, and failures.
#include "unit/x64/hir_run_support.h"

namespace kvor::x64test {
namespace {

TEST(HirStatements, ProgramsPrintWhatTheyCompute) {
  const ProgramCase cases[] = {
      {"loops with break and continue",
       "void Main() { int s = 0; for (int i = 0; i < 10; i++) { if (i == 2) { continue; } if (i == 6) { break; } s += i; }\n"
       "int j = 0; while (j < 3) { j++; } do { j += 10; } while (j < 25); println(s, \" \", j); }\n",
       "13 33\n"},
      // The thrower's callee-saved registers hold its own parameters when it throws; the
      // caller of the catching function still sees its own registers afterwards.
      {"throw restores the catching frame's registers",
       "int thrower(int a, int b, int c, int d) { int x = a + b; if (x > 0) { throw x + c + d; } return 0; }\n"
       "int catcher(int n) { try { return thrower(n, n, n, n); } catch (int e) { return e; } }\n"
       "int outer(int p, int q) { int r = catcher(p); return p * 100 + q * 10 + r; }\n"
       "void Main() { println(outer(1, 2)); }\n",
       "124\n"},
      // Every throw unwinds a frame that registered a string slot as a GC root.
      {"many throws through frames with roots",
       "int deep(int n) { string s = \"v\" + n; if (n > 0) { throw n; } return str_len(s); }\n"
       "void Main() { int total = 0; for (int i = 1; i <= 20000; i++) { try { deep(i); } catch (int e) { total += 1; } }\n"
       "list<string> keep; for (int i = 0; i < 50000; i++) { keep.Add(\"k\" + i); } println(total, \" \", keep[49999]); }\n",
       "20000 k49999\n"},
      {"break and return leave their try",
       "int find() { for (int i = 0; i < 5; i++) { try { if (i == 2) { return i; } } catch (int e) { } } return -1; }\n"
       "void Main() { for (int i = 0; i < 3; i++) { try { break; } catch (int e) { } }\n"
       "int f = find(); try { throw 9; } catch (int e) { println(f, \" \", e); } }\n",
       "2 9\n"},
      {"rethrow from a handler reaches the outer one",
       "void Main() { try { try { throw 1; } catch (int a) { throw a + 1; } } catch (int b) { println(b); } }\n", "2\n"},
      // A task blocked on a channel that Main feeds only after the parallel block must not
      // be awaited by it.
      {"parallel waits only for its own branches",
       "void Main() { channel<int> ch = new channel<int>(1); var w = spawn { return ch.Receive(); };\n"
       "parallel { { int a = 1; } { int b = 2; } } ch.Send(5); println(await w); }\n",
       "5\n"},
      {"parallel foreach waits only for its own parts",
       "atomic int total = 0;\n"
       "void Main() { channel<int> ch = new channel<int>(1); var w = spawn { return ch.Receive(); };\n"
       "list<int> xs; for (int i = 1; i <= 5; i++) { xs.Add(i); } list<int> empty;\n"
       "parallel foreach (int x in xs) { total += x; } parallel foreach (int x in xs) batch: 2 { total += x * 10; }\n"
       "parallel foreach (int x in empty) { total += 1000; } parallel foreach (int x in empty) batch: 3 { total += 1000; }\n"
       "ch.Send(total); println(await w); }\n",
       "165\n"},
      {"a task returns a list it built",
       "void Main() { var t = spawn { list<int> r; r.Add(3); r.Add(4); return r; }; list<int> got = await t;\n"
       "println(got.Length, \" \", got[1]); }\n",
       "2 4\n"},
      {"spawned blocks with captures",
       "int sq(int n) { return n * n; }\n"
       "void Main() { channel<int> ch = new channel<int>(8); for (int i = 1; i <= 4; i++) { int n = i; spawn { ch.Send(sq(n)); } }\n"
       "int s = 0; for (int i = 0; i < 4; i++) { s += ch.Receive(); } println(s); }\n",
       "30\n"},
      {"uncaught throw", "void Main() { throw 3; }\n", "", 1},
      {"failed assertion", "void Main() { int x = 1; assert(x == 2); }\n", "", 1},
  };
  expectProgramCases(cases);
}

TEST(HirStatements, RuntimeErrorMessages) {
  const struct {
    const char* source;
    const char* err;
  } cases[] = {
      {"void Main() { throw 3; }\n", "kvor: panic: throw sem 'catch' ativo: int 3\n"},
      {"void Main() { int x = 1; assert(x == 2); }\n", "kvor: assert falhou (linha 1)\n"},
      {"void Main() { panic(\"falhou\"); }\n", "kvor: panic: falhou\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    RunResult r = compileAndRun(c.source);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
  }
}

// Leaving a try early unlinks its record, and a self tail call inside a try is an ordinary
// call (a jump back would link the same record again): a throw made afterwards under a
// handler linked before the call lands in that live handler, not in the dead frame. On
// both generators.
TEST(HirStatements, EarlyExitsFromATryLeaveTheOuterHandlerInCharge) {
  const ProgramCase cases[] = {
      {"return from a try",
       "int early(int n) { try { if (n > 0) { return n; } } catch (int e) { return -1; } return 0; }\n"
       "void Main() { try { int r = early(7); throw r; } catch (int e) { println(\"caught \", e); } }\n",
       "caught 7\n"},
      {"break out of a try",
       "int first() { int i = 0; while (true) { try { if (i == 3) { break; } } catch (int e) { return -1; } i++; } "
       "return i; }\n"
       "void Main() { try { int r = first(); throw r; } catch (int e) { println(\"caught \", e); } }\n",
       "caught 3\n"},
      {"self tail call inside a try",
       "int down(int n, int acc) { try { if (n == 0) { return acc; } return down(n - 1, acc + 2); } "
       "catch (int e) { return -1; } }\n"
       "void Main() { try { int r = down(4, 0); throw r; } catch (int e) { println(\"caught \", e); } }\n",
       "caught 8\n"},
  };
  for (bool fromSyntaxTree : {false, true}) {
    SCOPED_TRACE(fromSyntaxTree ? "syntax tree" : "HIR");
    expectProgramCases(cases, fromSyntaxTree);
  }
}

}  // namespace
}  // namespace kvor::x64test
