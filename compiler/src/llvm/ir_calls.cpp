// Calls of user functions and methods (direct, or through the vtable for virtual
// methods and interface receivers), by-reference and `in` arguments, standard-library
// rows and C functions through their declarations, and the print built-in.
#include <string>
#include <vector>

#include "llvm/ir_gen.h"
#include "middle/builtin_calls.h"
#include "middle/hir_call_args.h"
#include "middle/operator_policies.h"
#include "middle/virtual_dispatch.h"
#include "sema/stdlib_table.h"

namespace kvor {

IrValue IrGen::emitUserCall(const FunctionDecl* target, const std::vector<const HirExpr*>& args,
                            const HirExpr* receiver, bool isBaseCall, const std::string& receiverWord) {
  std::string returnType;
  functionSignatureTypes(target, returnType);
  if (target->isEntry) returnType = "i32";
  // Storage for the struct result is this call's when it is the one the caller meant.
  const bool intoStorage = storageCallTarget == target && takesResultStorage(target);
  const std::string storage = storageAddress;
  storageCallTarget = nullptr;
  std::string list;
  const bool takesThis = target->isMethod && !target->isStatic;
  if (takesThis) {
    std::string word = "0";
    IrValue temporary;
    if (!receiverWord.empty()) {
      word = receiverWord;
    } else if (receiver != nullptr && isStructType(receiver->type) && !target->isConstructor &&
               emitResultIntoTemporary(receiver, temporary)) {
      // A struct method called on a call's result works on a temporary area of the frame.
      word = toInt(temporary);
    } else if (receiver != nullptr && receiver->type.kind == TypeKind::Class && !target->isConstructor) {
      word = toInt(emitNonNull(receiver, nullMethodText(target->name)));
    } else if (receiver != nullptr) {
      word = toInt(emitExpr(receiver));
    }
    list = "i64 " + word;
  }
  for (size_t j = 0; j < args.size(); ++j) {
    const HirExpr* arg = args[j];
    const Param* param = j < target->params.size() ? target->params[j].get() : nullptr;
    if (param == nullptr) {
      emitExpr(arg);  // more arguments than parameters: evaluated for their effects only
      continue;
    }
    std::string text;
    if (param->isIn) {
      text = "i64 " + emitInArgumentAddress(arg, param->type);
    } else if (param->isRef || param->isOut) {
      text = "i64 " + emitAddress(arg);
    } else {
      // A struct goes as it is: the callee makes its own copy on entry.
      IrValue v = coerce(emitStructArgument(arg, target), param->type);
      text = param->type.kind == TypeKind::Float ? "double " + toDouble(v) : "i64 " + toInt(v);
    }
    list += (list.empty() ? "" : ", ") + text;
  }
  for (size_t j = args.size(); j < target->params.size(); ++j) {
    const Param& param = *target->params[j];
    list += std::string(list.empty() ? "" : ", ") + (param.type.kind == TypeKind::Float ? "double 0.0" : "i64 0");
  }
  std::string callee = symbolName(target);
  const int32_t slot = receiver != nullptr ? virtualDispatchSlot(sema, *target, receiver->type, isBaseCall) : -1;
  if (slot >= 0) {
    const std::string self = list.substr(4, list.find(',') == std::string::npos ? std::string::npos
                                                                                : list.find(',') - 4);
    // The vtable is an array of the target's pointers (4 bytes each on wasm32): the
    // entry is indexed as such, never at a fixed 8-byte stride.
    const IrValue vtable = loadWord(self, false);
    const std::string table = newTemp();
    emit(table + " = inttoptr i64 " + vtable.text + " to ptr");
    const std::string entry = newTemp();
    emit(entry + " = getelementptr inbounds ptr, ptr " + table + ", i64 " + std::to_string(slot));
    callee = newTemp();
    emit(callee + " = load ptr, ptr " + entry + ", align 4");
    // A slot of a method that takes storage for its result holds its `.into` entry: the
    // call gives that storage, or none.
    if (takesResultStorage(target)) {
      list = "i64 " + (intoStorage ? storage : std::string("0")) + ", " + list;
      if (intoStorage) storageTaken = true;
    }
  } else if (intoStorage) {
    callee = intoSymbol(callee);
    list = "i64 " + storage + (list.empty() ? "" : ", " + list);
    storageTaken = true;
  }
  if (returnType == "void") {
    emit("call void " + callee + "(" + list + ")");
    emitExceptionCheck();
    return {"0", false};
  }
  const std::string t = newTemp();
  emit(t + " = call " + returnType + " " + callee + "(" + list + ")");
  emitExceptionCheck();
  if (returnType == "i32") {
    const std::string w = newTemp();
    emit(w + " = sext i32 " + t + " to i64");
    return {w, false};
  }
  return {t, returnType == "double"};
}

IrValue IrGen::emitLibraryCall(const HirCall* call) {
  const std::string symbol =
      call->symbol.empty() && call->target != nullptr ? call->target->name : call->symbol;
  if (symbol.empty()) return {"0", false};
  if (symbol == kNullGuardSymbol && call->args.size() == 1) {
    const IrValue value = emitExpr(call->args[0].get());
    emitNullCheck(value, call->qualName, static_cast<int32_t>(call->constValue));
    return value;
  }
  const BuiltinSig* row = call->builtin != kNoBuiltin ? &builtinRow(call->builtin) : nullptr;
  if (row != nullptr) declareLibraryFunction(*row);
  std::vector<IrValue> args;
  for (size_t i = 0; i < call->args.size(); ++i) {
    const HirExpr* arg = call->args[i].get();
    const int32_t ak = arg->type.kind;
    // A `ptr` parameter of a library row takes the address of a scalar argument.
    const bool wantsAddress = row != nullptr && row->param(i) == BuiltinParam::Ptr && !passesAsAddress(arg->type);
    if (wantsAddress) {
      args.push_back({emitAddress(arg), false});
    } else if (!call->qualName.empty() && i == 0) {
      // A list-length read that refuses a null list (a foreach), at its own line.
      const IrValue list = emitExpr(arg);
      emitNullCheck(list, nullOperandText(call->qualName, ak == TypeKind::List ? arg->type : Type(TypeKind::List, 64)),
                    static_cast<int32_t>(call->constValue));
      args.push_back(list);
    } else {
      args.push_back(emitExpr(arg));
    }
  }
  if (row != nullptr && row->takesLine) args.push_back({std::to_string(stmtLine), false});
  IrValue result = callRuntime(symbol, args);
  if (call->type.kind == TypeKind::Float && !result.isFloat) result = fromWord(result.text, true);
  if (row != nullptr && row->has(BuiltinTrait::PolicyChecked)) result = emitPolicyCheckedResult(result, call->type, call->builtin);
  return result;
}

IrValue IrGen::emitPrint(const HirCall* call) {
  for (const auto& argPtr : call->args) {
    const HirExpr* arg = argPtr.get();
    callTableRow(printRuntimeCall(arg->type), {emitExpr(arg)});
  }
  return {"0", false};
}

IrValue IrGen::emitCallExpr(const HirCall* call) {
  switch (call->callKind) {
    case HirCallKind::User:
    case HirCallKind::ModuleCall: {
      const FunctionDecl* target = call->target;
      if (target == nullptr) return {"0", false};
      if (target->isExtern) return emitLibraryCall(call);
      const HirCallArgs split = splitCallArgs(*call);
      return emitUserCall(target, split.args, split.receiver, call->isBaseCall);
    }
    case HirCallKind::Print:
      return emitPrint(call);
    case HirCallKind::Runtime:
      return emitLibraryCall(call);
    case HirCallKind::Async:
      return emitAsyncCall(call);
    case HirCallKind::Closure:
      return emitClosureCall(call);
    case HirCallKind::StructCopy:
      return emitStructCopy(emitExpr(call->args[0].get()), call->type);
    default: {
      bool handled = false;
      IrValue v = emitBuiltinCall(call, handled);
      return handled ? v : IrValue{"0", false};
    }
  }
}

}  // namespace kvor
