// Assignment expressions of the syntax tree: the form each assignment takes (property
// setter, atomic, compound, move between reference locals, tuple or list rebinding, the
// forms shared with the HIR generator), array copies, and plain stores with the
// generational write barrier for every reference stored into an object.
#include <string>

#include "x64/codegen.h"

namespace kvor {

void Codegen::genAssign(const AssignExpr* a) {
  const Expr* T = a->target.get();
  const Expr* V = a->value.get();
  const Type& type = a->type.kind == TypeKind::Unknown ? T->type : a->type;
  const int32_t K = type.kind;
  const auto* tVar = T->kind == ExprKind::Ident ? static_cast<const IdentExpr*>(T) : nullptr;
  const auto* tMember = T->kind == ExprKind::Member ? static_cast<const MemberExpr*>(T) : nullptr;
  CodegenVar* tRec = tVar != nullptr ? lookupVar(tVar) : nullptr;
  const bool tIsPlainLocal = tRec != nullptr && !tRec->isGlobal && !tRec->byRef;
  if (V != nullptr && V->kind == ExprKind::Lambda) refuseConstruct("lambdas", V->line);

  // Property setters take the value alone, whatever the operator.
  if (tVar != nullptr && tVar->isProperty && tVar->annotation().setter != nullptr && tRec == nullptr) {
    ThisExpr self;
    FunctionDecl* setter = tVar->annotation().setter;
    genCall(setter, {V}, setter->isStatic ? nullptr : &self, false);
    return;
  }
  if (tMember != nullptr && tMember->isProperty && tMember->setter != nullptr) {
    ThisExpr self;
    const Expr* object = tMember->object ? tMember->object.get() : &self;
    genCall(tMember->setter, {V}, tMember->setter->isStatic ? nullptr : object, false);
    return;
  }
  if ((tVar != nullptr && (tVar->binding.isAtomic || (tRec != nullptr && tRec->isAtomic))) ||
      (tMember != nullptr && tMember->isAtomicField)) {
    emitAtomicAssign(a->op, T, V, type, true);
    return;
  }
  if (a->op != AssignOp::Assign) {
    emitCompoundAssign(a->op, T, V, type, tRec);
    return;
  }

  // A struct kept in the frame receives the value's words in its own blocks.
  if (tVar != nullptr && tRec != nullptr && tRec->frameArea >= 0) {
    genIntoFrameStruct(tRec->type, tRec->frameArea, V);
    return;
  }
  if (tMember != nullptr && genFrameFieldAssign(tMember, V)) return;
  // Move: a reference local takes over the object of another.
  if (tVar != nullptr && V->kind == ExprKind::Ident) {
    CodegenVar* vRec = lookupVar(static_cast<const IdentExpr*>(V));
    if (vRec != nullptr && tRec != nullptr && isReferenceLocal(*vRec) && isReferenceLocal(*tRec) &&
        vRec->slot != tRec->slot && !vRec->isGlobal && !vRec->byRef && !isStructType(type) &&
        K != TypeKind::Array) {
      emitMoveBetweenLocals(V, *tRec, *vRec);
      return;
    }
  }
  if (K == TypeKind::Tuple && tRec != nullptr) {
    emitTupleRebind(V, V->kind == ExprKind::TupleLit, type, tRec);
    return;
  }
  const bool listLiteral = K == TypeKind::List && V->kind == ExprKind::ArrayLit;
  if (listLiteral && tRec != nullptr) {
    emitListRebind(static_cast<const ArrayLitExpr*>(V), *tRec, true);
    return;
  }
  if (K == TypeKind::Array && typeSize(type) > 0) {
    // A fixed array is a value: its elements are copied into the target's storage.
    genExpr(V);
    copyArrayInto(type, T);
    return;
  }
  if (K == TypeKind::Float) {
    emitFloatStore(T, V);
    return;
  }
  // Plain store; the value waits in a rooted slot while the target is computed.
  const int32_t v = isGcRefKind(type) ? rootedTemp() : nextSlot++;
  if (listLiteral) {
    // A list field set from a literal receives a new list holding its elements.
    emitListFromLiteral(static_cast<const ArrayLitExpr*>(V), rootedTemp());
  } else {
    genExpr(V);
  }
  if (isStructType(type)) genStructCopy(type);
  emit(textOut, "movq %rax, ", frameSlotOperand(v));
  const int32_t w = nextSlot++;
  genLValueAddress(T);
  emit(textOut, "movq %rax, ", frameSlotOperand(w));
  emit(textOut, "movq ", frameSlotOperand(v), ", %rdx");
  emit(textOut, "movq %rdx, (%rax)");
  // Every reference stored into an object is remembered: a field, a field of `this`
  // named alone, an element of an array field.
  if (isGcRefKind(type) || tMember != nullptr) emitAstBarrierAfterStore(T, frameSlotOperand(w));
  emit(textOut, "movq ", frameSlotOperand(v), ", %rax");
  // A local that takes a value it does not own stops releasing anything at exit.
  if (tIsPlainLocal && (K == TypeKind::List || K == TypeKind::Map || K == TypeKind::Tuple || K == TypeKind::Class) &&
      !isFreshAstValue(V)) {
    releaseOwnedSlot(tRec->slot);
  }
}

}  // namespace kvor
