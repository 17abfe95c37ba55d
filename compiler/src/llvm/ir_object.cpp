// compileIrToObject through the LLVM object module, loaded on first use: a compiler run
// that never makes an LLVM object does not load libLLVM, whose start-up costs more than
// compiling a small program.
#include "llvm/ir_object.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "llvm/object_plugin.h"
#include "platform/fs.h"
#include "platform/shared_library.h"

#ifndef KVOR_LLVM_OBJECT_MODULE
#define KVOR_LLVM_OBJECT_MODULE ""
#endif

namespace kvor {

namespace {

struct LoadedModule {
  LlvmEmitObjectFn emit = nullptr;
  std::string error;
};

// Next to the running executable (kvorc and its module are built and installed side by
// side), then where the build tree put it (test programs live in a subdirectory).
const LoadedModule& loadedModule() {
  static LoadedModule loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    std::vector<std::string> candidates;
    const std::string exeDir = executableDir();
    if (!exeDir.empty()) candidates.push_back(joinPath(exeDir, kLlvmObjectModuleFile));
    const std::string configured = KVOR_LLVM_OBJECT_MODULE;
    if (!configured.empty()) candidates.push_back(configured);
    std::string firstError;
    for (const std::string& path : candidates) {
      if (!isReadableFile(path)) continue;
      std::string error;
      void* library = openSharedLibrary(path, error);
      void* symbol = library != nullptr ? sharedLibrarySymbol(library, kLlvmEmitObjectSymbol, error) : nullptr;
      if (symbol != nullptr) {
        loaded.emit = reinterpret_cast<LlvmEmitObjectFn>(symbol);
        return;
      }
      if (firstError.empty()) firstError = error;
    }
    loaded.error = "back end LLVM indisponível: " +
                   (firstError.empty() ? std::string(kLlvmObjectModuleFile) + " não encontrado ao lado de kvorc"
                                       : firstError);
  });
  return loaded;
}

}  // namespace

bool compileIrToObject(const std::string& irText, const std::string& objectPath, int32_t optLevel,
                       std::string& error, const std::string& triple) {
  const LoadedModule& module = loadedModule();
  if (module.emit == nullptr) {
    error = module.error;
    return false;
  }
  char* failure = module.emit(irText.data(), irText.size(), objectPath.c_str(), optLevel, triple.c_str());
  if (failure == nullptr) return true;
  error = failure;
  std::free(failure);
  return false;
}

}  // namespace kvor
