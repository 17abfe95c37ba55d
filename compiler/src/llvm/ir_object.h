// kvor::compileIrToObject: textual LLVM IR to an object file through libLLVM. The only
// unit of the compiler that includes LLVM's headers.
#pragma once

#include <cstdint>
#include <string>

namespace kvor {

// Parses and verifies `irText`, sets the target (the host's default triple when
// `triple` is empty), emits a position-independent object at `objectPath`. Only level 0
// (no optimisation pipeline) is built so far. True on success; otherwise false with
// one error text in `error` and no object written.
bool compileIrToObject(const std::string& irText, const std::string& objectPath, int32_t optLevel,
                       std::string& error, const std::string& triple = "");

}  // namespace kvor
