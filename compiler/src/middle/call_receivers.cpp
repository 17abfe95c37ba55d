// The built-in calls that take a receiver, from the analyser's flags on the call.
#include "middle/call_receivers.h"

namespace kvor {

bool isBuiltinReceiverCall(const CallExpr& call) {
  return call.isTaskWait || call.isTaskCancel || call.isChannelSend || call.isChannelReceive || call.isActorCall ||
         call.isSerialize || call.syncOp != 0 || call.isListAdd || call.isMapPut || call.isMapGet ||
         call.isMapContains || call.isMapRemove || call.isMapClear || call.isResultIsOk || call.isResultIsErr ||
         call.isResultUnwrap || call.isResultUnwrapErr || call.isResultUnwrapOr || call.isOptionIsSome ||
         call.isOptionIsNone || call.isOptionUnwrap || call.isOptionUnwrapOr;
}

}  // namespace kvor
