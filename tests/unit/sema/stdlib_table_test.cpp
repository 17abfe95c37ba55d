#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sema/stdlib_table.h"

namespace kvor {
namespace {

// The rows of stdlib_table.def, counted from the file itself.
size_t defRows() {
  size_t rows = 0;
#define KVOR_BUILTIN(...) ++rows;
#define KVOR_BUILTIN_AT(...) ++rows;
#include "sema/stdlib_table.def"
#undef KVOR_BUILTIN_AT
#undef KVOR_BUILTIN
  return rows;
}

// A C identifier: what a runtime symbol and a function name must be.
bool isCIdentifier(const std::string& text) {
  if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  for (char c : text) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  }
  return true;
}

// The runtime symbol of the row a call picks, or "" when none accepts it.
std::string chosenSymbol(const std::string& name, const std::vector<int>& kinds) {
  const int row = findBuiltinOverload(name, static_cast<int>(kinds.size()), kinds);
  return row < 0 ? "" : builtinTable()[static_cast<size_t>(row)].runtimeSymbol;
}

TEST(StdlibTable, EveryRowOfTheDefFileIsWellFormed) {
  const auto& t = builtinTable();
  EXPECT_EQ(t.size(), defRows());
  const std::set<int> paramKinds = {kBuiltinInt, kBuiltinFloat, kBuiltinString, kBuiltinBool,
                                    kBuiltinStringList, kBuiltinIntList, kBuiltinPtr, kBuiltinHandle};
  std::set<std::pair<std::string, std::vector<int>>> signatures;
  for (const BuiltinSig& row : t) {
    const std::string name = row.name;
    SCOPED_TRACE(name);
    EXPECT_TRUE(isCIdentifier(name));
    EXPECT_TRUE(isCIdentifier(row.runtimeSymbol)) << row.runtimeSymbol;
    for (int kind : row.paramKinds) EXPECT_EQ(paramKinds.count(kind), 1u) << kind;
    EXPECT_GE(row.retKind, kBuiltinRetInt32);
    EXPECT_LE(row.retKind, kBuiltinRetArgInteger);
    // A row that returns its arguments' integer type has an integer argument.
    if (row.retKind == kBuiltinRetArgInteger) {
      EXPECT_NE(std::find(row.paramKinds.begin(), row.paramKinds.end(), kBuiltinInt), row.paramKinds.end());
    }
    // A second row with the same name and parameters could never be chosen, but for the
    // uint form of an integer row (unsignedIntegerOverload picks it by its "_u64" symbol).
    const std::string symbol = row.runtimeSymbol;
    const bool uintForm = symbol.size() > 4 && symbol.compare(symbol.size() - 4, 4, "_u64") == 0;
    EXPECT_TRUE(signatures.insert({name + (uintForm ? "/u64" : ""), row.paramKinds}).second);
    // Exactly the operations on a mutex, a condition or a raw block pass the call's
    // line to the runtime (the constructors report no misuse).
    const bool onHandle = (name.rfind("mutex_", 0) == 0 || name.rfind("condvar_", 0) == 0 ||
                           name.rfind("mem_", 0) == 0) &&
                          !row.paramKinds.empty() && name != "mem_alloc";
    EXPECT_EQ(row.takesLine, onHandle);
  }
  EXPECT_EQ(&builtinTable(), &t);  // built once
}

TEST(StdlibTable, AnchorRowsByName) {
  struct Anchor {
    const char* name;
    std::vector<int> params;
    int ret;
    const char* symbol;
  };
  const Anchor anchors[] = {
      {"abs", {0}, kBuiltinRetArgInteger, "kvor_abs_i64"},
      {"min", {1, 1}, 1, "fmin"},
      {"PI", {}, 1, "kvor_pi"},
      {"sub_str", {2, 0, 0}, 2, "kvor_str_sub"},
      {"charAt", {2, 0}, 2, "kvor_str_char_at"},
      {"readline", {}, 2, "kvor_read_line"},
      {"abort", {}, 6, "kvor_abort"},
      {"gc_collections", {}, 0, "kvor_gc_stats_collections"},
      {"img_resize", {6, 0, 0, 0, 0}, 5, "kvor_img_resize"},
      {"mutex_lock", {8}, 6, "kvor_mutex_lock"},
      {"condvar_wait", {8, 8}, 6, "kvor_condvar_wait"},
      {"atomic_load_i64", {7}, 0, "kvor_atomic_load_i64"},
      {"mem_copy_off", {8, 0, 8, 0, 0}, 6, "kvor_mem_copy_off"},
      {"mem_zero", {8, 0}, 6, "kvor_mem_zero"},
  };
  const auto& t = builtinTable();
  for (const Anchor& a : anchors) {
    SCOPED_TRACE(a.name);
    const int row = findBuiltinOverload(a.name, static_cast<int>(a.params.size()), a.params);
    ASSERT_GE(row, 0);
    const BuiltinSig& sig = t[static_cast<size_t>(row)];
    EXPECT_EQ(sig.paramKinds, a.params);
    EXPECT_EQ(sig.retKind, a.ret);
    EXPECT_STREQ(sig.runtimeSymbol, a.symbol);
  }
}

// Rows that share a runtime symbol must agree on kinds, so that a back end that
// finds the first row by symbol and argument count reads an equivalent row.
TEST(StdlibTable, RowsSharingASymbolAgree) {
  const auto& t = builtinTable();
  for (size_t i = 0; i < t.size(); ++i) {
    for (size_t j = i + 1; j < t.size(); ++j) {
      if (std::string(t[i].runtimeSymbol) != t[j].runtimeSymbol) continue;
      if (t[i].paramKinds.size() != t[j].paramKinds.size()) continue;
      EXPECT_EQ(t[i].paramKinds, t[j].paramKinds) << t[i].name << " vs " << t[j].name;
      EXPECT_EQ(t[i].retKind, t[j].retKind) << t[i].name << " vs " << t[j].name;
    }
  }
}

TEST(StdlibTable, MatcherScoring) {
  struct Case {
    const char* name;
    std::vector<int> kinds;
    const char* symbol;  // of the chosen row; "" when no row accepts the call
  };
  const Case cases[] = {
      {"abs", {0}, "kvor_abs_i64"},           // int: exact beats promotion to float
      {"abs", {1}, "kvor_abs_f64"},           // float never goes to an int parameter
      {"abs", {3}, "kvor_abs_i64"},           // bool passes as int
      {"min", {0, 1}, "fmin"},                // float rejects the int row
      {"format", {2, 0}, "kvor_str_format_int"},
      {"format", {2, 3}, "kvor_str_format_int"},  // bool as int
      {"format", {2, 1}, "kvor_str_format_float"},
      {"format", {2, 2}, "kvor_str_format"},
      {"ord", {2}, "kvor_str_ord"},
      {"ord", {2, 0}, "kvor_str_ord_at"},
      {"PI", {}, "kvor_pi"},
      {"mutex_lock", {0}, "kvor_mutex_lock"},  // int handle accepted as ptr
      {"mem_free", {2}, "kvor_mem_free"},      // string accepted as ptr
      {"str_len", {4}, ""},                    // list only to list
      {"join", {4, 2}, "kvor_join"},
      {"join", {2, 2}, ""},
      {"abs", {0, 0}, ""},                     // no row of that arity
      {"no_such_fn", {}, ""},
      {"char_at", {2, 0}, "kvor_str_char_at"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chosenSymbol(c.name, c.kinds), c.symbol);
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
