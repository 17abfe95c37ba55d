// The analyser object: module and alias tables, the dependency check, the pass order and
// the error and warning texts.
#include "sema_test_support.h"

#include "foundation/messages.h"

namespace kvor {
namespace {

using sematest::errorText;
using sematest::run;

// Runs only the constructor, which checks the module tables, and returns its error or "". These
// errors belong to no source position, hence line and column 0. The two EXPECT checks do not stop
// the function, so the caller still gets the message to compare.
std::string constructError(Program& program) {
  try {
    Checker sema(program, "p.kvor");
  } catch (const CompileError& e) {
    EXPECT_EQ(e.line, 0);
    EXPECT_EQ(e.column, 0);
    return e.message;
  }
  return "";
}

// The constructor opens no scope; analyze() pushes the outermost one and leaves it in place.
TEST(Semantic, EmptyProgramConstructs) {
  Program program;
  Checker sema(program, "p.kvor");
  EXPECT_EQ(sema.currentModule, "");
  EXPECT_EQ(sema.scopes.size(), 0u);
  sema.analyze();
  EXPECT_EQ(sema.scopes.size(), 1u);  // the outermost scope stays between functions
}

TEST(Semantic, ModuleAndAliasTables) {
  Program program;
  // The second "geo" repeats a known name, so it does not become the current module even though it
  // comes last.
  program.modules = {{"geo", "geo.kvor"}, {"util", "util.kvor"}, {"geo", "geo2.kvor"}};
  // Repeating an alias with the same target is allowed; only a different target is a conflict.
  program.aliases = {{"g", "geo"}, {"g", "geo"}};
  Checker sema(program, "p.kvor");
  EXPECT_EQ(sema.currentModule, "util");  // the last distinct module
  EXPECT_EQ(sema.moduleAliases.at("g"), "geo");
  // An alias is entered among the module names too, not just in the alias table.
  EXPECT_TRUE(sema.moduleNames.count("g"));

  program.aliases.push_back({"g", "util"});
  EXPECT_EQ(constructError(program),
            "p.kvor:0: semantic error: alias de módulo 'g' conflitante (aponta para 'geo' e 'util')");
}

// Checks the dependency graph built from moduleDeps. The error prints the cycle alone: for A -> B
// -> C -> B the path leading in is cut, leaving "B -> C -> B".
TEST(Semantic, DependencyErrors) {
  struct Case {
    const char* what;
    std::vector<ModuleDeps> deps;
    std::string message;
  };
  const std::string prefix = "p.kvor:0: semantic error: ";
  // "Zed" is not among the three modules, so its record is ignored and its missing dependency
  // raises nothing. In the diamond, C is reached through both A and B, which must not be taken for
  // a cycle.
  const Case cases[] = {
      {"self cycle", {{"A", {"A"}}}, prefix + "ciclo de dependência: A -> A"},
      {"two-module cycle", {{"A", {"B"}}, {"B", {"A"}}}, prefix + "ciclo de dependência: A -> B -> A"},
      {"cycle entered midway", {{"A", {"B"}}, {"B", {"C"}}, {"C", {"B"}}}, prefix + "ciclo de dependência: B -> C -> B"},
      {"undeclared", {{"A", {"Nope"}}}, prefix + "módulo 'A' depende de 'Nope', mas 'Nope' não foi declarado/importado"},
      {"unknown record skipped", {{"Zed", {"Nope"}}}, ""},
      {"acyclic diamond", {{"A", {"B", "C"}}, {"B", {"C"}}, {"C", {}}}, ""},
  };
  for (const Case& c : cases) {
    Program program;
    program.modules = {{"A", "a"}, {"B", "b"}, {"C", "c"}};
    program.moduleDeps = c.deps;
    EXPECT_EQ(constructError(program), c.message) << c.what;
  }
}

// A ring of 20000 modules would need a call depth of that size in a recursive walk, so the search
// has to keep its own stack.
TEST(Semantic, LongDependencyChainsNeitherLoopNorRecurse) {
  Program program;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    std::string m = "m" + std::to_string(i);
    program.modules.push_back({m, m});
    // The remainder closes the ring: for i = 19999 the dependency is m0.
    program.moduleDeps.push_back({m, {"m" + std::to_string((i + 1) % n)}});
  }
  std::string message = constructError(program);
  // rfind with position 0 tests for a prefix, so the whole 20000-name message need not be written
  // out.
  EXPECT_EQ(message.rfind("p.kvor:0: semantic error: ciclo de dependência: m0 -> m1 -> ", 0), 0u);
  EXPECT_NE(message.find("m19999 -> m0"), std::string::npos);
  // Dropping the dependency of m19999 opens the ring into a plain chain of the same length, which
  // must pass.
  program.moduleDeps.back().dependsOn.clear();
  EXPECT_EQ(constructError(program), "");
}

TEST(Semantic, ErrorAndWarningTextsFollowTheLanguage) {
  const char* source = "threadlocal string name = \"x\";\nclass C { int x; int x; }\n";
  auto en = run(source);
  EXPECT_EQ(en.error, "main.kvor:2: semantic error: campo 'x' duplicado");
  EXPECT_EQ(en.warnings,
            "main.kvor:1: warning: 'threadlocal' para tipos complexos (array/list/class/string) tem suporte "
            "experimental (apenas tipos escalares são totalmente suportados)\n");
  messages().setLanguage("ptbr");
  auto pt = run(source);
  // The language is shared by the whole process. It is restored before the checks because
  // errorText in other tests looks for the English "semantic error: " marker.
  messages().setLanguage("en");
  EXPECT_EQ(pt.error, "main.kvor:2: erro semântico: campo 'x' duplicado");
  EXPECT_EQ(pt.warnings.rfind("main.kvor:1: aviso: 'threadlocal' para tipos complexos", 0), 0u);
}

// `specialize` needs a generic class with type arguments, and `reflect` a known class or struct. A
// qualified name with an unknown module fails on the module first.
TEST(Semantic, SpecializeAndReflect) {
  struct Case {
    const char* source;
    const char* message;
  };
  const Case cases[] = {
      {"class Plain { }\nspecialize Plain;", "'specialize' exige argumentos de tipo (ex.: 'specialize Buffer<int, 64>;')"},
      {"enum E { A }\nspecialize E;", "'specialize' exige classe genérica"},
      {"reflect Missing;", "'reflect' exige classe/struct conhecida ('Missing' não encontrada)"},
      {"reflect nomod.X;", "módulo desconhecido 'nomod'"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorText(run(c.source)), c.message) << c.source;

  auto ok = run("class Box<T> { T item; T Get() { return item; } }\nspecialize Box<int>;\nclass R { int x; }\nreflect R;");
  // ASSERT stops the test here on failure, before the lookups below use the analyser's tables.
  ASSERT_EQ(ok.error, "");
  EXPECT_TRUE(ok.sema->findClass("main.R")->decl->isReflected);
  // The specialised methods are instances: checked after the ordinary functions and
  // appended to the function list.
  bool found = false;
  for (const auto& entry : ok.sema->functions) {
    // An instance method keeps its plain name; the type arguments appear only in the mangled class
    // name, which therefore starts with "Box_x5b" after its module part.
    if (entry.decl->name == "Get" && entry.decl->className.find("Box_x5b") != std::string::npos) found = true;
  }
  EXPECT_TRUE(found);
}

// Main asks for outer<int>, and only checking that instance's body, with T bound to int, asks for
// inner<int>. The pass must therefore go on with entries added to the queue while it runs.
TEST(Semantic, InstancesQueuedDuringTheInstancePassAreCheckedAndListed) {
  auto a = run(R"(
T inner<T>(T x) { return x; }
T outer<T>(T x) { return inner<T>(x); }
int Main() { return outer<int>(3); }
)");
  ASSERT_EQ(a.error, "");
  std::vector<std::string> instances;
  for (const auto& entry : a.sema->functions) {
    if (entry.decl->name.find("_x5b") != std::string::npos) instances.push_back(entry.decl->name);
  }
  // Order matters: instances are listed as they were queued, so outer comes before inner.
  EXPECT_EQ(instances, (std::vector<std::string>{"outer_x5bi32_x5d", "inner_x5bi32_x5d"}));
  // Equal sizes show that no queued instance was left unchecked.
  EXPECT_EQ(a.sema->checkedInstances.size(), a.sema->pendingInstances.size());
}

// Combines three modules: shapes uses the `module x;` form, blocks the braced form, and the root
// imports both, one of them under an alias.
TEST(Semantic, EveryDeclarationFormPasses) {
  const std::string shapes = R"(module shapes;
public class Circle { public int r; public Circle(int radius) { r = radius; } }
)";
  const std::string blocks = R"(module blocks {
  public int helper(int a, int b = 2) { return a + b; }
}
)";
  const std::string root = R"(import shapes as sh;
import blocks;
using Count = int;
use sh.Circle;
interface IShape { int Area(); }
derive(Equatable, Hashable) struct Pt : IShape { int x; int y; int Area() { return x * y; } }
class Base { protected int id; Base() { id = 1; } }
class Square : Base, IShape {
  int side;
  int Twice { get { return side * 2; } set { side = value / 2; } }
  Square(int s) { side = s; }
  int Area() { return side * side; }
  static Square Unit() { return new Square(1); }
}
actor Counter { int n; void Add(int k) { n += k; } int Get() { return n; } }
enum Color { Red, Green = 5, Blue }
enum Outcome { Done(int v), Fail(string why) }
class Box<T> { T item; T Get() { return item; } }
specialize Box<int>;
reflect Square;
T first<T>(T a, T b) { return a; }
extern "m" double cos(double x);
compiletime int fact(int n) { if (n <= 1) { return 1; } return n * fact(n - 1); }
const int limit = 2 * 3 + 1;
shared int total;
threadlocal int hits;
Square unit = null;
Count counted = 3;
int Main() {
  unit = Square.Unit();
  Square s = new Square(3);
  IShape shape = s;
  Pt p = new Pt();
  Color c = Color.Green;
  Box<int> b = new Box<int>();
  int f = first<int>(1, 2);
  sh.Circle circle = new sh.Circle(2);
  s.Twice = 8;
  return shape.Area() + fact(4) + limit + f + circle.r + s.Twice + blocks.helper(1);
}
)";
  auto a = run({{"main.kvor", root}, {"shapes.kvor", shapes}, {"blocks.kvor", blocks}});
  ASSERT_EQ(a.error, "");
  // `threadlocal int` is a scalar, so it does not raise the warning that a threadlocal string
  // does.
  EXPECT_EQ(a.warnings, "");
  const Checker& s = *a.sema;
  ASSERT_NE(s.findClass("main.Square"), nullptr);
  EXPECT_TRUE(s.findClass("main.Square")->decl->isReflected);
  EXPECT_EQ(s.linkLibraries, std::vector<std::string>{"m"});
  // The size is that of the largest variant payload: Done holds an int and Fail a string, and the
  // maximum is 8.
  EXPECT_EQ(s.enums.at("main.Outcome")->maxPayloadSize, 8);
  // Set because Pt derives Equatable.
  EXPECT_NE(s.findClass("main.Pt")->equalityFunction, nullptr);
  EXPECT_EQ(s.typeAliases.count("Count"), 1u);
  // `use sh.Circle` makes the class available as main.Circle; the recorded target keeps the alias
  // `sh` as written, not the module name shapes.
  EXPECT_EQ(s.reexports.at("main.Circle"), "sh.Circle");
}

}  // namespace
}  // namespace kvor
