// Static safety rules and flow facts, through whole functions.
#include "sema_test_support.h"

namespace kvor {
namespace {

using sematest::errorText;
using sematest::run;

// Box offers one field and one method, so the cases can reach an object through `b.v` and through
// `b.Get()`. The text must end with a line break, as the case's source is appended directly to it.
const char* kPrelude = "class Box { int v; int Get() { return v; } }\n";

// Returns the first error without its position, so the expected texts do not depend on the line
// the prelude adds. An empty string means the source was accepted.
std::string check(const std::string& body) { return errorText(run(std::string(kPrelude) + body)); }

// `x` counts as assigned after a branch only if both sides assign it. A loop body may run zero
// times, so an assignment inside `while` proves nothing for the code after it.
TEST(SafetyRules, OutParameters) {
  const std::string readBeforeAssign =
      "leitura do parâmetro 'out' 'x' antes de atribuição definida (atribua 'x' antes de ler)";
  struct Case {
    const char* source;
    std::string message;
  };
  const Case cases[] = {
      {"void f(out int x, bool c) { if (c) { x = 1; } else { x = 2; } int y = x; }", ""},
      {"void f(out int x, bool c) { if (c) { x = 1; } int y = x; }", readBeforeAssign},
      {"void f(out int x, bool c) { while (c) { x = 1; } int y = x; }", readBeforeAssign},
      {"void f(out int x) { int y = x; }", readBeforeAssign},
      {"void f(out int x) { x = 1; int y = x; }", ""},
  };
  // Several cases share one expected text, so the source is printed to tell which one failed.
  for (const Case& c : cases) EXPECT_EQ(check(c.source), c.message) << c.source;
}

// Tracks which locals may be null. Only a dereference is an error: passing `b` to g or comparing
// it with null is accepted.
TEST(SafetyRules, NullDereference) {
  const std::string deref =
      "NULL DEREF: 's' pode ser null aqui — cheque antes ('s != null'), use acesso condicional '?.' ou forneça um "
      "default com coalescência";
  // The message names the variable, so the Box cases need their own text beside the one for `s`.
  const std::string derefBox =
      "NULL DEREF: 'b' pode ser null aqui — cheque antes ('b != null'), use acesso condicional '?.' ou forneça um "
      "default com coalescência";
  struct Case {
    const char* source;
    std::string message;
  };
  // The fact is cleared inside `if (b != null)`, after `if (b == null) { return; }`, and by
  // assigning a new object. It also moves with assignment: in `b = a`, b starts as non-null but
  // takes over a's null, so `b.v` is reported for 'b'.
  const Case cases[] = {
      {"void f() { Box b = null; int v = b.v; }", derefBox},
      {"void f() { Box b = null; int v = b.Get(); }", derefBox},
      {"void g(Box b) { }\nvoid f() { Box b = null; g(b); bool same = b == null; }", ""},
      {"void f() { Box b = null; if (b != null) { int v = b.v; } }", ""},
      {"void f() { Box b = null; if (b == null) { return; } int v = b.v; }", ""},
      {"void f() { Box b = null; b = new Box(); int v = b.v; }", ""},
      {"void f() { Box a = null; Box b = new Box(); b = a; int v = b.v; }", derefBox},
      {"void f() { string s = null; int n = s.Length(); }", deref},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.source), c.message) << c.source;
}

// Once a lock block that read the object has ended, another read without a lock is an error, be it
// of a field or through a method.
TEST(SafetyRules, LockToctou) {
  const std::string toctou =
      "LOCK TOCTOU: 'b' foi lido sob lock que já terminou — o valor pode ter mudado desde então; acesse dentro de "
      "um novo 'lock (b)' ou copie para um local dentro do bloco";
  struct Case {
    const char* source;
    std::string message;
  };
  // A second lock around the later read makes it valid. Handing `b` to g inside the lock does not
  // count as a read of it, so the following `b.v` is accepted.
  const Case cases[] = {
      {"void f(Box b) { lock (b) { int v = b.v; } int w = b.v; }", toctou},
      {"void f(Box b) { lock (b) { int v = b.Get(); } int w = b.Get(); }", toctou},
      {"void f(Box b) { lock (b) { int v = b.v; } lock (b) { int w = b.v; } }", ""},
      {"void g(Box b) { }\nvoid f(Box b) { lock (b) { g(b); } int w = b.v; }", ""},
      // Facts of one function do not leak into the next.
      {"void f(Box b) { lock (b) { int v = b.v; } }\nvoid h(Box b) { int w = b.v; }", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.source), c.message) << c.source;
}

// Covers two kinds of rule: using an arena object after arena_reset(), and returning something
// that lives in an arena or pool. The heap case at the end is the counterpart that may be
// returned.
TEST(SafetyRules, ArenaAndPool) {
  const std::string useAfterFree =
      "USE AFTER FREE: 'b' vivia em arena resetada por arena_reset() — o bloco inteiro ficou inválido; declare um "
      "novo objeto 'arena'";
  struct Case {
    const char* source;
    std::string message;
  };
  // In the second case the inner block declares a fresh arena `b` after the reset, so `b.v` there
  // refers to a valid object although the outer `b` is dead.
  const Case cases[] = {
      {"void f() { arena Box b = new Box(); arena_reset(); int v = b.v; }", useAfterFree},
      {"void f() { arena Box b = new Box(); arena_reset(); { arena Box b = new Box(); int v = b.v; } }", ""},
      {"void f() { arena Box b = new Box(); arena_reset(); { heap Box b = new Box(); int v = b.v; } }", useAfterFree},
      {"int f() { pool Box p = new Box(); return p.v; }",
       "POOL ESCAPE: 'p' vive em pool e escapa da função (o slot volta ao freelist no retorno)"},
      {"Box f() { arena Box a = new Box(); return a; }",
       "ARENA ESCAPE: 'a' vive em arena e escapa da função (a arena é destruída no retorno)"},
      {"Box f() { heap Box h = new Box(); return h; }", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.source), c.message) << c.source;
}

// The error needs both a plain global and a write inside `spawn`. Each of `shared`, `threadlocal`
// and `atomic` lifts it, and so does moving the write out of the spawned block.
TEST(SafetyRules, ThreadRace) {
  struct Case {
    const char* source;
    std::string message;
  };
  const Case cases[] = {
      {"int counter;\nvoid f() { spawn { counter = 1; } }",
       "THREAD RACE: escrita na global 'counter' dentro de 'spawn'/'parallel' sem sincronização — declare-a como "
       "'shared counter;' (ou 'threadlocal'/'atomic')"},
      {"shared int counter;\nvoid f() { spawn { counter = 1; } }", ""},
      {"threadlocal int counter;\nvoid f() { spawn { counter = 1; } }", ""},
      {"atomic int counter;\nvoid f() { spawn { counter = 1; } }", ""},
      {"int counter;\nvoid f() { counter = 1; }", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.source), c.message) << c.source;
}

// Calls the helpers on a Checker directly, without analyze(), to test facts that whole programs
// show only indirectly.
TEST(SafetyRules, FlowFactHelpers) {
  EXPECT_EQ(intersectNames({"a", "b", "c"}, {"b", "c", "d"}), (std::set<std::string>{"b", "c"}));
  // Must outlive the Checker, which refers to it; declaring it first ensures that.
  Program program;
  Checker s(program, "t.kvor");
  // A newly constructed Checker has no scope, so one must be pushed before a variable can be
  // declared.
  s.pushScope();
  s.declareVariable("h", Type::makeClass("main.Box"), MemoryPolicy::Heap, false, 1, BindingKind::Local, false, false);
  s.declareVariable("st", Type::makeClass("main.Box"), MemoryPolicy::Stack, false, 1, BindingKind::Local, false, false);
  s.declareVariable("n", Type(TypeKind::Int, 64), MemoryPolicy::Heap, false, 1, BindingKind::Local, false, false);
  // A movable local needs both a class type and the heap policy: `st` fails on its policy and `n`
  // on its type. An unknown name gives false rather than an error.
  EXPECT_TRUE(s.isMovableLocal("h"));
  EXPECT_FALSE(s.isMovableLocal("st"));
  EXPECT_FALSE(s.isMovableLocal("n"));
  EXPECT_FALSE(s.isMovableLocal("missing"));
  NullLitExpr null;
  // An int is not recorded as maybe null, even when the value given is a null literal.
  s.updateMaybeNull("n", Type(TypeKind::Int, 64), &null);
  EXPECT_FALSE(s.functionState().maybeNull.count("n"));
  s.updateMaybeNull("h", Type::makeClass("main.Box"), &null);
  EXPECT_TRUE(s.functionState().maybeNull.count("h"));
  // A null pointer here means there is no value expression; it clears the fact set by the previous
  // update.
  s.updateMaybeNull("h", Type::makeClass("main.Box"), nullptr);
  EXPECT_FALSE(s.functionState().maybeNull.count("h"));
}

}  // namespace
}  // namespace kvor
