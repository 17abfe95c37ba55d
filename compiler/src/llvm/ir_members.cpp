// Members and objects: field reads, properties, lengths, module variables, enum
// constants, Option/Result members, object creation (managed blocks with their vtable
// word, list and map fields made empty, option fields None, struct fields zeroed structs,
// then the field initialisers), constructors, deep value-struct copies and the
// collector's write barrier.
#include <algorithm>
#include <string>
#include <vector>

#include "llvm/ir_gen.h"

namespace kvor {

bool IrGen::isStructType(const Type& type) const { return isStructClassType(sema, type); }

bool IrGen::isInterfaceType(const Type& type) const { return isInterfaceClassType(sema, type); }

// A class missing from the table, or one with a size below 8, still takes one whole word: size 0
// gives 8, size 24 stays 24.
int32_t IrGen::classSize(const std::string& classKey) const {
  auto it = sema.classes.find(classKey);
  return it == sema.classes.end() ? 8 : std::max<int32_t>(it->second.size, 8);
}

// Emits a flat copy through the runtime, then goes over the struct fields and struct arrays that
// the new block owns and replaces each pointer with a copy of what it points to. The recursion
// runs while code is being generated, so nested copies are expanded inline. `enclosing` is passed
// by value: it holds the types on the current path only, and sibling fields do not see each
// other's additions.
IrValue IrGen::emitStructCopy(const IrValue& value, const Type& type, std::vector<std::string> enclosing) {
  // The class comes from the type, not from the value's header: the value may lie in a
  // frame, outside the heap.
  const std::string size = std::to_string(classSize(type.name));
  // With an id for the class the typed call also gets that id; otherwise only the value and its
  // size are passed.
  auto id = classIds.find(type.name);
  const IrValue copy = id != classIds.end()
                           ? callTableRow(Builtin::StructCopyTyped, {value, {size, false}, {std::to_string(id->second), false}})
                           : callTableRow(Builtin::StructCopy, {value, {size, false}});
  enclosing.push_back(type.name);
  // A copy owns copies of its struct fields (a null one, of a type that holds itself, stays null).
  for (const ClassFieldRecord& field : ownedStructFields(sema, type.name, enclosing)) {
    // The field is read from the copy, not from the source. After the flat copy it still holds the
    // source's pointer, which the store below overwrites.
    const std::string address = addOffset(copy.text, field.offset);
    const IrValue inner = loadWord(address, false);
    const std::string isNull = newTemp();
    emit(isNull + " = icmp eq i64 " + inner.text + ", 0");
    const std::string copyLabel = newLabel("struct.copy");
    const std::string doneLabel = newLabel("struct.copied");
    emit("br i1 " + isNull + ", label %" + doneLabel + ", label %" + copyLabel);
    placeLabel(copyLabel);
    // The nested call may place labels of its own, so the code after it can be in a different
    // block from the one `copyLabel` opened.
    storeWord(address, emitStructCopy(inner, field.type, enclosing));
    emitWriteBarrier(copy.text, address);
    branchTo(doneLabel);
    placeLabel(doneLabel);
  }
  // Array fields lie inside the object, so the field's address is itself the base of the elements
  // and no pointer is loaded first.
  for (const ClassFieldRecord& field : ownedStructArrayFields(sema, type.name, enclosing)) {
    emitStructElementCopies(field.type, addOffset(copy.text, field.offset), copy.text, enclosing);
  }
  return copy;
}

// Expects the array's words to be in place at `base` already, and swaps each non-null pointer for
// a copy of its struct. Nested arrays are handled as one flat run of words. An empty `owner` means
// there is no object to name to the collector, so the barrier is left out.
void IrGen::emitStructElementCopies(const Type& arrayType, const std::string& base, const std::string& owner,
                                    const std::vector<std::string>& enclosing) {
  const Type* leaf = structArrayLeaf(sema, arrayType);
  // A leaf type already on the path ends the expansion. Without this test, a struct with an array
  // of its own type would make the generator recurse forever.
  if (leaf == nullptr || std::find(enclosing.begin(), enclosing.end(), leaf->name) != enclosing.end()) return;
  emitArrayWordLoop(base, 0, typeSize(arrayType) / 8, "struct.elem.copies", [&](const std::string& address) {
    const std::string copyLabel = newLabel("struct.elem.copy.some");
    const std::string next = newLabel("struct.elem.copy.next");
    const IrValue element = loadWord(address, false);
    const std::string isNull = newTemp();
    emit(isNull + " = icmp eq i64 " + element.text + ", 0");
    emit("br i1 " + isNull + ", label %" + next + ", label %" + copyLabel);
    placeLabel(copyLabel);
    storeWord(address, emitStructCopy(element, *leaf, enclosing));
    if (!owner.empty()) emitWriteBarrier(owner, address);
    branchTo(next);
    placeLabel(next);
  });
}

// Emits a loop over the words from `first` up to but not including `words`. `body` is called once,
// at generation time, and the code it emits runs on every pass. With `first` 1 and `words` 3, that
// code sees `base` + 8 and then `base` + 16.
void IrGen::emitArrayWordLoop(const std::string& base, int64_t first, int64_t words, const std::string& name,
                              const std::function<void(const std::string& address)>& body) {
  if (first >= words) return;
  // The counter lives in a slot rather than a phi node, because `body` may open blocks of its own
  // and a phi would have to name whichever block comes last.
  const std::string index = newSlot(name, 1);
  emit("store i64 " + std::to_string(first) + ", ptr " + index + ", align 8");
  const std::string loop = newLabel(name);
  const std::string bodyLabel = newLabel(name + ".body");
  const std::string done = newLabel(name + ".done");
  branchTo(loop);
  placeLabel(loop);
  const std::string i = newTemp();
  emit(i + " = load i64, ptr " + index + ", align 8");
  const std::string more = newTemp();
  emit(more + " = icmp slt i64 " + i + ", " + std::to_string(words));
  emit("br i1 " + more + ", label %" + bodyLabel + ", label %" + done);
  placeLabel(bodyLabel);
  const std::string offset = newTemp();
  emit(offset + " = shl i64 " + i + ", 3");
  const std::string address = newTemp();
  emit(address + " = add i64 " + base + ", " + offset);
  body(address);
  // `i` can be used again here because the loop head that defines it dominates every block the
  // body adds.
  const std::string following = newTemp();
  emit(following + " = add i64 " + i + ", 1");
  emit("store i64 " + following + ", ptr " + index + ", align 8");
  branchTo(loop);
  placeLabel(done);
}

// Must come after the store it covers. `object` is the text of the owner's address; the literal
// "0" stands for an owner the caller cannot name.
void IrGen::emitWriteBarrier(const std::string& object, const std::string& field) {
  // This compares text at generation time. With no owner there is no header to test inline, so the
  // full runtime barrier is called every time.
  if (object == "0") {
    callTableRow(Builtin::WriteBarrier, {{object, false}, {field, false}});
    return;
  }
  // Header word bit 32: the object is old; bit 36: it is in the remembered set already.
  // Only an old object not yet remembered needs the runtime. The store has just gone
  // through the object, so it is not null. The two bits are read as the header's fifth
  // byte (bits 0 and 4), so the masks are small immediates rather than constants held
  // in registers across the function.
  const std::string slowLabel = newLabel("wb.slow");
  const std::string doneLabel = newLabel("wb.done");
  const std::string byteAddress = newTemp();
  // The header word sits in the 8 bytes before the object, and on a little-endian machine its bits
  // 32 to 39 are the byte at -8 + 4 = -4.
  emit(byteAddress + " = add i64 " + object + ", -4");
  const std::string bytePointer = newTemp();
  emit(bytePointer + " = inttoptr i64 " + byteAddress + " to ptr");
  const std::string header = newTemp();
  // A plain load racing with a write to the header would give an undefined value in LLVM.
  // Monotonic rules that out without ordering other memory accesses.
  emit(header + " = load atomic i8, ptr " + bytePointer + " monotonic, align 1");
  const std::string bits = newTemp();
  // The mask 17 is 1 + 16. A result of 1 means old and not yet remembered, 17 means old and
  // remembered, and 0 means not old; only 1 takes the slow path.
  emit(bits + " = and i8 " + header + ", 17");
  const std::string oldUnremembered = newTemp();
  emit(oldUnremembered + " = icmp eq i8 " + bits + ", 1");
  emit("br i1 " + oldUnremembered + ", label %" + slowLabel + ", label %" + doneLabel + ", !prof !0");
  usesUnlikelyWeights = true;
  placeLabel(slowLabel);
  callTableRow(Builtin::WriteBarrierSlow, {{object, false}, {field, false}});
  branchTo(doneLabel);
  placeLabel(doneLabel);
}

// Turns the barrier kind chosen for a store into code. The card mark needs only the address, an
// empty `object` becomes the "0" that `emitWriteBarrier` expects, and any other kind emits
// nothing.
void IrGen::emitStoreBarrier(int8_t barrier, const std::string& object, const std::string& address) {
  switch (barrier) {
    case StoreBarrier::ItemCard:
      emitListCardMark(address);
      return;
    case StoreBarrier::ObjectField:
      emitWriteBarrier(object.empty() ? "0" : object, address);
      return;
    case StoreBarrier::Address:
      emitWriteBarrier("0", address);
      return;
    default:
      return;
  }
}

// The shift turns the address into a card number and the mask wraps that into the table, so
// distant addresses may share a byte. The mask must stay within the bounds of `@kvor_list_cards`,
// since the address computation is marked inbounds.
void IrGen::emitListCardMark(const std::string& address) {
  usesListCards = true;
  const std::string shifted = newTemp();
  emit(shifted + " = lshr i64 " + address + ", " + std::to_string(KVOR_LIST_CARD_SHIFT));
  const std::string card = newTemp();
  emit(card + " = and i64 " + shifted + ", " + std::to_string(KVOR_LIST_CARD_MASK));
  const std::string byte = newTemp();
  emit(byte + " = getelementptr inbounds i8, ptr @kvor_list_cards, i64 " + card);
  // Another thread may set the same byte meanwhile: a relaxed atomic store (a plain
  // byte store on the machine).
  emit("store atomic i8 1, ptr " + byte + " monotonic, align 1");
}

// Gives fields their starting values in two passes: first the containers, cells and nested
// structs, then the class's own initialisers. The order matters because an initialiser receives
// the object and may use a list or map field that must exist by then.
void IrGen::emitInitClassFields(const std::string& classKey, const std::string& object,
                                std::vector<std::string> enclosing, const NestedStructMaker& nestedStruct) {
  if (!sema.classes.count(classKey)) return;
  enclosing.push_back(classKey);
  // Computed after `classKey` joins the path, so the class being built counts as enclosing when
  // its owned struct fields are chosen.
  const std::vector<ClassFieldRecord> nested = ownedStructFields(sema, classKey, enclosing);
  for (const ClassFieldRecord& field : collectClassFields(sema, classKey)) {
    IrValue made{"", false};
    if (field.type.kind == TypeKind::List) {
      made = callTableRow(Builtin::ListNew, {});
    } else if (field.type.kind == TypeKind::Map) {
      made = callTableRow(Builtin::MapNew, {{std::to_string(mapKeyCode(field.type)), false}});
    } else if (field.type.kind == TypeKind::Option) {
      made = {emitNoneCell(), false};
    } else if (field.type.kind == TypeKind::Array) {
      emitStructElements(field.type, 0, addOffset(object, field.offset), object, enclosing);
      continue;
    } else if (std::any_of(nested.begin(), nested.end(),
                           [&](const ClassFieldRecord& n) { return n.name == field.name; })) {
      // A struct field is a zeroed value of its own, never a null pointer.
      const std::string address = addOffset(object, field.offset);
      // A caller that supplies `nestedStruct` takes over the field completely: neither a store nor
      // a barrier is emitted for it here.
      if (nestedStruct) {
        nestedStruct(field, address);
        continue;
      }
      // This leads back into `emitInitClassFields` for the field's class, so a nested struct's
      // initialisers run before those of the object around it.
      storeWord(address, {emitObjectAlloc(field.type.name, enclosing), false});
      emitWriteBarrier(object, address);
      continue;
    } else {
      // No store is emitted for these fields; they keep the word the block already held until an
      // initialiser writes to them.
      continue;
    }
    // The container or cell is a managed block, and the allocation that made it may have
    // promoted the object: the store is barriered like any other.
    const std::string address = addOffset(object, field.offset);
    storeWord(address, made);
    emitWriteBarrier(object, address);
  }
  for (const FunctionDecl* initialiser : sema.fieldInitialisers(classKey)) {
    emitUserCall(initialiser, {}, nullptr, true, object);
  }
}

// Fills an array of structs with a separate new object per word, starting at word `first` so that
// a caller can leave leading words alone. A 24-byte array gets three objects from `first` 0 and
// two from `first` 1.
void IrGen::emitStructElements(const Type& arrayType, int64_t first, const std::string& base,
                               const std::string& owner, const std::vector<std::string>& enclosing) {
  const Type* leaf = &arrayType;
  while (leaf->kind == TypeKind::Array && leaf->elem) leaf = leaf->elem.get();
  // Leaves when the type is not an array with a known element type, or when its innermost element
  // is not a struct.
  if (leaf == &arrayType || !isStructType(*leaf)) return;
  if (std::find(enclosing.begin(), enclosing.end(), leaf->name) != enclosing.end()) return;
  emitArrayWordLoop(base, first, typeSize(arrayType) / 8, "struct.elems", [&](const std::string& address) {
    storeWord(address, {emitObjectAlloc(leaf->name, enclosing), false});
    if (!owner.empty()) emitWriteBarrier(owner, address);
  });
}

// Allocates the block, writes the vtable word if the class has one, then initialises the fields.
// The vtable word goes in first because initialisers already receive the object. No constructor
// runs here; `emitNew` adds that call.
std::string IrGen::emitObjectAlloc(const std::string& classKey, const std::vector<std::string>& enclosing) {
  // A class with a descriptor is traced through its reference words only.
  auto id = classIds.find(classKey);
  const std::string size = std::to_string(classSize(classKey));
  const IrValue object = id != classIds.end() ? callTableRow(Builtin::SharedAllocTyped,
                                                             {{size, false}, {std::to_string(id->second), false}})
                                              : callTableRow(Builtin::SharedAlloc, {{size, false}});
  auto it = sema.classes.find(classKey);
  if (it != sema.classes.end() && it->second.hasHeader) {
    const std::string vt = newTemp();
    emit(vt + " = ptrtoint ptr " + vtableSymbol(classKey) + " to i64");
    storeWord(object.text, {vt, false});
  }
  emitInitClassFields(classKey, object.text, enclosing);
  return object.text;
}

// The kinds are tested in order, with built-in containers and arrays ahead of the class lookup, so
// only what remains is looked up by `className`.
IrValue IrGen::emitNew(const HirNew* expr) {
  if (expr->isChannel) return callTableRow(Builtin::ChannelNew, {{std::to_string(expr->channelCapacity), false}});
  if (expr->isList) {
    if (!expr->args.empty()) return callTableRow(Builtin::ListWithCap, {emitExpr(expr->args[0].get())});
    return callTableRow(Builtin::ListNew, {});
  }
  if (expr->type.kind == TypeKind::Map) {
    return callTableRow(Builtin::MapNew, {{std::to_string(mapKeyCode(expr->type)), false}});
  }
  if (expr->isArray) {
    // An array type without an element type is sized as 32-bit integers. Ten elements of 4 bytes
    // ask for 40 bytes.
    const Type elem = expr->type.elem ? *expr->type.elem : Type(TypeKind::Int, 32);
    return callTableRow(Builtin::SharedAlloc,
                        {{std::to_string(static_cast<int64_t>(typeSize(elem)) * expr->arraySize), false}});
  }
  auto classIt = sema.classes.find(expr->className);
  const int32_t k = expr->type.kind;
  if (classIt == sema.classes.end()) {
    // `new` on a plain number, bool or character allocates nothing: the result is the first
    // argument, or 0 without one.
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
    // The arguments are handed over as expressions, not values, so they are evaluated after the
    // object has been allocated and its field initialisers have run.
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

// Splits the current block on `failing`, an i1 that is true when the check fails. On return, code
// generation continues in the passing block.
void IrGen::emitCheckFailure(const std::string& failing, Builtin function,
                             const std::function<std::vector<IrValue>()>& arguments, int32_t line) {
  const std::string failLabel = newLabel("check.fail");
  const std::string okLabel = newLabel("check.ok");
  emit("br i1 " + failing + ", label %" + failLabel + ", label %" + okLabel + ", !prof !0");
  usesUnlikelyWeights = true;
  placeLabel(failLabel);
  // Called only once the failing block is open, so any code needed to build the arguments lands
  // there and costs nothing when the check passes.
  std::vector<IrValue> args = arguments();
  // The line number is always the last argument. A `line` of 0 or less falls back to the line of
  // the current statement.
  args.push_back({std::to_string(line > 0 ? line : stmtLine), false});
  callTableRow(function, args);
  // The block needs a terminator, and this one promises LLVM that the call does not return;
  // `function` must therefore be one that never does.
  emit("unreachable");
  placeLabel(okLabel);
}

void IrGen::emitNullCheck(const IrValue& value, const std::string& what, int32_t line) {
  const std::string isNull = newTemp();
  emit(isNull + " = icmp eq i64 " + toWord(value) + ", 0");
  emitCheckFailure(
      isNull, Builtin::NullOperandFail,
      [&]() -> std::vector<IrValue> {
        return {{emitStringLit(what), false}};
      },
      line);
}

// The check is left out when `neverNull` can already tell from the expression that it is not
// needed.
IrValue IrGen::emitNonNull(const HirExpr* expr, const std::string& what) {
  const IrValue value = emitExpr(expr);
  if (!neverNull(expr)) emitNullCheck(value, what);
  return value;
}

// A list keeps its length in its first word, so a null list has length 0 here instead of faulting.
IrValue IrGen::emitListLength(const IrValue& list) { return {loadFirstWordOrZero(list.text), false}; }

// Uses a select instead of a branch, so no new block is opened and the single load always has a
// readable address.
std::string IrGen::loadFirstWordOrZero(const std::string& address) {
  // A null block reads the zero word instead.
  const std::string isNull = newTemp();
  emit(isNull + " = icmp eq i64 " + address + ", 0");
  const std::string block = newTemp();
  emit(block + " = inttoptr i64 " + address + " to ptr");
  const std::string from = newTemp();
  emit(from + " = select i1 " + isNull + ", ptr @kvor.zero.word, ptr " + block);
  usesZeroWord = true;
  const std::string word = newTemp();
  emit(word + " = load i64, ptr " + from + ", align 8");
  return word;
}

// Tests the special members first and treats whatever is left as a field at an offset. Calls,
// constants and loads all come back as one `IrValue`.
IrValue IrGen::emitMemberRead(const HirMember* m) {
  const bool isFloat = m->type.kind == TypeKind::Float;
  if (m->isProperty && m->getter != nullptr) {
    return emitUserCall(m->getter, {}, m->getter->isStatic ? nullptr : m->object.get(), false);
  }
  if (m->isVariantValue || m->isPayloadVariant) return emitEnumVariant(m->className, m->variantIndex, {});
  if (m->isEnumConst) return {std::to_string(m->constValue), false};
  if (m->isModuleMember) return {"0", false};
  if (m->isModuleVar && m->moduleVar != nullptr) {
    // An array is represented by its address, so it is returned without a load; other variables
    // are loaded, atomically if declared so.
    const std::string address = emitAddress(m);
    if (m->type.kind == TypeKind::Array) return {address, false};
    return loadWord(address, isFloat, m->moduleVar->isAtomic);
  }
  if (m->isTaskCancelled) return callTableRow(Builtin::TaskIsCancelled, {});
  if (m->isTaskWait) {
    const IrValue task = emitNonNull(m->object.get(), nullOperandText("Wait", m->object->type));
    // The runtime returns the task's result as a plain word, which is converted back when the
    // member is a float.
    return fromWord(callTableRow(Builtin::TaskWait, {task}).text, isFloat);
  }
  // A fixed array's length is known at generation time, so the object expression is not evaluated
  // at all.
  if (m->isArrayLength) return {std::to_string(m->arrayLength), false};
  if (m->isListLength || m->isMapLength) {
    const IrValue object = emitNonNull(m->object.get(), nullOperandText(m->member, m->object->type));
    // A list's length is read inline, while a map's takes a runtime call; both come after the null
    // check.
    return m->isListLength ? emitListLength(object) : callTableRow(Builtin::MapLen, {object});
  }
  if (const CellCall* cell = m->object ? cellMember(m->object->type, m->member) : nullptr) {
    return emitCellUse(emitExpr(m->object.get()), m->object->type, *cell, isFloat);
  }
  const IrValue object = emitFieldOwner(m);
  // A negative offset counts as 0: offset 16 reads at object + 16, and -1 reads at the object
  // itself.
  const std::string address = addOffset(object.text, m->fieldOffset > 0 ? m->fieldOffset : 0);
  if (m->type.kind == TypeKind::Array) return {address, false};
  return loadWord(address, isFloat, m->isAtomicField);
}

}  // namespace kvor
