// Key codes of map types for the runtime.
#include "middle/runtime_abi.h"

namespace kvor {

int32_t mapKeyCode(const Type& mapType) {
  if (!mapType.elem) return MapKeyCode::Identity;
  switch (mapType.elem->kind) {
    case TypeKind::String:
      return MapKeyCode::String;
    case TypeKind::Bool:
      return MapKeyCode::Bool;
    case TypeKind::Char:
      return MapKeyCode::Char;
    default:
      return MapKeyCode::Identity;
  }
}

}  // namespace kvor
