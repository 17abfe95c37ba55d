// Built-in call kinds: lists, maps, channels, synchronisation objects, actor calls,
// strings, rows computed in line (square root), enum variants and their integer conversions, and the Option
// and Result cells ({tag, payload}: tag 1 is Some and Err, 0 None and Ok).
#include <algorithm>
#include <string>
#include <vector>

#include "foundation/check.h"
#include "llvm/ir_gen.h"
#include "middle/builtin_calls.h"

namespace kvor {

// Emits LLVM IR text for built-in calls. emitBuiltinCall is the entry: it tries the runtime-call
// table, then rows written in line, then the cell calls, and last a switch over the kinds that
// need code of their own. Option and Result cells are 16-byte blocks with the tag in the first
// word and the payload at offset 8, and the cell readers get that tag through emitCellTag. Values
// that must outlive a branch or a later expression go through a stack slot instead of a temporary.
std::string IrGen::emitNoneCell() { return callTableRow(Builtin::SharedAlloc, {{"16", false}}).text; }

// An Option is read without a null check, since null already means None. Another cell type is
// checked only when the row names an operation for the failure text; with an empty name the tag is
// loaded directly.
IrValue IrGen::emitCellTag(const IrValue& cell, const Type& cellType, const std::string& operation) {
  // A null cell is the word 0, the tag of None.
  if (cellType.kind == TypeKind::Option) return {loadFirstWordOrZero(cell.text), false};
  if (!operation.empty()) emitNullCheck(cell, nullOperandText(operation, cellType));
  return loadWord(cell.text, false);
}

// A Test row turns the tag comparison into a word and never reads the payload. Other rows reaching
// this point check the tag first and load the payload after it.
IrValue IrGen::emitCellUse(const IrValue& cell, const Type& cellType, const CellCall& row, bool wantFloat) {
  const IrValue tag = emitCellTag(cell, cellType, row.operation);
  const std::string c = newTemp();
  if (row.use == CellUse::Test) {
    emit(c + " = icmp eq i64 " + tag.text + ", " + std::to_string(row.tag));
    return {boolWord(c), false};
  }
  // The comparison is inverted because the condition marks failure: for a row with tag 1, a None
  // cell gives 0 != 1, which is true, and the call fails. A null Option takes the same path, so
  // its payload at offset 8 is not read.
  emit(c + " = icmp ne i64 " + tag.text + ", " + std::to_string(row.tag));
  emitCheckFailure(c, Builtin::UnwrapFail, [&]() -> std::vector<IrValue> {
    return {{emitStringLit(row.failure), false}};
  });
  return loadWord(addOffset(cell.text, 8), wantFloat);
}

// The stored tag is the variant's declared value, not its index: a second variant declared as 7
// stores 7. An unknown enum or an index out of range leaves the tag 0.
IrValue IrGen::emitEnumVariant(const std::string& enumName, int32_t variantIndex,
                               const std::vector<const HirExpr*>& payload) {
  auto it = sema.enums.find(enumName);
  int64_t tag = 0;
  if (it != sema.enums.end() && variantIndex >= 0 && static_cast<size_t>(variantIndex) < it->second->variants.size()) {
    tag = it->second->variants[static_cast<size_t>(variantIndex)].value;
  }
  // The cell's address is kept in a slot and read back after each payload expression, so the store
  // uses what the slot holds then and not a temporary from before the expression ran.
  const std::string slot = newSlot("variant", 1);
  // One word for the tag and one for each payload value: two values take 24 bytes, with the fields
  // at offsets 8 and 16.
  const IrValue cell =
      callTableRow(Builtin::SharedAlloc, {{std::to_string(8 + 8 * static_cast<int64_t>(payload.size())), false}});
  emit("store i64 " + cell.text + ", ptr " + slot + ", align 8");
  storeWord(cell.text, {std::to_string(tag), false});
  // A payload expression that allocates may collect and promote the cell, so a
  // reference stored after it takes the write barrier.
  for (size_t j = 0; j < payload.size(); ++j) {
    const IrValue value = emitExpr(payload[j]);
    const std::string base = newTemp();
    emit(base + " = load i64, ptr " + slot + ", align 8");
    const std::string address = addOffset(base, 8 * static_cast<int64_t>(j) + 8);
    storeWord(address, value);
    if (isGcRefKind(payload[j]->type)) emitWriteBarrier(base, address);
  }
  const std::string t = newTemp();
  emit(t + " = load i64, ptr " + slot + ", align 8");
  return {t, false};
}

// The payload is evaluated before the cell is allocated, the reverse of emitEnumVariant. No
// expression runs between the allocation and the stores, so the cell's address needs no slot here.
// Without a value only the tag is written.
IrValue IrGen::emitOptCtor(const HirOptCtor* ctor) {
  const int64_t tag = (ctor->ctorName == "Some" || ctor->ctorName == "Err") ? 1 : 0;
  IrValue value{"0", false};
  if (ctor->value) value = emitExpr(ctor->value.get());
  const IrValue cell = callTableRow(Builtin::SharedAlloc, {{"16", false}});
  storeWord(cell.text, {std::to_string(tag), false});
  if (ctor->value) storeWord(addOffset(cell.text, 8), value);
  return cell;
}

// The payload of a cell whose tag is the row's, else the fallback's value.
IrValue IrGen::emitUnwrapOr(const IrValue& cell, const Type& cellType, const CellCall& row,
                            const HirExpr* fallbackExpr, bool floatResult) {
  // Both arms leave their result in this slot and the end block loads it. The fallback may open
  // blocks of its own, and a slot spares tracking which block it finishes in.
  const std::string resultSlot = newSlot("unwrap", 1);
  const IrValue word = emitCellTag(cell, cellType, row.operation);
  const std::string c = newTemp();
  emit(c + " = icmp eq i64 " + word.text + ", " + std::to_string(row.tag));
  const std::string has = newLabel("unwrap.value");
  const std::string other = newLabel("unwrap.else");
  const std::string end = newLabel("unwrap.end");
  emit("br i1 " + c + ", label %" + has + ", label %" + other);
  placeLabel(has);
  const IrValue payload = loadWord(addOffset(cell.text, 8), floatResult);
  emit("store " + std::string(floatResult ? "double " : "i64 ") + payload.text + ", ptr " + resultSlot +
       ", align 8");
  branchTo(end);
  placeLabel(other);
  // Emitted inside the else block, so the fallback's effects happen only when the tag differs from
  // the row's.
  IrValue fallback = emitExpr(fallbackExpr);
  // The fallback is converted to the type the end block loads; an integer fallback for a float
  // result becomes a double before the store.
  fallback = floatResult ? IrValue{toDouble(fallback), true} : IrValue{toInt(fallback), false};
  emit("store " + std::string(floatResult ? "double " : "i64 ") + fallback.text + ", ptr " + resultSlot +
       ", align 8");
  placeLabel(end);
  const std::string t = newTemp();
  emit(t + " = load " + std::string(floatResult ? "double" : "i64") + ", ptr " + resultSlot + ", align 8");
  return {t, floatResult};
}

// Sets handled to false only for a kind that no table and no case covers; emitCallExpr then uses
// the word 0 as the result.
IrValue IrGen::emitBuiltinCall(const HirCall* call, bool& handled) {
  handled = true;
  const bool floatResult = call->type.kind == TypeKind::Float;
  auto arg = [&](size_t i) -> const HirExpr* { return i < call->args.size() ? call->args[i].get() : nullptr; };
  auto first = [&]() { return emitExpr(arg(0)); };
  if (const BuiltinRuntimeCall* row = builtinRuntimeCall(call->callKind)) {
    std::vector<IrValue> args;
    const char* operation = nullRefusingCallOperation(call->callKind);
    for (int32_t i = 0; i < row->arguments; ++i) {
      const HirExpr* a = arg(static_cast<size_t>(i));
      // Only the first argument, the object worked on, can be refused as null, and its check is
      // emitted before the later arguments are evaluated.
      args.push_back(i == 0 && operation != nullptr ? emitNonNull(a, nullOperandText(operation, a->type)) : emitExpr(a));
    }
    const IrValue result = callTableRow(row->builtin, args);
    return row->resultTakesCallType ? fromWord(result.text, floatResult) : result;
  }
  if (rowCallCode(call->callKind) == RowCallCode::InLine) return emitInLineRow(call->builtin, first());
  if (const CellCall* cell = cellCall(call->callKind)) {
    const Type cellType = arg(0) != nullptr ? arg(0)->type : Type();
    // The fallback is passed as an expression, not as a value, so that emitUnwrapOr can place it
    // in its own branch.
    if (cell->use == CellUse::PayloadOr) return emitUnwrapOr(first(), cellType, *cell, arg(1), floatResult);
    return emitCellUse(first(), cellType, *cell, floatResult);
  }
  switch (call->callKind) {
    case HirCallKind::ListAdd: {
      // The null check comes before the element is evaluated, so a null list fails before the
      // element's effects.
      const IrValue list = emitNonNull(arg(0), nullOperandText("Add", arg(0)->type));
      const IrValue element = emitExpr(arg(1));
      return callTableRow(element.isFloat ? Builtin::ListAddFloat : Builtin::ListAddInt, {list, element});
    }
    case HirCallKind::ActorCall: {
      const std::string slot = newSlot("actor", 1);
      const IrValue actor = call->target != nullptr ? emitNonNull(arg(0), nullMethodText(call->target->name)) : first();
      emit("store i64 " + actor.text + ", ptr " + slot + ", align 8");
      // The lock is taken before emitUserCall evaluates the remaining arguments, so these run
      // while the actor is locked.
      callTableRow(Builtin::LockBegin, {actor});
      IrValue result{"0", false};
      // The actor stays locked for the method only: a throw out of it releases the lock too.
      emitHeldLock(slot, [&] {
        if (call->target == nullptr) return;
        std::vector<const HirExpr*> args;
        for (size_t i = 1; i < call->args.size(); ++i) args.push_back(call->args[i].get());
        // The object is evaluated once: the locked word is the receiver.
        result = emitUserCall(call->target, args, arg(0), false, actor.text);
      });
      return result;
    }
    case HirCallKind::Sync: {
      const IrValue object = first();
      const Builtin function = syncRuntimeCall(call->syncOp);
      // The object is evaluated for its effects even when the operation has no runtime function.
      if (function != kNoBuiltin) callTableRow(function, {object});
      return {"0", false};
    }
    case HirCallKind::VariantCtor: {
      std::vector<const HirExpr*> payload;
      for (const auto& a : call->args) payload.push_back(a.get());
      return emitEnumVariant(call->qualName, call->variantIndex, payload);
    }
    case HirCallKind::FromInt: {
      // Some(value) when the value is one of the enum's variants, else None.
      auto it = sema.enums.find(call->qualName);
      const IrValue value = first();
      // The test is a chain of ORs: for variants 0 and 5 and the value 5, false or (5 == 0) stays
      // false, then or (5 == 5) gives true. An enum without variants keeps the constant false and
      // yields None.
      std::string found = "false";
      size_t fields = 0;
      if (it != sema.enums.end()) {
        for (const EnumVariant& variant : it->second->variants) {
          const std::string c = newTemp();
          emit(c + " = icmp eq i64 " + value.text + ", " + std::to_string(variant.value));
          const std::string any = newTemp();
          emit(any + " = or i1 " + found + ", " + c);
          found = any;
          // Which variant matches is known only at run time, so the block is sized for the
          // largest: variants with 0 and 2 fields give 8 + 16 = 24 bytes.
          fields = std::max(fields, variant.payload.size());
        }
      }
      IrValue payload = value;
      if (it != sema.enums.end() && it->second->hasPayloadVariants) {
        // A value of an enum with data is a block {tag, fields...}: Some holds a new block
        // of the variant with zeroed fields, never the bare integer.
        const std::string slot = newSlot("fromint", 1);
        // The slot starts with the bare integer so that the path without a match also has a word
        // to load; it ends up behind the None tag.
        emit("store i64 " + value.text + ", ptr " + slot + ", align 8");
        const std::string make = newLabel("fromint.variant");
        const std::string done = newLabel("fromint.done");
        emit("br i1 " + found + ", label %" + make + ", label %" + done);
        placeLabel(make);
        const IrValue block = callTableRow(Builtin::SharedAlloc, {{std::to_string(8 + 8 * fields), false}});
        storeWord(block.text, value);
        emit("store i64 " + block.text + ", ptr " + slot + ", align 8");
        branchTo(done);
        placeLabel(done);
        payload = loadFrom(slot, false, false);
      }
      const IrValue cell = callTableRow(Builtin::SharedAlloc, {{"16", false}});
      storeWord(cell.text, {boolWord(found), false});
      storeWord(addOffset(cell.text, 8), payload);
      return cell;
    }
    case HirCallKind::Serialize: {
      const IrValue value = first();
      auto it = sema.enums.find(call->qualName);
      // The reverse of FromInt: an enum with data gives the tag in its block's first word, while a
      // plain enum is already its integer.
      if (it != sema.enums.end() && it->second->hasPayloadVariants) return loadWord(value.text, false);
      return value;
    }
    case HirCallKind::ToStr: {
      const IrValue value = first();
      return stringOf(value, call->args.empty() ? Type(TypeKind::Int) : call->args[0]->type);
    }
    case HirCallKind::AddrOf:
      return {emitAddress(arg(0)), false};
    case HirCallKind::ArenaReset:
      // The function's arena chain is freed and its head cleared.
      if (!arenaSlot.empty()) callTableRow(Builtin::ArenaReset, {{slotAddress(arenaSlot), false}});
      return {"0", false};
    default:
      handled = false;
      return {"0", false};
  }
}

// A row given the InLine trait needs a case here as well, or emission ends in the unreachable
// branch.
IrValue IrGen::emitInLineRow(Builtin id, const IrValue& argument) {
  KVOR_ASSERT(builtinRow(id).has(BuiltinTrait::InLine), "a row written in line has the InLine trait");
  switch (id) {
    case Builtin::Sqrt: {
      // The intrinsic takes a double, so an integer argument is converted first; a negative one
      // yields NaN.
      const std::string v = toDouble(argument);
      const std::string t = newTemp();
      emit(t + " = call double @llvm.sqrt.f64(double " + v + ")");
      return {t, true};
    }
    default:
      KVOR_UNREACHABLE("a row written in line without its instruction");
  }
}

}  // namespace kvor
