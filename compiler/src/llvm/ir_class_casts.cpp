// Checked downcasts: a call of kvor_class_cast_check with the target's table, and the
// tables themselves (see middle/class_casts.h).
#include "llvm/ir_gen.h"
#include "middle/class_casts.h"

namespace kvor {

// Emits each checked downcast as a runtime call and records its target, so that classCastTables
// can later define the table the call refers to. It must therefore run after the last cast is
// emitted, or a referenced table stays undefined. The set gives each target one table, however
// many casts use it.
IrValue IrGen::emitClassCastCheck(const IrValue& value, const HirCast* cast) {
  const std::string& target = cast->type.name;
  classCastTargets.insert(target);
  const std::string table = newTemp();
  emit(table + " = ptrtoint ptr @" + llvmGlobalName("cast." + target) + " to i64");
  return callTableRow(Builtin::ClassCastCheck, {value, {table, false}, {std::to_string(cast->line), false}});
}

std::string IrGen::classCastTables() {
  if (classCastTargets.empty()) return "";
  const std::string names = "@" + llvmGlobalName("kvor.class.names");
  const std::vector<ClassNameEntry> entries = classNameTable(sema);
  // Two pointers for each class and a closing null pair: three entries make 8.
  std::string text = names + " = private unnamed_addr constant [" + std::to_string(2 * entries.size() + 2) + " x ptr] [";
  for (const ClassNameEntry& entry : entries) {
    text += "ptr " + vtableSymbol(entry.key) + ", ptr " + stringSymbol(entry.text) + ", ";
  }
  text += "ptr null, ptr null], align 8\n";
  for (const std::string& target : classCastTargets) {
    const std::vector<std::string> held = sema.classesHeldBy(target);
    // The three extra pointers are the target's text, the shared name table and the closing null.
    text += "@" + llvmGlobalName("cast." + target) + " = private unnamed_addr constant [" +
            std::to_string(held.size() + 3) + " x ptr] [ptr " + stringSymbol(classCastTargetText(sema, target)) +
            ", ptr " + names;
    for (const std::string& key : held) text += ", ptr " + vtableSymbol(key);
    text += ", ptr null], align 8\n";
  }
  return text;
}

}  // namespace kvor
