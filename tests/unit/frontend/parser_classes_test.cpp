// Parser: class, struct, interface and actor bodies (fields, methods, constructors,
// properties, nested enums, bases, generics) and enum bodies, with their errors.
#include <gtest/gtest.h>

#include <string>

#include "unit/frontend/parser_test_util.h"

namespace kvor {
namespace {

using test::declAt;
using test::parse;
using test::parseError;

// Parses short source strings and checks the tree that comes back for class-like bodies and enums.
// A test puts several declarations in one string, picks them by position with declAt and compares
// their fields, methods, properties and nested enums, which sit in separate lists in source order.
// Sizes are asserted with ASSERT_EQ before most indexing, so a wrong count ends the test instead
// of reading past the end of a list. The last test takes the failing path, where parseError gives
// the message text and a part of it is searched for. The tests share no state.
TEST(ParserClasses, MembersOfEveryKind) {
  auto program = parse(
      "class Shape<T> : Base, IDrawable, IList<int> {\n"
      "  private int count;\n"                           // field, visibility 1
      "  [[deprecated(\"x\")]] int old;\n"              // deprecated field
      "  atomic int counter;\n"                          // atomic field, line 4
      "  T value;\n"                                     // generic parameter field
      "  Shape(int x) { }\n"                             // constructor
      "  public static inline int area() { return 1; }\n"
      "  protected async void run() { }\n"
      "  internal string Name { get { return n; } set { n = value; } }\n"
      "  static int Total { get { return 0; } }\n"
      "  [[inline]] helper() { }\n"
      "  enum Kind { A, B }\n"
      "  T get() { return value; }\n"
      "}\n");
  auto& shape = declAt<ClassDecl>(*program, 0);
  EXPECT_EQ(shape.name, "Shape");
  // The list keeps bare names; type arguments go to baseTypeArgs, which runs parallel to it.
  // `IList<int>` therefore gives "IList" here and one argument at index 2, while `Base` gets an
  // empty entry so that the indexes still match.
  EXPECT_EQ(shape.bases, (std::vector<std::string>{"Base", "IDrawable", "IList"}));
  ASSERT_EQ(shape.baseTypeArgs.size(), 3u);
  EXPECT_TRUE(shape.baseTypeArgs[0].empty());
  EXPECT_EQ(shape.baseTypeArgs[2].size(), 1u);
  // Three bases are listed, yet baseName stays empty: parsing does not pick one of them as the
  // base class.
  EXPECT_TRUE(shape.baseName.empty());

  // Only count, old, counter and value count here. Methods, properties and the nested enum go to
  // lists of their own, so an index is a position among fields, not among members.
  ASSERT_EQ(shape.fields.size(), 4u);
  EXPECT_EQ(shape.fields[0]->visibility, Visibility::Private);
  EXPECT_FALSE(shape.fields[0]->isGlobal);
  EXPECT_TRUE(shape.fields[1]->deprecated);
  EXPECT_TRUE(shape.fields[2]->isAtomic);
  // Lines count from 1 at the `class` line, so a line added above `atomic int counter;` in the
  // source string changes this number.
  EXPECT_EQ(shape.fields[2]->line, 4);
  // Inside the body T is in scope, so the field type is a type parameter and not a class named T.
  EXPECT_EQ(shape.fields[3]->type.kind, TypeKind::TypeParam);

  ASSERT_EQ(shape.methods.size(), 5u);
  // The constructor has no list of its own: it is entry 0 of methods, recognised by a name equal
  // to the class name and marked by a flag.
  EXPECT_TRUE(shape.methods[0]->isConstructor && shape.methods[0]->isMethod);
  EXPECT_EQ(shape.methods[0]->className, "Shape");
  EXPECT_TRUE(shape.methods[1]->isStatic && shape.methods[1]->isInline);
  EXPECT_TRUE(shape.methods[2]->isAsync);
  EXPECT_EQ(shape.methods[2]->visibility, Visibility::Protected);
  // The `[[inline]]` attribute sets the same flag as the `inline` keyword on area() above.
  EXPECT_TRUE(shape.methods[3]->isInline);
  EXPECT_FALSE(shape.methods[3]->hasReturnType);
  // `get` introduces an accessor inside a property, but here, followed by '(', it is an ordinary
  // method name.
  EXPECT_EQ(shape.methods[4]->returnType.kind, TypeKind::TypeParam);

  ASSERT_EQ(shape.properties.size(), 2u);
  EXPECT_EQ(shape.properties[0]->visibility, Visibility::Internal);
  EXPECT_NE(shape.properties[0]->getter, nullptr);
  EXPECT_NE(shape.properties[0]->setter, nullptr);
  EXPECT_TRUE(shape.properties[1]->isStatic);
  // An accessor that is not written stays null, so Total, with `get` alone, can be told from Name,
  // which has both.
  EXPECT_EQ(shape.properties[1]->setter, nullptr);

  ASSERT_EQ(shape.nestedEnums.size(), 1u);
  // The nested enum's name is stored with its class in front, so Kind inside Shape becomes
  // "Shape.Kind".
  EXPECT_EQ(shape.nestedEnums[0]->name, "Shape.Kind");
}

TEST(ParserClasses, KindsBasesAndScopes) {
  auto program = parse(
      "struct P { int x; }\n"
      "interface IArea { int area(); }\n"
      "class B : { }\n"
      "class Box<T> : Base<T> { }\n"
      "class Sorted<T> where T: Comparable { T first() { return x; } }\n"
      "void free(T t) { }\n"
      "class Q : geo.shapes.Base<int>, geo.IArea { }\n");
  // Structs and interfaces come back as ClassDecl too, told apart by flags, which is why declAt
  // asks for the same type throughout.
  EXPECT_TRUE(declAt<ClassDecl>(*program, 0).isStruct);
  auto& iface = declAt<ClassDecl>(*program, 1);
  EXPECT_TRUE(iface.isInterface);
  // An interface method ends with ';' and has no body, which shows as a null pointer rather than
  // an empty block.
  EXPECT_EQ(iface.methods[0]->body, nullptr);
  // A colon with no name after it is accepted and leaves the list empty.
  EXPECT_TRUE(declAt<ClassDecl>(*program, 2).bases.empty());
  // The base list is read before the class's parameters enter scope.
  EXPECT_EQ(declAt<ClassDecl>(*program, 3).baseTypeArgs[0][0].kind, TypeKind::Class);
  auto& sorted = declAt<ClassDecl>(*program, 4);
  EXPECT_EQ(sorted.typeParams[0].constraints, (std::vector<std::string>{"Comparable"}));
  EXPECT_EQ(sorted.methods[0]->returnType.kind, TypeKind::TypeParam);
  // Out of the class, T is a plain class name again.
  EXPECT_EQ(declAt<FunctionDecl>(*program, 5).params[0]->type.kind, TypeKind::Class);
  // A base names a class or interface of another module by its qualified name.
  auto& qualified = declAt<ClassDecl>(*program, 6);
  EXPECT_EQ(qualified.bases, (std::vector<std::string>{"geo.shapes.Base", "geo.IArea"}));
  // The arguments are cut off the qualified name: `geo.shapes.Base<int>` leaves the dotted name in
  // bases and `int` here.
  EXPECT_EQ(qualified.baseTypeArgs[0].size(), 1u);
}

// Members whose type is a tuple, and methods with type parameters of their own (with
// variance marks), parse in class and interface bodies as they do at the top level.
TEST(ParserClasses, TupleMembersAndGenericMethods) {
  auto program = parse(
      "class Box<T> {\n"
      "  (int, string) both;\n"
      "  private (int, int) span = make();\n"
      "  (int, int) pair() { return (1, 2); }\n"
      "  U map<U>(U x) { return x; }\n"
      "  static void put<in V, out W>(V v) where V: Hashable { }\n"
      "  (int, T) Both { get { return both; } }\n"
      "}\n"
      "interface ISource<out T> { T next(); R fold<R>(R seed); }\n");
  // A tuple type opens three kinds of member in this class, and the token after the name settles
  // which: ';' or '=' for a field, '(' for a method, '{' for a property.
  auto& box = declAt<ClassDecl>(*program, 0);
  ASSERT_EQ(box.fields.size(), 2u);
  EXPECT_EQ(box.fields[0]->type.kind, TypeKind::Tuple);
  EXPECT_EQ(box.fields[0]->type.elems.size(), 2u);
  EXPECT_EQ(box.fields[0]->name, "both");
  EXPECT_EQ(box.fields[0]->line, 2);
  EXPECT_EQ(box.fields[1]->name, "span");
  EXPECT_EQ(box.fields[1]->visibility, Visibility::Private);
  EXPECT_TRUE(box.fields[1]->hasType);
  EXPECT_NE(box.fields[1]->init, nullptr);

  ASSERT_EQ(box.methods.size(), 3u);
  EXPECT_EQ(box.methods[0]->returnType.kind, TypeKind::Tuple);
  auto& map = *box.methods[1];
  ASSERT_EQ(map.typeParams.size(), 1u);
  EXPECT_EQ(map.typeParams[0].name, "U");
  EXPECT_TRUE(map.isMethod);
  EXPECT_FALSE(map.isConstructor);
  EXPECT_EQ(map.returnType.kind, TypeKind::Class);  // read before U is in scope
  // The parameter list is read after `<U>`, so the same U that was a class in the return type is a
  // type parameter here.
  EXPECT_EQ(map.params[0]->type.kind, TypeKind::TypeParam);
  auto& put = *box.methods[2];
  EXPECT_TRUE(put.isStatic);
  ASSERT_EQ(put.typeParams.size(), 2u);
  // `in` is stored as 2 and `out` as 1, so `<in V, out W>` gives 2, then 1.
  EXPECT_EQ(put.typeParams[0].variance, 2);
  EXPECT_EQ(put.typeParams[1].variance, 1);
  // The `where` after the parameter list is attached to the parameter it names, V at index 0.
  EXPECT_EQ(put.typeParams[0].constraints, (std::vector<std::string>{"Hashable"}));
  ASSERT_EQ(box.properties.size(), 1u);
  EXPECT_EQ(box.properties[0]->type.elems[1].kind, TypeKind::TypeParam);

  auto& source = declAt<ClassDecl>(*program, 1);
  EXPECT_EQ(source.typeParams[0].variance, 1);
  ASSERT_EQ(source.methods.size(), 2u);
  // fold's own R is kept on the method, apart from the T of the interface.
  EXPECT_EQ(source.methods[1]->typeParams.size(), 1u);
  EXPECT_EQ(source.methods[1]->body, nullptr);
}

// A member whose type is a module-qualified generic class: field, method return type and
// property; a comparison-like member still fails as before.
TEST(ParserClasses, QualifiedGenericMemberTypes) {
  auto program = parse(
      "class Holder<T> {\n"
      "  _m.k.Node<T> next;\n"
      "  geo.Map<string, list<T>> index = geo.Map<string, list<T>>();\n"
      "  _m.k.Node<T> first() { return next; }\n"
      "  a.Box<int> Boxed { get { return null; } }\n"
      "}\n");
  auto& holder = declAt<ClassDecl>(*program, 0);
  ASSERT_EQ(holder.fields.size(), 2u);
  const Type& next = holder.fields[0]->type;
  EXPECT_EQ(next.kind, TypeKind::Class);
  // The dotted parts stay together in one name and the arguments are held apart, so `_m.k.Node<T>`
  // is this name plus one argument, T.
  EXPECT_EQ(next.name, "_m.k.Node");
  ASSERT_EQ(next.args.size(), 1u);
  EXPECT_EQ(next.args[0].kind, TypeKind::TypeParam);
  EXPECT_EQ(holder.fields[0]->name, "next");
  // The source ends this type with '>>', which has to close both `list<T>` and `geo.Map`; two
  // arguments, `string` and `list<T>`, show that it did.
  EXPECT_EQ(holder.fields[1]->type.args.size(), 2u);
  ASSERT_EQ(holder.methods.size(), 1u);
  EXPECT_EQ(holder.methods[0]->returnType.name, "_m.k.Node");
  ASSERT_EQ(holder.properties.size(), 1u);
  EXPECT_EQ(holder.properties[0]->type.name, "a.Box");

  // No '>' follows `c`, so the '<' opens no type argument list and the text matches no form of
  // member.
  EXPECT_NE(parseError("class C { a.b < c; }").find("esperava membro de classe"), std::string::npos);
}

TEST(ParserClasses, Enums) {
  auto program = parse(
      "enum E { A, B = 10, C }\n"
      "enum F : u8 { A }\n"
      "enum Shape { Circle(double r), Empty(), Dot, }\n"
      "enum G { }\n");
  auto& e = declAt<EnumDecl>(*program, 0);
  ASSERT_EQ(e.variants.size(), 3u);
  // Values count up from 0, and an explicit one restarts the count: A is 0, B = 10 is 10, C
  // follows with 11.
  EXPECT_EQ(e.variants[0].value, 0);
  EXPECT_EQ(e.variants[1].value, 10);
  EXPECT_EQ(e.variants[2].value, 11);
  EXPECT_EQ(e.underlying.kind, TypeKind::Int);
  // Without a type after the name the enum is a 32-bit signed integer; `: u8` below replaces that
  // with 8 bits unsigned.
  EXPECT_EQ(e.underlying.bits, 32);
  auto& f = declAt<EnumDecl>(*program, 1);
  EXPECT_EQ(f.underlying.kind, TypeKind::UInt);
  EXPECT_EQ(f.underlying.bits, 8);
  auto& shape = declAt<EnumDecl>(*program, 2);
  // The comma after Dot does not create a fourth variant.
  ASSERT_EQ(shape.variants.size(), 3u);
  EXPECT_TRUE(shape.variants[0].hasPayload);
  ASSERT_EQ(shape.variants[0].payload.size(), 1u);
  EXPECT_EQ(shape.variants[0].payload[0].name, "r");
  // hasPayload records the parentheses, not the parameters: `Empty()` has it true with an empty
  // list, `Dot` has it false. Testing payload.empty() alone could not tell the two apart.
  EXPECT_TRUE(shape.variants[1].hasPayload);
  EXPECT_TRUE(shape.variants[1].payload.empty());
  EXPECT_FALSE(shape.variants[2].hasPayload);
  EXPECT_TRUE(declAt<EnumDecl>(*program, 3).variants.empty());
}

TEST(ParserClasses, Errors) {
  struct Case {
    const char* source;
    // Part of the error text, matched exactly, accents included. A row may leave out the position
    // and the found token, or spell them out as the empty property row does.
    const char* message;
  };
  // Where a row gives a column for a name, it is the one just after the name: in `class C { int P
  // { } }` P stands in column 15 and the message says 16. The three `static` rows vary the
  // modifiers and type but expect one message.
  const Case cases[] = {
      {"class C { C<T>(T x) { } }", "esperava membro de classe (campo, método ou construtor)"},
      {"class C { (int, int) }", "esperava membro de classe (campo, método ou construtor)"},
      {"class C { (int, string) p }", "expected ';' após campo"},
      {"class C { private static int count; }", "campo 'static' não suportado"},
      {"class C { inline static (int, int) pair; }", "campo 'static' não suportado"},
      {"class C { static atomic int hits; }", "campo 'static' não suportado"},
      {"class C { (int, string }", "expected ')' para fechar o tipo tupla"},
      {"class C { T id<T(T x) { } }", "'>' esperado para fechar parâmetros de tipo"},
      {"class C { int area(); }", "expected '{'"},
      {"class B : I<int { }", "'>' esperado para fechar 'Interface<'"},
      {"class C { int x }", "expected ';' após campo"},
      {"class C { void f() { }", "expected '}' para fechar classe"},
      {"class C { enum { } }", "expected enum aninhado"},
      {"class C { int P { } }", "t.kvor:1:16: syntax error: propriedade precisa de 'get' ou 'set' (found 'P')"},
      {"class C { int P { get { } get { } } }", "propriedade já possui 'get'"},
      {"class C { int P { set { } set { } } }", "propriedade já possui 'set'"},
      {"class C { int P { other } }", "esperava 'get' ou 'set' dentro da propriedade"},
      {"enum E : Foo { }", "tipo primitivo inválido"},
      {"enum E { A = x }", "expected valor inteiro"},
      {"enum E { A(int) }", "expected nome do parâmetro do payload"},
      {"enum E { A(int x }", "expected ')' para fechar payload"},
      {"enum E { 1 }", "expected variante do enum"},
      {"enum E { A B }", "expected '}' para fechar enum"},
      {"enum E A", "expected '{' para abrir enum"},
      {"class 1 { }", "expected nome da classe"},
      {"interface { }", "expected nome da interface"},
      {"enum { }", "expected nome do enum"},
      {"actor { }", "expected nome do actor"},
  };
  for (const Case& c : cases) {
    const std::string message = parseError(c.source);
    // EXPECT lets the remaining rows run after a mismatch, and the printed source tells which row
    // failed, since they share this line.
    EXPECT_NE(message.find(c.message), std::string::npos) << c.source << " -> " << message;
  }
}

}  // namespace
}  // namespace kvor
