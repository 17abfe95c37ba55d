#include <gtest/gtest.h>

#include <string>

#include "sema/stdlib_table.h"

namespace kvor {
namespace {

TEST(StdlibTable, RowCountAndAnchorRows) {
  const auto& t = builtinTable();
  ASSERT_EQ(t.size(), 142u);
  struct Anchor {
    size_t row;
    const char* name;
    std::vector<int> params;
    int ret;
    const char* symbol;
  };
  const Anchor anchors[] = {
      {0, "abs", {0}, kBuiltinRetArgInteger, "kvor_abs_i64"},
      {5, "min", {1, 1}, 1, "fmin"},
      {11, "PI", {}, 1, "kvor_pi"},
      {27, "sub_str", {2, 0, 0}, 2, "kvor_str_sub"},
      {30, "charAt", {2, 0}, 2, "kvor_str_char_at"},
      {58, "readline", {}, 2, "kvor_read_line"},
      {80, "abort", {}, 6, "kvor_abort"},
      {96, "gc_collections", {}, 0, "kvor_gc_stats_collections"},
      {116, "img_resize", {6, 0, 0, 0, 0}, 5, "kvor_img_resize"},
      {101, "mutex_lock", {8}, 6, "kvor_mutex_lock"},
      {105, "condvar_wait", {8, 8}, 6, "kvor_condvar_wait"},
      {109, "atomic_load_i64", {7}, 0, "kvor_atomic_load_i64"},
      {136, "mem_copy_off", {8, 0, 8, 0, 0}, 6, "kvor_mem_copy_off"},
      {138, "mem_zero", {8, 0}, 6, "kvor_mem_zero"},
  };
  for (const Anchor& a : anchors) {
    SCOPED_TRACE(a.row);
    EXPECT_STREQ(t[a.row].name, a.name);
    EXPECT_EQ(t[a.row].paramKinds, a.params);
    EXPECT_EQ(t[a.row].retKind, a.ret);
    EXPECT_STREQ(t[a.row].runtimeSymbol, a.symbol);
  }
  // Exactly the operations on a mutex, a condition or a raw block pass the call's line
  // to the runtime (the constructors report no misuse).
  for (const BuiltinSig& row : t) {
    const std::string name = row.name;
    const bool onHandle = (name.rfind("mutex_", 0) == 0 || name.rfind("condvar_", 0) == 0 ||
                           name.rfind("mem_", 0) == 0) &&
                          !row.paramKinds.empty() && name != "mem_alloc";
    EXPECT_EQ(row.takesLine, onHandle) << name;
  }
  EXPECT_EQ(&builtinTable(), &t);  // built once
}

// Rows that share a runtime symbol must agree on kinds, so that a back end that
// finds the first row by symbol and argument count reads an equivalent row.
TEST(StdlibTable, RowsSharingASymbolAgree) {
  const auto& t = builtinTable();
  for (size_t i = 0; i < t.size(); ++i) {
    for (size_t j = i + 1; j < t.size(); ++j) {
      if (std::string(t[i].runtimeSymbol) != t[j].runtimeSymbol) continue;
      if (t[i].paramKinds.size() != t[j].paramKinds.size()) continue;
      EXPECT_EQ(t[i].paramKinds, t[j].paramKinds) << i << " vs " << j;
      EXPECT_EQ(t[i].retKind, t[j].retKind) << i << " vs " << j;
    }
  }
}

TEST(StdlibTable, MatcherScoring) {
  struct Case {
    const char* name;
    std::vector<int> kinds;
    int expected;
  };
  const Case cases[] = {
      {"abs", {0}, 0},          // int: exact on row 0 beats promotion on row 1
      {"abs", {1}, 1},          // float never goes to an int parameter
      {"abs", {3}, 0},          // bool passes as int
      {"min", {0, 1}, 5},       // float rejects row 3, fmin scores 1
      {"format", {2, 0}, 47},   // 2 against 1 for row 48
      {"format", {2, 3}, 47},   // bool as int
      {"format", {2, 1}, 48},
      {"format", {2, 2}, 46},
      {"ord", {2}, 31},
      {"ord", {2, 0}, 32},
      {"PI", {}, 11},
      {"mutex_lock", {0}, 101},  // int handle accepted as ptr
      {"mem_free", {2}, 122},    // string accepted as ptr
      {"str_len", {4}, -1},      // list only to list
      {"join", {4, 2}, 51},
      {"join", {2, 2}, -1},
      {"abs", {0, 0}, -1},       // no row of that arity
      {"no_such_fn", {}, -1},
      {"char_at", {2, 0}, 29},   // equal rows of one symbol: the earlier by name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(findBuiltinOverload(c.name, static_cast<int>(c.kinds.size()), c.kinds), c.expected);
  }
  // The kind list must have argc entries.
  EXPECT_EQ(findBuiltinOverload("abs", 1, {}), -1);
}

TEST(StdlibTable, ArityLookup) {
  EXPECT_TRUE(hasBuiltinWithArity("assert", 2));
  EXPECT_FALSE(hasBuiltinWithArity("assert", 1));
  EXPECT_TRUE(hasBuiltinWithArity("read_line", 0));
  EXPECT_FALSE(hasBuiltinWithArity("print", 1));
  // Every row is found by its name and arity, and no arity a name lacks is reported.
  const auto& t = builtinTable();
  for (const BuiltinSig& row : t) {
    for (int argc = 0; argc <= 6; ++argc) {
      bool expected = false;
      for (const BuiltinSig& other : t) {
        if (std::string(other.name) == row.name && static_cast<int>(other.paramKinds.size()) == argc) expected = true;
      }
      EXPECT_EQ(hasBuiltinWithArity(row.name, argc), expected) << row.name << "/" << argc;
    }
  }
  // A row is matched by its own kinds; rows of one name keep their table order among equals.
  for (size_t i = 0; i < t.size(); ++i) {
    const int found = findBuiltinOverload(t[i].name, static_cast<int>(t[i].paramKinds.size()), t[i].paramKinds);
    ASSERT_GE(found, 0) << t[i].name;
    EXPECT_STREQ(t[static_cast<size_t>(found)].name, t[i].name);
    EXPECT_LE(found, static_cast<int>(i)) << t[i].name;
  }
}

}  // namespace
}  // namespace kvor
