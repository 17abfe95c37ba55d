// One function definition from its HIR body: the signature (receiver, by-value and
// by-reference parameters as words or doubles), the entry block with every slot's
// alloca, `main`'s start-up (the entry's set-up as middle/entry_setup.h describes it),
// the body and the default return; a small function that calls itself also gets a copy
// of itself for the optimiser to inline.
#include <algorithm>
#include <string>
#include <utility>

#include "llvm/entry_poll_mark.h"
#include "llvm/ir_gen.h"
#include "middle/entry_poll_point.h"

namespace kvor {

namespace {

// Body lines above which a function that calls itself is not inlined into itself.
constexpr long kSelfInlineLineLimit = 80;

// A function whose frame holds more than this (a large local array) is never inlined:
// inlined frames add up in their caller's frame, and a recursive one would take the
// stack of two levels at each call.
constexpr int64_t kInlinedFrameLimit = int64_t{64} << 10;

std::string valueType(const Type& type) {
  if (type.kind == TypeKind::Void) return "void";
  return type.kind == TypeKind::Float ? "double" : "i64";
}

}  // namespace

std::string IrGen::functionSignatureTypes(const FunctionDecl* decl, std::string& returnType) const {
  returnType = decl->isEntry ? "i32" : valueType(decl->hasReturnType ? decl->returnType : Type(TypeKind::Void));
  if (decl->isConstructor) returnType = "void";
  if (decl->isTask || decl->isAsync) {
    returnType = "void";
    return "ptr, ptr";
  }
  std::string params = decl->isLambda ? "ptr" : "";
  if (decl->isMethod && !decl->isStatic) params = "i64";
  for (const auto& p : decl->params) {
    const bool byRef = p->isRef || p->isOut || p->isIn;
    params += std::string(params.empty() ? "" : ", ") + (byRef ? "i64" : valueType(p->type));
  }
  return params;
}

void IrGen::emitEntryPrologue() {
  // Locals live in frames the collector scans conservatively, never in registered
  // slots: blocks are traced from the stacks, not kept while counted.
  callTableRow(Builtin::GcTraceStacks, {});
  emitClassRegistration();
  // The set-up of the globals, step by step as the middle end describes it; a
  // single-threaded target keeps its thread-local block in static data (emitGlobals).
  const ThreadLocalBlock block = singleThread ? ThreadLocalBlock::Static : ThreadLocalBlock::PerThread;
  for (const EntryStep& step : describeEntrySetup(sema, block)) {
    switch (step.kind) {
      case EntryStepKind::ThreadLocalSetup: emitThreadLocalSetup(step); break;
      case EntryStepKind::AddRoots: emitGlobalRoots(step.roots); break;
      case EntryStepKind::StartGlobals: emit("call void " + symbolName(step.function) + "()"); break;
    }
  }
}

// Every thread's block starts as a copy of the image; the runtime then runs the start
// function (if any) on it.
void IrGen::emitThreadLocalSetup(const EntryStep& step) {
  globalsOut << "@kvor.tls.image = private unnamed_addr constant " << llvmWordsInitialiser(dataWords(step.image))
             << ", align 8\n";
  const std::string image = newTemp();
  emit(image + " = ptrtoint ptr @kvor.tls.image to i64");
  std::string start = "0";
  if (step.function != nullptr) {
    start = newTemp();
    emit(start + " = ptrtoint ptr " + symbolName(step.function) + " to i64");
  }
  callTableRow(Builtin::TlsSetup, {{std::to_string(step.blockBytes), false}, {image, false}, {start, false}});
}

// The roots in one call, with a constant table of their addresses.
void IrGen::emitGlobalRoots(const std::vector<EntryRoot>& roots) {
  std::string cells;
  for (const EntryRoot& root : roots) {
    const std::string global = globalSymbol(root.global);
    cells += std::string(cells.empty() ? "" : ", ") + "ptr " +
             (root.offset == 0 ? global
                               : "getelementptr (i8, ptr " + global + ", i64 " + std::to_string(root.offset) + ")");
  }
  globalsOut << "@kvor.gc.roots = private unnamed_addr constant [" << roots.size() << " x ptr] [" << cells
             << "], align 8\n";
  const std::string table = newTemp();
  emit(table + " = ptrtoint ptr @kvor.gc.roots to i64");
  callTableRow(Builtin::GcAddRootsBatch, {{table, false}, {std::to_string(roots.size()), false}});
}

// Empties the state of the previous function.
void IrGen::resetFunctionState() {
  ownedLocals.clear();
  arenaSlot.clear();
  plainSlots.clear();
  scopes.clear();
  loopStack.clear();
  cleanups.clear();
  handlerLabels.clear();
  propagationLabel.clear();
  localCounter = 0;
  out.str("");
  out.clear();
  allocas.str("");
  allocas.clear();
  allocaBytes = 0;
  blockEnded = false;
  resultStorageSlot.clear();
  storageCallTarget = nullptr;
  storageClosureCall = nullptr;
  storageTaken = false;
}

// Globals are visible by name, as the HIR names them.
void IrGen::enterGlobalsScope() {
  scopes.emplace_back();
  for (const VarDecl* global : sema.globals) {
    IrVar var;
    var.type = global->type;
    var.isGlobal = true;
    var.global = globalSymbol(global);
    auto tls = tlsOffsets.find(global->name);
    var.tlsOffset = tls != tlsOffsets.end() ? tls->second : -1;
    var.isAtomic = global->isAtomic;
    var.policy = global->policy;
    scopes.back()[global->name] = var;
  }
}

// The parameter list of the definition; binds `this`, the parameters and the captures to
// slots in the current scope, filled by the instructions written to `spills`. A task or
// async body reads its words from the environment, a lambda its captures.
std::string IrGen::bindParameters(const FunctionDecl* decl, bool taskAbi, std::ostringstream& spills) {
  std::string params = taskAbi ? "ptr %.env, ptr %.res" : decl->isLambda ? "ptr %.env" : "";
  auto enterSlot = [&](const std::string& name, const std::string& slot, bool byRef, const Type& kvorType,
                       bool isParam) {
    if (byRef || !isGcRefKind(kvorType)) plainSlots.insert(slot);
    if (debug) {
      // The debugger reaches the variable itself: a by-reference parameter's caller's one.
      const std::string address = newTemp();
      spills << "  " << address << " = "
             << (byRef ? "load i64, ptr " + slot + ", align 8" : "ptrtoint ptr " + slot + " to i64") << "\n";
      spills << dbgBindText(name, kvorType, isParam, address);
    }
    IrVar var;
    var.type = kvorType;
    var.slot = slot;
    var.byRef = byRef;
    var.heapArray = !byRef && kvorType.kind == TypeKind::Array;
    scopes.back()[name] = var;
  };
  auto spill = [&](const std::string& name, const std::string& type, bool byRef, const Type& kvorType) {
    const std::string incoming = "%" + llvmGlobalName("a." + name);
    params += std::string(params.empty() ? "" : ", ") + type + " " + incoming;
    const std::string slot = newSlot(name, 1);
    spills << "  store " << type << " " << incoming << ", ptr " << slot << ", align 8\n";
    enterSlot(name, slot, byRef, kvorType, true);
  };
  // Word `index` of the environment (a capture, or an async call's receiver or argument).
  auto fromEnvironment = [&](const std::string& name, size_t index, bool byRef, const Type& kvorType, bool isParam) {
    const std::string slot = newSlot(name, 1);
    const std::string at = newTemp();
    const std::string word = newTemp();
    spills << "  " << at << " = getelementptr inbounds i8, ptr %.env, i64 " << 8 * index << "\n";
    spills << "  " << word << " = load i64, ptr " << at << ", align 8\n";
    spills << "  store i64 " << word << ", ptr " << slot << ", align 8\n";
    enterSlot(name, slot, byRef, kvorType, isParam);
  };
  const size_t hasThis = decl->isMethod && !decl->isStatic ? 1 : 0;
  if (hasThis != 0) {
    if (decl->isAsync) {
      fromEnvironment("this", 0, false, Type::makeClass(decl->className), true);
    } else {
      spill("this", "i64", false, Type::makeClass(decl->className));
    }
  }
  paramSlots.clear();
  for (size_t i = 0; i < decl->params.size(); ++i) {
    const Param& p = *decl->params[i];
    const bool byRef = p.isRef || p.isOut || p.isIn;
    if (decl->isAsync) {
      fromEnvironment(p.name, i + hasThis, byRef, p.type, true);
    } else {
      spill(p.name, byRef ? "i64" : valueType(p.type), byRef, p.type);
    }
    paramSlots.push_back(scopes.back()[p.name].slot);
  }
  if (decl->isTask || decl->isLambda) {
    for (size_t k = 0; k < decl->captures.size(); ++k) {
      fromEnvironment(decl->captures[k].name, k, false, decl->captures[k].type, false);
    }
  }
  return params;
}

// A struct parameter is the callee's own value: a caller passes its struct as it is, and
// the body starts with the copy (its first statements, which a call of the function by
// itself that jumps back to the body runs again on the new arguments).
void IrGen::copyStructParameters(const FunctionDecl* decl) {
  for (size_t i = 0; i < decl->params.size() && i < paramSlots.size(); ++i) {
    const Param& p = *decl->params[i];
    if (p.isRef || p.isOut || p.isIn || !isStructType(p.type)) continue;
    if (emitFrameStructParameter(p, paramSlots[i])) continue;
    const IrValue incoming = loadFrom(paramSlots[i], false, false);
    storeTo(paramSlots[i], emitStructCopy(incoming, p.type), false);
  }
}

// Writes the definition of the function whose body is in `out` (and, for a small
// self-recursive function, the copy of it that its calls inline).
void IrGen::writeFunctionDefinition(const FunctionDecl* decl, const std::string& symbol, const std::string& params,
                                    const std::string& spills, bool taskAbi, bool noEntryPoll) {
  const std::string& returnType = currentReturnType;
  const std::string entry = "entry:\n" + allocas.str() + dbgFramePrologue() +
                            llvmVolatileSlotAccesses(spills, plainSlots, false) + dbgFrameEntry();
  const std::string released = withReleases(out.str());
  const bool returnsTwice = released.find("@" + llvmGlobalName(runtimeSymbol(Builtin::ExcBegin))) != std::string::npos;
  std::string body = llvmVolatileSlotAccesses(released, plainSlots, returnsTwice);
  const std::string name = (decl->isMethod ? decl->className + "." : std::string()) + decl->name;
  const std::string linkage = decl->isEntry ? "" : "internal ";
  auto define = [&](const std::string& defined, const std::string& attributes, const std::string& text) {
    functionsOut << "define " << linkage << returnType << " " << defined << "(" << params << ")" << attributes
                 << " {\n"
                 << entry << "  br label %body\nbody:\n"
                 << text << "}\n";
  };

  // A small function that calls itself calls a copy of itself that the optimiser always
  // inlines: each call runs two levels of the recursion, and calls that repeat one another
  // in the two levels can be merged when the function has no side effects.
  const std::string selfCall = " " + symbol + "(";
  const bool recursive = body.find(selfCall) != std::string::npos;
  const bool small = std::count(body.begin(), body.end(), '\n') <= kSelfInlineLineLimit;
  const bool largeFrame = allocaBytes > kInlinedFrameLimit;
  if (recursive && small && !largeFrame && !debug && !returnsTwice && !decl->isEntry && !taskAbi && !decl->isLambda) {
    const std::string copy = symbol.back() == '"' ? symbol.substr(0, symbol.size() - 1) + ".inl\""
                                                  : symbol + ".inl";
    functionsOut << "\n; Function: " << name << " (inlined into itself)\n";
    define(copy, " alwaysinline", body);
    for (size_t at = body.find(selfCall); at != std::string::npos; at = body.find(selfCall, at)) {
      body.replace(at, selfCall.size(), " " + copy + "(");
      at += copy.size() + 2;
    }
  }
  functionsOut << "\n; Function: " << name << "\n";
  std::string attributes = largeFrame ? " noinline" : "";
  if (noEntryPoll) attributes += std::string(" \"") + kNoEntryPollMark + "\"";
  define(symbol, attributes, body);
}

void IrGen::emitFunction(const FunctionDecl* decl, HirBlock* bodyBlock) {
  const std::string symbol = symbolName(decl);
  if (!definedSymbols.insert(symbol).second) return;
  currentDecl = decl;
  dbgBeginFunction(decl);
  bodyFacts = collectHirBodyFacts(decl, bodyBlock);
  frameStructNames = collectFrameStructs(sema, decl, bodyBlock);
  resetFunctionState();

  std::string returnType;
  functionSignatureTypes(decl, returnType);
  currentReturnType = returnType;
  currentReturnKvorType = decl->hasReturnType ? decl->returnType : Type(TypeKind::Void);
  const bool taskAbi = decl->isTask || decl->isAsync;

  enterGlobalsScope();
  std::ostringstream spills;
  const std::string params = bindParameters(decl, taskAbi, spills);
  const bool intoStorage = takesResultStorage(decl);
  if (intoStorage) {
    resultStorageSlot = newSlot("result.storage", 1);
    plainSlots.insert(resultStorageSlot);
    spills << "  store i64 %.dest, ptr " << resultStorageSlot << ", align 8\n";
  }

  scopes.emplace_back();
  copyStructParameters(decl);
  if (decl->isEntry) emitEntryPrologue();
  emitBlockStmts(bodyBlock, true);
  scopes.clear();

  if (!isTerminated()) {
    if (returnType == "void") {
      emitReturnInstruction("ret void");
    } else if (returnType == "double") {
      emitReturnInstruction("ret double 0.0");
    } else {
      emitReturnInstruction("ret " + returnType + " 0");
    }
  }
  emitPropagationBlock();
  const bool noEntryPoll = entryPoll(bodyBlock).place == EntryPoll::Place::None;
  if (intoStorage) {
    // The body takes the storage's address first; the plain symbol passes none.
    writeFunctionDefinition(decl, intoSymbol(symbol), "i64 %.dest" + (params.empty() ? "" : ", " + params),
                            spills.str(), taskAbi, noEntryPoll);
    writeResultStorageWrapper(symbol, params);
  } else {
    writeFunctionDefinition(decl, symbol, params, spills.str(), taskAbi, noEntryPoll);
  }
  currentDecl = nullptr;
}

}  // namespace kvor
