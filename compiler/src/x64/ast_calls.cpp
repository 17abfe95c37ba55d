// Call expressions of the syntax tree: the receiver and the completed argument list
// (receiver first, written arguments, then the defaults of the parameters left out),
// handed to the call-kind dispatcher that both generators share. Calls this path does
// not generate stop the build with the construct's name.
#include <string>
#include <vector>

#include "middle/builtin_calls.h"
#include "middle/call_receivers.h"
#include "x64/codegen.h"

namespace kvor {

const Expr* Codegen::callReceiver(const CallExpr* call) {
  const bool instanceTarget = call->target != nullptr && call->target->isMethod && !call->target->isStatic;
  if (!isBuiltinReceiverCall(*call) && !instanceTarget && !call->isBaseCall) return nullptr;
  auto self = [this]() -> const Expr* {
    auto made = std::make_unique<ThisExpr>();
    made->type = Type::makeClass(currentFunction != nullptr ? currentFunction->className : std::string());
    syntheticExprs.push_back(std::move(made));
    return syntheticExprs.back().get();
  };
  if (call->callee != nullptr && call->callee->kind == ExprKind::Member) {
    const auto* m = static_cast<const MemberExpr*>(call->callee.get());
    return m->object ? m->object.get() : self();
  }
  // A method of the same class named without `this.`.
  if (instanceTarget && currentFunction != nullptr && currentFunction->isMethod && !currentFunction->isStatic) {
    return self();
  }
  return nullptr;
}

void Codegen::genPrint(const CallExpr* call) {
  for (const auto& arg : call->args) emitPrintArgument(arg.get());
}

void Codegen::genCallExpr(const CallExpr* call) {
  if (call->callee != nullptr && call->callee->kind == ExprKind::OptMember) {
    genOptCall(call);
    return;
  }
  const int32_t kind = hirCallKindOf(*call);
  switch (kind) {
    case HirCallKind::Closure:
      refuseConstruct("chamadas por valores de função", call->line);
    case HirCallKind::VariantCtor: {
      std::vector<const Expr*> payload;
      for (const auto& a : call->args) payload.push_back(a.get());
      emitEnumVariant(call->variantEnum, call->variantIndex, payload);
      return;
    }
    case HirCallKind::Print:
      genPrint(call);
      return;
    default:
      break;
  }
  std::vector<const Expr*> args;
  if (const Expr* receiver = callReceiver(call)) args.push_back(receiver);
  for (const auto& a : call->args) args.push_back(a.get());
  if (call->target != nullptr) {
    for (size_t i = call->args.size(); i < call->target->params.size(); ++i) {
      const Param& p = *call->target->params[i];
      args.push_back(p.defaultValue ? p.defaultValue.get() : zeroValueExpr(p.type));
    }
  }
  const std::string symbol = call->builtin != kNoBuiltin ? builtinRow(call->builtin).runtimeSymbol : "";
  const CallFacts facts{kind,
                        call->type,
                        call->target,
                        kind == HirCallKind::User && call->isBaseCall && call->builtin == kNoBuiltin,
                        call->syncOp,
                        kind == HirCallKind::FromInt ? call->fromIntEnum : call->serializeType,
                        symbol,
                        0,
                        call->builtin};
  emitCallOfKind(facts, args);
}

}  // namespace kvor
