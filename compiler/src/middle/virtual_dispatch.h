// Which method calls every back end sends through the receiver's vtable, and through
// which slot.
#pragma once

#include <cstdint>

#include "frontend/type.h"
#include "sema/semantic.h"

namespace kvor {

// The vtable slot a call of `target` on a receiver of `receiverType` goes through, or -1
// for a direct call. A method (not a constructor, not a `base.` call) dispatches when
// its receiver is an interface, or a class (not a value struct) and its slot is virtual.
int32_t virtualDispatchSlot(const Semantic& semantic, const FunctionDecl& target, const Type& receiverType,
                            bool isBaseCall);

}  // namespace kvor
