// The LLVM back end as the driver sees it: the IR text of an analysed program, and an
// object file made from IR text through libLLVM.
#pragma once

#include <cstdint>
#include <string>

#include "llvm/ir_object.h"

namespace kvor {

class Semantic;

// The LLVM IR module for `semantic` (analysed, lowered, after the HIR simplifier);
// `sourcePath` is the module name; `exceptionFlagModel` selects the flag model of
// exceptions (WebAssembly targets); `pointerBytes` is the target's pointer size. The analysed HIR's spawned and lambda bodies move
// into the functions lifted from them.
std::string generateLlvmIr(const Semantic& semantic, const std::string& sourcePath, bool debug,
                           bool exceptionFlagModel, int32_t pointerBytes);

}  // namespace kvor
