// Modules, qualified names and visibility.
#include "sema_test_support.h"

namespace kvor {
namespace {

using sematest::errorText;
using sematest::run;

TEST(Modules, QualifyNamesThroughModulesAndAliases) {
  // The program is filled in by hand and never checked, so these lookups depend only on the module
  // list, the alias list and currentModule.
  Program program;
  program.modules = {{"geo", "geo.kvor"}, {"a", "a.kvor"}, {"a.b", "ab.kvor"}, {"std.io", "<std>"}};
  program.aliases = {{"g", "geo"}};
  Checker s(program, "main.kvor");
  s.currentModule = "";
  EXPECT_EQ(s.qualifyName("f", 1), "main.f");
  s.currentModule = "geo";
  EXPECT_EQ(s.qualifyName("f", 1), "geo.f");
  // The alias is replaced by its module, so `g.Point` becomes `geo.Point`.
  EXPECT_EQ(s.qualifyName("g.Point", 1), "geo.Point");
  EXPECT_EQ(s.qualifyName("a.b.C", 1), "a.b.C");
  // `a.X` is not a listed module but `a` is, which is enough for the name to come back unchanged.
  // The `x.y` below fails because `x` is neither a module nor an alias.
  EXPECT_EQ(s.qualifyName("a.X.C", 1), "a.X.C");
  try {
    s.qualifyName("x.y", 7);
    ADD_FAILURE() << "no error";
  } catch (const CompileError& e) {
    EXPECT_EQ(e.message, "main.kvor:7: semantic error: módulo desconhecido 'x'");
    EXPECT_EQ(e.line, 7);
  }
  // A prefix has to end at a dot and have something after it: `std` leads to `std.io`, but
  // `std.io` leads nowhere further and `st` is only part of a segment.
  EXPECT_TRUE(s.isModulePrefix("std"));
  EXPECT_FALSE(s.isModulePrefix("std.io"));
  EXPECT_FALSE(s.isModulePrefix("st"));
  EXPECT_FALSE(s.isModulePrefix(""));
  EXPECT_EQ(s.resolveModule("g"), "geo");
  // An unknown name gives an empty result here, whereas qualifyName throws for one.
  EXPECT_EQ(s.resolveModule("nope"), "");
}

TEST(Modules, ArityWindow) {
  FunctionDecl fn;
  for (int i = 0; i < 3; ++i) {
    auto p = std::make_unique<Param>();
    // The first parameter is required and the other two have defaults, so calls with 1, 2 or 3
    // arguments fit. The expected table is indexed by argument count: 0 and 4 are the refused
    // ends.
    if (i > 0) p->defaultValue = newIntLitExpr();
    fn.params.push_back(std::move(p));
  }
  const bool expected[] = {false, true, true, true, false};
  for (size_t n = 0; n < 5; ++n) EXPECT_EQ(Checker::acceptsArity(fn, n), expected[n]) << n;
}

TEST(Modules, FreeFunctionAcrossModules) {
  // With one argument both functions named `f` fit, since the second parameter in B has a default.
  // With two arguments only B fits, and with three neither does.
  const std::string modA = "module A;\npublic int f(int a) { return a; }\n";
  const std::string modB = "module B;\npublic int f(int a, int b = 0) { return a; }\n";
  auto a = run({{"main.kvor", "import A;\nimport B;\n"}, {"A.kvor", modA}, {"B.kvor", modB}}, true);
  ASSERT_EQ(a.error, "");
  Checker& s = *a.sema;
  // Lookups read the current module and file from the checker, so they are set to the main file
  // before it is queried directly.
  s.currentModule = "";
  s.currentFile = "main.kvor";
  try {
    s.findFreeFunction("f", 1, 3);
    ADD_FAILURE() << "no error";
  } catch (const CompileError& e) {
    EXPECT_EQ(e.message,
              "main.kvor:3: semantic error: função 'f' é ambígua (definida em 'A' 'B'); use nome qualificado (ex.: "
              "'Mod.f')");
  }
  // Assert rather than expect, because the next line dereferences the result.
  ASSERT_NE(s.findFreeFunction("f", 2, 3), nullptr);
  EXPECT_EQ(s.findFreeFunction("f", 2, 3)->module, "B");
  EXPECT_EQ(s.findFreeFunction("f", 3, 3), nullptr);
  // Naming the module removes the ambiguity for one argument. Arity still applies, so two
  // arguments find nothing in A.
  EXPECT_EQ(s.findFunctionInModule("A", "f", 1, 3)->module, "A");
  EXPECT_EQ(s.findFunctionInModule("A", "f", 2, 3), nullptr);
}

TEST(Modules, InternalFunctionsAndGlobals) {
  const std::string modA = "module A;\npublic int f(int a) { return a; }\n";
  const std::string modB = "module B;\ninternal int f(int a, int b = 0) { return a; }\nint counter = 1;\n";
  auto a = run({{"main.kvor", "import A;\nimport B;\n"}, {"A.kvor", modA}, {"B.kvor", modB}}, true);
  ASSERT_EQ(a.error, "");
  Checker& s = *a.sema;
  // The parser keeps no visibility on globals; mark this one internal directly.
  s.findGlobalInModule("B", "counter", 1)->visibility = Visibility::Internal;
  // From here the lookups run as if from A, for which everything internal to B is hidden.
  s.currentModule = "A";
  s.currentFile = "A.kvor";
  // B's `f` also accepts one argument, but being internal it must not make this call ambiguous.
  ASSERT_NE(s.findFreeFunction("f", 1, 1), nullptr);
  EXPECT_EQ(s.findFreeFunction("f", 1, 1)->module, "A");
  auto expectError = [&](auto call, const std::string& message) {
    try {
      call();
      ADD_FAILURE() << "no error: " << message;
    } catch (const CompileError& e) {
      // CompileError messages begin with file, line and error kind; errorText reduces them to the
      // bare text that the expected strings hold.
      EXPECT_EQ(errorText({nullptr, nullptr, e.message, ""}), message);
    }
  };
  // Only B's `f` takes two arguments. A hidden match is reported as internal instead of being
  // returned as null like a name that does not exist.
  expectError([&] { s.findFreeFunction("f", 2, 1); }, "função 'f' é internal (não visível fora de seu módulo)");
  expectError([&] { s.findFunctionInModule("B", "f", 1, 1); }, "função 'f' é internal no módulo 'B'");
  expectError([&] { s.findGlobalInModule("B", "counter", 1); }, "global 'counter' é internal no módulo 'B'");
  // The same global that was just refused is found once the current module is its own.
  s.currentModule = "B";
  s.currentFile = "B.kvor";
  EXPECT_NE(s.findGlobalInModule("B", "counter", 1), nullptr);
  EXPECT_EQ(s.findGlobalInModule("B", "nothing", 1), nullptr);
}

TEST(Modules, ProtectedMembersReachSixtyThreeLevelsDown) {
  std::string source = "class L0 { protected int secret; }\n";
  // The chain runs to L64, one level past the last one that has access. Each subclass gets a
  // method because the access check needs a current function that belongs to the class.
  for (int i = 1; i <= 64; ++i) {
    source += "class L" + std::to_string(i) + " : L" + std::to_string(i - 1) + " { void M() { } }\n";
  }
  auto a = run(source);
  ASSERT_EQ(a.error, "");
  Checker& s = *a.sema;
  const ClassInfo& owner = *s.findClass("main.L0");
  auto fromMethodOf = [&](int level) {
    ClassInfo* info = s.findClass("main.L" + std::to_string(level));
    s.currentFunction = info->methods.front();
    bool result = s.canAccessMember(owner, Visibility::Protected);
    // Cleared so that the checks at the end of the test run outside any method.
    s.currentFunction = nullptr;
    return result;
  };
  EXPECT_TRUE(fromMethodOf(1));
  EXPECT_TRUE(fromMethodOf(63));
  // Level 63 is the last that reaches the member, so a protected field is refused to a class 64
  // levels below its owner.
  EXPECT_FALSE(fromMethodOf(64));
  EXPECT_FALSE(s.canAccessMember(owner, Visibility::Private));  // outside any method
  EXPECT_TRUE(s.canAccessMember(owner, Visibility::Public));
}

TEST(Modules, ReexportsAndTheirCycles) {
  const std::string shapes = "module shapes;\npublic class Circle { }\n";
  const std::string lib = "module lib;\nimport shapes;\nuse shapes.Circle;\n";
  auto ok = run({{"main.kvor", "import lib;\nlib.Circle c;\n"}, {"lib.kvor", lib}, {"shapes.kvor", shapes}});
  ASSERT_EQ(ok.error, "");
  // The type is named after the module that declares the class, not after `lib`, which only passes
  // it on.
  EXPECT_EQ(ok.sema->globals.front()->type.name, "shapes.Circle");

  const std::string p = "module p;\nuse q.X;\n";
  // Each module takes X from the other and neither declares it, so following `p.X` leads to `q.X`
  // and back. The error names `p.X`, where the lookup began.
  const std::string q = "module q;\nuse p.X;\n";
  auto cyc = run({{"main.kvor", "import p;\nimport q;\np.X bad;\n"}, {"p.kvor", p}, {"q.kvor", q}});
  EXPECT_EQ(errorText(cyc), "reexportação cíclica envolvendo 'p.X'");
}

}  // namespace
}  // namespace kvor
