// Assignment expressions of the syntax tree: property setters, atomic stores and
// additions, compound assignments with their overflow policy and zero check, the
// transfer of ownership between reference locals, tuple and list rebinding, array
// copies, and plain stores with the generational write barrier for every reference
// stored into an object.
#include <string>

#include "x64/codegen.h"

namespace kvor {

namespace {

std::string num(int64_t value) { return std::to_string(value); }

bool isFloatType(const Type& t) { return t.kind == TypeKind::Float; }

bool isFresh(const Expr* e) {
  if (e == nullptr) return false;
  if (e->kind == ExprKind::New || e->kind == ExprKind::ArrayLit || e->kind == ExprKind::TupleLit) return true;
  if (e->kind != ExprKind::Call) return false;
  const auto* c = static_cast<const CallExpr*>(e);
  return !(c->isMapGet || c->isChannelReceive || c->isTaskWait || c->isOptionUnwrap || c->isOptionUnwrapOr ||
           c->isResultUnwrap || c->isResultUnwrapOr || c->isResultUnwrapErr);
}

}  // namespace

void Codegen::genAssign(const AssignExpr* a) {
  const Expr* T = a->target.get();
  const Expr* V = a->value.get();
  const Type& type = a->type.kind == TypeKind::Unknown ? T->type : a->type;
  const int32_t K = type.kind;
  const bool isFloat = K == TypeKind::Float;
  const auto* tVar = T->kind == ExprKind::Ident ? static_cast<const IdentExpr*>(T) : nullptr;
  const auto* tMember = T->kind == ExprKind::Member ? static_cast<const MemberExpr*>(T) : nullptr;
  CodegenVar* tRec = tVar != nullptr ? lookupVar(tVar->name) : nullptr;
  const bool tIsPlainLocal = tRec != nullptr && !tRec->isGlobal && !tRec->byRef;
  auto isOwnedSlot = [this](int32_t slot) {
    for (int32_t s : ownedListSlots) {
      if (s == slot) return true;
    }
    for (int32_t s : ownedMapSlots) {
      if (s == slot) return true;
    }
    for (const OwnedObject& o : ownedObjects) {
      if (o.slot == slot) return true;
    }
    return false;
  };
  // A local that takes a value it does not own stops releasing anything at exit.
  auto dropTargetOwnership = [&]() {
    if (tIsPlainLocal && (K == TypeKind::List || K == TypeKind::Map || K == TypeKind::Tuple || K == TypeKind::Class) &&
        !isFresh(V)) {
      releaseOwnedSlot(tRec->slot);
    }
  };
  if (V != nullptr && V->kind == ExprKind::Lambda) refuseConstruct("lambdas", V->line);

  // Property setters take the value alone, whatever the operator.
  if (tVar != nullptr && tVar->isProperty && tVar->setter != nullptr && tRec == nullptr) {
    ThisExpr self;
    genCall(tVar->setter, {V}, tVar->setter->isStatic ? nullptr : &self, false);
    return;
  }
  if (tMember != nullptr && tMember->isProperty && tMember->setter != nullptr) {
    ThisExpr self;
    const Expr* object = tMember->object ? tMember->object.get() : &self;
    genCall(tMember->setter, {V}, tMember->setter->isStatic ? nullptr : object, false);
    return;
  }

  const bool atomic = (tVar != nullptr && (tVar->binding.isAtomic || (tRec != nullptr && tRec->isAtomic))) ||
                      (tMember != nullptr && tMember->isAtomicField);
  if (atomic) {
    if (a->op != AssignOp::Assign) {
      genLValueAddress(T);
      emit(textOut, "subq $16, %rsp");
      emit(textOut, "movq %rax, 8(%rsp)");
      genExpr(V);
      if (a->op == AssignOp::SubAssign) emit(textOut, "negq %rax");
      emit(textOut, "movq %rax, %rcx");
      emit(textOut, "movq 8(%rsp), %r8");
      emit(textOut, "lock xaddq %rax, (%r8)");
      emit(textOut, "addq %rcx, %rax");
      emit(textOut, "addq $16, %rsp");
      return;
    }
    const int32_t s = isGcRefKind(type) ? rootedTemp() : nextSlot++;
    genExpr(V);
    emit(textOut, "movq %rax, " + frameSlotOperand(s));
    genLValueAddress(T);
    emit(textOut, "movq " + frameSlotOperand(s) + ", %rdx");
    emit(textOut, "xchgq %rdx, (%rax)");
    if (isGcRefKind(type)) {
      // An atomic field holding a reference takes the barrier like any field store.
      const int32_t w = nextSlot;
      nextSlot += 2;
      emit(textOut, "movq %rax, " + frameSlotOperand(w));
      emit(textOut, "movq %rdx, " + frameSlotOperand(w + 1));
      emitAstBarrierAfterStore(T, frameSlotOperand(w));
      emit(textOut, "movq " + frameSlotOperand(w + 1) + ", %rdx");
    }
    emit(textOut, "movq %rdx, %rax");
    return;
  }

  if (a->op != AssignOp::Assign) {
    // The target's address and the right-hand value wait in frame slots: the value may
    // call anything, the policy and zero checks call the runtime.
    const bool isUnsigned = K == TypeKind::UInt;
    const int32_t s = nextSlot++;
    const std::string S = frameSlotOperand(s);
    const int32_t w = nextSlot++;
    const std::string W = frameSlotOperand(w);
    genExpr(V);
    if (isFloat) {
      if (!isFloatType(V->type)) emit(textOut, "cvtsi2sdq %rax, %xmm0");
      emit(textOut, "movsd %xmm0, " + S);
    } else {
      emit(textOut, "movq %rax, " + S);
    }
    genLValueAddress(T);
    emit(textOut, "movq %rax, " + W);
    if (isFloat) {
      emit(textOut, "movsd (%rax), %xmm0");
      emit(textOut, "movsd " + S + ", %xmm1");
      switch (a->op) {
        case AssignOp::AddAssign:
          emit(textOut, "addsd %xmm1, %xmm0");
          break;
        case AssignOp::SubAssign:
          emit(textOut, "subsd %xmm1, %xmm0");
          break;
        case AssignOp::MulAssign:
          emit(textOut, "mulsd %xmm1, %xmm0");
          break;
        case AssignOp::DivAssign:
          emit(textOut, "divsd %xmm1, %xmm0");
          break;
        default:
          emitRuntimeCall("kvor_fmod");
          break;
      }
      emit(textOut, "movq " + W + ", %rax");
      emit(textOut, "movsd %xmm0, (%rax)");
      return;
    }
    emit(textOut, "movq (%rax), %rax");
    emit(textOut, "movq " + S + ", %rcx");
    switch (a->op) {
      case AssignOp::AddAssign:
        emit(textOut, "addq %rcx, %rax");
        break;
      case AssignOp::SubAssign:
        emit(textOut, "subq %rcx, %rax");
        break;
      case AssignOp::MulAssign:
        emit(textOut, "imulq %rcx, %rax");
        break;
      default:
        emitDivideByZeroCheck();
        emit(textOut, "movq " + W + ", %rax");
        emit(textOut, "movq (%rax), %rax");
        emit(textOut, "movq " + S + ", %rcx");
        emitIntegerDivide(isUnsigned, a->op == AssignOp::ModAssign);
        break;
    }
    applyOverflowPolicy(type);
    emit(textOut, "movq " + W + ", %r10");
    emit(textOut, "movq %rax, (%r10)");
    return;
  }

  // Move: a reference local takes over the object of another.
  if (tVar != nullptr && V->kind == ExprKind::Ident) {
    CodegenVar* vRec = lookupVar(static_cast<const IdentExpr*>(V)->name);
    if (vRec != nullptr && tRec != nullptr && isReferenceLocal(*vRec) && isReferenceLocal(*tRec) &&
        vRec->slot != tRec->slot && !vRec->isGlobal && !vRec->byRef && !isStructType(type) &&
        K != TypeKind::Array) {
      const bool sourceOwned = isOwnedSlot(vRec->slot);
      genExpr(V);
      storeToVar(*tRec, false);
      releaseOwnedSlot(vRec->slot);
      if (!sourceOwned && tIsPlainLocal) releaseOwnedSlot(tRec->slot);
      return;
    }
  }
  if (K == TypeKind::Tuple && tRec != nullptr) {
    genExpr(V);
    if (V->kind != ExprKind::TupleLit) {
      emit(textOut, "movq %rax, %rcx");
      emit(textOut, "movq $" + num(static_cast<int64_t>(type.elems.size())) + ", %rdx");
      emitRuntimeCall("kvor_tuple_clone");
    }
    const int32_t s = nextSlot++;
    emit(textOut, "movq %rax, " + frameSlotOperand(s));
    if (tIsPlainLocal && isOwnedSlot(tRec->slot)) {
      emit(textOut, "movq " + slotOperand(tRec->slot) + ", %rcx");
      emitRuntimeCall("free");
    }
    emit(textOut, "movq " + frameSlotOperand(s) + ", %rax");
    storeToVar(*tRec, false);
    return;
  }
  if (K == TypeKind::List && V->kind == ExprKind::ArrayLit && tRec != nullptr) {
    const int32_t s = nextSlot++;
    loadVarWord(*tRec);
    emit(textOut, "movq %rax, " + frameSlotOperand(s));
    emitRuntimeCall("kvor_list_new");
    const int32_t w = rootedTemp();
    emit(textOut, "movq %rax, " + frameSlotOperand(w));
    for (const auto& e : static_cast<const ArrayLitExpr*>(V)->elements) {
      emit(textOut, "subq $16, %rsp");
      emit(textOut, "movq " + frameSlotOperand(w) + ", %rax");
      emit(textOut, "movq %rax, (%rsp)");
      genExpr(e.get());
      emitListAppendFromStack(isFloatType(e->type));
      emit(textOut, "addq $16, %rsp");
    }
    emit(textOut, "movq " + frameSlotOperand(w) + ", %rax");
    storeToVar(*tRec, false);
    // The previous list is freed only by its owner: a global or an owning local.
    if (tRec->isGlobal || (tIsPlainLocal && isOwnedSlot(tRec->slot))) {
      emitFreeUnlessNull(frameSlotOperand(s), "list_free_skip", "kvor_list_free");
    }
    emit(textOut, "movq " + frameSlotOperand(w) + ", %rax");
    return;
  }
  if (K == TypeKind::Array && typeSize(type) > 0) {
    // A fixed array is a value: its elements are copied into the target's storage.
    genExpr(V);
    copyArrayInto(type, T);
    return;
  }
  if (isFloat) {
    genExpr(V);
    if (!isFloatType(V->type)) emit(textOut, "cvtsi2sdq %rax, %xmm0");
    const int32_t s = nextSlot++;
    emit(textOut, "movsd %xmm0, " + frameSlotOperand(s));
    genLValueAddress(T);
    emit(textOut, "movsd " + frameSlotOperand(s) + ", %xmm0");
    emit(textOut, "movsd %xmm0, (%rax)");
    return;
  }
  // Plain store; the value waits in a rooted slot while the target is computed.
  const int32_t v = isGcRefKind(type) ? rootedTemp() : nextSlot++;
  genExpr(V);
  if (isStructType(type)) genStructCopy(type);
  emit(textOut, "movq %rax, " + frameSlotOperand(v));
  const int32_t w = nextSlot++;
  genLValueAddress(T);
  emit(textOut, "movq %rax, " + frameSlotOperand(w));
  emit(textOut, "movq " + frameSlotOperand(v) + ", %rdx");
  emit(textOut, "movq %rdx, (%rax)");
  // Every reference stored into an object is remembered: a field, a field of `this`
  // named alone, an element of an array field.
  if (isGcRefKind(type) || tMember != nullptr) emitAstBarrierAfterStore(T, frameSlotOperand(w));
  emit(textOut, "movq " + frameSlotOperand(v) + ", %rax");
  dropTargetOwnership();
}

}  // namespace kvor
