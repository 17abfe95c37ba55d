// Standard-library signature table (rows in stdlib_table.def) and overload matcher.
#include "sema/stdlib_table.h"

namespace kvor {

namespace {

#define KVOR_BUILTIN_KINDS(...) {__VA_ARGS__}
std::vector<BuiltinSig> buildTable() {
  return {
#define KVOR_BUILTIN(name, params, ret, symbol) \
  BuiltinSig{name, std::vector<int> KVOR_BUILTIN_KINDS params, ret, symbol},
#include "sema/stdlib_table.def"
#undef KVOR_BUILTIN
  };
}
#undef KVOR_BUILTIN_KINDS

// Score contribution of passing an argument of kind `arg` to a parameter of kind
// `param`; -1 rejects the pairing.
int pairScore(int arg, int param) {
  if (arg == param) return 1;
  if (param == kBuiltinFloat && arg == kBuiltinInt) return 0;
  if (arg == kBuiltinBool && param == kBuiltinInt) return 1;
  if (arg == kBuiltinInt && param == kBuiltinPtr) return 1;
  if (arg == kBuiltinString && param == kBuiltinPtr) return 1;
  if (arg == kBuiltinPtr && param == kBuiltinInt) return 1;
  return -1;
}

}  // namespace

const std::vector<BuiltinSig>& builtinTable() {
  static const std::vector<BuiltinSig> table = buildTable();
  return table;
}

int findBuiltinOverload(const std::string& name, int argc, const std::vector<int>& argKinds) {
  const auto& table = builtinTable();
  int best = -1;
  int result = -1;
  for (size_t i = 0; i < table.size(); ++i) {
    const BuiltinSig& row = table[i];
    if (name != row.name) continue;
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
      result = static_cast<int>(i);
    }
  }
  return result;
}

bool hasBuiltinWithArity(const std::string& name, int argc) {
  for (const BuiltinSig& row : builtinTable()) {
    if (name == row.name && static_cast<int>(row.paramKinds.size()) == argc) return true;
  }
  return false;
}

}  // namespace kvor
