// Addresses of assignable HIR expressions, checked list element addresses, array-literal
// stores, object, list, channel and array creation, and the conditional jumps on a value.
// Every list element is one 8-byte slot of the runtime's list, whatever its type.
#include <algorithm>
#include <string>

#include "x64/codegen.h"

namespace kvor {

namespace {

std::string num(int64_t value) { return std::to_string(value); }

const char* const kIntArgRegisters[4] = {"%rcx", "%rdx", "%r8", "%r9"};

}  // namespace

void Codegen::genHirJumpIfFalse(const HirExpr* expr, const std::string& label) {
  genHirExpr(expr);
  emit(textOut, "testq %rax, %rax");
  emit(textOut, "je " + label);
}

void Codegen::genHirJumpIfTrue(const HirExpr* expr, const std::string& label) {
  genHirExpr(expr);
  emit(textOut, "testq %rax, %rax");
  emit(textOut, "jne " + label);
}

bool Codegen::isAddressableHir(const HirExpr* expr) {
  if (expr == nullptr) return false;
  switch (expr->kind) {
    case HirExprKind::Index:
      return true;
    case HirExprKind::Var: {
      const auto* v = static_cast<const HirVar*>(expr);
      if (v->isProperty || v->isConst) return false;
      const CodegenVar* rec = lookupVar(v->name);
      // A variable held in a register has no address of its own.
      return rec == nullptr || rec->isGlobal || rec->byRef || slotRegisters.count(rec->slot) == 0;
    }
    case HirExprKind::Member: {
      const auto* m = static_cast<const HirMember*>(expr);
      return !(m->isProperty || m->isEnumConst || m->isArrayLength || m->isListLength || m->isMapLength ||
               m->isTaskCancelled || m->isResultOk || m->isResultErr || m->isOptionSome || m->isOptionNone ||
               m->isResultValue || m->isResultError || m->isOptionValue || m->isModuleMember || m->isModuleVar ||
               m->isVariantValue || m->isPayloadVariant || m->fieldOffset < 0);
    }
    default:
      return false;
  }
}

void Codegen::genHirAddress(const HirExpr* expr) {
  if (expr == nullptr) {
    emit(textOut, "xorl %eax, %eax");
    return;
  }
  switch (expr->kind) {
    case HirExprKind::Var: {
      const auto* v = static_cast<const HirVar*>(expr);
      const CodegenVar* rec = lookupVar(v->name);
      if (rec == nullptr) {
        const CodegenVar* self = v->isThisField ? lookupVar("this") : nullptr;
        if (self == nullptr) {
          emit(textOut, "xorl %eax, %eax");
          return;
        }
        emit(textOut, "movq " + slotOperand(self->slot) + ", %rax");
        if (v->fieldOffset != 0) emit(textOut, "addq $" + num(v->fieldOffset) + ", %rax");
        return;
      }
      if (rec->byRef) {
        emit(textOut, "movq " + slotOperand(rec->slot) + ", %rax");
      } else if (rec->isGlobal && rec->tlsOffset < 0) {
        emit(textOut, "leaq " + rec->label + "(%rip), %rax");
      } else if (rec->isGlobal) {
        emitRuntimeCall("kvor_tls_block");
        if (rec->tlsOffset != 0) emit(textOut, "addq $" + num(rec->tlsOffset) + ", %rax");
      } else if (rec->type.kind == TypeKind::Array &&
                 (rec->policy >= MemoryPolicy::Heap && rec->policy <= MemoryPolicy::Shared)) {
        // The slot holds the array's address.
        emit(textOut, "movq " + slotOperand(rec->slot) + ", %rax");
      } else if (rec->type.kind != TypeKind::List && rec->policy >= MemoryPolicy::Heap &&
                 rec->policy <= MemoryPolicy::Shared) {
        emit(textOut, "movq " + slotOperand(rec->slot) + ", %rax");
      } else {
        // The storage of the variable itself (a list variable's slot holds the list).
        emit(textOut, "leaq " + frameSlotOperand(rec->slot) + ", %rax");
      }
      return;
    }
    case HirExprKind::Member: {
      const auto* m = static_cast<const HirMember*>(expr);
      if (m->isModuleVar && m->moduleVar != nullptr) {
        auto tls = tlsOffsets.find(m->moduleVar->name);
        if (tls == tlsOffsets.end()) {
          emit(textOut, "leaq " + globalLabel(m->moduleVar) + "(%rip), %rax");
        } else {
          emitRuntimeCall("kvor_tls_block");
          if (tls->second != 0) emit(textOut, "addq $" + num(tls->second) + ", %rax");
        }
        return;
      }
      if (m->isModuleMember) {
        emit(textOut, "xorl %eax, %eax");
        return;
      }
      genHirExpr(m->object.get());
      if (m->fieldOffset > 0) emit(textOut, "addq $" + num(m->fieldOffset) + ", %rax");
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

void Codegen::genListElemAddr(const HirExpr* list, const HirExpr* index) {
  emit(textOut, "subq $16, %rsp");
  genHirExpr(list);
  emit(textOut, "movq %rax, (%rsp)");
  genHirExpr(index);
  emit(textOut, "movq %rax, 8(%rsp)");
  emit(textOut, "movq %rax, %rcx");
  emit(textOut, "movq (%rsp), %rdx");
  emitRuntimeCall("kvor_list_check");
  emit(textOut, "movq (%rsp), %rcx");
  emitRuntimeCall("kvor_list_data");
  emit(textOut, "movq 8(%rsp), %rcx");
  emit(textOut, "imulq $8, %rcx, %rcx");
  emit(textOut, "addq %rcx, %rax");
  emit(textOut, "addq $16, %rsp");
}

void Codegen::genArrayLitStore(const CodegenVar& var, const Type& arrayType, const HirArrayLit* literal,
                               int64_t offset) {
  const Type elemType = arrayType.elem ? *arrayType.elem : Type(TypeKind::Int, 64);
  const int64_t e = typeSize(elemType);
  auto baseAddress = [&]() {
    if (var.byRef) {
      emit(textOut, "movq " + slotOperand(var.slot) + ", %rax");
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
      if (offset != 0) emit(textOut, "addq $" + num(offset) + ", %r10");
      emit(textOut, "movsd %xmm0, (%r10)");
    } else {
      genHirExpr(element.get());
      if (elemType.kind == TypeKind::Float) emit(textOut, "cvtsi2sdq %rax, %xmm0");
      if (elemType.kind == TypeKind::Float) {
        baseAddress();
        emit(textOut, "movq %rax, %r10");
        if (offset != 0) emit(textOut, "addq $" + num(offset) + ", %r10");
        emit(textOut, "movsd %xmm0, (%r10)");
      } else {
        emit(textOut, "movq %rax, %rdx");
        // A global's address is taken without a call, so %rdx survives.
        baseAddress();
        emit(textOut, "movq %rax, %r10");
        if (offset != 0) emit(textOut, "addq $" + num(offset) + ", %r10");
        emit(textOut, "movq %rdx, (%r10)");
      }
    }
    offset += e;
  }
}

void Codegen::emitClassAlloc(const std::string& className) {
  auto idIt = classIds.find(className);
  const int32_t size = classSize(className);
  if (idIt != classIds.end() && idIt->second > 0) {
    emit(textOut, "movq $" + num(size) + ", %rcx");
    emit(textOut, "movq $" + num(idIt->second) + ", %rdx");
    emitRuntimeCall("kvor_shared_alloc_typed");
  } else {
    emitCalloc(size);
  }
}

void Codegen::genHirNew(const HirNew* expr) {
  if (expr->isChannel) {
    emit(textOut, "movq $" + num(expr->channelCapacity) + ", %rcx");
    emitRuntimeCall("kvor_channel_new");
    return;
  }
  if (expr->isList) {
    if (!expr->args.empty()) {
      genHirExpr(expr->args[0].get());
      emit(textOut, "movq %rax, %rcx");
      emitRuntimeCall("kvor_list_with_cap");
    } else {
      emitRuntimeCall("kvor_list_new");
    }
    return;
  }
  if (expr->type.kind == TypeKind::Map) {
    emit(textOut, "movq $" + num(mapKeyCode(expr->type)) + ", %rcx");
    emitRuntimeCall("kvor_map_new");
    return;
  }
  if (expr->isArray) {
    const Type elem = (expr->type.elem ? *expr->type.elem : Type(TypeKind::Int, 32));
    emit(textOut, "movq $" + num(static_cast<int64_t>(typeSize(elem)) * expr->arraySize) + ", %rcx");
    emitRuntimeCall("kvor_shared_alloc");
    return;
  }
  auto classIt = semantic->classes.find(expr->className);
  const int32_t k = expr->type.kind;
  if (classIt == semantic->classes.end() &&
      (k == TypeKind::Int || k == TypeKind::UInt || k == TypeKind::Bool || k == TypeKind::Char)) {
    if (!expr->args.empty()) {
      genHirExpr(expr->args[0].get());
    } else {
      emit(textOut, "xorl %eax, %eax");
    }
    return;
  }
  const int64_t n = static_cast<int64_t>(expr->args.size());
  const int64_t area = ((8 * std::max<int64_t>(n, 3) + 23) / 16) * 16 + 16;
  emit(textOut, "subq $" + num(area) + ", %rsp");
  emitClassAlloc(expr->className);
  if (classIt->second.hasHeader) {
    emit(textOut, "leaq " + vtableLabel(expr->className) + "(%rip), %r10");
    emit(textOut, "movq %r10, (%rax)");
  }
  emit(textOut, "movq %rax, 0(%rsp)");
  // The new object stays reachable while its arguments are computed.
  emit(textOut, "movq %rax, " + frameSlotOperand(rootedTemp()));
  emit(textOut, "movq 0(%rsp), %r10");
  genInitClassFields(expr->className);
  const FunctionDecl* ctor = expr->ctorDecl;
  const bool hasParams = ctor != nullptr && !expr->hasNamedArgs;
  auto paramAt = [&](int64_t i) -> const Param* {
    if (!hasParams || i >= static_cast<int64_t>(ctor->params.size())) return nullptr;
    return ctor->params[static_cast<size_t>(i)].get();
  };
  for (int64_t i = 0; i < n; ++i) {
    const HirExpr* arg = expr->args[static_cast<size_t>(i)].get();
    const std::string place = num(8 * (i + 1)) + "(%rsp)";
    const Param* param = paramAt(i);
    if (param != nullptr && param->isIn) {
      genHirInArgumentAddress(arg);
      emit(textOut, "movq %rax, " + place);
    } else if (param != nullptr && (param->isRef || param->isOut)) {
      genHirAddress(arg);
      emit(textOut, "movq %rax, " + place);
    } else if (param != nullptr) {
      genHirExpr(arg);
      if (isStructType(param->type)) genStructCopy(param->type);
      if (param->type.kind == TypeKind::Float) {
        if (arg->type.kind != TypeKind::Float) emit(textOut, "cvtsi2sdq %rax, %xmm0");
        emit(textOut, "movsd %xmm0, " + place);
      } else {
        emit(textOut, "movq %rax, " + place);
        if (i + 1 < n) keepAlive(param->type);
      }
    } else {
      genHirExpr(arg);
      emit(textOut, (arg->type.kind == TypeKind::Float ? "movsd %xmm0, " : "movq %rax, ") + place);
      if (i + 1 < n && arg->type.kind != TypeKind::Float) keepAlive(arg->type);
    }
  }
  emit(textOut, "movq 0(%rsp), %rcx");
  for (int64_t k2 = 1; k2 <= 3 && k2 <= n; ++k2) {
    const Param* param = paramAt(k2 - 1);
    const HirExpr* arg = expr->args[static_cast<size_t>(k2 - 1)].get();
    const std::string place = num(8 * k2) + "(%rsp)";
    const bool byRef = param != nullptr && (param->isRef || param->isOut || param->isIn);
    const bool isFloat = !byRef && (param != nullptr ? param->type.kind == TypeKind::Float
                                                     : arg->type.kind == TypeKind::Float);
    if (isFloat) {
      emit(textOut, "movsd " + place + ", %xmm" + num(k2));
    } else {
      emit(textOut, "movq " + place + ", " + kIntArgRegisters[k2]);
    }
  }
  if (ctor != nullptr) emit(textOut, "call " + functionSymbol(ctor));
  emit(textOut, "movq 0(%rsp), %r10");
  emit(textOut, "movq %r10, %rax");
  emit(textOut, "addq $" + num(area) + ", %rsp");
}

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
    emit(textOut, "imulq $" + num(s) + ", %rcx, %rcx");
    emit(textOut, "addq %rcx, %rax");
    emit(textOut, "addq $16, %rsp");
  } else if (objectType.kind == TypeKind::List) {
    genListElemAddr(x->object.get(), x->index.get());
  } else if (objectType.kind == TypeKind::Array) {
    const int64_t s = objectType.elem ? typeSize(*objectType.elem) : 8;
    genHirAddress(x->object.get());
    emit(textOut, "subq $16, %rsp");
    emit(textOut, "movq %rax, (%rsp)");
    genHirExpr(x->index.get());
    if (!elideConstInRangeCheck || !isConstIndexInRange(x->index.get(), objectType.count)) {
      emitBoundsCheck(objectType.count);
    }
    emit(textOut, "imulq $" + num(s) + ", %rax, %rax");
    emit(textOut, "addq (%rsp), %rax");
    emit(textOut, "addq $16, %rsp");
  } else {
    emit(textOut, "xorl %eax, %eax");
    return false;
  }
  return true;
}

void Codegen::genHirInArgumentAddress(const HirExpr* arg) {
  if (isAddressableHir(arg)) {
    genHirAddress(arg);
    return;
  }
  const int32_t s = nextSlot++;
  genHirExpr(arg);
  emit(textOut, (arg->type.kind == TypeKind::Float ? "movsd %xmm0, " : "movq %rax, ") + frameSlotOperand(s));
  emit(textOut, "leaq " + frameSlotOperand(s) + ", %rax");
}

}  // namespace kvor
