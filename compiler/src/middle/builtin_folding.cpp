// Evaluation of Foldable standard-library rows on literal arguments, as the runtime
// functions compute them.
#include "middle/builtin_folding.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "foundation/check.h"
#include "frontend/numeric_casts.h"
#include "middle/hir_build.h"
#include "sema/stdlib_table.h"

namespace kvor {

namespace {

// The word the runtime function of `id` returns for the argument words `words`; nothing
// where the result passes the overflow policy (abs of the most negative word).
std::optional<int64_t> evaluateIntegerBuiltin(Builtin id, const std::vector<int64_t>& words) {
  auto asUnsigned = [](int64_t w) { return static_cast<uint64_t>(w); };
  switch (id) {
    case Builtin::AbsInt:
      if (words[0] == std::numeric_limits<int64_t>::min()) return std::nullopt;
      return words[0] < 0 ? -words[0] : words[0];
    case Builtin::AbsUint:
      return words[0];
    case Builtin::MinInt:
      return std::min(words[0], words[1]);
    case Builtin::MaxInt:
      return std::max(words[0], words[1]);
    case Builtin::MinUint:
      return asUnsigned(words[0]) < asUnsigned(words[1]) ? words[0] : words[1];
    case Builtin::MaxUint:
      return asUnsigned(words[0]) > asUnsigned(words[1]) ? words[0] : words[1];
    default:
      KVOR_UNREACHABLE("a Foldable built-in without an evaluation");
  }
}

}  // namespace

HirExprPtr foldBuiltinCall(const HirCall& call) {
  if (call.callKind != HirCallKind::Runtime || call.builtin == kNoBuiltin) return nullptr;
  const BuiltinSig& row = builtinRow(call.builtin);
  if (!row.has(BuiltinTrait::Foldable)) return nullptr;
  const Type& type = call.type;
  if (type.kind != TypeKind::Int && type.kind != TypeKind::UInt) return nullptr;
  std::vector<int64_t> words;
  for (const auto& arg : call.args) {
    if (!arg || arg->kind != HirExprKind::IntLit) return nullptr;
    words.push_back(static_cast<const HirIntLit&>(*arg).value);
  }
  if (words.size() != row.paramKinds.size()) return nullptr;
  const std::optional<int64_t> word = evaluateIntegerBuiltin(call.builtin, words);
  if (!word) return nullptr;
  // The literal must stand for the same value the call's type reads from the word.
  const bool isUnsigned = type.kind == TypeKind::UInt;
  const Type wordType(isUnsigned ? TypeKind::UInt : TypeKind::Int, 64);
  // An untyped literal's type (that of literal arguments) holds any word.
  if (!type.isUntypedLiteral() && castIntegerValue(*word, wordType, type) != word) return nullptr;
  return makeFoldedIntLit(*word, isUnsigned, type);
}

}  // namespace kvor
