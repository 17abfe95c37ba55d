// Shared libraries through the dynamic loader (dlopen/dlsym).
#include "platform/shared_library.h"

#include <dlfcn.h>

#include <vector>

#include "platform/fs.h"

namespace kvor {

namespace {

std::string loaderMessage(const char* fallback) {
    // dlerror hands out a message once and then forgets it, so a second call in a row would yield
    // the fallback.
    const char* text = ::dlerror();
    return text != nullptr ? std::string(text) : std::string(fallback);
}

}  // namespace

void* openSharedLibrary(const std::string& path, std::string& error) {
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) error = loaderMessage("dlopen failed");
    return library;
}

void* sharedLibrarySymbol(void* library, const char* name, std::string& error) {
    ::dlerror();  // clear a stale message
    void* symbol = ::dlsym(library, name);
    // A symbol whose address really is null also counts as missing; the loader then has no message
    // and the fallback text is used.
    if (symbol == nullptr) error = loaderMessage("symbol not found");
    return symbol;
}

void* toolchainModuleSymbol(const std::string& fileName, const std::string& fallbackPath, const char* symbol,
                            std::string& error) {
    std::vector<std::string> candidates;
    const std::string exeDir = executableDir();
    if (!exeDir.empty()) candidates.push_back(joinPath(exeDir, fileName));
    if (!fallbackPath.empty()) candidates.push_back(fallbackPath);
    std::string firstError;
    for (const std::string& path : candidates) {
        // A candidate that is not readable is passed over without recording a reason, so the "não
        // encontrado" text below appears when no candidate could be tried.
        if (!isReadableFile(path)) continue;
        std::string reason;
        void* library = openSharedLibrary(path, reason);
        void* address = library != nullptr ? sharedLibrarySymbol(library, symbol, reason) : nullptr;
        if (address != nullptr) return address;
        // A failed candidate does not end the search. The first reason is kept: if the module
        // beside the executable fails to load and the fallback lacks the symbol, the load failure
        // is reported.
        if (firstError.empty()) firstError = reason;
    }
    error = firstError.empty() ? fileName + " não encontrado ao lado de " + (exeDir.empty() ? "kvorc" : exeDir)
                               : firstError;
    return nullptr;
}

}  // namespace kvor
