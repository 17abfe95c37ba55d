// Parser: type syntax (primitives, widths and policies, containers, tuples, arrays,
// options, generic parameters), type parameter lists, constraints and their errors.
#include <gtest/gtest.h>

#include <string>

#include "unit/frontend/parser_test_util.h"

namespace kvor {
namespace {

using test::declAt;
using test::parse;
using test::parseError;

// The type of `using T = <text>;`.
Type typeOf(const std::string& text) {
  // Text that does not parse makes parse() throw, so the calling test ends here instead of
  // comparing a made-up type.
  auto program = parse("using T = " + text + ";");
  // Returned by value on purpose: declAt gives a reference into `program`, which is destroyed when
  // this function returns.
  return declAt<UsingDecl>(*program, 0).type;
}

// One row per spelling; kind, width and policy are checked separately, so a wrong default width
// shows up apart from a wrong kind.
TEST(ParserTypes, PrimitivesWidthsAndPolicies) {
  struct Case {
    const char* text;
    int32_t kind;
    // The width written in the text, or the default when there is none: 32 for `int` and `float`,
    // 8 for `bool` and `char`, 64 for `ptr`, `void` and `mutex`.
    int32_t bits;
    // Written as plain numbers, so renumbering the policies fails here. 0 stands for no policy
    // written, and `fixed` and `none` give 0 as well.
    int32_t policy;
  };
  // 8192 is the widest accepted width; the Errors test holds the other side of that limit, 8193.
  const Case cases[] = {
      {"int", TypeKind::Int, 32, 0},          {"int<64>", TypeKind::Int, 64, 0},
      {"int<16, wrap>", TypeKind::Int, 16, 3}, {"u8<12, saturate>", TypeKind::UInt, 12, 4},
      {"int<8, fixed>", TypeKind::Int, 8, 0},  {"int<8, none>", TypeKind::Int, 8, 0},
      {"int<9, checked>", TypeKind::Int, 9, 2}, {"double<80, promote>", TypeKind::Float, 80, 5},
      {"int<8192>", TypeKind::Int, 8192, 0},   {"string<16>", TypeKind::String, 16, 0},
      {"bool<1>", TypeKind::Bool, 1, 0},       {"float", TypeKind::Float, 32, 0},
      {"double", TypeKind::Float, 64, 0},      {"bool", TypeKind::Bool, 8, 0},
      {"char", TypeKind::Char, 8, 0},          {"ptr", TypeKind::Ptr, 64, 0},
      {"u16", TypeKind::UInt, 16, 0},          {"u64", TypeKind::UInt, 64, 0},
      {"void", TypeKind::Void, 64, 0},         {"mutex", TypeKind::Mutex, 64, 0},
      {"barrier", TypeKind::Barrier, 64, 0},
  };
  for (const Case& c : cases) {
    Type t = typeOf(c.text);
    EXPECT_EQ(t.kind, c.kind) << c.text;
    EXPECT_EQ(t.bits, c.bits) << c.text;
    EXPECT_EQ(t.policy, c.policy) << c.text;
  }
}

// Pins where each part of a composite type is stored: `elem` for the key, element, return or
// success type, `second` for a map's value or a result's error, `args` for generic arguments and
// function parameters, `elems` for tuple members.
TEST(ParserTypes, CompositeForms) {
  Type map = typeOf("map<string, list<int>>");
  // ASSERT, not EXPECT: with another kind `elem` could be null, and the next lines dereference it.
  ASSERT_EQ(map.kind, TypeKind::Map);
  EXPECT_EQ(map.elem->kind, TypeKind::String);
  EXPECT_EQ(map.second->kind, TypeKind::List);

  // An integer among generic arguments becomes a ConstInt type carrying its value in `count`.
  Type box = typeOf("Box<3>");
  ASSERT_EQ(box.args.size(), 1u);
  EXPECT_EQ(box.args[0].kind, TypeKind::ConstInt);
  EXPECT_EQ(box.args[0].count, 3);

  // `void` as a task's result is stored as a null `elem`, not as an element of kind Void.
  EXPECT_EQ(typeOf("task<void>").elem, nullptr);
  EXPECT_EQ(typeOf("task<int>").elem->kind, TypeKind::Int);
  EXPECT_EQ(typeOf("channel<string>").kind, TypeKind::Channel);

  // The first type inside `func<...>` is the return type and the rest are parameters, so
  // `func<int>` takes none.
  Type fnInt = typeOf("func<int>");
  EXPECT_EQ(fnInt.kind, TypeKind::Function);
  EXPECT_EQ(fnInt.elem->kind, TypeKind::Int);
  EXPECT_TRUE(fnInt.args.empty());
  Type fnVoid = typeOf("func<void, int>");
  EXPECT_EQ(fnVoid.elem, nullptr);
  EXPECT_EQ(fnVoid.args.size(), 1u);

  Type opt = typeOf("Option<int>");
  EXPECT_EQ(opt.kind, TypeKind::Option);
  // Lower-case `result` is accepted here, while the Errors test uses `Result`; both spellings
  // reach the same type syntax.
  Type res = typeOf("result<int, string>");
  EXPECT_EQ(res.kind, TypeKind::Result);
  EXPECT_EQ(res.second->kind, TypeKind::String);

  // A member may be followed by a name: `string name` is one member, so the tuple has two.
  Type tuple = typeOf("(int, string name)");
  ASSERT_EQ(tuple.kind, TypeKind::Tuple);
  EXPECT_EQ(tuple.elems.size(), 2u);

  // Suffixes apply from left to right, so `?` wraps the finished array: an Option whose element is
  // the array of 3.
  Type optArray = typeOf("int[3]?");
  ASSERT_EQ(optArray.kind, TypeKind::Option);
  EXPECT_EQ(optArray.elem->kind, TypeKind::Array);
  EXPECT_EQ(optArray.elem->count, 3);

  // The first length written is the outermost: two arrays of three ints each, not three of two.
  Type nested = typeOf("int[2][3]");
  ASSERT_EQ(nested.kind, TypeKind::Array);
  EXPECT_EQ(nested.count, 2);
  EXPECT_EQ(nested.elem->count, 3);
  EXPECT_EQ(typeOf("list<int>[2]").elem->kind, TypeKind::List);

  // Without type arguments `list` and `Option` are ordinary names, so they parse as class types.
  EXPECT_EQ(typeOf("list").kind, TypeKind::Class);
  EXPECT_EQ(typeOf("Option").name, "Option");
  EXPECT_EQ(typeOf("geo.Point").name, "geo.Point");
  // Two nested types must close alike with `> >` and with `>>`, which must not be consumed as one
  // operator.
  EXPECT_EQ(typeOf("list<int<8> >").elem->bits, 8);
  EXPECT_EQ(typeOf("list<int<8>>").elem->bits, 8);
  EXPECT_EQ(typeOf("map<string, int<16, wrap>>").second->policy, 3);
}

TEST(ParserTypes, GenericParametersInScope) {
  auto program = parse(
      "void f<const int N, out T, in U>(T[N] a, T.Inner b) { }\n"
      "void g<T where: Comparable, U>() { }\n"
      "void h<T>() where T: supports +, Hashable where T: class, new(), Map<K, List<V>> { }\n");
  // The index follows source order: f is 0, g is 1, h is 2.
  auto& f = declAt<FunctionDecl>(*program, 0);
  ASSERT_EQ(f.typeParams.size(), 3u);
  EXPECT_TRUE(f.typeParams[0].isValue);
  EXPECT_EQ(f.typeParams[1].variance, 1);
  EXPECT_EQ(f.typeParams[2].variance, 2);
  const Type& array = f.params[0]->type;
  ASSERT_EQ(array.kind, TypeKind::Array);
  // A length given by a value parameter is not known yet: `count` is -1 and the parameter's name
  // goes to `countName`.
  EXPECT_EQ(array.count, -1);
  EXPECT_EQ(array.countName, "N");
  EXPECT_EQ(array.elem->kind, TypeKind::TypeParam);
  EXPECT_EQ(f.params[1]->type.kind, TypeKind::Class);  // a dotted name is never a parameter

  auto& g = declAt<FunctionDecl>(*program, 1);
  // After `where:` a comma separates constraints, not parameters, so U becomes the second
  // constraint of T and g has a single type parameter.
  ASSERT_EQ(g.typeParams.size(), 1u);
  EXPECT_EQ(g.typeParams[0].constraints, (std::vector<std::string>{"Comparable", "U"}));

  auto& h = declAt<FunctionDecl>(*program, 2);
  // Both `where` clauses name T, so their constraints append to one list in source order. Each is
  // kept as text, nested type arguments included.
  EXPECT_EQ(h.typeParams[0].constraints,
            (std::vector<std::string>{"supports +", "Hashable", "class", "new()", "Map<K, List<V>>"}));
  // Parameter names leave scope with their function.
  auto after = parse("void f<T>(T x) { }\nusing A = T;");
  EXPECT_EQ(declAt<UsingDecl>(*after, 1).type.kind, TypeKind::Class);
}

// Expected messages are matched as substrings, so the parser may put other text around them.
TEST(ParserTypes, Errors) {
  struct Case {
    const char* text;
    const char* message;
  };
  // In `list<int<8>>>` the type is complete after two closing brackets, so the third is reported
  // as a missing ';' and not as a type error.
  const Case cases[] = {
      {"int<0>", "tamanho em bits inválido (deve ser entre 1 e 8192)"},
      {"int<8193>", "tamanho em bits inválido (deve ser entre 1 e 8192)"},
      {"ptr<8>", "tipo não aceita parâmetro de tamanho em bits"},
      {"bool<8, wrap>", "overflow policy só se aplica a tipos numéricos"},
      {"int<8, fast>", "overflow policy desconhecida 'fast'"},
      {"int<8, 3>", "nome da overflow policy esperado"},
      {"int<x>", "tamanho inteiro esperado em tipo parametrizado"},
      {"list<int<8>>>", "expected ';'"},
      {"()", "tipo esperado"},
      {"int[M]", "tamanho de array deve ser literal inteiro ou parâmetro de valor ('M' não é parâmetro de tipo)"},
      {"int[0]", "tamanho do array deve ser positivo"},
      {"int[3", "expected ']' para fechar array"},
      {"int[3 4]", "expected ']' para fechar array"},
      {"task int", "expected '<' após 'task'"},
      {"channel<int", "'>' esperado para fechar 'channel<'"},
      {"map<int string>", "expected ',' entre os parâmetros de 'map<K, V>'"},
      {"Result<int>", "expected ',' entre os parâmetros de 'Result<T, E>'"},
      {"list<int", "'>' esperado para fechar 'list<'"},
      {"Box<int", "'>' esperado para fechar 'Nome<'"},
      {"(int, string", "expected ')' para fechar o tipo tupla"},
      {"a.", "expected nome do tipo"},
  };
  for (const Case& c : cases) {
    // If the text parses after all, parseError returns "" and the search below fails too, naming
    // the row.
    const std::string message = parseError(std::string("using T = ") + c.text + ";");
    EXPECT_NE(message.find(c.message), std::string::npos) << c.text << " -> " << message;
  }
  // These rows are whole declarations, since type parameter lists and `where` clauses belong to a
  // function header; they are parsed without the `using T =` wrapper.
  const Case headers[] = {
      {"void f<T() { }", "'>' esperado para fechar parâmetros de tipo"},
      {"void f<T>() where T: supports & { }", "operador esperado após 'supports' em constraint"},
      {"void f<T>() where T: new { }", "expected '(' após 'new' em constraint"},
      {"void f<T>() where T Any { }", "expected ':' após o parâmetro em 'where'"},
      {"void f<T>() where T: C<D { }", "expected '>' para fechar argumentos de tipo da constraint"},
      {"void f<1>() { }", "expected nome do parâmetro de tipo"},
  };
  for (const Case& c : headers) {
    const std::string message = parseError(c.text);
    EXPECT_NE(message.find(c.message), std::string::npos) << c.text << " -> " << message;
  }
}

}  // namespace
}  // namespace kvor
