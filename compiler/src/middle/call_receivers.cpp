// The built-in calls that take a receiver, from the analyser's row and flags on the call.
#include "middle/call_receivers.h"

#include "sema/stdlib_table.h"

namespace kvor {

bool isBuiltinReceiverCall(const CallExpr& call) {
  if (call.builtin != kNoBuiltin && builtinRow(call.builtin).has(BuiltinTrait::Receiver)) return true;
  return call.isActorCall || call.isSerialize || call.syncOp != 0 || call.isListAdd || call.isResultIsOk || call.isResultIsErr ||
         call.isResultUnwrap || call.isResultUnwrapErr || call.isResultUnwrapOr || call.isOptionIsSome ||
         call.isOptionIsNone || call.isOptionUnwrap || call.isOptionUnwrapOr;
}

}  // namespace kvor
