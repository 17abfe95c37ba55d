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

}  // namespace kvor
