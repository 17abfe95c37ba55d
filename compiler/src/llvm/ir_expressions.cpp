// Expressions: the dispatcher, literals, variable reads and addresses, element reads
// and addresses (lists checked by the runtime, fixed arrays by the bounds check, `ptr`
// objects and foreach accesses unchecked), loads at an offset, tuple and list literals,
// and local declarations with the default value of their type.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "foundation/check.h"
#include "llvm/ir_gen.h"

namespace kvor {

namespace {

bool isCtorCall(const HirExpr* e) {
  if (e == nullptr || e->kind != HirExprKind::Call) return false;
  const auto* c = static_cast<const HirCall*>(e);
  return c->target != nullptr && c->target->isConstructor;
}

}  // namespace

IrValue IrGen::emitExpr(const HirExpr* expr) {
  if (expr == nullptr) return {"0", false};
  switch (expr->kind) {
    case HirExprKind::IntLit:
      return {std::to_string(static_cast<const HirIntLit*>(expr)->value), false};
    case HirExprKind::FloatLit:
      return {llvmDoubleConstant(static_cast<const HirFloatLit*>(expr)->value), true};
    case HirExprKind::StringLit:
      return {emitStringLit(static_cast<const HirStringLit*>(expr)->value), false};
    case HirExprKind::CharLit:
      return {std::to_string(static_cast<const HirCharLit*>(expr)->value), false};
    case HirExprKind::BoolLit:
      return {static_cast<const HirBoolLit*>(expr)->value ? "1" : "0", false};
    case HirExprKind::NullLit:
      return {"0", false};
    case HirExprKind::Var:
      return emitVarRead(static_cast<const HirVar*>(expr));
    case HirExprKind::Member:
      return emitMemberRead(static_cast<const HirMember*>(expr));
    case HirExprKind::Index:
      return emitIndexRead(static_cast<const HirIndex*>(expr));
    case HirExprKind::ArrayLit:
      // An array literal that reaches a list place builds a runtime list.
      if (expr->type.kind == TypeKind::List) return emitArrayLitAsList(static_cast<const HirArrayLit*>(expr));
      return {"0", false};
    case HirExprKind::TupleLit:
      return emitTupleLit(static_cast<const HirTupleLit*>(expr));
    case HirExprKind::Call: {
      const auto* call = static_cast<const HirCall*>(expr);
      if (call->hasConstValue) return {std::to_string(call->constValue), false};
      return emitCallExpr(call);
    }
    case HirExprKind::Binary:
      return emitBinary(static_cast<const HirBinary*>(expr));
    case HirExprKind::Unary:
      return emitUnary(static_cast<const HirUnary*>(expr));
    case HirExprKind::Assign:
      return emitAssign(static_cast<const HirAssign*>(expr));
    case HirExprKind::Cast:
      return emitCast(static_cast<const HirCast*>(expr));
    case HirExprKind::New:
      return emitNew(static_cast<const HirNew*>(expr));
    case HirExprKind::This: {
      IrVar* self = lookupVar("this");
      return self != nullptr ? readVar(*self, false) : IrValue{"0", false};
    }
    case HirExprKind::CellTag: {
      // A null Option reads as None; the lowering tests every other null cell first.
      const HirExpr* operand = static_cast<const HirCellTag*>(expr)->operand.get();
      return emitCellTag(emitExpr(operand), operand->type, "");
    }
    case HirExprKind::LoadAt:
      return emitLoadAt(static_cast<const HirLoadAt*>(expr));
    case HirExprKind::OptCtor:
      return emitOptCtor(static_cast<const HirOptCtor*>(expr));
    // A spawned or lambda body moves into the function lifted from it.
    case HirExprKind::SpawnExpr: {
      auto* spawn = const_cast<HirSpawnExpr*>(static_cast<const HirSpawnExpr*>(expr));
      return emitSpawnOf(std::move(spawn->body), spawn->captures);
    }
    case HirExprKind::AwaitExpr:
      return emitAwait(static_cast<const HirAwaitExpr*>(expr));
    case HirExprKind::Lambda:
      return emitLambda(const_cast<HirLambda*>(static_cast<const HirLambda*>(expr)));
    default:
      KVOR_UNREACHABLE("HIR expression kind without LLVM IR");
  }
}

IrValue IrGen::readVar(const IrVar& var, bool wantFloat) {
  if (var.type.kind == TypeKind::Array) {
    if (var.inlineArray) return {slotAddress(var.slot), false};
    if (var.isGlobal) return {varStorageAddress(var), false};
    const std::string t = newTemp();
    emit(t + " = load i64, ptr " + var.slot + ", align 8");
    return {t, false};
  }
  if (!var.frameArea.empty()) return frameStructValue(var);
  if (var.isGlobal && var.tlsOffset < 0) return loadFrom(var.global, wantFloat, var.isAtomic);
  if (var.isGlobal || var.byRef) return loadWord(varStorageAddress(var), wantFloat, var.isAtomic);
  return loadFrom(var.slot, wantFloat, var.isAtomic);
}

std::string IrGen::varStorageAddress(const IrVar& var) {
  if (var.isGlobal) {
    if (var.tlsOffset >= 0) return tlsAddress(var.tlsOffset);
    const std::string t = newTemp();
    emit(t + " = ptrtoint ptr " + var.global + " to i64");
    return t;
  }
  if (var.byRef || var.heapArray) {
    const std::string t = newTemp();
    emit(t + " = load i64, ptr " + var.slot + ", align 8");
    return t;
  }
  return slotAddress(var.slot);
}

IrValue IrGen::emitVarRead(const HirVar* v) {
  const bool isFloat = v->type.kind == TypeKind::Float;
  if (currentDecl != nullptr) {
    auto bound = currentDecl->valueArgs.find(v->name);
    if (bound != currentDecl->valueArgs.end()) return {std::to_string(bound->second), false};
  }
  IrVar* var = lookupVar(v);
  if (var == nullptr) {
    if (v->isProperty && v->annotation().getter != nullptr) {
      HirThis self;
      FunctionDecl* getter = v->annotation().getter;
      return emitUserCall(getter, {}, getter->isStatic ? nullptr : &self, false);
    }
    if (v->isThisField) {
      IrVar* self = lookupVar("this");
      if (self == nullptr) return {"0", false};
      const std::string address = addOffset(readVar(*self, false).text, v->fieldOffset);
      if (v->type.kind == TypeKind::Array) return {address, false};
      return loadWord(address, isFloat, v->isAtomic);
    }
    if (v->isConst) return {std::to_string(v->annotation().constValue), false};
    return {isFloat ? "0.0" : "0", isFloat};
  }
  if (v->isConst) return {std::to_string(v->annotation().constValue), false};
  return readVar(*var, isFloat);
}

bool IrGen::isAddressable(const HirExpr* expr) {
  if (expr == nullptr) return false;
  switch (expr->kind) {
    case HirExprKind::Index:
      return true;
    case HirExprKind::Var: {
      const auto* v = static_cast<const HirVar*>(expr);
      return !(v->isProperty || v->isConst);
    }
    case HirExprKind::Member: {
      const auto* m = static_cast<const HirMember*>(expr);
      return !(m->isProperty || m->isEnumConst || m->isArrayLength || m->isListLength || m->isMapLength ||
               m->isTaskCancelled || m->isResultOk || m->isResultErr || m->isOptionSome || m->isOptionNone ||
               m->isResultValue || m->isResultError || m->isOptionValue || m->isModuleMember ||
               m->isVariantValue || m->isPayloadVariant || (m->fieldOffset < 0 && !m->isModuleVar));
    }
    default:
      return false;
  }
}

std::string IrGen::emitAddress(const HirExpr* expr) {
  if (expr == nullptr) return "0";
  switch (expr->kind) {
    case HirExprKind::Var: {
      const auto* v = static_cast<const HirVar*>(expr);
      IrVar* var = lookupVar(v);
      if (var == nullptr) {
        IrVar* self = v->isThisField ? lookupVar("this") : nullptr;
        if (self == nullptr) return "0";
        return addOffset(readVar(*self, false).text, v->fieldOffset);
      }
      return varStorageAddress(*var);
    }
    case HirExprKind::Member: {
      const auto* m = static_cast<const HirMember*>(expr);
      if (m->isModuleVar && m->moduleVar != nullptr) {
        auto tls = tlsOffsets.find(m->moduleVar->name);
        if (tls != tlsOffsets.end()) return tlsAddress(tls->second);
        const std::string t = newTemp();
        emit(t + " = ptrtoint ptr " + globalSymbol(m->moduleVar) + " to i64");
        return t;
      }
      if (m->isModuleMember) return "0";
      const IrValue object = emitNonNull(m->object.get(), nullFieldText(m->member));
      return addOffset(object.text, m->fieldOffset > 0 ? m->fieldOffset : 0);
    }
    case HirExprKind::Index:
      return emitIndexAddress(static_cast<const HirIndex*>(expr));
    default:
      return "0";
  }
}

std::string IrGen::emitInArgumentAddress(const HirExpr* arg, const Type& paramType) {
  const bool sameForm = (arg->type.kind == TypeKind::Float) == (paramType.kind == TypeKind::Float);
  if (sameForm && isAddressable(arg)) return emitAddress(arg);
  // A struct result passed `in` goes into a temporary area of the frame, which lives
  // longer than the call.
  IrValue value;
  if (!isStructType(paramType) || !emitResultIntoTemporary(arg, value)) value = emitExpr(arg);
  value = coerce(value, paramType);
  const std::string slot = newSlot("in", 1);
  emit("store " + std::string(value.isFloat ? "double " : "i64 ") + value.text + ", ptr " + slot + ", align 8");
  return slotAddress(slot);
}

std::string IrGen::emitIndexAddress(const HirIndex* x) {
  const Type& objectType = x->object->type;
  if (x->isForeachAccess || objectType.kind == TypeKind::Ptr) {
    // An unchecked element of a raw block of 8-byte words (list data, foreach access).
    const IrValue base = emitExpr(x->object.get());
    const std::string index = toInt(emitExpr(x->index.get()));
    const std::string scaled = newTemp();
    emit(scaled + " = mul i64 " + index + ", " + std::to_string(typeSize(x->type)));
    const std::string t = newTemp();
    emit(t + " = add i64 " + base.text + ", " + scaled);
    return t;
  }
  if (objectType.kind == TypeKind::List) {
    // The list waits for the index and across the checks' branches in a slot of its own,
    // cleared after its last read. A value used in more than one block is kept in a spill
    // slot of the unoptimised frame instead, where it stays after the access and passes
    // for a live reference in the collector's scan of the stack while the frame runs on.
    // Its stores are plain, so the optimiser makes the slot a register again and drops the
    // clearing store: an optimised frame keeps the list in a register, as before.
    const std::string held = newSlot("list", 1);
    plainSlots.insert(held);
    emit("store i64 " + emitExpr(x->object.get()).text + ", ptr " + held + ", align 8");
    const IrValue index = {toInt(emitExpr(x->index.get())), false};
    const IrValue list = loadFrom(held, false, false);
    if (!neverNull(x->object.get())) emitNullCheck(list, nullOperandText("índice", objectType));
    // In bounds (unsigned: a negative index is out too) the element is read in line;
    // the runtime reports an index out of bounds.
    const std::string outside = newTemp();
    emit(outside + " = icmp uge i64 " + index.text + ", " + emitListLength(loadFrom(held, false, false)).text);
    const std::string failLabel = newLabel("list.outside");
    const std::string inLabel = newLabel("list.inside");
    emit("br i1 " + outside + ", label %" + failLabel + ", label %" + inLabel + ", !prof !0");
    usesUnlikelyWeights = true;
    placeLabel(failLabel);
    callTableRow(Builtin::ListCheck, {index, loadFrom(held, false, false), {std::to_string(stmtLine), false}});
    branchTo(inLabel);
    placeLabel(inLabel);
    const IrValue data = loadWord(addOffset(loadFrom(held, false, false).text, 16), false);
    emit("store i64 0, ptr " + held + ", align 8");
    const std::string scaled = newTemp();
    emit(scaled + " = mul i64 " + index.text + ", 8");
    const std::string t = newTemp();
    emit(t + " = add i64 " + data.text + ", " + scaled);
    return t;
  }
  if (objectType.kind == TypeKind::Array) {
    const int64_t size = objectType.elem ? typeSize(*objectType.elem) : 8;
    const std::string base = isAddressable(x->object.get()) ? emitAddress(x->object.get())
                                                             : emitExpr(x->object.get()).text;
    const std::string index = toInt(emitExpr(x->index.get()));
    const bool constInRange = x->index->kind == HirExprKind::IntLit &&
                              static_cast<const HirIntLit*>(x->index.get())->value >= 0 &&
                              static_cast<const HirIntLit*>(x->index.get())->value < objectType.count;
    if (!constInRange) {
      // One unsigned comparison: a negative index is out too.
      const std::string outside = newTemp();
      emit(outside + " = icmp uge i64 " + index + ", " + std::to_string(objectType.count));
      emitCheckFailure(outside, Builtin::BoundsFail, [&]() -> std::vector<IrValue> {
        return {{index, false}, {std::to_string(objectType.count), false}};
      });
    }
    const std::string scaled = newTemp();
    emit(scaled + " = mul i64 " + index + ", " + std::to_string(size));
    const std::string t = newTemp();
    emit(t + " = add i64 " + base + ", " + scaled);
    return t;
  }
  return "0";
}

IrValue IrGen::emitIndexRead(const HirIndex* x) {
  if (x->object->type.kind == TypeKind::String) {
    const IrValue s = emitExpr(x->object.get());
    const IrValue index = emitExpr(x->index.get());
    return callTableRow(Builtin::StrCharIndex, {s, index});
  }
  const std::string address = emitIndexAddress(x);
  if (x->type.kind == TypeKind::Array) return {address, false};
  return loadWord(address, x->type.kind == TypeKind::Float);
}

IrValue IrGen::emitLoadAt(const HirLoadAt* load) {
  const IrValue base = emitExpr(load->base.get());
  return loadWord(addOffset(base.text, load->offset), load->type.kind == TypeKind::Float);
}

IrValue IrGen::emitTupleLit(const HirTupleLit* literal) {
  const int64_t n = static_cast<int64_t>(literal->elements.size());
  const std::string slot = newSlot("tuple", 1);
  const IrValue tuple = callTableRow(Builtin::TupleNew, {{std::to_string(n), false}});
  emit("store i64 " + tuple.text + ", ptr " + slot + ", align 8");
  for (int64_t i = 0; i < n; ++i) {
    const IrValue element = emitExpr(literal->elements[static_cast<size_t>(i)].get());
    const std::string t = newTemp();
    emit(t + " = load i64, ptr " + slot + ", align 8");
    storeWord(addOffset(t, 8 * i), element);
  }
  const std::string t = newTemp();
  emit(t + " = load i64, ptr " + slot + ", align 8");
  return {t, false};
}

IrValue IrGen::emitArrayLitAsList(const HirArrayLit* literal) {
  const std::string slot = newSlot("list", 1);
  const IrValue list = callTableRow(Builtin::ListNew, {});
  emit("store i64 " + list.text + ", ptr " + slot + ", align 8");
  for (const auto& element : literal->elements) {
    IrValue value = element->kind == HirExprKind::ArrayLit
                        ? emitArrayLitAsList(static_cast<const HirArrayLit*>(element.get()))
                        : emitExpr(element.get());
    const std::string t = newTemp();
    emit(t + " = load i64, ptr " + slot + ", align 8");
    callTableRow(value.isFloat ? Builtin::ListAddFloat : Builtin::ListAddInt, {{t, false}, value});
  }
  const std::string t = newTemp();
  emit(t + " = load i64, ptr " + slot + ", align 8");
  return {t, false};
}

void IrGen::storeArrayLit(const std::string& base, const Type& arrayType, const HirArrayLit* literal, int64_t offset) {
  const Type elemType = arrayType.elem ? *arrayType.elem : Type(TypeKind::Int, 64);
  const int64_t size = typeSize(elemType);
  for (const auto& element : literal->elements) {
    if (element->kind == HirExprKind::ArrayLit) {
      storeArrayLit(base, elemType, static_cast<const HirArrayLit*>(element.get()), offset);
    } else {
      const IrValue value = coerce(emitExpr(element.get()), elemType);
      storeWord(addOffset(base, offset), value);
    }
    offset += size;
  }
}

// Takes over the object of a reference local named as the initialiser: true when that
// local owned it, which it no longer does.
bool IrGen::takeOverLocal(const HirExpr* source) {
  if (source == nullptr || source->kind != HirExprKind::Var) return false;
  const IrVar* from = lookupVar(static_cast<const HirVar*>(source));
  if (from == nullptr || from->isGlobal || from->byRef || from->slot.empty()) return false;
  const bool ownedBefore = isOwnedSlot(from->slot);
  releaseOwnedSlot(from->slot);
  return ownedBefore;
}

// An array local: inline in its slot for the automatic, stack and thread-local
// policies, else a block of the policy's allocator whose address the slot holds.
void IrGen::emitArrayVarDecl(HirVarDecl* decl, IrVar& var) {
  const Type& type = decl->type;
  const HirExpr* init = decl->init.get();
  const int32_t policy = decl->policy;
  const int64_t size = typeSize(type);
  const int64_t words = size > 0 ? (size + 7) / 8 : 1;
  const bool inlineArray =
      policy == MemoryPolicy::Auto || policy == MemoryPolicy::Stack || policy == MemoryPolicy::ThreadLocal;
  std::string base;
  if (inlineArray) {
    var.slot = newSlot(decl->name, words);
    var.inlineArray = true;
    // One call clears the words whatever their number: a store of a whole zero aggregate
    // is split into one store per word by the code generator, which a large array
    // overwhelms.
    emit("call void @llvm.memset.p0.i64(ptr align 8 " + var.slot + ", i8 0, i64 " + std::to_string(words * 8) +
         ", i1 false)");
    base = slotAddress(var.slot);
  } else {
    var.slot = newSlot(decl->name, 1);
    var.heapArray = true;
    if (ownsDeclaredLocal(decl->name)) ownLocal({var.slot, OwnedKind::Block, policy, size, ""});
    base = emitPolicyAlloc(policy, words * 8).text;
    storeTo(var.slot, {base, false}, var.isAtomic && !var.byRef);
  }
  if (init == nullptr) {
    emitStructElements(type, 0, base);
  } else if (init->kind == HirExprKind::ArrayLit) {
    const auto* literal = static_cast<const HirArrayLit*>(init);
    storeArrayLit(base, type, literal, 0);
    emitStructElements(type, static_cast<int64_t>(literal->elements.size()), base);
  } else if (size > 0) {
    const IrValue source = emitExpr(init);
    const std::string to = newTemp();
    emit(to + " = inttoptr i64 " + base + " to ptr");
    const std::string from = newTemp();
    emit(from + " = inttoptr i64 " + source.text + " to ptr");
    emit("call void @llvm.memcpy.p0.p0.i64(ptr " + to + ", ptr " + from + ", i64 " + std::to_string(size) +
         ", i1 false)");
    // Struct elements are values: the new array holds copies of its own.
    emitStructElementCopies(type, base, "");
  }
  scopes.back()[decl->name] = var;
  if (!decl->isSynthetic) emitDbgBind(decl->name, type, var.slot);
}

// The object a class-typed local starts with; sets whether and how the local owns it.
IrValue IrGen::emitClassVarValue(HirVarDecl* decl, bool owned, bool& takesOwnership, OwnedLocal& ownership) {
  const Type& type = decl->type;
  const HirExpr* init = decl->init.get();
  const int32_t policy = decl->policy;
  IrValue value;
  const bool policyAllocated =
      policy == MemoryPolicy::Arena || policy == MemoryPolicy::Pool || policy == MemoryPolicy::Shared;
  if (init != nullptr) {
    value = emitExpr(init);
    if (isStructType(type) && init->kind != HirExprKind::New && !isCtorCall(init)) {
      value = emitStructCopy(value, type);
    }
  } else if (isInterfaceType(type)) {
    value = {"0", false};
  } else if (policyAllocated) {
    // Objects of these policies come from their own allocator, with the vtable word
    // and fields of a managed object.
    value = emitPolicyAlloc(policy, classSize(type.name));
    auto info = sema.classes.find(type.name);
    if (info != sema.classes.end() && info->second.hasHeader) {
      const std::string vt = newTemp();
      emit(vt + " = ptrtoint ptr " + vtableSymbol(type.name) + " to i64");
      storeWord(value.text, {vt, false});
    }
    emitInitClassFields(type.name, value.text);
  } else {
    value = {emitObjectAlloc(type.name), false};
  }
  // A pool block goes back to the pool only when the pool made it: an object of
  // `new` or of a call is a managed block, which the collector frees.
  takesOwnership = policyAllocated && owned &&
                   (init == nullptr || (policy != MemoryPolicy::Pool && isFreshHirValue(init)));
  ownership.size = classSize(type.name);
  ownership.className = type.name;
  if (!isStructType(type)) takeOverLocal(init);
  return value;
}

// The value a local of any type but an array starts with. Sets whether and how the
// local owns it, and marks `var` as holding the address of a box for boxed policies.
IrValue IrGen::emitVarDeclValue(HirVarDecl* decl, IrVar& var, bool& takesOwnership, OwnedLocal& ownership) {
  const Type& type = decl->type;
  const HirExpr* init = decl->init.get();
  const int32_t policy = decl->policy;
  IrValue value{type.kind == TypeKind::Float ? "0.0" : "0", type.kind == TypeKind::Float};
  const bool owned = ownsDeclaredLocal(decl->name);
  switch (type.kind) {
    case TypeKind::Class:
      return emitClassVarValue(decl, owned, takesOwnership, ownership);
    case TypeKind::List:
      if (init == nullptr) {
        value = callTableRow(Builtin::ListNew, {});
      } else if (init->kind == HirExprKind::ArrayLit) {
        value = emitArrayLitAsList(static_cast<const HirArrayLit*>(init));
      } else {
        value = emitExpr(init);
      }
      takesOwnership = owned && (init == nullptr || isFreshHirValue(init) || takeOverLocal(init));
      ownership.kind = OwnedKind::List;
      break;
    case TypeKind::Map:
      value = init != nullptr ? emitExpr(init)
                              : callTableRow(Builtin::MapNew, {{std::to_string(mapKeyCode(type)), false}});
      takesOwnership = owned && (init == nullptr || isFreshHirValue(init) || takeOverLocal(init));
      ownership.kind = OwnedKind::Map;
      break;
    case TypeKind::Tuple: {
      const std::string n = std::to_string(type.elems.size());
      if (init == nullptr) {
        value = callTableRow(Builtin::TupleNew, {{n, false}});
      } else {
        value = emitExpr(init);
        if (init->kind != HirExprKind::TupleLit) value = callTableRow(Builtin::TupleClone, {value, {n, false}});
      }
      // A tuple stays with the collector, which tracks it after the function: freeing it
      // here would leave the collector a freed block.
      break;
    }
    case TypeKind::Mutex:
      value = callTableRow(Builtin::MutexNew, {});
      break;
    case TypeKind::Semaphore:
      value = callTableRow(Builtin::SemaphoreNew, {{std::to_string(decl->ctorArg), false}});
      break;
    case TypeKind::Event:
      value = callTableRow(Builtin::EventNew, {});
      break;
    case TypeKind::Barrier:
      value = callTableRow(Builtin::BarrierNew, {{std::to_string(decl->ctorArg), false}});
      break;
    default:
      if (init != nullptr) {
        value = coerce(emitExpr(init), type);
      } else if (type.kind == TypeKind::Option) {
        // A fresh None cell each time the declaration runs.
        value = {emitNoneCell(), false};
      }
      if (isBoxedPolicy(policy)) {
        // The value lives in a block of the policy's allocator; the slot holds its address.
        const IrValue box = emitPolicyAlloc(policy, 8);
        storeWord(box.text, value, var.isAtomic);
        value = box;
        var.byRef = true;
        takesOwnership = true;
        ownership.size = 8;
      }
      break;
  }
  return value;
}

void IrGen::emitVarDecl(HirVarDecl* decl) {
  const Type& type = decl->type;
  IrVar var;
  var.type = type;
  var.policy = decl->policy;
  var.isAtomic = decl->isAtomic;
  if (type.kind == TypeKind::Array) return emitArrayVarDecl(decl, var);
  if (keepsStructInFrame(decl->name, type, decl->policy)) return emitFrameStructDecl(decl, var);
  if (decl->isTempSlot) {
    var.slot = newSlot(decl->name, 1);
    if (decl->init != nullptr) storeTo(var.slot, coerce(emitExpr(decl->init.get()), type), var.isAtomic);
    scopes.back()[decl->name] = var;
    if (!decl->isSynthetic) emitDbgBind(decl->name, type, var.slot);
    return;
  }
  // Ownership is recorded once the slot exists (below); the kind and policy are chosen
  // with the value.
  bool takesOwnership = false;
  OwnedLocal ownership;
  ownership.policy = decl->policy;
  const IrValue value = emitVarDeclValue(decl, var, takesOwnership, ownership);
  // The variable enters its scope after its initialiser.
  var.slot = newSlot(decl->name, 1);
  if (!var.byRef && !isGcRefKind(type)) plainSlots.insert(var.slot);
  if (takesOwnership) {
    ownership.slot = var.slot;
    ownLocal(ownership);
  }
  storeTo(var.slot, value, var.isAtomic && !var.byRef);
  scopes.back()[decl->name] = var;
  emitDbgBind(decl->name, type, var.slot);
}

}  // namespace kvor
