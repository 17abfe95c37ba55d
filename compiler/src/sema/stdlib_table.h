// The standard-library signature table and its overload matcher, shared by
// semantic analysis (which picks a row per call) and both back ends (which find
// the row again by runtime symbol and argument count).
#pragma once

#include <string>
#include <vector>

namespace kvor {

// One overload of a standard-library function. Kind codes are listed in
// stdlib_table.def.
struct BuiltinSig {
  const char* name;
  std::vector<int> paramKinds;
  int retKind;
  const char* runtimeSymbol;
  // The runtime function takes the call's source line after the arguments.
  bool takesLine = false;
};

// Argument/parameter kind codes of the matcher.
enum BuiltinArgKind : int {
  kBuiltinInt = 0,
  kBuiltinFloat = 1,
  kBuiltinString = 2,
  kBuiltinBool = 3,
  kBuiltinList = 4,  // an argument's kind; a parameter names its element type below
  kBuiltinStringList = 5,
  kBuiltinIntList = 6,
  kBuiltinPtr = 7,
  // Passed by value (a handle or an address the runtime gave); matched as ptr.
  kBuiltinHandle = 8,
};

// Return kind codes of a row.
enum BuiltinRetKind : int {
  kBuiltinRetInt32 = 0,
  kBuiltinRetFloat = 1,
  kBuiltinRetString = 2,
  kBuiltinRetBool = 3,
  kBuiltinRetStringList = 4,
  kBuiltinRetInt32List = 5,
  kBuiltinRetVoid = 6,
  kBuiltinRetInt64 = 7,
  kBuiltinRetArgInteger = 8,  // a 64-bit word of the integer arguments' type (the wider one)
};

// The table, built once per process on first use; read-only afterwards and safe
// to read from any thread.
const std::vector<BuiltinSig>& builtinTable();

// Index of the row that best accepts a call of `name` with `argc` arguments of
// the given kind codes, or -1. Among equally scored rows the earliest wins.
int findBuiltinOverload(const std::string& name, int argc, const std::vector<int>& argKinds);

// The row of the uint form of an integer row (abs, min and max: the symbol with "_u64"
// in place of "_i64" under the same name and parameters), or `index` itself.
int unsignedIntegerOverload(int index);

// True when `param` is a list parameter kind (its element type is checked once the row is
// chosen; the matcher takes any list for it).
bool isBuiltinListParam(int param);

// True when some row has this name and exactly `argc` parameters.
bool hasBuiltinWithArity(const std::string& name, int argc);

}  // namespace kvor
