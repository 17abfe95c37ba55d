// What both back ends emit for checked downcasts (a cast from a class or interface to a
// class or interface that derives from or implements it): one table per target that
// the runtime's kvor_class_cast_check reads (see runtime_api.h), made of the target's
// name, the program's class-name table and the vtables of the classes the target holds.
#pragma once

#include <string>
#include <vector>

#include "sema/semantic.h"

namespace kvor {

struct ClassNameEntry {
  std::string key;   // the class key: its vtable's
  std::string text;  // the class as the program writes it
};

// Every class with a vtable, in key order, with its name.
std::vector<ClassNameEntry> classNameTable(const Semantic& semantic);

// The target of a checked cast as the program writes it.
std::string classCastTargetText(const Semantic& semantic, const std::string& targetKey);

}  // namespace kvor
