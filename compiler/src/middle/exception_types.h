// What a thrown value carries for the catch clauses it meets, and what each catch
// clause holds. Both back ends store a type word beside the thrown value:
//   - an object of a class (static type a class or an interface): the address of its
//     class's vtable, read from the object's first word when it is thrown; a null
//     object carries 0;
//   - an integer, float, bool, char, string or raw pointer: the scalar code of its kind,
//     a small number (below 65536, so never the address of a vtable or a symbol); every
//     number travels as a full word or double, so its width is not part of the code;
//   - any other value (struct, list, map, tuple, option, result, enum, ...): the address
//     of the program's identity symbol of its type, one per type text.
// A catch compares the word with what its type holds; a value it cannot hold travels on
// to the next handler outward.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/type.h"
#include "sema/semantic.h"

namespace kvor {

enum class ThrownTypeForm {
  ObjectVtable,  // the word is read from the object (0 for null)
  ScalarCode,    // the word is `code`
  TypeSymbol,    // the word is the address of the identity symbol of `typeText`
};

struct ThrownType {
  ThrownTypeForm form = ThrownTypeForm::ScalarCode;
  int64_t code = 0;
  std::string typeText;
};

// The type word of a value whose static type is `type`.
ThrownType thrownTypeOf(const Semantic& semantic, const Type& type);

// A scalar code a catch holds. `toFloat`: the value is an integer that a float catch
// holds converted (signed) to a double.
struct HeldScalar {
  int64_t code = 0;
  bool toFloat = false;
};

// What a catch clause of a given type holds.
struct CatchAcceptance {
  bool any = false;          // every value (a catch type still generic or unknown)
  bool acceptsNull = false;  // the word 0: a null object
  std::vector<HeldScalar> scalars;
  std::vector<std::string> vtableClasses;  // class keys whose objects it holds
  std::vector<std::string> typeTexts;      // identity symbols it holds
};

// A class object is held by a catch of its own class, of any base class and of any
// interface the class implements; an integer (int or uint) by an integer catch, a float
// by a float catch, which also holds an integer converted; a string also by a raw
// pointer catch; everything else by a catch of exactly its type.
CatchAcceptance catchAcceptance(const Semantic& semantic, const Type& catchType);

}  // namespace kvor
