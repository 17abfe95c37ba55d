// Local variable declarations of the HIR generator: frame slots or a callee-saved
// register, the scope entry, the debug record, the initialiser or the default
// construction of the type, and the GC-root and release lists that the function's
// prologue and epilogue turn into code. The construction of objects, zeroed arrays,
// synchronisation objects and scalars is shared with the syntax-tree generator.
//
// A list, map, tuple or object is released by the function only when the function owns
// it: it was made here (default construction, literal, call or construction result) or
// taken over from another local, and the body never stores it anywhere else. An alias
// of a global, a field, an element or a parameter is never released.
#include <string>

#include "middle/hir_body_facts.h"
#include "x64/codegen.h"
#include "x64/table_calls.h"

namespace kvor {

void Codegen::genHirVarDecl(HirVarDecl* decl) {
  const Type& type = decl->type;
  const int32_t policy = decl->policy;
  const bool inlineArray = type.kind == TypeKind::Array &&
                           (policy == MemoryPolicy::Auto || policy == MemoryPolicy::Stack ||
                            policy == MemoryPolicy::ThreadLocal);
  const int32_t first = nextSlot;
  const int32_t slot = inlineArray ? reserveInlineArraySlots(type) : nextSlot++;
  const int64_t words = nextSlot - first;
  if (!decl->isAtomic && !decl->isTempSlot && !inlineArray && !functionHasTry &&
      countedLoopVars.count(decl->name) == 0 && noPromoteNames.count(decl->name) == 0 &&
      addressedNames.count(decl->name) == 0) {
    promoteToRegister(slot, type, policy, false);
  }
  const HirExpr* init = decl->init.get();
  // The variable enters its scope after its initialiser: the initialiser sees the
  // variables around the declaration, never the new one.
  CodegenVar var;
  var.type = type;
  var.policy = policy;
  var.slot = slot;
  var.isAtomic = decl->isAtomic;
  if (debug && !decl->isSynthetic) addDebugLocal(decl->name, type, slot, false, false, inlineArray);

  const std::string S = slotOperand(slot);
  const bool owned = mayReleaseLocal(decl->name);
  auto enterScope = [&]() { scopes.back()[decl->name] = var; };

  if (decl->isTempSlot && keepsStructInFrame(decl->name, type, policy)) {
    // A foreach variable of a struct type: a copy of the item in the frame.
    emitFrameStructLocal(var, init);
    enterScope();
    return;
  }
  if (decl->isTempSlot) {
    if (init != nullptr) {
      genHirExpr(init);
      if (type.kind == TypeKind::Float && init->type.kind != TypeKind::Float) emit(textOut, "cvtsi2sdq %rax, %xmm0");
      emit(textOut, (type.kind == TypeKind::Float ? "movsd %xmm0, " : "movq %rax, "), S);
    }
    enterScope();
    return;
  }

  switch (type.kind) {
    case TypeKind::Class: {
      if (keepsStructInFrame(decl->name, type, policy)) {
        emitFrameStructLocal(var, init);
        break;
      }
      const bool constructed =
          init != nullptr && (init->kind == HirExprKind::New ||
                              (init->kind == HirExprKind::Call && static_cast<const HirCall*>(init)->target != nullptr &&
                               static_cast<const HirCall*>(init)->target->isConstructor));
      emitObjectLocal(type, policy, slot, init, !constructed, owned);
      break;
    }
    case TypeKind::Array: {
      const int64_t size = typeSize(type);
      if (!inlineArray) {
        emitAlloc(policy, size);
        emit(textOut, "movq %rax, ", S);
        if (owned) ownedObjects.push_back(OwnedObject{slot, policy, static_cast<int32_t>(size), ""});
        gcRootSlots.push_back(slot);
      }
      if (init == nullptr) {
        if (inlineArray) emitZeroSlots(slot, words);
        genStructElements(type, 0, [this, &var]() { loadObjectAddress(var); });
      } else if (init->kind == HirExprKind::ArrayLit) {
        const auto* literal = static_cast<const HirArrayLit*>(init);
        genArrayLitStore(var, type, literal, 0);
        genStructElements(type, static_cast<int64_t>(literal->elements.size()),
                          [this, &var]() { loadObjectAddress(var); });
      } else if (size > 0) {
        genHirExpr(init);
        emit(textOut, "movq %rax, %rcx");
        emit(textOut, inlineArray ? "leaq " + frameSlotOperand(slot) + ", %rdx" : "movq " + S + ", %rdx");
        emit(textOut, "movq $", num(words), ", %r8");
        const std::string loop = newLabel("acp");
        emit(textOut, loop, ":");
        emit(textOut, "movq (%rcx), %r10");
        emit(textOut, "addq $8, %rcx");
        emit(textOut, "movq %r10, (%rdx)");
        emit(textOut, "addq $8, %rdx");
        emit(textOut, "decq %r8");
        emit(textOut, "jne ", loop);
        // Struct elements are values: the new array holds copies of its own.
        genStructElementCopies(type, [this, &var]() { loadObjectAddress(var); }, {}, false);
      }
      break;
    }
    case TypeKind::List:
      emitListLocal(type, slot, init, asArrayLiteral(init), owned, false);
      break;
    case TypeKind::Map:
      emitMapLocal(type, slot, init, owned);
      break;
    case TypeKind::Tuple:
      emitTupleLocal(type, slot, init, init != nullptr && init->kind == HirExprKind::TupleLit);
      break;
    default:
      emitValueLocal(type, policy, slot, decl->ctorArg, init);
      break;
  }
  enterScope();
}

void Codegen::emitDefaultObject(const std::string& className, int32_t policy) {
  // Objects of the default policies are managed blocks like those of `new`: the write
  // barrier reads their header word.
  if (policy == MemoryPolicy::Arena || policy == MemoryPolicy::Pool || policy == MemoryPolicy::Shared) {
    emitAlloc(policy, classSize(className));
  } else {
    emitClassAlloc(className);
  }
  auto info = semantic->classes.find(className);
  if (info != semantic->classes.end() && info->second.hasHeader) {
    emit(textOut, "leaq ", vtableLabel(className), "(%rip), %r10");
    emit(textOut, "movq %r10, (%rax)");
  }
  emit(textOut, "movq %rax, %r10");
  genInitClassFields(className);
  emit(textOut, "movq %r10, %rax");
}

void Codegen::emitZeroSlots(int32_t slot, int64_t words) {
  // %rdi is kept: the runtime's callers of task entries rely on it.
  emit(textOut, "pushq %rdi");
  emit(textOut, "leaq ", frameSlotOperand(slot), ", %rdi");
  emit(textOut, "xorl %eax, %eax");
  emit(textOut, "movq $", num(words), ", %rcx");
  emit(textOut, "rep stosq");
  emit(textOut, "popq %rdi");
}

bool Codegen::isFreshValueOf(const HirExpr* expr) { return isFreshHirValue(expr); }

bool Codegen::takeOverLocal(const CodegenVar* from, int32_t slot) {
  if (from == nullptr || from->isGlobal || from->byRef || !isReferenceLocal(*from) || from->slot == slot) return false;
  const bool ownedBefore = ownsSlot(from->slot);
  releaseOwnedSlot(from->slot);
  return ownedBefore;
}

template <class Node>
void Codegen::emitObjectLocal(const Type& type, int32_t policy, int32_t slot, const Node* init, bool copyStruct,
                              bool owned) {
  if (init != nullptr) {
    genValue(init);
    if (isStructType(type) && copyStruct) genStructCopy(type);
  } else if (isInterfaceType(type)) {
    emit(textOut, "xorl %eax, %eax");
  } else {
    emitDefaultObject(type.name, policy);
  }
  emit(textOut, "movq %rax, ", slotOperand(slot));
  gcRootSlots.push_back(slot);
  // A pool block goes back to the pool only when the pool made it: an object of `new`
  // or of a call is a managed block, which the collector frees.
  const bool fresh = init == nullptr || (policy != MemoryPolicy::Pool && isFreshValueOf(init));
  if ((policy == MemoryPolicy::Arena || policy == MemoryPolicy::Pool || policy == MemoryPolicy::Shared) && owned &&
      fresh) {
    ownedObjects.push_back(OwnedObject{slot, policy, classSize(type.name), type.name});
  }
  // A class local initialised from a reference local takes the object over.
  if (!isStructType(type)) takeOverLocal(localVarOf(init), slot);
}

template <class Node, class Literal>
void Codegen::emitListLocal(const Type& type, int32_t slot, const Node* init, const Literal* literal, bool owned,
                            bool rootInner) {
  const std::string S = slotOperand(slot);
  if (init == nullptr || literal != nullptr) {
    emitRuntimeCall(Builtin::ListNew);
  } else {
    genValue(init);
  }
  emit(textOut, "movq %rax, ", S);
  gcRootSlots.push_back(slot);
  bool takesOwnership = init == nullptr || literal != nullptr || isFreshValueOf(init);
  if (literal == nullptr && takeOverLocal(localVarOf(init), slot)) takesOwnership = true;
  if (takesOwnership && owned) ownedListSlots.push_back(slot);
  if (literal == nullptr) return;
  const bool innerLists = type.elem && type.elem->kind == TypeKind::List;
  for (const auto& element : literal->elements) {
    const Literal* inner = innerLists ? asArrayLiteral(element.get()) : nullptr;
    std::string innerList;
    if (inner != nullptr) {
      // An inner literal becomes its own list first.
      innerList = frameSlotOperand(rootInner ? rootedTemp() : nextSlot++);
      emitRuntimeCall(Builtin::ListNew);
      emit(textOut, "movq %rax, ", innerList);
      for (const auto& innerElement : inner->elements) {
        emit(textOut, "subq $16, %rsp");
        emit(textOut, "movq ", innerList, ", %rax");
        emit(textOut, "movq %rax, (%rsp)");
        genStoredValue(innerElement.get());
        emitListAppendFromStack(innerElement->type.kind == TypeKind::Float, isGcRefKind(innerElement->type));
        emitDropStackTemps(16, {0});
      }
    }
    emit(textOut, "subq $16, %rsp");
    emit(textOut, "movq ", S, ", %rax");
    emit(textOut, "movq %rax, (%rsp)");
    if (inner != nullptr) {
      emit(textOut, "movq ", innerList, ", %rax");
    } else {
      genStoredValue(element.get());
    }
    emitListAppendFromStack(inner == nullptr && element->type.kind == TypeKind::Float,
                            inner != nullptr || isGcRefKind(element->type));
    emitDropStackTemps(16, {0});
  }
}

template <class Node>
void Codegen::emitMapLocal(const Type& type, int32_t slot, const Node* init, bool owned) {
  const std::string S = slotOperand(slot);
  // A map declared with an initialiser takes the initialiser's value.
  if (init != nullptr) {
    genValue(init);
    emit(textOut, "movq %rax, ", S);
    gcRootSlots.push_back(slot);
    bool takesOwnership = isFreshValueOf(init);
    if (takeOverLocal(localVarOf(init), slot)) takesOwnership = true;
    if (takesOwnership && owned) ownedMapSlots.push_back(slot);
    return;
  }
  emit(textOut, "movq $", num(mapKeyCode(type)), ", %rcx");
  emitRuntimeCall(Builtin::MapNew);
  emit(textOut, "movq %rax, ", S);
  if (owned) ownedMapSlots.push_back(slot);
  gcRootSlots.push_back(slot);
}

template <class Node>
void Codegen::emitTupleLocal(const Type& type, int32_t slot, const Node* init, bool isLiteral) {
  const int64_t n = static_cast<int64_t>(type.elems.size());
  if (init != nullptr) {
    genValue(init);
    if (!isLiteral) {
      emit(textOut, "movq %rax, %rcx");
      emit(textOut, "movq $", num(n), ", %rdx");
      emitRuntimeCall(Builtin::TupleClone);
    }
  } else {
    emit(textOut, "movq $", num(n), ", %rcx");
    emitRuntimeCall(Builtin::TupleNew);
  }
  emit(textOut, "movq %rax, ", slotOperand(slot));
  // A tuple is a block of the collector, which alone frees it: the function cannot
  // know whether a copy of the reference outlives it (a field, a returned value).
  gcRootSlots.push_back(slot);
}

template <class Node>
void Codegen::emitValueLocal(const Type& type, int32_t policy, int32_t slot, int64_t ctorArg, const Node* init) {
  const std::string S = slotOperand(slot);
  switch (type.kind) {
    case TypeKind::Mutex:
      emitTableCall(textOut, Builtin::MutexNew, lastMarkedLine);
      emit(textOut, "movq %rax, ", S);
      return;
    case TypeKind::Semaphore:
      emit(textOut, "movq $", num(ctorArg), ", %rcx");
      emitRuntimeCall(Builtin::SemaphoreNew);
      emit(textOut, "movq %rax, ", S);
      return;
    case TypeKind::Event:
      emitRuntimeCall(Builtin::EventNew);
      emit(textOut, "movq %rax, ", S);
      return;
    case TypeKind::Barrier:
      emit(textOut, "movq $", num(ctorArg), ", %rcx");
      emitRuntimeCall(Builtin::BarrierNew);
      emit(textOut, "movq %rax, ", S);
      return;
    default:
      break;
  }
  const bool isFloat = type.kind == TypeKind::Float;
  if (policy >= MemoryPolicy::Heap && policy <= MemoryPolicy::Shared) {
    // A boxed scalar: the slot holds the address of its 8-byte block.
    emitAlloc(policy, 8);
    emit(textOut, "movq %rax, ", S);
    ownedObjects.push_back(OwnedObject{slot, policy, 8, ""});
    gcRootSlots.push_back(slot);
    if (init != nullptr) {
      genValue(init);
      if (isFloat && init->type.kind != TypeKind::Float) emit(textOut, "cvtsi2sdq %rax, %xmm0");
      emit(textOut, "movq ", S, ", %rcx");
      emit(textOut, isFloat ? "movsd %xmm0, (%rcx)" : "movq %rax, (%rcx)");
    }
    return;
  }
  if (init != nullptr) {
    genValue(init);
    if (isFloat) {
      if (init->type.kind != TypeKind::Float) emit(textOut, "cvtsi2sdq %rax, %xmm0");
      emit(textOut, "movsd %xmm0, ", S);
    } else {
      emit(textOut, "movq %rax, ", S);
    }
  } else if (type.kind == TypeKind::Option) {
    // An option declared without a value starts as None: every read expects a cell.
    emitCalloc(16);
    emit(textOut, "movq %rax, ", S);
  }
  if (type.kind == TypeKind::String) gcRootSlots.push_back(slot);
}

#define KVOR_LOCAL_FORMS(Node, Literal)                                                                      \
  template void Codegen::emitObjectLocal(const Type&, int32_t, int32_t, const Node*, bool, bool);            \
  template void Codegen::emitListLocal(const Type&, int32_t, const Node*, const Literal*, bool, bool);      \
  template void Codegen::emitMapLocal(const Type&, int32_t, const Node*, bool);                             \
  template void Codegen::emitTupleLocal(const Type&, int32_t, const Node*, bool);                           \
  template void Codegen::emitValueLocal(const Type&, int32_t, int32_t, int64_t, const Node*);
KVOR_LOCAL_FORMS(Expr, ArrayLitExpr)
KVOR_LOCAL_FORMS(HirExpr, HirArrayLit)
#undef KVOR_LOCAL_FORMS

}  // namespace kvor
