// Member access (fields, properties, enum variants, module members, the members of the
// built-in types read as values: Length, the queries of Option, Result and tasks) and
// indexing.
#include <string>

#include "foundation/check.h"
#include "sema/builtin_members.h"
#include "sema/check_helpers.h"
#include "sema/checker.h"
#include "sema/member_access.h"

namespace kvor {

using namespace check;

// Types `object.member` and `object[index]` expressions. checkMember types the object first, then
// hands the node to a helper chosen by the kind of that type: class, enum, module or built-in. The
// helper returns the member's type and records on the MemberExpr what the name turned out to be,
// such as a field offset, the accessors, a variant index or a module variable. Some of these marks
// are read again during checking: isModuleMember on an inner node decides whether an outer one may
// name a nested enum. The code after a c.error call relies on that call not returning.
static Type checkClassMember(Checker& c, MemberExpr* expr, const Type& object);
static Type checkPropertyMember(Checker& c, MemberExpr* expr, ClassInfo& info, const Type& object);
static Type checkEnumMember(Checker& c, MemberExpr* expr, const Type& object);
static Type checkBuiltinRead(Checker& c, MemberExpr* expr, const Type& object);
static Type checkModuleMember(Checker& c, MemberExpr* expr, const Type& object);

// Climbs from the class through its bases and returns the nearest one whose own table has the
// field, or null. The step limit ends the climb if the bases form a cycle.
ClassInfo* Checker::findFieldOwner(ClassInfo& info, const std::string& field) {
  ClassInfo* cls = &info;
  for (int steps = 0; cls && steps <= 64; ++steps) {
    if (cls->fields.count(field)) return cls;
    if (cls->base.empty()) return nullptr;
    cls = findClass(cls->base);
  }
  return nullptr;
}

// The nearest class with an entry for the field decides, even when that entry is false; a class
// without an entry passes the question to its base. A field found nowhere is not atomic.
bool Checker::isAtomicField(const ClassInfo& info, const std::string& field) const {
  const ClassInfo* cls = &info;
  for (int steps = 0; cls && steps < 64; ++steps) {
    auto it = cls->atomicFields.find(field);
    if (it != cls->atomicFields.end()) return it->second;
    if (cls->base.empty()) break;
    cls = findClass(cls->base);
  }
  return false;
}

Type checkMember(Checker& c, MemberExpr* expr) {
  const std::string& m = expr->member;
  const int32_t line = expr->line;
  // Matched by spelling before the object is typed, so `Task` here never goes through name lookup.
  if (m == "IsCancelled" && expr->object && expr->object->kind == ExprKind::Ident &&
      static_cast<IdentExpr*>(expr->object.get())->name == "Task") {
    if (c.inAssignTarget) c.error(line, "Task.IsCancelled é somente leitura");
    expr->isTaskCancelled = true;
    return intType(64);
  }
  if (!expr->object) c.error(line, "'base.' só pode ser usado dentro de métodos de classe");
  // The flag is up only while a bare identifier is typed as the object, and is lowered at once so
  // that later expressions do not inherit it. In `Light.Color.Red` the outer object is itself a
  // member access, so the flag is false there.
  c.typeNameAsObject = expr->object->kind == ExprKind::Ident;
  Type o = c.checkExpr(expr->object.get(), Checker::noExpectation());
  c.typeNameAsObject = false;
  // These checks come after the object is typed, because the null check needs its type, and before
  // the dispatch, so they cover each kind of member alike.
  c.checkNullDeref(expr->object.get(), o, line);
  c.checkUseAfterFree(expr->object.get(), line);
  c.checkLockToctou(expr->object.get(), line);

  switch (o.kind) {
    case TypeKind::Class: return checkClassMember(c, expr, o);
    case TypeKind::Enum: return checkEnumMember(c, expr, o);
    case TypeKind::Module: return checkModuleMember(c, expr, o);
    default:
      if (builtinMemberOwner(o.kind) != nullptr) return checkBuiltinRead(c, expr, o);
      c.error(line, "acesso a membro em tipo não-classe");
  }
}

// A field or a property of an object, or an enum declared inside the class when the
// object is the class's name.
static Type checkClassMember(Checker& c, MemberExpr* expr, const Type& o) {
  const std::string& m = expr->member;
  const int32_t line = expr->line;
  ClassInfo* info = c.findClass(o.name);
  if (!info) c.error(line, "membro '" + m + "' não existe em '" + c.classText(o.name) + "'");
  // A class name is no object: its fields and properties exist only per instance. It
  // does name the enums declared inside it (Light.Color).
  const bool className = expr->object->kind == ExprKind::Ident &&
                         static_cast<IdentExpr*>(expr->object.get())->binding.kind == BindingKind::Class;
  // An enum can be reached through a bare class name or through a member access that itself names
  // a type. For `geo.Light.Color`, checkModuleMember has already set isModuleMember on
  // `geo.Light`, so the next test passes; for `x.light.Color`, where `light` is a field, the mark
  // is missing and the name is looked up as a field instead.
  const std::string nested = className || expr->object->kind == ExprKind::Member ? c.findNestedEnum(o.name, m) : "";
  if (!nested.empty() && (className || static_cast<MemberExpr*>(expr->object.get())->isModuleMember)) {
    expr->isModuleMember = true;
    Type type(TypeKind::Enum, 64);
    type.name = nested;
    return type;
  }
  if (className) {
    c.error(line, "membro '" + m + "' de '" + c.classText(o.name) + "' exige um objeto (campos não são static)");
  }
  // The class names must be equal, so a method of a class derived from the actor is refused as
  // well.
  if (info->decl && info->decl->isActor) {
    if (!c.currentFunction || c.currentFunction->className != o.name) {
      c.error(line, "campo do actor '" + c.classText(o.name) + "' só é acessível de dentro do actor (use método)");
    }
  }
  int32_t offset = -1;
  Type f = c.lookupFieldType(*info, m, &offset);
  // Void means that no field has this name. Properties are tried only then, so a field hides a
  // property of the same name.
  if (f.kind == TypeKind::Void) return checkPropertyMember(c, expr, *info, o);
  // Access is judged against the class that declares the field, not the class of the object. A
  // private field of Base read through a Derived object inside a method of Base is therefore
  // accepted.
  if (ClassInfo* owner = c.findFieldOwner(*info, m)) {
    auto v = owner->fieldVisibility.find(m);
    if (v != owner->fieldVisibility.end() && !c.canAccessMember(*owner, v->second)) {
      c.error(line, "campo '" + m + "' de '" + c.classText(o.name) + "' não é acessível aqui (" +
                        visibilityWord(v->second) + ")");
    }
  }
  expr->fieldOffset = offset;
  expr->hasFieldOffset = true;
  expr->className = o.name;
  expr->isAtomicField = c.isAtomicField(*info, m);
  return f;
}

static Type checkPropertyMember(Checker& c, MemberExpr* expr, ClassInfo& info, const Type& o) {
  const std::string& m = expr->member;
  const int32_t line = expr->line;
  const PropertyInfo* prop = c.findProperty(info, m);
  if (!prop) c.error(line, "membro '" + m + "' não existe em '" + c.classText(o.name) + "'");
  // Either accessor will do here: it only serves to find the class that declares the property,
  // against which the visibility is judged.
  const FunctionDecl* accessor = prop->getter ? prop->getter : prop->setter;
  if (accessor) {
    if (const ClassInfo* owner = c.findClass(accessor->className)) {
      if (!c.canAccessMember(*owner, prop->visibility)) {
        c.error(line, "propriedade '" + m + "' de '" + c.classText(o.name) + "' não é acessível aqui (" +
                          (prop->visibility == 1 ? "privada" : "protegida") + ")");
      }
    }
  }
  expr->isProperty = true;
  expr->propertyType = prop->type;
  expr->getter = prop->getter;
  expr->setter = prop->setter;
  expr->className = o.name;
  expr->type = prop->type;
  // A property without a getter passes only as the target of an assignment; reading it is an
  // error.
  if (prop->getter || c.inAssignTarget) return prop->type;
  c.error(line, "propriedade '" + m + "' não possui 'get' (somente escrita)");
}

// A variant: a constant of a plain enum, a cell of an enum with payload variants.
static Type checkEnumMember(Checker& c, MemberExpr* expr, const Type& o) {
  const std::string& m = expr->member;
  auto it = c.enums.find(o.name);
  EnumDecl* decl = it == c.enums.end() ? nullptr : it->second;
  int32_t index = -1;
  if (decl) {
    for (size_t i = 0; i < decl->variants.size(); ++i) {
      if (decl->variants[i].name == m) {
        index = static_cast<int32_t>(i);
        break;
      }
    }
  }
  // The index stays -1 both for an unknown enum and for an unknown variant, so this one test also
  // guarantees that decl is not null below.
  if (index < 0) c.error(expr->line, builtinMemberMessage(builtinMemberOwner(TypeKind::Enum)->unknownRead, m, o.name));
  expr->isEnumMember = true;
  expr->className = o.name;
  // One payload variant makes every value of the enum a cell, so even a variant without data keeps
  // the enum type here. In a plain enum the variant becomes an untyped integer constant holding
  // its declared value, which need not equal its index.
  if (decl->hasPayloadVariants) {
    // Both flags name the same fact: the variant's value is a cell.
    expr->isPayloadVariant = true;
    expr->isVariantValue = true;
    expr->variantIndex = index;
    return o;
  }
  expr->isEnumConst = true;
  expr->variantIndex = index;
  expr->constValue = decl->variants[static_cast<size_t>(index)].value;
  return untypedInt();
}

// A member of a built-in type read as a value (a list's Length, an option's Value ...):
// one of its Read rows.
static Type checkBuiltinRead(Checker& c, MemberExpr* expr, const Type& o) {
  const BuiltinMember* row = findBuiltinMember(o, expr->member, MemberShape::Read);
  if (row == nullptr) c.error(expr->line, builtinMemberMessage(builtinMemberOwner(o.kind)->unknownRead, expr->member));
  KVOR_ASSERT(row->lowering.readMark != nullptr, "a member read as a value marks the member");
  // readMark is a pointer to a bool member of MemberExpr, so the table row itself chooses which
  // flag is set.
  expr->*row->lowering.readMark = true;
  // The value comes from the type's count, so it is known without evaluating the object.
  if (row->trait == MemberTrait::Constant) {
    expr->constValue = o.count;
    expr->fieldOffset = o.count;
  }
  return builtinMemberType(row->result, o);
}

// A nested module, a type or a global of a module.
static Type checkModuleMember(Checker& c, MemberExpr* expr, const Type& o) {
  const std::string& m = expr->member;
  const int32_t line = expr->line;
  const std::string& p = o.name;
  // A module, or a folder on the way to one (`lib.text` of `lib.text.fmt`).
  auto modulePath = [&](const std::string& path) {
    expr->isModuleMember = true;
    Type t(TypeKind::Module, 64);
    t.name = path;
    return t;
  };
  if (!p.empty()) {
    std::string r = c.resolveModule(p + "." + m);
    if (!r.empty()) return modulePath(r);
    // When the path so far is itself a module, the folder reading waits until its types and
    // globals have been tried. If both `lib` and `lib.text.fmt` are modules, `lib.text` first
    // looks for a type or global `text` in `lib`, and the same prefix test further down catches
    // the folder.
    if (!c.moduleNames.count(p) && c.isModulePrefix(p + "." + m)) return modulePath(p + "." + m);
  }
  Type t = c.resolveModuleTypeName(p, m, line);
  if (t.kind != TypeKind::Void) {
    expr->isModuleMember = true;
    return t;
  }
  // Null means that the module has no such global; one that exists but is internal and out of
  // reach is reported inside the call.
  VarDecl* global = c.findGlobalInModule(p, m, line);
  if (!global && c.isModulePrefix(p + "." + m)) return modulePath(p + "." + m);
  if (!global) c.error(line, "membro '" + m + "' não existe no módulo '" + p + "'");
  // A global's initialiser that reads another module's global: that one's initialiser first.
  if (c.checkingGlobals) c.checkGlobalInitialiser(*global);
  expr->isModuleVar = true;
  expr->moduleVar = global;
  return c.resolveType(global->type, line);
}

// Indexing a string gives a char, indexing an array or list gives its element type. The index must
// be an integer, but its range is not examined here.
Type checkIndex(Checker& c, IndexExpr* expr) {
  Type o = c.checkExpr(expr->object.get(), Checker::noExpectation());
  if (o.kind == TypeKind::String) {
    Type i = c.checkExpr(expr->index.get(), Checker::noExpectation());
    if (!isIntegral(i)) c.error(expr->line, "índice de string deve ser inteiro", *expr->index);
    return charType();
  }
  if (o.kind == TypeKind::Array || o.kind == TypeKind::List) {
    Type i = c.checkExpr(expr->index.get(), Checker::noExpectation());
    if (!isIntegral(i)) c.error(expr->line, "índice de array/lis deve ser inteiro", *expr->index);
    return elemOf(o);
  }
  c.error(expr->line, "indexação exige um array ou list", *expr->object);
}

}  // namespace kvor
