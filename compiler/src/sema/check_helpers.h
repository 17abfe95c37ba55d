// Small type predicates and factories shared by the expression and statement checkers.
#pragma once

#include <string>

#include "frontend/type.h"

namespace kvor::check {

inline bool isNumeric(const Type& t) { return t.kind >= TypeKind::Int && t.kind <= TypeKind::Float; }
inline bool isIntegral(const Type& t) { return t.kind == TypeKind::Int || t.kind == TypeKind::UInt; }
inline bool isUnknown(const Type& t) { return t.kind == TypeKind::Unknown; }
inline Type intType(int32_t bits) { return Type(TypeKind::Int, bits); }
inline Type untypedInt() { return Type::makeUntypedLiteral(TypeKind::Int); }
inline Type floatType() { return Type(TypeKind::Float, 64); }
inline Type boolType() { return Type(TypeKind::Bool, 8); }
inline Type charType() { return Type(TypeKind::Char, 8); }
inline Type stringType() { return Type(TypeKind::String, 64); }
inline Type voidType() { return Type(TypeKind::Void, 64); }
inline Type ptrType() { return Type(TypeKind::Ptr, 64); }
// The element (or, for a map, the key; for a result, the Ok type), void when absent.
inline Type elemOf(const Type& t) { return t.elem ? *t.elem : voidType(); }
// The map value or the Err type, void when absent.
inline Type secondOf(const Type& t) { return t.second ? *t.second : voidType(); }
inline Type listOf(const Type& t) { return Type::makeList(t); }
inline Type arrayOf(const Type& elem, int32_t count) {
  Type t(TypeKind::Array, 64);
  t.elem = makeSharedType(elem);
  t.count = count;
  return t;
}
// "privado" for private (1), "protegido" otherwise.
inline const char* visibilityWord(int32_t visibility) { return visibility == 1 ? "privado" : "protegido"; }

}  // namespace kvor::check
