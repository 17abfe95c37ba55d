// Addresses of assignable syntax-tree expressions, checked element addresses of lists
// and fixed arrays, array-literal stores and array copies, the conditional jumps on a
// value, and the write barrier after a reference store into an object's storage.
//
// The address of a variable is the word that holds it: a list, map, tuple or object
// variable of an allocated policy is rebound by a store (its slot holds the pointer);
// a boxed scalar's slot holds the box; a fixed array's storage is its elements.
#include <string>

#include "middle/null_operands.h"
#include "middle/store_barriers.h"
#include "x64/codegen.h"

namespace kvor {

namespace {

bool isBoxedPolicy(int32_t policy) { return policy >= MemoryPolicy::Heap && policy <= MemoryPolicy::Shared; }

bool holdsPointer(int32_t kind) {
  return kind == TypeKind::Class || kind == TypeKind::List || kind == TypeKind::Map || kind == TypeKind::Tuple;
}

}  // namespace

void Codegen::genJumpIfFalse(const Expr* expr, const std::string& label) { emitJumpOnValue(expr, label, false); }

void Codegen::genJumpIfTrue(const Expr* expr, const std::string& label) { emitJumpOnValue(expr, label, true); }

bool Codegen::isAddressableExpr(const Expr* expr) {
  if (expr == nullptr) return false;
  switch (expr->kind) {
    case ExprKind::Index:
      return true;
    case ExprKind::Ident: {
      const auto* id = static_cast<const IdentExpr*>(expr);
      if (id->isProperty || id->binding.kind == BindingKind::Constant) return false;
      const CodegenVar* var = lookupVar(id);
      if (var == nullptr) return id->binding.kind == BindingKind::Field;
      // A parameter held in a register has no address of its own.
      return var->isGlobal || var->byRef || slotRegisters.count(var->slot) == 0;
    }
    case ExprKind::Member: {
      const auto* m = static_cast<const MemberExpr*>(expr);
      return !(m->isProperty || m->isEnumConst || m->isArrayLength || m->isListLength || m->isMapLength ||
               m->isTaskCancelled || m->isResultOk || m->isResultErr || m->isOptionSome || m->isOptionNone ||
               m->isResultValue || m->isResultError || m->isOptionValue || m->isModuleMember ||
               m->isVariantValue || m->isPayloadVariant || m->isFunctionRef ||
               (m->fieldOffset < 0 && !m->isModuleVar));
    }
    default:
      return false;
  }
}

void Codegen::genLValueAddress(const Expr* expr) {
  if (expr == nullptr) {
    emit(textOut, "xorl %eax, %eax");
    return;
  }
  switch (expr->kind) {
    case ExprKind::Ident: {
      const auto* id = static_cast<const IdentExpr*>(expr);
      const CodegenVar* var = lookupVar(id);
      if (var == nullptr) {
        const CodegenVar* self = id->binding.kind == BindingKind::Field ? lookupVar("this") : nullptr;
        if (self == nullptr) {
          emit(textOut, "xorl %eax, %eax");
          return;
        }
        emit(textOut, "movq ", slotOperand(self->slot), ", %rax");
        if (id->binding.index != 0) emit(textOut, "addq $", num(id->binding.index), ", %rax");
        return;
      }
      if (var->byRef) {
        emit(textOut, "movq ", slotOperand(var->slot), ", %rax");
      } else if (var->isGlobal && var->tlsOffset < 0) {
        emit(textOut, "leaq ", var->label, "(%rip), %rax");
      } else if (var->isGlobal) {
        emitRuntimeCall(Builtin::TlsBlock);
        if (var->tlsOffset != 0) emit(textOut, "addq $", num(var->tlsOffset), ", %rax");
      } else if (isBoxedPolicy(var->policy) && !holdsPointer(var->type.kind)) {
        // The slot holds a boxed scalar's block, or a fixed array's elements.
        emit(textOut, "movq ", slotOperand(var->slot), ", %rax");
      } else {
        emit(textOut, "leaq ", frameSlotOperand(var->slot), ", %rax");
      }
      return;
    }
    case ExprKind::Member: {
      const auto* m = static_cast<const MemberExpr*>(expr);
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
      if (!isAddressableExpr(m)) {
        emit(textOut, "xorl %eax, %eax");
        return;
      }
      ThisExpr self;
      genExpr(m->object ? m->object.get() : &self);
      if (!neverNull(m->object.get())) emitNullCheck("%rax", nullFieldText(m->member));
      if (m->fieldOffset > 0) emit(textOut, "addq $", num(m->fieldOffset), ", %rax");
      return;
    }
    case ExprKind::Index:
      genIndexAddress(static_cast<const IndexExpr*>(expr));
      return;
    default:
      emit(textOut, "xorl %eax, %eax");
      return;
  }
}

bool Codegen::genIndexAddress(const IndexExpr* x) {
  const Type& objectType = x->object->type;
  if (objectType.kind == TypeKind::List) {
    genListElementAddress(x->object.get(), x->index.get());
    return true;
  }
  if (objectType.kind != TypeKind::Array && objectType.kind != TypeKind::Ptr) {
    emit(textOut, "xorl %eax, %eax");
    return false;
  }
  // The value of an array expression is the address of its elements.
  genExpr(x->object.get());
  emit(textOut, "subq $16, %rsp");
  emit(textOut, "movq %rax, (%rsp)");
  genExpr(x->index.get());
  int64_t size = typeSize(x->type);
  if (objectType.kind == TypeKind::Array) {
    emitBoundsCheck(objectType.count);
    size = objectType.elem ? typeSize(*objectType.elem) : 8;
  }
  emitImmediateOp("imulq", size, "%rax");
  emit(textOut, "addq (%rsp), %rax");
  emitDropStackTemps(16, {0});
  return true;
}

void Codegen::genInArgumentAddress(const Expr* arg, const Type& paramType) {
  // An integer passed for a float parameter is converted into a temporary.
  const bool converts = paramType.kind == TypeKind::Float && arg->type.kind != TypeKind::Float;
  if (isAddressableExpr(arg) && !converts) {
    genLValueAddress(arg);
    return;
  }
  // A struct result passed `in` goes into a temporary area of the frame, which lives
  // longer than the call.
  if (!isStructType(paramType) || !genResultIntoTemporary(arg)) genExpr(arg);
  emitInArgumentTemporary(arg->type, paramType);
}

void Codegen::storeArrayLiteral(const CodegenVar& var, const Type& arrayType, const ArrayLitExpr* literal,
                                int64_t offset) {
  const Type elemType = arrayType.elem ? *arrayType.elem : Type(TypeKind::Int, 64);
  const int64_t e = typeSize(elemType);
  for (const auto& element : literal->elements) {
    if (element->kind == ExprKind::ArrayLit) {
      storeArrayLiteral(var, elemType, static_cast<const ArrayLitExpr*>(element.get()), offset);
      offset += e;
      continue;
    }
    genStoredValue(element.get());
    const bool isFloat = elemType.kind == TypeKind::Float;
    if (isFloat && element->type.kind != TypeKind::Float) emit(textOut, "cvtsi2sdq %rax, %xmm0");
    if (!isFloat) emit(textOut, "movq %rax, %rdx");
    // The address is taken again after every element: element code may call anything.
    if (var.byRef) {
      emit(textOut, "movq ", slotOperand(var.slot), ", %rax");
    } else {
      loadObjectAddress(var);
    }
    emit(textOut, "movq %rax, %r10");
    if (offset != 0) emit(textOut, "addq $", num(offset), ", %r10");
    emit(textOut, isFloat ? "movsd %xmm0, (%r10)" : "movq %rdx, (%r10)");
    offset += e;
  }
}

void Codegen::copyArrayInto(const Type& arrayType, const Expr* target) {
  const int64_t words = (typeSize(arrayType) + 7) / 8;
  const int32_t s = nextSlot;
  nextSlot += 2;
  emit(textOut, "movq %rax, ", frameSlotOperand(s));
  genLValueAddress(target);
  emit(textOut, "movq %rax, ", frameSlotOperand(s + 1));
  emitWordCopy(frameSlotOperand(s), frameSlotOperand(s + 1), words);
  // Struct elements are values: the target holds copies of its own.
  genStructElementCopies(arrayType, [this, s]() { emit(textOut, "movq ", frameSlotOperand(s + 1), ", %rax"); }, {},
                         true);
  if (arrayType.elem && isGcRefKind(*arrayType.elem)) emitAstBarrierAfterStore(target, frameSlotOperand(s + 1));
  emit(textOut, "movq ", frameSlotOperand(s + 1), ", %rax");
}

bool Codegen::astStorageOwner(const Expr* target, const Expr*& owner, bool& ownerIsThis) {
  owner = nullptr;
  ownerIsThis = false;
  if (target == nullptr) return false;
  switch (target->kind) {
    case ExprKind::Member: {
      const auto* m = static_cast<const MemberExpr*>(target);
      if (m->isModuleVar || !isAddressableExpr(m)) return false;
      owner = m->object.get();
      ownerIsThis = owner == nullptr;
      return ownerIsThis ? lookupVar("this") != nullptr : true;
    }
    case ExprKind::Ident: {
      // A field of `this` named alone.
      const auto* id = static_cast<const IdentExpr*>(target);
      if (id->binding.kind != BindingKind::Field || lookupVar(id) != nullptr) return false;
      ownerIsThis = true;
      return lookupVar("this") != nullptr;
    }
    case ExprKind::Index: {
      // An element of a fixed array lies inside whatever holds the array.
      const auto* x = static_cast<const IndexExpr*>(target);
      if (x->object->type.kind != TypeKind::Array) return false;
      return astStorageOwner(x->object.get(), owner, ownerIsThis);
    }
    default:
      return false;
  }
}

StoreTarget Codegen::astStoreTarget(const Expr* target) {
  switch (target->kind) {
    case ExprKind::Ident: {
      const auto* id = static_cast<const IdentExpr*>(target);
      const CodegenVar* var = lookupVar(id);
      if (var == nullptr) return id->binding.kind == BindingKind::Field ? StoreTarget::ObjectField : StoreTarget::Other;
      if (var->isGlobal) return StoreTarget::Global;
      return var->byRef ? StoreTarget::RefParam : StoreTarget::Local;
    }
    case ExprKind::Member:
      return static_cast<const MemberExpr*>(target)->isModuleVar ? StoreTarget::Global : StoreTarget::ObjectField;
    case ExprKind::Index: {
      const auto* x = static_cast<const IndexExpr*>(target);
      const int32_t holder = x->object->type.kind;
      if (holder == TypeKind::List) return StoreTarget::ListItem;
      if (holder == TypeKind::Map) return StoreTarget::MapSlot;
      if (holder != TypeKind::Array) return StoreTarget::Local;
      const StoreTarget array = astStoreTarget(x->object.get());
      return array == StoreTarget::ListItem || array == StoreTarget::MapSlot ? StoreTarget::Other : array;
    }
    default:
      return StoreTarget::Other;
  }
}

void Codegen::emitAstBarrierAfterStore(const Expr* target, const std::string& addressOperand) {
  if (!emitStoreBarrierByAddress(storeBarrierFor(astStoreTarget(target), target->type), addressOperand)) return;
  const Expr* owner = nullptr;
  bool viaThis = false;
  if (!astStorageOwner(target, owner, viaThis)) return;
  if (viaThis) {
    emit(textOut, "movq ", slotOperand(lookupVar("this")->slot), ", %rax");
  } else if (!astExprMayClobber(owner)) {
    genExpr(owner);
  } else {
    // The owner cannot be computed again without repeating its effects: the runtime
    // finds the block holding the stored word.
    emitAddressBarrier(addressOperand);
    return;
  }
  const int32_t u = nextSlot++;
  emit(textOut, "movq %rax, ", frameSlotOperand(u));
  emitWriteBarrierTest(frameSlotOperand(u), addressOperand);
}

}  // namespace kvor
