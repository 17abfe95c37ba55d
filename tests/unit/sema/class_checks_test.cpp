// Class, interface and actor checks: base lists, inheritance cycles, overloads, variance
// positions, properties and their accessors, derive lists and interface conformance.
#include "sema_test_support.h"

namespace kvor {
namespace {

using sematest::errorText;
using sematest::run;

// Each row is one invalid program with the message it must give. The messages carry no file or
// line, because `errorText` returns the text without the position that `a.error` begins with;
// `ErrorLines` checks positions separately.
TEST(ClassChecks, Errors) {
  struct Case {
    const char* source;
    const char* message;
  };
  // Overloads are told apart by parameter count alone, and several rows depend on it. `M(int)` and
  // `M(string)` clash because both take one parameter. `Sq.Area(int k)` does not count as a wrong
  // version of `Area()`: with one parameter against none it is another method, so the error says
  // that `Area` is not implemented. For the cycle between `A` and `B`, the class named in the
  // message is `B`.
  const Case cases[] = {
      {"interface I { int x; }", "interface 'I' não pode ter campo de dados"},
      {"interface I { I() { } }", "interface 'I' não pode ter construtor"},
      {"interface I { static int F(); }", "interface 'I' não pode ter método static"},
      {"interface I { int F() { return 1; } }", "método de interface 'I.F' não pode ter corpo"},
      {"class C : Missing { }", "tipo base ou interface 'Missing' não encontrado"},
      {"class C : C { }", "classe 'C' não pode herdar de si mesma"},
      {"interface I1 { }\nclass Base { }\nclass C : I1, Base { }",
       "em 'C' só o primeiro tipo pós ':' pode ser classe base; 'Base' é classe (declare-o antes das interfaces)"},
      {"class K { }\nstruct S : K { }",
       "struct 'S' não herda de classe; 'K' é classe (struct só implementa interfaces)"},
      {"class K { }\ninterface I : K { }", "interface 'I' não pode herdar de classe 'K'"},
      {"class A : B { }\nclass B : A { }", "herança circular detectada na classe 'B'"},
      {"class Base { }\nactor Act : Base { }", "actor 'Act' não pode herdar de classe"},
      {"interface I { }\nactor Act : I { }", "actor 'Act' não pode implementar interface"},
      {"actor Act { int p { get { return 1; } } }", "actor 'Act' não pode ter propriedade; use método"},
      {"actor Act { void M(int a, ref int b) { } }", "método de actor 'M': parâmetros somente por valor"},
      {"class C { C(int a) { } C(string b) { } }",
       "construtor de 'C' com 1 parâmetro(s) já declarado (overload exige aridades distintas)"},
      {"class C { void M(int a) { } void M(string b) { } }",
       "método 'M' com 1 parâmetro(s) já declarado em 'C' (overload exige aridades distintas)"},
      {"interface Src<out T> { void Put(T x); }",
       "tipo covariante 'out T' não pode ser usado como parâmetro de método (posição contravariante)"},
      {"interface Snk<in T> { T Get(); }",
       "tipo contravariante 'in T' não pode ser usado como retorno de método (posição covariante)"},
      {"interface I { int p { get { return 1; } } }", "interface 'I' não pode ter propriedade"},
      {"class C { int p { get { return 1; } } string p { get { return \"\"; } } }", "propriedade 'p' duplicada em 'C'"},
      {"derive(Printable) class C { }",
       "traço 'Printable' não existe para struct/class (disponíveis: Equatable, Comparable, Hashable, Cloneable, "
       "Sendable)"},
      {"interface IShape { int Area(); }\nclass Sq : IShape { int Area(int k) { return k; } }",
       "'Sq' não implementa o método 'Area' da interface 'IShape'"},
  };
  // The text is compared by equality, so a change in the wording of a message must be repeated in
  // the table. The rows have no labels, so the source is printed to identify the one that failed.
  for (const Case& c : cases) EXPECT_EQ(errorText(run(c.source)), c.message) << c.source;
}

TEST(ClassChecks, ErrorLines) {
  auto a = run("class C {\n  void M(int a) { }\n  void M(int b) { }\n}\n");
  // `rfind` with start position 0 can match at the beginning of the string and nowhere else, so
  // this is a test that the error starts with the given position.
  EXPECT_EQ(a.error.rfind("main.kvor:3: ", 0), 0u) << a.error;
  auto b = run("actor A {\n  void M(\n    ref int x) { }\n}\n");
  EXPECT_EQ(b.error.rfind("main.kvor:3: ", 0), 0u) << b.error;
}

TEST(ClassChecks, Conformance) {
  // The last program is the counterpart of the two variance rows in `Errors`: there `out T` is
  // refused as a parameter and `in T` as a return type, and here each stands in the position it is
  // allowed to take.
  const char* accepted[] = {
      // An interface may list interfaces; a struct may implement one.
      "interface A { }\ninterface B : A { }\nstruct S : B { }",
      // The implementing method may come from the base class.
      "interface IShape { int Area(); }\nclass Base { int Area() { return 1; } }\nclass D : Base, IShape { }",
      // Generic interface: T is replaced by the listed argument.
      "interface IBox<T> { void Put(T x); T Get(); }\nclass IntBox : IBox<int> { void Put(int x) { } int Get() { "
      "return 1; } }",
      // Variance in the allowed positions.
      "interface Src<out T> { T Get(); }\ninterface Snk<in T> { void Put(T x); }",
  };
  for (const char* source : accepted) EXPECT_EQ(run(source).error, "") << source;
  // With `IBox<int>` the interface's `T` becomes `int`, so `Put(T)` is expected as `Put(int)`.
  // `StrBox.Put(string)` has the right name and parameter count, which makes it the candidate, and
  // it is then refused for its types with both signatures written out.
  auto wrongArg = run(
      "interface IBox<T> { void Put(T x); }\nclass StrBox : IBox<int> { void Put(string x) { } }");
  EXPECT_EQ(errorText(wrongArg),
            "o método 'StrBox.Put' ('void Put(string)') não tem a assinatura de 'IBox<int>.Put' ('void Put(int)'), "
            "que ele sobrescreve ou implementa (tipos de retorno e de parâmetros devem ser iguais)");
  // `Take` has a fitting signature but another name, so there is no candidate for `Put` and the
  // error is the one for a missing method. This message names the interface as plain `IBox`, while
  // the signature message above includes the type argument.
  auto missing = run("interface IBox<T> { void Put(T x); }\nclass StrBox : IBox<int> { void Take(int x) { } }");
  EXPECT_EQ(errorText(missing), "'StrBox' não implementa o método 'Put' da interface 'IBox'");
}

// A generic class template's methods are checked over its own type parameters: an
// override or implementation that fits only some instances shares the slot of all.
TEST(ClassChecks, GenericClassOverrideSignatures) {
  // The tail shared by the refusals is kept apart, so that a row holds just the part that varies:
  // the two method names and their signatures.
  const std::string refused = ", que ele sobrescreve ou implementa (tipos de retorno e de parâmetros devem ser iguais)";
  struct Case {
    const char* source;
    const char* message;  // between "o método '" and `refused`; "" when accepted
  };
  // The sources declare templates and never instantiate them, so the errors must come from the
  // declaration alone. The base's arguments are replaced first: for `D<U> : B<string>`, `X Get()`
  // of `B<X>` becomes `string Get()`, and `int Get()` does not match it. `T Get()` is refused
  // against `int Get()` although `D<int>` would fit, and `double` against `int` is refused because
  // return types must be equal, not convertible.
  const Case cases[] = {
      {"class B { string Name() { return \"b\"; } }\nclass D<T> : B { int Name() { return 12345; } }",
       "D.Name' ('int Name()') não tem a assinatura de 'B.Name' ('string Name()')"},
      {"class B<X> { X v; X Get() { return v; } }\nclass D<U> : B<string> { int Get() { return 1; } }",
       "D.Get' ('int Get()') não tem a assinatura de 'B<string>.Get' ('string Get()')"},
      {"interface I { int Get(int x); }\nclass E<T> : I { int Get(string s) { return 5; } }",
       "E.Get' ('int Get(string)') não tem a assinatura de 'I.Get' ('int Get(int)')"},
      {"class B { int Get() { return 1; } }\nclass D<T> : B { T v; T Get() { return v; } }",
       "D.Get' ('T Get()') não tem a assinatura de 'B.Get' ('int Get()')"},
      {"class B { int Get() { return 1; } }\nclass D<T> : B { double Get() { return 2.5; } }",
       "D.Get' ('double Get()') não tem a assinatura de 'B.Get' ('int Get()')"},
      {"interface I<X> { X Get(); }\nclass E<T> : I<int> { T v; T Get() { return v; } }",
       "E.Get' ('T Get()') não tem a assinatura de 'I<int>.Get' ('int Get()')"},
      // The same signature over the template's own parameters is accepted.
      {"class B<X> { X v; X Get() { return v; } }\nclass D<T> : B<T> { T v; T Get() { return v; } }", ""},
      {"class B<X> { X v; X Get() { return v; } }\nclass D<T> : B<string> { string Get() { return \"d\"; } }",
       ""},
      {"interface I<X> { X Get(); }\nclass E<T> : I<T> { T v; T Get() { return v; } }", ""},
      {"class B { string Name() { return \"b\"; } }\nclass D<T> : B { string Name() { return \"d\"; } }", ""},
  };
  for (const Case& c : cases) {
    // An empty message selects the empty string, which stands for an accepted program. Otherwise
    // the pieces are joined into the complete error, and the fragment in the table supplies the
    // closing quote after the method name.
    const std::string expected = *c.message ? std::string("o método '") + c.message + refused : "";
    EXPECT_EQ(errorText(run(c.source)), expected) << c.source;
  }
}

// A call of an async method gives a task: an override that is async where the method it
// overrides is not (or the reverse) would hand the caller another kind of value.
TEST(ClassChecks, OverridesAgreeOnAsync) {
  // The methods compared here all declare `int` as their return type, so a comparison of the
  // declared types alone would find no difference.
  const std::string refused = ", que ele sobrescreve ou implementa (tipos de retorno e de parâmetros devem ser iguais)";
  struct Case {
    const char* source;
    const char* message;  // between "o método '" and `refused`; "" when accepted
  };
  // The signatures in the messages show what is compared: `async int F(int n)` is written as
  // `task<int> F(int)`, which differs from `int F(int)` in either direction and for interfaces as
  // well. When both sides are async the two forms are equal and the override is accepted.
  const Case cases[] = {
      {"class B { int F(int n) { return n; } }\nclass D : B { async int F(int n) { return n + 1; } }",
       "D.F' ('task<int> F(int)') não tem a assinatura de 'B.F' ('int F(int)')"},
      {"class B { async int F(int n) { return n; } }\nclass D : B { int F(int n) { return n + 1; } }",
       "D.F' ('int F(int)') não tem a assinatura de 'B.F' ('task<int> F(int)')"},
      {"interface I { int F(int n); }\nclass E : I { async int F(int n) { return n; } }",
       "E.F' ('task<int> F(int)') não tem a assinatura de 'I.F' ('int F(int)')"},
      {"class B { async int F(int n) { return n; } }\nclass D : B { async int F(int n) { return n + 1; } }", ""},
  };
  for (const Case& c : cases) {
    const std::string expected = *c.message ? std::string("o método '") + c.message + refused : "";
    EXPECT_EQ(errorText(run(c.source)), expected) << c.source;
  }
}

// The base list in the source mixes a class and interfaces, and checking separates them: the class
// moves to `base` and the declaration keeps the interfaces alone. Code that reads `decl->bases`
// after checking therefore must not expect the base class in it.
TEST(ClassChecks, BaseListIsRewrittenToInterfaces) {
  auto a = run("interface I { }\ninterface J { }\nclass Base { }\nclass C : Base, I, J { }\n");
  ASSERT_EQ(a.error, "");
  const ClassInfo* c = a.sema->findClass("main.C");
  EXPECT_EQ(c->base, "main.Base");
  // The order of the source is kept, and the names written as `I` and `J` are now qualified with
  // their module.
  EXPECT_EQ(c->decl->bases, (std::vector<std::string>{"main.I", "main.J"}));
  // There is one entry for each remaining interface, even though neither `I` nor `J` is generic
  // and so neither has arguments to record.
  EXPECT_EQ(c->interfaceTypeArgs.size(), 2u);
}

// Each accessor becomes a function declaration of its own, reached through the property's entry in
// the class, and has a name, a type and parameters like a written method.
TEST(ClassChecks, PropertiesGetAccessors) {
  auto a = run(R"(
class C {
  int value { get { return 1; } set { } }
  string name { get { return "n"; } }
}
class G<T> { T item; int count { get { return 0; } } }
)");
  ASSERT_EQ(a.error, "");
  EXPECT_EQ(a.warnings, "main.kvor:6: warning: propriedade em classe genérica tem suporte experimental\n");
  const ClassInfo* c = a.sema->findClass("main.C");
  const PropertyInfo& value = c->properties.at("value");
  // The accessor pointers are checked with fatal assertions because the lines below dereference
  // them.
  ASSERT_NE(value.getter, nullptr);
  ASSERT_NE(value.setter, nullptr);
  EXPECT_EQ(value.getter->name, "get_value");
  EXPECT_TRUE(value.getter->hasReturnType);
  // The getter takes its return type from the property, here `int`, which is represented as an
  // integer type of 32 bits.
  EXPECT_EQ(value.getter->returnType, Type(TypeKind::Int, 32));
  EXPECT_EQ(value.setter->name, "set_value");
  // The source gives `set` no parameter list, so the single parameter that receives the assigned
  // value is added by the checker.
  ASSERT_EQ(value.setter->params.size(), 1u);
  EXPECT_EQ(value.setter->params[0]->name, "value");
  EXPECT_EQ(value.setter->className, "main.C");
  EXPECT_TRUE(value.setter->isSynthesized);
  // A property with just `get` leaves the setter null, so code that uses `setter` must test it
  // first.
  EXPECT_EQ(c->properties.at("name").setter, nullptr);
}

TEST(ClassChecks, GenericBaseWarning) {
  auto a = run("class Base { }\nclass G<T> : Base { T item; }\n");
  ASSERT_EQ(a.error, "");
  EXPECT_EQ(a.warnings,
            "main.kvor:2: warning: herança de classe genérica é experimental (prefira classes não-genéricas ou "
            "composição para garantir máxima estabilidade)\n");
}

// Warnings come out in line order, not in the order the passes visit declarations
// (classes by name), and each is recorded for the clients that read them.
TEST(ClassChecks, WarningsAreWrittenInLineOrder) {
  auto a = run(R"(class Zed<T> { T item; int p { get { return 1; } } }
class Abc<T> { T item; int q { get { return 2; } } }
[[deprecated("old")]] void f() { }
void Main() { f(); }
)");
  ASSERT_EQ(a.error, "");
  const std::string property = ": warning: propriedade em classe genérica tem suporte experimental\n";
  EXPECT_EQ(a.warnings, "main.kvor:1" + property + "main.kvor:2" + property +
                            "main.kvor:4: warning: 'f' is deprecated: old\n");
  // The size is a fatal check because element 0 is read below.
  ASSERT_EQ(a.sema->warnings.size(), 3u);
  // The count of warnings written must equal the number recorded, so none of the three is still
  // waiting to be written.
  EXPECT_EQ(a.sema->warningsWritten, 3u);
  // A recorded warning holds the bare message; the file, the line and the word `warning` appear in
  // the written text.
  EXPECT_EQ(a.sema->warnings[0].message, "propriedade em classe genérica tem suporte experimental");
}

}  // namespace
}  // namespace kvor
