// Key codes of map types and the traced kinds of values, for the runtime.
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

bool isGcRefKind(const Type& type) {
  switch (type.kind) {
    case TypeKind::String:
    case TypeKind::Class:
    case TypeKind::Enum:
    case TypeKind::Array:
    case TypeKind::List:
    case TypeKind::Map:
    case TypeKind::Tuple:
    case TypeKind::Option:
    case TypeKind::Result:
    case TypeKind::Task:
    case TypeKind::Channel:
    case TypeKind::Function:
      return true;
    default:
      return false;
  }
}

}  // namespace kvor
