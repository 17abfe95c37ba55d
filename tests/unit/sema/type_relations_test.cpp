// Type relations: the assignability rule table, subclassing and interfaces, sendability,
// numeric promotion and substitution.
#include "sema_test_support.h"

namespace kvor {
namespace {

using sematest::run;

// Shorthand for a type without parts. Leaving out the width means 64 bits, so T(TypeKind::Float)
// is the double-width float; narrower types must pass their width.
Type T(int32_t kind, int32_t bits = 64) { return Type(kind, bits); }
// Builds a type with one inner type, such as list, option or task. A task built with T alone has
// no elem and stands for task<void> in the table.
Type withElem(int32_t kind, const Type& elem) {
  Type t(kind, 64);
  t.elem = makeSharedType(elem);
  return t;
}
// Names must be written as the checker stores them, with the module prefix, as in 'main.Dog'.
Type cls(const std::string& name) { return Type::makeClass(name); }
// A function without a result leaves elem unset instead of pointing it at a Void type; the row
// 'func returning vs not' depends on that difference.
Type fn(const std::optional<Type>& ret, std::vector<Type> params) {
  Type t(TypeKind::Function, 64);
  if (ret) t.elem = makeSharedType(*ret);
  t.args = std::move(params);
  return t;
}
// The success type goes in elem and the error type in second.
Type result(const Type& ok, const Type& err) {
  Type t(TypeKind::Result, 64);
  t.elem = makeSharedType(ok);
  t.second = makeSharedType(err);
  return t;
}
// Members go in elems, not in args, which holds function parameters and generic arguments.
Type tuple(std::vector<Type> members) {
  Type t(TypeKind::Tuple, 64);
  t.elems = std::move(members);
  return t;
}
// Takes the type by value, so the caller's type keeps its own policy.
Type withPolicy(Type t, int32_t policy) {
  t.policy = policy;
  return t;
}

// SubSq reaches IShape only through its base Sq, SS implements it as a struct, and Plain has no
// relation to it, so each gives a different answer for the same interface target.
const char* kHierarchy = R"(
class Animal { }
class Dog : Animal { }
interface IShape { int Area(); }
class Sq : IShape { int Area() { return 1; } }
class SubSq : Sq { }
struct SS : IShape { int Area() { return 2; } }
class Plain { }
)";

TEST(TypeRelations, AssignabilityRuleTable) {
  auto a = run(kHierarchy);
  // ASSERT ends the test on a mismatch, before a.sema is dereferenced below.
  ASSERT_EQ(a.error, "");
  const Checker& s = *a.sema;
  // An integer literal whose width is still open is an Int with 0 bits. That lets it fit int8,
  // u64, float and enum alike, though not bool.
  const Type untyped = T(TypeKind::Int, 0);
  // The null literal is represented by the Void type, so the 'void <- void' row and the null rows
  // pass the same source type.
  const Type nullType = T(TypeKind::Void);
  // Target comes before source, as in the arguments of isAssignable. Both are plain Types, so a
  // swapped row compiles and tests the opposite direction.
  struct Case {
    const char* what;
    Type target;
    Type source;
    bool expected;
  };
  // Numeric rows look at signedness as well as width: u64 refuses int32 although it is wider,
  // while int32 takes u32 at equal width. A float takes any integer shown, even int64 into
  // float32. Option, result and tuple convert member by member, but list<float> refuses list<int>.
  // Function parameters run the other way round: a function taking Animal can stand in for one
  // taking Dog.
  const Case cases[] = {
      {"void <- void", T(TypeKind::Void), T(TypeKind::Void), true},
      {"void <- int", T(TypeKind::Void), T(TypeKind::Int), false},
      {"string <- null", T(TypeKind::String), nullType, true},
      {"ptr <- null", T(TypeKind::Ptr), nullType, true},
      {"class <- null", cls("main.Dog"), nullType, true},
      {"list <- null", withElem(TypeKind::List, T(TypeKind::Int)), nullType, true},
      {"func <- null", fn(std::nullopt, {}), nullType, true},
      {"option <- null", withElem(TypeKind::Option, T(TypeKind::Int)), nullType, false},
      {"int <- null", T(TypeKind::Int), nullType, false},
      {"enum <- null", T(TypeKind::Enum), nullType, false},
      {"int8 <- literal", T(TypeKind::Int, 8), untyped, true},
      {"u64 <- literal", T(TypeKind::UInt, 64), untyped, true},
      {"float <- literal", T(TypeKind::Float, 32), untyped, true},
      {"ptr <- literal", T(TypeKind::Ptr), untyped, true},
      {"enum <- literal", T(TypeKind::Enum), untyped, true},
      {"bool <- literal", T(TypeKind::Bool, 8), untyped, false},
      {"int32 <- int64", T(TypeKind::Int, 32), T(TypeKind::Int, 64), false},
      {"int64 <- int32", T(TypeKind::Int, 64), T(TypeKind::Int, 32), true},
      {"float32 <- int64", T(TypeKind::Float, 32), T(TypeKind::Int, 64), true},
      {"u64 <- int32", T(TypeKind::UInt, 64), T(TypeKind::Int, 32), false},
      {"int32 <- u32", T(TypeKind::Int, 32), T(TypeKind::UInt, 32), true},
      {"u64 <- u32", T(TypeKind::UInt, 64), T(TypeKind::UInt, 32), true},
      {"int <- float", T(TypeKind::Int, 64), T(TypeKind::Float, 32), false},
      {"float32 <- float64", T(TypeKind::Float, 32), T(TypeKind::Float, 64), false},
      {"int64 <- ptr", T(TypeKind::Int, 64), T(TypeKind::Ptr), true},
      {"u64 <- ptr", T(TypeKind::UInt, 64), T(TypeKind::Ptr), true},
      {"int32 <- ptr", T(TypeKind::Int, 32), T(TypeKind::Ptr), false},
      {"ptr <- string", T(TypeKind::Ptr), T(TypeKind::String), true},
      {"bool16 <- bool", T(TypeKind::Bool, 16), T(TypeKind::Bool, 8), true},
      {"list<float> <- list<int>", withElem(TypeKind::List, T(TypeKind::Float)),
       withElem(TypeKind::List, T(TypeKind::Int)), false},
      {"option<i64> <- option<i32>", withElem(TypeKind::Option, T(TypeKind::Int, 64)),
       withElem(TypeKind::Option, T(TypeKind::Int, 32)), true},
      {"result", result(T(TypeKind::Int, 64), T(TypeKind::String)), result(T(TypeKind::Int, 32), T(TypeKind::String)),
       true},
      {"result err mismatch", result(T(TypeKind::Int), T(TypeKind::String)), result(T(TypeKind::Int), T(TypeKind::Int)),
       false},
      {"tuple widening", tuple({T(TypeKind::Int, 64), T(TypeKind::String)}),
       tuple({T(TypeKind::Int, 32), T(TypeKind::String)}), true},
      {"tuple arity", tuple({T(TypeKind::Int)}), tuple({T(TypeKind::Int), T(TypeKind::Int)}), false},
      {"task<void> <- task<int>", T(TypeKind::Task), withElem(TypeKind::Task, T(TypeKind::Int)), false},
      {"task<int> <- task<void>", withElem(TypeKind::Task, T(TypeKind::Int)), T(TypeKind::Task), false},
      {"base <- derived", cls("main.Animal"), cls("main.Dog"), true},
      {"derived <- base", cls("main.Dog"), cls("main.Animal"), false},
      {"interface <- implementing class", cls("main.IShape"), cls("main.Sq"), true},
      {"interface <- inheriting class", cls("main.IShape"), cls("main.SubSq"), true},
      {"interface <- struct", cls("main.IShape"), cls("main.SS"), false},
      {"interface <- unrelated", cls("main.IShape"), cls("main.Plain"), false},
      {"class <- int", cls("main.Dog"), T(TypeKind::Int), false},
      {"func(Dog) <- func(Animal)", fn(std::nullopt, {cls("main.Dog")}), fn(std::nullopt, {cls("main.Animal")}),
       true},
      {"func(Animal) <- func(Dog)", fn(std::nullopt, {cls("main.Animal")}), fn(std::nullopt, {cls("main.Dog")}),
       false},
      {"func returning vs not", fn(T(TypeKind::Int), {}), fn(std::nullopt, {}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(s.isAssignable(c.target, c.source), c.expected) << c.what;
}

TEST(TypeRelations, GenericInterfaceVariance) {
  // Use does nothing; its parameters name the six instantiations that the checks below ask about.
  auto a = run(R"(
class Animal { }
class Dog : Animal { }
interface Source<out T> { T Get(); }
interface Sink<in T> { void Put(T x); }
interface Box<T> { T Get(); }
class DogSource : Source<Dog> { Dog Get() { return null; } }
void Use(Source<Animal> s, Source<Dog> d, Sink<Animal> ka, Sink<Dog> kd, Box<Animal> ba, Box<Dog> bd) { }
)");
  ASSERT_EQ(a.error, "");
  const Checker& s = *a.sema;
  // Builds the class type of an instantiation from its generated name, adding the 'main.' prefix
  // to both the template and the argument.
  auto inst = [&](const std::string& templ, const std::string& arg) {
    return cls(s.genericInstanceName("main." + templ, {cls("main." + arg)}));
  };
  EXPECT_TRUE(s.isAssignable(inst("Source", "Animal"), inst("Source", "Dog")));
  EXPECT_FALSE(s.isAssignable(inst("Source", "Dog"), inst("Source", "Animal")));
  // With 'in' the direction flips: a sink that takes any Animal can also take every Dog.
  EXPECT_TRUE(s.isAssignable(inst("Sink", "Dog"), inst("Sink", "Animal")));
  EXPECT_FALSE(s.isAssignable(inst("Sink", "Animal"), inst("Sink", "Dog")));
  // Box returns T just as Source does, but without 'out' it stays invariant; variance is declared,
  // not inferred from use.
  EXPECT_FALSE(s.isAssignable(inst("Box", "Animal"), inst("Box", "Dog")));
  // A class listing Source<Dog> implements Source<Animal> through covariance.
  EXPECT_TRUE(s.isAssignable(inst("Source", "Animal"), cls("main.DogSource")));
  EXPECT_TRUE(s.implementsInterface("main.DogSource", inst("Source", "Dog").name));
  // The bare template name is not an interface the class implements; only an instantiation is.
  EXPECT_FALSE(s.implementsInterface("main.DogSource", "main.Source"));
}

TEST(TypeRelations, PromoteNumeric) {
  Program program;
  // The table uses built-in kinds only, so an empty program is enough and no source is checked.
  Checker s(program, "t.kvor");
  struct Case {
    const char* what;
    Type left;
    Type right;
    Type expected;
    // Kept apart from expected, whose types are built without a policy: the Promote and Wrap rows
    // can both pass only if Type equality ignores the policy.
    int32_t policy;
  };
  // The left operand decides more than the right. Its policy is the one carried over: i16 Wrap +
  // i32 gives i32 with Wrap, but Promote on the right is dropped. Promote on the left also widens
  // the result to 64 bits, so i8 + i16 gives i64. On equal widths the left type stays, and an
  // operand that isn't numeric yields to the other, or to i64 when neither is.
  const Case cases[] = {
      {"i32 + f32", T(TypeKind::Int, 32), T(TypeKind::Float, 32), T(TypeKind::Float, 32), 0},
      {"i64 + f32", T(TypeKind::Int, 64), T(TypeKind::Float, 32), T(TypeKind::Float, 32), 0},
      {"i8 promote + i16", withPolicy(T(TypeKind::Int, 8), OverflowPolicy::Promote), T(TypeKind::Int, 16),
       T(TypeKind::Int, 64), OverflowPolicy::Promote},
      {"i16 + i8 promote", T(TypeKind::Int, 16), withPolicy(T(TypeKind::Int, 8), OverflowPolicy::Promote),
       T(TypeKind::Int, 16), 0},
      {"i16 wrap + i32", withPolicy(T(TypeKind::Int, 16), OverflowPolicy::Wrap), T(TypeKind::Int, 32),
       T(TypeKind::Int, 32), OverflowPolicy::Wrap},
      {"literal + literal", T(TypeKind::Int, 0), T(TypeKind::Int, 0), T(TypeKind::Int, 0), 0},
      {"u32 + i32 tie keeps left", T(TypeKind::UInt, 32), T(TypeKind::Int, 32), T(TypeKind::UInt, 32), 0},
      {"string + i32", T(TypeKind::String), T(TypeKind::Int, 32), T(TypeKind::Int, 32), 0},
      {"string + bool", T(TypeKind::String), T(TypeKind::Bool, 8), T(TypeKind::Int, 64), 0},
  };
  for (const Case& c : cases) {
    Type r = s.promoteNumeric(c.left, c.right);
    EXPECT_EQ(r, c.expected) << c.what;
    EXPECT_EQ(r.policy, c.policy) << c.what;
  }
}

TEST(TypeRelations, SubstituteType) {
  std::map<std::string, Type> bindings{{"T", T(TypeKind::Int, 32)}};
  Type param(TypeKind::TypeParam, 64);
  param.name = "T";
  Type map(TypeKind::Map, 64);
  map.elem = makeSharedType(param);
  // The parameter fills both slots, so a substitution that skipped second would fail the
  // comparison.
  map.second = makeSharedType(param);
  Type mapOfInt(TypeKind::Map, 64);
  mapOfInt.elem = makeSharedType(T(TypeKind::Int, 32));
  mapOfInt.second = mapOfInt.elem;
  EXPECT_EQ(substituteType(map, bindings), mapOfInt);
  // func<bool, T> and (T, string) are substituted in every part.
  Type pred(TypeKind::Function, 64);
  pred.elem = makeSharedType(T(TypeKind::Bool, 8));
  pred.args = {param};
  // The copy keeps the bool result, so the comparison also shows that a part without a parameter
  // comes through unchanged.
  Type predOfInt = pred;
  predOfInt.args = {T(TypeKind::Int, 32)};
  EXPECT_EQ(substituteType(pred, bindings), predOfInt);
  Type tuple(TypeKind::Tuple, 64);
  tuple.elems = {param, T(TypeKind::String, 64)};
  EXPECT_EQ(substituteType(tuple, bindings).elems[0], T(TypeKind::Int, 32));
  EXPECT_EQ(substituteType(withElem(TypeKind::List, param), bindings), withElem(TypeKind::List, T(TypeKind::Int, 32)));
  // A class type whose whole name equals a binding is replaced as well, which covers a parameter
  // that was parsed as a class name. The qualified 'main.T' is a real class and must stay as it
  // is.
  EXPECT_EQ(substituteType(cls("T"), bindings), T(TypeKind::Int, 32));
  EXPECT_EQ(substituteType(cls("main.T"), bindings), cls("main.T"));
  Type boxOfT = cls("Box");
  boxOfT.args = {param};
  Type boxOfInt = cls("Box");
  boxOfInt.args = {T(TypeKind::Int, 32)};
  EXPECT_EQ(substituteType(boxOfT, bindings), boxOfInt);
  // A symbolic array length takes the bound constant.
  Type arr = withElem(TypeKind::Array, param);
  // A length still to be bound has count -1 and its parameter's name in countName.
  arr.count = -1;
  arr.countName = "N";
  // A constant argument travels as a type too: ConstInt with its value in count, here 8.
  Type n(TypeKind::ConstInt, 64);
  n.count = 8;
  bindings["N"] = n;
  Type sub = substituteType(arr, bindings);
  EXPECT_EQ(sub.count, 8);
  // The name has to be cleared along with setting the count, or the array would still look
  // symbolic. The same call also replaces the element type.
  EXPECT_EQ(sub.countName, "");
  EXPECT_EQ(*sub.elem, T(TypeKind::Int, 32));
}

// Msg and Plain have the same field and differ only in the derive clause, so sendability of a
// class comes from that marking and not from its contents.
TEST(TypeRelations, Sendability) {
  auto a = run(R"(
derive(Sendable) class Msg { int x; }
class Plain { int x; }
)");
  ASSERT_EQ(a.error, "") ;
  const Checker& s = *a.sema;
  EXPECT_TRUE(s.isSendable(T(TypeKind::String)));
  EXPECT_TRUE(s.isSendable(cls("main.Msg")));
  EXPECT_TRUE(s.isSendable(cls("Msg")));  // found through its qualified key
  EXPECT_FALSE(s.isSendable(cls("main.Plain")));
  EXPECT_TRUE(s.isSendable(withElem(TypeKind::List, cls("main.Msg"))));
  // A list is only as sendable as its element.
  EXPECT_FALSE(s.isSendable(withElem(TypeKind::List, cls("main.Plain"))));
  EXPECT_TRUE(s.isSendable(T(TypeKind::Option)));
  EXPECT_FALSE(s.isSendable(T(TypeKind::Ptr)));
  // Refused although its single member is a plain int.
  EXPECT_FALSE(s.isSendable(tuple({T(TypeKind::Int)})));
}

}  // namespace
}  // namespace kvor
