// Standard-library signature table (rows in stdlib_table.def) and overload matcher.
#include "sema/stdlib_table.h"

#include <string_view>
#include <unordered_map>

namespace kvor {

namespace {

#define KVOR_BUILTIN_KINDS(...) {__VA_ARGS__}
std::vector<BuiltinSig> buildTable() {
  return {
#define KVOR_BUILTIN(name, params, ret, symbol) \
  BuiltinSig{name, std::vector<int> KVOR_BUILTIN_KINDS params, ret, symbol, false},
#define KVOR_BUILTIN_AT(name, params, ret, symbol) \
  BuiltinSig{name, std::vector<int> KVOR_BUILTIN_KINDS params, ret, symbol, true},
#include "sema/stdlib_table.def"
#undef KVOR_BUILTIN_AT
#undef KVOR_BUILTIN
  };
}
#undef KVOR_BUILTIN_KINDS

// Score contribution of passing an argument of kind `arg` to a parameter of kind
// `param`; -1 rejects the pairing.
int pairScore(int arg, int param) {
  if (param == kBuiltinHandle) param = kBuiltinPtr;
  if (arg == kBuiltinHandle) arg = kBuiltinPtr;
  if (isBuiltinListParam(param)) param = kBuiltinList;
  if (isBuiltinListParam(arg)) arg = kBuiltinList;
  if (arg == param) return 1;
  if (param == kBuiltinFloat && arg == kBuiltinInt) return 0;
  if (arg == kBuiltinBool && param == kBuiltinInt) return 1;
  if (arg == kBuiltinInt && param == kBuiltinPtr) return 1;
  if (arg == kBuiltinString && param == kBuiltinPtr) return 1;
  if (arg == kBuiltinPtr && param == kBuiltinInt) return 1;
  return -1;
}

// Row indices of the table by function name, each list in table order. Every call by
// plain name asks here, so the table is never scanned by string.
using RowsByName = std::unordered_map<std::string_view, std::vector<int>>;

RowsByName buildRowsByName(const std::vector<BuiltinSig>& table) {
  RowsByName rows;
  for (size_t i = 0; i < table.size(); ++i) rows[table[i].name].push_back(static_cast<int>(i));
  return rows;
}

// The rows named `name`; null when there is none.
const std::vector<int>* rowsNamed(std::string_view name) {
  static const RowsByName rows = buildRowsByName(builtinTable());
  auto it = rows.find(name);
  return it == rows.end() ? nullptr : &it->second;
}

}  // namespace

const std::vector<BuiltinSig>& builtinTable() {
  static const std::vector<BuiltinSig> table = buildTable();
  return table;
}

int findBuiltinOverload(const std::string& name, int argc, const std::vector<int>& argKinds) {
  const std::vector<int>* rows = rowsNamed(name);
  if (!rows) return -1;
  const auto& table = builtinTable();
  int best = -1;
  int result = -1;
  for (int i : *rows) {
    const BuiltinSig& row = table[static_cast<size_t>(i)];
    if (static_cast<int>(row.paramKinds.size()) != argc) continue;
    if (static_cast<int>(argKinds.size()) != argc) continue;
    int score = 0;
    bool ok = true;
    for (int k = 0; k < argc; ++k) {
      int s = pairScore(argKinds[k], row.paramKinds[k]);
      if (s < 0) {
        ok = false;
        break;
      }
      score += s;
    }
    if (ok && score > best) {
      best = score;
      result = i;
    }
  }
  return result;
}

int unsignedIntegerOverload(int index) {
  const auto& table = builtinTable();
  const BuiltinSig& row = table[static_cast<size_t>(index)];
  std::string symbol = row.runtimeSymbol;
  const size_t at = symbol.rfind("_i64");
  if (at == std::string::npos || at + 4 != symbol.size()) return index;
  symbol.replace(at, 4, "_u64");
  const std::vector<int>* rows = rowsNamed(row.name);
  for (int i : *rows) {
    const BuiltinSig& other = table[static_cast<size_t>(i)];
    if (other.runtimeSymbol == symbol && other.paramKinds == row.paramKinds) return i;
  }
  return index;
}

bool isBuiltinListParam(int param) { return param == kBuiltinStringList || param == kBuiltinIntList; }

bool hasBuiltinWithArity(const std::string& name, int argc) {
  const std::vector<int>* rows = rowsNamed(name);
  if (!rows) return false;
  const auto& table = builtinTable();
  for (int i : *rows) {
    if (static_cast<int>(table[static_cast<size_t>(i)].paramKinds.size()) == argc) return true;
  }
  return false;
}

}  // namespace kvor
