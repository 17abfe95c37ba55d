// Struct locals and parameters kept in the frame (the rule: middle/frame_structs.h). The
// value lives in an entry-block area whose blocks are laid out like heap blocks, header
// word first (the class index, never old, so a barrier that reads it does nothing); the
// variable's word is the address of the outer block's payload. The collector finds what
// those blocks name through the scan of the stack, as it finds every local of this back
// end. A copy into such a value is a copy of words, nested struct values into their own
// blocks: nothing is allocated.
#include <string>

#include "llvm/ir_gen.h"
#include "middle/frame_structs.h"
#include "middle/runtime_abi.h"
#include "middle/struct_results.h"

namespace kvor {

bool IrGen::keepsStructInFrame(const std::string& name, const Type& type, int32_t policy) const {
  // A wasm32 module runs on a host whose collector does not scan its frames.
  if (pointerBytes != 8 || singleThread) return false;
  if (frameStructNames.count(name) == 0 || !isStructType(type)) return false;
  if (policy != MemoryPolicy::Auto && policy != MemoryPolicy::Stack) return false;
  // Every block carries its class index: a heap copy made from it later knows how the
  // collector reads it.
  for (const FrameStructBlock& block : frameStructLayout(sema, type).blocks) {
    if (classIds.count(block.className) == 0) return false;
  }
  return true;
}

std::string IrGen::reserveFrameStruct(const std::string& name, const Type& type) {
  const FrameStructLayout layout = frameStructLayout(sema, type);
  const std::string area = newSlot(name + ".frame", layout.words);
  // The headers are written once, on entry: nothing writes them afterwards.
  for (const FrameStructBlock& block : layout.blocks) {
    const uint64_t header = static_cast<uint64_t>(classIds.at(block.className)) << KVOR_HDR_CLASS_SHIFT;
    const std::string at = newTemp();
    allocas << "  " << at << " = getelementptr inbounds i8, ptr " << area << ", i64 " << 8 * block.headerWord
            << "\n";
    allocas << "  store i64 " << header << ", ptr " << at << ", align 8\n";
  }
  const std::string base = newTemp();
  allocas << "  " << base << " = ptrtoint ptr " << area << " to i64\n";
  return base;
}

std::string IrGen::frameBlockPayload(const std::string& area, const FrameStructBlock& block) {
  return addOffset(area, 8 * (block.headerWord + 1));
}

void IrGen::emitCopyIntoFrameBlock(const FrameStructLayout& layout, size_t index, const std::string& area,
                                   const std::string& source) {
  const FrameStructBlock& block = layout.blocks[index];
  const std::string payload = frameBlockPayload(area, block);
  auto isNested = [&](int64_t offset) {
    for (const auto& nested : block.nested) {
      if (nested.first == offset) return true;
    }
    return false;
  };
  for (int64_t word = 0; word < block.payloadWords; ++word) {
    if (isNested(word * 8)) continue;
    storeWord(addOffset(payload, word * 8), loadWord(addOffset(source, word * 8), false));
  }
  for (const auto& [offset, child] : block.nested) {
    // A nested value goes into its own block; a null one (never made) stays null.
    const std::string field = addOffset(payload, offset);
    const IrValue inner = loadWord(addOffset(source, offset), false);
    const std::string isNull = newTemp();
    emit(isNull + " = icmp eq i64 " + inner.text + ", 0");
    const std::string present = newLabel("frame.struct.copy");
    const std::string absent = newLabel("frame.struct.null");
    const std::string done = newLabel("frame.struct.copied");
    emit("br i1 " + isNull + ", label %" + absent + ", label %" + present);
    placeLabel(present);
    storeWord(field, {frameBlockPayload(area, layout.blocks[child]), false});
    emitCopyIntoFrameBlock(layout, child, area, inner.text);
    branchTo(done);
    placeLabel(absent);
    storeWord(field, {"0", false});
    branchTo(done);
    placeLabel(done);
  }
}

IrValue IrGen::emitCopyIntoFrameStruct(const Type& type, const std::string& area, const IrValue& source) {
  const FrameStructLayout layout = frameStructLayout(sema, type);
  const std::string payload = frameBlockPayload(area, layout.blocks[0]);
  const std::string from = toInt(source);
  if (source.text == "0" || source.text == "null") {
    emitZeroFrameBlock(layout, payload);
    return {payload, false};
  }
  // A null value copies as a heap copy of it would: every word zero, nested values null.
  const std::string isNull = newTemp();
  emit(isNull + " = icmp eq i64 " + from + ", 0");
  const std::string present = newLabel("frame.struct.value");
  const std::string absent = newLabel("frame.struct.zero");
  const std::string done = newLabel("frame.struct.done");
  emit("br i1 " + isNull + ", label %" + absent + ", label %" + present);
  placeLabel(present);
  emitCopyIntoFrameBlock(layout, 0, area, from);
  branchTo(done);
  placeLabel(absent);
  emitZeroFrameBlock(layout, payload);
  branchTo(done);
  placeLabel(done);
  return {payload, false};
}

void IrGen::emitZeroFrameBlock(const FrameStructLayout& layout, const std::string& payload) {
  for (int64_t word = 0; word < layout.blocks[0].payloadWords; ++word) storeWord(addOffset(payload, 8 * word), {"0", false});
}

void IrGen::emitInitFrameBlock(const FrameStructLayout& layout, size_t index, const std::string& area) {
  const FrameStructBlock& block = layout.blocks[index];
  const std::string payload = frameBlockPayload(area, block);
  const std::string to = newTemp();
  emit(to + " = inttoptr i64 " + payload + " to ptr");
  emit("call void @llvm.memset.p0.i64(ptr align 8 " + to + ", i8 0, i64 " + std::to_string(8 * block.payloadWords) +
       ", i1 false)");
  // The fields start as a heap value's do, a nested value in its own block of the area.
  emitInitClassFields(block.className, payload, {}, [&](const ClassFieldRecord& field, const std::string& address) {
    for (const auto& [offset, child] : block.nested) {
      if (offset != field.offset) continue;
      storeWord(address, {frameBlockPayload(area, layout.blocks[child]), false});
      emitInitFrameBlock(layout, child, area);
    }
  });
}

const HirExpr* IrGen::withoutStructCopy(const HirExpr* value) { return kvor::withoutStructCopy(value); }

// The value of a struct kept in the frame computed into its area (a copy the lowering made
// for it would be one allocation for nothing): a call that returns it writes it there
// itself (only at its `return`, so a throw leaves the old value), any other value's words
// are copied in. The result is the address of the outer block.
IrValue IrGen::emitIntoFrameStruct(const Type& type, const std::string& area, const HirExpr* value) {
  const std::string payload = frameBlockPayload(area, frameStructLayout(sema, type).blocks[0]);
  IrValue result;
  if (emitValueIntoStorage(withoutStructCopy(value), payload, result)) return {payload, false};
  return emitCopyIntoFrameStruct(type, area, result);
}

void IrGen::emitFrameStructDecl(HirVarDecl* decl, IrVar& var) {
  const Type& type = decl->type;
  var.frameArea = reserveFrameStruct(decl->name, type);
  IrValue value;
  if (decl->init != nullptr) {
    value = emitIntoFrameStruct(type, var.frameArea, decl->init.get());
  } else {
    const FrameStructLayout layout = frameStructLayout(sema, type);
    emitInitFrameBlock(layout, 0, var.frameArea);
    value = {frameBlockPayload(var.frameArea, layout.blocks[0]), false};
  }
  // The variable's word names the area, which is no block of the heap.
  var.slot = newSlot(decl->name, 1);
  plainSlots.insert(var.slot);
  storeTo(var.slot, value, false);
  scopes.back()[decl->name] = var;
  emitDbgBind(decl->name, type, var.slot);
}

bool IrGen::emitFrameStructParameter(const Param& param, const std::string& slot) {
  if (!keepsStructInFrame(param.name, param.type, MemoryPolicy::Auto)) return false;
  IrVar* var = lookupVar(param.name);
  if (var == nullptr) return false;
  var->frameArea = reserveFrameStruct(param.name, param.type);
  const IrValue incoming = loadFrom(slot, false, false);
  storeTo(slot, emitCopyIntoFrameStruct(param.type, var->frameArea, incoming), false);
  return true;
}

IrValue IrGen::emitFrameFieldAssign(const HirMember* target, const HirExpr* value, bool& done) {
  done = false;
  const HirExpr* object = target->object.get();
  if (object == nullptr || object->kind != HirExprKind::Var || target->fieldOffset < 0 || target->isProperty ||
      !isStructType(target->type)) {
    return {"0", false};
  }
  const auto* holder = static_cast<const HirVar*>(object);
  if (holder->isGlobal || holder->isField || holder->isThisField) return {"0", false};
  const IrVar* var = lookupVar(holder->name);
  if (var == nullptr || var->frameArea.empty()) return {"0", false};
  const FrameStructLayout layout = frameStructLayout(sema, var->type);
  for (const auto& [offset, child] : layout.blocks[0].nested) {
    if (offset != target->fieldOffset) continue;
    // The whole field is replaced: it goes back to its own block (a call may have stored
    // a heap value there meanwhile) and takes the value's words.
    // A call that returns the value writes it into the field's block itself.
    const std::string payload = frameBlockPayload(var->frameArea, layout.blocks[child]);
    IrValue source;
    const bool written = emitValueIntoStorage(withoutStructCopy(value), payload, source);
    storeWord(addOffset(frameBlockPayload(var->frameArea, layout.blocks[0]), offset), {payload, false});
    if (!written) emitCopyIntoFrameBlock(layout, child, var->frameArea, toInt(source));
    done = true;
    return {payload, false};
  }
  return {"0", false};
}

IrValue IrGen::frameStructValue(const IrVar& var) {
  return {frameBlockPayload(var.frameArea, frameStructLayout(sema, var.type).blocks[0]), false};
}

}  // namespace kvor
