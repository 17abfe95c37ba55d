// The built-in call tables and the print and text functions of a value's type.
#include "middle/builtin_calls.h"

#include "frontend/hir.h"

namespace kvor {

namespace {

// clang-format off
constexpr BuiltinRuntimeCall kRuntimeCalls[] = {
#define KVOR_RUNTIME_CALL(kind, function, arguments, resultWord) {HirCallKind::kind, function, arguments, resultWord},
#define KVOR_CELL_CALL(kind, use, tag, operation, failure)
#define KVOR_CELL_MEMBER(cell, member, use, tag, failure)
#define KVOR_VALUE_CALL(kind, print, text)
#include "middle/builtin_calls.def"
#undef KVOR_RUNTIME_CALL
#undef KVOR_CELL_CALL
#undef KVOR_CELL_MEMBER
#undef KVOR_VALUE_CALL
};

constexpr CellCall kCellCalls[] = {
#define KVOR_RUNTIME_CALL(kind, function, arguments, resultWord)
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
#define KVOR_RUNTIME_CALL(kind, function, arguments, resultWord)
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
  const char* print;
  const char* text;
};

constexpr ValueCall kValueCalls[] = {
#define KVOR_RUNTIME_CALL(kind, function, arguments, resultWord)
#define KVOR_CELL_CALL(kind, use, tag, operation, failure)
#define KVOR_CELL_MEMBER(cell, member, use, tag, failure)
#define KVOR_VALUE_CALL(kind, print, text) {TypeKind::kind, print, text},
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
  return kValueCalls[0];
}

}  // namespace

const BuiltinRuntimeCall* builtinRuntimeCall(int32_t callKind) {
  for (const BuiltinRuntimeCall& row : kRuntimeCalls) {
    if (row.callKind == callKind) return &row;
  }
  return nullptr;
}

const CellCall* cellCall(int32_t callKind) {
  for (const CellCall& row : kCellCalls) {
    if (row.callKind == callKind) return &row;
  }
  return nullptr;
}

const CellCall* cellMember(const Type& cellType, const std::string& member) {
  for (const CellCall& row : kCellMembers) {
    if (row.cellKind == cellType.kind && member == row.operation) return &row;
  }
  return nullptr;
}

const char* printRuntimeFunction(const Type& type) { return valueCall(type.kind).print; }

const char* textRuntimeFunction(const Type& type) { return valueCall(type.kind).text; }

}  // namespace kvor
