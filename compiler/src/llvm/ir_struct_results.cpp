// Struct results written into storage the caller gives (the rule: middle/struct_results.h).
// A function that takes such storage is defined as `NAME.into`, whose first parameter is
// the address of the storage's outer payload (0: none); its plain symbol, which function
// values and C callers reach, passes 0 (a vtable holds `.into`). A `return` copies the
// value's words into the storage (nested values into the area's nested blocks) and
// returns its address, or, given none, returns a heap copy as any other struct return does.
#include <string>
#include <vector>

#include "llvm/entry_poll_mark.h"
#include "llvm/ir_gen.h"
#include "middle/frame_structs.h"
#include "middle/struct_results.h"

namespace kvor {

bool IrGen::takesResultStorage(const FunctionDecl* target) const {
  // A wasm32 module keeps no struct in its frames.
  return pointerBytes == 8 && !singleThread && returnsIntoStorage(sema, target);
}

bool IrGen::takesResultStorage(const HirExpr* value) const {
  if (value->kind != HirExprKind::Call) return takesResultStorage(resultStorageTarget(value));
  const auto* call = static_cast<const HirCall*>(value);
  if (call->callKind != HirCallKind::Closure) return takesResultStorage(call->target);
  return pointerBytes == 8 && !singleThread && call->callee != nullptr &&
         functionValuesTakeStorage(sema, call->callee->type);
}

std::string IrGen::intoSymbol(const std::string& symbol) {
  if (!symbol.empty() && symbol.back() == '"') return symbol.substr(0, symbol.size() - 1) + ".into\"";
  return symbol + ".into";
}

// Computes `value` into `result`; when it is a call the rule lets write into storage, that
// call is given `address`. True when the call wrote there (its result is then that
// address, or a heap block of its own when the address was 0).
bool IrGen::emitValueIntoStorage(const HirExpr* value, const std::string& address, IrValue& result) {
  const HirExpr* call = resultStorageCall(sema, value);
  if (call == nullptr) {
    // A nested value of a result, copied at once by every caller, is read out of a
    // temporary area of the frame.
    if (!emitResultIntoTemporary(value, result)) result = emitExpr(value);
    return false;
  }
  const bool closure = call->kind == HirExprKind::Call && static_cast<const HirCall*>(call)->callKind == HirCallKind::Closure;
  storageCallTarget = resultStorageTarget(call);
  storageClosureCall = closure ? static_cast<const HirCall*>(call) : nullptr;
  storageAddress = address;
  storageTaken = false;
  result = emitExpr(call);
  const bool taken = storageTaken;
  storageCallTarget = nullptr;
  storageClosureCall = nullptr;
  storageTaken = false;
  return taken;
}

// The value of a `return` in a function that takes storage for its result: a call that
// returns the same kind of value is given this function's own storage; any other value is
// copied into the storage, or into a heap block when there is none.
IrValue IrGen::emitStructResult(const HirExpr* value) {
  const std::string storage = toInt(loadFrom(resultStorageSlot, false, false));
  IrValue source;
  if (emitValueIntoStorage(value, storage, source)) return source;
  const Type& type = currentReturnKvorType;
  const FrameStructLayout layout = frameStructLayout(sema, type);
  const std::string source64 = toInt(source);
  const std::string result = newSlot("result", 1);
  const std::string heap = newLabel("struct.result.heap");
  const std::string into = newLabel("struct.result.into");
  const std::string copy = newLabel("struct.result.copy");
  const std::string zero = newLabel("struct.result.null");
  const std::string done = newLabel("struct.result.done");
  const std::string none = newTemp();
  emit(none + " = icmp eq i64 " + storage + ", 0");
  emit("br i1 " + none + ", label %" + heap + ", label %" + into);
  placeLabel(into);
  // A null value copies as a heap copy of it would: every word zero, nested values null.
  const std::string isNull = newTemp();
  emit(isNull + " = icmp eq i64 " + source64 + ", 0");
  emit("br i1 " + isNull + ", label %" + zero + ", label %" + copy);
  placeLabel(copy);
  const std::string area = newTemp();
  emit(area + " = sub i64 " + storage + ", 8");
  emitCopyIntoFrameStruct(type, area, {source64, false});
  storeTo(result, {storage, false}, false);
  branchTo(done);
  placeLabel(zero);
  emitZeroFrameBlock(layout, storage);
  storeTo(result, {storage, false}, false);
  branchTo(done);
  placeLabel(heap);
  storeTo(result, emitStructCopy({source64, false}, type), false);
  branchTo(done);
  placeLabel(done);
  return loadFrom(result, false, false);
}

bool IrGen::emitResultIntoTemporary(const HirExpr* value, IrValue& result) {
  std::vector<const HirMember*> fields;
  const HirExpr* call = nestedResultRead(sema, value, fields);
  if (call == nullptr || !takesResultStorage(call)) return false;
  const FrameStructLayout layout = frameStructLayout(sema, call->type);
  for (const FrameStructBlock& block : layout.blocks) {
    if (classIds.count(block.className) == 0) return false;
  }
  const std::string area = reserveFrameStruct("result", call->type);
  emitValueIntoStorage(call, frameBlockPayload(area, layout.blocks[0]), result);
  // A nested value read out of it lies in the area too.
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) emitNullCheck(result, nullFieldText(fields[i - 1]->member));
    result = loadWord(addOffset(toInt(result), fields[i]->fieldOffset), false);
  }
  return true;
}

IrValue IrGen::emitFieldOwner(const HirMember* m) {
  IrValue object;
  if (isStructType(m->type) || !emitResultIntoTemporary(m->object.get(), object)) {
    return emitNonNull(m->object.get(), nullFieldText(m->member));
  }
  emitNullCheck(object, nullFieldText(m->member));
  return object;
}

IrValue IrGen::emitStructArgument(const HirExpr* arg, const FunctionDecl* target) {
  IrValue value;
  if (target->isAsync || target->isTask || target->isExtern || !isStructType(arg->type) ||
      !emitResultIntoTemporary(arg, value)) {
    value = emitExpr(arg);
  }
  return value;
}

// The plain symbol of a function defined as `.into`: the same call, with no storage.
void IrGen::writeResultStorageWrapper(const std::string& symbol, const std::string& params) {
  const std::string& returnType = currentReturnType;
  functionsOut << "\ndefine internal " << returnType << " " << symbol << "(" << params << ") \"" << kNoEntryPollMark
               << "\" {\nentry:\n  %r = call " << returnType << " " << intoSymbol(symbol) << "(i64 0"
               << (params.empty() ? "" : ", " + params) << ")\n  ret " << returnType << " %r\n}\n";
}

}  // namespace kvor
