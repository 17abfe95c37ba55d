// The runtime function table (sema/stdlib_table.def) and its overload matcher: the one
// description of every runtime function the language calls. Semantic analysis picks a
// row per call by name and records its identity; the middle end, both back ends and the
// simplifier read a row through its identity, constructs of the language by theirs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/builtin_id.h"

namespace kvor {

// One enumerator per row of stdlib_table.def, in row order: the value is the row's index.
enum class Builtin : int16_t {
#define KVOR_BUILTIN(identity, ...) identity,
#define KVOR_BUILTIN_AT(identity, ...) identity,
#include "sema/stdlib_table.def"
#undef KVOR_BUILTIN_AT
#undef KVOR_BUILTIN
};

// Kinds of a row's parameters, and of a call's arguments for the matcher.
enum class BuiltinParam : int8_t {
  Int,
  Float,
  String,
  Bool,
  List,  // an argument's kind; a parameter names its element type below
  StringList,
  IntList,       // list<int> of any integer width
  Ptr,           // the address of a scalar argument; references pass as they are
  Handle,        // the argument's value (a handle or an address the runtime gave); matched as Ptr
  Char,          // a character, passed as 32 bits
  Word,          // a word holding a value of any type (a float as its bits)
  Int32,         // an integer the function takes as 32 bits; matched as Int
  FrameAddress,  // the address of generated code's own frame record, passed as a machine pointer
};

// What a row returns.
enum class BuiltinResult : int8_t {
  Int32,
  Float,
  String,
  Bool,
  StringList,
  Int32List,
  Void,
  Int64,
  ArgInteger,  // a 64-bit word of the integer arguments' type (the wider one)
  Handle,      // an object or an address the runtime gave
  Word,        // a word holding a value of the call's type (a float as its bits)
  Int,         // an `int`, the runtime's 64-bit word kept whole (an int keeps counting past 2^31-1)
};

// What a row's readers treat specially (a set of flags).
enum class BuiltinTrait : uint16_t {
  Plain = 0,
  Foldable = 1,       // the simplifier computes a call on literal arguments
  PolicyChecked = 2,  // the result must pass the overflow policy of its type
  UintForm = 4,       // taken for a uint result in place of the row of the same name and parameters
  NoReturn = 8,       // the function ends the program: declared without a result, whatever the call's type
  InLine = 16,        // the back ends compute the call with the machine's own instruction for it
  Receiver = 32,      // a method of a built-in type: the object before the dot is the first argument
  LineArgument = 64,  // the function's line parameter is the call's last argument, not the call's own line
  CLibrary = 128,     // a function of the C library, not of the runtime's interface
  WritesPtr = 256,    // the function writes the variable its Ptr argument names
};

constexpr BuiltinTrait operator|(BuiltinTrait a, BuiltinTrait b) {
  return static_cast<BuiltinTrait>(static_cast<uint16_t>(a) | static_cast<uint16_t>(b));
}

// One overload of a standard-library function.
struct BuiltinSig {
  Builtin id;
  const char* name;  // "" for a row that only a construct of the language calls
  std::vector<BuiltinParam> paramKinds;
  BuiltinResult retKind;
  const char* runtimeSymbol;
  BuiltinTrait traits = BuiltinTrait::Plain;
  // The runtime function takes the call's source line after the arguments.
  bool takesLine = false;

  bool has(BuiltinTrait trait) const {
    return (static_cast<uint16_t>(traits) & static_cast<uint16_t>(trait)) != 0;
  }
  // The kind of parameter `i`; Int past the end.
  BuiltinParam param(size_t i) const { return i < paramKinds.size() ? paramKinds[i] : BuiltinParam::Int; }
};

// The table, built once per process on first use; read-only afterwards and safe
// to read from any thread. Row i is the row of Builtin i.
const std::vector<BuiltinSig>& builtinTable();

// The row of a built-in; `id` must not be kNoBuiltin.
const BuiltinSig& builtinRow(Builtin id);

// The runtime symbol of a row: what the back ends call for the construct of `id`.
inline const char* runtimeSymbol(Builtin id) { return builtinRow(id).runtimeSymbol; }

// The number of arguments a row's runtime function is called with (its line included).
size_t runtimeArgumentCount(Builtin id);

// The first row whose runtime function is `symbol`, or null.
const BuiltinSig* builtinRowOfSymbol(std::string_view symbol);

// The built-in that best accepts a call of `name` with `argc` arguments of the given
// kinds, or kNoBuiltin. Among equally scored rows the earliest wins; UintForm rows are
// never chosen here.
Builtin findBuiltinOverload(const std::string& name, int argc, const std::vector<BuiltinParam>& argKinds);

// The UintForm row of the same name and parameters as `id`, or `id` itself.
Builtin unsignedIntegerOverload(Builtin id);

// True when `param` is a list parameter kind (its element type is checked once the row is
// chosen; the matcher takes any list for it).
bool isBuiltinListParam(BuiltinParam param);

// True when some row has this name and exactly `argc` parameters.
bool hasBuiltinWithArity(const std::string& name, int argc);

}  // namespace kvor
