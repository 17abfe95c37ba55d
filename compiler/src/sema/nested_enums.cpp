// Enums declared inside a class: registered under the class's key ("main.Light.Color"),
// named by their short name inside the class, its subclasses and its members' signatures,
// and by "Light.Color" (or "geo.Light.Color") anywhere else.
#include <set>
#include <string>

#include "sema/checker.h"

namespace kvor {

namespace {

// Rewrites the short names of `nested` inside a written type to their enum keys.
void qualifyNested(Type& type, const std::map<std::string, std::string>& nested) {
  if (type.kind == TypeKind::Class || type.kind == TypeKind::Enum) {
    auto it = nested.find(type.name);
    if (it != nested.end() && type.args.empty()) {
      type.name = it->second;
      type.kind = TypeKind::Enum;
    }
  }
  if (type.elem) {
    Type inner = *type.elem;
    qualifyNested(inner, nested);
    type.elem = makeSharedType(std::move(inner));
  }
  if (type.second) {
    Type inner = *type.second;
    qualifyNested(inner, nested);
    type.second = makeSharedType(std::move(inner));
  }
  for (Type& arg : type.args) qualifyNested(arg, nested);
  for (Type& member : type.elems) qualifyNested(member, nested);
}

}  // namespace

void Checker::registerNestedEnums(ClassDecl& decl, const std::string& classKey) {
  if (decl.nestedEnums.empty()) return;
  std::map<std::string, std::string>& nested = classes.at(classKey).nestedEnums;
  for (const auto& en : decl.nestedEnums) {
    en->module = decl.module;
    en->file = decl.file;
    en->visibility = decl.visibility;
    const std::string shortName = en->name.substr(en->name.rfind('.') + 1);
    const std::string key = classKey + "." + shortName;
    if (enums.count(key)) error(en->line, "enum '" + en->name + "' duplicado");
    enums.emplace(key, en.get());
    nested.emplace(shortName, key);
  }
  // Member signatures are read from other functions too, where the short names mean
  // nothing: they name the enums by key from here on.
  for (auto& field : decl.fields) qualifyNested(field->type, nested);
  for (auto& property : decl.properties) qualifyNested(property->type, nested);
  for (auto& method : decl.methods) {
    qualifyNested(method->returnType, nested);
    for (auto& param : method->params) qualifyNested(param->type, nested);
  }
  for (auto& en : decl.nestedEnums) {
    for (auto& variant : en->variants) {
      for (auto& field : variant.payload) qualifyNested(field.type, nested);
    }
  }
}

std::string Checker::findNestedEnum(const std::string& classKey, const std::string& shortName) const {
  std::set<const ClassInfo*> seen;
  for (const ClassInfo* info = findClass(classKey); info != nullptr && seen.insert(info).second;) {
    auto it = info->nestedEnums.find(shortName);
    if (it != info->nestedEnums.end()) return it->second;
    info = info->base.empty() ? nullptr : findClass(info->base);
  }
  return "";
}

std::string Checker::nestedEnumInScope(const std::string& shortName) const {
  if (!currentFunction || !currentFunction->isMethod) return "";
  return findNestedEnum(currentFunction->className, shortName);
}

std::string Checker::resolveNestedEnumName(const std::string& name, std::string* ownerClass) const {
  const size_t cut = name.rfind('.');
  if (cut == std::string::npos || cut == 0) return "";
  const std::string owner = name.substr(0, cut);
  const std::string shortName = name.substr(cut + 1);
  std::string classKey;
  if (classes.count(owner)) {
    classKey = owner;  // a key written back into a declaration names itself
  } else if (owner.find('.') == std::string::npos) {
    std::set<std::string> candidates;
    auto listed = classShortNames.find(owner);
    if (listed != classShortNames.end()) {
      for (const auto& q : listed->second) {
        const ClassInfo* info = findClass(q);
        if (info && info->decl && isDeclVisible(info->decl->module, info->decl->file, info->decl->visibility)) {
          candidates.insert(q);
        }
      }
    }
    if (candidates.size() != 1) return "";
    classKey = *candidates.begin();
  } else {
    classKey = tryQualifyName(owner);
    if (!classes.count(classKey)) return "";
  }
  if (ownerClass) *ownerClass = classKey;
  return findNestedEnum(classKey, shortName);
}

}  // namespace kvor
