// The runtime function table (rows in stdlib_table.def) and overload matcher.
#include "sema/stdlib_table.h"

#include <string_view>
#include <unordered_map>

#include "foundation/check.h"

namespace kvor {

namespace {

// A row's parameter list and traits are written with bare enumerator names.
#define KVOR_BUILTIN_PARAMS(...) [] { using enum BuiltinParam; return std::vector<BuiltinParam>{__VA_ARGS__}; }()
#define KVOR_BUILTIN_TRAITS(traits) [] { using enum BuiltinTrait; return traits; }()
// The rows come from the same .def file that the header expands into the Builtin enumerators, so
// both share one order. `params` arrives with its own parentheses, which keep its commas within
// one macro argument and then form the call to KVOR_BUILTIN_PARAMS.
std::vector<BuiltinSig> buildTable() {
  return {
#define KVOR_BUILTIN(identity, name, params, result, symbol, traits)                                       \
  BuiltinSig{Builtin::identity, name, KVOR_BUILTIN_PARAMS params, BuiltinResult::result, symbol, \
             KVOR_BUILTIN_TRAITS(traits), false},
#define KVOR_BUILTIN_AT(identity, name, params, result, symbol, traits)                                    \
  BuiltinSig{Builtin::identity, name, KVOR_BUILTIN_PARAMS params, BuiltinResult::result, symbol, \
             KVOR_BUILTIN_TRAITS(traits), true},
#include "sema/stdlib_table.def"
#undef KVOR_BUILTIN_AT
#undef KVOR_BUILTIN
  };
}
#undef KVOR_BUILTIN_TRAITS
#undef KVOR_BUILTIN_PARAMS

// Score contribution of passing an argument of kind `arg` to a parameter of kind
// `param`; -1 rejects the pairing.
int pairScore(BuiltinParam arg, BuiltinParam param) {
  using enum BuiltinParam;
  // Both sides are first folded to the kinds the scoring knows, so the tests below need no case
  // for Handle, Int32 or the element type of a list.
  if (param == Handle) param = Ptr;
  if (param == Int32) param = Int;
  if (arg == Int32) arg = Int;
  if (arg == Handle) arg = Ptr;
  if (isBuiltinListParam(param)) param = List;
  if (isBuiltinListParam(arg)) arg = List;
  if (arg == param) return 1;
  // An integer is accepted for a float but adds nothing, so for one Int argument a row taking Int
  // (1) beats a row taking Float (0).
  if (param == Float && arg == Int) return 0;
  if (arg == Bool && param == Int) return 1;
  if (arg == Int && param == Ptr) return 1;
  if (arg == String && param == Ptr) return 1;
  if (arg == Ptr && param == Int) return 1;
  // Conversions not listed above are refused, Float to Int among them; Char, Word and FrameAddress
  // match only themselves.
  return -1;
}

// Row identities of the table by function name, each list in table order. Every call by
// plain name asks here, so the table is never scanned by string.
using RowsByName = std::unordered_map<std::string_view, std::vector<Builtin>>;

RowsByName buildRowsByName(const std::vector<BuiltinSig>& table) {
  RowsByName rows;
  for (const BuiltinSig& row : table) {
    // The key views the row's own name without copying it, so the table must outlive this map.
    if (*row.name != '\0') rows[row.name].push_back(row.id);
  }
  return rows;
}

// The rows named `name`; null when there is none.
const std::vector<Builtin>* rowsNamed(std::string_view name) {
  static const RowsByName rows = buildRowsByName(builtinTable());
  auto it = rows.find(name);
  return it == rows.end() ? nullptr : &it->second;
}

}  // namespace

const std::vector<BuiltinSig>& builtinTable() {
  static const std::vector<BuiltinSig> table = [] {
    std::vector<BuiltinSig> rows = buildTable();
    // builtinRow indexes by identity without searching, which is right only while this holds for
    // each row.
    for (size_t i = 0; i < rows.size(); ++i) KVOR_ASSERT(static_cast<size_t>(rows[i].id) == i, "a built-in's identity is its row");
    return rows;
  }();
  return table;
}

const BuiltinSig& builtinRow(Builtin id) {
  const auto& table = builtinTable();
  const auto index = static_cast<size_t>(id);
  // A negative identity becomes a huge index in the conversion to size_t, so the upper bound
  // refuses it too.
  KVOR_ASSERT(id != kNoBuiltin && index < table.size(), "a built-in identity names a row");
  return table[index];
}

size_t runtimeArgumentCount(Builtin id) {
  const BuiltinSig& row = builtinRow(id);
  // The line is not among paramKinds: a row with two parameters that takes the line gives 3.
  return row.paramKinds.size() + (row.takesLine ? 1 : 0);
}

const BuiltinSig* builtinRowOfSymbol(std::string_view symbol) {
  static const std::unordered_map<std::string_view, const BuiltinSig*> bySymbol = [] {
    std::unordered_map<std::string_view, const BuiltinSig*> rows;
    // emplace keeps the entry already there, so the first row wins when several share a symbol.
    // The pointers stay valid because the table is static and never resized.
    for (const BuiltinSig& row : builtinTable()) rows.emplace(row.runtimeSymbol, &row);
    return rows;
  }();
  auto it = bySymbol.find(symbol);
  return it == bySymbol.end() ? nullptr : it->second;
}

Builtin findBuiltinOverload(const std::string& name, int argc, const std::vector<BuiltinParam>& argKinds) {
  const std::vector<Builtin>* rows = rowsNamed(name);
  if (!rows || static_cast<int>(argKinds.size()) != argc) return kNoBuiltin;
  // Starting below zero lets a row that scores 0 win: a call without arguments, or one passing
  // only integers to float parameters.
  int best = -1;
  Builtin result = kNoBuiltin;
  for (Builtin id : *rows) {
    const BuiltinSig& row = builtinRow(id);
    if (row.has(BuiltinTrait::UintForm) || static_cast<int>(row.paramKinds.size()) != argc) continue;
    int score = 0;
    bool ok = true;
    for (int k = 0; k < argc; ++k) {
      const int s = pairScore(argKinds[k], row.paramKinds[k]);
      if (s < 0) {
        ok = false;
        break;
      }
      score += s;
    }
    // With arguments (Int, Float), a row (Float, Float) scores 0 + 1 = 1 and a row (Int, Float)
    // scores 2, so the second is taken wherever it stands.
    if (ok && score > best) {
      best = score;
      result = id;
    }
  }
  return result;
}

Builtin unsignedIntegerOverload(Builtin id) {
  const BuiltinSig& row = builtinRow(id);
  // `id` must be a row with a name, since rows without one have no list to walk.
  for (Builtin other : *rowsNamed(row.name)) {
    const BuiltinSig& candidate = builtinRow(other);
    // Parameter kinds are compared exactly here, not through pairScore: Int and Int32 count as
    // different.
    if (candidate.has(BuiltinTrait::UintForm) && candidate.paramKinds == row.paramKinds) return other;
  }
  return id;
}

bool isBuiltinListParam(BuiltinParam param) {
  return param == BuiltinParam::StringList || param == BuiltinParam::IntList;
}

bool hasBuiltinWithArity(const std::string& name, int argc) {
  const std::vector<Builtin>* rows = rowsNamed(name);
  if (!rows) return false;
  for (Builtin id : *rows) {
    // Argument kinds are ignored and UintForm rows count, so this can be true where
    // findBuiltinOverload finds no row.
    if (static_cast<int>(builtinRow(id).paramKinds.size()) == argc) return true;
  }
  return false;
}

}  // namespace kvor
