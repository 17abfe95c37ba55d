// Object files from IR text through LLVM's C interface: parse, verify, target, PIC,
// emit. Every call owns its own context, module and target machine.
#include "llvm/ir_object.h"

#include <llvm-c/Analysis.h>
#include <llvm-c/Core.h>
#include <llvm-c/IRReader.h>
#include <llvm-c/Target.h>
#include <llvm-c/TargetMachine.h>

#include <string>

namespace kvor {

namespace {

// Takes LLVM's message (and disposes it), or the fallback when LLVM gave none.
std::string takeMessage(char* message, const std::string& fallback) {
  std::string text = message != nullptr && message[0] != '\0' ? std::string(message) : fallback;
  if (message != nullptr) LLVMDisposeMessage(message);
  return text;
}

}  // namespace

bool compileIrToObject(const std::string& irText, const std::string& objectPath, int32_t optLevel,
                       std::string& error, const std::string& triple) {
  (void)optLevel;  // only -O0 reaches this back end so far
  LLVMInitializeX86TargetInfo();
  LLVMInitializeX86Target();
  LLVMInitializeX86TargetMC();
  LLVMInitializeX86AsmPrinter();

  LLVMContextRef context = LLVMContextCreate();
  if (context == nullptr) {
    error = "LLVMContextCreate falhou";
    return false;
  }
  LLVMMemoryBufferRef buffer =
      LLVMCreateMemoryBufferWithMemoryRangeCopy(irText.data(), irText.size(), "kvor.ll");
  if (buffer == nullptr) {
    LLVMContextDispose(context);
    error = "falha ao criar memory buffer do IR";
    return false;
  }
  LLVMModuleRef module = nullptr;
  char* message = nullptr;
  // The parser takes the buffer over.
  if (LLVMParseIRInContext(context, buffer, &module, &message) != 0) {
    error = takeMessage(message, "falha ao parsear o IR");
    LLVMContextDispose(context);
    return false;
  }
  message = nullptr;
  if (LLVMVerifyModule(module, LLVMReturnStatusAction, &message) != 0) {
    error = takeMessage(message, "IR inválido");
    LLVMDisposeModule(module);
    LLVMContextDispose(context);
    return false;
  }
  if (message != nullptr) LLVMDisposeMessage(message);
  message = nullptr;

  char* tripleText = triple.empty() ? LLVMGetDefaultTargetTriple() : LLVMNormalizeTargetTriple(triple.c_str());
  if (tripleText == nullptr || tripleText[0] == '\0') {
    if (tripleText != nullptr) LLVMDisposeMessage(tripleText);
    error = "triple inválida: '" + triple + "'";
    LLVMDisposeModule(module);
    LLVMContextDispose(context);
    return false;
  }
  LLVMSetTarget(module, tripleText);
  LLVMTargetRef target = nullptr;
  if (LLVMGetTargetFromTriple(tripleText, &target, &message) != 0) {
    error = takeMessage(message, "target não encontrado para a triple") + " ('" + tripleText + "')";
    LLVMDisposeMessage(tripleText);
    LLVMDisposeModule(module);
    LLVMContextDispose(context);
    return false;
  }
  // Position-independent code: gcc links the program as a PIE.
  LLVMTargetMachineRef machine = LLVMCreateTargetMachine(target, tripleText, "", "", LLVMCodeGenLevelNone,
                                                         LLVMRelocPIC, LLVMCodeModelDefault);
  if (machine == nullptr) {
    error = std::string("LLVMCreateTargetMachine falhou para a triple '") + tripleText + "'";
    LLVMDisposeMessage(tripleText);
    LLVMDisposeModule(module);
    LLVMContextDispose(context);
    return false;
  }
  LLVMTargetDataRef layout = LLVMCreateTargetDataLayout(machine);
  char* layoutText = LLVMCopyStringRepOfTargetData(layout);
  LLVMSetDataLayout(module, layoutText);
  LLVMDisposeMessage(layoutText);
  LLVMDisposeTargetData(layout);

  std::string path = objectPath;
  const bool ok = LLVMTargetMachineEmitToFile(machine, module, path.data(), LLVMObjectFile, &message) == 0;
  if (!ok) error = takeMessage(message, "falha ao emitir o object file");
  else if (message != nullptr) LLVMDisposeMessage(message);
  LLVMDisposeMessage(tripleText);
  LLVMDisposeTargetMachine(machine);
  LLVMDisposeModule(module);
  LLVMContextDispose(context);
  return ok;
}

}  // namespace kvor
