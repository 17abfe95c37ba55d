// Members and objects: field reads, properties, lengths, module variables, enum
// constants, Option/Result members, object creation (managed blocks with their vtable
// word, list and map fields made empty, option fields None, then the field initialisers),
// constructors, value-struct copies and the collector's write barrier.
#include <string>
#include <vector>

#include "llvm/ir_gen.h"

namespace kvor {

bool IrGen::isStructType(const Type& type) const {
  if (type.kind != TypeKind::Class) return false;
  auto it = sema.classes.find(type.name);
  return it != sema.classes.end() && it->second.decl != nullptr && it->second.decl->isStruct;
}

bool IrGen::isInterfaceType(const Type& type) const {
  if (type.kind != TypeKind::Class) return false;
  auto it = sema.classes.find(type.name);
  return it != sema.classes.end() && it->second.decl != nullptr && it->second.decl->isInterface;
}

int32_t IrGen::classSize(const std::string& classKey) const {
  auto it = sema.classes.find(classKey);
  return it == sema.classes.end() ? 8 : std::max<int32_t>(it->second.size, 8);
}

IrValue IrGen::emitStructCopy(const IrValue& value, const Type& type) {
  return callRuntime("kvor_struct_copy", {value, {std::to_string(classSize(type.name)), false}});
}

void IrGen::emitWriteBarrier(const std::string& object, const std::string& field) {
  callRuntime("kvor_write_barrier", {{object, false}, {field, false}});
}

void IrGen::emitInitClassFields(const std::string& classKey, const std::string& object) {
  std::vector<const ClassInfo*> chain;
  auto it = sema.classes.find(classKey);
  while (it != sema.classes.end() && chain.size() < 1024) {
    chain.push_back(&it->second);
    it = it->second.base.empty() ? sema.classes.end() : sema.classes.find(it->second.base);
  }
  for (auto c = chain.rbegin(); c != chain.rend(); ++c) {
    for (const auto& [name, field] : (*c)->fields) {
      IrValue made{"", false};
      if (field.type.kind == TypeKind::List) {
        made = callRuntime("kvor_list_new", {});
      } else if (field.type.kind == TypeKind::Map) {
        made = callRuntime("kvor_map_new", {{std::to_string(irMapKeyCode(field.type)), false}});
      } else if (field.type.kind == TypeKind::Option) {
        made = {emitNoneCell(), false};
      } else {
        continue;
      }
      storeWord(addOffset(object, field.offset), made);
    }
  }
  for (const FunctionDecl* initialiser : sema.fieldInitialisers(classKey)) {
    emitUserCall(initialiser, {}, nullptr, true, object);
  }
}

std::string IrGen::emitObjectAlloc(const std::string& classKey) {
  const IrValue object = callRuntime("kvor_shared_alloc", {{std::to_string(classSize(classKey)), false}});
  auto it = sema.classes.find(classKey);
  if (it != sema.classes.end() && it->second.hasHeader) {
    const std::string vt = newTemp();
    emit(vt + " = ptrtoint ptr " + vtableSymbol(classKey) + " to i64");
    storeWord(object.text, {vt, false});
  }
  emitInitClassFields(classKey, object.text);
  return object.text;
}

IrValue IrGen::emitNew(const HirNew* expr) {
  if (expr->isChannel) return callRuntime("kvor_channel_new", {{std::to_string(expr->channelCapacity), false}});
  if (expr->isList) {
    if (!expr->args.empty()) return callRuntime("kvor_list_with_cap", {emitExpr(expr->args[0].get())});
    return callRuntime("kvor_list_new", {});
  }
  if (expr->type.kind == TypeKind::Map) {
    return callRuntime("kvor_map_new", {{std::to_string(irMapKeyCode(expr->type)), false}});
  }
  if (expr->isArray) {
    const Type elem = expr->type.elem ? *expr->type.elem : Type(TypeKind::Int, 32);
    return callRuntime("kvor_shared_alloc",
                       {{std::to_string(static_cast<int64_t>(typeSize(elem)) * expr->arraySize), false}});
  }
  auto classIt = sema.classes.find(expr->className);
  const int32_t k = expr->type.kind;
  if (classIt == sema.classes.end()) {
    if (k == TypeKind::Int || k == TypeKind::UInt || k == TypeKind::Bool || k == TypeKind::Char) {
      return expr->args.empty() ? IrValue{"0", false} : emitExpr(expr->args[0].get());
    }
    return {"0", false};
  }
  const std::string slot = newSlot("new", 1);
  const std::string object = emitObjectAlloc(expr->className);
  emit("store i64 " + object + ", ptr " + slot + ", align 8");
  const FunctionDecl* ctor = expr->ctorDecl;
  if (ctor != nullptr) {
    std::vector<const HirExpr*> args;
    for (const auto& a : expr->args) args.push_back(a.get());
    const std::string receiver = newTemp();
    emit(receiver + " = load i64, ptr " + slot + ", align 8");
    emitUserCall(ctor, args, nullptr, true, receiver);
  }
  const std::string t = newTemp();
  emit(t + " = load i64, ptr " + slot + ", align 8");
  return {t, false};
}

IrValue IrGen::emitMemberRead(const HirMember* m) {
  const bool isFloat = m->type.kind == TypeKind::Float;
  if (m->isProperty && m->getter != nullptr) {
    return emitUserCall(m->getter, {}, m->getter->isStatic ? nullptr : m->object.get(), false);
  }
  if (m->isVariantValue || m->isPayloadVariant) return emitEnumVariant(m->className, m->variantIndex, {});
  if (m->isEnumConst) return {std::to_string(m->constValue), false};
  if (m->isModuleMember) return {"0", false};
  if (m->isModuleVar && m->moduleVar != nullptr) {
    const std::string address = emitAddress(m);
    if (m->type.kind == TypeKind::Array) return {address, false};
    return loadWord(address, isFloat);
  }
  if (m->isTaskCancelled || m->isTaskWait) {
    markUnavailable("tasks on the LLVM back end (--backend llvm|ir)");
    return {"0", false};
  }
  if (m->isArrayLength) return {std::to_string(m->arrayLength), false};
  if (m->isListLength || m->isMapLength) {
    return callRuntime(m->isListLength ? "kvor_list_len" : "kvor_map_len", {emitExpr(m->object.get())});
  }
  if (m->isResultOk) return emitTagTest(emitExpr(m->object.get()), 0);
  if (m->isResultErr) return emitTagTest(emitExpr(m->object.get()), 1);
  if (m->isOptionSome) return emitTagTest(emitExpr(m->object.get()), 1);
  if (m->isOptionNone) return emitTagTest(emitExpr(m->object.get()), 0);
  if (m->isResultValue) return emitCellPayload(emitExpr(m->object.get()), 0, "Result.Value called on Err", isFloat);
  if (m->isResultError) return emitCellPayload(emitExpr(m->object.get()), 1, "Result.Error called on Ok", isFloat);
  if (m->isOptionValue) return emitCellPayload(emitExpr(m->object.get()), 1, "Option.Value called on None", isFloat);
  const IrValue object = emitExpr(m->object.get());
  const std::string address = addOffset(object.text, m->fieldOffset > 0 ? m->fieldOffset : 0);
  if (m->type.kind == TypeKind::Array) return {address, false};
  return loadWord(address, isFloat);
}

}  // namespace kvor
