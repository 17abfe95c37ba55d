// The LLVM object module (libkvor_llvm_object.so): object files from IR text through
// LLVM's C interface: parse, verify, target, the
// optimisation pipeline with a second verification, emit. Every call owns its own
// context, module and target machine; what LLVM keeps per process (the target list, the
// code generator's options, the WebAssembly library-call table) is written once, so calls
// may run on several threads at once. The only unit of the compiler that links libLLVM;
// the compiler loads it when it first needs an object (llvm/ir_object.cpp).
#include "llvm/ir_object.h"
#include "llvm/object_plugin.h"
#include "llvm/safepoint_polls_plugin.h"

#include <llvm-c/Analysis.h>
#include <llvm-c/Core.h>
#include <llvm-c/Error.h>
#include <llvm-c/IRReader.h>
#include <llvm-c/Support.h>
#include <llvm-c/Target.h>
#include <llvm-c/TargetMachine.h>
#include <llvm-c/Transforms/PassBuilder.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kvor {

namespace {

// Takes LLVM's message (and disposes it), or the fallback when LLVM gave none.
std::string takeMessage(char* message, const std::string& fallback) {
  std::string text = message != nullptr && message[0] != '\0' ? std::string(message) : fallback;
  if (message != nullptr) LLVMDisposeMessage(message);
  return text;
}

void registerTargets() {
  static std::once_flag once;
  std::call_once(once, [] {
    LLVMInitializeX86TargetInfo();
    LLVMInitializeX86Target();
    LLVMInitializeX86TargetMC();
    LLVMInitializeX86AsmPrinter();
    LLVMInitializeAArch64TargetInfo();
    LLVMInitializeAArch64Target();
    LLVMInitializeAArch64TargetMC();
    LLVMInitializeAArch64AsmPrinter();
    LLVMInitializeWebAssemblyTargetInfo();
    LLVMInitializeWebAssemblyTarget();
    LLVMInitializeWebAssemblyTargetMC();
    LLVMInitializeWebAssemblyAsmPrinter();
    // Innermost x86 loops start on a 32-byte boundary (LLVM's default is 16): a hot loop
    // that straddles an extra fetch window of the decoders runs up to a fifth slower, and
    // where a loop lands otherwise depends on whatever code the linker puts before it.
    const char* const arguments[] = {"kvorc", "-x86-experimental-pref-innermost-loop-alignment=5"};
    LLVMParseCommandLineOptions(2, arguments, "");
  });
}

// What a call has made so far; everything is disposed when the call returns.
struct LlvmObjects {
  LLVMContextRef context = nullptr;
  LLVMModuleRef module = nullptr;
  LLVMTargetMachineRef machine = nullptr;
  char* triple = nullptr;
  ~LlvmObjects() {
    if (machine != nullptr) LLVMDisposeTargetMachine(machine);
    if (triple != nullptr) LLVMDisposeMessage(triple);
    if (module != nullptr) LLVMDisposeModule(module);
    if (context != nullptr) LLVMContextDispose(context);
  }
};

bool isWasmTriple(const std::string& triple) { return triple.rfind("wasm32", 0) == 0 || triple.rfind("wasm64", 0) == 0; }

// Parses `irText` into a fresh context of `llvm` and verifies it.
bool parseModule(LlvmObjects& llvm, const std::string& irText, std::string& error) {
  llvm.context = LLVMContextCreate();
  if (llvm.context == nullptr) {
    error = "LLVMContextCreate falhou";
    return false;
  }
  LLVMMemoryBufferRef buffer = LLVMCreateMemoryBufferWithMemoryRangeCopy(irText.data(), irText.size(), "kvor.ll");
  if (buffer == nullptr) {
    error = "falha ao criar memory buffer do IR";
    return false;
  }
  char* message = nullptr;
  const bool parsed = LLVMParseIRInContext2(llvm.context, buffer, &llvm.module, &message) == 0;
  LLVMDisposeMemoryBuffer(buffer);  // the parser leaves the buffer to its caller
  if (!parsed) {
    error = takeMessage(message, "falha ao parsear o IR");
    return false;
  }
  if (message != nullptr) LLVMDisposeMessage(message);
  message = nullptr;
  if (LLVMVerifyModule(llvm.module, LLVMReturnStatusAction, &message) != 0) {
    error = takeMessage(message, "IR inválido");
    return false;
  }
  if (message != nullptr) LLVMDisposeMessage(message);
  return true;
}

// Makes the target machine of `triple` ("" for the host's) in `llvm` and gives the
// module its triple and data layout.
bool createMachine(LlvmObjects& llvm, const std::string& triple, LLVMCodeGenOptLevel level, std::string& error) {
  llvm.triple = triple.empty() ? LLVMGetDefaultTargetTriple() : LLVMNormalizeTargetTriple(triple.c_str());
  if (llvm.triple == nullptr || llvm.triple[0] == '\0') {
    error = "triple inválida: '" + triple + "'";
    return false;
  }
  const std::string tripleText = llvm.triple;
  LLVMSetTarget(llvm.module, llvm.triple);
  LLVMTargetRef target = nullptr;
  char* message = nullptr;
  if (LLVMGetTargetFromTriple(llvm.triple, &target, &message) != 0) {
    error = takeMessage(message, "target não encontrado para a triple") + " ('" + tripleText + "')";
    return false;
  }
  if (message != nullptr) LLVMDisposeMessage(message);
  // Position-independent code: gcc links the program as a PIE.
  llvm.machine = LLVMCreateTargetMachine(target, llvm.triple, "", "", level, LLVMRelocPIC, LLVMCodeModelDefault);
  if (llvm.machine == nullptr) {
    error = "LLVMCreateTargetMachine falhou para a triple '" + tripleText + "'";
    return false;
  }
  LLVMTargetDataRef layout = LLVMCreateTargetDataLayout(llvm.machine);
  char* layoutText = LLVMCopyStringRepOfTargetData(layout);
  LLVMSetDataLayout(llvm.module, layoutText);
  LLVMDisposeMessage(layoutText);
  LLVMDisposeTargetData(layout);
  return true;
}

// LLVM's WebAssembly back end builds its table of runtime-library names, a function-local
// static, the first time it lowers a library call (i128 arithmetic, memcpy, fmod...). The
// static's guard orders that write, but its fast path is inside libLLVM, where a race
// checker does not look, so concurrent first calls show as a race on the table. Lowering
// one such call under call_once makes the write visibly precede every other call, which
// then only reads the table; the first WebAssembly triple seen builds it, as it would
// without this step.
void buildWasmLibcallTable(const std::string& triple) {
  static std::once_flag once;
  std::call_once(once, [&triple] {
    constexpr const char* kLibcall = "define i128 @m(i128 %a, i128 %b) {\n  %p = mul i128 %a, %b\n  ret i128 %p\n}\n";
    LlvmObjects llvm;
    std::string error;
    if (!parseModule(llvm, kLibcall, error) || !createMachine(llvm, triple, LLVMCodeGenLevelNone, error)) return;
    char* message = nullptr;
    LLVMMemoryBufferRef object = nullptr;
    if (LLVMTargetMachineEmitToMemoryBuffer(llvm.machine, llvm.module, LLVMObjectFile, &message, &object) == 0) {
      LLVMDisposeMemoryBuffer(object);
    }
    if (message != nullptr) LLVMDisposeMessage(message);
  });
}

// Only the x86-64 runtime has the collector's poll entry.
bool hasSafepointPolls(const std::string& triple) { return triple.rfind("x86_64", 0) == 0; }

bool emitObject(const std::string& irText, const std::string& objectPath, int32_t optLevel, std::string& error,
                const std::string& triple) {
  registerTargets();
  LlvmObjects llvm;
  if (!parseModule(llvm, irText, error)) return false;
  const LLVMCodeGenOptLevel codeGenLevel = optLevel <= 0   ? LLVMCodeGenLevelNone
                                           : optLevel == 1 ? LLVMCodeGenLevelLess
                                           : optLevel == 2 ? LLVMCodeGenLevelDefault
                                                           : LLVMCodeGenLevelAggressive;
  if (!createMachine(llvm, triple, codeGenLevel, error)) return false;
  // A module exports `main` and its memory alone (the link asks for them); every other
  // function stays internal to it.
  if (isWasmTriple(llvm.triple)) buildWasmLibcallTable(triple);

  char* message = nullptr;
  if (optLevel >= 1) {
    // The standard pipeline, with the target machine's cost model.
    const std::string pipeline = "default<O" + std::to_string(optLevel >= 3 ? 3 : optLevel) + ">";
    LLVMPassBuilderOptionsRef options = LLVMCreatePassBuilderOptions();
    LLVMErrorRef failure = LLVMRunPasses(llvm.module, pipeline.c_str(), llvm.machine, options);
    LLVMDisposePassBuilderOptions(options);
    if (failure != nullptr) {
      char* text = LLVMGetErrorMessage(failure);
      error = "passes falharam: " + std::string(text != nullptr && text[0] != '\0' ? text : "exceção desconhecida");
      if (text != nullptr) LLVMDisposeErrorMessage(text);
      return false;
    }
    if (LLVMVerifyModule(llvm.module, LLVMReturnStatusAction, &message) != 0) {
      error = takeMessage(message, "IR inválido após otimização");
      return false;
    }
    if (message != nullptr) LLVMDisposeMessage(message);
    message = nullptr;
  }

  // The polls go in after the pipeline: loops it vectorised or folded away keep that form.
  if (hasSafepointPolls(llvm.triple)) insertSafepointPolls(llvm.module);

  std::string path = objectPath;
  if (LLVMTargetMachineEmitToFile(llvm.machine, llvm.module, path.data(), LLVMObjectFile, &message) != 0) {
    error = takeMessage(message, "falha ao emitir o object file");
    return false;
  }
  if (message != nullptr) LLVMDisposeMessage(message);
  return true;
}

// The IR of the host's program with its polls, for tools that optimise and compile it
// themselves: each poll's atomic read keeps it in its loop through their passes.
bool addPolls(const std::string& irText, std::string& polled, std::string& error) {
  LlvmObjects llvm;
  if (!parseModule(llvm, irText, error)) return false;
  char* triple = LLVMGetDefaultTargetTriple();
  const bool polls = hasSafepointPolls(triple);
  LLVMDisposeMessage(triple);
  if (polls) insertSafepointPolls(llvm.module);
  char* text = LLVMPrintModuleToString(llvm.module);
  polled = text;
  LLVMDisposeMessage(text);
  return true;
}

}  // namespace

}  // namespace kvor

extern "C" char* kvor_llvm_add_safepoint_polls(const char* irText, size_t irLength, char** polled) {
  std::string error;
  std::string text;
  *polled = nullptr;
  if (!kvor::addPolls(std::string(irText, irLength), text, error)) {
    return strdup(error.empty() ? "falha ao inserir os safe points no IR" : error.c_str());
  }
  *polled = strdup(text.c_str());
  return nullptr;
}

extern "C" char* kvor_llvm_emit_object(const char* irText, size_t irLength, const char* objectPath, int32_t optLevel,
                                       const char* triple) {
  std::string error;
  if (kvor::emitObject(std::string(irText, irLength), objectPath, optLevel, error, triple)) return nullptr;
  if (error.empty()) error = "falha ao emitir o object file";
  return strdup(error.c_str());
}
