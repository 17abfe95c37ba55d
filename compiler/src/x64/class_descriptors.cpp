// Class descriptors (object size and the bitmap of words that hold managed references)
// with their start-up registration, the code that creates and frees the list, map, option
// and struct values of a class's fields and applies its field initialisers, and the deep
// copy of a struct value. Every walk visits the base class before the class.
#include <algorithm>
#include <string>
#include <vector>

#include "x64/codegen.h"

namespace kvor {

namespace {

bool isIn(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

void Codegen::emitClassDesc(const ClassDescriptor& descriptor) {
  const std::string& key = descriptor.key;
  const int64_t size = descriptor.size;
  const std::vector<uint8_t>& bitmap = descriptor.bitmap;
  const int64_t bytes = static_cast<int64_t>(bitmap.size());
  const int32_t index = descriptor.id;
  classIds[key] = index;
  const std::string symbol = classDescSymbol(key);
  emit(rdataOut, symbol, ":");
  emit(rdataOut, "  .quad ", std::to_string(size), "  # size");
  emit(rdataOut, "  .quad ", std::to_string(bytes), "  # bitmap bytes");
  if (size > 0) {
    std::string line = "  .byte ";
    for (size_t i = 0; i < bitmap.size(); ++i) {
      if (i > 0) line += ", ";
      line += std::to_string(bitmap[i]);
    }
    emit(rdataOut, line);
  }
  emit(rdataOut, "  .align 8");
  emit(classInitOut, "  # === class init ", key, " id=", std::to_string(index), " ===");
  emit(classInitOut, "  movq $", std::to_string(size), ", %rcx");
  emit(classInitOut, "  movq $", std::to_string(bytes), ", %rdx");
  emit(classInitOut, "  leaq ", symbol, "+16(%rip), %r8");
  emit(classInitOut, "  subq $32, %rsp");
  emit(classInitOut, "  call ", runtimeSymbol(Builtin::SetClassDesc));
  emit(classInitOut, "  addq $32, %rsp");
}

bool Codegen::emitEmptyFieldValue(const Type& type) {
  if (type.kind == TypeKind::List) {
    emitRuntimeCall(Builtin::ListNew);
  } else if (type.kind == TypeKind::Map) {
    emit(textOut, "movq $", std::to_string(mapKeyCode(type)), ", %rcx");
    emitRuntimeCall(Builtin::MapNew);
  } else if (type.kind == TypeKind::Option) {
    emitCalloc(16);  // a None cell: option fields start empty, never as a null pointer
  } else {
    return false;
  }
  return true;
}

void Codegen::genInitClassFields(const std::string& key, std::vector<std::string> enclosing) {
  if (!semantic->classes.count(key)) return;
  enclosing.push_back(key);
  const std::vector<ClassFieldRecord> fields = collectClassFields(*semantic, key);
  // The object stays reachable while the values of its fields are made.
  const std::string object = frameSlotOperand(rootedTemp());
  emit(textOut, "movq %r10, ", object);
  for (const ClassFieldRecord& field : fields) {
    if (emitEmptyFieldValue(field.type)) {
      // Lists, maps and option cells are managed blocks: the object may have been
      // promoted by a collection in the allocation that made them, so the store is
      // barriered.
      emitStoreFreshField(object, field.offset);
      continue;
    }
    if (field.type.kind == TypeKind::Array) {
      const int32_t offset = field.offset;
      genStructElements(
          field.type, 0,
          [this, &object, offset]() {
            emit(textOut, "movq ", object, ", %rax");
            if (offset != 0) emit(textOut, "addq $", std::to_string(offset), ", %rax");
          },
          object, enclosing);
    } else if (isStructType(field.type) && !isIn(enclosing, field.type.name)) {
      // A struct field is a zeroed value of its own, never a null pointer (one of a type
      // that holds itself starts null, which ends the chain).
      emitClassAlloc(field.type.name);
      emit(textOut, "movq %rax, %r10");
      genInitClassFields(field.type.name, enclosing);
      emit(textOut, "movq %r10, %rax");
      emitStoreFreshField(object, field.offset);
    }
  }
  // The values written in the class body, once every field holds its empty value.
  const auto& initialisers = semantic->fieldInitialisers(key);
  for (const FunctionDecl* initialiser : initialisers) {
    emit(textOut, "movq ", object, ", %rcx");
    emitRuntimeCall(functionSymbol(initialiser));
  }
  emit(textOut, "movq ", object, ", %r10");
}

void Codegen::genStructElements(const Type& arrayType, int64_t first, const std::function<void()>& loadBase,
                                const std::string& owner, std::vector<std::string> enclosing) {
  const Type* leaf = &arrayType;
  while (leaf->kind == TypeKind::Array && leaf->elem) leaf = leaf->elem.get();
  if (leaf == &arrayType || !isStructType(*leaf) || isIn(enclosing, leaf->name)) return;
  const int64_t words = typeSize(arrayType) / 8;
  if (first >= words) return;
  const std::string index = frameSlotOperand(nextSlot++);
  const std::string fresh = frameSlotOperand(rootedTemp());
  const std::string loop = newLabel("struct_elems");
  const std::string done = newLabel("struct_elems_done");
  emit(textOut, "movq $", std::to_string(first), ", ", index);
  emit(textOut, loop, ":");
  emit(textOut, "cmpq $", std::to_string(words), ", ", index);
  emit(textOut, "jge ", done);
  emitClassAlloc(leaf->name);
  emit(textOut, "movq %rax, %r10");
  genInitClassFields(leaf->name, enclosing);
  emit(textOut, "movq %r10, ", fresh);
  loadBase();
  emit(textOut, "movq ", index, ", %rcx");
  emit(textOut, "leaq (%rax,%rcx,8), %r11");
  emit(textOut, "movq ", fresh, ", %rdx");
  emit(textOut, "movq %rdx, (%r11)");
  if (!owner.empty()) emitWriteBarrierTest(owner, "%r11");
  emit(textOut, "incq ", index);
  emit(textOut, "jmp ", loop);
  emit(textOut, done, ":");
}

void Codegen::emitStoreFreshField(const std::string& object, int32_t offset) {
  emit(textOut, "movq ", object, ", %r10");
  emit(textOut, "movq %rax, ", std::to_string(offset), "(%r10)");
  emit(textOut, "leaq ", std::to_string(offset), "(%r10), %r11");
  emitWriteBarrierTest(object, "%r11");
}

// A heap block holding the words of the struct value %rax points at. The class index
// comes from the type, not from the value's header: the value may lie in a frame.
void Codegen::emitStructBlockCopy(const Type& type) {
  emit(textOut, "movq %rax, %rcx");
  emit(textOut, "movq $", std::to_string(classSize(type.name)), ", %rdx");
  auto id = classIds.find(type.name);
  if (id != classIds.end() && id->second > 0) {
    emit(textOut, "movq $", std::to_string(id->second), ", %r8");
    emitRuntimeCall(Builtin::StructCopyTyped);
  } else {
    emitRuntimeCall(Builtin::StructCopy);
  }
}

void Codegen::genStructCopy(const Type& type, std::vector<std::string> enclosing) {
  enclosing.push_back(type.name);
  const std::vector<ClassFieldRecord> nested = ownedStructFields(*semantic, type.name, enclosing);
  const std::vector<ClassFieldRecord> arrays = ownedStructArrayFields(*semantic, type.name, enclosing);
  if (nested.empty() && arrays.empty()) {
    emitStructBlockCopy(type);
    return;
  }
  // A copy owns copies of its struct fields; the source stays reachable until they are made.
  const std::string source = frameSlotOperand(rootedTemp());
  const std::string copy = frameSlotOperand(rootedTemp());
  emit(textOut, "movq %rax, ", source);
  emitStructBlockCopy(type);
  emit(textOut, "movq %rax, ", copy);
  for (const ClassFieldRecord& field : nested) {
    const std::string skip = newLabel("struct_copy_skip");
    emit(textOut, "movq ", copy, ", %rax");
    emit(textOut, "movq ", std::to_string(field.offset), "(%rax), %rax");
    emit(textOut, "testq %rax, %rax");
    emit(textOut, "je ", skip);
    genStructCopy(field.type, enclosing);
    emitStoreFreshField(copy, field.offset);
    emit(textOut, skip, ":");
  }
  for (const ClassFieldRecord& field : arrays) {
    const int32_t offset = field.offset;
    genStructElementCopies(
        field.type,
        [this, &copy, offset]() {
          emit(textOut, "movq ", copy, ", %rax");
          if (offset != 0) emit(textOut, "addq $", std::to_string(offset), ", %rax");
        },
        copy, false, enclosing);
  }
  emit(textOut, "movq ", copy, ", %rax");
}

void Codegen::genStructElementCopies(const Type& arrayType, const std::function<void()>& loadBase,
                                     const std::string& owner, bool anyStorage, std::vector<std::string> enclosing) {
  const Type* leaf = structArrayLeaf(*semantic, arrayType);
  if (leaf == nullptr || isIn(enclosing, leaf->name)) return;
  const int64_t words = typeSize(arrayType) / 8;
  const std::string index = frameSlotOperand(nextSlot++);
  const std::string loop = newLabel("struct_elem_copies");
  const std::string next = newLabel("struct_elem_copy_next");
  const std::string done = newLabel("struct_elem_copies_done");
  emit(textOut, "movq $0, ", index);
  emit(textOut, loop, ":");
  emit(textOut, "cmpq $", std::to_string(words), ", ", index);
  emit(textOut, "jge ", done);
  loadBase();
  emit(textOut, "movq ", index, ", %rcx");
  emit(textOut, "movq (%rax,%rcx,8), %rax");
  emit(textOut, "testq %rax, %rax");
  emit(textOut, "je ", next);
  genStructCopy(*leaf, enclosing);
  emit(textOut, "movq %rax, %r10");
  loadBase();
  emit(textOut, "movq ", index, ", %rcx");
  emit(textOut, "leaq (%rax,%rcx,8), %r11");
  emit(textOut, "movq %r10, (%r11)");
  if (!owner.empty()) {
    emitWriteBarrierTest(owner, "%r11");
  } else if (anyStorage) {
    emit(textOut, "xorl %ecx, %ecx");
    emit(textOut, "movq %r11, %rdx");
    emitRuntimeCall(Builtin::WriteBarrier);
  }
  emit(textOut, next, ":");
  emit(textOut, "incq ", index);
  emit(textOut, "jmp ", loop);
  emit(textOut, done, ":");
}

void Codegen::genClassDestructor(const std::string& key) {
  if (!semantic->classes.count(key)) return;
  for (const ClassFieldRecord& field : collectClassFields(*semantic, key)) {
    const bool isList = field.type.kind == TypeKind::List;
    if (!isList && field.type.kind != TypeKind::Map) continue;
    emit(textOut, "movq ", std::to_string(field.offset), "(%r12), %rcx");
    emit(textOut, "testq %rcx, %rcx");
    const std::string skip = newLabel(isList ? "class_dtor_list_skip" : "class_dtor_map_skip");
    emit(textOut, "je ", skip);
    emitRuntimeCall(isList ? Builtin::ListFree : Builtin::MapFree);
    emit(textOut, skip, ":");
  }
}

}  // namespace kvor
