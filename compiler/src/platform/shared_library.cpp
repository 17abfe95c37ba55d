// Shared libraries through the dynamic loader (dlopen/dlsym).
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace kvor {

namespace {

std::string loaderMessage(const char* fallback) {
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
    if (symbol == nullptr) error = loaderMessage("symbol not found");
    return symbol;
}

}  // namespace kvor
