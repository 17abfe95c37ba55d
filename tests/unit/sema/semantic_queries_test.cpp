// The queries of the analysis's interface that answer without asserting: a constant's
// value, a global's data and a declaration's type, after an analysis that succeeded and
// after one that stopped at an error.
#include <cstring>

#include "sema_test_support.h"

namespace kvor {
namespace {

using sematest::run;

const char* const kGeo = "module geo;\npublic const int LIMIT = 7;\npublic int area(int w, int h) { return w * h; }\n";

const char* const kMain =
    "import geo;\n"
    "const int NEG = -3 * 5;\n"
    "const u64 HIGH = (u64) 1 << 63;\n"
    "const int<8> SMALL = (int<8>) 200;\n"
    "const double HALF = 1.0 / 2.0;\n"
    "const bool ON = true;\n"
    "const char NL = '\\n';\n"
    "const string GREETING = \"ol\\\"a\";\n"
    "int counter = 3;\n"
    "list<int> items;\n"
    "int twice(int x) { return 2 * x; }\n"
    "void log(string s) { println(s); }\n"
    "int over(int a) { return a; }\n"
    "int over(int a, int b) { return a + b; }\n"
    "void Main() { println(counter, items.Length, twice(geo.LIMIT), over(1), over(1, 2)); log(\"x\"); }\n";

int64_t doubleBits(double d) {
  int64_t bits = 0;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

TEST(SemanticQueries, ConstantValueOfEachKindAndNothingForOtherNames) {
  auto a = run({{"main.kvor", kMain}, {"geo.kvor", kGeo}});
  ASSERT_EQ(a.error, "");
  const Semantic& s = *a.sema;
  struct Case {
    const char* name;
    int32_t kind;  // TypeKind; Unknown: no value
    int64_t bits;
    const char* text;
  };
  const Case cases[] = {
      {"NEG", TypeKind::Int, -15, ""},
      {"HIGH", TypeKind::UInt, INT64_MIN, ""},
      {"SMALL", TypeKind::Int, -56, ""},  // the value the type's policy makes of 200
      {"HALF", TypeKind::Float, doubleBits(0.5), ""},
      {"ON", TypeKind::Bool, 1, ""},
      {"NL", TypeKind::Char, '\n', ""},
      {"GREETING", TypeKind::String, 0, "ol\"a"},
      {"geo.LIMIT", TypeKind::Int, 7, ""},        // a module's constant by its qualified name
      {"LIMIT", TypeKind::Unknown, 0, ""},        // ... and not by its bare name
      {"counter", TypeKind::Unknown, 0, ""},      // a global that is not constant
      {"items", TypeKind::Unknown, 0, ""},        // a list the entry makes
      {"twice", TypeKind::Unknown, 0, ""},        // a function
      {"missing", TypeKind::Unknown, 0, ""},
      {"", TypeKind::Unknown, 0, ""},
      {"geo.", TypeKind::Unknown, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<ConstantValue> value = s.constantValue(c.name);
    if (c.kind == TypeKind::Unknown) {
      EXPECT_FALSE(value.has_value());
      continue;
    }
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->type.kind, c.kind);
    EXPECT_EQ(value->bits, c.bits);
    EXPECT_EQ(value->text, c.text);
  }
}

TEST(SemanticQueries, DeclarationTypeAndGlobalData) {
  auto a = run({{"main.kvor", kMain}, {"geo.kvor", kGeo}});
  ASSERT_EQ(a.error, "");
  const Semantic& s = *a.sema;
  struct Case {
    const char* name;
    const char* type;  // "" for none
  };
  const Case cases[] = {
      {"counter", "int"},  {"items", "list<int>"},           {"GREETING", "string"},
      {"SMALL", "int<8>"}, {"twice", "func<int, int>"},       {"log", "func<void, string>"},
      {"geo.area", "func<int, int, int>"}, {"geo.LIMIT", "int"},
      {"over", ""},        // overloaded: no one type
      {"area", ""},        {"missing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Type> type = s.declarationType(c.name);
    EXPECT_EQ(type ? s.typeText(*type) : "", c.type);
  }
  const VarDecl* counter = s.findGlobal("counter");
  ASSERT_NE(counter, nullptr);
  const std::vector<GlobalDataWord>* words = s.findGlobalData(*counter);
  ASSERT_NE(words, nullptr);
  ASSERT_EQ(words->size(), 1u);
  EXPECT_EQ((*words)[0].bits, 3);
  const VarDecl* items = s.findGlobal("items");
  ASSERT_NE(items, nullptr);
  ASSERT_NE(s.findGlobalData(*items), nullptr);
  EXPECT_TRUE(s.findGlobalData(*items)->empty());  // made by the entry, no static data
  VarDecl stranger;
  stranger.name = "counter";
  stranger.isConst = true;
  stranger.type = Type(TypeKind::Int, 64);
  EXPECT_EQ(s.findGlobalData(stranger), nullptr);
  EXPECT_FALSE(s.constantValue(stranger).has_value());
}

// An analysis that stopped at an error computed no static data: the queries say so
// instead of asserting, and still know the declarations registered before the error.
TEST(SemanticQueries, AnalysisStoppedAtAnError) {
  auto a = run({{"main.kvor", "const int LIMIT = 10;\nint twice(int x) { return 2 * x; }\n"
                              "void Main() { int y = \"no\"; }\n"}});
  ASSERT_NE(a.error, "");
  const Semantic& s = *a.sema;
  const VarDecl* limit = s.findGlobal("LIMIT");
  ASSERT_NE(limit, nullptr);
  EXPECT_EQ(s.findGlobalData(*limit), nullptr);
  EXPECT_FALSE(s.constantValue(*limit).has_value());
  EXPECT_FALSE(s.constantValue("LIMIT").has_value());
  const std::optional<Type> type = s.declarationType("LIMIT");
  ASSERT_TRUE(type.has_value());
  EXPECT_EQ(s.typeText(*type), "int");
}

}  // namespace
}  // namespace kvor
