// HIR lowering through the real front end and analyser: the shapes the back ends rely
// on, and the loops, operators and switches whose run-time order must be kept.
#include <gtest/gtest.h>

#include "middle/hir_build.h"
#include "middle/hir_lowering.h"
#include "middle_test_support.h"

namespace kvor {
namespace {

using test::hirOfFunction;

// Pins how foreach becomes a counted for loop, and that temporaries are numbered from __h1 in each
// function. A list needs three temporaries (the list, its length, the index), while an array needs
// only two, because its length is a constant of the type.
TEST(Lowering, ForeachOverListAndArrayNumbersTemporariesInOrder) {
  const char* src = R"(
void Main() {
  list<int> xs = new list<int>();
  foreach (var x in xs) { println(x); }
}
void Arr() {
  int[4] arr;
  foreach (var a in arr) { println(a); }
}
)";
  // The length is read into __h2 once, before the loop, so elements that the body adds to the list
  // are not visited. The whole text is compared, so an extra temporary or a changed nesting also
  // fails here.
  EXPECT_EQ(hirOfFunction(src, "Main"),
            "fn Main() -> void {\n"
            "  var xs: list<int<32>> = new list()\n"
            "  {\n"
            "    var __h1: list<int<32>> = xs\n"
            "    var __h2: int<64> = kvor_list_len(__h1)\n"
            "    var __h3: int<64> = 0\n"
            "    for (; (__h3 < __h2); __h3 += 1) {\n"
            "      var x: int<32> = kvor_list_data(__h1)[__h3]\n"
            "      {\n"
            "        print(x, \"\\n\")\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "}\n");
  const std::string arr = hirOfFunction(src, "Arr");
  // The element count 4 is written straight into the condition, which is why the index is __h2
  // here and not __h3 as in the list case.
  EXPECT_NE(arr.find("var __h1: [int<32> x 4] = arr"), std::string::npos) << arr;
  EXPECT_NE(arr.find("for (; (__h2 < 4); __h2 += 1)"), std::string::npos) << arr;
  EXPECT_NE(arr.find("var a: int<32> = __h1[__h2]"), std::string::npos) << arr;
}

// Cases do not fall through: each one becomes a branch of an if/else-if chain, so v = 2 prints "b"
// and skips "c" and "d". A break that ends a case has nothing left to jump over and needs no loop
// around the chain.
TEST(Lowering, SwitchBecomesIfChainAndTrailingBreakDisappears) {
  const char* src = R"(
void Main() {
  int v = 2;
  switch (v) { case 1: println("a"); break; case 2: println("b"); case 3: println("c"); default: println("d"); }
  switch (v) { default: println("only"); }
}
)";
  // The break that ended case 1 leaves only its line mark, counted from the empty first line of
  // the raw string. The second switch still stores its subject, in __h2, but with only a default
  // its body is a bare block without a condition.
  EXPECT_EQ(hirOfFunction(src, "Main", false),
            "fn Main() -> void {\n"
            "  var v: int<32> = 2\n"
            "  {\n"
            "    var __h1: int<32> = v\n"
            "    if ((__h1 == 1)) {\n"
            "      print(\"a\", \"\\n\")\n"
            "      line 4\n"
            "    }\n"
            "    else if ((__h1 == 2)) {\n"
            "      print(\"b\", \"\\n\")\n"
            "    }\n"
            "    else if ((__h1 == 3)) {\n"
            "      print(\"c\", \"\\n\")\n"
            "    }\n"
            "    else {\n"
            "      print(\"d\", \"\\n\")\n"
            "    }\n"
            "  }\n"
            "  {\n"
            "    var __h2: int<32> = v\n"
            "    {\n"
            "      print(\"only\", \"\\n\")\n"
            "    }\n"
            "  }\n"
            "}\n");
}

// A break inside an if inside a case leaves the case: the statements after it must not
// run, so the case runs in a loop of one round that the break leaves.
TEST(Lowering, BreakInsideIfInsideSwitchCaseLeavesTheCase) {
  // With v = 1 and stop true the program must print nothing: neither "after", which follows the
  // break, nor "d" from the default.
  const char* src = R"(
void Main() {
  int v = 1;
  bool stop = true;
  switch (v) { case 1: if (stop) { break; } println("after"); default: println("d"); }
}
)";
  const std::string text = hirOfFunction(src, "Main");
  // The do wraps the if chain, so the break printed here binds to it and skips the rest of the
  // case.
  EXPECT_NE(text.find("    do {\n      if ((__h1 == 1)) {\n        if (stop) {\n          {\n            break\n"),
            std::string::npos)
      << text;
  // The false condition ends the loop after its single round, so a case that runs to its end
  // without a break is not repeated.
  EXPECT_NE(text.find("    while (false)\n"), std::string::npos) << text;
}

// A plain continue would bind to the switch's one-round loop and then run println("tail"). Instead
// the continue sets a flag and leaves that loop, and a test behind it continues the for loop. For
// k = 0 the break still lets "tail" print; for k = 1 the flag skips it.
TEST(Lowering, ContinueInsideEarlyLeavingSwitchContinuesTheLoopThroughAFlag) {
  const char* src = R"(
void Main() {
  for (int k = 0; k < 3; k = k + 1) {
    switch (k) { case 0: if (k == 0) { break; } println("x"); case 1: continue; default: println("d"); }
    println("tail");
  }
}
)";
  const std::string text = hirOfFunction(src, "Main");
  // The flag starts as false on each entry to the switch, so a continue in one round cannot affect
  // the next.
  EXPECT_NE(text.find("var __h2: bool = false"), std::string::npos) << text;
  EXPECT_NE(text.find("__h2 = true\n"), std::string::npos) << text;
  EXPECT_NE(text.find("if (__h2) {\n"), std::string::npos) << text;
}

// Two one-round loops lie between the inner continue and the for loop, so the jump has to be
// passed outwards one level at a time.
TEST(Lowering, ContinueFromNestedEarlyLeavingSwitchesReachesTheLoop) {
  const char* src = R"(
void Main() {
  for (int k = 0; k < 3; k = k + 1) {
    switch (k) {
      case 0:
        switch (k) { case 0: if (k == 0) { break; } continue; default: println("in"); }
        if (k == 0) { break; }
        println("x");
      default: println("d");
    }
  }
}
)";
  auto c = test::compileSource(src, false);
  ASSERT_TRUE(c->error.empty()) << c->error;
  const std::string text = dumpHir(c->semantic->hir);
  // The inner switch's flag hands the continue to the outer switch's flag.
  EXPECT_NE(text.find("var __h2: bool = false"), std::string::npos) << text;
  // Each switch takes two numbers, subject then flag: __h1 and __h2 for the outer one, __h3 and
  // __h4 for the inner one.
  EXPECT_NE(text.find("var __h4: bool = false"), std::string::npos) << text;
  // This test sits behind the inner loop but still within the outer one, so it can only set the
  // outer flag and break again.
  EXPECT_NE(text.find("if (__h4) {\n                __h2 = true\n                break\n"), std::string::npos) << text;
  // Here both one-round loops have been left, so a real continue reaches the for loop and its
  // step.
  EXPECT_NE(text.find("if (__h2) {\n          continue\n"), std::string::npos) << text;
}

// Conditions that need statements are evaluated inside the loop, before every test.
TEST(Lowering, LoopConditionsWithTemporariesAreEvaluatedEveryRound) {
  const char* src = R"(
void W() {
  option<int> o = None;
  int i = 0;
  while ((o ?? 0) < 3) { i = i + 1; }
}
void D() {
  option<int> o = None;
  int i = 0;
  do { i = i + 1; } while ((o ?? 1) > 5);
}
void F() {
  option<int> o = None;
  for (int j = 0; j < 3; j = j + (o ?? 1)) { continue; }
}
)";
  const std::string w = hirOfFunction(src, "W");
  // The header becomes while (true) and the statements move to the top of the body. Placed before
  // the loop, they would read o only once.
  EXPECT_NE(w.find("  while (true) {\n    {\n      var __h1: option<int<32>> = o\n"), std::string::npos) << w;
  // The exit test reads __h2 after the block that computes it has closed, so a back end must keep
  // such temporaries usable beyond the printed braces.
  EXPECT_NE(w.find("    if (!(__h2 < 3)) {\n      break\n    }\n"), std::string::npos) << w;

  // do-while: the body runs first; the condition is tested from the second round on.
  const std::string d = hirOfFunction(src, "D");
  // __h3 marks the first round. While it is true the condition is skipped, which gives the body
  // its one guaranteed run.
  EXPECT_NE(d.find("    var __h3: bool = true\n    while (true) {\n      if (!__h3) {\n"), std::string::npos) << d;
  EXPECT_NE(d.find("      __h3 = false\n"), std::string::npos) << d;
  // The test stands above the body in the text although it takes effect later. In D the first
  // round sets i to 1, then the second finds 1 > 5 false and leaves before the body runs again.
  EXPECT_LT(d.find("if (!(__h2 > 5))"), d.find("i = (i + 1)")) << d;

  // for: the step runs at the top of every round but the first, so continue reaches it.
  const std::string f = hirOfFunction(src, "F");
  // Only the initialiser stays in the header; the condition and the step both move into the body,
  // with the step behind the first-round flag.
  EXPECT_NE(f.find("for (var j: int<32> = 0; ; ) {\n      if (!__h3) {\n"), std::string::npos) << f;
  EXPECT_NE(f.find("        j = (j + __h2)\n"), std::string::npos) << f;
  // The condition comes after the step, so it sees the new value: from j = 2 the step gives 3, and
  // 3 < 3 fails before the body runs.
  EXPECT_NE(f.find("      if (!(j < 3)) {\n        break\n"), std::string::npos) << f;
}

TEST(Lowering, ShortCircuitKeepsRightOperandStatementsBehindTheLeftOperand) {
  const char* src = R"(
void Main() {
  option<int> o = None;
  int i = 1;
  bool a = i > 0 && (o ?? 2) > 1;
  bool b = i > 0 || (o ?? 2) > 1;
  println(a);
  println(b);
}
)";
  const std::string text = hirOfFunction(src, "Main");
  // The result is __h3 although it is declared first: the right operand's temporaries take __h1
  // and __h2 before the result gets its number.
  EXPECT_NE(text.find("    var __h3: bool = (i > 0)\n    if (__h3) {\n      {\n        var __h1: option<int<32>> = o\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("      __h3 = (__h2 > 1)\n"), std::string::npos) << text;
  // For || the guard is negated, so the right side runs only when the left is false. With i = 1 it
  // is skipped here, while the && above does evaluate its right side.
  EXPECT_NE(text.find("    var __h6: bool = (i > 0)\n    if (!__h6) {\n"), std::string::npos) << text;
  // Without statements on the right the operator stays a plain binary node.
  const char* plain = "void Main() { int i = 1; bool a = i > 0 && i < 9; println(a); }";
  EXPECT_NE(hirOfFunction(plain, "Main").find("var a: bool = ((i > 0) && (i < 9))"), std::string::npos);
}

// A return in a function with an ensure clause stores its value in result, asserts the condition
// and then returns that variable. The lambda in the body has its own result, such as -99 for y =
// 1, which must not be held to the condition of Pos.
TEST(Lowering, ReturnChecksPostconditionsButLambdaReturnsDoNot) {
  const char* src = R"(
int Pos(int x) ensure result > 0 {
  var f = (int y) => { return y - 100; };
  return x + 1;
}
void Main() { println(Pos(1)); }
)";
  auto c = test::compileSource(src, false);
  ASSERT_TRUE(c->error.empty()) << c->error;
  const HirFunction* pos = nullptr;
  for (const auto& f : c->semantic->hir.functions) {
    if (f.name == "Pos") pos = &f;
  }
  // The pointer refers to an element of the program's function list, so c has to stay alive for as
  // long as pos is used.
  ASSERT_NE(pos, nullptr);
  const std::string body = hirBlockToString(pos->body.get(), 0);
  EXPECT_NE(body.find("  {\n    var result: int<32> = (x + 1)\n    assert((result > 0))\n    return result\n  }\n"),
            std::string::npos)
      << body;
  // The lambda's own return is a plain return.
  const auto& decl = static_cast<const HirVarDecl&>(*pos->body->stmts[0]);
  // The kind is checked with ASSERT because the static_cast below is valid only for a lambda node.
  ASSERT_EQ(decl.init->kind, HirExprKind::Lambda);
  const auto& lambda = static_cast<const HirLambda&>(*decl.init);
  // Exactly one statement means that no result variable and no assert were put around the lambda's
  // return.
  ASSERT_EQ(lambda.body->stmts.size(), 1u);
  EXPECT_EQ(hirStmtToString(lambda.body->stmts[0].get(), 0), "return (y - 100)\n");
}

// Each destructuring stores the tuple in a hidden variable and reads the parts from it by offset.
// Both stand in the same block, so the second hidden variable needs a name of its own.
TEST(Lowering, DestructuringsReadEightByteSlotsAndNeverShareATemporary) {
  const char* src = R"(
(int, int) Pair() { return (1, 2); }
void Main() {
  var (a, b) = Pair();
  var (c, d) = Pair();
  println(a + b + c + d);
}
)";
  auto c = test::compileSource(src, false);
  ASSERT_TRUE(c->error.empty()) << c->error;
  // Functions keep their source order, so Main, declared last, is at the back; the name check
  // guards that assumption.
  const HirFunction& main = c->semantic->hir.functions.back();
  ASSERT_EQ(main.name, "Main");
  std::vector<std::string> names;
  std::vector<int64_t> offsets;
  for (const auto& s : main.body->stmts) {
    if (s->kind != HirStmtKind::VarDecl) continue;
    const auto& d = static_cast<const HirVarDecl&>(*s);
    names.push_back(d.name);
    // The hidden tuple variables are initialised from the call and not from a member, so six
    // declarations yield only four offsets.
    if (d.init && d.init->kind == HirExprKind::Member) {
      offsets.push_back(static_cast<const HirMember&>(*d.init).fieldOffset);
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"__dtup", "a", "b", "__dtup2", "c", "d"}));
  // The second part lies at 8 and not at 4, although int has 32 bits, because every tuple slot
  // takes eight bytes.
  EXPECT_EQ(offsets, (std::vector<int64_t>{0, 8, 0, 8}));
}

// After lowering, a call carries its complete argument list: the receiver comes first and omitted
// parameters are filled from their defaults, so acc.Add(1) becomes a call with acc, 1 and 5.
TEST(Lowering, CallsGetReceiverDefaultsAndCallKinds) {
  const char* src = R"(
class Acc {
  int Add(int a, int b = 5) { return a + b; }
  int Twice(int a) { return this.Add(a, a); }
}
int Free(int v, string s = "dflt") { return v; }
void Main() {
  Acc acc = new Acc();
  println(acc.Add(1));
  println(Free(1));
  list<int> xs = new list<int>();
  xs.Add(4);
  println(clock_ns());
}
)";
  const std::string text = hirOfFunction(src, "Main");
  // A method is called by its qualified name, while the free function below keeps its bare one.
  EXPECT_NE(text.find("print(main.Acc.Add(acc, 1, 5), \"\\n\")"), std::string::npos) << text;
  EXPECT_NE(text.find("print(Free(1, \"dflt\"), \"\\n\")"), std::string::npos) << text;
  EXPECT_NE(text.find("list_add(xs, 4)"), std::string::npos) << text;
  EXPECT_NE(text.find("print(clock_ns(), \"\\n\")"), std::string::npos) << text;
  // Inside a method the receiver is this, passed explicitly like any other argument.
  EXPECT_NE(hirOfFunction(src, "Twice").find("return main.Acc.Add(this, a, a)"), std::string::npos);
}

// A match keeps its subject in __h1, a matched flag in __h2 and its value in __h3. For x = 3 the
// first arm fails, the range 2..5 (both ends included) stores 20 and sets the flag, and the
// remaining arms and the failure call are skipped.
TEST(Lowering, MatchCompilesToGuardedChainWithFailureCall) {
  const char* src = R"(
int Main2(int x) { return match (x) { 1 => 10, 2..5 => 20, _ => 30 }; }
void Main() { println(Main2(3)); }
)";
  // The failure call is emitted even though the _ arm accepts everything and so always sets the
  // flag first. The final return reads __h3 outside the block that declares it.
  EXPECT_EQ(hirOfFunction(src, "Main2"),
            "fn Main2(x: int<32>) -> int<32> {\n"
            "  {\n"
            "    var __h1: int<32> = x\n"
            "    var __h2: bool = false\n"
            "    var __h3: int<0> = 0\n"
            "    if (!__h2) {\n"
            "      if ((__h1 == 1)) {\n"
            "        __h3 = 10\n"
            "        __h2 = true\n"
            "      }\n"
            "    }\n"
            "    if (!__h2) {\n"
            "      if (((__h1 >= 2) && (__h1 <= 5))) {\n"
            "        __h3 = 20\n"
            "        __h2 = true\n"
            "      }\n"
            "    }\n"
            "    if (!__h2) {\n"
            "      {\n"
            "        __h3 = 30\n"
            "        __h2 = true\n"
            "      }\n"
            "    }\n"
            "    if (!__h2) {\n"
            "      kvor_match_fail(2)\n"
            "    }\n"
            "  }\n"
            "  return __h3\n"
            "}\n");
}

// Payload values are read from eight-byte words behind the tag, in the order of declaration: w at
// offset 8 and h at 16. Rect is the second variant and has tag 1, so tags count from 0.
TEST(Lowering, PayloadVariantPatternBindsPayloadWordsInOrder) {
  const char* src = R"(
enum Shape { Circle(int r), Rect(int w, int h) }
int Area(Shape s) { return match (s) { Circle(r) => r * r, Rect(w, h) => w * h }; }
void Main() { println(Area(Shape.Rect(2, 3))); }
)";
  const std::string text = hirOfFunction(src, "Area");
  EXPECT_NE(text.find("      if ((tag(__h1) == 1)) {\n        {\n          var w: int<32> = *(__h1 + 8)\n          {\n"
                      "            var h: int<32> = *(__h1 + 16)\n"),
            std::string::npos)
      << text;
  EXPECT_NE(hirOfFunction(src, "Main").find("Area(main.Shape.Rect(2, 3))"), std::string::npos);
}

// Each operand is stored in a temporary first, so it is evaluated once even though it is both
// tested and used. With p null the program prints 0 and "anon".
TEST(Lowering, NullSafeAndCoalescingOperatorsTestBeforeUse) {
  const char* src = R"(
class P { int age; string name; }
void Main() {
  P p = null;
  var a = p?.age;
  string n = p?.name;
  string m = n ?? "anon";
  println(a ?? 0);
  println(m);
}
)";
  const std::string text = hirOfFunction(src, "Main", false);
  // An int has no null of its own, so p?.age yields an option: Some with the field, or None when p
  // is null.
  EXPECT_NE(text.find("    var __h1: class main.P = p\n    var __h2: option<int<32>> = null\n"
                      "    if ((__h1 != null)) {\n      __h2 = Some(__h1.age)\n    }\n    else {\n      __h2 = None\n"),
            std::string::npos)
      << text;
  // A string can be null itself, so p?.name needs no option around it and gives plain null.
  EXPECT_NE(text.find("      __h4 = __h3.name\n    }\n    else {\n      __h4 = null\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    if ((__h5 == null)) {\n      __h6 = \"anon\"\n    }\n    else {\n      __h6 = __h5\n"),
            std::string::npos)
      << text;
}

// Covers a method, a free function, an extern and Main in one program, to show that each appears
// exactly once and in source order.
TEST(Lowering, FunctionsAreLoweredOnceWithTemporariesNumberedPerFunction) {
  const char* src = R"(
class A { int M(int x) { return x > 0 ? 1 : 2; } }
int F(int x) { return x > 0 ? 1 : 2; }
extern "m" int abs(int v);
void Main() { println(F(1)); }
)";
  auto c = test::compileSource(src, false);
  ASSERT_TRUE(c->error.empty()) << c->error;
  std::vector<std::string> names;
  for (const auto& f : c->semantic->hir.functions) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"M", "F", "abs", "Main"}));
  // Index 2 is abs: an extern has an entry but no body, so code that walks the functions must
  // check for null.
  EXPECT_EQ(c->semantic->hir.functions[2].body, nullptr);
  EXPECT_EQ(c->semantic->hir.loweredNames.count("Main"), 1u);
  const std::string m = hirBlockToString(c->semantic->hir.functions[0].body.get(), 0);
  const std::string f = hirBlockToString(c->semantic->hir.functions[1].body.get(), 0);
  // M and F both start at __h1, so the numbering of one function does not depend on those lowered
  // before it.
  EXPECT_NE(m.find("var __h1: int<0> = 0"), std::string::npos) << m;
  EXPECT_NE(f.find("var __h1: int<0> = 0"), std::string::npos) << f;
}

// Templates are never checked, so their nodes carry no annotations; lowering them must
// still give a complete tree.
TEST(Lowering, UncheckedGenericTemplatesLowerDefensively) {
  const char* src = R"(
T First<T>(list<T> xs) {
  foreach (var x in xs) { return x; }
  var p = xs?[0];
  var q = p?.Name;
  switch (xs.Length) { case 1: if (true) { break; } return xs[0]; }
  return match (xs) { [h, ..rest] => h, Some(v) => v, Foo(x: 1) => x, _ => xs[0] };
}
class Holder<T> { T item; T Get() { return this.item ?? this.item; } }
void Main() { println(1); }
)";
  auto c = test::compileSource(src, true);
  ASSERT_TRUE(c->error.empty()) << c->error;
  std::vector<std::string> names;
  for (const auto& f : c->semantic->hir.functions) {
    names.push_back(f.name);
    ASSERT_NE(f.body, nullptr) << f.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"First", "Get", "Main"}));
  EXPECT_NE(dumpHir(c->semantic->hir).find("kvor_match_fail("), std::string::npos);
  // Running the result through MIR and SSA shows that the later stages can also digest a tree
  // lowered without type information.
  EXPECT_FALSE(printMir(buildSsa(buildMir(c->semantic->hir))).empty());
}

// Checks two node helpers directly, without compiling any source. A temporary of a scalar type is
// marked as a temp slot, whereas one of an array type is not.
TEST(NodeConstruction, TempDeclsAndAccessPathCopies) {
  EXPECT_TRUE(makeTempDecl("t", Type(TypeKind::Int, 64), nullptr)->isTempSlot);
  Type arr(TypeKind::Array);
  arr.count = 4;
  EXPECT_FALSE(makeTempDecl("t", arr, nullptr)->isTempSlot);

  auto load = std::make_unique<HirLoadAt>();
  load->base = makeVar("s", Type(TypeKind::Option));
  load->offset = 8;
  load->type = Type(TypeKind::Int, 32);
  HirExprPtr copy = cloneAccessPath(*load);
  EXPECT_EQ(hirExprToString(copy.get()), "*(s + 8)");
  EXPECT_EQ(copy->type, Type(TypeKind::Int, 32));
  // An addition is not an access path, so the copy is a null literal that keeps only the type.
  // Callers must not expect an arbitrary expression to be duplicated.
  auto bin = makeBinary(BinaryOp::Add, makeIntLit(1, int64Type()), makeIntLit(2, int64Type()), int64Type());
  HirExprPtr other = cloneAccessPath(*bin);
  EXPECT_EQ(other->kind, HirExprKind::NullLit);
  EXPECT_EQ(other->type, int64Type());
}

// A build that reads only the HIR lets the lowering destroy each syntax-tree body: the
// HIR is the same as with the tree kept (generic instances, methods, lambdas and tasks
// included), and exactly the bodies that were lowered are gone.
TEST(Lowering, ReleasedSyntaxBodiesLeaveTheSameHir) {
  const char* src = R"(
class Counter {
  int n;
  void Bump(int by) { n = n + by; }
}
T Pick<T>(T a, T b) { return b; }
int Twice(int x) {
  var f = (int y) => y * 2;
  return f(x);
}
extern int abs(int v);
void Main() {
  Counter c = new Counter();
  c.Bump(Pick<int>(1, Twice(3)));
  int n = 5;
  var t = spawn { return n + 1; };
  println(await t);
  println(abs(-4));
}
)";
  // The same source is compiled twice and differs only in what happens to the syntax tree, so any
  // difference in the dumps comes from releasing bodies too early.
  auto kept = test::compileSource(src, true, LoweredSyntax::Keep);
  auto released = test::compileSource(src, true, LoweredSyntax::Release);
  ASSERT_EQ(kept->error, "");
  ASSERT_EQ(released->error, "");
  EXPECT_EQ(dumpHir(released->semantic->hir), dumpHir(kept->semantic->hir));
  size_t lowered = 0;
  for (const HirFunction& f : released->semantic->hir.functions) {
    if (f.decl == nullptr) continue;
    SCOPED_TRACE(f.name);
    if (f.body == nullptr) continue;  // extern: neither tree has a body
    EXPECT_EQ(f.decl->body, nullptr);
    ++lowered;
  }
  // Without this count the loop would also pass if it had skipped every function.
  EXPECT_GE(lowered, 4u);  // Bump, Pick<int>, Twice, Main at least
  // The control case: with Keep the bodies must still be there, otherwise both compilations would
  // have released them and the comparison would prove nothing.
  for (const HirFunction& f : kept->semantic->hir.functions) {
    if (f.decl != nullptr && f.body != nullptr) {
      EXPECT_NE(f.decl->body, nullptr) << f.name;
    }
  }
}

// A statement kind the lowering does not know is a broken invariant: it stops the
// compiler with the file and line, instead of dropping the statement.
TEST(LoweringDeathTest, UnknownStatementKindStopsInsteadOfDroppingIt) {
  // The threadsafe style runs the test binary anew for the child process instead of only forking,
  // which is slower but does not depend on the state of other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  HirProgram program;
  HirLowering lowering(program, nullptr);
  BreakStmt stmt;
  // Overwriting the kind of an ordinary statement gives a value that no branch of the lowering
  // handles.
  stmt.kind = 99;
  // The pattern accepts any line number, so edits to the lowering source do not break the test,
  // but the file name and the message must match.
  EXPECT_DEATH(lowering.lowerStmt(stmt), "internal error: .*lower_stmts\\.cpp:[0-9]+: statement kind without a lowering");
}

}  // namespace
}  // namespace kvor
