// What every back end reads of a class's layout: its fields with their bases' fields,
// which class types are value structs or interfaces, and which struct fields a fresh or
// copied owner holds a value of its own for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/type.h"
#include "sema/semantic.h"

namespace kvor {

struct ClassFieldRecord {
  std::string name;
  Type type;
  int32_t offset = 0;
};

// Fields of the class and its bases, base fields first, each class's fields in name
// order. A missing class or base is a failed lookup (std::out_of_range).
std::vector<ClassFieldRecord> collectClassFields(const Semantic& semantic, const std::string& key);

// True for a class type declared as a value struct / as an interface.
bool isStructClassType(const Semantic& semantic, const Type& type);
bool isInterfaceClassType(const Semantic& semantic, const Type& type);

// The struct-typed fields of `key` that a new or copied owner gives a struct value of
// its own. A field whose type is one of `enclosing` (the struct types being made around
// this one) is left out: a type that holds itself ends the chain there. An unknown
// class has none.
std::vector<ClassFieldRecord> ownedStructFields(const Semantic& semantic, const std::string& key,
                                                const std::vector<std::string>& enclosing);

// The struct type of the elements of a fixed array of any depth, or null when its
// elements are not structs (or the array type is no array).
const Type* structArrayLeaf(const Semantic& semantic, const Type& arrayType);

// The fixed-array fields of `key` whose elements are structs: a copy of the owner gives
// each element a struct value of its own, as it does a struct field. A field whose
// element type is one of `enclosing` is left out, as ownedStructFields leaves it.
std::vector<ClassFieldRecord> ownedStructArrayFields(const Semantic& semantic, const std::string& key,
                                                     const std::vector<std::string>& enclosing);

}  // namespace kvor
