// Which syntax-tree calls take the object before the dot as their first argument: the
// lowering and the x64 syntax-tree generator both pass it as the receiver.
#pragma once

#include "frontend/ast.h"

namespace kvor {

// True for a built-in called on a receiver: a row of the runtime function table with the
// Receiver trait (a task's wait and cancel, a channel's send and receive, a map's put,
// get, contains, remove and clear), an actor call, serialize, a synchronisation object's
// operations, a list's add, and the tests and unwraps of Option and Result cells.
bool isBuiltinReceiverCall(const CallExpr& call);

}  // namespace kvor
