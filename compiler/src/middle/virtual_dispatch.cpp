// The dispatch of method calls through vtables.
#include "middle/virtual_dispatch.h"

#include "middle/class_fields.h"

namespace kvor {

int32_t virtualDispatchSlot(const Semantic& semantic, const FunctionDecl& target, const Type& receiverType,
                            bool isBaseCall) {
  if (isBaseCall || !target.isMethod || target.isConstructor) return -1;
  const bool classReceiver = receiverType.kind == TypeKind::Class && !isStructClassType(semantic, receiverType);
  const bool interfaceReceiver = isInterfaceClassType(semantic, receiverType);
  const int32_t slot = semantic.methodSlot(target.name, target.params.size());
  // An interface receiver dispatches through whatever slot is found, without asking isVirtualSlot,
  // while a class receiver needs a virtual one. A negative slot leaves the call direct, as does a
  // value struct that is no interface.
  if ((classReceiver || interfaceReceiver) && slot >= 0 && (interfaceReceiver || semantic.isVirtualSlot(slot))) {
    return slot;
  }
  return -1;
}

}  // namespace kvor
