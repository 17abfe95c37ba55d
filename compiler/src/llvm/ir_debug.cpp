// Debug builds: every generated function (lifted task and lambda bodies included) keeps a
// frame of its own, an array of one word per named variable holding that variable's
// address, registered with kvor_dbg_enter_frame on entry and left before each return;
// every statement traps, and so does every loop's back edge; the debugger tables rooted at kvor_dbg_meta
// describe functions, globals and classes for the runtime's agent.
#include <stdexcept>
#include <string>
#include <vector>

#include "llvm/ir_gen.h"
#include "middle/debug_names.h"
#include "middle/lifted_bodies.h"
#include "middle/runtime_abi.h"

namespace kvor {

namespace {

// The table's string constants and records, written once at the end of the module.
class DebugTables {
 public:
  explicit DebugTables(int32_t pointerBytesOfTarget) : pointerBytes(pointerBytesOfTarget) {}
  std::string text;
  std::string string(const std::string& bytes) {
    const std::string name = "@kvor.dbg.s" + std::to_string(count++);
    text += name + " = private unnamed_addr constant [" + std::to_string(bytes.size() + 1) + " x i8] c\"" +
            llvmEscapeBytes(bytes) + "\\00\"\n";
    return name;
  }
  std::string address(const std::string& symbol) const { return llvmAddressWord(symbol, pointerBytes); }
  void array(const std::string& symbol, const std::vector<std::string>& words) {
    text += symbol + " = internal global " + llvmWordsInitialiser(words.empty() ? std::vector<std::string>{"i64 0"} : words) +
            ", align 8\n";
  }

 private:
  int32_t pointerBytes;
  int32_t count = 0;
};

}  // namespace

void IrGen::dbgBeginFunction(const FunctionDecl* decl) {
  if (!debug) return;
  DbgFunction record;
  auto lifted = dbgLiftedPlaces.find(decl);
  if (lifted != dbgLiftedPlaces.end()) {
    record.name = lifted->second.frameName;
    record.file = lifted->second.file;
  } else {
    record.name = debugFunctionName(sema, *decl);
    record.file = decl->file.empty() ? moduleName : decl->file;
  }
  dbgFunctions.push_back(record);
  dbgSlots.clear();
  dbgLastLine = 0;
}

void IrGen::dbgNameLifted(const FunctionDecl* decl) {
  if (!debug || dbgFunctions.empty()) return;
  const DbgFunction& enclosing = dbgFunctions.back();
  dbgLiftedPlaces[decl] = {liftedFrameName(enclosing.name, decl->isTask, dbgLastLine), enclosing.file};
}

int32_t IrGen::dbgSlotOf(const std::string& name, const Type& type, bool param) {
  if (!debug || dbgFunctions.empty() || name.empty() || name.rfind("__", 0) == 0) return -1;
  auto found = dbgSlots.find(name);
  if (found != dbgSlots.end()) return found->second;
  const int32_t slot = static_cast<int32_t>(dbgSlots.size());
  dbgSlots[name] = slot;
  dbgFunctions.back().locals.push_back(DbgLocal{name, debugTypeName(type), sema.qualifiedTypeText(type), slot, param, {}});
  return slot;
}

std::string IrGen::dbgBindText(const std::string& name, const Type& type, bool param, const std::string& addressWord) {
  const int32_t slot = dbgSlotOf(name, type, param);
  if (slot < 0) return "";
  const std::string at = newTemp();
  return "  " + at + " = getelementptr inbounds i64, ptr %.dbgframe, i64 " + std::to_string(slot) + "\n  store i64 " +
         addressWord + ", ptr " + at + ", align 8\n";
}

void IrGen::emitDbgBind(const std::string& name, const Type& type, const std::string& slot) {
  const int32_t index = dbgSlotOf(name, type, false);
  if (index < 0) return;
  DbgLocal& local = dbgFunctions.back().locals[static_cast<size_t>(index)];
  if (local.storage.empty()) local.storage = slot;
  const std::string address = slotAddress(slot);
  const std::string at = newTemp();
  emit(at + " = getelementptr inbounds i64, ptr %.dbgframe, i64 " + std::to_string(index));
  emit("store i64 " + address + ", ptr " + at + ", align 8");
}

// Every statement traps, one on the line of the statement before it included; the
// table lists each run of statements on one line once.
void IrGen::emitDbgTrap(int32_t line) {
  if (!debug || dbgFunctions.empty() || line <= 0) return;
  if (line != dbgLastLine) dbgFunctions.back().traps.push_back(line);
  dbgLastLine = line;
  callTableRow(Builtin::DbgTrap, {{std::to_string(line), false}});
}

void IrGen::emitDbgBackEdge() {
  if (debug && !dbgFunctions.empty()) callTableRow(Builtin::DbgBackEdge, {});
}

// Only a pass that goes round the loop crosses the back edge: the code before the loop
// enters it below, so the first pass's statements on the loop's line continue that line
// rather than begin it again.
void IrGen::placeLoopTest(const std::string& condLabel) {
  if (!debug || dbgFunctions.empty()) {
    placeLabel(condLabel);
    return;
  }
  const std::string entry = newLabel("loop.entry");
  branchTo(entry);
  placeLabel(condLabel);
  emitDbgBackEdge();
  placeLabel(entry);
}

void IrGen::emitDbgCatch() {
  if (!debug || dbgFunctions.empty()) return;
  emit("call void " + rowFunction(Builtin::DbgCatchFrame) + "(ptr %.dbgframe)");
}

// Every local's storage is an entry-block alloca, so its slot points there from the
// function's entry, as a machine frame holds its locals from entry: the debugger reads and
// watches a local before its declaration runs, and never through a stale stack word. A
// slot with no storage (a parameter, bound just after this) starts null.
std::string IrGen::dbgFramePrologue() {
  if (!debug || dbgFunctions.empty()) return "";
  const std::vector<DbgLocal>& locals = dbgFunctions.back().locals;
  std::string text = "  %.dbgframe = alloca [" + std::to_string(locals.empty() ? 1 : locals.size()) +
                     " x i64], align 8\n";
  for (const DbgLocal& local : locals) {
    const std::string at = newTemp();
    text += "  " + at + " = getelementptr inbounds i64, ptr %.dbgframe, i64 " + std::to_string(local.slot) + "\n";
    text += local.storage.empty() ? "  store i64 0, ptr " + at + ", align 8\n"
                                  : "  store ptr " + local.storage + ", ptr " + at + ", align 8\n";
  }
  return text;
}

std::string IrGen::dbgFrameEntry() {
  if (!debug || dbgFunctions.empty()) return "";
  return "  call void " + rowFunction(Builtin::DbgEnterFrame) + "(i64 " + std::to_string(dbgFunctions.size() - 1) +
         ", ptr %.dbgframe)\n";
}

std::string IrGen::emitDebugMeta() {
  if (!debug) return "@kvor_dbg_meta = global [6 x i64] zeroinitializer, align 8\n";
  DebugTables t(pointerBytes);
  std::vector<std::string> functions;
  for (size_t i = 0; i < dbgFunctions.size(); ++i) {
    const DbgFunction& f = dbgFunctions[i];
    const std::string prefix = "@kvor.dbg.fn" + std::to_string(i);
    const std::string name = t.string(f.name);
    const std::string file = t.string(f.file);
    std::vector<std::string> locals;
    for (size_t j = 0; j < f.locals.size(); ++j) {
      const DbgLocal& l = f.locals[j];
      const std::string record = prefix + ".loc" + std::to_string(j);
      // Every slot holds the variable's address (flag bit 0); bit 1 marks parameters.
      const int64_t flags = 1 | (l.param ? 2 : 0);
      t.array(record, {t.address(t.string(l.name)), t.address(t.string(l.typeText)),
                       "i64 " + std::to_string(-8 * static_cast<int64_t>(l.slot)), "i64 " + std::to_string(flags),
                       t.address(t.string(l.shownText))});
      locals.push_back(t.address(record));
    }
    if (locals.empty()) locals.push_back(t.address(t.string("")));
    t.array(prefix + ".locs", locals);
    std::vector<std::string> traps;
    for (int32_t line : f.traps) traps.push_back("i64 " + std::to_string(line));
    t.array(prefix + ".traps", traps);
    t.array(prefix, {t.address(name), t.address(file), "i64 0",
                     "i64 " + std::to_string(f.locals.size()), t.address(prefix + ".locs"),
                     "i64 " + std::to_string(f.traps.size()), t.address(prefix + ".traps")});
    functions.push_back(t.address(prefix));
  }
  t.array("@kvor.dbg.fns", functions);

  std::vector<std::string> globals;
  for (const VarDecl* var : sema.globals) {
    const std::string record = "@kvor.dbg.gbl" + std::to_string(globals.size());
    const bool threadLocal = var->policy == MemoryPolicy::ThreadLocal;
    auto tls = tlsOffsets.find(var->name);
    const std::string slot = threadLocal ? std::to_string(tls != tlsOffsets.end() ? tls->second / 8 : 0) : "-1";
    t.array(record, {t.address(t.string(var->name)), t.address(t.string(debugTypeName(var->type))),
                     "i64 " + slot, threadLocal ? std::string("i64 0") : t.address(globalSymbol(var)),
                     std::string("i64 ") + (var->type.kind == TypeKind::Array ? "1" : "0"),
                     t.address(t.string(sema.qualifiedTypeText(var->type)))});
    globals.push_back(t.address(record));
  }
  t.array("@kvor.dbg.globs", globals);

  std::vector<std::string> classes;
  for (const auto& [key, info] : sema.classes) {
    if (info.isOpenGeneric()) continue;
    std::vector<ClassFieldRecord> fields;
    try {
      fields = collectClassFields(sema, key);
    } catch (const std::out_of_range&) {
      fields.clear();
    }
    const std::string prefix = "@kvor.dbg.cls" + std::to_string(classes.size());
    std::vector<std::string> records;
    for (size_t f = 0; f < fields.size(); ++f) {
      const std::string record = prefix + ".fld" + std::to_string(f);
      t.array(record, {t.address(t.string(fields[f].name)),
                       t.address(t.string(debugTypeName(fields[f].type))),
                       "i64 " + std::to_string(fields[f].offset),
                       t.address(t.string(sema.qualifiedTypeText(fields[f].type)))});
      records.push_back(t.address(record));
    }
    t.array(prefix + ".flds", records);
    t.array(prefix, {t.address(t.string(key)), "i64 " + std::to_string(fields.size()),
                     t.address(prefix + ".flds")});
    classes.push_back(t.address(prefix));
  }
  t.array("@kvor.dbg.clss", classes);
  t.text += "@kvor_dbg_meta = global " +
            llvmWordsInitialiser({"i64 " + std::to_string(functions.size()), t.address("@kvor.dbg.fns"),
                                  "i64 " + std::to_string(globals.size()), t.address("@kvor.dbg.globs"),
                                  "i64 " + std::to_string(classes.size()), t.address("@kvor.dbg.clss")}) +
            ", align 8\n";
  return t.text;
}

}  // namespace kvor
