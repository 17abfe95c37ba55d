// Statement checking: conditions, declarations and memory policies, control flow across
// lock, spawn and lambda boundaries, return rules and the definite-assignment joins.
#include "sema2_cases.h"

namespace kvor {
namespace {

using sematest::expectCases;

// Each row holds a name, a whole program and the message expected for it. The break rows put the
// loop outside the lock, spawn or lambda, so they test that the boundary cuts the statement off
// from a loop that does exist. In 'return in lock' the function is void and its return is bare,
// which leaves the lock as the one reason to refuse it.
TEST(StmtCheck, ConditionsAndControlFlow) {
  expectCases({
      {"if needs bool", "void Main() { if (1) { } }", "condição do if deve ser bool"},
      {"while needs bool", "void Main() { while (\"x\") { } }", "condição do while deve ser bool"},
      {"for needs bool", "void Main() { for (int i = 0; i; i++) { } }", "condição do for deve ser bool"},
      {"break in lock", "class L { }\nvoid Main() { L l = new L(); while (true) { lock (l) { break; } } }",
       "break/continue dentro de 'lock' não suportado (trap de deadlock)"},
      {"break in spawn", "void Main() { while (true) { spawn { break; } } }",
       "break/continue dentro de 'spawn' não faz sentido (cada tarefa é uma função nova)"},
      {"break in lambda", "void Main() { while (true) { var f = () => { break; }; } }",
       "break/continue dentro de lambda não atravessa a fronteira da função (a lambda é uma função nova)"},
      {"return in lock", "class L { }\nvoid f(L l) { lock (l) { return; } }\nvoid Main() { }",
       "return dentro de 'lock' não suportado (trap de deadlock)"},
      {"return value from void", "void Main() { return 5; }", "função sem retorno não pode retornar valor"},
      {"bare return from int", "int f() { return; }\nvoid Main() { }", "função com retorno precisa retornar um valor"},
      {"wrong return type", "int f() { return \"s\"; }\nvoid Main() { }", "tipo de retorno incompatível"},
      {"switch on string", "void Main() { switch (\"a\") { default: } }", "switch exige valor inteiro"},
      {"panic needs string", "void Main() { panic(1); }", "panic exige uma mensagem string"},
      {"assert needs bool", "void Main() { assert(1); }", "assert exige condição bool"},
  });
}

// Two rows share a list initializer but not a message: {1, 2} fits list<int> and is refused for
// being an initializer, while {"a"} breaks both rules and must report the element type, so the
// type check has to come first. The limits for N differ by kind: a semaphore may start at 0, but a
// barrier needs at least one participant, which is why both are tried with 0.
TEST(StmtCheck, Declarations) {
  // The last two rows are about scope. The lambda bound to 'fact' calls itself, so the variable's
  // name has to be visible inside its own initializer. A lock body opens no scope of its own: the
  // 'k' declared inside it still exists after the closing brace, and the second 'int k' collides
  // with it.
  expectCases({
      {"var needs initializer", "void Main() { var x; }", "'var' exige inicializador"},
      {"list from array literal", "void Main() { list<int> xs = {1, 2}; }", "list não possui inicializador (começa vazio)"},
      {"list literal element mismatch", "void Main() { list<int> xs = {\"a\"}; }",
       "tipo incompatível na inicialização de 'xs'"},
      {"sized list", "void Main() { list<int> xs = list<int>(4); list<int> ys = new list<int>(); }", ""},
      {"map initializer", "void Main() { map<string, int> m = new map<string, int>(); }",
       "map não possui inicializador (começa vazio)"},
      {"class on stack", "class C { }\nvoid Main() { stack C c = new C(); }",
       "política 'stack' não se aplica a tipos classe (classes vivem na heap gerenciada pelo GC; use 'struct' "
       "para alocação na stack)"},
      {"struct on stack", "struct P { int x; }\nvoid Main() { stack P p = new P(); }", ""},
      {"semaphore without N", "void Main() { semaphore s; }", "semaphore exige contador inicial N >= 0: semaphore s(N)"},
      {"semaphore zero", "void Main() { semaphore s(0); }", ""},
      {"barrier zero", "void Main() { barrier b(0); }",
       "barrier exige o número de participantes: barrier b(N) com N >= 1"},
      {"mutex with argument", "void Main() { mutex m(1); }",
       "'m' não aceita argumento (use sem argumento: somente semaphore e barrier recebem N)"},
      {"atomic float", "void Main() { atomic float f = 1.0; }",
       "'atomic' é válido apenas para tipos inteiros (int, u8..u64, char)"},
      {"atomic char", "void Main() { atomic char c = 'a'; }", ""},
      {"destructure non tuple", "void Main() { var (a, b) = 1; }",
       "destructuring exige uma tupla (encontrado outro tipo)"},
      {"recursive lambda variable",
       "void Main() { func<int, int> fact = (n) => n <= 1 ? 1 : n * fact(n - 1); int r = fact(5); }", ""},
      {"lock body has no scope", "class L { }\nvoid Main() { L l = new L(); lock (l) { int k = 1; } int k = 2; }",
       "variável 'k' já declarada neste escopo"},
  });
}

// A throw is checked against the catch of the try around it, so the int in 'throw 1' clashes with
// 'string e'. The two spawn loops differ only in nesting: with the while inside the task body the
// break has a loop to leave, and with the while around the spawn it has none.
TEST(StmtCheck, LoopsTryThrowAndParallel) {
  // In a parallel block each direct statement is a part with its own task scope. In '{ int a = 1;
  // int b = a; }' the two declarations are therefore separate parts, and 'a' can't be read from
  // the second. To share a local, both statements must sit in one nested { } block.
  expectCases({
      {"foreach over int", "void Main() { foreach (int x in 5) { } }", "foreach exige um array ou list"},
      {"foreach item type", "void Main() { list<string> xs; foreach (int x in xs) { } }",
       "tipo do item do foreach incompatível com a coleção"},
      {"parallel foreach local array", "void Main() { int[4] a; parallel foreach (int x in a) { } }",
       "'parallel foreach': arrays locais não são visíveis às tarefas; use um array global"},
      {"parallel foreach local list", "void Main() { list<int> xs; parallel foreach (int x in xs) { } }", ""},
      {"throw null", "void Main() { try { throw null; } catch (string e) { } }", "'throw' exige um valor"},
      {"throw mismatch", "void Main() { try { throw 1; } catch (string e) { } }",
       "'throw' com tipo incompatível com o 'catch' deste try"},
      {"try in spawn", "void Main() { spawn { try { } catch (string e) { } } }", ""},
      {"loop inside spawn", "void Main() { spawn { while (true) { break; } } }", ""},
      {"loop around spawn", "void Main() { while (true) { spawn { break; } } }",
       "break/continue dentro de 'spawn' não faz sentido (cada tarefa é uma função nova)"},
      {"parallel branch variable",
       "void Main() { parallel { { int a = 1; } { int b = 2; } } }", ""},
      {"parallel branch reads another branch's variable",
       "void Main() { parallel { int a = 1; int b = a; } }",
       "variável 'a' pertence a OUTRA parte do `parallel` (cada parte tem escopo próprio de tarefa; declare-a num "
       "bloco { } ou use uma variável global)"},
  });
}

// A lock block is left only at its end, in a function, a lambda or a task body alike; a
// lambda or task made inside a lock block runs outside it.
TEST(StmtCheck, LockBlocksAreLeftOnlyAtTheirEnd) {
  // Put in front of every row's source. It is a std::string because two string literals can't be
  // joined with +, while a std::string and a literal can. The class is sendable since one row
  // locks 'a' from inside a task body.
  const std::string acc = "derive(Sendable) class Acc { int n; }\n";
  // The first two rows nest the lock inside a lambda or task, where the return would jump out of
  // the held lock. The next two turn the nesting round: the return then leaves only the new body,
  // and the lock block still runs to its end. The '?' row belongs here because the operator can
  // return early from f, which is why f itself returns an option.
  expectCases({
      {"return in a lambda's lock", acc + "void Main() { Acc a = new Acc(); func<int> f = () => { lock (a) { return 1; } }; }",
       "return dentro de 'lock' não suportado (trap de deadlock)"},
      {"return in a task's lock", acc + "void Main() { Acc a = new Acc(); task<int> t = spawn { lock (a) { return 1; } }; }",
       "return dentro de 'lock' não suportado (trap de deadlock)"},
      {"lambda made inside a lock",
       acc + "void Main() { Acc a = new Acc(); lock (a) { func<int> f = () => { return 3; }; a.n = f(); } }", ""},
      {"task made inside a lock",
       acc + "void Main() { Acc a = new Acc(); lock (a) { task<int> t = spawn { return 3; }; a.n = await t; } }", ""},
      {"? in a lock",
       acc + "option<int> f(Acc a, option<int> o) { lock (a) { int v = o?; a.n = v; } return Some(1); }\n"
             "void Main() { }",
       "'?' dentro de 'lock' não suportado (trap de deadlock)"},
      {"nested locks", acc + "void Main() { Acc a = new Acc(); lock (a) { lock (a) { a.n = 1; } } }", ""},
  });
}

// A spawn body's return meets the task's declared result type as a lambda's return meets
// its context: converted where assignable, refused with both types named otherwise.
TEST(StmtCheck, SpawnReturnsMeetTheDeclaredTask) {
  // Every return is measured against the declared result, not against the first return seen: in
  // 'mixed returns' one path gives the int k and the other the double 0.5, and both must fit
  // double. None carries no element type, so it has to take option<int> from the declaration. The
  // constant 300 gets the range message for u8 rather than the general mismatch, because an
  // integer literal is judged by its value.
  expectCases({
      {"int into double", "void Main() { task<double> t = spawn { return 5; }; }", ""},
      {"int local into double", "void Main() { int k = 2; task<double> t = spawn { return k; }; }", ""},
      {"mixed returns", "void Main() { int k = 2; task<double> t = spawn { if (k > 1) { return k; } return 0.5; }; }",
       ""},
      {"None into option", "void Main() { task<option<int>> t = spawn { return None; }; }", ""},
      {"constant too big", "void Main() { task<u8> t = spawn { return 300; }; }",
       "constante 300 fora do intervalo de u8 [0, 255]"},
      {"string into double", "void Main() { task<double> t = spawn { return \"x\"; }; }",
       "retorno do 'spawn' ('string') incompatível com a tarefa ('task<double>')"},
      {"double into int", "void Main() { task<int> t = spawn { return 2.5; }; }",
       "retorno do 'spawn' ('double') incompatível com a tarefa ('task<int>')"},
  });
}

// One table of places a break or a continue can stand, against the rule: a lock around it
// refuses it first; then a break leaves the innermost loop or switch, a continue the
// innermost loop, of its own function, lambda or task body; outside any, a task body or
// a lambda around it names that boundary, and otherwise it stands outside any loop.
TEST(StmtCheck, BreakAndContinueNeedALoopOrASwitchOfTheirOwnBody) {
  // Unscoped and local to the test, so the table can use the bare names. Lock is listed with the
  // others although it starts no new body: it refuses the statement without cutting it off from
  // the loops outside.
  enum Boundary { None, Lambda, Spawn, Lock };
  // Filled by position in the table below. The two flags are adjacent bools, so a swapped pair
  // still compiles and only shows up as a wrong expectation.
  struct Place {
    const char* name;
    const char* text;  // S is the statement
    // A loop on the far side of a lambda or spawn doesn't count, so 'lambda in a loop' has false
    // here. A lock is no such border, so 'lock in a loop' has true.
    bool loop;         // a loop of the statement's own body encloses it
    // Serves break alone; a continue looks past a switch to the loop around it. A match doesn't
    // count as a switch, so a break in a match arm leaves the surrounding loop.
    bool switchStmt;   // a switch of the statement's own body encloses it
    // Set even when the body has its own loop: 'loop in a lambda' carries Lambda together with
    // loop = true, and the loop then decides.
    Boundary boundary; // the innermost boundary between the statement and the enclosing code
  };
  // 'after a loop' checks that the loop context ends with the loop body, and 'switch in a loop' is
  // the row where break and continue are both legal but leave different statements.
  const Place places[] = {
      {"function body", "void f(int x) { if (x > 2) { S } }\nvoid Main() { f(1); }", false, false, None},
      {"if in Main", "void Main() { int x = 3; if (x > 2) { S } }", false, false, None},
      {"after a loop", "void Main() { for (int i = 0; i < 2; i++) { } S }", false, false, None},
      {"for", "void Main() { for (int i = 0; i < 2; i++) { S } }", true, false, None},
      {"nested loop", "void Main() { while (true) { for (int i = 0; i < 2; i++) { if (i > 0) { S } } } }", true, false, None},
      {"foreach", "void Main() { list<int> xs; foreach (int x in xs) { S } }", true, false, None},
      {"do-while", "void Main() { do { S } while (false); }", true, false, None},
      {"switch", "void Main() { int k = 1; switch (k) { case 1: S default: break; } }", false, true, None},
      {"switch in a loop", "void Main() { for (int i = 0; i < 2; i++) { switch (i) { case 1: S default: } } }", true, true, None},
      {"match arm in a loop", "void Main() { while (true) { match (1) { 1 => { S } _ => { } } } }", true, false, None},
      {"lambda", "void Main() { func<void> f = () => { S }; }", false, false, Lambda},
      {"lambda in a loop", "void Main() { while (true) { func<void> f = () => { S }; } }", false, false, Lambda},
      {"lambda in a switch", "void Main() { switch (1) { case 1: func<void> f = () => { S }; default: } }", false, false, Lambda},
      {"loop in a lambda", "void Main() { func<void> f = () => { while (true) { S } }; }", true, false, Lambda},
      {"switch in a lambda", "void Main() { func<int, int> f = (k) => { switch (k) { case 1: S default: } return k; }; }", false, true, Lambda},
      {"spawn in a loop", "void Main() { while (true) { spawn { S } } }", false, false, Spawn},
      {"switch in a spawn", "void Main() { int k = 1; spawn { switch (k) { case 1: S default: } } }", false, true, Spawn},
      {"loop in a spawn", "void Main() { spawn { for (int i = 0; i < 2; i++) { S } } }", true, false, Spawn},
      {"lock outside a loop", "class L { }\nvoid Main() { L l = new L(); lock (l) { S } }", false, false, Lock},
      {"lock in a loop", "class L { }\nvoid Main() { L l = new L(); while (true) { lock (l) { S } } }", true, false, Lock},
  };
  for (const Place& place : places) {
    // Each place is tried with both keywords, so the 20 rows give 40 programs.
    for (const bool isBreak : {true, false}) {
      std::string source = place.text;
      // Only the first capital S is replaced, so no place's text may contain one before the
      // marker, for instance in a type name. Without any S, find returns npos and replace throws
      // std::out_of_range.
      source.replace(source.find('S'), 1, isBreak ? "break;" : "continue;");
      std::string expected;
      // In the 'switch' row a break has a target and a continue has none, so the same place
      // expects different outcomes for the two keywords.
      const bool hasTarget = place.loop || (isBreak && place.switchStmt);
      // The order of these branches is the rule under test. Lock comes before the target check, so
      // 'lock in a loop' is refused although a loop is there. The target check comes before Spawn
      // and Lambda, so a loop inside a task or lambda wins over the boundary.
      if (place.boundary == Lock) {
        expected = "break/continue dentro de 'lock' não suportado (trap de deadlock)";
      } else if (hasTarget) {
        expected = "";
      } else if (place.boundary == Spawn) {
        expected = "break/continue dentro de 'spawn' não faz sentido (cada tarefa é uma função nova)";
      } else if (place.boundary == Lambda) {
        expected = "break/continue dentro de lambda não atravessa a fronteira da função (a lambda é uma função nova)";
      } else {
        // Only this message names the keyword actually used; the boundary messages cover break and
        // continue together.
        expected = isBreak ? "'break' outside loop" : "'continue' outside loop";
      }
      // All 40 programs share the one check below, so the trace is what tells a failing place and
      // its substituted source apart.
      SCOPED_TRACE(std::string(place.name) + ": " + source);
      EXPECT_EQ(sematest::errorText(sematest::run(source)), expected);
    }
  }
}

}  // namespace
}  // namespace kvor
