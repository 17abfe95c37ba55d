// The code generator object and program emission: the fixed order in which `generate`
// writes globals, vtables, class descriptors, functions and the program-level tables,
// and how the final text is joined from the output streams.
#include "x64/codegen.h"

#include <algorithm>
#include <string>

#include "foundation/messages.h"
#include "frontend/compile_error.h"

namespace kvor {

Codegen::Codegen(Semantic* semanticModel, const std::string& sourcePathText, bool debugFlag, bool forceAstPath)
    : ProgramGenState(semanticModel, sourcePathText, debugFlag, forceAstPath) {}

Codegen::~Codegen() = default;

CompileError Codegen::sourceError(const Decl* origin, int32_t line, const std::string& message) const {
  if (origin == nullptr) return semanticError(semantic->sourcePath, line, message);
  return semantic->errorIn(*origin, line, message);
}

std::string Codegen::generate() {
  // Room for every symbol at once: growing the table as functions are written would
  // allocate ever larger bucket arrays between the frees of the bodies, and each such
  // allocation makes the allocator sweep all the small blocks those frees left.
  symbolCache.reserve(semantic->hir.functions.size() + semantic->functions.size());

  // 1. Thread-local offsets, keyed by name: one word per thread-local global, a fixed array's elements.
  int32_t running = 0;
  for (const VarDecl* var : semantic->globals) {
    if (var->policy != MemoryPolicy::ThreadLocal) continue;
    tlsOffsets[var->name] = running;
    running += threadLocalBytes(var->type);
  }
  tlsSize = running;

  // 2. Globals, in declaration order.
  for (const VarDecl* var : semantic->globals) emitGlobal(var);

  // 3. Vtables.
  emitVtables();

  // 4. Class descriptors, in class-key order.
  for (const ClassDescriptor& descriptor : classDescriptors(*semantic)) emitClassDesc(descriptor);

  // 5. Functions, then the tables of the checked downcasts they make.
  emitFunctions();
  emitClassCastTables();

  // 6. The exception-chain head lives in each thread's runtime block
  //    (emitExceptionHeadAddress), so the program defines no data word for it.

  // 7. Debug metadata, or the all-zero table.
  if (debug) {
    dataOut << emitDebugMeta();
  } else {
    emit(dataOut, ".globl kvor_dbg_meta");
    emit(dataOut, "kvor_dbg_meta: .quad 0, 0");
    emit(dataOut, "  .quad 0, 0");
    emit(dataOut, "  .quad 0, 0");
  }

  // 8. Float limits for the float overflow checks.
  emit(dataOut, ".align 8");
  emit(dataOut, ".Lflt_max: .quad 0x47EFFFFFE0000000");
  emit(dataOut, ".Lflt_min: .quad 0xC7EFFFFFE0000000");
  emit(dataOut, ".Ldbl_max: .quad 0x7FEFFFFFFFFFFFFF");
  emit(dataOut, ".Ldbl_min: .quad 0xFFEFFFFFFFFFFFFF");

  // 9. Joining.
  std::string out = textSection.finish(textOut.view());
  textOut.clear();
  std::ostringstream stubs;
  emitExternStubs(stubs);
  out += stubs.view();
  if (!dataOut.empty()) out.append("\n.section .data\n").append(dataOut.view());
  if (!rdataOut.empty()) out.append("\n").append(readOnlySection()).append("\n").append(rdataOut.view());
  out += literalSection();
  out += std::string("\n") + readOnlySection() + "\n";
  out +=
      ".Lstr_abi_mismatch: .asciz \"Kvor runtime ABI mismatch (compilado com 100, esperado pelo "
      "runtime)\\n\"\n";
  out += std::string(stackNoteLine()) + "\n";
  return out;
}

void Codegen::emitVtables() {
  for (const auto& [key, info] : semantic->classes) {
    if (!info.hasHeader || info.isOpenGeneric()) continue;
    if (info.decl != nullptr && info.decl->isInterface) continue;
    emit(dataOut, vtableLabel(key), ":");
    const int32_t slots = static_cast<int32_t>(semantic->methodSlots.size());
    for (int32_t slot = 0; slot < slots; ++slot) {
      const FunctionDecl* method = semantic->methodForSlot(key, slot);
      // A method that takes storage for its result is reached by its `.into` entry, which
      // every call through the slot gives %r11.
      if (method == nullptr) {
        emit(dataOut, "  .quad 0");
      } else {
        emit(dataOut, "  .quad ", functionSymbol(method), takesResultStorage(method) ? ".into" : "");
      }
    }
    // A vtable's address names its class (a thrown object's type word): without any
    // method slot it still takes a word, so no two classes share one address.
    if (slots == 0) emit(dataOut, "  .quad 0");
  }
  // The names of thrown objects' classes for the panic of an uncaught throw.
  std::vector<std::string> pairs;
  for (const auto& [key, info] : semantic->classes) {
    if (!info.hasHeader || info.isOpenGeneric()) continue;
    if (info.decl != nullptr && info.decl->isInterface) continue;
    pairs.push_back("  .quad " + vtableLabel(key) + ", " + internString(semantic->typeText(Type::makeClass(key))));
  }
  emit(dataOut, ".globl kvor_exc_class_names");
  emit(dataOut, "kvor_exc_class_names: .quad ", std::to_string(pairs.size()));
  for (const std::string& pair : pairs) emit(dataOut, pair);
}

bool Codegen::hasHirFunctions() const { return !semantic->hir.functions.empty(); }

void Codegen::emitFunctions() {
  if (hasHirFunctions() && !forceAst) {
    emitHirFunctionTable();
  } else {
    emitFunctionsFromAst();
  }
  genPendingFunctions();
}

bool isGenericDecl(const Semantic& semantic, const FunctionDecl& decl) {
  if (!decl.typeParams.empty()) return true;
  if (!decl.isMethod) return false;
  auto it = semantic.classes.find(decl.className);
  return it != semantic.classes.end() && it->second.isOpenGeneric();
}

void Codegen::emitHirFunctionTable() {
  // Each body is destroyed once its code is written, so the HIR of a large program is never
  // whole in memory beside its assembly. The one question asked of the whole program's HIR
  // (whether it spawns tasks, for Main's epilogue) is asked of each body before it goes.
  std::set<const FunctionDecl*> generated;
  // Once a sixteenth of a large program's functions are written, the section gets room for
  // the whole program at their rate, with a quarter to spare; untouched room costs no memory.
  const size_t functionCount = semantic->hir.functions.size();
  const size_t sampleCount = functionCount >= 1024 ? functionCount / 16 : 0;
  size_t visited = 0;
  for (HirFunction& function : semantic->hir.functions) {
    scanSpawnsUpTo(visited + 1);
    if (++visited == sampleCount) {
      textSection.reserve(textSection.size() / sampleCount * functionCount / 4 * 5);
    }
    if (function.decl == nullptr) continue;
    if (isGenericDecl(*semantic, *function.decl)) continue;
    generated.insert(function.decl);
    if (function.body) {
      genHirFunction(function.decl, function.body.get());
      function.body.reset();
    } else {
      genFunction(function.decl);
    }
    flushTextOut();
  }
  genPendingHirFunctions();
  flushTextOut();
  for (const FunctionEntry& entry : semantic->functions) {
    if (entry.decl == nullptr || generated.count(entry.decl)) continue;
    genFunction(entry.decl);
    flushTextOut();
  }
}

void Codegen::emitFunctionsFromAst() {
  for (const FunctionEntry& entry : semantic->functions) {
    if (entry.decl == nullptr) continue;
    genFunction(entry.decl);
    flushTextOut();
  }
  // Functions the middle end builds without syntax (the start values of globals, the
  // equality functions of cells) have nothing this generator could read: they come from
  // their HIR here too.
  for (HirFunction& function : semantic->hir.functions) {
    const bool hirOnly = std::any_of(semantic->hir.hirOnlyDecls.begin(), semantic->hir.hirOnlyDecls.end(),
                                     [&](const auto& decl) { return decl.get() == function.decl; });
    if (!hirOnly || !function.body) continue;
    genHirFunction(function.decl, function.body.get());
    function.body.reset();
    flushTextOut();
  }
}

void Codegen::flushTextOut() {
  const std::string_view text = textOut.view();
  const size_t taken = textSection.takeCompleteLines(text);
  // The buffer keeps its room for the next function's text.
  textOut.dropFront(taken);
}

}  // namespace kvor
