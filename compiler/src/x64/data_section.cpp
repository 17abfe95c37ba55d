// Global variables as static data: one definition per global in the data section, holding
// the words the analysis computed for its initialiser (Semantic::globalDataWords, which
// refuses every initialiser static data cannot express), and the table of the global
// words the entry registers with the collector as permanent roots (middle/entry_setup.h).
#include <string>
#include <vector>

#include "x64/codegen.h"

namespace kvor {

void Codegen::emitGlobal(const VarDecl* var) {
  const std::string label = globalLabel(var);
  if (var->policy == MemoryPolicy::ThreadLocal) return;
  if (debug) addDebugGlobal(var->name, var->type, label);
  const Type& type = var->type;
  const std::vector<GlobalDataWord>& data = semantic->globalDataWords(*var);
  if (var->init == nullptr && type.kind == TypeKind::Option) {
    // An option global without a value holds None: a static, never freed cell {tag 0, payload 0}.
    emit(dataOut, label, ": .quad ", label, "_none");
    emit(dataOut, label, "_none: .quad 0, 0");
    return;
  }
  if (data.empty()) {
    // No initialiser, or a list or map the entry function creates.
    if (type.kind == TypeKind::Array) {
      emit(dataOut, label, ": .zero ", std::to_string(typeSize(type)));
    } else {
      emit(dataOut, label, ": .quad 0");
    }
    return;
  }
  emit(dataOut, label, ": .quad", dataWordsText(data));
  if (type.kind != TypeKind::Array) return;
  const int64_t rest = static_cast<int64_t>(typeSize(type)) - static_cast<int64_t>(data.size()) * 8;
  if (rest > 0) emit(dataOut, "  .zero ", std::to_string(rest));
}

std::string Codegen::dataWordsText(const std::vector<GlobalDataWord>& words) {
  std::string text;
  for (const GlobalDataWord& word : words) {
    text += std::string(text.empty() ? " " : ", ") + (word.isString ? internString(word.text) : std::to_string(word.bits));
  }
  return text;
}

void Codegen::emitGcStringRoots() { emitGcRootsBatch(globalRoots(*semantic)); }

void Codegen::emitGcRootsBatch(const std::vector<EntryRoot>& roots) {
  if (roots.empty()) return;
  const std::string table = ".LgcStrRoots_" + std::to_string(labelCounter++);
  emit(dataOut, table, ":");
  for (const EntryRoot& root : roots) emit(dataOut, "  .quad ", globalLabel(root.global), "+", num(root.offset));
  emit(textOut, "leaq ", table, "(%rip), %rcx");
  emit(textOut, "movq $", num(static_cast<int64_t>(roots.size())), ", %rdx");
  emitRuntimeCall(Builtin::GcAddRootsBatch);
}

}  // namespace kvor
