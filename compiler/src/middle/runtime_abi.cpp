// Key codes of map types, the traced kinds of values, the root words of globals and the
// synchronisation calls.
#include "middle/runtime_abi.h"

#include "foundation/kind_sets.h"
#include "sema/stdlib_table.h"

namespace kvor {

namespace {

// A larger global array is not rooted word by word: a million separate roots would cost
// the start-up more than such a program can use them.
constexpr int64_t kMaxRootedArrayWords = 1000000;

}  // namespace

// The key type sits in `elem` and the value type in `second`; a map type with no known key type
// also gets Identity.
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

// Not the same set as isGcRefKind: Ptr is an address here but is not traced, while Enum, Option,
// Result, Task, Channel and Function are traced but do not count as addresses here.
bool passesAsAddress(const Type& type) {
  using namespace TypeKind;
  return isKindAmong(type.kind, String, Ptr, List, Map, Class, Array, Tuple);
}

bool isGcRefKind(const Type& type) {
  using namespace TypeKind;
  return isKindAmong(type.kind, String, Class, Enum, Array, List, Map, Tuple, Option, Result, Task, Channel, Function);
}

std::vector<int64_t> globalRootOffsets(const Type& type) {
  std::vector<int64_t> offsets;
  if (type.kind == TypeKind::Array) {
    const Type* elem = &type;
    while (elem->kind == TypeKind::Array && elem->elem) elem = elem->elem.get();
    const int64_t words = typeSize(type) / 8;
    // An innermost element still of kind Array means its element type is unknown. An array over
    // the limit gets no roots at all, not the first million.
    if (elem->kind == TypeKind::Array || !isGcRefKind(*elem) || words < 1 || words > kMaxRootedArrayWords) {
      return offsets;
    }
    // A 96-byte array of strings gives 12 words and the offsets 0, 8, up to 88.
    for (int64_t k = 0; k < words; ++k) offsets.push_back(8 * k);
  } else if (isGcRefKind(type)) {
    offsets.push_back(0);
  }
  return offsets;
}

Builtin syncRuntimeCall(int32_t syncOp) {
  // Slot 0 only pads the table so that operation code 1 lands on MutexLock; the range test below
  // keeps other codes from indexing past either end.
  static constexpr Builtin kFunctions[9] = {kNoBuiltin,         Builtin::MutexLock,       Builtin::MutexUnlock,
                                            Builtin::SemaphoreWait, Builtin::SemaphoreSignal, Builtin::EventWait,
                                            Builtin::EventSet,      Builtin::EventReset,      Builtin::BarrierWait};
  return syncOp >= 1 && syncOp <= 8 ? kFunctions[syncOp] : kNoBuiltin;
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
      // Walks from the outermost dimension inwards, so the counts come out in source order: 3 then
      // 4 gives "[3][4]", appended to the innermost element's text. If the element type is
      // missing, the text starts with "ptr", as in "ptr[3]".
      while (t != nullptr && t->kind == TypeKind::Array) {
        dims += "[" + std::to_string(t->count) + "]";
        t = t->elem.get();
      }
      return (t == nullptr ? std::string("ptr") : debugTypeName(*t)) + dims;
    }
    case TypeKind::List: return type.elem ? "list:" + debugTypeName(*type.elem) : "list";
    // The parts are built by recursion, so a map from string to a list of int reads
    // "map:string:list:int". An incomplete list or map keeps its bare kind name, unlike an
    // incomplete Option or Result.
    case TypeKind::Map:
      if (!type.elem || !type.second) return "map";
      return "map:" + debugTypeName(*type.elem) + ":" + debugTypeName(*type.second);
    // A cell {tag, payload}; "ptr" when a part is not known.
    case TypeKind::Option: return type.elem ? "option<" + debugTypeName(*type.elem) + ">" : "ptr";
    case TypeKind::Result:
      if (!type.elem || !type.second) return "ptr";
      return "result<" + debugTypeName(*type.elem) + "," + debugTypeName(*type.second) + ">";
    default: return "ptr";
  }
}

}  // namespace kvor
