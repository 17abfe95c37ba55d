// The call-kind dispatcher of both generators: language built-ins over lists, maps,
// tasks, channels, synchronisation objects, strings, enums and Option/Result cells, and
// the hand-over to the user, library, closure and print call emitters. A call's
// arguments come receiver first, as the HIR lowering orders them.
#include <algorithm>
#include <string>
#include <vector>

#include "middle/builtin_calls.h"
#include "middle/hir_call_args.h"
#include "x64/codegen.h"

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
    default:
      break;
  }
  std::vector<const HirExpr*> args;
  for (const auto& a : call->args) args.push_back(a.get());
  const CallFacts facts{call->callKind, call->type, call->target,       call->isBaseCall,
                        call->syncOp,   call->qualName, call->symbol};
  emitCallOfKind(facts, args);
}

template <class Node>
void Codegen::emitCallOfKind(const CallFacts& call, const std::vector<const Node*>& arguments) {
  const bool floatResult = isFloatType(call.type);
  auto arg = [&](size_t i) -> const Node* { return i < arguments.size() ? arguments[i] : nullptr; };
  auto first = [&]() {
    if (!arguments.empty()) genValue(arguments[0]);
  };
  // A built-in of at most one argument is that argument in %rcx and the runtime call.
  const BuiltinRuntimeCall* row = builtinRuntimeCall(call.kind);
  if (row != nullptr && row->arguments <= 1) {
    if (row->arguments == 1) {
      first();
      emit(textOut, "movq %rax, %rcx");
    }
    emitRuntimeCall(row->function);
    if (row->resultTakesCallType && floatResult) emit(textOut, "movq %rax, %xmm0");
    return;
  }
  switch (call.kind) {
    case HirCallKind::User:
    case HirCallKind::ModuleCall: {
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
      return;
    }
    case HirCallKind::Print:
      for (const Node* a : arguments) emitPrintArgument(a);
      return;
    case HirCallKind::ListAdd: {
      const Node* element = arg(1);
      emit(textOut, "subq $16, %rsp");
      first();
      emit(textOut, "movq %rax, (%rsp)");
      genValue(element);
      emitListAppendFromStack(element != nullptr && isFloatType(element->type));
      emit(textOut, "addq $16, %rsp");
      return;
    }
    case HirCallKind::MapPut: {
      emit(textOut, "subq $32, %rsp");
      first();
      emit(textOut, "movq %rax, (%rsp)");
      genValue(arg(1));
      if (arg(1) != nullptr && isFloatType(arg(1)->type)) emit(textOut, "movq %xmm0, %rax");
      emit(textOut, "movq %rax, 8(%rsp)");
      if (arg(1) != nullptr) keepAlive(arg(1)->type);
      genValue(arg(2));
      if (arg(2) != nullptr && isFloatType(arg(2)->type)) emit(textOut, "movq %xmm0, %rax");
      emit(textOut, "movq %rax, 16(%rsp)");
      emit(textOut, "movq (%rsp), %rcx");
      emit(textOut, "movq 8(%rsp), %rdx");
      emit(textOut, "movq 16(%rsp), %r8");
      emitRuntimeCall(row->function);
      emit(textOut, "addq $32, %rsp");
      return;
    }
    case HirCallKind::MapGet:
    case HirCallKind::MapContains:
    case HirCallKind::MapRemove: {
      emit(textOut, "subq $16, %rsp");
      first();
      emit(textOut, "movq %rax, (%rsp)");
      genValue(arg(1));
      if (arg(1) != nullptr && isFloatType(arg(1)->type)) emit(textOut, "movq %xmm0, %rax");
      emit(textOut, "movq %rax, 8(%rsp)");
      emit(textOut, "movq (%rsp), %rcx");
      emit(textOut, "movq 8(%rsp), %rdx");
      emitRuntimeCall(row->function);
      if (row->resultTakesCallType && floatResult) emit(textOut, "movq %rax, %xmm0");
      emit(textOut, "addq $16, %rsp");
      return;
    }
    case HirCallKind::ActorCall: {
      // The runtime's lock is re-entrant for its holder, so an actor method that calls
      // its own actor does not wait for itself.
      const int32_t a = nextSlot++;
      first();
      emit(textOut, "movq %rax, " + frameSlotOperand(a));
      emit(textOut, "movq %rax, %rcx");
      emitRuntimeCall("kvor_lock_begin");
      if (call.target != nullptr) {
        std::vector<const Node*> args;
        for (size_t i = 1; i < arguments.size(); ++i) args.push_back(arguments[i]);
        // The receiver was evaluated once, above.
        emitUserCall(call.target, args, arg(0), false, a);
      }
      if (call.type.kind == TypeKind::Void) {
        emit(textOut, "movq " + frameSlotOperand(a) + ", %rcx");
        emitRuntimeCall("kvor_lock_end");
      } else {
        const int32_t r = nextSlot++;
        emit(textOut, (floatResult ? "movq %xmm0, " : "movq %rax, ") + frameSlotOperand(r));
        emit(textOut, "movq " + frameSlotOperand(a) + ", %rcx");
        emitRuntimeCall("kvor_lock_end");
        emit(textOut, "movq " + frameSlotOperand(r) + (floatResult ? ", %xmm0" : ", %rax"));
      }
      return;
    }
    case HirCallKind::ChannelSend: {
      const int32_t c = rootedTemp();
      first();
      emit(textOut, "movq %rax, " + frameSlotOperand(c));
      genValue(arg(1));
      if (arg(1) != nullptr && isFloatType(arg(1)->type)) emit(textOut, "movq %xmm0, %rax");
      emit(textOut, "movq %rax, %rdx");
      emit(textOut, "movq " + frameSlotOperand(c) + ", %rcx");
      emitRuntimeCall(row->function);
      return;
    }
    case HirCallKind::Sync: {
      first();
      emit(textOut, "movq %rax, %rcx");
      if (const char* function = syncRuntimeFunction(call.syncOp)) emitRuntimeCall(function);
      return;
    }
    case HirCallKind::Async: {
      usesTasks = true;
      // The environment lives inside the task record (fixed arrays travel as copies
      // after its words); the task is queued once every argument is in place.
      const size_t n = arguments.size();
      int64_t size = 8 * static_cast<int64_t>(n);
      for (const Node* a : arguments) {
        if (a->type.kind == TypeKind::Array && a->type.elem && a->type.count > 0) size += typeSize(a->type);
      }
      emitTaskNew(functionSymbol(call.target), size);
      if (n > 0) {
        const int32_t e = nextSlot++;
        const std::string E = frameSlotOperand(e);
        emit(textOut, "movq %rax, " + E);
        int64_t offset = 8 * static_cast<int64_t>(n);
        for (size_t i = 0; i < n; ++i) {
          const Node* a = arguments[i];
          const int64_t bytes = (a->type.kind == TypeKind::Array && a->type.elem && a->type.count > 0)
                                    ? static_cast<int64_t>(typeSize(a->type))
                                    : 0;
          genValue(a);
          if (bytes > 0) {
            emit(textOut, "pushq %rsi");
            emit(textOut, "pushq %rdi");
            emit(textOut, "movq %rax, %rsi");
            emit(textOut, "movq " + E + ", %rax");
            emit(textOut, "leaq " + taskEnvWord(offset / 8, "%rax") + ", %rdi");
            emit(textOut, "movq $" + num((bytes + 7) / 8) + ", %rcx");
            emit(textOut, "rep movsq");
            emit(textOut, "popq %rdi");
            emit(textOut, "popq %rsi");
            emit(textOut, "movq " + E + ", %rax");
            emit(textOut, "leaq " + taskEnvWord(offset / 8, "%rax") + ", %r10");
            emit(textOut, "movq %r10, " + taskEnvWord(static_cast<int64_t>(i), "%rax"));
            offset += bytes;
          } else {
            if (isFloatType(a->type)) emit(textOut, "movq %xmm0, %rax");
            emit(textOut, "movq %rax, %r10");
            emit(textOut, "movq " + E + ", %rax");
            emit(textOut, "movq %r10, " + taskEnvWord(static_cast<int64_t>(i), "%rax"));
          }
        }
        emit(textOut, "movq " + E + ", %rax");
      }
      emit(textOut, "movq %rax, %rcx");
      emitRuntimeCall("kvor_task_start");
      return;
    }
    case HirCallKind::FromInt: {
      const EnumDecl* e = semantic->enums.at(call.qualName);
      first();
      const int32_t v = nextSlot++;
      emit(textOut, "movq %rax, " + frameSlotOperand(v));
      emitCalloc(16);
      const int32_t o = nextSlot++;
      emit(textOut, "movq %rax, " + frameSlotOperand(o));
      const std::string some = newLabel("fromint_some");
      const std::string end = newLabel("fromint_end");
      emit(textOut, "movq " + frameSlotOperand(v) + ", %rax");
      for (const EnumVariant& variant : e->variants) {
        // A value beyond 32 bits does not fit the compare's immediate.
        emitImmediateOp("cmpq", variant.value, "%rax");
        emit(textOut, "je " + some);
      }
      for (int tag = 0; tag < 2; ++tag) {
        if (tag == 1) emit(textOut, some + ":");
        if (tag == 1 && e->hasPayloadVariants) {
          // A value of an enum with data is a block {tag, fields...}: Some holds a new
          // block of that variant with zeroed fields, never the bare integer.
          size_t fields = 0;
          for (const EnumVariant& variant : e->variants) fields = std::max(fields, variant.payload.size());
          emitCalloc(8 + 8 * static_cast<int64_t>(fields));
          emit(textOut, "movq " + frameSlotOperand(v) + ", %rcx");
          emit(textOut, "movq %rcx, (%rax)");
          emit(textOut, "movq %rax, " + frameSlotOperand(v));
        }
        emit(textOut, "movq $" + num(tag) + ", %rax");
        emit(textOut, "movq " + frameSlotOperand(o) + ", %rcx");
        emit(textOut, "movq %rax, (%rcx)");
        emit(textOut, "movq " + frameSlotOperand(v) + ", %rax");
        emit(textOut, "movq %rax, 8(%rcx)");
        if (tag == 0) emit(textOut, "jmp " + end);
      }
      emit(textOut, end + ":");
      emit(textOut, "movq " + frameSlotOperand(o) + ", %rax");
      return;
    }
    case HirCallKind::Serialize: {
      first();
      auto it = semantic->enums.find(call.qualName);
      if (it != semantic->enums.end() && it->second->hasPayloadVariants) emit(textOut, "movq (%rax), %rax");
      return;
    }
    case HirCallKind::StrEq:
    case HirCallKind::StrCmp: {
      const int32_t s = rootedTemp();
      first();
      emit(textOut, "movq %rax, " + frameSlotOperand(s));
      genValue(arg(1));
      emit(textOut, "movq %rax, %rdx");
      emit(textOut, "movq " + frameSlotOperand(s) + ", %rcx");
      emitRuntimeCall(row->function);
      return;
    }
    case HirCallKind::ToStr: {
      first();
      const Type t = arguments.empty() ? Type(TypeKind::Int) : arguments[0]->type;
      const char* function = textRuntimeFunction(t);
      if (function == nullptr) return;
      if (t.kind != TypeKind::Float) emit(textOut, "movq %rax, %rcx");
      emitRuntimeCall(function);
      return;
    }
    case HirCallKind::AddrOf:
      genAddressOf(arg(0));
      return;
    case HirCallKind::Runtime: {
      // The list record's length and items are read in line, not called for.
      if (arguments.size() == 1 && (call.symbol == "kvor_list_len" || call.symbol == "kvor_list_data")) {
        first();
        if (call.symbol == "kvor_list_len") {
          emitListLength("%rax");
        } else {
          emitListData("%rax");
        }
        return;
      }
      if (!call.symbol.empty()) {
        for (const BuiltinSig& row : builtinTable()) {
          if (call.symbol == row.runtimeSymbol && row.paramKinds.size() == arguments.size()) {
            emitLibraryCall(arguments, row);
            return;
          }
        }
      }
      if (call.symbol.empty()) {
        emit(textOut, "xorl %eax, %eax");
        return;
      }
      emitExternCall(call.symbol, arguments);
      return;
    }
    case HirCallKind::ArenaReset:
      // The function's arena chain is freed and its head cleared.
      if (arenaSlot >= 0) {
        emit(textOut, "leaq " + frameSlotOperand(arenaSlot) + ", %rcx");
        emitRuntimeCall("kvor_arena_reset");
      }
      return;
    case HirCallKind::Sqrt:
      first();
      if (!arguments.empty() && !isFloatType(arguments[0]->type)) emit(textOut, "cvtsi2sdq %rax, %xmm0");
      emit(textOut, "sqrtsd %xmm0, %xmm0");
      return;
    case HirCallKind::ResultIsOk:
    case HirCallKind::ResultIsErr:
    case HirCallKind::OptionIsSome:
    case HirCallKind::OptionIsNone: {
      first();
      emit(textOut, "cmpq $" + num(cellCall(call.kind)->tag) + ", (%rax)");
      emit(textOut, "sete %al");
      emit(textOut, "movzbq %al, %rax");
      return;
    }
    case HirCallKind::ResultUnwrap:
    case HirCallKind::ResultUnwrapErr:
    case HirCallKind::OptionUnwrap: {
      first();
      const char* prefix = call.kind == HirCallKind::ResultUnwrap      ? "res_unw_ok"
                           : call.kind == HirCallKind::ResultUnwrapErr ? "res_unw_err_ok"
                                                                            : "opt_unw_ok";
      const CellCall* cell = cellCall(call.kind);
      const std::string ok = newLabel(prefix);
      emit(textOut, "cmpq $" + num(cell->tag) + ", (%rax)");
      emit(textOut, "je " + ok);
      emit(textOut, "leaq " + internString(cell->failure) + "(%rip), %rcx");
      emitRuntimeCall("kvor_panic");
      emit(textOut, ok + ":");
      emit(textOut, floatResult ? "movsd 8(%rax), %xmm0" : "movq 8(%rax), %rax");
      return;
    }
    case HirCallKind::ResultUnwrapOr:
    case HirCallKind::OptionUnwrapOr: {
      const bool isResult = call.kind == HirCallKind::ResultUnwrapOr;
      const int32_t h = nextSlot++;
      first();
      emit(textOut, "movq %rax, " + frameSlotOperand(h));
      emit(textOut, "cmpq $" + num(cellCall(call.kind)->tag) + ", (%rax)");
      const std::string elseLabel = newLabel(isResult ? "res_unw_or_else" : "opt_unw_or_else");
      const std::string end = newLabel(isResult ? "res_unw_or_end" : "opt_unw_or_end");
      emit(textOut, "jne " + elseLabel);
      emit(textOut, "movq " + frameSlotOperand(h) + ", %rax");
      emit(textOut, floatResult ? "movsd 8(%rax), %xmm0" : "movq 8(%rax), %rax");
      emit(textOut, "jmp " + end);
      emit(textOut, elseLabel + ":");
      genValue(arg(1));
      if (floatResult && arg(1) != nullptr && !isFloatType(arg(1)->type)) emit(textOut, "cvtsi2sdq %rax, %xmm0");
      emit(textOut, end + ":");
      return;
    }
    default:
      return;
  }
}

template void Codegen::emitCallOfKind(const CallFacts&, const std::vector<const Expr*>&);

}  // namespace kvor
