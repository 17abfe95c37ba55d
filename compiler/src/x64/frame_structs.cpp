// Struct locals kept in the frame, shared by the HIR and the syntax-tree generators: the
// area of a struct value (its blocks laid out like heap blocks, header words included),
// its reference words registered as roots of the frame, and the copies into it, word by
// word, with no call that allocates.
#include <string>

#include "middle/class_fields.h"
#include "middle/frame_structs.h"
#include "middle/struct_results.h"
#include "x64/codegen.h"

namespace kvor {

bool Codegen::keepsStructInFrame(const std::string& name, const Type& type, int32_t policy) const {
  if (frameStructNames.count(name) == 0 || !isStructType(type)) return false;
  if (policy != MemoryPolicy::Auto && policy != MemoryPolicy::Stack) return false;
  // Every block of the value carries its class index, so a copy made from it later
  // knows how the collector reads it.
  for (const FrameStructBlock& block : frameStructLayout(*semantic, type).blocks) {
    auto id = classIds.find(block.className);
    if (id == classIds.end() || id->second <= 0) return false;
  }
  return true;
}

// Word k of an area (counted from its lowest address) is frame slot area - k.
static int32_t areaWordSlot(int32_t area, int64_t word) { return area - static_cast<int32_t>(word); }

int32_t Codegen::reserveFrameStruct(const Type& type) {
  const FrameStructLayout layout = frameStructLayout(*semantic, type);
  nextSlot += static_cast<int32_t>(layout.words);
  const int32_t area = nextSlot - 1;
  for (const FrameStructBlock& block : layout.blocks) {
    for (int64_t offset : block.referenceOffsets) {
      gcRootSlots.push_back(areaWordSlot(area, block.headerWord + 1 + offset / 8));
    }
  }
  return area;
}

void Codegen::emitFrameStructHeaders(const Type& type, int32_t area) {
  for (const FrameStructBlock& block : frameStructLayout(*semantic, type).blocks) {
    // The class index and nothing else: never old, so a barrier reading it passes.
    const uint64_t header = static_cast<uint64_t>(classIds.at(block.className)) << KVOR_HDR_CLASS_SHIFT;
    emit(textOut, "movabsq $", std::to_string(header), ", %r10");
    emit(textOut, "movq %r10, ", frameSlotOperand(areaWordSlot(area, block.headerWord)));
  }
}

void Codegen::loadFrameStructAddress(int32_t area) {
  emit(textOut, "leaq ", frameSlotOperand(areaWordSlot(area, 1)), ", %rax");
}

// Copies the block that %rax points at into block `index` of an area; nested struct
// values go into their own blocks, a null one stays null. Only %rax and %r10 change.
void Codegen::emitCopyIntoFrameBlock(const FrameStructLayout& layout, size_t index,
                                     const std::function<std::string(int64_t)>& wordAt) {
  const FrameStructBlock& block = layout.blocks[index];
  const int64_t payload = block.headerWord + 1;
  const std::string source = frameSlotOperand(nextSlot++);
  emit(textOut, "movq %rax, ", source);
  for (int64_t word = 0; word < block.payloadWords; ++word) {
    bool nestedWord = false;
    for (const auto& [offset, child] : block.nested) nestedWord = nestedWord || offset == word * 8;
    if (nestedWord) continue;
    emit(textOut, "movq ", std::to_string(word * 8), "(%rax), %r10");
    emit(textOut, "movq %r10, ", wordAt(payload + word));
  }
  for (const auto& [offset, child] : block.nested) {
    const std::string field = wordAt(payload + offset / 8);
    const std::string absent = newLabel("frame_struct_null");
    const std::string done = newLabel("frame_struct_copied");
    emit(textOut, "movq ", source, ", %rax");
    emit(textOut, "movq ", std::to_string(offset), "(%rax), %rax");
    emit(textOut, "testq %rax, %rax");
    emit(textOut, "je ", absent);
    emit(textOut, "leaq ", wordAt(layout.blocks[child].headerWord + 1), ", %r10");
    emit(textOut, "movq %r10, ", field);
    emitCopyIntoFrameBlock(layout, child, wordAt);
    emit(textOut, "jmp ", done);
    emit(textOut, absent, ":");
    emit(textOut, "movq $0, ", field);
    emit(textOut, done, ":");
  }
}

void Codegen::emitCopyIntoFrameStruct(const Type& type, int32_t area) {
  const FrameStructLayout layout = frameStructLayout(*semantic, type);
  // A null value copies as a heap copy of it would: every word zero, nested values null.
  const std::string present = newLabel("frame_struct_value");
  const std::string done = newLabel("frame_struct_done");
  emit(textOut, "testq %rax, %rax");
  emit(textOut, "jne ", present);
  for (int64_t word = 0; word < layout.blocks[0].payloadWords; ++word) {
    emit(textOut, "movq $0, ", frameSlotOperand(areaWordSlot(area, 1 + word)));
  }
  emit(textOut, "jmp ", done);
  emit(textOut, present, ":");
  emitCopyIntoFrameBlock(layout, 0, [this, area](int64_t word) { return frameSlotOperand(areaWordSlot(area, word)); });
  emit(textOut, done, ":");
  loadFrameStructAddress(area);
}

// Whether the type's default value is all zero words apart from its nested values: no
// field starts as a new list, map or option cell, and no class body writes a value.
bool Codegen::frameDefaultIsZero(const Type& type) const {
  for (const FrameStructBlock& block : frameStructLayout(*semantic, type).blocks) {
    if (!semantic->fieldInitialisers(block.className).empty()) return false;
    for (const ClassFieldRecord& field : collectClassFields(*semantic, block.className)) {
      const int32_t k = field.type.kind;
      if (k == TypeKind::List || k == TypeKind::Map || k == TypeKind::Option) return false;
    }
  }
  return true;
}

// The default value of such a type in its area: zero words, each nested value linked to
// its block.
void Codegen::emitFrameStructDefault(const Type& type, int32_t area) {
  const FrameStructLayout layout = frameStructLayout(*semantic, type);
  for (const FrameStructBlock& block : layout.blocks) {
    for (int64_t word = 0; word < block.payloadWords; ++word) {
      emit(textOut, "movq $0, ", frameSlotOperand(areaWordSlot(area, block.headerWord + 1 + word)));
    }
    for (const auto& [offset, child] : block.nested) {
      emit(textOut, "leaq ", frameSlotOperand(areaWordSlot(area, layout.blocks[child].headerWord + 1)), ", %r10");
      emit(textOut, "movq %r10, ", frameSlotOperand(areaWordSlot(area, block.headerWord + 1 + offset / 8)));
    }
  }
  loadFrameStructAddress(area);
}

// The fields of block `index` of an area holding the default value start as a heap
// value's do: a new list, map or None cell each, nested values in their own blocks, then
// the values the class body writes. The words are roots of the frame, so what one field
// holds stays alive while the next is made.
void Codegen::emitInitFrameBlock(const FrameStructLayout& layout, size_t index, int32_t area) {
  const FrameStructBlock& block = layout.blocks[index];
  const int64_t payload = block.headerWord + 1;
  for (const ClassFieldRecord& field : collectClassFields(*semantic, block.className)) {
    if (emitEmptyFieldValue(field.type)) {
      emit(textOut, "movq %rax, ", frameSlotOperand(areaWordSlot(area, payload + field.offset / 8)));
      continue;
    }
    for (const auto& [offset, child] : block.nested) {
      if (offset == field.offset) emitInitFrameBlock(layout, child, area);
    }
  }
  for (const FunctionDecl* initialiser : semantic->fieldInitialisers(block.className)) {
    emit(textOut, "leaq ", frameSlotOperand(areaWordSlot(area, payload)), ", %rcx");
    emitRuntimeCall(functionSymbol(initialiser));
  }
}

// A struct parameter is the caller's value, passed as it is: the callee makes its own
// copy, in its frame when the rule keeps it there, else in a heap block. An async
// function's arguments are copies the caller made, since it runs later.
void Codegen::copyStructParameters(const FunctionDecl* decl) {
  if (decl->isAsync) return;
  for (const auto& param : decl->params) copyStructParameter(*param);
}

void Codegen::copyStructParameter(const Param& param) {
  if (param.isRef || param.isOut || param.isIn || !isStructType(param.type)) return;
  CodegenVar& var = scopes.back()[param.name];
  if (keepsStructInFrame(param.name, param.type, MemoryPolicy::Stack)) {
    var.frameArea = reserveFrameStruct(param.type);
    emitFrameStructHeaders(param.type, var.frameArea);
    emit(textOut, "movq ", slotOperand(var.slot), ", %rax");
    emitCopyIntoFrameStruct(param.type, var.frameArea);
  } else {
    emit(textOut, "movq ", slotOperand(var.slot), ", %rax");
    genStructCopy(param.type);
  }
  emit(textOut, "movq %rax, ", slotOperand(var.slot));
}

namespace {

// The value a struct local kept in the frame copies: a copy the lowering made for it
// (a foreach variable's) is made by the copy into the frame itself.
const HirExpr* valueToCopy(const HirExpr* e) { return withoutStructCopy(e); }

const Expr* valueToCopy(const Expr* e) { return e; }

}  // namespace

// The value of a struct kept in the frame computed into its area: a call that returns it
// writes it there itself (the area is written only at the call's `return`, so a throw
// leaves the old value), any other value's words are copied in. %rax then holds the
// address of the outer block.
template <class Node>
void Codegen::genIntoFrameStruct(const Type& type, int32_t area, const Node* value) {
  const std::string payload = frameSlotOperand(areaWordSlot(area, 1));
  if (genValueIntoStorage(valueToCopy(value), "leaq " + payload + ", %r11")) {
    loadFrameStructAddress(area);
  } else {
    emitCopyIntoFrameStruct(type, area);
  }
}

// The declaration of a struct local kept in the frame: its area, the header words, then
// the value of the initialiser (or the type's default value) copied in; the local's own
// slot holds the address of the outer block and is no root.
template <class Node>
void Codegen::emitFrameStructLocal(CodegenVar& var, const Node* init) {
  var.frameArea = reserveFrameStruct(var.type);
  emitFrameStructHeaders(var.type, var.frameArea);
  if (init != nullptr) {
    genIntoFrameStruct(var.type, var.frameArea, init);
  } else {
    emitFrameStructDefault(var.type, var.frameArea);
    if (!frameDefaultIsZero(var.type)) {
      emitInitFrameBlock(frameStructLayout(*semantic, var.type), 0, var.frameArea);
      loadFrameStructAddress(var.frameArea);
    }
  }
  emit(textOut, "movq %rax, ", slotOperand(var.slot));
}

bool Codegen::genFrameFieldAssign(const HirMember* target, const HirExpr* value) {
  const HirExpr* object = target->object.get();
  if (object == nullptr || object->kind != HirExprKind::Var || target->fieldOffset < 0 || target->isProperty ||
      target->isModuleVar || !isStructType(target->type)) {
    return false;
  }
  const auto* holder = static_cast<const HirVar*>(object);
  if (holder->isGlobal || holder->isField || holder->isThisField) return false;
  return genFrameFieldStore(lookupVar(holder), target->fieldOffset, value);
}

bool Codegen::genFrameFieldAssign(const MemberExpr* target, const Expr* value) {
  const Expr* object = target->object.get();
  if (object == nullptr || object->kind != ExprKind::Ident || target->fieldOffset < 0 || target->isProperty ||
      target->isModuleVar || !isStructType(target->type)) {
    return false;
  }
  const CodegenVar* var = lookupVar(static_cast<const IdentExpr*>(object));
  if (var == nullptr || var->isGlobal) return false;
  return genFrameFieldStore(var, target->fieldOffset, value);
}

template <class Node>
bool Codegen::genFrameFieldStore(const CodegenVar* var, int64_t fieldOffset, const Node* value) {
  if (var == nullptr || var->frameArea < 0) return false;
  value = valueToCopy(value);
  const FrameStructLayout layout = frameStructLayout(*semantic, var->type);
  for (const auto& [offset, child] : layout.blocks[0].nested) {
    if (offset != fieldOffset) continue;
    // The whole field is replaced: it goes back to its own block (a call may have stored
    // a heap value there meanwhile) and takes the value's words; a null value leaves it
    // null, as a heap copy of it would.
    const int32_t area = var->frameArea;
    const std::string& field = frameSlotOperand(areaWordSlot(area, 1 + offset / 8));
    const std::string& block = frameSlotOperand(areaWordSlot(area, layout.blocks[child].headerWord + 1));
    // A call that returns the value writes it into the field's block itself.
    if (genValueIntoStorage(value, "leaq " + block + ", %r11")) {
      emit(textOut, "leaq ", block, ", %rax");
      emit(textOut, "movq %rax, ", field);
      return true;
    }
    const std::string absent = newLabel("frame_field_null");
    const std::string done = newLabel("frame_field_copied");
    emit(textOut, "testq %rax, %rax");
    emit(textOut, "je ", absent);
    emit(textOut, "leaq ", block, ", %r10");
    emit(textOut, "movq %r10, ", field);
    emitCopyIntoFrameBlock(layout, child, [this, area](int64_t word) { return frameSlotOperand(areaWordSlot(area, word)); });
    emit(textOut, "leaq ", block, ", %rax");
    emit(textOut, "jmp ", done);
    emit(textOut, absent, ":");
    emit(textOut, "movq $0, ", field);
    emit(textOut, done, ":");
    return true;
  }
  return false;
}

template void Codegen::genIntoFrameStruct(const Type&, int32_t, const HirExpr*);
template void Codegen::genIntoFrameStruct(const Type&, int32_t, const Expr*);
template void Codegen::emitFrameStructLocal(CodegenVar&, const HirExpr*);
template void Codegen::emitFrameStructLocal(CodegenVar&, const Expr*);

}  // namespace kvor
