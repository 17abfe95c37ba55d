// Struct results written into the caller's storage.
#include "middle/struct_results.h"

#include "middle/builtin_calls.h"
#include "middle/class_fields.h"
#include "middle/frame_structs.h"

namespace kvor {

bool returnsIntoStorage(const Semantic& semantic, const FunctionDecl* decl) {
  if (decl == nullptr || !decl->hasReturnType) return false;
  if (decl->isTask || decl->isAsync || decl->isEntry || decl->isExtern || decl->isConstructor ||
      decl->isCompileTime) {
    return false;
  }
  return isStructClassType(semantic, decl->returnType) && fitsInFrame(semantic, decl->returnType);
}

bool functionValuesTakeStorage(const Semantic& semantic, const Type& functionType) {
  if (functionType.kind != TypeKind::Function || !functionType.elem) return false;
  return isStructClassType(semantic, *functionType.elem) && fitsInFrame(semantic, *functionType.elem);
}

const HirCall* resultStorageCall(const Semantic& semantic, const HirExpr* value) {
  if (value != nullptr && value->kind == HirExprKind::Call) {
    const auto* copy = static_cast<const HirCall*>(value);
    if (copy->callKind == HirCallKind::StructCopy && copy->args.size() == 1) value = copy->args[0].get();
  }
  if (value == nullptr || value->kind != HirExprKind::Call) return nullptr;
  const auto* call = static_cast<const HirCall*>(value);
  if (call->callKind == HirCallKind::Closure) {
    const Type* functionType = call->callee != nullptr ? &call->callee->type : nullptr;
    const bool takes = functionType != nullptr && functionValuesTakeStorage(semantic, *functionType);
    return takes && call->type == *functionType->elem ? call : nullptr;
  }
  if (call->callKind != HirCallKind::User && call->callKind != HirCallKind::ModuleCall) return nullptr;
  const FunctionDecl* target = call->target;
  if (call->callee != nullptr || target == nullptr || call->type != target->returnType) return nullptr;
  if (!returnsIntoStorage(semantic, target)) return nullptr;
  const bool hasReceiver = target->isMethod && !target->isStatic;
  return hasReceiver && call->args.empty() ? nullptr : call;
}

const CallExpr* resultStorageCall(const Semantic& semantic, const Expr* value) {
  if (value == nullptr || value->kind != ExprKind::Call) return nullptr;
  const auto* call = static_cast<const CallExpr*>(value);
  if (call->callee != nullptr && call->callee->kind == ExprKind::OptMember) return nullptr;
  const int32_t kind = hirCallKindOf(*call);
  if (kind != HirCallKind::User && kind != HirCallKind::ModuleCall) return nullptr;
  if (call->target == nullptr || call->type != call->target->returnType) return nullptr;
  return returnsIntoStorage(semantic, call->target) ? call : nullptr;
}

}  // namespace kvor
