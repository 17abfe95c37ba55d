// Type words of thrown values and what catch clauses hold (see exception_types.h).
#include "middle/exception_types.h"

namespace kvor {

namespace {

// The scalar code of a kind: the kind number above nine zero bits, below 65536.
constexpr int32_t kScalarShift = 9;

int64_t scalarCode(int32_t kind) { return static_cast<int64_t>(kind) << kScalarShift; }

bool isScalarKind(int32_t kind) {
  switch (kind) {
    case TypeKind::Int:
    case TypeKind::UInt:
    case TypeKind::Float:
    case TypeKind::Bool:
    case TypeKind::Char:
    case TypeKind::String:
    case TypeKind::Ptr:
      return true;
    default:
      return false;
  }
}

// The class record of an object type (a class, whose objects start with their vtable
// word, or an interface), else null. A class that no object was laid out for is one
// too: its subclasses' objects may still reach its catch clauses.
const ClassInfo* objectClass(const Semantic& semantic, const Type& type) {
  if (type.kind != TypeKind::Class) return nullptr;
  auto it = semantic.classes.find(type.name);
  if (it == semantic.classes.end() || it->second.decl == nullptr) return nullptr;
  return it->second.decl->isStruct ? nullptr : &it->second;
}

}  // namespace

ThrownType thrownTypeOf(const Semantic& semantic, const Type& type) {
  ThrownType thrown;
  if (objectClass(semantic, type) != nullptr) {
    thrown.form = ThrownTypeForm::ObjectVtable;
  } else if (isScalarKind(type.kind)) {
    thrown.form = ThrownTypeForm::ScalarCode;
    thrown.code = scalarCode(type.kind);
  } else {
    thrown.form = ThrownTypeForm::TypeSymbol;
    thrown.typeText = typeToText(type);
  }
  return thrown;
}

CatchAcceptance catchAcceptance(const Semantic& semantic, const Type& catchType) {
  CatchAcceptance accepts;
  switch (catchType.kind) {
    case TypeKind::TypeParam:
    case TypeKind::Unknown:
    case TypeKind::Void:
      accepts.any = true;
      return accepts;
    case TypeKind::Int:
    case TypeKind::UInt:
      accepts.scalars = {{scalarCode(TypeKind::Int), false}, {scalarCode(TypeKind::UInt), false}};
      return accepts;
    case TypeKind::Float:
      accepts.scalars = {{scalarCode(TypeKind::Float), false},
                         {scalarCode(TypeKind::Int), true},
                         {scalarCode(TypeKind::UInt), true}};
      return accepts;
    case TypeKind::Bool:
    case TypeKind::Char:
    case TypeKind::String:
      accepts.scalars = {{scalarCode(catchType.kind), false}};
      return accepts;
    case TypeKind::Ptr:
      accepts.scalars = {{scalarCode(TypeKind::Ptr), false}, {scalarCode(TypeKind::String), false}};
      return accepts;
    default:
      break;
  }
  const ClassInfo* wanted = objectClass(semantic, catchType);
  if (wanted == nullptr) {
    accepts.typeTexts.push_back(typeToText(catchType));
    return accepts;
  }
  accepts.acceptsNull = true;
  // The classes whose vtables the program has (the back ends emit one for each).
  accepts.vtableClasses = semantic.classesHeldBy(catchType.name);
  return accepts;
}

}  // namespace kvor
