// The HIR expression dispatcher: literals, variable, member and element reads, `this`,
// cell tags, loads at an offset and the assignment expression with its atomic,
// compound, move, clone, block-copy and write-barrier forms. Values end in %rax, or in
// %xmm0 for floats.
#include <string>
#include <vector>

#include "foundation/check.h"
#include "middle/hir_body_facts.h"
#include "middle/null_operands.h"
#include "middle/store_barriers.h"
#include "x64/codegen.h"

namespace kvor {

namespace {

// A range test: it relies on the boxed policies lying together between Heap and Shared in the
// enumeration. genHirAddress compares with the same two ends, so a new policy must be placed with
// both in mind.
bool isBoxedPolicy(int32_t policy) { return policy >= MemoryPolicy::Heap && policy <= MemoryPolicy::Shared; }

// Kinds whose boxed slot holds the object pointer itself.
bool isPointerKind(int32_t kind) {
  return kind == TypeKind::Class || kind == TypeKind::Array || kind == TypeKind::List || kind == TypeKind::Map ||
         kind == TypeKind::Tuple;
}

std::string offsetOperand(int64_t offset, const std::string& reg) { return num(offset) + "(" + reg + ")"; }

// These two overloads let emitMemberRead serve both trees, which keep a fixed array's length in
// different fields.
int64_t arrayLengthOf(const HirMember* m) { return m->arrayLength; }

int64_t arrayLengthOf(const MemberExpr* m) { return m->constValue; }

}  // namespace

// Loads the variable's 64-bit word into %rax as raw bits, a float included; emitVarRead is the
// form that puts floats into %xmm0. %rcx may be overwritten on the way.
void Codegen::loadVarWord(const CodegenVar& var) {
  if (var.isGlobal) {
    if (var.tlsOffset >= 0) {
      emitRuntimeCall(Builtin::TlsBlock);
      emit(textOut, "movq ", offsetOperand(var.tlsOffset, "%rax"), ", %rax");
    } else {
      emit(textOut, "movq ", var.label, "(%rip), %rax");
    }
    return;
  }
  if (var.type.kind == TypeKind::Array) {
    // A fixed array travels as its address.
    if (var.byRef) {
      emit(textOut, "movq ", slotOperand(var.slot), ", %rax");
    } else {
      loadObjectAddress(var);
    }
    return;
  }
  // One more load is needed when the slot holds the address of the value. A boxed pointer kind is
  // left out because its slot already holds the object; a second load would fetch the object's
  // first word.
  if (var.byRef || (isBoxedPolicy(var.policy) && !isPointerKind(var.type.kind))) {
    emit(textOut, "movq ", slotOperand(var.slot), ", %rcx");
    emit(textOut, "movq (%rcx), %rax");
    return;
  }
  emit(textOut, "movq ", slotOperand(var.slot), ", %rax");
}

// Takes the value in %rax, or in %xmm0 for a float, and leaves it in that same register, so it can
// serve as the result of the assignment. A float passes through %rax as bits, which lets one set
// of integer moves store both.
void Codegen::storeToVar(const CodegenVar& var, bool isFloat) {
  if (isFloat) emit(textOut, "movq %xmm0, %rax");
  if (var.isGlobal) {
    if (var.tlsOffset >= 0) {
      // The block's address comes back in %rax, where the value was, so the value waits in a frame
      // slot.
      const int32_t t = nextSlot++;
      emit(textOut, "movq %rax, ", frameSlotOperand(t));
      emitRuntimeCall(Builtin::TlsBlock);
      emit(textOut, "movq ", frameSlotOperand(t), ", %rdx");
      emit(textOut, "movq %rdx, ", offsetOperand(var.tlsOffset, "%rax"));
      emit(textOut, "movq %rdx, %rax");
    } else {
      emit(textOut, "movq %rax, ", var.label, "(%rip)");
    }
  } else if (var.byRef) {
    emit(textOut, "movq ", slotOperand(var.slot), ", %rcx");
    emit(textOut, "movq %rax, (%rcx)");
    if (isGcRefKind(var.type)) {
      // The caller chose the address: the runtime finds what holds it.
      const int32_t t = nextSlot++;
      emit(textOut, "movq %rax, ", frameSlotOperand(t));
      // The address must reach %rdx before %rcx is cleared, since %rcx is its only copy. The zero
      // in %rcx stands for the unknown owner.
      emit(textOut, "movq %rcx, %rdx");
      emit(textOut, "xorl %ecx, %ecx");
      emitRuntimeCall(Builtin::WriteBarrier);
      emit(textOut, "movq ", frameSlotOperand(t), ", %rax");
    }
  } else if (isBoxedPolicy(var.policy) && !isPointerKind(var.type.kind)) {
    emit(textOut, "movq ", slotOperand(var.slot), ", %rcx");
    emit(textOut, "movq %rax, (%rcx)");
  } else {
    emit(textOut, "movq %rax, ", slotOperand(var.slot));
  }
  if (isFloat) emit(textOut, "movq %rax, %xmm0");
}

void Codegen::genHirExpr(const HirExpr* expr) {
  // Nothing is emitted for a null expression, so %rax and %xmm0 keep what they held before.
  if (expr == nullptr) return;
  switch (expr->kind) {
    case HirExprKind::IntLit:
      emit(textOut, "movq $", num(static_cast<const HirIntLit*>(expr)->value), ", %rax");
      return;
    case HirExprKind::FloatLit:
      emitFloatConstant(static_cast<const HirFloatLit*>(expr)->value);
      return;
    case HirExprKind::StringLit:
      emit(textOut, "leaq ", internString(static_cast<const HirStringLit*>(expr)->value), "(%rip), %rax");
      return;
    case HirExprKind::CharLit:
      emit(textOut, "movq $", num(static_cast<const HirCharLit*>(expr)->value), ", %rax");
      return;
    case HirExprKind::BoolLit:
      emit(textOut, static_cast<const HirBoolLit*>(expr)->value ? "movq $1, %rax" : "movq $0, %rax");
      return;
    case HirExprKind::NullLit:
      emit(textOut, "xorl %eax, %eax");
      return;
    case HirExprKind::Var:
      genHirVarRead(static_cast<const HirVar*>(expr));
      return;
    case HirExprKind::Member:
      genHirMemberRead(static_cast<const HirMember*>(expr));
      return;
    case HirExprKind::Index:
      genHirIndexRead(static_cast<const HirIndex*>(expr));
      return;
    case HirExprKind::ArrayLit:
      // A literal has no storage of its own and yields zero here. Places that know the target
      // handle the literal themselves, through genArrayLitStore or genListFromArrayLit.
      emit(textOut, "xorl %eax, %eax");
      return;
    case HirExprKind::TupleLit:
      genTupleLitHir(static_cast<const HirTupleLit*>(expr));
      return;
    case HirExprKind::Call: {
      const auto* call = static_cast<const HirCall*>(expr);
      // A call already folded to a constant becomes an immediate; neither the call nor its
      // arguments are emitted.
      if (call->hasConstValue) {
        emit(textOut, "movq $", num(call->constValue), ", %rax");
      } else {
        genHirCallExpr(call);
      }
      return;
    }
    case HirExprKind::Binary:
      genHirBinary(static_cast<const HirBinary*>(expr));
      return;
    case HirExprKind::Unary:
      genHirUnary(static_cast<const HirUnary*>(expr));
      return;
    case HirExprKind::Assign:
      genHirAssign(static_cast<const HirAssign*>(expr));
      return;
    case HirExprKind::Cast:
      genHirCast(static_cast<const HirCast*>(expr));
      return;
    case HirExprKind::New:
      genHirNew(static_cast<const HirNew*>(expr));
      return;
    case HirExprKind::This: {
      const CodegenVar* self = lookupVar("this");
      emit(textOut, self != nullptr ? "movq " + slotOperand(self->slot) + ", %rax" : "xorl %eax, %eax");
      return;
    }
    case HirExprKind::CellTag: {
      // A null Option reads as None; the lowering tests every other null cell first.
      const HirExpr* cell = static_cast<const HirCellTag*>(expr)->operand.get();
      genHirExpr(cell);
      emitCellTagLoad(cell->type, "", 0, true);
      return;
    }
    case HirExprKind::LoadAt: {
      const auto* load = static_cast<const HirLoadAt*>(expr);
      // No null check is emitted for the load, so the base has to be known as non-null before this
      // node is reached.
      genHirExpr(load->base.get());
      if (isFloatType(expr->type)) {
        emit(textOut, "movsd ", offsetOperand(load->offset, "%rax"), ", %xmm0");
      } else {
        emit(textOut, "movq ", offsetOperand(load->offset, "%rax"), ", %rax");
      }
      return;
    }
    case HirExprKind::OptCtor:
      genHirOptCtor(static_cast<const HirOptCtor*>(expr));
      return;
    case HirExprKind::SpawnExpr:
      genHirSpawnExpr(const_cast<HirSpawnExpr*>(static_cast<const HirSpawnExpr*>(expr)));
      return;
    case HirExprKind::AwaitExpr:
      genHirAwait(static_cast<const HirAwaitExpr*>(expr));
      return;
    case HirExprKind::Lambda:
      genHirLambda(const_cast<HirLambda*>(static_cast<const HirLambda*>(expr)));
      return;
    default:
      // A new expression kind needs a case above before it can reach this generator.
      KVOR_UNREACHABLE("HIR expression kind without x64 code");
  }
}

// Resolves the name in a fixed order: a value bound in the current function, then a variable
// record, then, without a record, a property getter, a field of `this` or a constant. Whatever is
// left reads as zero.
void Codegen::genHirVarRead(const HirVar* v) {
  const bool isFloat = isFloatType(v->type);
  if (currentFunction != nullptr) {
    // A name bound to a value here wins over a variable of the same name: bound to 8, it is
    // emitted as movq $8, %rax with no memory read.
    auto bound = currentFunction->valueArgs.find(v->name);
    if (bound != currentFunction->valueArgs.end()) {
      emit(textOut, "movq $", num(bound->second), ", %rax");
      return;
    }
  }
  const CodegenVar* var = lookupVar(v);
  if (var == nullptr) {
    if (v->isProperty && v->annotation().getter != nullptr) {
      // A property named alone is read on the current object, so a `this` node is made up as the
      // receiver. It lives on the generator's own stack and serves only during the genHirCall
      // below; a static getter gets no receiver.
      HirThis self;
      FunctionDecl* getter = v->annotation().getter;
      genHirCall(getter, {}, getter->isStatic ? nullptr : &self, false);
    } else if (v->isThisField) {
      const CodegenVar* self = lookupVar("this");
      if (self == nullptr) {
        emit(textOut, "xorl %eax, %eax");
        return;
      }
      emit(textOut, "movq ", slotOperand(self->slot), ", %rcx");
      const std::string at = v->fieldOffset > 0 ? num(v->fieldOffset) + "(%rcx)" : "(%rcx)";
      // An array lies inside the object, so its value is its address: at offset 24 this is leaq
      // 24(%rcx), %rax, and at offset 0 just the object pointer.
      if (v->type.kind == TypeKind::Array) {
        emit(textOut, v->fieldOffset > 0 ? "leaq " + at + ", %rax" : "movq %rcx, %rax");
      } else {
        emit(textOut, isFloat ? "movsd " + at + ", %xmm0" : "movq " + at + ", %rax");
      }
    } else if (v->isConst) {
      emit(textOut, "movq $", num(v->annotation().constValue), ", %rax");
    } else {
      emit(textOut, "xorl %eax, %eax");
    }
    return;
  }
  if (v->isConst) {
    emit(textOut, "movq $", num(v->annotation().constValue), ", %rax");
    return;
  }
  emitVarRead(*var, isFloat);
}

// Reads into %xmm0 for a float and %rax otherwise. Arrays are tested before globals, so an array
// yields an address wherever it lives and its words are never loaded as a value.
void Codegen::emitVarRead(const CodegenVar& v, bool isFloat) {
  const CodegenVar* var = &v;
  if (var->type.kind == TypeKind::Array) {
    if (var->byRef) {
      emit(textOut, "movq ", slotOperand(var->slot), ", %rax");
    } else {
      loadObjectAddress(*var);
    }
    return;
  }
  if (var->isGlobal) {
    if (var->tlsOffset >= 0) {
      // The block address returned in %rax is used at once as the base of the load.
      emitRuntimeCall(Builtin::TlsBlock);
      emit(textOut, (isFloat ? "movsd " : "movq "), offsetOperand(var->tlsOffset, "%rax"),
           (isFloat ? ", %xmm0" : ", %rax"));
    } else {
      emit(textOut, (isFloat ? "movsd " : "movq "), var->label, (isFloat ? "(%rip), %xmm0" : "(%rip), %rax"));
    }
    return;
  }
  if (var->byRef) {
    emit(textOut, "movq ", slotOperand(var->slot), ", %rcx");
    emit(textOut, isFloat ? "movsd (%rcx), %xmm0" : "movq (%rcx), %rax");
    return;
  }
  // A list's slot holds the list itself whatever the policy, so it skips this branch and is read
  // by the plain load at the end.
  if (var->type.kind != TypeKind::List && isBoxedPolicy(var->policy)) {
    emit(textOut, "movq ", slotOperand(var->slot), ", %rcx");
    if (isFloat) {
      emit(textOut, "movsd (%rcx), %xmm0");
    } else if (isPointerKind(var->type.kind)) {
      // For these kinds the word from the slot is the value itself; only the others are loaded
      // through it.
      emit(textOut, "movq %rcx, %rax");
    } else {
      emit(textOut, "movq (%rcx), %rax");
    }
    return;
  }
  emit(textOut, (isFloat ? "movsd " : "movq "), slotOperand(var->slot), (isFloat ? ", %xmm0" : ", %rax"));
}

void Codegen::genHirMemberRead(const HirMember* m) { emitMemberRead(m, m->object.get()); }

// The first matching flag decides the form, so the order of the tests matters. Forms that do not
// evaluate the object, such as constants and module variables, stand before those that do, and the
// plain field load is the last resort.
template <class Member, class Node>
void Codegen::emitMemberRead(const Member* m, const Node* object) {
  const bool isFloat = isFloatType(m->type);
  if (m->isProperty && m->getter != nullptr) {
    emitUserCall(m->getter, std::vector<const Node*>{}, m->getter->isStatic ? nullptr : object, false);
  } else if (m->isVariantValue || m->isPayloadVariant) {
    emitVariantValue(m);
  } else if (m->isEnumConst) {
    emit(textOut, "movq $", num(m->constValue), ", %rax");
  } else if (m->isModuleMember) {
    emit(textOut, "xorl %eax, %eax");
  } else if (m->isModuleVar && m->moduleVar != nullptr) {
    auto tls = tlsOffsets.find(m->moduleVar->name);
    if (tls == tlsOffsets.end()) {
      const std::string label = globalLabel(m->moduleVar);
      emit(textOut, isFloat ? "movsd " + label + "(%rip), %xmm0" : "movq " + label + "(%rip), %rax");
    } else {
      emitRuntimeCall(Builtin::TlsBlock);
      emit(textOut, (isFloat ? "movsd " : "movq "), offsetOperand(tls->second, "%rax"),
           (isFloat ? ", %xmm0" : ", %rax"));
    }
  } else if (m->isTaskCancelled) {
    emitRuntimeCall(Builtin::TaskIsCancelled);
  } else if (m->isArrayLength) {
    // The length of a fixed array is known at compile time, so the object is not evaluated at all.
    emit(textOut, "movq $", num(arrayLengthOf(m)), ", %rax");
  } else if (m->isListLength) {
    genValue(object);
    // The check precedes the read of the length, so a null list is reported with the member's name
    // and the operand's type.
    if (!neverNull(object)) emitNullCheck("%rax", nullOperandText(m->member, object->type));
    emitListLength("%rax");
  } else if (m->isMapLength) {
    genValue(object);
    if (!neverNull(object)) emitNullCheck("%rax", nullOperandText(m->member, object->type));
    emit(textOut, "movq %rax, %rcx");
    emitRuntimeCall(Builtin::MapLen);
  } else if (const CellCall* cell = object != nullptr ? cellMember(object->type, m->member) : nullptr) {
    genValue(object);
    emitCellUse(*cell, object->type, m->type);
  } else if (m->type.kind == TypeKind::Array) {
    genValue(object);
    if (!neverNull(object)) emitNullCheck("%rax", nullFieldText(m->member));
    emit(textOut, "movq %rax, %rdx");
    // A fixed array field is part of its object, so the result is an address and nothing is
    // loaded: an offset of 16 gives the object plus 16.
    if (m->fieldOffset > 0) emit(textOut, "addq $", num(m->fieldOffset), ", %rdx");
    emit(textOut, "movq %rdx, %rax");
  } else {
    genFieldOwner(object, m->type);
    // Tested before the load so that a null object is reported with the field's name; it is left
    // out when the object is known to be non-null.
    if (!neverNull(object)) emitNullCheck("%rax", nullFieldText(m->member));
    emit(textOut, "movq %rax, %rdx");
    const int64_t offset = m->fieldOffset < 0 ? 0 : m->fieldOffset;
    emit(textOut, isFloat ? "movsd " + offsetOperand(offset, "%rdx") + ", %xmm0"
                          : "movq " + offsetOperand(offset, "%rdx") + ", %rax");
  }
}

// Instantiated for the other tree, whose calls come from outside this file; genHirMemberRead
// brings in the HirMember form.
template void Codegen::emitMemberRead(const MemberExpr*, const Expr*);

void Codegen::genHirIndexRead(const HirIndex* x) {
  const Type& objectType = x->object->type;
  const bool isFloat = isFloatType(x->type);
  if (objectType.kind == TypeKind::String) {
    // A character is read by the runtime, since genHirIndexAddress forms no element address for a
    // string.
    emitStringCharIndex(x->object.get(), x->index.get());
    return;
  }
  // Passing false keeps the run-time bounds check even for a constant index. On failure %rax
  // already holds zero, which stands as the value.
  if (!genHirIndexAddress(x, false)) return;
  // An element that is itself an array is represented by its address, which is already in %rax; a
  // load would replace it with the first word of the row.
  if (x->type.kind == TypeKind::Array) return;
  emit(textOut, isFloat ? "movsd (%rax), %xmm0" : "movq (%rax), %rax");
}

// Leaves the field's address in %rax for a store that the caller emits next. The object is
// computed once and kept in a frame slot, because the barrier test needs the object as well as the
// field. For a barrier other than ObjectField only the address is produced.
void Codegen::genWriteBarrierAddress(const HirMember* member, int8_t barrier) {
  const int32_t u = nextSlot++;
  const std::string U = frameSlotOperand(u);
  genHirExpr(member->object.get());
  if (!neverNull(member->object.get())) emitNullCheck("%rax", nullFieldText(member->member));
  emit(textOut, "movq %rax, ", U);
  emit(textOut, "movq ", U, ", %rax");
  if (member->fieldOffset > 0) emit(textOut, "addq $", num(member->fieldOffset), ", %rax");
  if (barrier != StoreBarrier::ObjectField) return;
  // The address is held in %r12 because the test overwrites %rax, %rcx and %rdx and may call the
  // runtime; %r12 is preserved across calls by the x64 calling conventions.
  emit(textOut, "movq %rax, %r12");
  emitWriteBarrierTest(U, "%r12");
  emit(textOut, "movq %r12, %rax");
}

// Filters in line so that the runtime is called only when the object is non-null, its old bit is
// set and its REM bit is clear. The test overwrites %rax and %rcx before it reads its operands for
// the call, so fieldOperand must use neither register and objectOperand must not use %rcx; the
// callers pass frame slots or %r12.
void Codegen::emitWriteBarrierTest(const std::string& objectOperand, const std::string& fieldOperand) {
  // The counter gives each emitted test its own label, since the test is repeated in line at every
  // such store.
  const std::string skip = ".Lwb_skip_" + num(writeBarrierCounter++);
  emit(textOut, "movq ", objectOperand, ", %rax");
  emit(textOut, "testq %rax, %rax");
  emit(textOut, "je ", skip);
  // The header word lies 8 bytes before the object. Each bt copies one bit into the carry flag:
  // jnc leaves when the old bit is 0, jc when the REM bit is 1.
  emit(textOut, "movq -8(%rax), %rcx");
  emit(textOut, "bt $", num(int64_t{KVOR_HDR_OLD_BIT}), ", %rcx");
  emit(textOut, "jnc ", skip);
  emit(textOut, "bt $", num(int64_t{KVOR_HDR_REM_BIT}), ", %rcx");
  emit(textOut, "jc ", skip);
  emit(textOut, "movq ", objectOperand, ", %rcx");
  emit(textOut, "movq ", fieldOperand, ", %rdx");
  emitRuntimeCall(Builtin::WriteBarrierSlow);
  emit(textOut, skip, ":");
}

// Finds the object whose memory contains the target, or null when none can be named. For
// o.cells[2] with a fixed array, the element leads to the member and the result is o. When
// ownerIsThis is set, the returned node is the target itself and only signals success: the caller
// must load `this` instead of evaluating it.
const HirExpr* Codegen::storageOwner(const HirExpr* target, bool& ownerIsThis) {
  ownerIsThis = false;
  if (target == nullptr) return nullptr;
  switch (target->kind) {
    case HirExprKind::Member: {
      const auto* m = static_cast<const HirMember*>(target);
      if (m->fieldOffset < 0 || m->isModuleVar || m->isProperty || !isAddressableHir(m)) return nullptr;
      return m->object.get();
    }
    case HirExprKind::Var: {
      const auto* v = static_cast<const HirVar*>(target);
      // A record for the name means a variable rather than a field of `this`, and without a `this`
      // slot there is no object to load.
      if (!v->isThisField || lookupVar(v) != nullptr || lookupVar("this") == nullptr) return nullptr;
      ownerIsThis = true;
      return target;
    }
    case HirExprKind::Index: {
      // An element of a fixed array lies inside whatever holds the array.
      const auto* x = static_cast<const HirIndex*>(target);
      // Only a fixed array stores its elements within its holder; elements of lists and pointers
      // live elsewhere, so the holder is not their owner.
      if (x->isForeachAccess || x->object->type.kind != TypeKind::Array) return nullptr;
      return storageOwner(x->object.get(), ownerIsThis);
    }
    default:
      return nullptr;
  }
}

int8_t Codegen::hirStoreBarrier(const HirExpr* target) {
  // The callback tells which names are by-reference variables: a store through one lands in
  // storage chosen by the caller, not in this frame.
  const StoreTarget where = storeTargetOf(*target, [this](const std::string& name) {
    const CodegenVar* var = lookupVar(name);
    return var != nullptr && var->byRef;
  });
  return storeBarrierFor(where, target->type);
}

// Runs after the word has been stored. addressOperand is read again after the owner has been
// computed, so it must be a frame slot and not a scratch register.
void Codegen::emitBarrierAfterStore(const HirExpr* target, const std::string& addressOperand, int8_t barrier) {
  if (!emitStoreBarrierByAddress(barrier, addressOperand)) return;
  bool viaThis = false;
  const HirExpr* owner = storageOwner(target, viaThis);
  if (owner == nullptr) return;
  const int32_t u = nextSlot++;
  const std::string U = frameSlotOperand(u);
  if (viaThis) {
    emit(textOut, "movq ", slotOperand(lookupVar("this")->slot), ", %rax");
  } else if (!hirExprMayClobber(owner)) {
    // This computes the owner a second time, after the target's address already needed it, and is
    // therefore limited to owners whose evaluation can be repeated.
    genHirExpr(owner);
  } else {
    // The owner cannot be computed again without repeating its effects: the runtime
    // finds the block holding the stored word.
    emitAddressBarrier(addressOperand);
    return;
  }
  emit(textOut, "movq %rax, ", U);
  emitWriteBarrierTest(U, addressOperand);
}

// Returns the frame slot given to the builder. genHirStoreAssign ignores the slot and takes the
// list from %rax.
int32_t Codegen::genListFromArrayLit(const HirArrayLit* literal) {
  const int32_t w = nextSlot++;
  emitListFromLiteral(literal, w);
  return w;
}

void Codegen::genCompoundTargetAddress(const HirExpr* target) {
  if (target->kind == HirExprKind::Member && static_cast<const HirMember*>(target)->fieldOffset >= 0) {
    // A compound assignment stores a number: no barrier.
    genWriteBarrierAddress(static_cast<const HirMember*>(target), StoreBarrier::None);
  } else {
    // Variables and elements have no separate owner to check here, so the general address code
    // serves them.
    genHirAddress(target);
  }
}

// An assignment takes the first form that fits its target: a property setter, an atomic
// target, a compound operator, a struct kept in the frame, a variable's own forms, a
// value kind's forms (tuple, list literal, fixed array), a float, else a plain store.
void Codegen::genHirAssign(const HirAssign* a) {
  const HirExpr* T = a->target.get();
  const HirExpr* V = a->value.get();
  // An assignment without a type of its own takes the target's; all the choices below depend on
  // this type.
  const Type& type = a->type.kind == TypeKind::Unknown ? T->type : a->type;
  const HirVar* tVar = T->kind == HirExprKind::Var ? static_cast<const HirVar*>(T) : nullptr;
  const HirMember* tMember = T->kind == HirExprKind::Member ? static_cast<const HirMember*>(T) : nullptr;
  CodegenVar* tRec = tVar != nullptr ? lookupVar(tVar) : nullptr;

  // A lambda assigned to a variable that it captures calls itself through that name: the
  // captured word receives the closure being built.
  if (tVar != nullptr && V->kind == HirExprKind::Lambda) {
    auto* lambda = const_cast<HirLambda*>(static_cast<const HirLambda*>(V));
    if (lambda->name.empty()) lambda->name = tVar->name;
  }
  // Setters come first because a property has no storage that the later forms could write.
  if (genHirSetterAssign(tVar, tMember, tRec, V)) return;
  // The atomic mark may sit on the node or on the variable's record, and either is enough. This
  // precedes the compound test, so an atomic compound assignment is handled here with its
  // operator.
  if ((tVar != nullptr && (tVar->isAtomic || (tRec != nullptr && tRec->isAtomic))) ||
      (tMember != nullptr && tMember->isAtomicField)) {
    emitAtomicAssign(a->op, T, V, type, false);
    return;
  }
  if (a->op != AssignOp::Assign) {
    emitCompoundAssign(a->op, T, V, type, tRec);
    return;
  }
  if (tVar != nullptr && tRec != nullptr && tRec->frameArea >= 0) {
    // The struct's own blocks receive the value's words.
    genIntoFrameStruct(tRec->type, tRec->frameArea, V);
    return;
  }
  if (tMember != nullptr && genFrameFieldAssign(tMember, V)) return;
  // The shown helpers return true once they have emitted the whole assignment and false before
  // emitting anything. That lets the next form start afresh; a helper that emitted code and then
  // returned false would evaluate the value twice.
  if (tVar != nullptr && genHirVariableAssign(V, tRec, type)) return;
  if (genHirValueKindAssign(a, tVar, tRec, type)) return;
  if (type.kind == TypeKind::Float) {
    emitFloatStore(T, V);
    return;
  }
  genHirStoreAssign(a, tMember, tRec, type);
}

bool Codegen::genHirSetterAssign(const HirVar* tVar, const HirMember* tMember, const CodegenVar* tRec,
                                 const HirExpr* V) {
  // A record with the same name takes precedence: the setter is used only when the name resolves
  // to no variable.
  if (tVar != nullptr && tVar->isProperty && tVar->annotation().setter != nullptr && tRec == nullptr) {
    HirThis self;
    FunctionDecl* setter = tVar->annotation().setter;
    genHirCall(setter, {V}, setter->isStatic ? nullptr : &self, false);
    return true;
  }
  if (tMember != nullptr && tMember->isProperty && tMember->setter != nullptr) {
    genHirCall(tMember->setter, {V}, tMember->setter->isStatic ? nullptr : tMember->object.get(), false);
    return true;
  }
  return false;
}

// A plain assignment to a variable: a move between reference locals, or a value kept in
// a register.
bool Codegen::genHirVariableAssign(const HirExpr* V, CodegenVar* tRec, const Type& type) {
  const HirVar* vVar = V->kind == HirExprKind::Var ? static_cast<const HirVar*>(V) : nullptr;
  CodegenVar* vRec = vVar != nullptr ? lookupVar(vVar) : nullptr;
  // Assigning a local to itself is excluded, since a move would give up the object it is meant to
  // keep. Globals and by-reference sources are excluded because their storage does not belong to
  // this function.
  if (vRec != nullptr && tRec != nullptr && isReferenceLocal(*vRec) && isReferenceLocal(*tRec) &&
      vRec->slot != tRec->slot && !vRec->isGlobal && !vRec->byRef && !isStructType(type)) {
    // Move form: the object passes to the target, which releases it once. A struct is
    // a value: the target receives a copy (the plain store).
    emitMoveBetweenLocals(V, *tRec, *vRec);
    return true;
  }
  const bool tIsPlainLocal = tRec != nullptr && !tRec->isGlobal && !tRec->byRef;
  // Such a variable lives in its register, so the address path would write a frame slot that later
  // reads do not use. %rax still holds the value afterwards as the assignment's result.
  if (tIsPlainLocal && type.kind != TypeKind::Float && !isStructType(type) && slotRegisters.count(tRec->slot) > 0) {
    genHirExpr(V);
    emit(textOut, "movq %rax, ", slotRegisters.at(tRec->slot));
    return true;
  }
  return false;
}

// Tuples and list literals rebound to a variable, and fixed arrays, whose elements are
// copied into the target's storage.
bool Codegen::genHirValueKindAssign(const HirAssign* a, const HirVar* tVar, CodegenVar* tRec, const Type& type) {
  const HirExpr* T = a->target.get();
  const HirExpr* V = a->value.get();
  const int32_t K = type.kind;
  if (K == TypeKind::Tuple && tVar != nullptr) {
    emitTupleRebind(V, V->kind == HirExprKind::TupleLit, type, tRec);
    return true;
  }
  if (K == TypeKind::List && V->kind == HirExprKind::ArrayLit && tVar != nullptr) {
    if (tRec == nullptr) {
      genHirExpr(V);
    } else {
      emitListRebind(static_cast<const HirArrayLit*>(V), *tRec, false);
    }
    return true;
  }
  if (K != TypeKind::Array) return false;
  const bool betweenVariables =
      tVar != nullptr && V->kind == HirExprKind::Var && tRec != nullptr &&
      lookupVar(static_cast<const HirVar*>(V)) != nullptr;
  // An array without a size has no words to copy and is left to the later forms, unless both sides
  // are known variables.
  if (!betweenVariables && typeSize(type) <= 0) return false;
  const int32_t s = nextSlot;
  // Two neighbouring slots are reserved: s for the source address and s + 1 for the target
  // address. The source is parked first, since computing the target may overwrite the registers.
  nextSlot += 2;
  if (betweenVariables) {
    genHirAddress(V);
  } else {
    genHirExpr(V);
  }
  emit(textOut, "movq %rax, ", frameSlotOperand(s));
  genHirAddress(T);
  emit(textOut, "movq %rax, ", frameSlotOperand(s + 1));
  // The size is rounded up to whole 8-byte words: 20 bytes give (20 + 7) / 8 = 3 words, and 24
  // bytes give 3 as well.
  emitWordCopy(frameSlotOperand(s), frameSlotOperand(s + 1), (typeSize(type) + 7) / 8);
  // The word copy alone would leave struct elements shared with the source. The callback reloads
  // the target's base address into %rax whenever the element copies ask for it.
  genStructElementCopies(type, [this, s]() { emit(textOut, "movq ", frameSlotOperand(s + 1), ", %rax"); }, {}, true);
  if (betweenVariables) return true;
  // The barrier overwrites %rax, so the target's address is loaded again below as the value of the
  // assignment.
  emitBarrierAfterStore(T, frameSlotOperand(s + 1), a->barrier);
  emit(textOut, "movq ", frameSlotOperand(s + 1), ", %rax");
  return true;
}

// The plain store; the value waits in a rooted slot while the target is computed. A
// struct stored anywhere is a copy of its own.
void Codegen::genHirStoreAssign(const HirAssign* a, const HirMember* tMember, CodegenVar* tRec, const Type& type) {
  const HirExpr* T = a->target.get();
  const HirExpr* V = a->value.get();
  const int32_t K = type.kind;
  const bool tIsPlainLocal = tRec != nullptr && !tRec->isGlobal && !tRec->byRef;
  // A local that takes a value it does not own stops releasing anything at exit.
  auto dropTargetOwnership = [&]() {
    if (tIsPlainLocal && (K == TypeKind::List || K == TypeKind::Map || K == TypeKind::Tuple || K == TypeKind::Class) &&
        !isFreshHirValue(V)) {
      releaseOwnedSlot(tRec->slot);
    }
  };
  // Computing the target may make calls and trigger a collection, so a reference must be visible
  // to the collector while it waits.
  const int32_t s = isGcRefKind(V->type) ? rootedTemp() : nextSlot++;
  if (K == TypeKind::List && V->kind == HirExprKind::ArrayLit) {
    genListFromArrayLit(static_cast<const HirArrayLit*>(V));
  } else {
    genHirExpr(V);
  }
  // The copy is made before the value is parked, so the slot and then the target receive the new
  // struct and later changes to the source do not show through.
  if (isStructType(type)) genStructCopy(type);
  emit(textOut, "movq %rax, ", frameSlotOperand(s));
  if (tMember != nullptr && tMember->fieldOffset >= 0 && !tMember->isModuleVar) {
    // On this path the barrier test runs before the store, as part of forming the address; the
    // other path stores first and runs its barrier on the saved address.
    genWriteBarrierAddress(tMember, a->barrier);
  } else {
    genHirAddress(T);
    if (isGcRefKind(type)) {
      // A reference stored inside an object (a field of `this` named alone, an element
      // of an array field) is remembered like a field store.
      const int32_t w = nextSlot++;
      // The address needs a slot of its own because the barrier reads it after %rax has been
      // overwritten by the owner or by a runtime call.
      emit(textOut, "movq %rax, ", frameSlotOperand(w));
      emit(textOut, "movq ", frameSlotOperand(s), ", %rdx");
      emit(textOut, "movq %rdx, (%rax)");
      emitBarrierAfterStore(T, frameSlotOperand(w), a->barrier);
      // The barrier may have changed %rax, so the stored value is loaded again as the result of
      // the assignment.
      emit(textOut, "movq ", frameSlotOperand(s), ", %rax");
      dropTargetOwnership();
      return;
    }
  }
  emit(textOut, "movq ", frameSlotOperand(s), ", %rdx");
  emit(textOut, "movq %rdx, (%rax)");
  // The stored value replaces the address in %rax, so that in a = b = 5 the outer assignment
  // receives 5.
  emit(textOut, "movq %rdx, %rax");
  dropTargetOwnership();
}

}  // namespace kvor
