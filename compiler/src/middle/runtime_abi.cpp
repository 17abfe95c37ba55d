// Key codes of map types, the traced kinds of values and the synchronisation calls.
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

const char* syncRuntimeFunction(int32_t syncOp) {
  static const char* const kFunctions[9] = {nullptr,
                                            "kvor_mutex_lock",
                                            "kvor_mutex_unlock",
                                            "kvor_semaphore_wait",
                                            "kvor_semaphore_signal",
                                            "kvor_event_wait",
                                            "kvor_event_set",
                                            "kvor_event_reset",
                                            "kvor_barrier_wait"};
  return syncOp >= 1 && syncOp <= 8 ? kFunctions[syncOp] : nullptr;
}

std::string debugTypeName(const Type& type) {
  switch (type.kind) {
    case TypeKind::Int: return "int";
    case TypeKind::UInt: return "uint";
    case TypeKind::Float: return "float";
    case TypeKind::Bool: return "bool";
    case TypeKind::Char: return "char";
    case TypeKind::String: return "string";
    case TypeKind::Class: return "class:" + type.name;
    case TypeKind::Enum: return "enum:" + type.name;
    case TypeKind::Array: {
      std::string dims;
      const Type* t = &type;
      while (t != nullptr && t->kind == TypeKind::Array) {
        dims += "[" + std::to_string(t->count) + "]";
        t = t->elem.get();
      }
      return (t == nullptr ? std::string("ptr") : debugTypeName(*t)) + dims;
    }
    case TypeKind::List: return type.elem ? "list:" + debugTypeName(*type.elem) : "list";
    case TypeKind::Map:
      if (!type.elem || !type.second) return "map";
      return "map:" + debugTypeName(*type.elem) + ":" + debugTypeName(*type.second);
    default: return "ptr";
  }
}

}  // namespace kvor
