// Which syntax-tree calls take the object before the dot as their receiver.
#include "middle/call_receivers.h"

#include <gtest/gtest.h>

#include "sema/stdlib_table.h"

namespace kvor {
namespace {

// Each built-in called on a receiver, alone, makes the call take one.
TEST(CallReceivers, EveryReceiverBuiltinTakesTheObjectBeforeTheDot) {
  bool CallExpr::*const flags[] = {
      &CallExpr::isActorCall,    &CallExpr::isSerialize,       &CallExpr::isListAdd,
      &CallExpr::isResultIsOk,   &CallExpr::isResultIsErr,     &CallExpr::isResultUnwrap,
      &CallExpr::isResultUnwrapErr, &CallExpr::isResultUnwrapOr, &CallExpr::isOptionIsSome,
      &CallExpr::isOptionIsNone, &CallExpr::isOptionUnwrap,    &CallExpr::isOptionUnwrapOr,
  };
  for (bool CallExpr::*flag : flags) {
    CallExpr call;
    call.*flag = true;
    EXPECT_TRUE(isBuiltinReceiverCall(call));
  }
  CallExpr sync;
  sync.syncOp = 1;
  EXPECT_TRUE(isBuiltinReceiverCall(sync));
  // The methods of maps, tasks and channels are rows whose first argument is the object.
  for (Builtin id : {Builtin::TaskWait, Builtin::TaskCancel, Builtin::ChannelSend, Builtin::ChannelReceive,
                     Builtin::MapPut, Builtin::MapGet, Builtin::MapContains, Builtin::MapRemove, Builtin::MapClear}) {
    CallExpr call;
    call.builtin = id;
    EXPECT_TRUE(isBuiltinReceiverCall(call)) << builtinRow(id).runtimeSymbol;
  }
  // A row called by name, or a construct without an object, takes none.
  for (Builtin id : {Builtin::Floor, Builtin::ListWithCap, Builtin::Sqrt, Builtin::ClockNs, Builtin::StrEq}) {
    CallExpr call;
    call.builtin = id;
    EXPECT_FALSE(isBuiltinReceiverCall(call)) << builtinRow(id).runtimeSymbol;
  }
  // Every row with an object passes it first, as a handle.
  for (const BuiltinSig& row : builtinTable()) {
    if (!row.has(BuiltinTrait::Receiver)) continue;
    ASSERT_FALSE(row.paramKinds.empty()) << row.runtimeSymbol;
    EXPECT_EQ(row.paramKinds.front(), BuiltinParam::Handle) << row.runtimeSymbol;
  }
}

}  // namespace
}  // namespace kvor
