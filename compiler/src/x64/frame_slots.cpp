// The scope stack, frame-slot operands, promotion of scalar locals to callee-saved
// registers and the end-of-function release lists of the function being generated.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/check.h"
#include "x64/codegen.h"

namespace kvor {

CodegenVar* Codegen::lookupVar(const std::string& name) {
  for (auto scope = scopes.rbegin(); scope != scopes.rend(); ++scope) {
    auto it = scope->find(name);
    if (it != scope->end()) return &it->second;
  }
  return nullptr;
}

namespace {

CodegenVar* unlessMember(CodegenVar* var, bool member) {
  return var != nullptr && var->isGlobal && member ? nullptr : var;
}

}  // namespace

CodegenVar* Codegen::lookupVar(const HirVar* v) {
  return unlessMember(lookupVar(v->name), v->isThisField || v->isProperty);
}

CodegenVar* Codegen::lookupVar(const IdentExpr* id) {
  return unlessMember(lookupVar(id->name), id->binding.kind == BindingKind::Field || id->isProperty);
}

const std::string& Codegen::slotOperand(int32_t slot) const {
  auto it = slotRegisters.find(slot);
  if (it != slotRegisters.end()) return it->second;
  return frameSlotOperand(slot);
}

namespace {

std::string frameSlotText(int32_t slot) {
  // Computed in 64 bits: a slot number never makes the offset wrap.
  const int64_t offset = 8 * static_cast<int64_t>(slot) + 8;
  char text[32] = {'-'};
  char* end = std::to_chars(text + 1, text + sizeof text - 6, offset).ptr;
  for (const char c : std::string_view("(%rbp)")) *end++ = c;
  return std::string(text, end);
}

// Slots past this are numbered oddly (never by the frame's own counting) and kept by
// number instead of by index.
constexpr int32_t kIndexedFrameSlots = 1 << 16;

}  // namespace

const std::string& Codegen::frameSlotOperand(int32_t slot) const {
  // Every operand is written once and then read back: a function's slots are the same
  // few numbers, used again in every function.
  if (slot >= 0 && slot < kIndexedFrameSlots) {
    const auto index = static_cast<size_t>(slot);
    while (frameSlotOperands.size() <= index) {
      const auto next = static_cast<int32_t>(frameSlotOperands.size());
      frameSlotOperands.push_back(std::make_unique<const std::string>(frameSlotText(next)));
    }
    return *frameSlotOperands[index];
  }
  auto known = otherFrameSlotOperands.find(slot);
  if (known == otherFrameSlotOperands.end()) known = otherFrameSlotOperands.emplace(slot, frameSlotText(slot)).first;
  return known->second;
}

bool Codegen::promoteToRegister(int32_t slot, const Type& type, int32_t policy, bool excluded) {
  // A debugger reads and writes every variable in the frame slot the debug tables name.
  if (debug || policy > MemoryPolicy::Stack || excluded) return false;
  switch (type.kind) {
    case TypeKind::Float:
    case TypeKind::String:
    case TypeKind::Class:
    case TypeKind::List:
    case TypeKind::Map:
      return false;
    default:
      break;
  }
  if (usedRegisterCount >= registerPool.size()) return false;
  slotRegisters[slot] = registerPool[usedRegisterCount++];
  return true;
}

namespace {
template <typename List, typename Pred>
void eraseFirst(List& list, Pred pred) {
  auto it = std::find_if(list.begin(), list.end(), pred);
  if (it != list.end()) list.erase(it);
}
}  // namespace

void Codegen::releaseOwnedSlot(int32_t slot) {
  eraseFirst(ownedObjects, [slot](const OwnedObject& o) { return o.slot == slot; });
  eraseFirst(ownedListSlots, [slot](int32_t s) { return s == slot; });
  eraseFirst(ownedMapSlots, [slot](int32_t s) { return s == slot; });
}

bool Codegen::ownsSlot(int32_t slot) const {
  return std::find(ownedListSlots.begin(), ownedListSlots.end(), slot) != ownedListSlots.end() ||
         std::find(ownedMapSlots.begin(), ownedMapSlots.end(), slot) != ownedMapSlots.end() ||
         std::any_of(ownedObjects.begin(), ownedObjects.end(), [slot](const OwnedObject& o) { return o.slot == slot; });
}

int32_t Codegen::reserveInlineArraySlots(const Type& arrayType) {
  // The analyser refuses local arrays that would not fit a thread's stack, so the count
  // stays far inside the slot numbers' range.
  const int64_t size = typeSize(arrayType);
  const int64_t words = size > 0 ? (size + 7) / 8 : 1;
  KVOR_ASSERT(words <= INT32_MAX - nextSlot, "a local array beyond the frame's slot numbers");
  nextSlot += static_cast<int32_t>(words);
  return nextSlot - 1;
}

void Codegen::loadObjectAddress(const CodegenVar& var) {
  if (var.isGlobal && var.tlsOffset >= 0) {
    emitRuntimeCall(Builtin::TlsBlock);
    if (var.tlsOffset != 0) emit(textOut, "addq $", num(var.tlsOffset), ", %rax");
  } else if (var.isGlobal) {
    emit(textOut, "leaq ", var.label, "(%rip), %rax");
  } else if (var.policy >= MemoryPolicy::Heap && var.policy <= MemoryPolicy::Shared) {
    emit(textOut, "movq ", slotOperand(var.slot), ", %rax");
  } else {
    emit(textOut, "leaq ", frameSlotOperand(var.slot), ", %rax");
  }
}

bool Codegen::isStackHeldReference(const CodegenVar& var) {
  if (var.policy < MemoryPolicy::Heap || var.policy > MemoryPolicy::Shared) return false;
  const int32_t k = var.type.kind;
  return k == TypeKind::Class || k == TypeKind::Array || k == TypeKind::List || k == TypeKind::Map;
}

}  // namespace kvor
