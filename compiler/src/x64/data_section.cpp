// Global variables as static data: one definition per global in the data section, holding
// the words the analysis computed for its initialiser (Semantic::globalDataWords, which
// refuses every initialiser static data cannot express), and the table of global string
// cells that the entry function registers with the collector as permanent roots.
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
  std::string line = label + ": .quad";
  for (const GlobalDataWord& word : data) {
    line += " " + (word.isString ? internString(word.text) : std::to_string(word.bits)) + ",";
  }
  line.pop_back();
  emit(dataOut, line);
  if (type.kind != TypeKind::Array) return;
  const int64_t rest = static_cast<int64_t>(typeSize(type)) - static_cast<int64_t>(data.size()) * 8;
  if (rest > 0) emit(dataOut, "  .zero ", std::to_string(rest));
}

void Codegen::emitGcStringRoots() {
  // Every global word that may hold a managed reference is a permanent root: strings,
  // objects, structs, lists, maps, enum cells, options, results, tuples, closures, tasks,
  // channels, and each word of a fixed array whose elements hold them. A root word that
  // holds no managed block is harmless.
  std::vector<std::string> cells;
  for (const VarDecl* var : semantic->globals) {
    if (var->policy == MemoryPolicy::ThreadLocal) continue;
    const std::string label = globalLabel(var);
    for (int64_t offset : globalRootOffsets(var->type)) cells.push_back(label + "+" + std::to_string(offset));
  }
  if (cells.empty()) return;
  const std::string table = ".LgcStrRoots_" + std::to_string(labelCounter++);
  emit(dataOut, table, ":");
  for (const std::string& cell : cells) emit(dataOut, "  .quad ", cell);
  emit(textOut, "leaq ", table, "(%rip), %rcx");
  emit(textOut, "movq $", std::to_string(cells.size()), ", %rdx");
  emitRuntimeCall(Builtin::GcAddRootsBatch);
}

}  // namespace kvor
