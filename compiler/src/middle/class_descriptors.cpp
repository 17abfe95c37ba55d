// Class descriptors: the reference bitmap of each class, bases' fields included.
#include "middle/class_descriptors.h"

#include <algorithm>

#include "middle/runtime_abi.h"

namespace kvor {

namespace {

// Number of consecutive words a reference field marks, starting at its first word.
int64_t runLength(const Type& fieldType, int64_t words) {
  if (fieldType.kind != TypeKind::Array) return 1;
  int64_t g = 1;
  const Type* a = &fieldType;
  const Type* e = a;
  while (true) {
    if (!a->elem) {
      e = a;
      break;
    }
    e = a->elem.get();
    if (a->count < 1) return 1;
    g *= a->count;
    if (g > words) break;
    if (e->kind == TypeKind::Array) {
      a = e;
      continue;
    }
    break;
  }
  if (e != &fieldType && g > 1 && isGcRefKind(*e)) {
    if (e->kind != TypeKind::Tuple && e->kind != TypeKind::Array) return std::min(g, words);
    // Elements wider than a word (tuples, nested arrays) may hold references in any of
    // their words: mark the whole extent. A marked word without a reference is harmless.
    const int64_t bytes = static_cast<int64_t>(typeSize(*e)) * g;
    return std::min(std::max<int64_t>((bytes + 7) / 8, 1), words);
  }
  return 1;
}

void markClass(const Semantic& semantic, const std::string& key, int64_t size, int64_t words,
               std::vector<uint8_t>& bitmap, int depth) {
  auto it = semantic.classes.find(key);
  if (it == semantic.classes.end() || depth > 1024) return;
  const ClassInfo& info = it->second;
  if (!info.base.empty()) markClass(semantic, info.base, size, words, bitmap, depth + 1);
  for (const auto& [name, field] : info.fields) {
    if (!isGcRefKind(field.type)) continue;
    int64_t offset = field.offset;
    if (offset < 0) {
      offset += size;
      if (offset < -7) continue;
    }
    const int64_t w = offset / 8;  // truncation toward zero
    if (w < 0 || w >= words) continue;
    const int64_t r = runLength(field.type, words);
    for (int64_t bit = w; bit < w + r && bit < words; ++bit) {
      bitmap[static_cast<size_t>(bit / 8)] |= static_cast<uint8_t>(1u << (bit % 8));
    }
  }
}

}  // namespace

std::vector<ClassDescriptor> classDescriptors(const Semantic& semantic) {
  std::vector<ClassDescriptor> descriptors;
  for (const auto& [key, info] : semantic.classes) {
    if (info.isOpenGeneric()) continue;
    if (info.decl != nullptr && info.decl->isInterface) continue;
    if (info.fields.empty() && info.base.empty()) continue;
    ClassDescriptor d;
    d.key = key;
    d.id = static_cast<int32_t>(descriptors.size()) + 1;
    d.size = info.size;
    const int64_t words = (d.size + 7) / 8;
    d.bitmap.assign(static_cast<size_t>(std::max<int64_t>((words + 7) / 8, 0)), 0);
    markClass(semantic, key, d.size, words, d.bitmap, 0);
    descriptors.push_back(std::move(d));
  }
  return descriptors;
}

}  // namespace kvor
