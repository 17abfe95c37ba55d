// Calls of both generators: user functions and methods (direct or through the vtable),
// standard-library rows and the `print` built-in, as templates over the node classes;
// and, on the HIR path, runtime functions named by symbol and closure values. Arguments go to an area reserved before any of them is evaluated,
// each stored as soon as it is computed; positions 0 to 3 are loaded into registers just
// before the call (Microsoft x64 convention).
#include <algorithm>
#include <string>

#include "middle/argument_copies.h"
#include "middle/builtin_calls.h"
#include "middle/null_operands.h"
#include "middle/runtime_abi.h"
#include "middle/struct_results.h"
#include "middle/virtual_dispatch.h"
#include "x64/codegen.h"
#include "x64/table_calls.h"

namespace kvor {

namespace {

int64_t argumentArea(int64_t positions) { return ((std::max<int64_t>(4, positions) * 8 + 15) / 16) * 16; }

std::string at(int64_t position) { return num(8 * position) + "(%rsp)"; }

// True for a string argument of `print` made only for printing (a concatenation or a
// conversion), which the print releases afterwards.
bool isTemporaryString(const HirExpr* arg) {
  if (arg->kind == HirExprKind::Binary) return static_cast<const HirBinary*>(arg)->op == BinaryOp::Add;
  if (arg->kind != HirExprKind::Call) return false;
  const auto* call = static_cast<const HirCall*>(arg);
  return call->callKind == HirCallKind::ToStr && !call->args.empty() && call->args[0]->type.kind != TypeKind::String;
}

bool isTemporaryString(const Expr* arg) {
  if (arg->kind == ExprKind::Binary) return static_cast<const BinaryExpr*>(arg)->op == BinaryOp::Add;
  if (arg->kind != ExprKind::Call) return false;
  const auto* call = static_cast<const CallExpr*>(arg);
  return hirCallKindOf(*call) == HirCallKind::ToStr && !call->args.empty() &&
         call->args[0]->type.kind != TypeKind::String;
}

}  // namespace

// The lowering already wrapped such an argument in its copy.
bool Codegen::copiedByCaller(const std::vector<const HirExpr*>&, size_t) { return false; }

bool Codegen::copiedByCaller(const std::vector<const Expr*>& args, size_t index) {
  return structArgumentNeedsCopy(args, index);
}

void Codegen::genHirCall(FunctionDecl* target, const std::vector<const HirExpr*>& args, const HirExpr* receiver,
                         bool isBaseCall) {
  emitUserCall(target, args, receiver, isBaseCall);
}

void Codegen::genCall(FunctionDecl* callee, const std::vector<const Expr*>& args, const Expr* receiver, bool direct) {
  emitUserCall(callee, args, receiver, direct);
}

template <class Node>
void Codegen::emitUserCall(FunctionDecl* target, const std::vector<const Node*>& args, const Node* receiver,
                           bool isBaseCall, int32_t receiverSlot) {
  const std::string symbol = functionSymbol(target);
  // Storage for the struct result is this call's when it is the one the caller meant.
  const bool intoStorage = storageCallTarget == target && takesResultStorage(target);
  const std::string storageLoad = storageAddressLoad;
  storageCallTarget = nullptr;
  const int64_t shift = receiver != nullptr ? 1 : 0;
  const int64_t positions = static_cast<int64_t>(args.size()) + shift;
  const int64_t area = argumentArea(positions);
  emit(textOut, "subq $", num(area), ", %rsp");
  // Argument words the call leaves unwritten may still hold references from an
  // earlier, deeper frame; cleared, they keep nothing alive while the callee runs.
  for (int64_t i = positions; i < 4; ++i) emit(textOut, "movq $0, ", at(i));
  if (receiver != nullptr) {
    if (receiverSlot >= 0) {
      emit(textOut, "movq ", frameSlotOperand(receiverSlot), ", %rax");
    } else {
      // A struct method called on a call's result works on a temporary area of the frame.
      if (!isStructType(receiver->type) || !genResultIntoTemporary(receiver)) genValue(receiver);
      if (receiver->type.kind == TypeKind::Class && !neverNull(receiver)) {
        emitNullCheck("%rax", nullMethodText(target->name));
      }
    }
    emit(textOut, "movq %rax, 0(%rsp)");
    if (!args.empty()) keepAlive(receiver->type);
  }
  std::vector<ElementArgument> elements;
  for (size_t j = 0; j < args.size(); ++j) {
    const Node* arg = args[j];
    const int64_t i = static_cast<int64_t>(j) + shift;
    const Param* param = j < target->params.size() ? target->params[j].get() : nullptr;
    if (param == nullptr) {
      genValue(arg);
      if (isStructType(arg->type) && copiedByCaller(args, j)) genStructCopy(arg->type);
      if (arg->type.kind == TypeKind::Float) emit(textOut, "movq %xmm0, %rax");
      emit(textOut, "movq %rax, ", at(i));
      continue;
    }
    if (param->isIn) {
      if (!genElementArgumentIn(arg, *param, j, elements)) genInArgumentOf(arg, param->type);
      emit(textOut, "movq %rax, ", at(i));
    } else if (param->isRef || param->isOut) {
      if (!genElementArgumentIn(arg, *param, j, elements)) genAddressOf(arg);
      emit(textOut, "movq %rax, ", at(i));
    } else {
      // The callee copies a struct it is given; an async one runs later, out of a copy,
      // and one a later argument may change is copied now (a result in a temporary area
      // of the frame is no value any argument can reach).
      const bool temporary = genStructArgument(arg, target);
      if (!temporary) genValue(arg);
      if (isStructType(param->type) && (target->isAsync || (!temporary && copiedByCaller(args, j)))) {
        genStructCopy(param->type);
      }
      if (param->type.kind == TypeKind::Float) {
        if (arg->type.kind != TypeKind::Float) emit(textOut, "cvtsi2sdq %rax, %xmm0");
        emit(textOut, "movsd %xmm0, ", at(i));
      } else {
        emit(textOut, "movq %rax, ", at(i));
        if (j + 1 < args.size()) keepAlive(param->type);
      }
    }
  }
  if (receiver != nullptr) emit(textOut, "movq 0(%rsp), %rcx");
  for (size_t j = 0; j < args.size(); ++j) {
    const int64_t i = static_cast<int64_t>(j) + shift;
    if (i > 3) break;
    if (j >= target->params.size()) {
      emit(textOut, "movq ", at(i), ", ", kIntArgRegisters[i]);
      continue;
    }
    const Param& param = *target->params[j];
    const bool byRef = param.isRef || param.isOut || param.isIn;
    if (!byRef && param.type.kind == TypeKind::Float) {
      emit(textOut, "movsd ", at(i), ", %xmm", num(i));
    } else {
      emit(textOut, "movq ", at(i), ", ", kIntArgRegisters[i]);
    }
  }
  // Dispatch through the vtable for virtual methods and interface receivers.
  const int32_t slot =
      receiver != nullptr ? virtualDispatchSlot(*semantic, *target, receiver->type, isBaseCall) : -1;
  if (slot >= 0) {
    // A slot of a method that takes storage for its result holds its `.into` entry: the
    // call gives that storage, or none.
    if (intoStorage) {
      emit(textOut, storageLoad);
      storageTaken = true;
    } else if (takesResultStorage(target)) {
      emit(textOut, "xorl %r11d, %r11d");
    }
    emit(textOut, "movq (%rcx), %r10");
    emit(textOut, "call *", num(8 * static_cast<int64_t>(slot)), "(%r10)");
  } else if (intoStorage) {
    emit(textOut, storageLoad);
    emit(textOut, "call ", symbol, ".into");
    storageTaken = true;
  } else {
    emit(textOut, "call ", symbol);
  }
  // A reference the callee stored through a `ref` or `out` argument took its barrier
  // there, at the store.
  // The callee is done with its reference arguments and the addresses it was given:
  // their words are cleared (see emitDropStackTemps).
  std::vector<int64_t> dead;
  if (receiver != nullptr && isGcRefKind(receiver->type)) dead.push_back(0);
  for (size_t j = 0; j < args.size(); ++j) {
    const Param* param = j < target->params.size() ? target->params[j].get() : nullptr;
    const bool byRef = param != nullptr && (param->isRef || param->isOut || param->isIn);
    if (byRef || isGcRefKind(param != nullptr ? param->type : args[j]->type)) {
      dead.push_back(8 * (static_cast<int64_t>(j) + shift));
    }
  }
  emitDropStackTemps(area, dead);
  genElementArgumentsBack(elements);
}

template <class Node>
void Codegen::emitLibraryCall(const std::vector<const Node*>& arguments, const BuiltinSig& row) {
  const int64_t n = static_cast<int64_t>(arguments.size());
  // The row's function may take the call's source line after the arguments.
  const int64_t passed = row.takesLine ? n + 1 : n;
  const int64_t area = argumentArea(passed);
  emit(textOut, "subq $", num(area), ", %rsp");
  for (int64_t i = 0; i < n; ++i) {
    const Node* arg = arguments[static_cast<size_t>(i)];
    const BuiltinParam kind = row.param(static_cast<size_t>(i));
    // A pointer parameter takes the address of a scalar argument.
    if (kind == BuiltinParam::Ptr && !passesAsAddress(arg->type)) {
      genAddressOf(arg);
      emit(textOut, "movq %rax, ", at(i));
    } else if (kind == BuiltinParam::Float) {
      genValue(arg);
      if (arg->type.kind != TypeKind::Float) emit(textOut, "cvtsi2sdq %rax, %xmm0");
      emit(textOut, "movsd %xmm0, ", at(i));
    } else {
      genValue(arg);
      if (arg->type.kind == TypeKind::Float) emit(textOut, "cvttsd2siq %xmm0, %rax");
      emit(textOut, "movq %rax, ", at(i));
      if (i + 1 < n) keepAlive(arg->type);
    }
  }
  if (row.takesLine) emit(textOut, "movq $", num(std::max<int32_t>(lastMarkedLine, 0)), ", ", at(n));
  for (int64_t i = 0; i < passed && i <= 3; ++i) {
    if (row.param(static_cast<size_t>(i)) == BuiltinParam::Float) {
      emit(textOut, "movsd ", at(i), ", %xmm", num(i));
    } else {
      emit(textOut, "movq ", at(i), ", ", kIntArgRegisters[i]);
    }
  }
  emit(textOut, "call ", std::string(row.runtimeSymbol));
  // The argument words are the callee's home area, which it does not write: those that
  // held references or addresses are cleared (see emitDropStackTemps).
  std::vector<int64_t> dead;
  for (int64_t i = 0; i < n; ++i) {
    const Node* arg = arguments[static_cast<size_t>(i)];
    const bool address = row.param(static_cast<size_t>(i)) == BuiltinParam::Ptr && !passesAsAddress(arg->type);
    if (address || isGcRefKind(arg->type)) dead.push_back(8 * i);
  }
  emitDropStackTemps(area, dead);
  // A C function returning int<32> or bool defines only the low bits of %rax.
  if (row.retKind == BuiltinResult::Int32) emit(textOut, "movslq %eax, %rax");
  if (row.retKind == BuiltinResult::Bool) emit(textOut, "movzbl %al, %eax");
}

template <class Node>
void Codegen::emitExternCall(const std::string& symbol, const std::vector<const Node*>& arguments) {
  const int64_t n = static_cast<int64_t>(arguments.size());
  const int64_t area = argumentArea(n);
  emit(textOut, "subq $", num(area), ", %rsp");
  for (int64_t i = 0; i < n; ++i) {
    const Node* arg = arguments[static_cast<size_t>(i)];
    genValue(arg);
    if (arg->type.kind == TypeKind::Float) emit(textOut, "movq %xmm0, %rax");
    emit(textOut, "movq %rax, ", at(i));
    if (i + 1 < n) keepAlive(arg->type);
  }
  for (int64_t i = 0; i < n && i <= 3; ++i) emit(textOut, "movq ", at(i), ", ", kIntArgRegisters[i]);
  emit(textOut, "call ", symbol);
  std::vector<int64_t> dead;
  for (int64_t i = 0; i < n; ++i) {
    if (isGcRefKind(arguments[static_cast<size_t>(i)]->type)) dead.push_back(8 * i);
  }
  emitDropStackTemps(area, dead);
}

template void Codegen::emitExternCall(const std::string&, const std::vector<const HirExpr*>&);
template void Codegen::emitExternCall(const std::string&, const std::vector<const Expr*>&);
template void Codegen::emitLibraryCall(const std::vector<const HirExpr*>&, const BuiltinSig&);
template void Codegen::emitLibraryCall(const std::vector<const Expr*>&, const BuiltinSig&);
template void Codegen::emitUserCall(FunctionDecl*, const std::vector<const HirExpr*>&, const HirExpr*, bool, int32_t);
template void Codegen::emitUserCall(FunctionDecl*, const std::vector<const Expr*>&, const Expr*, bool, int32_t);

void Codegen::genClosureCall(const HirCall* call) {
  // A value of a function type returning a struct that fits in a frame names a `.into`
  // entry: the call gives storage for the result (when it is the one the caller meant),
  // or none.
  const bool takesStorage = call->callee != nullptr && functionValuesTakeStorage(*semantic, call->callee->type);
  const bool intoStorage = takesStorage && storageClosureCall == call;
  const std::string storageLoad = storageAddressLoad;
  storageClosureCall = nullptr;
  const int64_t n = static_cast<int64_t>(call->args.size());
  const int64_t area = argumentArea(n + 1);
  emit(textOut, "subq $", num(area), ", %rsp");
  const int32_t s = rootedTemp();
  const std::string S = frameSlotOperand(s);
  genHirExpr(call->callee.get());
  emit(textOut, "movq %rax, ", S);
  const Type* fnType = call->callee ? &call->callee->type : nullptr;
  auto paramIsFloat = [&](size_t j) {
    if (fnType != nullptr && fnType->kind == TypeKind::Function && j < fnType->args.size()) {
      return fnType->args[j].kind == TypeKind::Float;
    }
    return call->args[j]->type.kind == TypeKind::Float;
  };
  for (size_t j = 0; j < call->args.size(); ++j) {
    const HirExpr* arg = call->args[j].get();
    genHirExpr(arg);
    if (paramIsFloat(j)) {
      if (arg->type.kind != TypeKind::Float) emit(textOut, "cvtsi2sdq %rax, %xmm0");
      emit(textOut, "movsd %xmm0, ", at(static_cast<int64_t>(j) + 1));
    } else {
      emit(textOut, "movq %rax, ", at(static_cast<int64_t>(j) + 1));
      if (j + 1 < call->args.size()) keepAlive(arg->type);
    }
  }
  emit(textOut, "movq ", S, ", %rax");
  emit(textOut, "movq 8(%rax), %rax");
  emit(textOut, "movq %rax, 0(%rsp)");
  emit(textOut, "movq ", S, ", %r10");
  emit(textOut, "movq (%r10), %r10");
  emit(textOut, "movq 0(%rsp), %rcx");
  for (size_t j = 0; j < call->args.size() && j + 1 <= 3; ++j) {
    const int64_t i = static_cast<int64_t>(j) + 1;
    if (paramIsFloat(j)) {
      emit(textOut, "movsd ", at(i), ", %xmm", num(i));
    } else {
      emit(textOut, "movq ", at(i), ", ", kIntArgRegisters[i]);
    }
  }
  if (intoStorage) {
    emit(textOut, storageLoad);
    storageTaken = true;
  } else if (takesStorage) {
    emit(textOut, "xorl %r11d, %r11d");
  }
  emit(textOut, "call *%r10");
  // The closure's environment and its reference arguments.
  std::vector<int64_t> dead = {0};
  for (size_t j = 0; j < call->args.size(); ++j) {
    if (!paramIsFloat(j) && isGcRefKind(call->args[j]->type)) dead.push_back(8 * (static_cast<int64_t>(j) + 1));
  }
  emitDropStackTemps(area, dead);
}

template <class Node>
void Codegen::emitPrintArgument(const Node* arg) {
  const int32_t kind = arg->type.kind;
  genValue(arg);
  switch (kind) {
    case TypeKind::Float:
      emitTableCall(textOut, printRuntimeCall(arg->type), lastMarkedLine);
      break;
    case TypeKind::String: {
      const bool temporary = isTemporaryString(arg);
      int32_t t = -1;
      if (temporary) {
        t = rootedTemp();
        emit(textOut, "movq %rax, ", frameSlotOperand(t));
      }
      emit(textOut, "movq %rax, %rcx");
      emitTableCall(textOut, printRuntimeCall(arg->type), lastMarkedLine);
      if (temporary) {
        emit(textOut, "movq ", frameSlotOperand(t), ", %rcx");
        emitRuntimeCall(Builtin::StrFree);
      }
      break;
    }
    default:
      emit(textOut, "movq %rax, %rcx");
      emitTableCall(textOut, printRuntimeCall(arg->type), lastMarkedLine);
      break;
  }
}

template void Codegen::emitPrintArgument(const HirExpr*);
template void Codegen::emitPrintArgument(const Expr*);

}  // namespace kvor
