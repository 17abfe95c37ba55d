// Class layout: field offsets, object sizes, method slots and the slot lookups.
#include "sema_test_support.h"

namespace kvor {
namespace {

using sematest::errorText;
using sematest::run;

// The two failure values are negative and distinct, so neither can equal an expected offset, and a
// failed test shows which lookup went wrong: -100 for an unknown class and -200 for an unknown
// field.
int32_t offsetOf(const Checker& sema, const std::string& cls, const std::string& field) {
  const ClassInfo* info = sema.findClass(cls);
  if (!info) return -100;
  auto it = info->fields.find(field);
  return it == info->fields.end() ? -200 : it->second.offset;
}

TEST(ClassLayout, ClassesStartAfterTheHeaderAndStructsAtZero) {
  // The programs differ in one thing at a time: `P` and `S` have the same two fields, so the 8
  // bytes between their offsets and sizes are the class header.
  auto a = run(R"(
class P { int x; int y; }
struct S { int x; int y; }
class Empty { }
struct EmptyS { }
class Wide { int[4] arr; int<128> big; bool flag; }
)");
  ASSERT_EQ(a.error, "");
  const Checker& s = *a.sema;
  EXPECT_EQ(offsetOf(s, "main.P", "x"), 8);
  EXPECT_EQ(offsetOf(s, "main.P", "y"), 16);
  // The header takes 8 bytes and each `int` field another 8, so the size is 8 + 8 + 8 = 24.
  EXPECT_EQ(s.findClass("main.P")->size, 24);
  EXPECT_TRUE(s.findClass("main.P")->hasHeader);
  EXPECT_EQ(offsetOf(s, "main.S", "x"), 0);
  EXPECT_EQ(offsetOf(s, "main.S", "y"), 8);
  EXPECT_EQ(s.findClass("main.S")->size, 16);
  EXPECT_FALSE(s.findClass("main.S")->hasHeader);
  // An empty class is its header alone.
  EXPECT_EQ(s.findClass("main.Empty")->size, 8);
  // An empty struct also takes 8 bytes and not 0, although the struct above shows that structs
  // have no header.
  EXPECT_EQ(s.findClass("main.EmptyS")->size, 8);
  // int[4] takes 32 bytes, int<128> 16, bool 8.
  EXPECT_EQ(offsetOf(s, "main.Wide", "arr"), 8);
  // The array starts after the header at 8 and takes 32 bytes, so `big` is at 40. Its 16 bytes put
  // `flag` at 56, and the last 8 give the total of 64.
  EXPECT_EQ(offsetOf(s, "main.Wide", "big"), 40);
  EXPECT_EQ(offsetOf(s, "main.Wide", "flag"), 56);
  EXPECT_EQ(s.findClass("main.Wide")->size, 64);
}

}  // namespace
}  // namespace kvor

namespace kvor {
namespace {

using sematest::errorText;
using sematest::run;

TEST(ClassLayout, DerivedFieldsFollowTheBaseEvenWhenTheDerivedClassSortsFirst) {
  // A sorts before B and C: the whole chain is resolved before any layout is computed.
  auto a = run(R"(
class A : B { int z; }
class B : C { int y; }
class C { int x; }
struct Flat { int a; }
)");
  ASSERT_EQ(a.error, "");
  const Checker& s = *a.sema;
  // One header serves the entire chain: `x` of the root is at 8, `y` of `B` follows at 16 and `z`
  // of `A` at 24, which gives `A` a size of 32. An inherited field thus keeps its offset in the
  // derived object.
  EXPECT_EQ(s.findClass("main.C")->fields.at("x").offset, 8);
  EXPECT_EQ(s.findClass("main.B")->fields.at("y").offset, 16);
  EXPECT_EQ(s.findClass("main.A")->fields.at("z").offset, 24);
  EXPECT_EQ(s.findClass("main.A")->size, 32);
  EXPECT_EQ(s.findClass("main.A")->base, "main.B");
}

TEST(ClassLayout, DeepInheritanceNeedsNoDeepRecursion) {
  std::string source;
  const int depth = 3000;
  // The loop writes the most derived class first, from `K3000 : K2999` down to `K1 : K0`, and the
  // root comes last, so each class is declared before its base. A layout that recursed once for
  // each base would go 3000 levels deep here.
  for (int i = depth; i > 0; --i) source += "class K" + std::to_string(i) + " : K" + std::to_string(i - 1) + " { }\n";
  source += "class K0 { int x; }\n";
  auto a = run(source);
  ASSERT_EQ(a.error, "");
  // The empty classes add nothing: the size is still the 8-byte header and the one `int` of `K0`.
  EXPECT_EQ(a.sema->findClass("main.K" + std::to_string(depth))->size, 16);
  // More than 64 steps up: no longer a subclass for the type rules.
  EXPECT_TRUE(a.sema->isSubclassOf("main.K64", "main.K0"));
  // `K64` reaches `K0` in exactly 64 steps and is accepted, while `K65` needs one more. The layout
  // above has no such limit, so the two results differ for deep chains.
  EXPECT_FALSE(a.sema->isSubclassOf("main.K65", "main.K0"));
}

TEST(ClassLayout, MethodSlotsAreSharedByNameAndArity) {
  auto a = run(R"(
class Circle {
  Circle() { }
  int Area() { return 1; }
  static int Make() { return 0; }
}
class Square : Circle {
  int Area() { return 2; }
  int Area(int k) { return k; }
}
class Tri : Circle { }
struct Pt { int Area2() { return 0; } }
)");
  ASSERT_EQ(a.error, "");
  const Checker& s = *a.sema;
  // A slot belongs to a method name together with a parameter count, so `Area()` and `Area(int)`
  // get two numbers, and `Square.Area()` shares the number of `Circle.Area()`.
  int32_t area0 = s.methodSlot("Area", 0);
  int32_t area1 = s.methodSlot("Area", 1);
  ASSERT_GE(area0, 0);
  ASSERT_GE(area1, 0);
  EXPECT_NE(area0, area1);
  // The first slot is virtual because `Square` overrides the `Area()` of `Circle`. `Area(int)` has
  // a single implementation, so its slot exists but is not virtual, and a slot number that was
  // never given out answers false.
  EXPECT_TRUE(s.isVirtualSlot(area0));
  EXPECT_FALSE(s.isVirtualSlot(area1));
  EXPECT_FALSE(s.isVirtualSlot(999));
  struct Case {
    const char* name;
    uint64_t count;
  };
  // These names get no slot for different reasons: `Circle` is a constructor, `Make` is static,
  // `Area2` belongs to a struct and `Nope` does not exist.
  for (Case c : {Case{"Circle", 0}, Case{"Make", 0}, Case{"Area2", 0}, Case{"Nope", 0}}) {
    EXPECT_EQ(s.methodSlot(c.name, c.count), -1) << c.name;
  }
  // Overridden in Square, inherited by Tri.
  const FunctionDecl* own = s.methodForSlot("main.Square", area0);
  const FunctionDecl* inherited = s.methodForSlot("main.Tri", area0);
  ASSERT_NE(own, nullptr);
  ASSERT_NE(inherited, nullptr);
  // `className` on the declaration found tells which class supplies the body: `Square` has its
  // own, while `Tri` declares nothing and gets the one from `Circle`.
  EXPECT_EQ(own->className, "main.Square");
  EXPECT_EQ(inherited->className, "main.Circle");
  // The search goes from the class towards its bases and never down, so a method that `Square`
  // adds is not found from `Circle`. Callers must be ready for null, which an unknown class gives
  // too.
  EXPECT_EQ(s.methodForSlot("main.Circle", area1), nullptr);
  EXPECT_EQ(s.methodForSlot("main.Nope", area0), nullptr);
}

TEST(ClassLayout, FieldErrors) {
  struct Case {
    const char* source;
    const char* message;
  };
  // A field type can be refused for its kind alone, as with `mutex`, or for a qualifier that does
  // not suit it, as with `atomic float`. The repeated field name is an error even when both types
  // are the same.
  const Case cases[] = {
      {"class C { mutex m; }",
       "primitiva de sincronização não pode ser campo de classe: declare a variável em escopo de função "
       "(primitivas de sincronização exigem inicialização local pelo runtime)"},
      {"class C { atomic float f; }", "'atomic' é válido apenas para tipos inteiros (int, u8..u64, char)"},
      {"class C { int x; int x; }", "campo 'x' duplicado"},
  };
  for (const Case& c : cases) {
    auto a = run(c.source);
    EXPECT_EQ(errorText(a), c.message) << c.source;
  }
  // `char` and an unsigned type are accepted as atomic fields, as the list in the message above
  // promises.
  auto ok = run("class C { atomic char c; atomic u64 n; }");
  EXPECT_EQ(ok.error, "");
}

}  // namespace
}  // namespace kvor
