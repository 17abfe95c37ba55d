// The LLVM back end as the driver sees it: the IR text of an analysed program, and an
// object file made from IR text through libLLVM.
#pragma once

#include <cstdint>
#include <string>

#include "llvm/ir_object.h"

namespace kvor {

class Semantic;

// What the target asks of the IR: the flag model of exceptions (targets without
// setjmp), the size of a pointer, and whether the program runs on one thread with no
// runtime blocks per thread (WebAssembly modules).
struct IrTarget {
  bool exceptionFlagModel = false;
  int32_t pointerBytes = 8;
  bool singleThread = false;
};

// The LLVM IR module for `semantic` (analysed, lowered, after the HIR simplifier);
// `sourcePath` is the module name. The analysed HIR's spawned and lambda bodies move
// into the functions lifted from them.
std::string generateLlvmIr(const Semantic& semantic, const std::string& sourcePath, bool debug,
                           const IrTarget& target);

}  // namespace kvor
