// The built-in call tables and the print and text functions of a value's type.
#include "middle/builtin_calls.h"

#include <vector>

#include "frontend/hir.h"

namespace kvor {

namespace {

// clang-format off
struct RuntimeCallKind {
  int32_t callKind;
  Builtin builtin;
  RowCallCode code;
};

// The .def file is included once per table, each time with one row macro given a body and the
// others empty, so every table picks out its own rows. A new row macro must be defined and
// undefined around all four inclusions.
constexpr RuntimeCallKind kRuntimeCallKinds[] = {
#define KVOR_RUNTIME_CALL(kind, function, code) {HirCallKind::kind, Builtin::function, RowCallCode::code},
#define KVOR_CELL_CALL(kind, use, tag, operation, failure)
#define KVOR_CELL_MEMBER(cell, member, use, tag, failure)
#define KVOR_VALUE_CALL(kind, print, text)
#include "middle/builtin_calls.def"
#undef KVOR_RUNTIME_CALL
#undef KVOR_CELL_CALL
#undef KVOR_CELL_MEMBER
#undef KVOR_VALUE_CALL
};

// These rows are found by call kind and leave the cell kind 0; the member rows below do the
// reverse, so the two tables are searched by different keys.
constexpr CellCall kCellCalls[] = {
#define KVOR_RUNTIME_CALL(kind, function, code)
#define KVOR_CELL_CALL(kind, use, tag, operation, failure) {HirCallKind::kind, 0, CellUse::use, tag, operation, failure},
#define KVOR_CELL_MEMBER(cell, member, use, tag, failure)
#define KVOR_VALUE_CALL(kind, print, text)
#include "middle/builtin_calls.def"
#undef KVOR_RUNTIME_CALL
#undef KVOR_CELL_CALL
#undef KVOR_CELL_MEMBER
#undef KVOR_VALUE_CALL
};

constexpr CellCall kCellMembers[] = {
#define KVOR_RUNTIME_CALL(kind, function, code)
#define KVOR_CELL_CALL(kind, use, tag, operation, failure)
#define KVOR_CELL_MEMBER(cell, member, use, tag, failure) {0, TypeKind::cell, CellUse::use, tag, member, failure},
#define KVOR_VALUE_CALL(kind, print, text)
#include "middle/builtin_calls.def"
#undef KVOR_RUNTIME_CALL
#undef KVOR_CELL_CALL
#undef KVOR_CELL_MEMBER
#undef KVOR_VALUE_CALL
};

struct ValueCall {
  int32_t typeKind;
  Builtin print;
  Builtin text;
};

// The text column is named inside a lambda that brings Builtin's enumerators into scope, so a row
// may also give a constant from outside the enum, such as kNoBuiltin. The print column is pasted
// after `Builtin::` and must be an enumerator.
constexpr ValueCall kValueCalls[] = {
#define KVOR_RUNTIME_CALL(kind, function, code)
#define KVOR_CELL_CALL(kind, use, tag, operation, failure)
#define KVOR_CELL_MEMBER(cell, member, use, tag, failure)
#define KVOR_VALUE_CALL(kind, print, text) {TypeKind::kind, Builtin::print, [] { using enum Builtin; return text; }()},
#include "middle/builtin_calls.def"
#undef KVOR_RUNTIME_CALL
#undef KVOR_CELL_CALL
#undef KVOR_CELL_MEMBER
#undef KVOR_VALUE_CALL
};
// clang-format on

// The row of a type kind; the first row (Int) for a kind without one.
const ValueCall& valueCall(int32_t typeKind) {
  for (const ValueCall& row : kValueCalls) {
    if (row.typeKind == typeKind) return row;
  }
  // The fallback depends on row order in the .def file: another kind placed first would change how
  // every unlisted kind prints.
  return kValueCalls[0];
}

// The call kinds that are one call of their row's function, as the rows describe them.
const std::vector<BuiltinRuntimeCall>& runtimeCalls() {
  // Built on first use and never changed afterwards, so the pointers builtinRuntimeCall returns
  // stay valid.
  static const std::vector<BuiltinRuntimeCall> calls = [] {
    std::vector<BuiltinRuntimeCall> out;
    for (const RuntimeCallKind& kind : kRuntimeCallKinds) {
      // InLine and Arena kinds are left out here, so builtinRuntimeCall gives null for them while
      // rowCallCode still reports their code.
      if (kind.code != RowCallCode::Call) continue;
      const BuiltinSig& row = builtinRow(kind.builtin);
      // The argument count comes from the row's parameter kinds: two kinds give 2, and the source
      // line is flagged apart rather than counted.
      out.push_back({kind.callKind, kind.builtin, row.runtimeSymbol, static_cast<int32_t>(row.paramKinds.size()),
                     row.retKind == BuiltinResult::Word, row.takesLine});
    }
    return out;
  }();
  return calls;
}

}  // namespace

const BuiltinRuntimeCall* builtinRuntimeCall(int32_t callKind) {
  for (const BuiltinRuntimeCall& row : runtimeCalls()) {
    if (row.callKind == callKind) return &row;
  }
  return nullptr;
}

RowCallCode rowCallCode(int32_t callKind) {
  for (const RuntimeCallKind& row : kRuntimeCallKinds) {
    if (row.callKind == callKind) return row.code;
  }
  return RowCallCode::None;
}

int32_t hirCallKindOf(const CallExpr& call) {
  const int32_t kind = selectHirCallKind(call);
  // Only the general Runtime kind is narrowed by its built-in; a built-in without a row keeps
  // Runtime.
  if (kind != HirCallKind::Runtime) return kind;
  for (const RuntimeCallKind& row : kRuntimeCallKinds) {
    if (row.builtin == call.builtin) return row.callKind;
  }
  return kind;
}

const CellCall* cellCall(int32_t callKind) {
  for (const CellCall& row : kCellCalls) {
    if (row.callKind == callKind) return &row;
  }
  return nullptr;
}

const CellCall* cellMember(const Type& cellType, const std::string& member) {
  for (const CellCall& row : kCellMembers) {
    // The member name is compared by its text, and the cell kind must match too.
    if (row.cellKind == cellType.kind && member == row.operation) return &row;
  }
  return nullptr;
}

Builtin printRuntimeCall(const Type& type) { return valueCall(type.kind).print; }

Builtin textRuntimeCall(const Type& type) { return valueCall(type.kind).text; }

}  // namespace kvor
