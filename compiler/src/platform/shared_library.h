// Shared libraries opened at run time: parts of the toolchain that only some runs need
// (the LLVM object emitter) are loaded when first used instead of at start-up.
#pragma once

#include <string>

namespace kvor {

// Opens the shared library at `path` with every symbol bound now and kept local to it.
// The library stays loaded for the rest of the process. nullptr with the loader's
// message in `error` on failure.
void* openSharedLibrary(const std::string& path, std::string& error);

// The address of `name` in a library opened by openSharedLibrary; nullptr with the
// loader's message in `error` when it is not there.
void* sharedLibrarySymbol(void* library, const char* name, std::string& error);

// `symbol` of the toolchain module `fileName` (a shared library built with kvorc), which
// is looked for next to the running executable first and then at `fallbackPath` (the
// build tree's copy; "" for none). nullptr with the reason in `error` when neither
// place has a module that defines it.
void* toolchainModuleSymbol(const std::string& fileName, const std::string& fallbackPath, const char* symbol,
                            std::string& error);

}  // namespace kvor
