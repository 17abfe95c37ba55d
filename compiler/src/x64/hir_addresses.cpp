// Addresses of assignable HIR expressions, array-literal stores, and for both generators
// checked list element addresses, the conditional jumps on a value and string
// character reads.
// Every list element is one 8-byte slot of the runtime's list, whatever its type.
#include <algorithm>
#include <string>

#include "middle/null_operands.h"
#include "x64/codegen.h"

namespace kvor {

// A zero value takes the jump, so false and a null reference both go to label; any other value
// falls through to the code emitted next.
void Codegen::genHirJumpIfFalse(const HirExpr* expr, const std::string& label) {
  emitJumpOnValue(expr, label, false);
}

void Codegen::genHirJumpIfTrue(const HirExpr* expr, const std::string& label) { emitJumpOnValue(expr, label, true); }

// Shared by both jump forms: the value is computed into %rax and tested against itself, which sets
// the zero flag exactly when all 64 bits are zero. With whenTrue the jump is taken on non-zero,
// otherwise on zero.
template <class Node>
void Codegen::emitJumpOnValue(const Node* expr, const std::string& label, bool whenTrue) {
  genValue(expr);
  emit(textOut, "testq %rax, %rax");
  emit(textOut, (whenTrue ? "jne " : "je "), label);
}

// The text waits on the stack while the index is computed, because that code may make calls and
// overwrite every scratch register. The runtime then receives the text in %rcx and the index in
// %rdx and leaves the character in %rax; no range test is emitted here.
template <class Node>
void Codegen::emitStringCharIndex(const Node* text, const Node* index) {
  emit(textOut, "subq $16, %rsp");
  genValue(text);
  emit(textOut, "movq %rax, (%rsp)");
  genValue(index);
  emit(textOut, "movq %rax, %rdx");
  emit(textOut, "movq (%rsp), %rcx");
  // Released only after %rcx has been loaded from it; the size has to match the subq above.
  emitDropStackTemps(16, {0});
  emitRuntimeCall(Builtin::StrCharIndex);
}

// The templates are defined in this source file, so the forms used from other files have to be
// instantiated by name. The HirExpr form of the jump already comes into being through the two
// functions above.
template void Codegen::emitJumpOnValue(const Expr*, const std::string&, bool);
template void Codegen::emitStringCharIndex(const Expr*, const Expr*);
template void Codegen::emitStringCharIndex(const HirExpr*, const HirExpr*);

// Tells whether the expression has storage that can be passed on by address. For false,
// genHirInArgumentAddress makes a temporary and storageOwner reports no owner.
bool Codegen::isAddressableHir(const HirExpr* expr) {
  if (expr == nullptr) return false;
  switch (expr->kind) {
    case HirExprKind::Index:
      return true;
    case HirExprKind::Var: {
      const auto* v = static_cast<const HirVar*>(expr);
      // A property is reached through its accessors and a constant is emitted as an immediate, so
      // neither has a location to point at.
      if (v->isProperty || v->isConst) return false;
      const CodegenVar* rec = lookupVar(v);
      // A variable held in a register has no address of its own.
      return rec == nullptr || rec->isGlobal || rec->byRef || slotRegisters.count(rec->slot) == 0;
    }
    case HirExprKind::Member: {
      const auto* m = static_cast<const HirMember*>(expr);
      // The flagged members are computed, folded or read by other means than a field load, and a
      // negative offset means no place in the object. A module variable is refused too, so as an
      // `in` argument it travels as a copy.
      return !(m->isProperty || m->isEnumConst || m->isArrayLength || m->isListLength || m->isMapLength ||
               m->isTaskCancelled || m->isResultOk || m->isResultErr || m->isOptionSome || m->isOptionNone ||
               m->isResultValue || m->isResultError || m->isOptionValue || m->isModuleMember || m->isModuleVar ||
               m->isVariantValue || m->isPayloadVariant || m->fieldOffset < 0);
    }
    default:
      return false;
  }
}

// Leaves the address in %rax, or zero where the expression has none. Member objects, indexes and
// thread-local blocks may need calls, so a caller must keep its own values in frame or stack slots
// across this.
void Codegen::genHirAddress(const HirExpr* expr) {
  if (expr == nullptr) {
    emit(textOut, "xorl %eax, %eax");
    return;
  }
  switch (expr->kind) {
    case HirExprKind::Var: {
      const auto* v = static_cast<const HirVar*>(expr);
      const CodegenVar* rec = lookupVar(v);
      if (rec == nullptr) {
        // A name without a record may be a field of `this`: with offset 16, the object pointer is
        // loaded from its slot and 16 is added.
        const CodegenVar* self = v->isThisField ? lookupVar("this") : nullptr;
        if (self == nullptr) {
          emit(textOut, "xorl %eax, %eax");
          return;
        }
        emit(textOut, "movq ", slotOperand(self->slot), ", %rax");
        if (v->fieldOffset != 0) emit(textOut, "addq $", num(v->fieldOffset), ", %rax");
        return;
      }
      if (rec->byRef) {
        // The slot already holds the address of the caller's storage, so it is loaded; a leaq
        // would give the address of the slot instead.
        emit(textOut, "movq ", slotOperand(rec->slot), ", %rax");
      } else if (rec->isGlobal && rec->tlsOffset < 0) {
        emit(textOut, "leaq ", rec->label, "(%rip), %rax");
      } else if (rec->isGlobal) {
        // A tlsOffset of zero or more marks a thread-local global: its address is the current
        // thread's block plus that offset, and has to be asked for at run time.
        emitRuntimeCall(Builtin::TlsBlock);
        if (rec->tlsOffset != 0) emit(textOut, "addq $", num(rec->tlsOffset), ", %rax");
      } else if (rec->type.kind == TypeKind::Array &&
                 (rec->policy >= MemoryPolicy::Heap && rec->policy <= MemoryPolicy::Shared)) {
        // The slot holds the array's address.
        emit(textOut, "movq ", slotOperand(rec->slot), ", %rax");
      } else if (rec->type.kind != TypeKind::List && rec->policy >= MemoryPolicy::Heap &&
                 rec->policy <= MemoryPolicy::Shared) {
        emit(textOut, "movq ", slotOperand(rec->slot), ", %rax");
      } else {
        // The storage of the variable itself (a list variable's slot holds the list).
        emit(textOut, "leaq ", frameSlotOperand(rec->slot), ", %rax");
      }
      return;
    }
    case HirExprKind::Member: {
      const auto* m = static_cast<const HirMember*>(expr);
      if (m->isModuleVar && m->moduleVar != nullptr) {
        auto tls = tlsOffsets.find(m->moduleVar->name);
        if (tls == tlsOffsets.end()) {
          emit(textOut, "leaq ", globalLabel(m->moduleVar), "(%rip), %rax");
        } else {
          emitRuntimeCall(Builtin::TlsBlock);
          if (tls->second != 0) emit(textOut, "addq $", num(tls->second), ", %rax");
        }
        return;
      }
      if (m->isModuleMember) {
        emit(textOut, "xorl %eax, %eax");
        return;
      }
      genHirExpr(m->object.get());
      // The check must come before the offset is added: null plus 8 is no longer zero and would
      // pass as an address.
      if (!neverNull(m->object.get())) emitNullCheck("%rax", nullFieldText(m->member));
      if (m->fieldOffset > 0) emit(textOut, "addq $", num(m->fieldOffset), ", %rax");
      return;
    }
    case HirExprKind::Index: {
      genHirIndexAddress(static_cast<const HirIndex*>(expr), true);
      return;
    }
    default:
      emit(textOut, "xorl %eax, %eax");
      return;
  }
}

void Codegen::genListElemAddr(const HirExpr* list, const HirExpr* index) { emitListElementAddress(list, index); }

void Codegen::genListElementAddress(const Expr* list, const Expr* index) { emitListElementAddress(list, index); }

template <class Node>
void Codegen::emitListElementAddress(const Node* list, const Node* index) {
  // In bounds (one unsigned test: a negative index is out too) the address is formed in
  // line from the list record; out of bounds, or on a null list (length 0), the runtime's
  // check reports the index and ends the program.
  emit(textOut, "subq $16, %rsp");
  // The list is parked at (%rsp) because computing the index may overwrite any scratch register.
  genValue(list);
  emit(textOut, "movq %rax, (%rsp)");
  genValue(index);
  const std::string outside = newLabel("list_outside");
  const std::string inside = newLabel("list_inside");
  emit(textOut, "movq (%rsp), %rdx");
  if (!neverNull(list)) emitNullCheck("%rdx", nullOperandText("índice", list->type));
  emit(textOut, "cmpq (%rdx), %rax");
  emit(textOut, "jb ", inside);
  emit(textOut, outside, ":");
  emit(textOut, "movq %rax, 8(%rsp)");
  emit(textOut, "movq %rax, %rcx");
  // Third argument, after the index in %rcx and the list still in %rdx: the source line to report,
  // with a negative line passed as 0.
  emit(textOut, "movq $", num(std::max<int32_t>(lastMarkedLine, 0)), ", %r8");
  emitRuntimeCall(Builtin::ListCheck);
  // Back only when the list grew meanwhile (another task): the index is in bounds now.
  emit(textOut, "movq (%rsp), %rdx");
  // Both registers are restored to what the fast path holds at the jump, since the two paths meet
  // at the label below.
  emit(textOut, "movq 8(%rsp), %rax");
  emit(textOut, inside, ":");
  // The word at offset 16 of the record points to the slots; index 3 gives that pointer plus 24.
  emit(textOut, "movq 16(%rdx), %rdx");
  emit(textOut, "leaq (%rdx,%rax,8), %rax");
  emitDropStackTemps(16, {0});
}

// Stores the literal's elements one after another, starting offset bytes into the variable's
// storage. A nested literal recurses with its row's own start: with 8-byte integers in rows of
// three, e is 24 for the outer literal, so the rows start at 0 and 24.
void Codegen::genArrayLitStore(const CodegenVar& var, const Type& arrayType, const HirArrayLit* literal,
                               int64_t offset) {
  const Type elemType = arrayType.elem ? *arrayType.elem : Type(TypeKind::Int, 64);
  const int64_t e = typeSize(elemType);
  // Emitted anew for each stored element, since computing the next element may overwrite any
  // register that held the base.
  auto baseAddress = [&]() {
    if (var.byRef) {
      emit(textOut, "movq ", slotOperand(var.slot), ", %rax");
    } else {
      loadObjectAddress(var);
    }
  };
  for (const auto& element : literal->elements) {
    if (element->kind == HirExprKind::ArrayLit) {
      genArrayLitStore(var, elemType, static_cast<const HirArrayLit*>(element.get()), offset);
    } else if (element->type.kind == TypeKind::Float) {
      genHirExpr(element.get());
      baseAddress();
      emit(textOut, "movq %rax, %r10");
      if (offset != 0) emit(textOut, "addq $", num(offset), ", %r10");
      emit(textOut, "movsd %xmm0, (%r10)");
    } else {
      genHirExpr(element.get());
      // An integer given for a float array is converted while it is still in %rax, which
      // baseAddress overwrites.
      if (elemType.kind == TypeKind::Float) emit(textOut, "cvtsi2sdq %rax, %xmm0");
      if (elemType.kind == TypeKind::Float) {
        baseAddress();
        emit(textOut, "movq %rax, %r10");
        if (offset != 0) emit(textOut, "addq $", num(offset), ", %r10");
        emit(textOut, "movsd %xmm0, (%r10)");
      } else {
        emit(textOut, "movq %rax, %rdx");
        // A global's address is taken without a call, so %rdx survives.
        baseAddress();
        emit(textOut, "movq %rax, %r10");
        if (offset != 0) emit(textOut, "addq $", num(offset), ", %r10");
        emit(textOut, "movq %rdx, (%r10)");
      }
    }
    offset += e;
  }
}

// Leaves the element's address in %rax and returns true; for an object kind without element
// addresses it leaves zero and returns false, so that genHirIndexRead does not load through it.
bool Codegen::genHirIndexAddress(const HirIndex* x, bool elideConstInRangeCheck) {
  const Type& objectType = x->object->type;
  if (x->isForeachAccess || objectType.kind == TypeKind::Ptr) {
    const int64_t s = typeSize(x->type);
    emit(textOut, "subq $16, %rsp");
    genHirExpr(x->object.get());
    emit(textOut, "movq %rax, (%rsp)");
    genHirExpr(x->index.get());
    emit(textOut, "movq %rax, %rcx");
    emit(textOut, "movq (%rsp), %rax");
    // The index is scaled by the element size: with 8-byte elements, index 2 adds 16.
    emit(textOut, "imulq $", num(s), ", %rcx, %rcx");
    emit(textOut, "addq %rcx, %rax");
    emitDropStackTemps(16, {0});
  } else if (objectType.kind == TypeKind::List) {
    genListElemAddr(x->object.get(), x->index.get());
  } else if (objectType.kind == TypeKind::Array) {
    const int64_t s = objectType.elem ? typeSize(*objectType.elem) : 8;
    genHirAddress(x->object.get());
    emit(textOut, "subq $16, %rsp");
    emit(textOut, "movq %rax, (%rsp)");
    genHirExpr(x->index.get());
    // With a count of 4, a constant index 2 needs no run-time test when elision is allowed.
    // genHirIndexRead passes false and so keeps the test.
    if (!elideConstInRangeCheck || !isConstIndexInRange(x->index.get(), objectType.count)) {
      emitBoundsCheck(objectType.count);
    }
    emit(textOut, "imulq $", num(s), ", %rax, %rax");
    emit(textOut, "addq (%rsp), %rax");
    emitDropStackTemps(16, {0});
  } else {
    emit(textOut, "xorl %eax, %eax");
    return false;
  }
  return true;
}

void Codegen::genHirInArgumentAddress(const HirExpr* arg, const Type& paramType) {
  // An integer passed for a float parameter is converted into a temporary.
  const bool converts = paramType.kind == TypeKind::Float && arg->type.kind != TypeKind::Float;
  if (isAddressableHir(arg) && !converts) {
    genHirAddress(arg);
    return;
  }
  // A struct result passed `in` goes into a temporary area of the frame, which lives
  // longer than the call.
  if (!isStructType(paramType) || !genResultIntoTemporary(arg)) genHirExpr(arg);
  emitInArgumentTemporary(arg->type, paramType);
}

// Expects the value in %rax, or in %xmm0 for a float, stores it in a new frame slot and leaves
// that slot's address in %rax.
void Codegen::emitInArgumentTemporary(const Type& valueType, const Type& paramType) {
  const bool toFloat = paramType.kind == TypeKind::Float;
  if (toFloat && valueType.kind != TypeKind::Float) emit(textOut, "cvtsi2sdq %rax, %xmm0");
  // A garbage-collected reference takes a rooted slot, because a collection may run while the call
  // is using it.
  const int32_t s = isGcRefKind(valueType) ? rootedTemp() : nextSlot++;
  emit(textOut, (toFloat || valueType.kind == TypeKind::Float ? "movsd %xmm0, " : "movq %rax, "), frameSlotOperand(s));
  emit(textOut, "leaq ", frameSlotOperand(s), ", %rax");
}

}  // namespace kvor
