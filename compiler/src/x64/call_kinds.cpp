// The call-kind dispatcher of both generators: language built-ins over lists, maps,
// tasks, channels, synchronisation objects, strings, enums and Option/Result cells, and
// the hand-over to the user, library, closure and print call emitters. A call's
// arguments come receiver first, as the HIR lowering orders them.
#include <algorithm>
#include <string>
#include <vector>

#include "middle/builtin_calls.h"
#include "middle/hir_call_args.h"
#include "middle/null_operands.h"
#include "middle/operator_policies.h"
#include "x64/codegen.h"
#include "x64/table_calls.h"

namespace kvor {

void Codegen::genHirCallExpr(const HirCall* call) {
  switch (call->callKind) {
    case HirCallKind::Closure:
      genClosureCall(call);
      return;
    case HirCallKind::VariantCtor: {
      std::vector<const HirExpr*> payload;
      for (const auto& a : call->args) payload.push_back(a.get());
      genHirEnumVariant(call->qualName, call->variantIndex, payload);
      return;
    }
    case HirCallKind::StructCopy:
      genHirExpr(call->args[0].get());
      genStructCopy(call->type);
      return;
    default:
      break;
  }
  std::vector<const HirExpr*> args;
  for (const auto& a : call->args) args.push_back(a.get());
  const CallFacts facts{call->callKind, call->type,   call->target,     call->isBaseCall, call->syncOp,
                        call->qualName, call->symbol, call->constValue, call->builtin};
  emitCallOfKind(facts, args);
}

namespace {

// The argument at `i`, or null past the end.
template <class Node>
const Node* argAt(const std::vector<const Node*>& arguments, size_t i) {
  return i < arguments.size() ? arguments[i] : nullptr;
}

// A float value just computed moves to %rax as its bit pattern.
constexpr const char* kFloatBitsToRax = "movq %xmm0, %rax";

}  // namespace

template <class Node>
void Codegen::emitCallOfKind(const CallFacts& call, const std::vector<const Node*>& arguments) {
  const BuiltinRuntimeCall* row = builtinRuntimeCall(call.kind);
  if (row != nullptr && row->arguments <= 1) return emitOneArgumentBuiltin(call, *row, arguments);
  if (rowCallCode(call.kind) == RowCallCode::InLine) {
    emitFirstArgument(arguments);
    return emitInLineRow(textOut, call.builtin, arguments.empty() ? Type() : arguments[0]->type);
  }
  switch (call.kind) {
    case HirCallKind::User:
    case HirCallKind::ModuleCall:
      return emitDirectCall(call, arguments);
    case HirCallKind::Print:
      return emitPrintCall(arguments);
    case HirCallKind::ListAdd:
      return emitListAddCall(arguments);
    case HirCallKind::MapPut:
      return emitMapPutCall(*row, arguments);
    case HirCallKind::MapGet:
    case HirCallKind::MapContains:
    case HirCallKind::MapRemove:
      return emitMapLookupCall(call, *row, arguments);
    case HirCallKind::ActorCall:
      return emitActorCall(call, arguments);
    case HirCallKind::ChannelSend:
      return emitChannelSendCall(*row, arguments);
    case HirCallKind::Sync:
      return emitSyncCall(call, arguments);
    case HirCallKind::Async:
      return emitAsyncCall(call, arguments);
    case HirCallKind::FromInt:
      return emitEnumFromIntCall(call, arguments);
    case HirCallKind::Serialize:
      return emitEnumSerializeCall(call, arguments);
    case HirCallKind::StrEq:
    case HirCallKind::StrCmp:
      return emitStringOperandsCall(argAt(arguments, 0), argAt(arguments, 1), row->builtin);
    case HirCallKind::ToStr:
      return emitToStrCall(arguments);
    case HirCallKind::AddrOf:
      return genAddressOf(argAt(arguments, 0));
    case HirCallKind::Runtime:
      return emitRuntimeSymbolCall(call, arguments);
    case HirCallKind::ArenaReset:
      return emitArenaReset();
    case HirCallKind::ResultIsOk:
    case HirCallKind::ResultIsErr:
    case HirCallKind::OptionIsSome:
    case HirCallKind::OptionIsNone:
    case HirCallKind::ResultUnwrap:
    case HirCallKind::ResultUnwrapErr:
    case HirCallKind::OptionUnwrap:
    case HirCallKind::ResultUnwrapOr:
    case HirCallKind::OptionUnwrapOr:
      return emitCellCall(call, arguments);
    default:
      KVOR_UNREACHABLE("call kind without x64 code");
  }
}

template <class Node>
void Codegen::emitFirstArgument(const std::vector<const Node*>& arguments) {
  if (!arguments.empty()) genValue(arguments[0]);
}

template <class Node>
void Codegen::emitReceiverNullCheck(int32_t callKind, const std::vector<const Node*>& arguments) {
  const char* operation = nullRefusingCallOperation(callKind);
  if (operation == nullptr || arguments.empty()) return;
  emitNullCheck("%rax", nullOperandText(operation, arguments[0]->type));
}

// ---- calls of functions: user and module functions, print, runtime symbols ----

// A built-in of at most one argument is that argument in %rcx and the runtime call.
template <class Node>
void Codegen::emitOneArgumentBuiltin(const CallFacts& call, const BuiltinRuntimeCall& row,
                                     const std::vector<const Node*>& arguments) {
  if (row.arguments == 1) {
    emitFirstArgument(arguments);
    emitReceiverNullCheck(call.kind, arguments);
    emit(textOut, "movq %rax, %rcx");
  }
  emitTableCall(textOut, row.builtin, lastMarkedLine);
  if (row.resultTakesCallType && isFloatType(call.type)) emit(textOut, "movq %rax, %xmm0");
}

// A user or module function; a method's receiver comes first among the arguments.
template <class Node>
void Codegen::emitDirectCall(const CallFacts& call, const std::vector<const Node*>& arguments) {
  FunctionDecl* target = call.target;
  if (target == nullptr) {
    emit(textOut, "xorl %eax, %eax");
    return;
  }
  std::vector<const Node*> args;
  const Node* receiver = nullptr;
  size_t start = 0;
  if (target->isMethod && !target->isStatic && !target->isConstructor && !arguments.empty()) {
    receiver = arguments[0];
    start = 1;
  }
  for (size_t i = start; i < arguments.size(); ++i) args.push_back(arguments[i]);
  emitUserCall(target, args, receiver, call.isBaseCall);
}

template <class Node>
void Codegen::emitPrintCall(const std::vector<const Node*>& arguments) {
  for (const Node* a : arguments) emitPrintArgument(a);
}

// A call of a runtime or C symbol by name: the list record's length and items are read
// in line, a standard-library row takes its own conventions, anything else is an extern.
template <class Node>
void Codegen::emitRuntimeSymbolCall(const CallFacts& call, const std::vector<const Node*>& arguments) {
  if (call.symbol == kNullGuardSymbol) {
    emitFirstArgument(arguments);
    emitNullCheck("%rax", call.qualName, static_cast<int32_t>(call.line));
    return;
  }
  if (arguments.size() == 1 && (call.builtin == Builtin::ListLen || call.builtin == Builtin::ListData)) {
    emitFirstArgument(arguments);
    if (!call.qualName.empty()) {
      emitNullCheck("%rax", nullOperandText(call.qualName, arguments[0]->type), static_cast<int32_t>(call.line));
    }
    if (call.builtin == Builtin::ListLen) {
      emitListLength("%rax");
    } else {
      emitListData("%rax");
    }
    return;
  }
  if (call.symbol.empty()) {
    emit(textOut, "xorl %eax, %eax");
    return;
  }
  if (call.builtin == kNoBuiltin) return emitExternCall(call.symbol, arguments);
  const BuiltinSig& row = builtinRow(call.builtin);
  emitLibraryCall(arguments, row);
  if (row.has(BuiltinTrait::PolicyChecked)) emitPolicyCheckedResult(call.type, call.builtin);
}

// The function's arena chain is freed and its head cleared.
void Codegen::emitArenaReset() {
  if (arenaSlot < 0) return;
  emit(textOut, "leaq ", frameSlotOperand(arenaSlot), ", %rcx");
  emitTableCall(textOut, Builtin::ArenaReset, lastMarkedLine);
}

// ---- lists and maps ----

template <class Node>
void Codegen::emitListAddCall(const std::vector<const Node*>& arguments) {
  const Node* element = argAt(arguments, 1);
  emit(textOut, "subq $16, %rsp");
  emitFirstArgument(arguments);
  emitReceiverNullCheck(HirCallKind::ListAdd, arguments);
  emit(textOut, "movq %rax, (%rsp)");
  genStoredValue(element);
  emitListAppendFromStack(element != nullptr && isFloatType(element->type), element == nullptr || isGcRefKind(element->type));
  emitDropStackTemps(16, {0});
}

template <class Node>
void Codegen::emitMapPutCall(const BuiltinRuntimeCall& row, const std::vector<const Node*>& arguments) {
  const Node* key = argAt(arguments, 1);
  const Node* value = argAt(arguments, 2);
  emit(textOut, "subq $32, %rsp");
  emitFirstArgument(arguments);
  emitReceiverNullCheck(HirCallKind::MapPut, arguments);
  emit(textOut, "movq %rax, (%rsp)");
  genStoredValue(key);
  if (key != nullptr && isFloatType(key->type)) emit(textOut, kFloatBitsToRax);
  emit(textOut, "movq %rax, 8(%rsp)");
  if (key != nullptr) keepAlive(key->type);
  genStoredValue(value);
  if (value != nullptr && isFloatType(value->type)) emit(textOut, kFloatBitsToRax);
  emit(textOut, "movq %rax, 16(%rsp)");
  emit(textOut, "movq (%rsp), %rcx");
  emit(textOut, "movq 8(%rsp), %rdx");
  emit(textOut, "movq 16(%rsp), %r8");
  emitTableCall(textOut, row.builtin, lastMarkedLine);
  emitDropStackTemps(32, {0, 8, 16});
}

// get, contains and remove: the map and a key.
template <class Node>
void Codegen::emitMapLookupCall(const CallFacts& call, const BuiltinRuntimeCall& row,
                                const std::vector<const Node*>& arguments) {
  const Node* key = argAt(arguments, 1);
  emit(textOut, "subq $16, %rsp");
  emitFirstArgument(arguments);
  emitReceiverNullCheck(call.kind, arguments);
  emit(textOut, "movq %rax, (%rsp)");
  genValue(key);
  if (key != nullptr && isFloatType(key->type)) emit(textOut, kFloatBitsToRax);
  emit(textOut, "movq %rax, 8(%rsp)");
  emit(textOut, "movq (%rsp), %rcx");
  emit(textOut, "movq 8(%rsp), %rdx");
  emitTableCall(textOut, row.builtin, lastMarkedLine);
  if (row.resultTakesCallType && isFloatType(call.type)) emit(textOut, "movq %rax, %xmm0");
  emitDropStackTemps(16, {0, 8});
}

// ---- actors, channels, synchronisation objects and async calls ----

// The runtime's lock is re-entrant for its holder, so an actor method that calls its own
// actor does not wait for itself.
template <class Node>
void Codegen::emitActorCall(const CallFacts& call, const std::vector<const Node*>& arguments) {
  const bool floatResult = isFloatType(call.type);
  const int32_t a = nextSlot++;
  emitFirstArgument(arguments);
  if (call.target != nullptr) emitNullCheck("%rax", nullMethodText(call.target->name));
  emit(textOut, "movq %rax, ", frameSlotOperand(a));
  emit(textOut, "movq %rax, %rcx");
  emitRuntimeCall(Builtin::LockBegin);
  const bool hasResult = call.type.kind != TypeKind::Void;
  const int32_t r = hasResult ? nextSlot++ : -1;
  // The actor stays locked for the method only: a throw out of it releases the lock too.
  emitHeldLock(a, [&] {
    if (call.target != nullptr) {
      std::vector<const Node*> args;
      for (size_t i = 1; i < arguments.size(); ++i) args.push_back(arguments[i]);
      // The receiver was evaluated once, above.
      emitUserCall(call.target, args, argAt(arguments, 0), false, a);
    }
    if (hasResult) emit(textOut, (floatResult ? "movq %xmm0, " : "movq %rax, "), frameSlotOperand(r));
  });
  if (hasResult) emit(textOut, "movq ", frameSlotOperand(r), (floatResult ? ", %xmm0" : ", %rax"));
}

template <class Node>
void Codegen::emitChannelSendCall(const BuiltinRuntimeCall& row, const std::vector<const Node*>& arguments) {
  const Node* value = argAt(arguments, 1);
  const int32_t c = rootedTemp();
  emitFirstArgument(arguments);
  emitReceiverNullCheck(HirCallKind::ChannelSend, arguments);
  emit(textOut, "movq %rax, ", frameSlotOperand(c));
  genStoredValue(value);
  if (value != nullptr && isFloatType(value->type)) emit(textOut, kFloatBitsToRax);
  emit(textOut, "movq %rax, %rdx");
  emit(textOut, "movq ", frameSlotOperand(c), ", %rcx");
  emitTableCall(textOut, row.builtin, lastMarkedLine);
}

template <class Node>
void Codegen::emitSyncCall(const CallFacts& call, const std::vector<const Node*>& arguments) {
  emitFirstArgument(arguments);
  emit(textOut, "movq %rax, %rcx");
  const Builtin function = syncRuntimeCall(call.syncOp);
  if (function != kNoBuiltin) emitTableCall(textOut, function, lastMarkedLine);
}

// The environment lives inside the task record (fixed arrays travel as copies after its
// words); the task is queued once every argument is in place.
template <class Node>
void Codegen::emitAsyncCall(const CallFacts& call, const std::vector<const Node*>& arguments) {
  usesTasks = true;
  const size_t n = arguments.size();
  auto arrayBytes = [](const Node* a) -> int64_t {
    const bool inlineArray = a->type.kind == TypeKind::Array && a->type.elem && a->type.count > 0;
    return inlineArray ? static_cast<int64_t>(typeSize(a->type)) : 0;
  };
  int64_t size = 8 * static_cast<int64_t>(n);
  for (const Node* a : arguments) size += arrayBytes(a);
  emitTaskNew(functionSymbol(call.target), size);
  std::string E;
  if (n > 0) {
    E = frameSlotOperand(nextSlot++);
    emit(textOut, "movq %rax, ", E);
    int64_t offset = 8 * static_cast<int64_t>(n);
    for (size_t i = 0; i < n; ++i) {
      const Node* a = arguments[i];
      const int64_t bytes = arrayBytes(a);
      genValue(a);
      if (bytes > 0) {
        emitAsyncArrayCopy(E, static_cast<int64_t>(i), offset, bytes);
        offset += bytes;
      } else {
        // The task runs after the caller goes on: a struct travels as a copy of its own.
        if (isStructType(a->type)) genStructCopy(a->type);
        if (isFloatType(a->type)) emit(textOut, kFloatBitsToRax);
        emitTaskEnvStore(E, static_cast<int64_t>(i));
      }
    }
  }
  emitTaskStart(E);
}

// The fixed array whose address is in %rax copied into the environment of the task
// record held in `record`, at byte `offset`; environment word `index` takes the copy's
// address.
void Codegen::emitAsyncArrayCopy(const std::string& record, int64_t index, int64_t offset, int64_t bytes) {
  emit(textOut, "pushq %rsi");
  emit(textOut, "pushq %rdi");
  emit(textOut, "movq %rax, %rsi");
  emit(textOut, "movq ", record, ", %rax");
  emit(textOut, "leaq ", taskEnvWord(offset / 8, "%rax"), ", %rdi");
  emit(textOut, "movq $", num((bytes + 7) / 8), ", %rcx");
  emit(textOut, "rep movsq");
  emit(textOut, "popq %rdi");
  emit(textOut, "popq %rsi");
  emit(textOut, "movq ", record, ", %rax");
  emit(textOut, "leaq ", taskEnvWord(offset / 8, "%rax"), ", %r10");
  emit(textOut, "movq %r10, ", taskEnvWord(index, "%rax"));
}

// ---- enums ----

// An Option of the enum value with that number: Some(value) for a number one of the
// variants has, else None.
template <class Node>
void Codegen::emitEnumFromIntCall(const CallFacts& call, const std::vector<const Node*>& arguments) {
  const EnumDecl* e = semantic->enums.at(call.qualName);
  emitFirstArgument(arguments);
  const int32_t v = nextSlot++;
  emit(textOut, "movq %rax, ", frameSlotOperand(v));
  emitCalloc(16);
  const int32_t o = nextSlot++;
  emit(textOut, "movq %rax, ", frameSlotOperand(o));
  const std::string some = newLabel("fromint_some");
  const std::string end = newLabel("fromint_end");
  emit(textOut, "movq ", frameSlotOperand(v), ", %rax");
  for (const EnumVariant& variant : e->variants) {
    // A value beyond 32 bits does not fit the compare's immediate.
    emitImmediateOp("cmpq", variant.value, "%rax");
    emit(textOut, "je ", some);
  }
  for (int tag = 0; tag < 2; ++tag) {
    if (tag == 1) emit(textOut, some, ":");
    if (tag == 1 && e->hasPayloadVariants) {
      // A value of an enum with data is a block {tag, fields...}: Some holds a new
      // block of that variant with zeroed fields, never the bare integer.
      size_t fields = 0;
      for (const EnumVariant& variant : e->variants) fields = std::max(fields, variant.payload.size());
      emitCalloc(8 + 8 * static_cast<int64_t>(fields));
      emit(textOut, "movq ", frameSlotOperand(v), ", %rcx");
      emit(textOut, "movq %rcx, (%rax)");
      emit(textOut, "movq %rax, ", frameSlotOperand(v));
    }
    emit(textOut, "movq $", num(tag), ", %rax");
    emit(textOut, "movq ", frameSlotOperand(o), ", %rcx");
    emit(textOut, "movq %rax, (%rcx)");
    emit(textOut, "movq ", frameSlotOperand(v), ", %rax");
    emit(textOut, "movq %rax, 8(%rcx)");
    if (tag == 0) emit(textOut, "jmp ", end);
  }
  emit(textOut, end, ":");
  emit(textOut, "movq ", frameSlotOperand(o), ", %rax");
}

// The number of an enum value: the tag word of a value of an enum with data.
template <class Node>
void Codegen::emitEnumSerializeCall(const CallFacts& call, const std::vector<const Node*>& arguments) {
  emitFirstArgument(arguments);
  auto it = semantic->enums.find(call.qualName);
  if (it != semantic->enums.end() && it->second->hasPayloadVariants) emit(textOut, "movq (%rax), %rax");
}

template <class Node>
void Codegen::emitToStrCall(const std::vector<const Node*>& arguments) {
  emitFirstArgument(arguments);
  const Type t = arguments.empty() ? Type(TypeKind::Int) : arguments[0]->type;
  const Builtin function = textRuntimeCall(t);
  if (function == kNoBuiltin) return;
  if (t.kind != TypeKind::Float) emit(textOut, "movq %rax, %rcx");
  emitTableCall(textOut, function, lastMarkedLine);
}

// ---- Option and Result cells ----

void Codegen::emitCellTagLoad(const Type& cellType, const std::string& operation, int32_t line, bool intoRax) {
  const char* load = intoRax ? "movq (%rax), %rax" : "movq (%rax), %rdx";
  if (cellType.kind == TypeKind::Option) {
    // A null cell is the word 0, the tag of None.
    const std::string none = newLabel("opt_null");
    if (!intoRax) emit(textOut, "xorl %edx, %edx");
    emit(textOut, "testq %rax, %rax");
    emit(textOut, "je ", none);
    emit(textOut, load);
    emit(textOut, none, ":");
    return;
  }
  if (!operation.empty()) emitNullCheck("%rax", nullOperandText(operation, cellType), line);
  emit(textOut, load);
}

void Codegen::emitCellUse(const CellCall& cell, const Type& cellType, const Type& resultType) {
  emitCellTagLoad(cellType, cell.operation);
  emitImmediateOp("cmpq", cell.tag, "%rdx");
  if (cell.use == CellUse::Test) {
    emit(textOut, "sete %al");
    emit(textOut, "movzbq %al, %rax");
    return;
  }
  const std::string fail = emitColdFailure(
      Builtin::UnwrapFail, [&] { emit(textOut, "leaq ", internString(cell.failure), "(%rip), %rcx"); }, "%rdx");
  emit(textOut, "jne ", fail);
  emit(textOut, isFloatType(resultType) ? "movsd 8(%rax), %xmm0" : "movq 8(%rax), %rax");
}

// A test or unwrap of the receiver cell; an unwrap_or takes the fallback argument,
// computed only when the cell has the other tag.
template <class Node>
void Codegen::emitCellCall(const CallFacts& call, const std::vector<const Node*>& arguments) {
  const CellCall* cell = cellCall(call.kind);
  KVOR_ASSERT(cell != nullptr, "cell call kind without a row");
  const Type cellType = arguments.empty() ? Type() : arguments[0]->type;
  if (cell->use != CellUse::PayloadOr) {
    emitFirstArgument(arguments);
    emitCellUse(*cell, cellType, call.type);
    return;
  }
  const bool floatResult = isFloatType(call.type);
  const bool isResult = cellType.kind == TypeKind::Result;
  const Node* fallback = argAt(arguments, 1);
  emitFirstArgument(arguments);
  emitCellTagLoad(cellType, cell->operation);
  emitImmediateOp("cmpq", cell->tag, "%rdx");
  const std::string elseLabel = newLabel(isResult ? "res_unw_or_else" : "opt_unw_or_else");
  const std::string end = newLabel(isResult ? "res_unw_or_end" : "opt_unw_or_end");
  emit(textOut, "jne ", elseLabel);
  emit(textOut, floatResult ? "movsd 8(%rax), %xmm0" : "movq 8(%rax), %rax");
  emit(textOut, "jmp ", end);
  emit(textOut, elseLabel, ":");
  genValue(fallback);
  if (floatResult && fallback != nullptr && !isFloatType(fallback->type)) emit(textOut, "cvtsi2sdq %rax, %xmm0");
  emit(textOut, end, ":");
}

template void Codegen::emitCallOfKind(const CallFacts&, const std::vector<const Expr*>&);

}  // namespace kvor
