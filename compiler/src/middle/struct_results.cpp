// Struct results written into the caller's storage.
#include "middle/struct_results.h"

#include "middle/builtin_calls.h"
#include "middle/class_fields.h"
#include "middle/frame_structs.h"

namespace kvor {

// A null `decl` gives false, so callers can pass an unresolved target straight in. The cheap flag
// tests come first, and `fitsInFrame` is asked only about a type already known to be a struct.
bool returnsIntoStorage(const Semantic& semantic, const FunctionDecl* decl) {
  if (decl == nullptr || !decl->hasReturnType) return false;
  if (decl->isTask || decl->isAsync || decl->isEntry || decl->isExtern || decl->isConstructor ||
      decl->isCompileTime) {
    return false;
  }
  return isStructClassType(semantic, decl->returnType) && fitsInFrame(semantic, decl->returnType);
}

// For a function type `elem` is the return type. It is tested before either dereference, so a
// function type without one gives false.
bool functionValuesTakeStorage(const Semantic& semantic, const Type& functionType) {
  if (functionType.kind != TypeKind::Function || !functionType.elem) return false;
  return isStructClassType(semantic, *functionType.elem) && fitsInFrame(semantic, *functionType.elem);
}

// Peels one layer only: a copy of a copy still comes back as a copy. A null value, or a StructCopy
// whose argument count is not one, comes back unchanged.
const HirExpr* withoutStructCopy(const HirExpr* value) {
  if (value != nullptr && value->kind == HirExprKind::Call) {
    const auto* copy = static_cast<const HirCall*>(value);
    if (copy->callKind == HirCallKind::StructCopy && copy->args.size() == 1) return copy->args[0].get();
  }
  return value;
}

namespace {

// The getter a value reads when it is a read of a property (`o.p`, or `p` of `this` or
// of the class), else null.
const FunctionDecl* getterOf(const HirExpr* value) {
  if (value->kind == HirExprKind::Member) {
    const auto* m = static_cast<const HirMember*>(value);
    return m->isProperty ? m->getter : nullptr;
  }
  if (value->kind == HirExprKind::Var) {
    const auto* v = static_cast<const HirVar*>(value);
    return v->isProperty ? v->annotation().getter : nullptr;
  }
  return nullptr;
}

// The syntax-tree twin of the overload above; sharing the name lets the getterRead template serve
// both trees. Like that one it dereferences `value`, so callers rule out null first.
const FunctionDecl* getterOf(const Expr* value) {
  if (value->kind == ExprKind::Member) {
    const auto* m = static_cast<const MemberExpr*>(value);
    return m->isProperty ? m->getter : nullptr;
  }
  if (value->kind == ExprKind::Ident) {
    const auto* id = static_cast<const IdentExpr*>(value);
    return id->isProperty ? id->annotation().getter : nullptr;
  }
  return nullptr;
}

// A property read whose getter writes its struct result into storage: a call in all but
// syntax.
template <class Node>
const Node* getterRead(const Semantic& semantic, const Node* value) {
  const FunctionDecl* getter = getterOf(value);
  // The read must have exactly the getter's declared type, since the storage is laid out for that
  // type; a read typed differently is not treated as a storage call.
  if (getter == nullptr || value->type != getter->returnType) return nullptr;
  return returnsIntoStorage(semantic, getter) ? value : nullptr;
}

}  // namespace

const HirExpr* resultStorageCall(const Semantic& semantic, const HirExpr* value) {
  value = withoutStructCopy(value);
  if (value == nullptr) return nullptr;
  if (value->kind != HirExprKind::Call) return getterRead(semantic, value);
  const auto* call = static_cast<const HirCall*>(value);
  if (call->callKind == HirCallKind::Closure) {
    // A closure call is judged by the callee's function type alone. `takes` is evaluated before
    // `elem` is dereferenced below, because only a true `takes` guarantees that `elem` is set.
    const Type* functionType = call->callee != nullptr ? &call->callee->type : nullptr;
    const bool takes = functionType != nullptr && functionValuesTakeStorage(semantic, *functionType);
    return takes && call->type == *functionType->elem ? call : nullptr;
  }
  if (call->callKind != HirCallKind::User && call->callKind != HirCallKind::ModuleCall) return nullptr;
  const FunctionDecl* target = call->target;
  if (call->callee != nullptr || target == nullptr || call->type != target->returnType) return nullptr;
  if (!returnsIntoStorage(semantic, target)) return nullptr;
  // An instance method's receiver travels in `args` in the HIR, so such a call with no arguments
  // has no receiver to pass and is turned down. Static methods and plain functions may have empty
  // `args`.
  const bool hasReceiver = target->isMethod && !target->isStatic;
  return hasReceiver && call->args.empty() ? nullptr : call;
}

// Makes none of the checks of resultStorageCall, so its answer says which function gets the
// storage only for a value that resultStorageCall returned. `value` must not be null.
const FunctionDecl* resultStorageTarget(const HirExpr* value) {
  if (value->kind != HirExprKind::Call) return getterOf(value);
  return static_cast<const HirCall*>(value)->target;
}

const FunctionDecl* resultStorageTarget(const Expr* value) {
  if (value->kind != ExprKind::Call) return getterOf(value);
  const auto* call = static_cast<const CallExpr*>(value);
  // For `a?.m(args)` the method is recorded on the callee node, so it is read from there and not
  // from `call->target`.
  if (call->callee != nullptr && call->callee->kind == ExprKind::OptMember) {
    return static_cast<const OptMemberExpr*>(call->callee.get())->method;
  }
  return call->target;
}

const Expr* resultStorageCall(const Semantic& semantic, const Expr* value) {
  if (value == nullptr) return nullptr;
  if (value->kind != ExprKind::Call) return getterRead(semantic, value);
  const auto* call = static_cast<const CallExpr*>(value);
  if (call->callee != nullptr && call->callee->kind == ExprKind::OptMember) {
    // `a?.m(args)` whose result is the struct itself: a null `a` gives zero words.
    const FunctionDecl* method = resultStorageTarget(call);
    // The type comparison separates the two forms of `a?.m()`: only a call whose own type equals
    // the method's return type yields the struct itself and can use the storage.
    return method != nullptr && call->type == method->returnType && returnsIntoStorage(semantic, method) ? call
                                                                                                       : nullptr;
  }
  const int32_t kind = hirCallKindOf(*call);
  if (kind != HirCallKind::User && kind != HirCallKind::ModuleCall) return nullptr;
  if (call->target == nullptr || call->type != call->target->returnType) return nullptr;
  return returnsIntoStorage(semantic, call->target) ? call : nullptr;
}

namespace {

const HirExpr* objectOf(const HirMember* member) { return member->object.get(); }
const Expr* objectOf(const MemberExpr* member) { return member->object.get(); }
const HirMember* asMember(const HirExpr* value) {
  return value->kind == HirExprKind::Member ? static_cast<const HirMember*>(value) : nullptr;
}
const MemberExpr* asMember(const Expr* value) {
  return value->kind == ExprKind::Member ? static_cast<const MemberExpr*>(value) : nullptr;
}
// Struct copies are a HIR call kind, so only the HIR overload has something to peel; the
// syntax-tree one returns its value as it is.
const HirExpr* withoutCopy(const HirExpr* value) { return withoutStructCopy(value); }
const Expr* withoutCopy(const Expr* value) { return value; }

// Walks from the outermost field read inward until it meets something that is not a plain struct
// field. For `f().a.b` it takes `b`, then `a`, stops at `f()`, and returns that call with `fields`
// = [a, b].
template <class Node, class Member>
auto nestedRead(const Semantic& semantic, const Node* value, std::vector<const Member*>& fields) {
  fields.clear();
  value = withoutCopy(value);
  for (const Member* member = value != nullptr ? asMember(value) : nullptr; member != nullptr;
       member = asMember(value)) {
    // A property ends the walk but may itself be the call: for `o.p.a` with a getter `p`, the walk
    // takes `a`, stops at `o.p`, and resultStorageCall then accepts that read.
    if (member->fieldOffset < 0 || member->isProperty || member->isModuleVar || member->isModuleMember ||
        objectOf(member) == nullptr || !isStructClassType(semantic, member->type)) {
      break;
    }
    // Fields are met last to first, so each goes in at the front to leave them in reading order.
    fields.insert(fields.begin(), member);
    value = objectOf(member);
  }
  const auto* call = resultStorageCall(semantic, value);
  // Without a call at the root the path means nothing, so a null result comes with an empty
  // `fields`.
  if (call == nullptr) fields.clear();
  return call;
}

}  // namespace

const HirExpr* nestedResultRead(const Semantic& semantic, const HirExpr* value, std::vector<const HirMember*>& fields) {
  return nestedRead(semantic, value, fields);
}

const Expr* nestedResultRead(const Semantic& semantic, const Expr* value, std::vector<const MemberExpr*>& fields) {
  return nestedRead(semantic, value, fields);
}

}  // namespace kvor
