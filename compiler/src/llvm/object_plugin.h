// The entry point of the LLVM object module, the shared library that links libLLVM:
// the module defines it, llvm/ir_object.cpp loads the module and calls it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvor {

// File name of the module; it is looked for next to the running executable first.
inline constexpr const char* kLlvmObjectModuleFile = "libkvor_llvm_object.so";
inline constexpr const char* kLlvmEmitObjectSymbol = "kvor_llvm_emit_object";
inline constexpr const char* kLlvmAddPollsSymbol = "kvor_llvm_add_safepoint_polls";

// Writes the object of `irText` (`irLength` bytes) at `objectPath`; `triple` "" means the
// host's. nullptr on success, else an error text from malloc the caller frees.
using LlvmEmitObjectFn = char* (*)(const char* irText, size_t irLength, const char* objectPath, int32_t optLevel,
                                    const char* triple);

// The IR text `irText` (`irLength` bytes) with the collector's safe-point polls, as an
// object of the host gets them, in `*polled` (from malloc; the caller frees it). nullptr on
// success, else an error text from malloc the caller frees.
using LlvmAddPollsFn = char* (*)(const char* irText, size_t irLength, char** polled);

}  // namespace kvor

extern "C" char* kvor_llvm_emit_object(const char* irText, size_t irLength, const char* objectPath, int32_t optLevel,
                                       const char* triple);
extern "C" char* kvor_llvm_add_safepoint_polls(const char* irText, size_t irLength, char** polled);
