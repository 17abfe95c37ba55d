// Class layout queries shared by the back ends.
#include "middle/class_fields.h"

#include <algorithm>

namespace kvor {

// Answers layout queries from one flattened field list: the walk goes from the class up its base
// links, and reading that chain backwards puts the root's fields first. The struct queries below
// filter this list by field type and by the enclosing struct names their caller passes in.
std::vector<ClassFieldRecord> collectClassFields(const Semantic& semantic, const std::string& key) {
  std::vector<const ClassInfo*> chain;
  const ClassInfo* info = &semantic.classes.at(key);
  // The cap of 1024 classes ends the walk even if base links form a cycle; a base missing from the
  // map throws from at().
  while (info != nullptr && chain.size() < 1024) {
    chain.push_back(info);
    info = info->base.empty() ? nullptr : &semantic.classes.at(info->base);
  }
  std::vector<ClassFieldRecord> fields;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    for (const auto& [name, field] : (*it)->fields) fields.push_back({name, field.type, field.offset});
  }
  return fields;
}

namespace {

const ClassDecl* classDeclOf(const Semantic& semantic, const Type& type) {
  if (type.kind != TypeKind::Class) return nullptr;
  auto it = semantic.classes.find(type.name);
  return it == semantic.classes.end() ? nullptr : it->second.decl;
}

}  // namespace

bool isStructClassType(const Semantic& semantic, const Type& type) {
  const ClassDecl* decl = classDeclOf(semantic, type);
  return decl != nullptr && decl->isStruct;
}

bool isInterfaceClassType(const Semantic& semantic, const Type& type) {
  const ClassDecl* decl = classDeclOf(semantic, type);
  return decl != nullptr && decl->isInterface;
}

std::vector<ClassFieldRecord> ownedStructFields(const Semantic& semantic, const std::string& key,
                                                const std::vector<std::string>& enclosing) {
  std::vector<ClassFieldRecord> nested;
  // Tested first because collectClassFields throws on an unknown key, while this query answers
  // with an empty list.
  if (!semantic.classes.count(key)) return nested;
  for (ClassFieldRecord& field : collectClassFields(semantic, key)) {
    if (!isStructClassType(semantic, field.type)) continue;
    // With `enclosing` holding "Node", a field of type Node is dropped, so a caller that descends
    // through the results does not expand Node forever.
    if (std::find(enclosing.begin(), enclosing.end(), field.type.name) != enclosing.end()) continue;
    nested.push_back(std::move(field));
  }
  return nested;
}

const Type* structArrayLeaf(const Semantic& semantic, const Type& arrayType) {
  const Type* leaf = &arrayType;
  while (leaf->kind == TypeKind::Array && leaf->elem) leaf = leaf->elem.get();
  // A bare struct type gives null, since no array level was peeled off. The result points into
  // `arrayType` and lives no longer than it does.
  return leaf != &arrayType && isStructClassType(semantic, *leaf) ? leaf : nullptr;
}

std::vector<ClassFieldRecord> ownedStructArrayFields(const Semantic& semantic, const std::string& key,
                                                     const std::vector<std::string>& enclosing) {
  std::vector<ClassFieldRecord> arrays;
  if (!semantic.classes.count(key)) return arrays;
  for (ClassFieldRecord& field : collectClassFields(semantic, key)) {
    const Type* leaf = structArrayLeaf(semantic, field.type);
    // `leaf` points into field.type, so its name has to be read before the field is moved into the
    // result.
    if (leaf == nullptr || std::find(enclosing.begin(), enclosing.end(), leaf->name) != enclosing.end()) continue;
    arrays.push_back(std::move(field));
  }
  return arrays;
}

}  // namespace kvor
