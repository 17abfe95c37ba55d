// Module layout: the header for x86_64-pc-linux-gnu, globals with their constant
// initialisers, vtables, the functions of the HIR table, the string pool, the
// declarations of every called runtime or C function, and the debugger's metadata word.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>
#include <string>

#include "llvm/ir_gen.h"
#include "middle/lifted_bodies.h"
#include "runtime/runtime_api.h"

namespace kvor {

namespace {

// Both the empty name and `main` count as the root module, whose symbols carry no module prefix: a
// global `x` is named `g.x` there but `g.util.x` in a module `util`.
bool isRootModule(const std::string& module) { return module.empty() || module == "main"; }

// A generic template or a method of a generic class template: never emitted.
bool isGenericDecl(const Semantic& semantic, const FunctionDecl& decl) {
  if (!decl.typeParams.empty()) return true;
  if (!decl.isMethod) return false;
  // A class key absent from the table counts as not generic, so its methods still go on to be
  // emitted.
  auto it = semantic.classes.find(decl.className);
  return it != semantic.classes.end() && it->second.isOpenGeneric();
}

}  // namespace

IrGen::IrGen(const Semantic& semantic, std::string module, bool debugFlag)
    : sema(semantic), moduleName(std::move(module)), debug(debugFlag) {}

std::string IrGen::moduleHeader() const {
  return "; ModuleID = '" + llvmEscapeBytes(moduleName) + "'\nsource_filename = \"" + llvmEscapeBytes(moduleName) +
         "\"\ntarget datalayout = \"e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128\"\n"
         "target triple = \"x86_64-pc-linux-gnu\"\n";
}

std::string IrGen::globalSymbol(const VarDecl* var) const {
  return "@" + llvmGlobalName("g." + (isRootModule(var->module) ? std::string() : var->module + ".") + var->name);
}

std::string IrGen::vtableSymbol(const std::string& classKey) const { return "@" + llvmGlobalName("vt." + classKey); }

// The symbol is worked out once per declaration and then served from symbolCache, so definition
// and calls agree on it. Extern functions keep their plain name so that they link to the C symbol.
// The parameter count at the end keeps apart functions that differ only in it: `area` with two
// parameters in module `geo` becomes `geo.area.2`.
std::string IrGen::symbolName(const FunctionDecl* decl) {
  auto cached = symbolCache.find(decl);
  if (cached != symbolCache.end()) return cached->second;
  std::string name;
  const std::string arity = std::to_string(decl->params.size());
  if (decl->isExtern) {
    name = decl->name;
  } else if (decl->isEntry) {
    name = "main";
  } else if (decl->isMethod) {
    // The class key already carries its module.
    name = "method." + decl->className + "." + decl->name + "." + arity;
  } else {
    name = (isRootModule(decl->module) ? std::string() : decl->module + ".") + decl->name + "." + arity;
  }
  const std::string symbol = "@" + llvmGlobalName(name);
  symbolCache[decl] = symbol;
  return symbol;
}

// Literals are pooled by content: equal bytes share one symbol and one definition. Only the name
// is returned here; the definition waits in stringPool until generate() writes it out, so a
// literal has to be requested before that loop runs.
std::string IrGen::stringSymbol(const std::string& bytes) {
  auto found = stringNames.find(bytes);
  if (found == stringNames.end()) {
    const std::string name = "@.str." + std::to_string(tempCounter++);
    // One byte more than the text, for the closing NUL: `abc` is stored as a `[4 x i8]`.
    const size_t length = bytes.size() + 1;
    const std::string array = "[" + std::to_string(length) + " x i8]";
    const std::string text = array + " c\"" + llvmEscapeBytes(bytes) + "\\00\"";
    if (pointerBytes != 8) {
      stringPool[bytes] = name + " = private unnamed_addr constant " + text + ", align 1\n";
    } else {
      // Behind its tag and header in the literal section, where the runtime reads its
      // length (runtime_api.h); the symbol names the first byte of the text.
      uint64_t header = length | KVOR_HDR_TEXT;
      // The header holds the length with the NUL counted, so `abc` stores 4 together with the text
      // flag. A NUL inside the text or a length above the size mask adds the unsized flag.
      if (bytes.find('\0') != std::string::npos || length > KVOR_HDR_SIZE_MASK) header |= KVOR_HDR_TEXT_UNSIZED;
      const std::string block = name + ".lit";
      const std::string record = "{ i64, i64, " + array + " }";
      // The first word is the section's start minus the record's own address, a difference the
      // linker can settle because both lie in the same section. The alias points at field 2, 16
      // bytes into the record, so from the symbol the header is found at -8 and the first word at
      // -16.
      stringPool[bytes] = block + " = private unnamed_addr constant " + record +
                          " { i64 sub (i64 ptrtoint (ptr @__start_" KVOR_LITERAL_SECTION " to i64), i64 ptrtoint (ptr " +
                          block + " to i64)), i64 " + std::to_string(header) + ", " + text +
                          " }, section \"" KVOR_LITERAL_SECTION "\", align 8\n" + name +
                          " = private unnamed_addr alias i8, getelementptr inbounds (" + record + ", ptr " + block +
                          ", i32 0, i32 2)\n";
    }
    found = stringNames.emplace(bytes, name).first;
  }
  return found->second;
}

std::string IrGen::emitStringLit(const std::string& bytes) {
  const std::string symbol = stringSymbol(bytes);
  const std::string t = newTemp();
  emit(t + " = ptrtoint ptr " + symbol + " to i64");
  return t;
}

// Turns initial data into typed constants. A string word becomes the address of its pooled
// literal, so calling this can add entries to the string pool.
std::vector<std::string> IrGen::dataWords(const std::vector<GlobalDataWord>& data) {
  std::vector<std::string> words;
  for (const GlobalDataWord& word : data) {
    words.push_back(word.isString ? llvmAddressWord(stringSymbol(word.text), pointerBytes)
                                  : "i64 " + std::to_string(word.bits));
  }
  return words;
}

// Works in two passes. The first gives thread-local variables their offsets as a running sum, so
// sizes 8 and 16 yield offsets 0 and 8 and a tlsSize of 24; emitSingleThreadBlock needs that
// total. The second pass writes the remaining variables as module globals.
void IrGen::emitGlobals() {
  int32_t running = 0;
  for (const VarDecl* var : sema.globals) {
    if (var->policy != MemoryPolicy::ThreadLocal) continue;
    tlsOffsets[var->name] = running;
    running += threadLocalBytes(var->type);
  }
  tlsSize = running;
  if (singleThread && tlsSize > 0) emitSingleThreadBlock();
  for (const VarDecl* var : sema.globals) {
    if (var->policy == MemoryPolicy::ThreadLocal) continue;
    const Type& type = var->type;
    const std::vector<GlobalDataWord>& data = sema.globalDataWords(*var);
    std::vector<std::string> words = dataWords(data);
    if (type.kind == TypeKind::Array) {
      // The elements themselves live in the global.
      const int64_t size = std::max<int64_t>(1, (typeSize(type) + 7) / 8);
      // The byte size is rounded up to whole words, so 20 bytes take three, and an array of size
      // zero still gets one. Words without initial data are filled with zero.
      words.resize(static_cast<size_t>(size), "i64 0");
      globalsOut << globalSymbol(var) << " = internal global " << llvmWordsInitialiser(words) << ", align 8\n";
      continue;
    }
    // A scalar occupies one word, and without initial data it starts at zero.
    std::string init = words.empty() ? "i64 0" : words[0];
    if (type.kind == TypeKind::Float) {
      double value = 0.0;
      // The word holds the double's bit pattern, so it is copied and not converted: bits
      // 0x3FF8000000000000 give 1.5, where a numeric cast would give a huge number.
      if (!data.empty()) std::memcpy(&value, &data[0].bits, sizeof value);
      init = "double " + llvmDoubleConstant(value);
    }
    globalsOut << globalSymbol(var) << " = internal global " << init << ", align 8\n";
  }
}

// The block starts as the image of the initial values; the first access runs the
// thread-local start function on it, as the runtime does for a thread's first access.
void IrGen::emitSingleThreadBlock() {
  std::vector<std::string> words = dataWords(sema.threadLocalImage());
  words.resize(static_cast<size_t>((tlsSize + 7) / 8), "i64 0");
  globalsOut << "@kvor.tls.block = internal global " << llvmWordsInitialiser(words) << ", align 8\n";
  globalsOut << "@kvor.tls.started = internal global i1 false\n";
  // The flag is stored before the start function is called. That function may itself touch
  // thread-local variables, and its calls back into `@kvor.tls.get` must take the `ready` path;
  // with the store after the call they would recurse without end.
  globalsOut << "define internal i64 @kvor.tls.get() {\n"
             << "  %started = load i1, ptr @kvor.tls.started\n"
             << "  br i1 %started, label %ready, label %start\n"
             << "start:\n"
             << "  store i1 true, ptr @kvor.tls.started\n";
  if (sema.hir.threadLocalStart != nullptr) {
    globalsOut << "  call void " << symbolName(sema.hir.threadLocalStart) << "()\n";
  }
  globalsOut << "  br label %ready\n"
             << "ready:\n"
             << "  %block = ptrtoint ptr @kvor.tls.block to i64\n"
             << "  ret i64 %block\n"
             << "}\n";
}

// Slots are numbered across the whole program, so a slot index means the same method in every
// table, and a class without that method holds null there. Interfaces and open generics have no
// table.
void IrGen::emitVtables() {
  const int32_t slots = static_cast<int32_t>(sema.methodSlots.size());
  for (const auto& [key, info] : sema.classes) {
    if (!info.hasHeader || info.isOpenGeneric()) continue;
    if (info.decl != nullptr && info.decl->isInterface) continue;
    std::string entries;
    for (int32_t slot = 0; slot < slots; ++slot) {
      const FunctionDecl* method = sema.methodForSlot(key, slot);
      // A method that takes storage for its result is reached by its `.into` entry, which
      // every call through the slot gives a first argument.
      std::string entry = "null";
      if (method != nullptr) entry = takesResultStorage(method) ? intoSymbol(symbolName(method)) : symbolName(method);
      entries += std::string(slot == 0 ? "" : ", ") + "ptr " + entry;
    }
    // With no slots the table still holds one null. A zero-sized global need not have an address
    // of its own, and the vtable's address is what identifies a class in the name list below.
    globalsOut << vtableSymbol(key) << " = internal global [" << std::max(slots, 1) << " x ptr] ["
               << (slots == 0 ? "ptr null" : entries) << "], align 8\n";
  }
  // The names of thrown objects' classes for the panic of an uncaught throw: a count,
  // then {vtable, name} pairs.
  std::string pairs;
  size_t count = 0;
  // The skip conditions must stay the same as in the loop above, since each pair refers to a
  // vtable symbol defined there.
  for (const auto& [key, info] : sema.classes) {
    if (!info.hasHeader || info.isOpenGeneric()) continue;
    if (info.decl != nullptr && info.decl->isInterface) continue;
    const std::string text = sema.typeText(Type::makeClass(key));
    const std::string name = "@" + llvmGlobalName("cn." + key);
    globalsOut << name << " = private unnamed_addr constant [" << text.size() + 1 << " x i8] c\""
               << llvmEscapeBytes(text) << "\\00\", align 1\n";
    pairs += std::string(count == 0 ? "" : ", ") + "{ptr, ptr} {ptr " + vtableSymbol(key) + ", ptr " + name + "}";
    ++count;
  }
  // Unlike the tables above, this symbol is not internal, so it can be reached by name from
  // outside the module. The count comes first because the array's length differs from program to
  // program.
  globalsOut << "@kvor_exc_class_names = global {i64, [" << count << " x {ptr, ptr}]} {i64 " << count << ", ["
             << count << " x {ptr, ptr}] " << (count == 0 ? "zeroinitializer" : "[" + pairs + "]") << "}, align 8\n";
}

void IrGen::emitClassDescriptors() {
  // The table is kept for emitClassRegistration, which must therefore run after this. An empty
  // bitmap gets no `cd.` symbol, and the registration makes the same test before naming one.
  classTable = classDescriptors(sema);
  for (const ClassDescriptor& descriptor : classTable) {
    classIds[descriptor.key] = descriptor.id;
    if (descriptor.bitmap.empty()) continue;
    std::string bytes;
    for (uint8_t byte : descriptor.bitmap) bytes += std::string(bytes.empty() ? "" : ", ") + "i8 " + std::to_string(byte);
    globalsOut << "@" << llvmGlobalName("cd." + descriptor.key) << " = private unnamed_addr constant ["
               << descriptor.bitmap.size() << " x i8] [" << bytes << "], align 8\n";
  }
}

// Adds one SetClassDesc call per descriptor to the code being emitted, in table order. Leaving out
// a descriptor, even one with an empty bitmap, would shift the ids of those after it.
void IrGen::emitClassRegistration() {
  // The runtime numbers descriptors as they come: the ids allocations use are these.
  for (const ClassDescriptor& descriptor : classTable) {
    // With no bitmap symbol to point at, the call passes address 0 and byte count 0.
    std::string bitmap = "0";
    if (!descriptor.bitmap.empty()) {
      bitmap = newTemp();
      emit(bitmap + " = ptrtoint ptr @" + llvmGlobalName("cd." + descriptor.key) + " to i64");
    }
    callTableRow(
        Builtin::SetClassDesc,
        {{std::to_string(descriptor.size), false}, {std::to_string(descriptor.bitmap.size()), false}, {bitmap, false}});
  }
}

// Globals and functions gather in separate buffers and are joined at the end, because emitting
// bodies is what fills the string pool and the callee list. LLVM IR lets a global be used before
// its definition in the text, so the order of the pieces is free.
std::string IrGen::generate() {
  spawnsTasks = hirProgramSpawnsTasks(sema.hir.functions);
  emitGlobals();
  emitVtables();
  emitClassDescriptors();
  for (const HirFunction& function : sema.hir.functions) {
    if (function.decl == nullptr || isGenericDecl(sema, *function.decl)) continue;
    if (function.decl->isExtern || !function.body) continue;
    emitFunction(function.decl, function.body.get());
  }
  // Everything below reads what the bodies left behind, such as usesZeroWord, usesListCards and
  // the callees. A body emitted after this point could need a definition or declaration that is no
  // longer written.
  emitPendingBodies();
  const std::string castTables = classCastTables();

  std::string text = moduleHeader() + "\n" + globalsOut.str() + "\n" + castTables;
  if (exceptionFlagModel) {
    text += "@kvor_exc_flag = internal global i64 0, align 8\n@kvor_exc_payload = internal global i64 0, align 8\n";
    text += "@kvor_exc_type = internal global i64 0, align 8\n";
  }
  if (usesZeroWord) text += "@kvor.zero.word = private unnamed_addr constant i64 0, align 8\n";
  // On ELF targets the linker itself defines `__start_` symbols for sections named like C
  // identifiers. The literal records refer to this one, so it is declared only when there are such
  // records.
  if (!stringPool.empty() && pointerBytes == 8) text += "@__start_" KVOR_LITERAL_SECTION " = external global i8\n";
  if (usesListCards) text += "@kvor_list_cards = external global [" + std::to_string(KVOR_LIST_CARD_COUNT) + " x i8]\n";
  for (const auto& [bytes, definition] : stringPool) text += definition;
  text += "\n" + emitDebugMeta();
  text += functionsOut.str();
  text += "\n";
  for (const auto& [name, callee] : callees) {
    // A return type may carry a suffix after a colon, which is not LLVM syntax and is cut off.
    // Without a colon find gives npos and the whole text is kept.
    std::string ret = callee.returnType.substr(0, callee.returnType.find(':'));
    std::string params;
    for (size_t i = 0; i < callee.params.size(); ++i) {
      params += (i == 0 ? "" : ", ") + (callee.params[i] == "word" ? std::string("i64") : callee.params[i]);
    }
    text += "declare " + ret + " @" + llvmGlobalName(name) + "(" + params + ")\n";
  }
  // The exception frame's begin returns twice: declared here with its attribute.
  text += "declare i64 @" + llvmGlobalName(runtimeSymbol(Builtin::ExcBegin)) + "(i64) #0\n";
  text += "declare double @llvm.sqrt.f64(double)\n";
  // Each of these returns the wrapped result together with a bit that tells whether the operation
  // overflowed.
  for (const char* op : {"sadd", "ssub", "smul", "uadd", "usub", "umul"}) {
    text += std::string("declare { i64, i1 } @llvm.") + op + ".with.overflow.i64(i64, i64)\n";
  }
  text += "declare void @llvm.memcpy.p0.p0.i64(ptr, ptr, i64, i1)\n";
  text += "declare void @llvm.memset.p0.i64(ptr, i8, i64, i1)\n";
  // As with setjmp, the optimiser must not assume that code after the call runs only once; without
  // the attribute it could reuse stack slots still needed on the second return.
  text += "\nattributes #0 = { returns_twice }\n";
  // The weights follow the order of a branch's targets: the first is expected about once in 2001
  // times, so a branch tagged `!0` must name its rare target first.
  if (usesUnlikelyWeights) text += "\n!0 = !{!\"branch_weights\", i32 1, i32 2000}\n";
  return text;
}

}  // namespace kvor
