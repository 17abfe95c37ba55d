#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sema/stdlib_table.h"

namespace kvor {
namespace {

using enum BuiltinParam;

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

// A runtime function as runtime_api.h declares it: its parameters, blanks squeezed
// ("void *m", "int64_t line"; none for "(void)"), whether it returns nothing and whether
// it never returns.
struct Prototype {
  std::vector<std::string> params;
  bool returnsVoid = false;
  bool noReturn = false;
};

// The runtime's exported functions by symbol.
const std::map<std::string, Prototype>& runtimePrototypes() {
  static const std::map<std::string, Prototype> prototypes = [] {
    std::map<std::string, Prototype> out;
    const std::filesystem::path header = std::filesystem::path(__FILE__).parent_path() / ".." / ".." / ".." /
                                         "compiler" / "src" / "runtime" / "runtime_api.h";
    std::ifstream in(header);
    std::stringstream text;
    text << in.rdbuf();
    // Exported (KVOR_API), or a hook with a register contract declared at the start of a
    // line; an attribute may follow the parameters.
    static const std::regex declaration(
        R"((?:KVOR_API\s+|\n)([A-Za-z_][\w\s\*]*?)\b(kvor_\w+)\s*\(([^)]*)\)\s*(?:__attribute__\(\(\w+\)\))?\s*;)");
    const std::string all = text.str();
    for (std::sregex_iterator it(all.begin(), all.end(), declaration), end; it != end; ++it) {
      std::vector<std::string> params;
      std::stringstream list((*it)[3].str());
      for (std::string param; std::getline(list, param, ',');) {
        std::string squeezed;
        for (char c : param) {
          if (std::isspace(static_cast<unsigned char>(c))) {
            if (!squeezed.empty() && squeezed.back() != ' ') squeezed += ' ';
          } else {
            squeezed += c;
          }
        }
        while (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
        if (squeezed != "void" && !squeezed.empty()) params.push_back(squeezed);
      }
      static const std::regex voidResult(R"((^|\s)void\s*$)");
      const std::string result = (*it)[1].str();
      out[(*it)[2].str()] = {params, std::regex_search(result, voidResult),
                             result.find("KVOR_NORETURN") != std::string::npos};
    }
    return out;
  }();
  return prototypes;
}

TEST(StdlibTable, EveryRowOfTheDefFileIsWellFormed) {
  const auto& t = builtinTable();
  EXPECT_EQ(t.size(), defRows());
  std::set<std::pair<std::string, std::vector<BuiltinParam>>> signatures;
  for (size_t i = 0; i < t.size(); ++i) {
    const BuiltinSig& row = t[i];
    const std::string name = row.name;
    SCOPED_TRACE(name);
    // A row's identity is its position, so the back ends read the row the analysis chose.
    EXPECT_EQ(static_cast<size_t>(row.id), i);
    EXPECT_EQ(&builtinRow(row.id), &row);
    // A row without a name is called by a construct of the language only.
    EXPECT_TRUE(name.empty() || isCIdentifier(name));
    EXPECT_TRUE(isCIdentifier(row.runtimeSymbol)) << row.runtimeSymbol;
    // List is an argument's kind only; a parameter names its element type.
    EXPECT_EQ(std::count(row.paramKinds.begin(), row.paramKinds.end(), List), 0);
    // A row that returns its arguments' integer type has an integer argument.
    const bool hasInt = std::count(row.paramKinds.begin(), row.paramKinds.end(), Int) > 0;
    EXPECT_TRUE(hasInt || row.retKind != BuiltinResult::ArgInteger);
    // Only integer rows fold, take the overflow policy or have a uint form: the
    // simplifier and both back ends read those traits on integer words.
    if (row.has(BuiltinTrait::Foldable) || row.has(BuiltinTrait::PolicyChecked) || row.has(BuiltinTrait::UintForm)) {
      EXPECT_EQ(row.retKind, BuiltinResult::ArgInteger);
      EXPECT_TRUE(std::all_of(row.paramKinds.begin(), row.paramKinds.end(), [](BuiltinParam p) { return p == Int; }));
    }
    // A second row with the same name and parameters could never be chosen, but for the
    // uint form of an integer row; that form has a signed row to stand for.
    if (!name.empty()) {
      EXPECT_TRUE(signatures.insert({name + (row.has(BuiltinTrait::UintForm) ? "/uint" : ""), row.paramKinds}).second);
    }
    if (row.has(BuiltinTrait::UintForm)) {
      const Builtin chosen = findBuiltinOverload(name, static_cast<int>(row.paramKinds.size()), row.paramKinds);
      ASSERT_NE(chosen, kNoBuiltin);
      EXPECT_NE(chosen, row.id);
      EXPECT_EQ(unsignedIntegerOverload(chosen), row.id);
      EXPECT_EQ(builtinRow(chosen).has(BuiltinTrait::Foldable), row.has(BuiltinTrait::Foldable));
    }
    // A row passes the call's line exactly when its runtime function takes one after
    // the row's arguments, as the runtime's interface declares it; such a function of a
    // row called by name reports the misuse of a handle, its first argument.
    const auto declared = runtimePrototypes().find(row.runtimeSymbol);
    if (declared != runtimePrototypes().end()) {
      const std::vector<std::string>& params = declared->second.params;
      EXPECT_EQ(params.size(), row.paramKinds.size() + (row.takesLine ? 1 : 0)) << row.runtimeSymbol;
      EXPECT_EQ(!params.empty() && params.back() == "int64_t line",
                row.takesLine || row.has(BuiltinTrait::LineArgument))
          << row.runtimeSymbol;
      EXPECT_FALSE(row.takesLine && row.has(BuiltinTrait::LineArgument)) << row.runtimeSymbol;
      // The LLVM declaration is the row's: a parameter the function takes as 32 bits is
      // one the row passes as 32 bits, and a function that never returns says so.
      for (size_t p = 0; p < row.paramKinds.size() && p < params.size(); ++p) {
        const bool declared32 = params[p].rfind("int32_t", 0) == 0 || params[p].rfind("uint32_t", 0) == 0;
        const BuiltinParam kind = row.paramKinds[p];
        EXPECT_EQ(declared32, kind == Int32 || kind == Bool || kind == Char) << row.runtimeSymbol << " " << params[p];
      }
      EXPECT_EQ(declared->second.noReturn, row.has(BuiltinTrait::NoReturn)) << row.runtimeSymbol;
      // A call whose row gives a value reads the function's result register: the function
      // must set it.
      if (row.retKind != BuiltinResult::Void && !row.has(BuiltinTrait::NoReturn)) {
        EXPECT_FALSE(declared->second.returnsVoid) << row.runtimeSymbol;
      }
    } else {
      EXPECT_FALSE(row.takesLine) << row.runtimeSymbol << " is not in runtime_api.h";
      // A function only constructs of the language call is the runtime's own, but for the
      // C library's allocation functions.
      EXPECT_TRUE(!name.empty() || row.has(BuiltinTrait::CLibrary)) << row.runtimeSymbol << " is not in runtime_api.h";
    }
    EXPECT_EQ(row.has(BuiltinTrait::CLibrary), std::string(row.runtimeSymbol).rfind("kvor_", 0) != 0 && name.empty())
        << row.runtimeSymbol;
    // Besides assert, whose failure names its line, a named row that takes the line is a
    // call on a runtime object.
    if (row.takesLine && !name.empty() && row.id != Builtin::Assert) {
      ASSERT_FALSE(row.paramKinds.empty());
      EXPECT_EQ(row.paramKinds.front(), Handle);
    }
  }
  EXPECT_GT(runtimePrototypes().size(), 100u);  // the interface was read
  EXPECT_EQ(&builtinTable(), &t);  // built once
}

TEST(StdlibTable, AnchorRowsByName) {
  struct Anchor {
    const char* name;
    std::vector<BuiltinParam> params;
    Builtin id;
    BuiltinResult ret;
    const char* symbol;
  };
  using R = BuiltinResult;
  const Anchor anchors[] = {
      {"abs", {Int}, Builtin::AbsInt, R::ArgInteger, "kvor_abs_i64"},
      {"min", {Float, Float}, Builtin::MinFloat, R::Float, "fmin"},
      {"PI", {}, Builtin::Pi, R::Float, "kvor_pi"},
      {"sub_str", {String, Int, Int}, Builtin::SubStr, R::String, "kvor_str_sub"},
      {"charAt", {String, Int}, Builtin::CharAtAlias, R::String, "kvor_str_char_at"},
      {"readline", {}, Builtin::Readline, R::String, "kvor_read_line"},
      {"abort", {}, Builtin::Abort, R::Void, "kvor_abort"},
      {"gc_collections", {}, Builtin::GcCollections, R::Int32, "kvor_gc_stats_collections"},
      {"img_resize", {IntList, Int, Int, Int, Int}, Builtin::ImgResize, R::Int32List, "kvor_img_resize"},
      {"mutex_lock", {Handle}, Builtin::MutexLock, R::Void, "kvor_mutex_lock"},
      {"condvar_wait", {Handle, Handle}, Builtin::CondvarWait, R::Void, "kvor_condvar_wait"},
      {"atomic_load_i64", {Ptr}, Builtin::AtomicLoadI64, R::Int32, "kvor_atomic_load_i64"},
      {"mem_copy_off", {Handle, Int, Handle, Int, Int}, Builtin::MemCopyOff, R::Void, "kvor_mem_copy_off"},
      {"mem_zero", {Handle, Int}, Builtin::MemZero, R::Void, "kvor_mem_zero"},
  };
  for (const Anchor& a : anchors) {
    SCOPED_TRACE(a.name);
    const Builtin id = findBuiltinOverload(a.name, static_cast<int>(a.params.size()), a.params);
    ASSERT_EQ(id, a.id);
    const BuiltinSig& sig = builtinRow(id);
    EXPECT_EQ(sig.paramKinds, a.params);
    EXPECT_EQ(sig.retKind, a.ret);
    EXPECT_STREQ(sig.runtimeSymbol, a.symbol);
  }
}

// The integer rows and their traits: which fold, which take the overflow policy, and the
// uint form each signed row is replaced with.
TEST(StdlibTable, IntegerRowsAndTheirForms) {
  struct Case {
    Builtin id;
    bool foldable;
    bool policy;
    Builtin uintForm;
  };
  const Case cases[] = {
      {Builtin::AbsInt, true, true, Builtin::AbsUint},
      {Builtin::MinInt, true, false, Builtin::MinUint},
      {Builtin::MaxInt, true, false, Builtin::MaxUint},
      {Builtin::AbsFloat, false, false, Builtin::AbsFloat},
      {Builtin::StrLen, false, false, Builtin::StrLen},
  };
  for (const Case& c : cases) {
    const BuiltinSig& row = builtinRow(c.id);
    SCOPED_TRACE(row.runtimeSymbol);
    EXPECT_EQ(row.has(BuiltinTrait::Foldable), c.foldable);
    EXPECT_EQ(row.has(BuiltinTrait::PolicyChecked), c.policy);
    EXPECT_EQ(unsignedIntegerOverload(c.id), c.uintForm);
  }
  // Only the signed abs takes the policy: a uint is its own absolute value.
  EXPECT_FALSE(builtinRow(Builtin::AbsUint).has(BuiltinTrait::PolicyChecked));
}

TEST(StdlibTable, MatcherScoring) {
  struct Case {
    const char* name;
    std::vector<BuiltinParam> kinds;
    Builtin chosen;  // kNoBuiltin when no row accepts the call
  };
  const Case cases[] = {
      {"abs", {Int}, Builtin::AbsInt},           // int: exact beats promotion to float, and never the uint form
      {"abs", {Float}, Builtin::AbsFloat},       // float never goes to an int parameter
      {"abs", {Bool}, Builtin::AbsInt},          // bool passes as int
      {"min", {Int, Float}, Builtin::MinFloat},  // float rejects the int row
      {"max", {Int, Int}, Builtin::MaxInt},
      {"format", {String, Int}, Builtin::FormatInt},
      {"format", {String, Bool}, Builtin::FormatInt},  // bool as int
      {"format", {String, Float}, Builtin::FormatFloat},
      {"format", {String, String}, Builtin::FormatString},
      {"ord", {String}, Builtin::Ord},
      {"ord", {String, Int}, Builtin::OrdAt},
      {"PI", {}, Builtin::Pi},
      {"mutex_lock", {Int}, Builtin::MutexLock},  // int handle accepted as ptr
      {"mem_free", {String}, Builtin::MemFree},   // string accepted as ptr
      {"str_len", {List}, kNoBuiltin},            // list only to list
      {"join", {List, String}, Builtin::Join},
      {"join", {String, String}, kNoBuiltin},
      {"abs", {Int, Int}, kNoBuiltin},  // no row of that arity
      {"no_such_fn", {}, kNoBuiltin},
      {"char_at", {String, Int}, Builtin::CharAt},
      {"chr", {Int}, Builtin::Chr},  // a parameter passed as 32 bits takes an int
      {"chr", {Float}, kNoBuiltin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(findBuiltinOverload(c.name, static_cast<int>(c.kinds.size()), c.kinds), c.chosen);
  }
  // The kind list must have argc entries.
  EXPECT_EQ(findBuiltinOverload("abs", 1, {}), kNoBuiltin);
}

TEST(StdlibTable, ArityLookup) {
  EXPECT_TRUE(hasBuiltinWithArity("assert", 2));
  EXPECT_FALSE(hasBuiltinWithArity("assert", 1));
  EXPECT_TRUE(hasBuiltinWithArity("read_line", 0));
  EXPECT_FALSE(hasBuiltinWithArity("print", 1));
  // Every row is found by its name and arity, and no arity a name lacks is reported; a
  // row without a name is never found.
  const auto& t = builtinTable();
  for (const BuiltinSig& row : t) {
    if (*row.name == '\0') {
      // Nor by its runtime symbol: a program naming it calls an unknown function.
      for (int argc = 0; argc <= 6; ++argc) EXPECT_FALSE(hasBuiltinWithArity("", argc));
      EXPECT_FALSE(hasBuiltinWithArity(row.runtimeSymbol, static_cast<int>(row.paramKinds.size())))
          << row.runtimeSymbol;
      EXPECT_EQ(findBuiltinOverload("", static_cast<int>(row.paramKinds.size()), row.paramKinds), kNoBuiltin);
      continue;
    }
    for (int argc = 0; argc <= 6; ++argc) {
      bool expected = false;
      for (const BuiltinSig& other : t) {
        if (std::string(other.name) == row.name && static_cast<int>(other.paramKinds.size()) == argc) expected = true;
      }
      EXPECT_EQ(hasBuiltinWithArity(row.name, argc), expected) << row.name << "/" << argc;
    }
  }
  // A row is matched by its own kinds (a uint form by its signed row); rows of one name
  // keep their table order among equals.
  for (const BuiltinSig& row : t) {
    if (*row.name == '\0') continue;
    const Builtin found = findBuiltinOverload(row.name, static_cast<int>(row.paramKinds.size()), row.paramKinds);
    ASSERT_NE(found, kNoBuiltin) << row.name;
    EXPECT_STREQ(builtinRow(found).name, row.name);
    EXPECT_LE(static_cast<int>(found), static_cast<int>(row.id)) << row.name;
  }
}

}  // namespace
}  // namespace kvor
