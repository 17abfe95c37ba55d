// Casts between class and interface types: which objects a value of such a type may
// refer to, and which casts are refused, accepted as they are or checked at run time.
#include <algorithm>

#include "sema/checker.h"
#include "sema/operators.h"

namespace kvor {

namespace {

// The record of a class or interface type whose values are objects, or null (structs,
// other kinds, unknown names).
const ClassInfo* objectTypeInfo(const Semantic& sema, const Type& type) {
  if (type.kind != TypeKind::Class) return nullptr;
  const ClassInfo* info = sema.findClass(type.name);
  if (info == nullptr || info->decl == nullptr || info->decl->isStruct) return nullptr;
  if (info->isGenericTemplate && !info->isInstance) return nullptr;
  return info;
}

}  // namespace

std::vector<std::string> Semantic::classesHeldBy(const std::string& typeKey) const {
  std::vector<std::string> held;
  const ClassInfo* wanted = findClass(typeKey);
  if (wanted == nullptr || wanted->decl == nullptr) return held;
  const bool isInterface = wanted->decl->isInterface;
  for (const auto& [key, info] : classes) {
    if (!info.hasHeader || info.isOpenGeneric() || info.decl == nullptr) continue;
    if (info.decl->isInterface || info.decl->isStruct) continue;
    const bool holds = isInterface ? implementsInterface(key, typeKey) : isSubclassOf(key, typeKey);
    if (holds) held.push_back(key);
  }
  return held;
}

bool checkClassCast(Checker& c, CastExpr* expr, const Type& operand, const Type& target) {
  const ClassInfo* from = objectTypeInfo(c, operand);
  const ClassInfo* to = objectTypeInfo(c, target);
  const bool fromStruct = operand.kind == TypeKind::Class && from == nullptr && c.findClass(operand.name) != nullptr;
  const bool toStruct = target.kind == TypeKind::Class && to == nullptr && c.findClass(target.name) != nullptr;
  if (from == nullptr || to == nullptr) {
    // A value struct converts only to its own type.
    if ((fromStruct && (toStruct || to != nullptr)) || (toStruct && from != nullptr)) {
      if (operand == target) return true;
      c.error(expr->line, "cast inválido de '" + c.typeText(operand) + "' para '" + c.typeText(target) +
                              "': uma struct só converte para o seu próprio tipo");
    }
    return false;
  }
  if (c.isAssignable(target, operand)) return true;
  const std::vector<std::string> heldByTarget = c.classesHeldBy(target.name);
  for (const std::string& key : c.classesHeldBy(operand.name)) {
    if (std::find(heldByTarget.begin(), heldByTarget.end(), key) != heldByTarget.end()) {
      expr->checksClass = true;
      return true;
    }
  }
  c.error(expr->line, "cast inválido de '" + c.typeText(operand) + "' para '" + c.typeText(target) +
                          "': nenhum objeto pode ser dos dois tipos");
}

}  // namespace kvor
