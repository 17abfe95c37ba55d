// compileIrToObject through the LLVM object module, loaded on first use: a compiler run
// that never makes an LLVM object does not load libLLVM, whose start-up costs more than
// compiling a small program.
#include "llvm/ir_object.h"

#include <cstdlib>
#include <mutex>

#include "llvm/object_plugin.h"
#include "platform/shared_library.h"

#ifndef KVOR_LLVM_OBJECT_MODULE
#define KVOR_LLVM_OBJECT_MODULE ""
#endif

namespace kvor {

namespace {

// A pointer stays null when its symbol could not be found, and error then holds the reason.
struct LoadedModule {
  LlvmEmitObjectFn emit = nullptr;
  LlvmAddPollsFn addPolls = nullptr;
  std::string error;
};

// The lookup runs once per process, even with several threads calling, and its outcome is kept: a
// failed load is not tried again.
const LoadedModule& loadedModule() {
  static LoadedModule loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    std::string error;
    void* symbol = toolchainModuleSymbol(kLlvmObjectModuleFile, KVOR_LLVM_OBJECT_MODULE, kLlvmEmitObjectSymbol, error);
    loaded.emit = reinterpret_cast<LlvmEmitObjectFn>(symbol);
    // The second lookup is skipped after a failed first one, so the message still describes the
    // first failure.
    if (symbol != nullptr) {
      symbol = toolchainModuleSymbol(kLlvmObjectModuleFile, KVOR_LLVM_OBJECT_MODULE, kLlvmAddPollsSymbol, error);
      loaded.addPolls = reinterpret_cast<LlvmAddPollsFn>(symbol);
    }
    if (loaded.emit == nullptr || loaded.addPolls == nullptr) loaded.error = "back end LLVM indisponível: " + error;
  });
  return loaded;
}

}  // namespace

bool compileIrToObject(const std::string& irText, const std::string& objectPath, int32_t optLevel,
                       std::string& error, const std::string& triple) {
  const LoadedModule& module = loadedModule();
  // Only emit is tested, so a module that lacks just the polls function can still compile objects.
  if (module.emit == nullptr) {
    error = module.error;
    return false;
  }
  // A null result means success; otherwise it is a message that this function owns and releases
  // with free once copied.
  char* failure = module.emit(irText.data(), irText.size(), objectPath.c_str(), optLevel, triple.c_str());
  if (failure == nullptr) return true;
  error = failure;
  std::free(failure);
  return false;
}

// Replaces irText only on success; on failure the caller's text is left as it was.
bool addSafepointPollsToIr(std::string& irText, std::string& error) {
  const LoadedModule& module = loadedModule();
  if (module.addPolls == nullptr) {
    error = module.error;
    return false;
  }
  char* polled = nullptr;
  char* failure = module.addPolls(irText.data(), irText.size(), &polled);
  if (failure != nullptr) {
    error = failure;
    std::free(failure);
    return false;
  }
  // The result is copied up to its closing NUL before the buffer is freed.
  irText = polled;
  std::free(polled);
  return true;
}

}  // namespace kvor
