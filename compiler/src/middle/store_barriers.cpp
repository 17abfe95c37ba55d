// Which barrier a store needs (see store_barriers.h).
#include "middle/store_barriers.h"

#include "middle/runtime_abi.h"

namespace kvor {

StoreBarrier::Value storeBarrierFor(StoreTarget target, const Type& stored) {
  if (!isGcRefKind(stored)) return StoreBarrier::None;
  switch (target) {
    case StoreTarget::Local:
    case StoreTarget::Global:
      return StoreBarrier::None;
    case StoreTarget::ListItem:
      return StoreBarrier::ItemCard;
    case StoreTarget::MapSlot:
      return StoreBarrier::SlotCard;
    case StoreTarget::ObjectField:
      return StoreBarrier::ObjectField;
    case StoreTarget::RefParam:
    case StoreTarget::Other:
      return StoreBarrier::Address;
  }
  return StoreBarrier::Address;
}

StoreTarget storeTargetOf(const HirExpr& target, const std::function<bool(const std::string&)>& isByRefParam) {
  switch (target.kind) {
    case HirExprKind::Var: {
      const auto& v = static_cast<const HirVar&>(target);
      if (v.isGlobal) return StoreTarget::Global;
      if (v.isThisField) return StoreTarget::ObjectField;
      return isByRefParam(v.name) ? StoreTarget::RefParam : StoreTarget::Local;
    }
    case HirExprKind::Member: {
      const auto& m = static_cast<const HirMember&>(target);
      if (m.isModuleVar) return StoreTarget::Global;
      // A property's setter stores through its own assignment.
      if (m.isProperty || m.fieldOffset < 0) return StoreTarget::Local;
      return StoreTarget::ObjectField;
    }
    case HirExprKind::Index: {
      const auto& x = static_cast<const HirIndex&>(target);
      const int32_t holder = x.object->type.kind;
      if (holder == TypeKind::List) return StoreTarget::ListItem;
      if (holder == TypeKind::Map) return StoreTarget::MapSlot;
      if (holder != TypeKind::Array || x.isForeachAccess) return StoreTarget::Local;
      // An element of a fixed array lies wherever the array lies; an array that is a
      // list's item or a map's value is a block of its own, found by its address.
      const StoreTarget array = storeTargetOf(*x.object, isByRefParam);
      return array == StoreTarget::ListItem || array == StoreTarget::MapSlot ? StoreTarget::Other : array;
    }
    case HirExprKind::Cast:
      return storeTargetOf(*static_cast<const HirCast&>(target).operand, isByRefParam);
    default:
      return StoreTarget::Other;
  }
}

}  // namespace kvor
