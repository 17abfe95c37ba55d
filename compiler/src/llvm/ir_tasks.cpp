// Tasks, asynchronous calls and closures. A spawned block, a parallel branch, the part
// of a parallel foreach and a lambda body become functions of their own, written after
// the program's functions; the place of the construct copies the captured variables
// into an environment of one word per capture (doubles as their bits) and starts a task
// or builds a closure {code, environment}. A task's environment lives inside its task
// record (one allocation per spawn), filled before the task is queued. Task records,
// closure environments, closures and the handles of a parallel foreach are managed
// blocks whose every word the collector traces, so what a queued task or a live
// closure captured stays alive.
//
// Task functions and async functions take (environment, address of the result word);
// an async function finds its receiver in word 0 and its parameters after it. A lambda
// function takes its environment before its declared parameters.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "llvm/ir_gen.h"
#include "middle/lifted_bodies.h"

namespace kvor {

namespace {

const std::vector<Capture>& noCaptures() {
  static const std::vector<Capture> none;
  return none;
}

}  // namespace

FunctionDecl* IrGen::liftBody(std::unique_ptr<FunctionDecl> decl, std::unique_ptr<HirBlock> body) {
  if (!body) body = newHirBlock();
  FunctionDecl* raw = decl.get();
  dbgNameLifted(raw);
  syntheticDecls.push_back(std::move(decl));
  pendingBodies.emplace_back(raw, std::move(body));
  return raw;
}

FunctionDecl* IrGen::liftTask(std::unique_ptr<HirBlock> body, const std::vector<Capture>& captures) {
  return liftBody(makeTaskDecl("__task_" + std::to_string(taskCounter++), captures, ""), std::move(body));
}

std::string IrGen::captureWord(const std::string& name) {
  IrVar* var = lookupVar(name);
  if (var == nullptr) return "0";
  return toWord(readVar(*var, var->type.kind == TypeKind::Float));
}

std::string IrGen::capturedValueWord(const Capture& capture) {
  const std::string word = captureWord(capture.name);
  if (!isStructType(capture.type) || word == "0") return word;
  return emitStructCopy({word, false}, capture.type).text;
}

std::string IrGen::emitEnvironment(const std::vector<std::string>& words) {
  if (words.empty()) return "0";
  const std::string bytes = std::to_string(8 * static_cast<int64_t>(words.size()));
  const IrValue env = callTableRow(Builtin::WordsAlloc, {{bytes, false}});
  for (size_t i = 0; i < words.size(); ++i) {
    storeWord(addOffset(env.text, 8 * static_cast<int64_t>(i)), {words[i], false});
  }
  return env.text;
}

IrValue IrGen::emitSpawnCall(const FunctionDecl* task, std::vector<std::string> words,
                             const std::vector<std::pair<size_t, int64_t>>& arrays) {
  int64_t bytes = 8 * static_cast<int64_t>(words.size());
  for (const auto& array : arrays) bytes += array.second;
  const std::string code = newTemp();
  emit(code + " = ptrtoint ptr " + symbolName(task) + " to i64");
  // The record is not queued before its environment is filled.
  const IrValue handle = callTableRow(Builtin::TaskNew, {{code, false}, {std::to_string(bytes), false}});
  if (!words.empty()) {
    const std::string env = addOffset(handle.text, kTaskEnvOffset);
    int64_t offset = 8 * static_cast<int64_t>(words.size());
    for (const auto& [i, size] : arrays) {
      const std::string to = newTemp();
      emit(to + " = inttoptr i64 " + addOffset(env, offset) + " to ptr");
      const std::string from = newTemp();
      emit(from + " = inttoptr i64 " + words[i] + " to ptr");
      emit("call void @llvm.memcpy.p0.p0.i64(ptr " + to + ", ptr " + from + ", i64 " + std::to_string(size) +
           ", i1 false)");
      words[i] = addOffset(env, offset);
      offset += size;
    }
    for (size_t i = 0; i < words.size(); ++i) {
      storeWord(addOffset(env, 8 * static_cast<int64_t>(i)), {words[i], false});
    }
  }
  return callTableRow(Builtin::TaskStart, {handle});
}

IrValue IrGen::emitSpawnOf(std::unique_ptr<HirBlock> body, const std::vector<Capture>& captures) {
  const FunctionDecl* task = liftTask(std::move(body), captures);
  std::vector<std::string> words;
  for (const Capture& c : captures) words.push_back(capturedValueWord(c));
  return emitSpawnCall(task, words);
}

IrValue IrGen::emitAwait(const HirAwaitExpr* expr) {
  const HirExpr* operand = expr->operand.get();
  if (operand != nullptr && operand->kind == HirExprKind::Call &&
      static_cast<const HirCall*>(operand)->callKind == HirCallKind::ChannelReceive) {
    return emitExpr(operand);
  }
  const IrValue handle = emitNonNull(operand, nullOperandText("await", operand->type));
  const IrValue word = callTableRow(Builtin::TaskWait, {handle});
  return fromWord(word.text, expr->type.kind == TypeKind::Float);
}

void IrGen::emitParallel(HirParallel* stmt) {
  if (stmt->deterministic) {
    for (auto& branch : stmt->branches) emitBlockStmts(branch.get(), true);
    return;
  }
  // Only the branches started here are awaited, never the program's other tasks.
  std::vector<std::string> handleSlots;
  for (size_t i = 0; i < stmt->branches.size(); ++i) {
    const std::vector<Capture>& captures = i < stmt->branchCaptures.size() ? stmt->branchCaptures[i] : noCaptures();
    const IrValue handle = emitSpawnOf(std::move(stmt->branches[i]), captures);
    const std::string slot = newSlot("par.task", 1);
    plainSlots.insert(slot);
    emit("store i64 " + handle.text + ", ptr " + slot + ", align 8");
    handleSlots.push_back(slot);
  }
  for (const std::string& slot : handleSlots) {
    const std::string handle = newTemp();
    emit(handle + " = load i64, ptr " + slot + ", align 8");
    callTableRow(Builtin::TaskWait, {{handle, false}});
  }
}

void IrGen::emitParallelForeach(HirParallelForeach* stmt) {
  ParallelForeachPart part = liftParallelForeachBody(*stmt);
  std::vector<Capture> extra;
  for (const std::string& name : part.outerNames) {
    const IrVar* var = lookupVar(name);
    if (var == nullptr || var->isGlobal) continue;
    extra.push_back(Capture{name, var->type});
  }
  // The collection is evaluated once: every part reads the same list or array.
  const IrValue collection = emitExpr(stmt->iterable.get());
  if (part.isList) emitNullCheck(collection, nullOperandText("parallel foreach", part.collectionType), stmt->line);
  const std::string count = part.isList
                                ? callTableRow(Builtin::ListLen, {collection}).text
                                : std::to_string(part.collectionType.count < 0 ? 0 : part.collectionType.count);
  std::string parts;
  if (!part.batched) {
    // min(workers, count), at least 1.
    const IrValue workers = callTableRow(Builtin::WorkerCount, {});
    const std::string more = newTemp();
    emit(more + " = icmp sgt i64 " + workers.text + ", " + count);
    const std::string fewest = newTemp();
    emit(fewest + " = select i1 " + more + ", i64 " + count + ", i64 " + workers.text);
    const std::string positive = newTemp();
    emit(positive + " = icmp sgt i64 " + fewest + ", 0");
    parts = newTemp();
    emit(parts + " = select i1 " + positive + ", i64 " + fewest + ", i64 1");
  } else {
    const std::string rounded = addOffset(count, part.batch - 1);
    parts = newTemp();
    emit(parts + " = sdiv i64 " + rounded + ", " + std::to_string(part.batch));
  }

  std::vector<Capture> captures{{"__coll", part.collectionType},
                                {part.firstName, Type(TypeKind::Int, 64)},
                                {part.secondName, Type(TypeKind::Int, 64)}};
  captures.insert(captures.end(), extra.begin(), extra.end());
  const FunctionDecl* task = liftTask(std::move(part.body), captures);

  // One handle per part, kept for the join.
  const std::string handlesBytes = newTemp();
  emit(handlesBytes + " = mul i64 " + parts + ", 8");
  const IrValue handles = callTableRow(Builtin::WordsAlloc, {{handlesBytes, false}});
  const std::string index = newSlot("pf.i", 1);
  plainSlots.insert(index);
  auto countedLoop = [&](const std::string& name, auto&& body) {
    const std::string cond = newLabel(name + ".cond");
    const std::string loop = newLabel(name + ".body");
    const std::string end = newLabel(name + ".end");
    emit("store i64 0, ptr " + index + ", align 8");
    placeLabel(cond);
    const std::string i = newTemp();
    emit(i + " = load i64, ptr " + index + ", align 8");
    const std::string more = newTemp();
    emit(more + " = icmp slt i64 " + i + ", " + parts);
    emit("br i1 " + more + ", label %" + loop + ", label %" + end);
    placeLabel(loop);
    const std::string scaled = newTemp();
    emit(scaled + " = mul i64 " + i + ", 8");
    const std::string handleAddress = newTemp();
    emit(handleAddress + " = add i64 " + handles.text + ", " + scaled);
    body(i, handleAddress);
    const std::string next = newTemp();
    emit(next + " = add i64 " + i + ", 1");
    emit("store i64 " + next + ", ptr " + index + ", align 8");
    branchTo(cond);
    placeLabel(end);
  };
  countedLoop("pf.spawn", [&](const std::string& i, const std::string& handleAddress) {
    std::vector<std::string> words{collection.text};
    if (!part.batched) {
      words.push_back(i);
      words.push_back(parts);
    } else {
      const std::string start = newTemp();
      emit(start + " = mul i64 " + i + ", " + std::to_string(part.batch));
      const std::string left = newTemp();
      emit(left + " = sub i64 " + count + ", " + start);
      const std::string whole = newTemp();
      emit(whole + " = icmp sgt i64 " + left + ", " + std::to_string(part.batch));
      const std::string size = newTemp();
      emit(size + " = select i1 " + whole + ", i64 " + std::to_string(part.batch) + ", i64 " + left);
      words.push_back(start);
      words.push_back(size);
    }
    for (const Capture& c : extra) words.push_back(capturedValueWord(c));
    const IrValue handle = emitSpawnCall(task, words);
    storeWord(handleAddress, handle);
  });
  countedLoop("pf.join", [&](const std::string&, const std::string& handleAddress) {
    callTableRow(Builtin::TaskWait, {loadWord(handleAddress, false)});
  });
  callTableRow(Builtin::SharedFree, {handles});
}

IrValue IrGen::emitAsyncCall(const HirCall* call) {
  const FunctionDecl* target = call->target;
  if (target == nullptr) return {"0", false};
  // Receiver first, then the arguments; a fixed array travels as a copy placed after
  // the words.
  std::vector<std::string> words;
  std::vector<std::pair<size_t, int64_t>> arrays;  // word index, bytes
  int64_t extraBytes = 0;
  for (size_t i = 0; i < call->args.size(); ++i) {
    const HirExpr* a = call->args[i].get();
    IrValue value = emitExpr(a);
    // The caller goes on while the call waits or runs: a struct travels as a copy.
    if (isStructType(a->type)) value = emitStructCopy(value, a->type);
    words.push_back(toWord(value));
    if (a->type.kind == TypeKind::Array && a->type.elem && a->type.count > 0) {
      arrays.emplace_back(i, typeSize(a->type));
      extraBytes += typeSize(a->type);
    }
  }
  return emitSpawnCall(target, std::move(words), arrays);
}

IrValue IrGen::emitLambda(HirLambda* expr) {
  const FunctionDecl* decl =
      liftBody(makeLambdaDecl("__lambda_" + std::to_string(lambdaCounter++), expr->params, expr->returnType,
                              expr->captures),
               std::move(expr->body));
  // Closures and their environments are managed blocks: the collector keeps the
  // captured objects while a closure is reachable.
  std::vector<std::string> words;
  for (const Capture& c : expr->captures) words.push_back(capturedValueWord(c));
  const std::string env = emitEnvironment(words);
  const IrValue closure = callTableRow(Builtin::WordsAlloc, {{"16", false}});
  const std::string code = newTemp();
  // A lambda that takes storage for its result is reached by its `.into` entry: every
  // call through a value of its type gives storage or 0 first.
  const std::string symbol = takesResultStorage(decl) ? intoSymbol(symbolName(decl)) : symbolName(decl);
  emit(code + " = ptrtoint ptr " + symbol + " to i64");
  storeWord(closure.text, {code, false});
  storeWord(addOffset(closure.text, 8), {env, false});
  // A lambda that names the variable it initialises finds itself in its environment.
  if (!expr->name.empty()) {
    for (size_t i = 0; i < expr->captures.size(); ++i) {
      if (expr->captures[i].name != expr->name) continue;
      storeWord(addOffset(env, 8 * static_cast<int64_t>(i)), closure);
      break;
    }
  }
  return closure;
}

IrValue IrGen::emitClosureCall(const HirCall* call) {
  const bool takesStorage = takesResultStorage(call);
  const bool intoStorage = takesStorage && storageClosureCall == call;
  const std::string storage = intoStorage ? storageAddress : "0";
  storageClosureCall = nullptr;
  const IrValue closure = emitExpr(call->callee.get());
  const Type* fnType = call->callee ? &call->callee->type : nullptr;
  std::string list = takesStorage ? "i64 " + storage + ", ptr " : "ptr ";
  std::vector<std::string> args;
  for (size_t j = 0; j < call->args.size(); ++j) {
    const HirExpr* arg = call->args[j].get();
    const bool isFloat = fnType != nullptr && fnType->kind == TypeKind::Function && j < fnType->args.size()
                             ? fnType->args[j].kind == TypeKind::Float
                             : arg->type.kind == TypeKind::Float;
    const IrValue v = emitExpr(arg);
    args.push_back(isFloat ? "double " + toDouble(v) : "i64 " + toInt(v));
  }
  if (intoStorage) storageTaken = true;
  const IrValue code = loadWord(closure.text, false);
  const IrValue env = loadWord(addOffset(closure.text, 8), false);
  const std::string function = newTemp();
  emit(function + " = inttoptr i64 " + code.text + " to ptr");
  const std::string envPointer = newTemp();
  emit(envPointer + " = inttoptr i64 " + env.text + " to ptr");
  list += envPointer;
  for (const std::string& a : args) list += ", " + a;
  if (call->type.kind == TypeKind::Void) {
    emit("call void " + function + "(" + list + ")");
    emitExceptionCheck();
    return {"0", false};
  }
  const bool isFloat = call->type.kind == TypeKind::Float;
  const std::string t = newTemp();
  emit(t + " = call " + std::string(isFloat ? "double " : "i64 ") + function + "(" + list + ")");
  emitExceptionCheck();
  return {t, isFloat};
}

void IrGen::emitPendingBodies() {
  for (size_t i = 0; i < pendingBodies.size(); ++i) {
    const FunctionDecl* decl = pendingBodies[i].first;
    HirBlock* body = pendingBodies[i].second.get();
    emitFunction(decl, body);
  }
}

}  // namespace kvor
