// The frame of one generated function, shared by the HIR and the syntax-tree generators:
// the function scope with the globals, the homing of the receiver, environment and
// parameters, and the text around a finished body (saved registers, frame size, GC slot
// registration, the entry function's start-up and shut-down, releases and return).
#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "x64/codegen.h"
#include "x64/table_calls.h"

namespace kvor {

void Codegen::homeFunctionEntry(const FunctionDecl* decl, bool pollAtEntry) {
  scopes.emplace_back();
  for (const VarDecl* global : semantic->globals) {
    CodegenVar var;
    var.type = global->type;
    var.policy = global->policy;
    var.slot = -1;
    var.isGlobal = true;
    var.label = globalLabel(global);
    auto tls = tlsOffsets.find(global->name);
    var.tlsOffset = tls != tlsOffsets.end() ? tls->second : -1;
    var.isAtomic = global->isAtomic;
    scopes.back()[global->name] = var;
  }

  int32_t hasThis = 0;
  if (decl->isMethod && !decl->isStatic) {
    CodegenVar self;
    self.type = Type::makeClass(decl->className);
    self.policy = MemoryPolicy::Stack;
    self.slot = nextSlot++;
    scopes.back()["this"] = self;
    gcRootSlots.push_back(self.slot);
    if (decl->isAsync) {
      emit(textOut, "movq %rcx, %rax");
      emit(textOut, "movq 0(%rax), %r10");
      emit(textOut, "movq %r10, ", slotOperand(self.slot));
    } else {
      emit(textOut, "movq %rcx, ", slotOperand(self.slot));
    }
    hasThis = 1;
  }
  if (decl->isTask || decl->isAsync) {
    taskEnvSlot = nextSlot++;
    emit(textOut, "movq %rcx, ", slotOperand(taskEnvSlot));
    taskResultSlot = nextSlot++;
    emit(textOut, "movq %rdx, ", slotOperand(taskResultSlot));
  } else if (decl->isLambda) {
    closureEnvSlot = nextSlot++;
    emit(textOut, "movq %rcx, ", slotOperand(closureEnvSlot));
  }

  // A try statement restores the callee-saved registers to their values at its entry,
  // so a function holding one keeps every variable in its frame.
  const bool noRegisters = functionHasTry;
  for (size_t i = 0; i < decl->params.size(); ++i) {
    const Param& param = *decl->params[i];
    CodegenVar var;
    var.type = param.type;
    var.policy = param.type.kind == TypeKind::Array ? MemoryPolicy::Heap : MemoryPolicy::Stack;
    var.slot = nextSlot++;
    var.byRef = param.isRef || param.isOut || param.isIn;
    // A parameter holding managed references is a GC root of this frame: the caller's
    // argument may be a temporary that nothing else keeps alive.
    const bool rooted = !var.byRef && isGcRefKind(param.type) && param.type.kind != TypeKind::Array;
    if (rooted) gcRootSlots.push_back(var.slot);
    if (!var.byRef) {
      promoteToRegister(var.slot, var.type, MemoryPolicy::Stack,
                        noRegisters || rooted || addressedNames.count(param.name) > 0);
    }
    scopes.back()[param.name] = var;
    const bool isFloat = !var.byRef && param.type.kind == TypeKind::Float;
    if (decl->isAsync) {
      emit(textOut, "movq ", slotOperand(taskEnvSlot), ", %rax");
      emit(textOut, "movq ", num(8 * (static_cast<int64_t>(i) + hasThis)), "(%rax), %r10");
      emit(textOut, "movq %r10, ", slotOperand(var.slot));
      continue;
    }
    const int64_t p = static_cast<int64_t>(i) + hasThis + (closureEnvSlot >= 0 ? 1 : 0);
    if (p <= 3) {
      if (isFloat) {
        emit(textOut, "movsd %xmm", num(p), ", ", slotOperand(var.slot));
      } else {
        emit(textOut, "movq ", kIntArgRegisters[p], ", ", slotOperand(var.slot));
      }
    } else if (isFloat) {
      emit(textOut, "movsd ", num(8 * p + 16), "(%rbp), %xmm0");
      emit(textOut, "movsd %xmm0, ", slotOperand(var.slot));
    } else {
      emit(textOut, "movq ", num(8 * p + 16), "(%rbp), %rax");
      emit(textOut, "movq %rax, ", slotOperand(var.slot));
    }
  }

  if (takesResultStorage(decl) && !decl->isLambda) resultStorageSlot = nextSlot++;
  copyStructParameters(decl);
  emit(textOut, ".L_", functionSymbol(decl), "_body:");
  // A self tail call comes back here: the entry's poll serves it as a loop's would.
  if (pollAtEntry) emitSafepointPoll();

  homeCaptures(decl);
  // A lambda's captures keep the slots its debug record gives them.
  if (takesResultStorage(decl) && decl->isLambda) resultStorageSlot = nextSlot++;
}

// A task's or lambda's captures, each from its word of the environment into a slot of
// its own (a rooted one when it holds references).
void Codegen::homeCaptures(const FunctionDecl* decl) {
  const int32_t envSlot = decl->isTask ? taskEnvSlot : (decl->isLambda ? closureEnvSlot : -1);
  if (envSlot < 0) return;
  for (size_t k = 0; k < decl->captures.size(); ++k) {
    const Capture& cap = decl->captures[k];
    CodegenVar var;
    var.type = cap.type;
    var.policy = cap.type.kind == TypeKind::Array ? MemoryPolicy::Heap : MemoryPolicy::Stack;
    var.slot = nextSlot++;
    if (isGcRefKind(cap.type) && cap.type.kind != TypeKind::Array) gcRootSlots.push_back(var.slot);
    scopes.back()[cap.name] = var;
    emit(textOut, "movq ", slotOperand(envSlot), ", %rax");
    emit(textOut, "movq ", num(8 * static_cast<int64_t>(k)), "(%rax), %r10");
    emit(textOut, "movq %r10, ", slotOperand(var.slot));
  }
}

// The search runs memchr to each '2', the rarest of the four characters in generated code
// (about one byte in sixty), and looks back from there: a search for the whole word
// (memmem, find) costs several instructions per byte of every body, since '%' and 'r' are
// everywhere.
bool Codegen::mentionsR12(std::string_view text) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin + std::min<size_t>(3, text.size());
  while (p < end) {
    const char* two = static_cast<const char*>(std::memchr(p, '2', static_cast<size_t>(end - p)));
    if (two == nullptr) return false;
    if (two[-1] == '1' && two[-2] == 'r' && two[-3] == '%') return true;
    p = two + 1;
  }
  return false;
}

// The registers the function saves: promoted ones in slot order, then %r12 when the
// body uses it or a shared class's destructor will.
std::vector<std::string> Codegen::savedRegistersOf(std::string_view bodyText) const {
  std::vector<std::string> savedRegisters;
  for (const auto& [slot, reg] : slotRegisters) {
    if (std::find(savedRegisters.begin(), savedRegisters.end(), reg) == savedRegisters.end()) {
      savedRegisters.push_back(reg);
    }
  }
  bool releasesSharedClass = false;
  for (const OwnedObject& o : ownedObjects) {
    if (o.policy == MemoryPolicy::Shared && !o.className.empty()) releasesSharedClass = true;
  }
  const bool bodyUsesR12 = mentionsR12(bodyText);
  if (bodyUsesR12 || releasesSharedClass) savedRegisters.push_back("%r12");
  return savedRegisters;
}

// The frame slots registered with the collector: managed owned objects, then the roots.
std::vector<int32_t> Codegen::registeredGcSlots() const {
  std::vector<int32_t> gcSlots;
  for (const OwnedObject& o : ownedObjects) {
    if (o.policy == MemoryPolicy::Heap || o.policy == MemoryPolicy::Shared) gcSlots.push_back(o.slot);
  }
  gcSlots.insert(gcSlots.end(), gcRootSlots.begin(), gcRootSlots.end());
  return gcSlots;
}

void Codegen::emitFunctionText(const FunctionDecl* decl, std::string_view bodyText) {
  const std::string sym = functionSymbol(decl);
  const std::vector<std::string> savedRegisters = savedRegistersOf(bodyText);
  const std::vector<int32_t> gcSlots = registeredGcSlots();
  int64_t frame = 16 * (static_cast<int64_t>(nextSlot) / 2 + 1);
  if (savedRegisters.size() % 2 == 1) frame += 8;

  // B. Prologue.
  const bool isEntry = decl->isEntry;
  emit(textOut, "");
  emit(textOut, "# ===== função ", decl->name, " =====");
  if (isEntry) emit(textOut, ".globl main");
  emit(textOut, sym, ":");
  if (isEntry) emitEntryArgumentMoves();
  if (resultStorageSlot >= 0) {
    // The plain way in gives no storage for the result; `.into` finds its address in %r11.
    emit(textOut, "xorl %r11d, %r11d");
    emit(textOut, sym, ".into:");
  }
  emit(textOut, "pushq %rbp");
  emit(textOut, "movq %rsp, %rbp");
  emit(textOut, "subq $", num(frame), ", %rsp");
  for (const std::string& reg : savedRegisters) emit(textOut, "pushq ", reg);
  // Every frame word starts cleared: one left over from an earlier, deeper call
  // would otherwise pass for a reference in the collector's scan of the stack and
  // keep a dead object (and all it reaches) alive. Registered slots are thereby
  // cleared before the collector can look at them.
  emitFrameClear();
  if (resultStorageSlot >= 0) emit(textOut, "movq %r11, ", frameSlotOperand(resultStorageSlot));
  if (isEntry) emitEntryRuntimeCheck();
  if (!gcSlots.empty()) emitGcSlotRegistration(decl, sym, gcSlots);
  for (int32_t slot : ownedListSlots) emit(textOut, "movq $0, ", slotOperand(slot));
  for (int32_t slot : ownedMapSlots) emit(textOut, "movq $0, ", slotOperand(slot));
  for (const OwnedObject& o : ownedObjects) emit(textOut, "movq $0, ", slotOperand(o.slot));
  if (arenaSlot != -1) emit(textOut, "movq $0, ", slotOperand(arenaSlot));
  if (debug) emitDbgEnter();
  if (isEntry) emitEntrySetup();

  // C. Body. Its complete lines go to the text section from where they are, after the
  // head, instead of being copied behind the head first; a part line waits in textOut.
  flushTextOut();
  if (textOut.empty()) {
    textOut << bodyText.substr(textSection.takeCompleteLines(bodyText));
  } else {
    textOut << bodyText;
  }
  emit(textOut, "jmp .Lret_", sym);

  // D. Epilogue.
  emit(textOut, ".Lret_", sym, ":");
  if (debug) emitDbgLeave();
  // The return value waits in its slot while the releases below call the runtime.
  if (!gcSlots.empty()) {
    emit(textOut, "movq $", num(static_cast<int64_t>(gcSlots.size())), ", %rcx");
    emitRuntimeCall(Builtin::GcPopRoots);
  }
  emitOwnedReleases();
  if (isEntry) {
    emitEntryShutdown(decl);
  } else if (returnSlot >= 0) {
    emit(textOut, returnIsFloat ? "movsd " : "movq ", slotOperand(returnSlot),
         (returnIsFloat ? ", %xmm0" : ", %rax"));
  }
  for (auto it = savedRegisters.rbegin(); it != savedRegisters.rend(); ++it) emit(textOut, "popq ", *it);
  emit(textOut, "leave");
  emit(textOut, "ret");
  safepointPolls.emitSlowPaths(textOut);
  currentFunction = nullptr;
  if (debug) resetDebugFunction();
}

// Clears every frame slot. A small frame takes one store per slot; a larger one (a
// local array) one `rep stosq` over all of its words, with the registers it uses kept:
// %rcx carries the first argument and the runtime's callers of task entries rely on
// %rdi.
void Codegen::emitFrameClear() {
  constexpr int32_t kSlotsClearedOneByOne = 256;
  if (nextSlot <= kSlotsClearedOneByOne) {
    for (int32_t slot = 0; slot < nextSlot; ++slot) emit(textOut, "movq $0, ", frameSlotOperand(slot));
    return;
  }
  emit(textOut, "pushq %rax");
  emit(textOut, "pushq %rcx");
  emit(textOut, "pushq %rdi");
  emit(textOut, "leaq ", frameSlotOperand(nextSlot - 1), ", %rdi");
  emit(textOut, "movq $", num(static_cast<int64_t>(nextSlot)), ", %rcx");
  emit(textOut, "xorl %eax, %eax");
  emit(textOut, "rep stosq");
  emit(textOut, "popq %rdi");
  emit(textOut, "popq %rcx");
  emit(textOut, "popq %rax");
}

void Codegen::beginFunctionBody(AsmText& programText) {
  programText.swap(spareBodyBuffer);
  programText.clear();
  textOut.swap(programText);
}

void Codegen::endFunctionBody(const FunctionDecl* decl, AsmText& programText) {
  textOut.swap(programText);
  emitFunctionText(decl, programText.view());
  spareBodyBuffer.swap(programText);
}

// The entry's first steps: the program arguments, the runtime's ABI version against the
// one this generator targets, then the class registrations.
void Codegen::emitEntryRuntimeCheck() {
  emitRuntimeCall(Builtin::InitArgs);
  const std::string ok = newLabel("abi_ok");
  emitRuntimeCall(Builtin::RuntimeAbiVersion);
  emit(textOut, "cmpq $", std::to_string(kRuntimeAbiVersion), ", %rax");
  emit(textOut, "je ", ok);
  emit(textOut, "leaq .Lstr_abi_mismatch(%rip), %rcx");
  emit(textOut, "subq $32, %rsp");
  emitRuntimeCall(Builtin::Panic);
  emit(textOut, ok, ":");
  if (!classInitOut.empty()) textOut << classInitOut.view() << '\n';
}

// Registers the frame's GC slots (their offsets in a data table named after `sym`).
// The argument registers that carry values into the function survive the registration
// call; only those are kept, since a spilled stale register could hold a reference that
// the collector's stack scan would take for a live one. A plain function's values are
// its parameters; other kinds keep all four.
void Codegen::emitGcSlotRegistration(const FunctionDecl* decl, const std::string& sym,
                                     const std::vector<int32_t>& gcSlots) {
  const bool plainFunction =
      !decl->isMethod && !decl->isLambda && !decl->isTask && !decl->isAsync && !decl->isEntry;
  const int64_t liveArguments = plainFunction ? std::min<int64_t>(4, static_cast<int64_t>(decl->params.size())) : 4;
  emit(textOut, "subq $64, %rsp");
  for (int64_t i = 0; i < liveArguments; ++i) {
    emit(textOut, "movq ", kIntArgRegisters[i], ", ", num(8 * i), "(%rsp)");
    emit(textOut, "movsd %xmm", num(i), ", ", num(32 + 8 * i), "(%rsp)");
  }
  emit(dataOut, ".LgcOffs_", sym, ":");
  for (int32_t slot : gcSlots) emit(dataOut, "  .quad -", num(8 * static_cast<int64_t>(slot) + 8));
  emit(textOut, "leaq .LgcOffs_", sym, "(%rip), %rcx");
  emit(textOut, "movq %rbp, %rdx");
  emit(textOut, "movq $", num(static_cast<int64_t>(gcSlots.size())), ", %r8");
  emitRuntimeCall(Builtin::GcRegisterSlots);
  for (int64_t i = 0; i < liveArguments; ++i) {
    emit(textOut, "movsd ", num(32 + 8 * i), "(%rsp), %xmm", num(i));
    emit(textOut, "movq ", num(8 * i), "(%rsp), ", kIntArgRegisters[i]);
  }
  emit(textOut, "addq $64, %rsp");
}

// The entry's set-up, step by step as the middle end describes it (middle/entry_setup.h).
void Codegen::emitEntrySetup() {
  for (const EntryStep& step : describeEntrySetup(*semantic, ThreadLocalBlock::PerThread)) {
    switch (step.kind) {
      case EntryStepKind::ThreadLocalSetup: emitThreadLocalSetup(step); break;
      case EntryStepKind::AddRoots: emitGcRootsBatch(step.roots); break;
      case EntryStepKind::StartGlobals:
        emit(textOut, "subq $32, %rsp");
        emit(textOut, "call ", functionSymbol(step.function));
        emit(textOut, "addq $32, %rsp");
        break;
    }
  }
}

// Every thread's block starts as a copy of the image; the runtime then runs the start
// function (if any) on it.
void Codegen::emitThreadLocalSetup(const EntryStep& step) {
  const std::string label = ".Ltls_image_" + std::to_string(labelCounter++);
  emit(dataOut, label, ":");
  emit(dataOut, "  .quad", dataWordsText(step.image));
  emit(textOut, "movl $", num(step.blockBytes), ", %ecx");
  emit(textOut, "leaq ", label, "(%rip), %rdx");
  if (step.function != nullptr) {
    emit(textOut, "leaq ", functionSymbol(step.function), "(%rip), %r8");
  } else {
    emit(textOut, "xorl %r8d, %r8d");
  }
  emitRuntimeCall(Builtin::TlsSetup);
}

// What the function owns, released in reverse order of acquisition: objects by their
// policy (a shared class's destructor first), the arena chain, lists and maps.
void Codegen::emitOwnedReleases() {
  for (auto it = ownedObjects.rbegin(); it != ownedObjects.rend(); ++it) {
    if (it->policy == MemoryPolicy::Shared && !it->className.empty()) {
      emit(textOut, "movq ", slotOperand(it->slot), ", %r12");
      emit(textOut, "testq %r12, %r12");
      const std::string skip = newLabel("class_dtor_null_skip");
      emit(textOut, "je ", skip);
      genClassDestructor(it->className);
      emit(textOut, skip, ":");
    }
    emit(textOut, "movq ", slotOperand(it->slot), ", %rcx");
    switch (it->policy) {
      case MemoryPolicy::Pool:
        emit(textOut, "movq $", num(it->size), ", %rdx");
        emitRuntimeCall(Builtin::PoolFree);
        break;
      case MemoryPolicy::Shared:
        emitRuntimeCall(Builtin::SharedRelease);
        break;
      case MemoryPolicy::Arena:
        break;
      default:
        emitRuntimeCall(Builtin::CFree);
        break;
    }
  }
  if (arenaSlot >= 0) {
    emit(textOut, "movq ", slotOperand(arenaSlot), ", %rcx");
    emitRuntimeCall(Builtin::ArenaFreeAll);
  }
  for (auto it = ownedListSlots.rbegin(); it != ownedListSlots.rend(); ++it) {
    emitFreeUnlessNull(slotOperand(*it), "list_free_skip", Builtin::ListFree);
  }
  for (auto it = ownedMapSlots.rbegin(); it != ownedMapSlots.rend(); ++it) {
    emitFreeUnlessNull(slotOperand(*it), "map_free_skip", Builtin::MapFree);
  }
}

// The entry's way out: every task the program started ends (also when Main left through
// a return), a final collection, then the global lists and maps are freed. The exit
// status is 0, or what an `int Main` returned; a status outside 0..255 is reported as
// `exit_prog` reports it.
void Codegen::emitEntryShutdown(const FunctionDecl* entry) {
  if (usesTasks || programSpawnsTasks()) emitRuntimeCall(Builtin::JoinTasks);
  emit(textOut, "xorl %eax, %eax");
  emitRuntimeCall(Builtin::GcCollect);
  for (const VarDecl* global : semantic->globals) {
    if (global->policy == MemoryPolicy::ThreadLocal) continue;
    const bool isList = global->type.kind == TypeKind::List;
    if (!isList && global->type.kind != TypeKind::Map) continue;
    emit(textOut, "movq ", globalLabel(global), "(%rip), %rcx");
    const std::string skip = newLabel(isList ? "global_list_free_skip" : "global_map_free_skip");
    emit(textOut, "testq %rcx, %rcx");
    emit(textOut, "je ", skip);
    emitRuntimeCall(isList ? Builtin::ListFree : Builtin::MapFree);
    emit(textOut, skip, ":");
  }
  if (!entry->returnsExitStatus() || returnSlot < 0) {
    emit(textOut, "xorl %eax, %eax");
    return;
  }
  emit(textOut, "movq ", slotOperand(returnSlot), ", %rcx");
  const std::string inRange = newLabel("exit_status_ok");
  emit(textOut, "cmpq $255, %rcx");
  emit(textOut, "jbe ", inRange);
  emitTableCall(textOut, Builtin::ExitProg, 0);
  emit(textOut, inRange, ":");
  emit(textOut, "movl %ecx, %eax");
}

}  // namespace kvor
