// Declaration registration: tables, the overload rule, globals and their policies,
// constant folding of globals, enum payloads and derive lists.
#include "sema_test_support.h"

namespace kvor {
namespace {

using sematest::errorText;
using sematest::run;

// Small source programs go through run, and each test looks at what the semantic analysis leaves
// behind: the error text, the warnings, or the tables of the returned Checker. errorText gives the
// bare message, while the error field also carries file and line, so tests that care where an
// error is reported read the field itself. Tests that look into the tables first assert an empty
// error, because the tables only describe the program once it was accepted. Module programs are
// passed as pairs of file name and source, with main.kvor importing the others.
TEST(DeclarationRegistration, Errors) {
  struct Case {
    const char* source;
    const char* message;
  };
  const Case cases[] = {
      {"class A { }\nclass A { }", "classe 'A' duplicada"},
      {"enum E { X }\nenum E { Y }", "enum 'E' duplicado"},
      {"using N = int;\nusing N = float;", "alias 'N' já definido"},
      {"class C<out T> { }", "variância (in/out) só é permitida em interfaces ('T' em 'C')"},
      {"void g<in T>(T x) { }", "variância (in/out) só é permitida em interfaces ('T' em 'g')"},
      {"extern \"c\" int Main();", "função extern não pode se chamar 'Main'"},
      {"int f(int a) { return a; }\nint f(int b) { return b; }",
       "função 'f' com 1 parâmetro(s) já declarada (overload exige aridades distintas)"},
      {"mutex m;",
       "primitiva de sincronização não pode ser global: crie a variável localmente (a inicialização roda no ponto "
       "da declaração)"},
      {"heap int h;", "política 'heap' não se aplica a variáveis globais (globais vivem em .data)"},
      {"arena int h;", "política 'arena' não se aplica a variáveis globais (globais vivem em .data)"},
      {"atomic float f;", "'atomic' é válido apenas para tipos inteiros (int, u8..u64, char)"},
      {"int g;\nint g;", "global 'g' definida em mais de um módulo; use nome qualificado (ex.: 'main.g')"},
      {"enum E { A(int[2] x) }", "payload de array não suportado (use list ou classe)"},
      {"derive(Comparable) enum E { A(int x), B }", "'derive Comparable' exige enum de valores simples"},
      {"derive(Hashable) enum E { A, B }",
       "traço derivado desconhecido 'Hashable' (disponíveis: Equatable, Comparable, Serializable)"},
      {"int g = \"text\";", "tipo incompatível na inicialização de 'g'"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorText(run(c.source)), c.message) << c.source;

  // Near misses of the refused rows, to show that the rules are no wider than their messages. The
  // two f differ in arity, 1 against 2; shared and stack are allowed on a global where heap and
  // arena are not; atomic takes char because it counts as an integer type; and Equatable accepts
  // the payload variant that Comparable refuses.
  const char* accepted[] = {
      "int f(int a) { return a; }\nint f(int a, int b) { return a; }",
      "shared int s;\nstack int t;\natomic char c;",
      "derive(Equatable) enum E { A(int x), B }",
  };
  for (const char* source : accepted) EXPECT_EQ(run(source).error, "") << source;
}

// A global initialiser that static data cannot hold is refused by the analysis, so every
// generator and the editor report it alike, in the file and at the line of the global.
TEST(DeclarationRegistration, GlobalInitialisersAreConstants) {
  // Each row gives g a value that needs code to run: a call, an array copy, an allocation, a
  // string concatenation, a Some. The offending global is named g in each row so that one expected
  // message fits them. In the threadlocal row h = 1 is fine and only g = x() is refused. plainCall
  // lacks compiletime, which is what separates it from a call that can be folded.
  const char* refused[] = {
      "int f() { return 3; }\nint g = f();",
      "int[2] a = {1, 2};\nint[2] g = a;",
      "class C { int v; }\nC g = new C();",
      "actor A { int n; }\nA g = new A();",
      "string g = \"a\" + \"b\";",
      "int? g = Some(3);",
      "double g = sqrt(2.0);",
      "threadlocal int h = 1;\nint x() { return h; }\nthreadlocal int g = x();",
      "int plainCall() { return 4; }\nconst int g = plainCall();",
  };
  for (const char* source : refused) {
    EXPECT_EQ(errorText(run(source)), "o inicializador da global 'g' não é uma constante; atribua o valor em Main")
        << source;
  }
  // The global sits on the third line of A.kvor, after the module line and two(), so the error
  // must name A.kvor:3 and not the importing file.
  auto inModule = run({{"main.kvor", "import A;\n"}, {"A.kvor", "module A;\nint two() { return 2; }\nint g = two();\n"}});
  // Cutting after the last slash drops the directory in front of the file name. With no slash,
  // npos + 1 wraps to 0 and the whole text is kept. The expected message must contain no slash
  // itself, or the cut would fall inside it.
  EXPECT_EQ(inModule.error.substr(inModule.error.rfind('/') + 1),
            "A.kvor:3: semantic error: o inicializador da global 'g' não é uma constante; atribua o valor em Main");
  // Counterparts of the refused rows: arithmetic on literals folds, also inside an array
  // initialiser, a plain string literal passes where a concatenation does not, and an empty new
  // list<int>() passes where new C() does not.
  const char* accepted[] = {
      "double g = 1.0 / 3.0;",
      "char g = 'x';",
      "readonly double g = 3.0 * 2.0;",
      "double[2] g = {1.0 / 2.0, 0.25};",
      "enum E { A, B }\nE g = E.B;",
      "list<int> g = new list<int>();",
      "string g = \"text\";",
      "threadlocal int g = 7;",
  };
  for (const char* source : accepted) EXPECT_EQ(run(source).error, "") << source;
}

TEST(DeclarationRegistration, OverloadRuleAcrossModules) {
  const std::string a = "module A;\npublic void f(int a) { }\n";
  const std::string b = "module B;\npublic void f(int b) { }\n";
  auto clash = run({{"main.kvor", "import A;\nimport B;\n"}, {"A.kvor", a}, {"B.kvor", b}});
  // The clash is reported in the module that declares the second f, at its line.
  EXPECT_EQ(clash.error.substr(clash.error.rfind('/') + 1),
            "B.kvor:2: semantic error: função 'f' com 1 parâmetro(s) já declarada (overload exige "
            "aridades distintas)");
  // Making A's f internal is the only change from the clashing pair, so visibility alone decides
  // whether two modules compete for the same name and arity.
  const std::string hidden = "module A;\ninternal void f(int a) { }\n";
  auto ok = run({{"main.kvor", "import A;\nimport B;\n"}, {"A.kvor", hidden}, {"B.kvor", b}});
  EXPECT_EQ(ok.error, "");
}

TEST(DeclarationRegistration, SameShortClassNameInTwoModules) {
  const std::string a = "module a;\npublic class Thing { }\n";
  const std::string b = "module b;\npublic class Thing { }\n";
  auto r = run({{"main.kvor", "import a;\nimport b;\n"}, {"a.kvor", a}, {"b.kvor", b}});
  ASSERT_EQ(r.error, "");
  // The short name maps to the qualified names in import order, a before b. Both classes stay
  // registered, and neither replaces the other.
  EXPECT_EQ(r.sema->classShortNames.at("Thing"), (std::vector<std::string>{"a.Thing", "b.Thing"}));
  Type type;
  ASSERT_TRUE(r.sema->lookupVar("Thing", nullptr, &type));
  EXPECT_EQ(type.name, "a.Thing");  // the first registered wins the outermost binding
}

TEST(DeclarationRegistration, TablesAndOrder) {
  auto a = run(R"(
T id<T>(T x) { return x; }
T id<T>(T x, T y) { return x; }
void Main() { }
class Z { void Main() { } void M() { } }
class Y { int prop { get { return 1; } } }
)");
  ASSERT_EQ(a.error, "");
  const Checker& s = *a.sema;
  // The two id templates have arities 1 and 2, so the overload rule lets both stay under one name.
  EXPECT_EQ(s.genericFunctions.at("id").size(), 2u);
  std::vector<std::string> order;
  // Generic templates live in their own table and must not turn up in the list of concrete
  // functions.
  for (const auto& entry : s.functions) {
    EXPECT_FALSE(entry.decl->name == "id");
    // A free function has an empty class name, so its key starts with the colon, as in ":Main".
    order.push_back(entry.decl->className + ":" + entry.decl->name);
  }
  // Methods of classes in program order, then free functions, then synthesised accessors.
  const std::vector<std::string> expected = {"main.Z:Main", "main.Z:M", ":Main", "main.Y:get_prop"};
  EXPECT_EQ(order, expected);
  // Main is the only free function in the list, so an empty class name and the entry flag must
  // agree here. The method Z.Main shares the name but must not be flagged.
  for (const auto& entry : s.functions) EXPECT_EQ(entry.decl->isEntry, entry.decl->className.empty());
  // The outermost scope binds classes and enums by short name.
  VarInfo info;
  ASSERT_TRUE(s.lookupVar("Z", &info));
  EXPECT_EQ(info.kind, BindingKind::Class);
}

TEST(DeclarationRegistration, GlobalsAndWarnings) {
  auto a = run(R"(
threadlocal atomic int counter;
threadlocal string name = "x";
const int folded = 2 * 3 + 1;
const float kept = 1.5;
)");
  ASSERT_EQ(a.error, "");
  EXPECT_EQ(a.warnings,
            "main.kvor:2: warning: combinar 'atomic' com 'threadlocal' tem semântica de RMW por thread; "
            "comportamento pode surpreender\n"
            "main.kvor:3: warning: 'threadlocal' para tipos complexos (array/list/class/string) tem suporte "
            "experimental (apenas tipos escalares são totalmente suportados)\n");
  const auto& globals = a.sema->globals;
  // The globals are indexed below in declaration order, so the count has to hold before globals[2]
  // and globals[3] are read.
  ASSERT_EQ(globals.size(), 4u);
  // Folding replaces the tree of 2 * 3 + 1 by one literal with the value 7. The kind is asserted
  // first because the static_cast on the next line does not check it.
  ASSERT_EQ(globals[2]->init->kind, ExprKind::IntLit);
  EXPECT_EQ(static_cast<IntLitExpr*>(globals[2]->init.get())->value, 7);
  EXPECT_EQ(globals[2]->init->type, Type(TypeKind::Int, 32));
  EXPECT_EQ(globals[3]->init->kind, ExprKind::FloatLit);
  VarInfo info;
  int32_t policy = 0;
  // The results come back through optional pointers, and null skips the type. Atomic is kept as a
  // flag of the binding and threadlocal as the policy, so a global can carry both.
  ASSERT_TRUE(a.sema->lookupVar("counter", &info, nullptr, &policy));
  EXPECT_EQ(info.kind, BindingKind::Global);
  EXPECT_EQ(info.symbol(), ".Lg_counter");
  EXPECT_TRUE(info.isAtomic);
  EXPECT_EQ(policy, MemoryPolicy::ThreadLocal);
}

// Global initialisers see every class, enum and function, wherever they are declared, and
// are checked against the declared type.
TEST(DeclarationRegistration, GlobalInitialisersSeeLaterDeclarations) {
  auto a = run(R"(
Foo g = null;
Color c = Color.Blue;
int n = twice(21);
class Foo { int v; Foo(int x) { v = x; } }
enum Color { Red, Blue }
compiletime int twice(int x) { return x * 2; }
)");
  ASSERT_EQ(a.error, "");
  EXPECT_EQ(a.sema->globals[0]->type.name, "main.Foo");
  // Blue is the second variant, so its data word holds 1. twice is declared compiletime, so
  // twice(21) becomes the data word 42 instead of a call.
  EXPECT_EQ(a.sema->globalDataWords(*a.sema->globals[1])[0].bits, 1);
  EXPECT_EQ(a.sema->globalDataWords(*a.sema->globals[2])[0].bits, 42);
  // Foo(1) matches a constructor, so the mismatch with Bar is the only type error. It is reported
  // ahead of the rule that a global needs a constant.
  auto bad = run("class Foo { Foo(int x) { } }\nclass Bar { }\nBar g = new Foo(1);\n");
  EXPECT_EQ(errorText(bad), "tipo incompatível na inicialização de 'g'");
}

TEST(DeclarationRegistration, EnumPayloads) {
  auto a = run("enum Shape { Circle(int r, string label), Square(int s), Empty }\nenum Plain { A, B }\n");
  ASSERT_EQ(a.error, "");
  const EnumDecl* shape = a.sema->enums.at("main.Shape");
  EXPECT_TRUE(shape->hasPayloadVariants);
  // The largest variant sets the size: Circle with its int and string gives 16, and Square's
  // single int adds nothing to it.
  EXPECT_EQ(shape->maxPayloadSize, 16);
  const EnumDecl* plain = a.sema->enums.at("main.Plain");
  EXPECT_FALSE(plain->hasPayloadVariants);
  EXPECT_EQ(plain->maxPayloadSize, 0);
  // Indices count from 0 in declaration order, so Square after Circle is 1. The lookup takes the
  // name qualified by the enum, and an unknown name gives -1.
  EXPECT_EQ(a.sema->variantIndex(*shape, "Shape.Square"), 1);
  EXPECT_EQ(a.sema->variantIndex(*shape, "Nope"), -1);
}

}  // namespace
}  // namespace kvor
