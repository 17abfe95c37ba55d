// Debug instrumentation (entry, trap and leave hooks), the debug records collected while
// functions are generated, and the writer of `kvor_dbg_meta` and the tables behind it,
// the layout that the runtime's debugger agent reads.
#include <string>
#include <utility>
#include <vector>

#include "middle/debug_names.h"
#include "middle/lifted_bodies.h"
#include "x64/codegen.h"

namespace kvor {

void Codegen::beginDebugFunction(const FunctionDecl* decl) {
  DebugFunction record;
  record.decl = decl;
  auto lifted = liftedDebugPlaces.find(decl);
  if (lifted != liftedDebugPlaces.end()) {
    record.name = lifted->second.frameName;
    record.file = lifted->second.file;
  } else {
    record.name = debugFunctionName(*semantic, *decl);
    record.file = decl->file.empty() ? sourcePath : decl->file;
  }
  debugFunctions.push_back(std::move(record));
  lastMarkedLine = -1;
  currentDebugFunction = static_cast<int32_t>(debugFunctions.size()) - 1;
  int32_t slot = 0;
  if (decl->isMethod && !decl->isStatic) {
    addDebugLocal("this", Type::makeClass(decl->className), 0, false, true, false);
    slot = 1;
  }
  if (decl->isTask || decl->isAsync) slot += 2;
  if (decl->isLambda) slot += 1;
  for (const auto& param : decl->params) {
    const bool byRef = param->isRef || param->isOut || param->isIn;
    // A fixed-array parameter's slot holds the address of the caller's elements (heap
    // policy), so the record does not describe the elements as lying in the frame.
    addDebugLocal(param->name, param->type, slot, byRef, true, false);
    ++slot;
  }
  for (const Capture& capture : decl->captures) {
    addDebugLocal(capture.name, capture.type, slot, false, false, false);
    ++slot;
  }
}

void Codegen::nameLiftedBody(const FunctionDecl* decl) {
  if (!debug || currentDebugFunction < 0) return;
  const DebugFunction& enclosing = debugFunctions[static_cast<size_t>(currentDebugFunction)];
  liftedDebugPlaces[decl] = {liftedFrameName(enclosing.name, decl->isTask, lastMarkedLine), enclosing.file};
}

void Codegen::addDebugLocal(const std::string& name, const Type& type, int32_t slot, bool byRef, bool isParam,
                            bool inlineArray) {
  if (debugFunctions.empty()) return;
  debugFunctions.back().locals.push_back({name, type, slot, byRef, isParam, inlineArray});
}

void Codegen::addDebugGlobal(const std::string& name, const Type& type, const std::string& label) {
  debugGlobals.push_back({name, type, label});
}

void Codegen::emitDbgEnter() {
  emit(textOut, "movq $", std::to_string(currentDebugFunction), ", %r10");
  emitRuntimeCall(Builtin::DbgEnter);
}

void Codegen::emitDbgTrap(int32_t line) {
  emit(textOut, "movq $", std::to_string(line), ", %rcx");
  emitRuntimeCall(Builtin::DbgTrap);
  // The table lists each run of statements on one line once.
  std::vector<int32_t>* lines = debugFunctions.empty() ? nullptr : &debugFunctions.back().trapLines;
  if (lines != nullptr && (lines->empty() || lines->back() != line)) lines->push_back(line);
}

void Codegen::emitDbgLeave() { emitRuntimeCall(Builtin::DbgLeave); }

void Codegen::emitDbgBackEdge() {
  if (debug) emitRuntimeCall(Builtin::DbgBackEdge);
}

std::string Codegen::loopEntryLabel(const std::string& testLabel) {
  return debug ? newLabel("loop_entry") : testLabel;
}

// Only a pass that goes round the loop crosses the back edge: the jump that enters the
// loop lands at `entryLabel`, after it, so the first pass's statements on the loop's line
// continue that line rather than begin it again.
void Codegen::emitLoopTest(const std::string& testLabel, const std::string& entryLabel) {
  emit(textOut, testLabel, ":");
  emitDbgBackEdge();
  if (entryLabel != testLabel) emit(textOut, entryLabel, ":");
  emitSafepointPoll();
}

void Codegen::resetDebugFunction() {
  currentDebugFunction = -1;
  lastMarkedLine = -1;
}

namespace {

// Text between the double quotes of an ".asciz": backslashes and double quotes are
// escaped so the assembler stores the text as recorded (source paths may hold '\').
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// Frame offsets, flags and lines are 32-bit signed numbers in the tables.
std::string i32(int64_t v) { return std::to_string(static_cast<int32_t>(v)); }

}  // namespace

std::string Codegen::emitDebugMeta() const {
  std::ostringstream out;
  auto line = [&out](const std::string& text) { out << text << '\n'; };
  const size_t nfn = debugFunctions.size();
  const size_t nglob = debugGlobals.size();
  // Only classes a value can have: a generic template and an instance whose type arguments
  // are still type parameters have no objects, and their fields no layout.
  std::vector<std::pair<const std::string*, const ClassInfo*>> closed;
  for (const auto& [key, info] : semantic->classes) {
    if (!info.isOpenGeneric()) closed.emplace_back(&key, &info);
  }
  const size_t ncls = closed.size();
  line(".globl kvor_dbg_meta");
  line("kvor_dbg_meta: .quad " + i32(static_cast<int64_t>(nfn)) + ", .Ldbg_fns");
  line("  .quad " + i32(static_cast<int64_t>(nglob)) + ", .Ldbg_globals");
  line("  .quad " + i32(static_cast<int64_t>(ncls)) + ", .Ldbg_classes");

  // Function table and records. Written also when there are neither functions nor
  // globals, so every label of the header is defined (the tables are then empty).
  std::string table = ".Ldbg_fns: .quad";
  for (size_t i = 0; i < nfn; ++i) table += " .Ldbg_fn" + std::to_string(i) + ",";
  if (nfn > 0) table.pop_back();
  line(table);
  for (size_t i = 0; i < nfn; ++i) {
    const DebugFunction& fn = debugFunctions[i];
    const std::string f = ".Ldbg_fn" + std::to_string(i);
    line(f + "_name: .asciz " + quoted(fn.name));
    line(f + "_file: .asciz " + quoted(fn.file));
    std::string locals = f + "_locs: .quad";
    for (size_t j = 0; j < fn.locals.size(); ++j) locals += " " + f + "_loc" + std::to_string(j) + ",";
    if (!fn.locals.empty()) locals.pop_back();
    line(locals);
    for (size_t j = 0; j < fn.locals.size(); ++j) {
      const DebugLocal& local = fn.locals[j];
      const std::string l = f + "_loc" + std::to_string(j);
      const int64_t offset = 8 * static_cast<int64_t>(local.slot) + 8;
      const int flags = (local.byRef ? 1 : 0) + (local.isParam ? 2 : 0) + (local.inlineArray ? 4 : 0);
      line(l + ": .quad " + l + "_n, " + l + "_t, " + i32(offset) + ", " + i32(flags) + ", " + l + "_s");
      line(l + "_n: .asciz " + quoted(local.name));
      line(l + "_t: .asciz " + quoted(debugTypeName(local.type)));
      line(l + "_s: .asciz " + quoted(semantic->qualifiedTypeText(local.type)));
    }
    std::string traps = f + "_traps: .quad";
    for (int32_t trapLine : fn.trapLines) traps += " " + std::to_string(trapLine) + ",";
    if (!fn.trapLines.empty()) traps.pop_back();
    line(traps);
    line(f + ": .quad " + f + "_name, " + f + "_file, 0, " + std::to_string(fn.locals.size()) + ", " + f +
         "_locs, " + std::to_string(fn.trapLines.size()) + ", " + f + "_traps");
  }

  std::string globals = ".Ldbg_globals: .quad";
  for (size_t k = 0; k < nglob; ++k) globals += " .Ldbg_gbl" + std::to_string(k) + ",";
  if (nglob > 0) globals.pop_back();
  line(globals);
  for (size_t k = 0; k < nglob; ++k) {
    const DebugGlobal& g = debugGlobals[k];
    const std::string gl = ".Ldbg_gbl" + std::to_string(k);
    line(gl + "_n: .asciz " + quoted(g.name));
    line(gl + "_t: .asciz " + quoted(debugTypeName(g.type)));
    line(gl + "_s: .asciz " + quoted(semantic->qualifiedTypeText(g.type)));
    line(gl + ": .quad " + gl + "_n, " + gl + "_t, -1, " + g.label + ", " +
         (g.type.kind == TypeKind::Array ? "1" : "0") + ", " + gl + "_s");
  }

  std::string classes = ".Ldbg_classes: .quad";
  for (size_t c = 0; c < ncls; ++c) classes += " .Ldbg_cls" + std::to_string(c) + ",";
  if (ncls > 0) {
    classes.pop_back();
  } else {
    classes += " 0";
  }
  line(classes);
  for (size_t c = 0; c < ncls; ++c) {
    const std::string& key = *closed[c].first;
    const ClassInfo& info = *closed[c].second;
    const std::string cl = ".Ldbg_cls" + std::to_string(c);
    line(cl + "_n: .asciz " + quoted(key));
    if (info.fields.empty()) {
      line(cl + "_f: .quad 0");
    } else {
      std::string fields = cl + "_f: .quad";
      for (size_t k = 0; k < info.fields.size(); ++k) fields += " " + cl + "_fld" + std::to_string(k) + ",";
      fields.pop_back();
      line(fields);
    }
    size_t k = 0;
    for (const auto& [fieldName, field] : info.fields) {
      const std::string fl = cl + "_fld" + std::to_string(k);
      line(fl + "_n: .asciz " + quoted(fieldName));
      line(fl + "_t: .asciz " + quoted(debugTypeName(field.type)));
      line(fl + "_s: .asciz " + quoted(semantic->qualifiedTypeText(field.type)));
      line(fl + ": .quad " + fl + "_n, " + fl + "_t, " + i32(field.offset) + ", " + fl + "_s");
      ++k;
    }
    line(cl + ": .quad " + cl + "_n, " + std::to_string(info.fields.size()) + ", " + cl + "_f");
  }
  return out.str();
}

}  // namespace kvor
