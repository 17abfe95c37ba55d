// Struct results written into storage the caller gives (the rule: middle/struct_results.h).
// A function that takes such storage has two ways in: its symbol, which clears %r11, and
// the symbol with `.into`, where %r11 holds the address of the storage's outer payload
// (0: none). The prologue keeps %r11 in a frame slot; a `return` copies the value's words
// there (nested values into the area's nested blocks) and returns that address, or, given
// no storage, returns a heap copy as any other struct return does.
#include <string>
#include <vector>

#include "middle/frame_structs.h"
#include "middle/struct_results.h"
#include "x64/codegen.h"

namespace kvor {

namespace {

template <class Node>
struct MemberOf;
template <>
struct MemberOf<HirExpr> {
  using Type = HirMember;
};
template <>
struct MemberOf<Expr> {
  using Type = MemberExpr;
};

// The call through a function value among them (it has no target to match).
const HirCall* closureCallOf(const HirExpr* value) {
  const auto* call = value->kind == HirExprKind::Call ? static_cast<const HirCall*>(value) : nullptr;
  return call != nullptr && call->callKind == HirCallKind::Closure ? call : nullptr;
}
const HirCall* closureCallOf(const Expr*) { return nullptr; }

}  // namespace

bool Codegen::takesResultStorage(const FunctionDecl* target) { return returnsIntoStorage(*semantic, target); }

// Computes `value`; when it is a call the rule lets write into storage, `loadAddress` puts
// the storage's address in %r11 before that call. True when the call wrote there (its
// result, in %rax, is then that address, or a heap block of its own when %r11 was 0).
template <class Node>
bool Codegen::genValueIntoStorage(const Node* value, const std::string& loadAddress) {
  const auto* call = resultStorageCall(*semantic, value);
  if (call == nullptr) {
    // A nested value of a result, copied at once by every caller, is read out of a
    // temporary area of the frame.
    if (!genResultIntoTemporary(value)) genValue(value);
    return false;
  }
  storageCallTarget = resultStorageTarget(call);
  storageClosureCall = closureCallOf(call);
  storageAddressLoad = loadAddress;
  storageTaken = false;
  genValue(call);
  const bool taken = storageTaken;
  storageCallTarget = nullptr;
  storageClosureCall = nullptr;
  storageTaken = false;
  return taken;
}

// The value of a `return` in a function that takes storage for its result: a call that
// returns the same kind of value is given this function's own storage; any other value is
// copied into the storage, or into a heap block when there is none.
template <class Node>
void Codegen::emitStructResult(const Node* value) {
  if (genValueIntoStorage(value, "movq " + frameSlotOperand(resultStorageSlot) + ", %r11")) return;
  emitCopyIntoResultStorage(currentFunction->returnType);
}

template <class Node>
bool Codegen::genResultIntoTemporary(const Node* value) {
  std::vector<const typename MemberOf<Node>::Type*> fields;
  const auto* call = nestedResultRead(*semantic, value, fields);
  if (call == nullptr) return false;
  for (const FrameStructBlock& block : frameStructLayout(*semantic, call->type).blocks) {
    auto id = classIds.find(block.className);
    if (id == classIds.end() || id->second <= 0) return false;
  }
  const int32_t area = reserveFrameStruct(call->type);
  emitFrameStructHeaders(call->type, area);
  genValueIntoStorage(call, "leaq " + frameSlotOperand(area - 1) + ", %r11");
  // A nested value read out of it lies in the area too.
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) emitNullCheck("%rax", nullFieldText(fields[i - 1]->member));
    emit(textOut, "movq ", std::to_string(fields[i]->fieldOffset), "(%rax), %rax");
  }
  return true;
}

template <class Node>
void Codegen::genFieldOwner(const Node* object, const Type& field) {
  if (!isStructType(field) && genResultIntoTemporary(object)) return;
  genValue(object);
}

template <class Node>
bool Codegen::genStructArgument(const Node* arg, const FunctionDecl* target) {
  if (target->isAsync || target->isTask || target->isExtern || !isStructType(arg->type)) return false;
  return genResultIntoTemporary(arg);
}

void Codegen::emitCopyIntoResultStorage(const Type& type) {
  const FrameStructLayout layout = frameStructLayout(*semantic, type);
  const std::string heap = newLabel("struct_result_heap");
  const std::string present = newLabel("struct_result_value");
  const std::string copied = newLabel("struct_result_copied");
  const std::string done = newLabel("struct_result_done");
  auto wordAt = [](int64_t word) { return std::to_string(8 * (word - 1)) + "(%r11)"; };
  emit(textOut, "movq ", frameSlotOperand(resultStorageSlot), ", %r11");
  emit(textOut, "testq %r11, %r11");
  emit(textOut, "je ", heap);
  // A null value copies as a heap copy of it would: every word zero, nested values null.
  emit(textOut, "testq %rax, %rax");
  emit(textOut, "jne ", present);
  for (int64_t word = 0; word < layout.blocks[0].payloadWords; ++word) emit(textOut, "movq $0, ", wordAt(1 + word));
  emit(textOut, "jmp ", copied);
  emit(textOut, present, ":");
  emitCopyIntoFrameBlock(layout, 0, wordAt);
  emit(textOut, copied, ":");
  emit(textOut, "movq %r11, %rax");
  emit(textOut, "jmp ", done);
  emit(textOut, heap, ":");
  if (isStructType(type)) genStructCopy(type);
  emit(textOut, done, ":");
}

template bool Codegen::genValueIntoStorage(const HirExpr*, const std::string&);
template bool Codegen::genValueIntoStorage(const Expr*, const std::string&);
template void Codegen::emitStructResult(const HirExpr*);
template void Codegen::emitStructResult(const Expr*);
template bool Codegen::genResultIntoTemporary(const HirExpr*);
template bool Codegen::genResultIntoTemporary(const Expr*);
template bool Codegen::genStructArgument(const HirExpr*, const FunctionDecl*);
template bool Codegen::genStructArgument(const Expr*, const FunctionDecl*);
template void Codegen::genFieldOwner(const HirExpr*, const Type&);
template void Codegen::genFieldOwner(const Expr*, const Type&);

}  // namespace kvor
