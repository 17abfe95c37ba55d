// Member access (fields, properties, enum variants, Length, module members, the query
// members of Option, Result and task values) and indexing.
#include <string>

#include "sema/check_helpers.h"
#include "sema/checker.h"
#include "sema/member_access.h"

namespace kvor {

using namespace check;

static Type checkClassMember(Checker& c, MemberExpr* expr, const Type& object);
static Type checkPropertyMember(Checker& c, MemberExpr* expr, ClassInfo& info, const Type& object);
static Type checkEnumMember(Checker& c, MemberExpr* expr, const Type& object);
static Type checkLengthMember(Checker& c, MemberExpr* expr, const Type& object);
static Type checkModuleMember(Checker& c, MemberExpr* expr, const Type& object);
static Type checkQueryMember(Checker& c, MemberExpr* expr, const Type& object);

ClassInfo* Checker::findFieldOwner(ClassInfo& info, const std::string& field) {
  ClassInfo* cls = &info;
  for (int steps = 0; cls && steps <= 64; ++steps) {
    if (cls->fields.count(field)) return cls;
    if (cls->base.empty()) return nullptr;
    cls = findClass(cls->base);
  }
  return nullptr;
}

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
  if (m == "IsCancelled" && expr->object && expr->object->kind == ExprKind::Ident &&
      static_cast<IdentExpr*>(expr->object.get())->name == "Task") {
    if (c.inAssignTarget) c.error(line, "Task.IsCancelled é somente leitura");
    expr->isTaskCancelled = true;
    return intType(64);
  }
  if (!expr->object) c.error(line, "'base.' só pode ser usado dentro de métodos de classe");
  c.typeNameAsObject = expr->object->kind == ExprKind::Ident;
  Type o = c.checkExpr(expr->object.get(), Checker::noExpectation());
  c.typeNameAsObject = false;
  c.checkNullDeref(expr->object.get(), o, line);
  c.checkUseAfterFree(expr->object.get(), line);
  c.checkLockToctou(expr->object.get(), line);

  switch (o.kind) {
    case TypeKind::Class: return checkClassMember(c, expr, o);
    case TypeKind::Enum: return checkEnumMember(c, expr, o);
    case TypeKind::Array:
    case TypeKind::List:
    case TypeKind::Map: return checkLengthMember(c, expr, o);
    case TypeKind::Module: return checkModuleMember(c, expr, o);
    case TypeKind::Option:
    case TypeKind::Result:
    case TypeKind::Task: return checkQueryMember(c, expr, o);
    case TypeKind::Channel: c.error(line, "channels possuem apenas 'Send(x)' e 'Receive()' (chamadas)");
    case TypeKind::Mutex:
    case TypeKind::Semaphore:
    case TypeKind::Event:
    case TypeKind::Barrier: c.error(line, "primitiva de sincronização só expõe métodos (chamadas)");
    default: c.error(line, "acesso a membro em tipo não-classe");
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
  if (info->decl && info->decl->isActor) {
    if (!c.currentFunction || c.currentFunction->className != o.name) {
      c.error(line, "campo do actor '" + c.classText(o.name) + "' só é acessível de dentro do actor (use método)");
    }
  }
  int32_t offset = -1;
  Type f = c.lookupFieldType(*info, m, &offset);
  if (f.kind == TypeKind::Void) return checkPropertyMember(c, expr, *info, o);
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
  if (index < 0) c.error(expr->line, "variante '" + m + "' não existe no enum '" + o.name + "'");
  expr->isEnumMember = true;
  expr->className = o.name;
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

// Length, the one member of arrays, lists and maps.
static Type checkLengthMember(Checker& c, MemberExpr* expr, const Type& o) {
  const std::string& m = expr->member;
  const int32_t line = expr->line;
  if (o.kind == TypeKind::Array) {
    if (m != "Length") c.error(line, "arrays possuem apenas o membro 'Length'");
    expr->isArrayLength = true;
    expr->constValue = o.count;
    expr->fieldOffset = o.count;
    return intType(32);
  }
  if (o.kind == TypeKind::List) {
    if (m != "Length") c.error(line, "lists possuem apenas 'Add(x)' (chamada) e 'Length'");
    expr->isListLength = true;
    return intType(32);
  }
  if (m != "Length") {
    c.error(line, "maps possuem apenas 'Put(k,v)', 'Get(k)', 'Contains(k)', 'Remove(k)', 'Clear()' e 'Length'");
  }
  expr->isMapLength = true;
  return intType(32);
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
    if (!c.moduleNames.count(p) && c.isModulePrefix(p + "." + m)) return modulePath(p + "." + m);
  }
  Type t = c.resolveModuleTypeName(p, m, line);
  if (t.kind != TypeKind::Void) {
    expr->isModuleMember = true;
    return t;
  }
  VarDecl* global = c.findGlobalInModule(p, m, line);
  if (!global && c.isModulePrefix(p + "." + m)) return modulePath(p + "." + m);
  if (!global) c.error(line, "membro '" + m + "' não existe no módulo '" + p + "'");
  // A global's initialiser that reads another module's global: that one's initialiser first.
  if (c.checkingGlobals) c.checkGlobalInitialiser(*global);
  expr->isModuleVar = true;
  expr->moduleVar = global;
  return c.resolveType(global->type, line);
}

// The query members of Option, Result and task values.
static Type checkQueryMember(Checker& c, MemberExpr* expr, const Type& o) {
  const std::string& m = expr->member;
  const int32_t line = expr->line;
  if (o.kind == TypeKind::Option) {
    if (m == "HasValue" || m == "IsSome") {
      expr->isOptionSome = true;
      return boolType();
    }
    if (m == "IsNone") {
      expr->isOptionNone = true;
      return boolType();
    }
    if (m == "Value") {
      expr->isOptionValue = true;
      return elemOf(o);
    }
    c.error(line, "options possuem apenas os membros 'HasValue', 'IsSome', 'IsNone' e 'Value'");
  }
  if (o.kind == TypeKind::Result) {
    if (m == "IsOk") {
      expr->isResultOk = true;
      return boolType();
    }
    if (m == "IsError" || m == "IsErr") {
      expr->isResultErr = true;
      return boolType();
    }
    if (m == "Value") {
      expr->isResultValue = true;
      return elemOf(o);
    }
    if (m == "Error") {
      expr->isResultError = true;
      return secondOf(o);
    }
    c.error(line, "results possuem apenas os membros 'IsOk', 'IsError', 'IsErr', 'Value' e 'Error'");
  }
  if (m == "Wait") {
    expr->isTaskWait = true;
    return elemOf(o);
  }
  c.error(line, "tasks possuem apenas o membro 'Wait()' (chamada)");
}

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
