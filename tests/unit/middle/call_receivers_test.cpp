// Which syntax-tree calls take the object before the dot as their receiver.
#include "middle/call_receivers.h"

#include <gtest/gtest.h>

namespace kvor {
namespace {

// Each built-in called on a receiver, alone, makes the call take one.
TEST(CallReceivers, EveryReceiverBuiltinTakesTheObjectBeforeTheDot) {
  bool CallExpr::*const flags[] = {
      &CallExpr::isTaskWait,     &CallExpr::isTaskCancel,      &CallExpr::isChannelSend,
      &CallExpr::isChannelReceive, &CallExpr::isActorCall,     &CallExpr::isSerialize,
      &CallExpr::isListAdd,      &CallExpr::isMapPut,          &CallExpr::isMapGet,
      &CallExpr::isMapContains,  &CallExpr::isMapRemove,       &CallExpr::isMapClear,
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
}

}  // namespace
}  // namespace kvor
