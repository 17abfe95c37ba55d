// The built-in call table both back ends read: the runtime function and arguments of a
// call kind, the tag and failure text of a cell call, and the print and text functions.
#include "middle/builtin_calls.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "frontend/hir.h"
#include "sema/stdlib_table.h"

namespace kvor {
namespace {

TEST(BuiltinCalls, RuntimeCallRowsAreTheirFunctionsRows) {
  // Every row is the one its kind finds, described by its function's row of the runtime
  // function table: symbol, one argument per parameter, the result word and the line.
  struct Listed {
    int32_t kind;
    Builtin function;
    RowCallCode code;
  };
  const Listed listed[] = {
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
  for (const Listed& row : listed) {
    const BuiltinSig& described = builtinRow(row.function);
    SCOPED_TRACE(described.runtimeSymbol);
    // A call the analysis gave the row takes the kind; the kind's code is written in line
    // exactly when the row says so.
    CallExpr call;
    call.builtin = row.function;
    EXPECT_EQ(hirCallKindOf(call), row.kind);
    EXPECT_EQ(rowCallCode(row.kind), row.code);
    EXPECT_EQ(row.code == RowCallCode::InLine, described.has(BuiltinTrait::InLine));
    const BuiltinRuntimeCall* found = builtinRuntimeCall(row.kind);
    if (row.code != RowCallCode::Call) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->builtin, row.function);
    EXPECT_STREQ(found->function, described.runtimeSymbol);
    EXPECT_EQ(found->arguments, static_cast<int32_t>(described.paramKinds.size()));
    EXPECT_EQ(found->resultTakesCallType, described.retKind == BuiltinResult::Word);
    EXPECT_EQ(found->takesLine, described.takesLine);
    EXPECT_EQ(std::strncmp(found->function, "kvor_", 5), 0);
  }
  struct Anchor {
    int32_t kind;
    Builtin function;
    int32_t arguments;
    bool resultWord;
  };
  const Anchor anchors[] = {
      {HirCallKind::ClockNs, Builtin::ClockNs, 0, false},
      {HirCallKind::MapPut, Builtin::MapPut, 3, false},
      {HirCallKind::MapGet, Builtin::MapGet, 2, true},  // a float value comes back as its bits
      {HirCallKind::ChannelReceive, Builtin::ChannelReceive, 1, true},
      {HirCallKind::StrCmp, Builtin::StrCmp, 2, false},
  };
  for (const Anchor& a : anchors) {
    const BuiltinRuntimeCall* row = builtinRuntimeCall(a.kind);
    ASSERT_NE(row, nullptr) << a.kind;
    EXPECT_EQ(row->builtin, a.function) << a.kind;
    EXPECT_EQ(row->arguments, a.arguments) << a.kind;
    EXPECT_EQ(runtimeArgumentCount(a.function), static_cast<size_t>(a.arguments)) << a.kind;
    EXPECT_EQ(row->resultTakesCallType, a.resultWord) << a.kind;
  }
  // Kinds written in a form of their own are no single runtime call.
  for (int32_t kind : {HirCallKind::User, HirCallKind::ListAdd, HirCallKind::ActorCall, HirCallKind::Sync,
                       HirCallKind::OptionUnwrap, HirCallKind::Sqrt, HirCallKind::ArenaReset})
    EXPECT_EQ(builtinRuntimeCall(kind), nullptr) << kind;
  EXPECT_EQ(rowCallCode(HirCallKind::User), RowCallCode::None);
  // A library row no construct stands for stays a call of its function by name.
  CallExpr library;
  library.builtin = Builtin::Floor;
  EXPECT_EQ(hirCallKindOf(library), HirCallKind::Runtime);
}

TEST(BuiltinCalls, CellCallsTestOrNeedTheirTag) {
  struct Anchor {
    int32_t kind;
    int64_t tag;
    std::string failure;
  };
  const Anchor anchors[] = {
      {HirCallKind::ResultIsOk, 0, ""},
      {HirCallKind::OptionIsSome, 1, ""},
      {HirCallKind::ResultUnwrap, 0, "unwrap called on Err"},
      {HirCallKind::ResultUnwrapErr, 1, "unwrap_err called on Ok"},
      {HirCallKind::OptionUnwrap, 1, "unwrap called on None"},
      {HirCallKind::OptionUnwrapOr, 1, ""},
  };
  for (const Anchor& a : anchors) {
    const CellCall* row = cellCall(a.kind);
    ASSERT_NE(row, nullptr) << a.kind;
    EXPECT_EQ(row->tag, a.tag) << a.kind;
    EXPECT_EQ(row->failure, a.failure) << a.kind;
  }
  EXPECT_EQ(cellCall(HirCallKind::MapGet), nullptr);
  // The query members read as the calls do; a member of another type is no cell use.
  const CellCall* value = cellMember(Type(TypeKind::Option), "Value");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->use, CellUse::Payload);
  EXPECT_EQ(value->tag, 1);
  EXPECT_STREQ(value->failure, "Option.Value called on None");
  const CellCall* error = cellMember(Type(TypeKind::Result), "Error");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->tag, 1);
  EXPECT_STREQ(error->operation, "Error");
  EXPECT_EQ(cellMember(Type(TypeKind::Result), "HasValue"), nullptr);
  EXPECT_EQ(cellMember(Type(TypeKind::List), "Value"), nullptr);
}

TEST(BuiltinCalls, PrintAndTextFunctionsFollowTheValueKind) {
  EXPECT_EQ(printRuntimeCall(Type(TypeKind::UInt)), Builtin::PrintUint);
  EXPECT_EQ(printRuntimeCall(Type(TypeKind::String)), Builtin::PrintString);
  EXPECT_EQ(printRuntimeCall(Type(TypeKind::Enum)), Builtin::PrintInt);
  EXPECT_EQ(textRuntimeCall(Type(TypeKind::Float)), Builtin::TextOfFloat);
  EXPECT_EQ(textRuntimeCall(Type(TypeKind::Char)), Builtin::TextOfChar);
  EXPECT_EQ(textRuntimeCall(Type(TypeKind::Int)), Builtin::TextOfInt);
  EXPECT_EQ(textRuntimeCall(Type(TypeKind::String)), kNoBuiltin);  // a string is its own text
  // Each print and text function is a row of the runtime function table of one parameter.
  for (int32_t kind :
       {TypeKind::Int, TypeKind::UInt, TypeKind::Float, TypeKind::Bool, TypeKind::Char, TypeKind::String}) {
    EXPECT_EQ(runtimeArgumentCount(printRuntimeCall(Type(kind))), 1u) << kind;
    EXPECT_EQ(builtinRow(printRuntimeCall(Type(kind))).retKind, BuiltinResult::Void) << kind;
    if (kind != TypeKind::String) {
      EXPECT_EQ(builtinRow(textRuntimeCall(Type(kind))).retKind, BuiltinResult::String) << kind;
    }
  }
}

}  // namespace
}  // namespace kvor
