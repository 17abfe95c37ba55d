// Type resolution, mangled names and generic instance names.
#include "sema_test_support.h"

namespace kvor {
namespace {

using sematest::errorText;
using sematest::run;

// Two tables drive this test: sources that must fail with an exact message, and sources that must
// pass with an empty error. Each source is its own program, so a failure in one row leaves the
// others meaningful.
TEST(TypeResolution, ContainerAndGenericRules) {
  struct Case {
    const char* source;
    const char* message;
  };
  // Two rows share this text because their elements are too wide in different ways: int[4] is four
  // 32-bit values, 16 bytes, and int<128> is a 16-byte scalar. The limit is not on the written
  // width alone, since list<u8> is accepted below.
  const char* listRule = "elemento de 'list' deve ocupar 8 bytes (use classe, string, list aninhada ou primitivo)";
  // The last two rows separate two failures of a qualified name: main is a known module here, so
  // only the type is missing, while nomod fails at the module itself.
  // ResolvedTypesResolveToThemselves covers the case where main is not known.
  const Case cases[] = {
      {"list<int[4]> g;", listRule},
      {"list<int<128> > g;", listRule},
      {"map<float, int> g;", "chave de 'map' deve ser int, string, bool ou char"},
      // The 8-byte test comes before the key-kind test.
      {"map<float, int[4]> g;", "chave e valor de 'map' devem ocupar 8 bytes"},
      {"class Plain { }\nPlain<int> g;", "'Plain' não é classe genérica (não aceita <...>)"},
      {"enum E { A }\nE<int> g;", "'E' não é classe (não aceita <...>)"},
      {"class Box<T> { T item; }\nBox<int, int> g;", "'Box' espera 1 argumento(s) de tipo, veio 2"},
      {"Missing g;", "tipo desconhecido 'Missing'"},
      {"using A = B;\nusing B = A;\nA g;", "alias cíclico envolvendo 'A'"},
      {"main.Nope g;", "tipo 'main.Nope' não existe no módulo 'main'"},
      {"nomod.Nope g;", "módulo desconhecido 'nomod'"},
  };
  // The source is streamed into the failure text because the loop gives no other hint of which row
  // failed.
  for (const Case& c : cases) EXPECT_EQ(errorText(run(c.source)), c.message) << c.source;
  // These are the nearest legal neighbours of the refused rows: nested lists, classes and structs
  // as elements, a one-byte primitive, and char as a map key with a list as the value.
  const char* accepted[] = {
      "list<string> a; list<list<int>> b; class K { }\nlist<K> c; struct S { }\nlist<S> d; list<u8> e;",
      "map<string, int> m; map<char, list<int>> n;",
      "class Box<T> { T item; }\nBox g;",  // a generic class without arguments is not rejected here
  };
  for (const char* source : accepted) EXPECT_EQ(run(source).error, "") << source;
}

// Types are built by hand and given straight to resolveType, so the tuple rule is tested without
// the parser.
TEST(TypeResolution, TupleMembersAndVoidArguments) {
  Program program;
  Checker s(program, "t.kvor");
  // Only the registration step runs before the direct resolveType calls; analyze() is not needed
  // for types that name no class.
  s.registerDeclarations();
  Type tuple(TypeKind::Tuple, 64);
  tuple.elems = {Type(TypeKind::Int, 64), Type(TypeKind::String, 64)};
  EXPECT_EQ(s.resolveType(tuple, 1), tuple);
  // The copy is taken before the push, so nested becomes (int<64>, string, (int<64>, string)) and
  // tuple itself stays flat.
  Type nested = tuple;
  nested.elems.push_back(tuple);
  try {
    // The second argument is the line to blame: the 4 passed here comes back as "t.kvor:4:" in the
    // message.
    s.resolveType(nested, 4);
    // Reached only when nothing was thrown; without it, a checker that accepted the nested tuple
    // would pass the test.
    ADD_FAILURE();
  } catch (const CompileError& e) {
    EXPECT_EQ(e.message,
              "t.kvor:4: semantic error: elemento de tupla deve ser escalar/ponteiro de 8 bytes (arrays e tuplas "
              "aninhadas não são suportados)");
  }
}

// An instance name is the class name plus its mangled arguments in square brackets, with the
// brackets escaped to keep it usable as a symbol: main.Box[i32] becomes main.Box_x5bi32_x5d. Equal
// arguments must give equal names, which is what lets two uses share one instance.
TEST(TypeResolution, InstanceNamesAndReuse) {
  auto a = run("class Box<T> { T item; }\nBox<int> a;\nBox<int> b;\nBox<Box<int>> c;\n");
  ASSERT_EQ(a.error, "");
  // The reference points into the run result, so a has to outlive every use of s.
  const Checker& s = *a.sema;
  EXPECT_EQ(s.globals[0]->type.name, "main.Box_x5bi32_x5d");
  EXPECT_EQ(s.globals[1]->type.name, "main.Box_x5bi32_x5d");
  // The inner instance is mangled as a class, with a leading C, and then wrapped again: main.Box[
  // + Cmain.Box_x5bi32_x5d + ]. Its own brackets were already escaped, hence the two _x5d at the
  // end.
  EXPECT_EQ(s.globals[2]->type.name, "main.Box_x5bCmain.Box_x5bi32_x5d_x5d");
  // The escaped name is also the lookup key, so an instance can be found like a declared class.
  EXPECT_NE(s.findClass("main.Box_x5bi32_x5d"), nullptr);
}

TEST(TypeResolution, ResolvedTypesResolveToThemselves) {
  // Root declarations without a module stamp: "main" is then no known module, yet the
  // qualified names written back by the analysis must resolve again.
  Program program;
  // The declarations are assembled by hand because the module field must stay unset, which the
  // run() helper would not show.
  auto cls = std::make_unique<ClassDecl>();
  cls->name = "Point";
  cls->line = 1;
  auto gen = std::make_unique<ClassDecl>();
  gen->name = "Box";
  gen->typeParams.push_back(TypeParam{"T", {}, false, 0});
  program.decls.push_back(std::move(cls));
  program.decls.push_back(std::move(gen));
  Checker s(program, "t.kvor");
  s.analyze();
  // This is the condition the rest of the test depends on: if main were a known module, the
  // lookups below would no longer exercise the qualified names by themselves.
  EXPECT_FALSE(s.moduleNames.count("main"));
  Type point = s.resolveType(Type::makeClass("Point"), 1);
  EXPECT_EQ(point, Type::makeClass("main.Point"));
  // Resolving must be idempotent, because a type already rewritten to main.Point can be resolved
  // again later.
  EXPECT_EQ(s.resolveType(point, 1), point);
  Type box = Type::makeClass("Box");
  box.args = {Type(TypeKind::Int, 32)};
  Type instance = s.resolveType(box, 1);
  EXPECT_EQ(instance.name, "main.Box_x5bi32_x5d");
  // The same holds for an instance, whose escaped name matches no source declaration.
  EXPECT_EQ(s.resolveType(instance, 1), instance);
  try {
    // A main name that matches no class falls through to the module check. As main is not
    // registered, the complaint is about the module and not about a type missing from it.
    s.resolveType(Type::makeClass("main.Nope"), 3);
    ADD_FAILURE();
  } catch (const CompileError& e) {
    EXPECT_EQ(e.message, "t.kvor:3: semantic error: módulo desconhecido 'main'");
  }
}

TEST(TypeResolution, ShortNamesAcrossModules) {
  const std::string a = "module a;\npublic class Thing { }\n";
  const std::string b = "module b;\npublic class Thing { }\nclass Hidden { }\n";
  auto ambiguous = run({{"main.kvor", "import a;\nimport b;\nThing t;\n"}, {"a.kvor", a}, {"b.kvor", b}});
  EXPECT_EQ(errorText(ambiguous), "tipo 'Thing' é ambíguo (definido em 'a' 'b'); use nome qualificado (ex.: 'A.B.Thing')");
  auto qualified = run({{"main.kvor", "import a;\nimport b;\nb.Thing t;\n"}, {"a.kvor", a}, {"b.kvor", b}});
  ASSERT_EQ(qualified.error, "");
  EXPECT_EQ(qualified.sema->globals[0]->type.name, "b.Thing");
  // The parser keeps no visibility on classes: mark Hidden internal before analysing.
  for (const char* use : {"Hidden h;", "b.Hidden h;"}) {
    // The final false makes run() stop before analysis, so the tree can be edited first and
    // analyze() called by hand below.
    auto hidden = run({{"main.kvor", std::string("import a;\nimport b;\n") + use}, {"a.kvor", a}, {"b.kvor", b}}, false);
    ASSERT_EQ(hidden.error, "");
    for (auto& decl : hidden.program->decls) {
      if (auto* cls = dynamic_cast<ClassDecl*>(decl.get()); cls && cls->name == "Hidden") {
        cls->visibility = Visibility::Internal;
      }
    }
    // Stays empty if analysis throws nothing, so a wrongly accepted use fails the comparison.
    std::string message;
    try {
      hidden.sema->analyze();
    } catch (const CompileError& e) {
      message = e.message;
    }
    EXPECT_EQ(message, "main.kvor:3: semantic error: tipo '" + std::string(use).substr(0, std::string(use).find(' ')) +
                           "' é internal (não visível fora de seu módulo)")
        << use;
  }
}

// Two modules declare public classes of one short name: every qualified use resolves,
// and a bare name is ambiguous only while both candidates are visible.
TEST(TypeResolution, QualifiedUsesOfASharedShortName) {
  // The members differ between the modules (v against w, x against y, g against h), so a name
  // bound to the wrong module fails on its member access.
  const std::string a =
      "module a;\npublic class Thing { public int v; public static int Make() { return 1; } }\n"
      "public struct Pt { public int x; }\npublic class Gen<T> { public T g; }\n";
  const std::string b = "module b;\npublic class Thing { public int w; }\npublic struct Pt { public int y; }\n"
                        "public class Gen<T> { public T h; }\n";
  // The rows cover construction, static calls, generic instances, struct patterns and list
  // elements. The second row mixes the module's own name a with its import alias A, and both must
  // work.
  const char* uses[] = {
      "A.Thing t = new A.Thing(); t.v = 1;",
      "a.Thing t = new a.Thing(); int n = A.Thing.Make();",
      "var g = new A.Gen<int>(); g.g = 2; var h = new B.Gen<int>(); h.h = 3;",
      "A.Pt p = new A.Pt(); int r = match (p) { A.Pt(x: 0) => 1, _ => 0 };",
      "list<B.Thing> xs = new list<B.Thing>(); B.Thing u = new B.Thing(); u.w = 2;",
  };
  for (const char* use : uses) {
    auto r = run({{"main.kvor", std::string("import a as A;\nimport b as B;\nvoid Main() { ") + use + " }\n"},
                  {"a.kvor", a},
                  {"b.kvor", b}});
    EXPECT_EQ(r.error, "") << use;
  }
  // With b's Thing internal, only a's is visible from the root file.
  auto one = run({{"main.kvor", "import a;\nimport b;\nThing t;\n"}, {"a.kvor", a}, {"b.kvor", b}}, false);
  ASSERT_EQ(one.error, "");
  for (auto& decl : one.program->decls) {
    // The module test is essential: both modules declare a Thing, and hiding both would leave no
    // visible candidate.
    if (auto* cls = dynamic_cast<ClassDecl*>(decl.get()); cls && cls->name == "Thing" && cls->module == "b") {
      cls->visibility = Visibility::Internal;
    }
  }
  std::string message;
  try {
    one.sema->analyze();
  } catch (const CompileError& e) {
    message = e.message;
  }
  EXPECT_EQ(message, "");
  EXPECT_EQ(one.sema->globals[0]->type.name, "a.Thing");
}

// An alias wins over a class of the same name, and an alias of an alias is followed to the end:
// Num goes to Thing and then to int.
TEST(TypeResolution, AliasesHideClasses) {
  auto a = run("class Thing { }\nusing Thing = int;\nThing t;\nusing Num = Thing;\nNum n;\n");
  ASSERT_EQ(a.error, "");
  EXPECT_EQ(a.sema->globals[0]->type, primitiveTypeByName("int"));
  EXPECT_EQ(a.sema->globals[1]->type, primitiveTypeByName("int"));
}

TEST(TypeResolution, MangledTexts) {
  Program program;
  Checker s(program, "t.kvor");
  // Wraps one element type, for the kinds whose text shows just that element.
  auto withElem = [](int32_t kind, const Type& e) {
    Type t(kind, 64);
    t.elem = makeSharedType(e);
    return t;
  };
  Type result(TypeKind::Result, 64);
  result.elem = makeSharedType(Type(TypeKind::Int, 32));
  result.second = makeSharedType(Type(TypeKind::String, 64));
  // The return type lives in elem and the parameters in args, which gives f(b)(i32).
  Type fn(TypeKind::Function, 64);
  fn.elem = makeSharedType(Type(TypeKind::Bool, 8));
  fn.args = {Type(TypeKind::Int, 32)};
  Type map(TypeKind::Map, 64);
  Type arr = withElem(TypeKind::Array, Type(TypeKind::UInt, 8));
  arr.count = 4;
  Type boxed = Type::makeClass("main.Box");
  boxed.args = {Type(TypeKind::Int, 32), Type(TypeKind::Char, 8)};
  Type literal(TypeKind::ConstInt, 64);
  literal.count = 64;
  Type param(TypeKind::TypeParam, 64);
  param.name = "T";
  struct Case {
    Type type;
    const char* text;
  };
  // Incomplete and odd types still need a text: a map without key and value gives "?", a task
  // without a result gives k(v). Bool shows its width only when it is not 8, so b but b16.
  const Case cases[] = {
      {result, "r(i32,s64)"},
      {fn, "f(b)(i32)"},
      {map, "?"},
      {arr, "[u8x4]"},
      {boxed, "Cmain.Box(i32,c)"},
      {literal, "lit64"},
      {param, "T:T"},
      {Type(TypeKind::Int, 0), "i0"},
      {Type(TypeKind::Bool, 16), "b16"},
      {Type(TypeKind::Task, 64), "k(v)"},
      {withElem(TypeKind::Channel, Type(TypeKind::Int, 64)), "ch(i64)"},
      {withElem(TypeKind::Option, Type(TypeKind::Float, 64)), "o(f64)"},
      {withElem(TypeKind::List, Type(TypeKind::String, 64)), "l(s64)"},
      {Type(TypeKind::Semaphore, 64), "semaphore"},
  };
  for (const Case& c : cases) EXPECT_EQ(s.mangleType(c.type), c.text) << c.text;
  EXPECT_EQ(s.mangleTypeList({}), "");
  EXPECT_EQ(s.genericInstanceName("main.Box", {Type(TypeKind::Int, 32)}), "main.Box_x5bi32_x5d");
}

TEST(TypeResolution, SymbolsWordsAndTexts) {
  EXPECT_EQ(sanitizeSymbol("a.B_9[x,y]"), "a.B_9_x5bx_x2cy_x5d");
  // Escaping works on bytes, so one accented letter gives two escapes. Each byte must be treated
  // as unsigned to yield exactly two hex digits.
  EXPECT_EQ(sanitizeSymbol("\xc3\xa9"), "_xc3_xa9");
  EXPECT_EQ(primitiveTypeByName("int"), Type(TypeKind::Int, 32));
  EXPECT_EQ(primitiveTypeByName("double"), Type(TypeKind::Float, 64));
  EXPECT_EQ(primitiveTypeByName("u16"), Type(TypeKind::UInt, 16));
  EXPECT_EQ(primitiveTypeByName("ptr").kind, TypeKind::Void);
  // No return type is set, so the text starts with void before the parameters.
  Type fn(TypeKind::Function, 64);
  fn.args = {Type(TypeKind::Int, 32), Type(TypeKind::String, 64)};
  EXPECT_EQ(typeToText(fn), "func<void, int, string>");
  EXPECT_EQ(typeToText(Type(TypeKind::UInt, 8)), "u8");
  EXPECT_EQ(typeToText(Type(TypeKind::Int, 64)), "int<64>");
  EXPECT_EQ(typeToText(Type(TypeKind::Float, 64)), "double");
  EXPECT_EQ(typeToText(Type(TypeKind::Float, 32)), "float");
  // The text form drops the module prefix, unlike the mangled form, which keeps it.
  EXPECT_EQ(typeToText(Type::makeClass("main.X")), "X");
  Type boxes = Type::makeClass("Node");
  boxes.args = {Type::makeList(Type(TypeKind::Int, 32))};
  EXPECT_EQ(typeToText(boxes), "Node<list<int>>");
  EXPECT_EQ(typeToText(Type(TypeKind::Task, 64)), "task");
  EXPECT_EQ(typeToText(Type()), "?");
}

}  // namespace
}  // namespace kvor
