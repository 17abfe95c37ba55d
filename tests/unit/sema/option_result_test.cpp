// Option and Result: constructors typed by context, ?., ?[, ? and ??.
#include "sema2_cases.h"

namespace kvor {
namespace {

using sematest::expectCases;

TEST(OptionResult, Cases) {
  // Constructors take their type from the target, whether a declared variable, a parameter or a
  // return type, so `var o = None` has nothing to go on. The `?` operator looks at the function
  // around it: that function must return an Option or Result, and an Option cannot be passed on
  // from a function that returns a Result. `?.` and `?[` wrap what they read, so `c?.v` on an int
  // field gives `option<int>` and `s?[0]` gives `option<char>`.
  expectCases({
      {"None with type", "void Main() { option<int> o = None; }", ""},
      {"None without type", "void Main() { var o = None; }", "'None' sem tipo esperado; declare o tipo (Option<T>)"},
      {"None to int parameter", "void f(int a) { }\nvoid Main() { f(None); }", "'None' exige alvo Option<T>"},
      {"Some payload mismatch", "void Main() { option<int> o = Some(\"a\"); }", "payload de 'Some' incompatível com Option<T>"},
      {"Ok void", "result<void, string> f() { return Ok; }\nvoid Main() { }", ""},
      {"Ok void with payload", "result<void, string> f() { return Ok(1); }\nvoid Main() { }",
       "'Ok' de Result<void, E> não recebe payload"},
      {"Err needs result", "void Main() { int x = Err(\"e\"); }", "'Err(x)' exige alvo Result<T, E>"},
      {"? in void function", "option<int> g() { return None; }\nvoid Main() { int v = g()?; }",
       "'?' exige função retornando Option ou Result"},
      {"? on option", "option<int> g() { return None; }\noption<int> h() { int v = g()?; return Some(v); }\nvoid Main() { }",
       ""},
      {"? option into result", "option<int> g() { return None; }\nresult<int, string> h() { int v = g()?; return Ok(v); }\n"
                               "void Main() { }",
       "'?' sobre Option exige função que retorna Option"},
      {"?? on option", "void Main() { option<int> o = None; int v = o ?? 3; }", ""},
      {"?? wrong right side", "void Main() { option<int> o = None; int v = o ?? \"a\"; }",
       "lado direito do ?? deve ser do tipo do valor da Option"},
      {"?? on int", "void Main() { int a = 1; int v = a ?? 2; }",
       "lado esquerdo do ?? deve ser Option<T>, Result<T, E> ou referência nulável"},
      {"?? list with null", "void Main() { list<int> xs; list<int> ys = xs ?? null; }", ""},
      {"?. field", "class C { int v; }\nvoid Main() { C c = new C(); option<int> o = c?.v; }", ""},
      {"?. on int", "void Main() { int a = 1; var o = a?.v; }", "'?.' exige referência de classe (nullable); 'int' não é classe"},
      {"?[ on string", "void Main() { string s = \"ab\"; option<char> c = s?[0]; }", ""},
  });
}

// Two constructors compared with == or != take the type a `Some` with a value gives; when
// neither side has one, the message says what to declare.
TEST(OptionResult, ConstructorsComparedWithEachOther) {
  // These endings are shared by the messages below. The option text serves when only `None` and
  // `Some` appear, and the result text as soon as one side is `Ok` or `Err`, as in `None !=
  // Err("e")`.
  const std::string declareOption = "declare um deles numa variável (ex.: option<int> o = None; o == None)";
  const std::string declareResult = "declare um deles numa variável (ex.: result<int, string> r = Ok(1); r == Ok(1))";
  // The type may come from either side: in `None == Some("a")` the right operand types the left.
  // It also reaches inward, so `Some(Some(1))` makes the inner `None` of the other operand an
  // `option<int>`. A payload that has no type of its own does not help, which is why `Some(null)
  // != None` fails like `None == None`. `Ok(1) == Ok(1)` fails too, because nothing there tells
  // the error type.
  expectCases({
      {"two Some", "void Main() { bool b = Some(3) == Some(4); bool c = Some(3) != Some(3); }", ""},
      {"Some and None", "void Main() { bool b = None == Some(\"a\"); bool c = Some(2.5) != None; }", ""},
      {"nested Some", "void Main() { bool b = Some(Some(1)) == Some(None); }", ""},
      {"variable payload", "void Main() { int n = 2; bool b = Some(1) == Some(n); bool c = Some(n) == Some(1); }", ""},
      {"payloads of unrelated types", "void Main() { bool b = Some(1) == Some(\"a\"); }",
       "payload de 'Some' incompatível com Option<T>"},
      {"Some and Ok", "void Main() { bool b = Some(1) == Ok(1); }", "'Ok(x)' exige alvo Result<T, E>"},
      {"None and None", "void Main() { bool b = None == None; }",
       "'None == None' sem tipo esperado: nenhum dos lados diz o tipo; " + declareOption},
      {"Some(null)", "void Main() { bool b = Some(null) != None; }",
       "'Some(...) != None' sem tipo esperado: nenhum dos lados diz o tipo; " + declareOption},
      {"Ok and Ok", "void Main() { bool b = Ok(1) == Ok(1); }",
       "'Ok(...) == Ok(...)' sem tipo esperado: nenhum dos lados diz o tipo; " + declareResult},
      {"None and Err", "void Main() { bool b = None != Err(\"e\"); }",
       "'None != Err(...)' sem tipo esperado: nenhum dos lados diz o tipo; " + declareResult},
  });
}

}  // namespace
}  // namespace kvor
