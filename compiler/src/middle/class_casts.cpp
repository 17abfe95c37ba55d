// The tables of checked downcasts (see class_casts.h).
#include "middle/class_casts.h"

namespace kvor {

// Walks the analyser's class map, so rows follow its key order, and pairs each key with the text
// classCastTargetText gives for it. Interfaces, open generics and classes lacking a header or
// declaration get no row.
std::vector<ClassNameEntry> classNameTable(const Semantic& semantic) {
  std::vector<ClassNameEntry> table;
  for (const auto& [key, info] : semantic.classes) {
    if (!info.hasHeader || info.isOpenGeneric() || info.decl == nullptr || info.decl->isInterface) continue;
    table.push_back({key, classCastTargetText(semantic, key)});
  }
  return table;
}

std::string classCastTargetText(const Semantic& semantic, const std::string& targetKey) {
  Type type(TypeKind::Class);
  type.name = targetKey;
  return semantic.typeText(type);
}

}  // namespace kvor
