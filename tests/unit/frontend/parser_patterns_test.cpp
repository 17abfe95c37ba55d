// Parser: match patterns of every kind and their error texts.
#include <gtest/gtest.h>

#include <string>

#include "unit/frontend/parser_test_util.h"

namespace kvor {
namespace {

using test::as;
using test::bodyOf;
using test::parse;
using test::parseError;

// Parses `match (x) { <pattern> => 0 }` and keeps the tree alive with the pattern.
struct ParsedPattern {
  // This owns the whole tree, while pattern is a plain pointer into it. The pointer is valid as
  // long as the struct lives, and returning the struct keeps it valid because the nodes stay where
  // they are on the heap.
  std::unique_ptr<Program> program;
  const Pattern* pattern = nullptr;
};

ParsedPattern patternOf(const std::string& text) {
  ParsedPattern out;
  out.program = parse("void f() { match (x) { " + text + " => 0 } }");
  auto& m = as<MatchExpr>(as<ExprStmt>(bodyOf(*out.program)[0].get()).expr.get());
  // The checked at() throws if no arm was parsed, so a bad pattern text fails the test instead of
  // reading past an empty list.
  out.pattern = m.arms.at(0).pattern.get();
  return out;
}

TEST(ParserPatterns, AtomsAndNames) {
  struct Case {
    const char* text;
    int32_t kind;
    int64_t intValue;
    const char* name;
  };
  // The minus applies to the character code, so -'a' becomes -97. A single name such as Red is a
  // binding, since syntax alone cannot tell it from a variable, while the dotted Color.Red is a
  // constant kept by name. For a binding the name field stays empty, and the text is found in
  // bindingName.
  const Case cases[] = {
      {"-5", PatternKind::Constant, -5, ""},
      {"-'a'", PatternKind::Constant, -97, ""},
      {"7", PatternKind::Constant, 7, ""},
      {"_", PatternKind::Wildcard, 0, ""},
      {"None", PatternKind::Constant, 0, "None"},
      {"Red", PatternKind::Binding, 0, ""},
      {"Color.Red", PatternKind::Constant, 0, "Color.Red"},
      {"pool", PatternKind::Binding, 0, ""},
      {"base", PatternKind::Binding, 0, ""},
  };
  for (const Case& c : cases) {
    auto parsed = patternOf(c.text);
    EXPECT_EQ(parsed.pattern->kind, c.kind) << c.text;
    EXPECT_EQ(parsed.pattern->intValue, c.intValue) << c.text;
    EXPECT_EQ(parsed.pattern->name, c.name) << c.text;
  }
  EXPECT_EQ(patternOf("\"hi\"").pattern->stringValue, "hi");
  EXPECT_EQ(patternOf("n").pattern->bindingName, "n");
}

TEST(ParserPatterns, StructuredForms) {
  auto some = patternOf("Some(x)");
  EXPECT_EQ(some.pattern->kind, PatternKind::Variant);
  ASSERT_EQ(some.pattern->subPatterns.size(), 1u);
  EXPECT_EQ(some.pattern->subPatterns[0]->kind, PatternKind::Binding);
  EXPECT_TRUE(patternOf("Some()").pattern->subPatterns.empty());

  auto circle = patternOf("Shape.Circle(r)");
  EXPECT_EQ(circle.pattern->kind, PatternKind::Variant);
  EXPECT_EQ(circle.pattern->name, "Shape.Circle");

  auto point = patternOf("Point(x: 0, y: py)");
  EXPECT_EQ(point.pattern->kind, PatternKind::Struct);
  EXPECT_EQ(point.pattern->fieldNames, (std::vector<std::string>{"x", "y"}));
  // Field names and sub-patterns run in parallel: index 1 pairs the field y with the binding py.
  EXPECT_EQ(point.pattern->subPatterns[1]->bindingName, "py");
  EXPECT_EQ(patternOf("Point(x: 1,)").pattern->fieldNames.size(), 1u);
  // The ':' after a field name is what makes a struct pattern. Without one, as here and with empty
  // parentheses, the same spelling is a variant.
  EXPECT_EQ(patternOf("Point(x, y)").pattern->kind, PatternKind::Variant);
  EXPECT_EQ(patternOf("Point()").pattern->kind, PatternKind::Variant);

  struct ListCase {
    const char* text;
    size_t elements;
    bool hasRest;
  };
  // The rest entry is not counted as an element, so [a, ..rest] has 1, and the comma before it may
  // be left out. A nested list counts once, which gives 3 for the last row.
  const ListCase lists[] = {
      {"[]", 0, false},          {"[..rest]", 0, true},  {"[a, ..rest]", 1, true},
      {"[a ..rest]", 1, true},   {"[a, b,]", 2, false},  {"[1, [2, _], Some(z)]", 3, false},
  };
  for (const ListCase& c : lists) {
    auto parsed = patternOf(c.text);
    EXPECT_EQ(parsed.pattern->kind, PatternKind::List) << c.text;
    EXPECT_EQ(parsed.pattern->subPatterns.size(), c.elements) << c.text;
    EXPECT_EQ(parsed.pattern->hasRest, c.hasRest) << c.text;
  }
  EXPECT_EQ(patternOf("[a, ..rest]").pattern->restName, "rest");
}

TEST(ParserPatterns, Errors) {
  struct Case {
    const char* text;
    const char* message;
  };
  // A minus is allowed before numbers and characters, and the other forms have texts of their own.
  // A rest entry must come last, so both another element and a second rest meet the missing ']'.
  const Case cases[] = {
      {"-\"x\"", "'-' antes de string inválido no padrão do match"},
      {"-_", "'-' antes de '_' inválido"},
      {"-n", "'-' antes de nome de binding inválido"},
      {"-[1]", "'-' antes de '[' inválido"},
      {"true", "padrão de match inválido (literal, '_', binding, variante, struct ou lista)"},
      {"null", "padrão de match inválido"},
      {"1.5", "padrão de match inválido"},
      {"[..r, x]", "expected ']' para fechar padrão de lista"},
      {"[..a, ..b]", "expected ']' para fechar padrão de lista"},
      {"[..]", "expected nome do binding '..resto'"},
      {"Some(x", "expected ')' para fechar padrão de variante"},
      {"Point(x: 1", "expected ')' para fechar padrão de struct"},
      {"Point(x: 1, 2)", "expected nome do campo do struct"},
      {"A.", "expected nome"},
  };
  for (const Case& c : cases) {
    // The pattern stands where patternOf puts it, so both helpers exercise the same grammar
    // position.
    const std::string message = parseError(std::string("void f() { match (x) { ") + c.text + " => 0 } }");
    EXPECT_NE(message.find(c.message), std::string::npos) << c.text << " -> " << message;
  }
}

}  // namespace
}  // namespace kvor
