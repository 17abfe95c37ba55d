// Which method calls go through the vtable, as both back ends read it.
#include "middle/virtual_dispatch.h"

#include <gtest/gtest.h>

#include "unit/middle/middle_test_support.h"

namespace kvor {
namespace {

// Shape::Area is both overridden by Square and declared by IShape, while Inc exists in Counter
// alone. Sum is declared by the struct Point and by the classes Tally and Score, so its slot is
// shared by two classes even without the struct. Shape spells out a constructor because the second
// test asserts that its constructor list is not empty.
const char* const kProgram =
    "interface IShape { double Area(); }\n"
    "class Shape : IShape { Shape() {} double Area() { return 0.0; } }\n"
    "class Square : Shape { double Area() { return 4.0; } }\n"
    "class Counter { int count; void Inc() { count = count + 1; } }\n"
    "struct Point { int x; int Sum() { return x; } }\n"
    "class Tally { int n; int Sum() { return n; } }\n"
    "class Score { int n; int Sum() { return n; } }\n"
    "void Main() { Shape s = new Square(); println(s.Area()); }\n";

// The key of a class the program declares (qualified by the analyser).
std::string classKey(const Semantic& semantic, const std::string& className) {
  // Matches on the declared name, since the map key is qualified. If nothing matches, the plain
  // name comes back and the later lookup with at() fails on it.
  for (const auto& [key, info] : semantic.classes) {
    if (info.decl != nullptr && info.decl->name == className) return key;
  }
  return className;
}

Type classType(const Semantic& semantic, const std::string& className) {
  return Type::makeClass(classKey(semantic, className));
}

// Gives nullptr when the class has no method of that name, so callers assert on the result before
// dereferencing it.
FunctionDecl* method(const Semantic& semantic, const std::string& className, const std::string& name) {
  for (FunctionDecl* m : semantic.classes.at(classKey(semantic, className)).methods) {
    if (m->name == name) return m;
  }
  return nullptr;
}

TEST(VirtualDispatch, OverriddenAndInterfaceMethodsGoThroughTheirSlot) {
  auto c = test::compileSource(kProgram);
  ASSERT_EQ(c->error, "");
  const Semantic& s = *c->semantic;
  FunctionDecl* area = method(s, "Shape", "Area");
  ASSERT_NE(area, nullptr);
  const int32_t slot = s.methodSlot("Area", 0);
  // Without this check a slot of -1, the answer for a direct call, could make the comparisons
  // below pass for the wrong reason.
  ASSERT_GE(slot, 0);
  EXPECT_EQ(virtualDispatchSlot(s, *area, classType(s, "Shape"), false), slot);
  // The same declaration is asked for again with the interface as the receiver type, and must give
  // the same slot number.
  EXPECT_EQ(virtualDispatchSlot(s, *area, classType(s, "IShape"), false), slot);
  EXPECT_EQ(virtualDispatchSlot(s, *area, classType(s, "Shape"), true), -1);  // base.Area()
}

TEST(VirtualDispatch, MethodsOfOneClassStructsAndConstructorsAreCalledDirectly) {
  auto c = test::compileSource(kProgram);
  ASSERT_EQ(c->error, "");
  const Semantic& s = *c->semantic;
  FunctionDecl* inc = method(s, "Counter", "Inc");
  FunctionDecl* sum = method(s, "Point", "Sum");
  ASSERT_NE(inc, nullptr);
  ASSERT_NE(sum, nullptr);
  EXPECT_EQ(virtualDispatchSlot(s, *inc, classType(s, "Counter"), false), -1);
  // Two classes make the slot of Sum virtual, but a value struct has no vtable.
  ASSERT_TRUE(s.isVirtualSlot(s.methodSlot("Sum", 0)));
  EXPECT_EQ(virtualDispatchSlot(s, *sum, classType(s, "Point"), false), -1);
  ASSERT_FALSE(s.classes.at(classKey(s, "Shape")).constructors.empty());
  // Shape has a virtual method, yet its constructor must still be called directly.
  const FunctionDecl* constructor = s.classes.at(classKey(s, "Shape")).constructors[0];
  EXPECT_EQ(virtualDispatchSlot(s, *constructor, classType(s, "Shape"), false), -1);
}

}  // namespace
}  // namespace kvor
