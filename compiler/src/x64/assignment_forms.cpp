// Assignment forms shared by both generators: atomic stores and additions, compound
// assignments with their overflow policy and zero check, a reference local taking over
// another's object, tuple and list variables rebound to fresh values, float stores, and
// lists made from literals. Each generator decides which form an assignment takes.
#include <string>

#include "middle/operator_policies.h"
#include "x64/codegen.h"
#include "x64/table_calls.h"

namespace kvor {

// Builds a new runtime list from the literal, appending its elements in source order, and leaves
// the list pointer in %rax. `slot` is the list's home while this runs: element code may overwrite
// any register, so the pointer is read back from the frame for each element.
template <class Literal>
void Codegen::emitListFromLiteral(const Literal* literal, int32_t slot) {
  emitRuntimeCall(Builtin::ListNew);
  emit(textOut, "movq %rax, ", frameSlotOperand(slot));
  for (const auto& e : literal->elements) {
    // The list pointer needs 8 bytes, but 16 are taken so that %rsp keeps the 16-byte alignment
    // that calls made by the element's code rely on.
    emit(textOut, "subq $16, %rsp");
    emit(textOut, "movq ", frameSlotOperand(slot), ", %rax");
    emit(textOut, "movq %rax, (%rsp)");
    genStoredValue(e.get());
    emitListAppendFromStack(isFloatType(e->type), isGcRefKind(e->type));
    emitDropStackTemps(16, {0});
  }
  // Appending leaves other values in %rax, so the result is reloaded. For an empty literal the
  // loop emits nothing and this is the empty list.
  emit(textOut, "movq ", frameSlotOperand(slot), ", %rax");
}

// Plain assignment exchanges the word in one instruction; `+=` and `-=` use a locked add, so no
// other thread's update is lost between the read and the write.
template <class Node>
void Codegen::emitAtomicAssign(int32_t op, const Node* target, const Node* value, const Type& type,
                               bool rootValue) {
  if (op != AssignOp::Assign) {
    genAddressOf(target);
    emit(textOut, "subq $16, %rsp");
    emit(textOut, "movq %rax, 8(%rsp)");
    genValue(value);
    // Subtraction is the addition of the negated value. With 10 in memory, `-= 3` puts -3 in %rax
    // and %rcx; xaddq stores 7 and returns the old 10 in %rax, and adding %rcx gives 7, the new
    // value.
    if (op == AssignOp::SubAssign) emit(textOut, "negq %rax");
    emit(textOut, "movq %rax, %rcx");
    emit(textOut, "movq 8(%rsp), %r8");
    emit(textOut, "lock xaddq %rax, (%r8)");
    emit(textOut, "addq %rcx, %rax");
    emitDropStackTemps(16, {8});
    return;
  }
  // A reference waits in a rooted slot when the caller asks for it, because computing the target's
  // address can run code that allocates and so may start a collection.
  const int32_t s = rootValue && isGcRefKind(type) ? rootedTemp() : nextSlot++;
  genValue(value);
  emit(textOut, "movq %rax, ", frameSlotOperand(s));
  genAddressOf(target);
  emit(textOut, "movq ", frameSlotOperand(s), ", %rdx");
  // xchgq with a memory operand is atomic without a lock prefix.
  emit(textOut, "xchgq %rdx, (%rax)");
  if (isGcRefKind(type)) {
    // An atomic field holding a reference takes the barrier like any field store.
    const int32_t w = nextSlot;
    nextSlot += 2;
    // The barrier takes the address as a frame operand and may overwrite registers, so both %rax
    // and %rdx are saved in the reserved pair of slots.
    emit(textOut, "movq %rax, ", frameSlotOperand(w));
    emit(textOut, "movq %rdx, ", frameSlotOperand(w + 1));
    emitBarrierAfterStoreOf(target, frameSlotOperand(w));
    emit(textOut, "movq ", frameSlotOperand(w + 1), ", %rdx");
  }
  emit(textOut, "movq %rdx, %rax");
}

// Picks one of four paths: a float value into an integer target, an integer local living in a
// register, a float target, or an integer in memory. Each runs the value's code before it reads
// the target, so changes that code makes to the target are counted. The new value is left in %rax,
// or in %xmm0 for a float target.
template <class Node>
void Codegen::emitCompoundAssign(int32_t op, const Node* target, const Node* value, const Type& type,
                                 const CodegenVar* targetVar) {
  const int32_t K = type.kind;
  const bool isFloat = K == TypeKind::Float;
  const bool isUnsigned = K == TypeKind::UInt;
  const bool divides = op == AssignOp::DivAssign || op == AssignOp::ModAssign;
  // The arithmetic must happen before the conversion to integer: 7 `*=` 0.5 computes 3.5 and then
  // casts it, whereas converting 0.5 first would multiply by 0.
  if (!isFloat && isFloatType(value->type)) return emitFloatCompoundIntoInteger(op, target, value, type, targetVar);
  if (targetVar != nullptr && !isFloat && !isStructType(type) && !targetVar->isGlobal && !targetVar->byRef &&
      slotRegisters.count(targetVar->slot) > 0) {
    const std::string R = slotRegisters.at(targetVar->slot);
    genValue(value);
    // The divisor has to be in %rcx before the zero check, and the target is loaded into %rax only
    // afterwards, since the check may call the runtime.
    emit(textOut, "movq %rax, %rcx");
    if (divides) emitDivideByZeroCheck();
    emit(textOut, "movq ", R, ", %rax");
    if (divides) {
      // Division needs the overflow policy too: in a signed 8-bit type, -128 / -1 gives 128, which
      // does not fit.
      emitIntegerDivide(isUnsigned, op == AssignOp::ModAssign, type);
      applyOverflowPolicy(type);
    } else {
      emitPolicedArithmetic(compoundBinaryOp(op), "%rcx", type);
    }
    emit(textOut, "movq %rax, ", R);
    return;
  }
  // The right-hand value and the target's address wait in frame slots: the value may
  // call anything, the policy and zero checks call the runtime.
  const int32_t s = nextSlot++;
  const std::string S = frameSlotOperand(s);
  if (isFloat) {
    // The result takes the target type's float policy, as the binary operator's does.
    const bool policed = overflowDecision(type).action != OverflowAction::None;
    genValue(value);
    // An integer value arrives in %rax and must become a double here, because the slot is read
    // back as one.
    if (!isFloatType(value->type)) emit(textOut, "cvtsi2sdq %rax, %xmm0");
    emit(textOut, "movsd %xmm0, ", S);
    genAddressOf(target);
    if (op == AssignOp::ModAssign) {
      // The remainder comes from the C library; the address waits in a slot.
      const int32_t w = nextSlot++;
      emit(textOut, "movq %rax, ", frameSlotOperand(w));
      // fmod takes the dividend in %xmm0 and the divisor in %xmm1, so the target goes first: 7.5
      // `%=` 2.0 stores 1.5.
      emit(textOut, "movsd (%rax), %xmm0");
      emit(textOut, "movsd ", S, ", %xmm1");
      emitTableCall(textOut, Builtin::Fmod, lastMarkedLine);
      if (policed) applyFloatOverflowPolicy(type);
      emit(textOut, "movq ", frameSlotOperand(w), ", %rax");
      emit(textOut, "movsd %xmm0, (%rax)");
      return;
    }
    // The target goes in %xmm1 because these instructions compute second operand minus (or divided
    // by) the first: 10.0 `-=` 4.0 gives 6.0.
    emit(textOut, "movsd (%rax), %xmm1");
    emit(textOut, "movsd ", S, ", %xmm0");
    switch (op) {
      case AssignOp::AddAssign:
        emit(textOut, "addsd %xmm0, %xmm1");
        break;
      case AssignOp::SubAssign:
        emit(textOut, "subsd %xmm0, %xmm1");
        break;
      case AssignOp::MulAssign:
        emit(textOut, "mulsd %xmm0, %xmm1");
        break;
      default:
        // ModAssign has already returned above. Float division has no zero check: divsd by zero
        // yields an infinity or a NaN.
        emit(textOut, "divsd %xmm0, %xmm1");
        break;
    }
    if (policed) {
      // The policy sequence keeps %rax (a failed check does not return).
      emit(textOut, "movsd %xmm1, %xmm0");
      applyFloatOverflowPolicy(type);
      emit(textOut, "movsd %xmm0, (%rax)");
      return;
    }
    emit(textOut, "movsd %xmm1, (%rax)");
    emit(textOut, "movsd %xmm1, %xmm0");
    return;
  }
  genValue(value);
  emit(textOut, "movq %rax, ", S);
  genCompoundTargetAddress(target);
  const int32_t w = nextSlot++;
  // The address is kept in a slot as well as in %r10, because the checks and policies below may
  // overwrite registers before the result is stored.
  emit(textOut, "movq %rax, ", frameSlotOperand(w));
  emit(textOut, "movq %rax, %r10");
  emit(textOut, "movq (%r10), %rcx");
  emit(textOut, "movq ", S, ", %rdx");
  emit(textOut, "movq %rcx, %rax");
  if (divides) {
    emit(textOut, "movq %rdx, %rcx");
    emitDivideByZeroCheck();
    // The zero check may have called the runtime, so dividend and divisor are both loaded again
    // from their slots.
    emit(textOut, "movq ", frameSlotOperand(w), ", %rax");
    emit(textOut, "movq (%rax), %rax");
    emit(textOut, "movq ", S, ", %rcx");
    emitIntegerDivide(isUnsigned, op == AssignOp::ModAssign, type);
    applyOverflowPolicy(type);
  } else {
    emitPolicedArithmetic(compoundBinaryOp(op), "%rdx", type);
  }
  emit(textOut, "movq ", frameSlotOperand(w), ", %r10");
  emit(textOut, "movq %rax, (%r10)");
}

// Converts the integer target to a double, applies the operator to it and the float value, and
// casts the result back to the target's type. A target held in a register has no address, so it is
// read and written through the register.
template <class Node>
void Codegen::emitFloatCompoundIntoInteger(int32_t op, const Node* target, const Node* value, const Type& type,
                                           const CodegenVar* targetVar) {
  const bool inRegister = targetVar != nullptr && !targetVar->isGlobal && !targetVar->byRef &&
                          slotRegisters.count(targetVar->slot) > 0;
  const std::string S = frameSlotOperand(nextSlot++);
  const std::string W = frameSlotOperand(nextSlot++);
  genValue(value);
  emit(textOut, "movsd %xmm0, ", S);
  if (inRegister) {
    emit(textOut, "movq ", slotRegisters.at(targetVar->slot), ", %rax");
  } else {
    genCompoundTargetAddress(target);
    emit(textOut, "movq %rax, ", W);
    emit(textOut, "movq (%rax), %rax");
  }
  emitIntegerToFloat(type);
  // The target stays in %xmm0 as the left operand and the value goes in %xmm1, which suits both
  // fmod and the two-operand instructions: 9 `-=` 2.5 gives 6.5 before the cast.
  emit(textOut, "movsd ", S, ", %xmm1");
  if (op == AssignOp::ModAssign) {
    emitTableCall(textOut, Builtin::Fmod, lastMarkedLine);
  } else {
    emit(textOut, floatInstructionOf(InstructionSet::X64, compoundBinaryOp(op)), " %xmm1, %xmm0");
  }
  emitFloatToIntegerCast(type);
  if (inRegister) {
    emit(textOut, "movq %rax, ", slotRegisters.at(targetVar->slot));
    return;
  }
  emit(textOut, "movq ", W, ", %r10");
  emit(textOut, "movq %rax, (%r10)");
}

// The object changes hands without a copy, so at most one of the two locals may still release it
// at exit. The caller must pass two different slots.
template <class Node>
void Codegen::emitMoveBetweenLocals(const Node* value, const CodegenVar& target, const CodegenVar& source) {
  // Read before the source's ownership is given up below. If the source did not own the object,
  // the target must not release it either.
  const bool sourceOwned = ownsSlot(source.slot);
  genValue(value);
  storeToVar(target, false);
  releaseOwnedSlot(source.slot);
  if (!sourceOwned && !target.isGlobal && !target.byRef) releaseOwnedSlot(target.slot);
}

// A literal is already a fresh block; any other tuple value is cloned, so the target does not
// share its block with another variable. Without a target the tuple is just left as the result.
template <class Node>
void Codegen::emitTupleRebind(const Node* value, bool isLiteral, const Type& type, const CodegenVar* target) {
  genValue(value);
  if (!isLiteral) {
    emit(textOut, "movq %rax, %rcx");
    emit(textOut, "movq $", num(static_cast<int64_t>(type.elems.size())), ", %rdx");
    emitRuntimeCall(Builtin::TupleClone);
  }
  if (target == nullptr) return;
  // The previous tuple is left to the collector, like every tuple block.
  storeToVar(*target, false);
}

// The old list is freed only after the new one is built and stored, because the elements may read
// it, as in `xs = [xs[1], xs[0]]`.
template <class Literal>
void Codegen::emitListRebind(const Literal* literal, const CodegenVar& target, bool rootList) {
  const int32_t s = nextSlot++;
  loadVarWord(target);
  emit(textOut, "movq %rax, ", frameSlotOperand(s));
  // Element code may allocate while the list is half built; the rooted slot keeps the collector
  // from reclaiming it.
  const int32_t w = rootList ? rootedTemp() : nextSlot++;
  emitListFromLiteral(literal, w);
  storeToVar(target, false);
  // The previous list is freed only by its owner: a global or an owning local.
  if (target.isGlobal || (!target.byRef && ownsSlot(target.slot))) {
    emitFreeUnlessNull(frameSlotOperand(s), "list_free_skip", Builtin::ListFree);
  }
  // The free call may overwrite %rax, so the new list is reloaded as the result.
  emit(textOut, "movq ", frameSlotOperand(w), ", %rax");
}

// The value waits in a slot because computing the target's address may overwrite %xmm0; it is
// reloaded there and remains as the result.
template <class Node>
void Codegen::emitFloatStore(const Node* target, const Node* value) {
  genValue(value);
  if (!isFloatType(value->type)) emit(textOut, "cvtsi2sdq %rax, %xmm0");
  const int32_t s = nextSlot++;
  emit(textOut, "movsd %xmm0, ", frameSlotOperand(s));
  genAddressOf(target);
  emit(textOut, "movsd ", frameSlotOperand(s), ", %xmm0");
  emit(textOut, "movsd %xmm0, (%rax)");
}

// The template bodies live in this source file, so other files can link only against the
// instantiations listed here. A new shared form, or a changed signature, must be entered in this
// list.
#define KVOR_ASSIGNMENT_FORMS(Node, Literal)                                                                   \
  template void Codegen::emitListFromLiteral(const Literal*, int32_t);                                        \
  template void Codegen::emitAtomicAssign(int32_t, const Node*, const Node*, const Type&, bool);              \
  template void Codegen::emitCompoundAssign(int32_t, const Node*, const Node*, const Type&, const CodegenVar*); \
  template void Codegen::emitFloatCompoundIntoInteger(int32_t, const Node*, const Node*, const Type&,           \
                                                      const CodegenVar*);                                       \
  template void Codegen::emitMoveBetweenLocals(const Node*, const CodegenVar&, const CodegenVar&);            \
  template void Codegen::emitTupleRebind(const Node*, bool, const Type&, const CodegenVar*);                  \
  template void Codegen::emitListRebind(const Literal*, const CodegenVar&, bool);                             \
  template void Codegen::emitFloatStore(const Node*, const Node*);
// One set for the syntax tree and one for the HIR, each paired with its own array-literal type.
KVOR_ASSIGNMENT_FORMS(Expr, ArrayLitExpr)
KVOR_ASSIGNMENT_FORMS(HirExpr, HirArrayLit)
#undef KVOR_ASSIGNMENT_FORMS

}  // namespace kvor
