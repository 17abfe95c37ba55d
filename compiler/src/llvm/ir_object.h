// kvor::compileIrToObject: textual LLVM IR to an object file through libLLVM. The only
// unit of the compiler that includes LLVM's headers.
#pragma once

#include <cstdint>
#include <string>

namespace kvor {

// Parses and verifies `irText`, sets the target (the host's default triple when
// `triple` is empty; x86-64, AArch64 and WebAssembly are registered), runs the standard pipeline of `optLevel` (1 to 3; above 3 as 3)
// and verifies again, and emits a position-independent object at `objectPath`. True on
// success; otherwise false with one error text in `error` and no object written. Safe to
// call from several threads at once.
bool compileIrToObject(const std::string& irText, const std::string& objectPath, int32_t optLevel,
                       std::string& error, const std::string& triple = "");

// Gives `irText`, a program for the host, the collector's safe-point polls that an object
// of it gets from compileIrToObject, so that a program built from the text by LLVM's own
// tools stops for collections too. True on success; otherwise false with the reason in
// `error` and `irText` unchanged.
bool addSafepointPollsToIr(std::string& irText, std::string& error);

}  // namespace kvor
