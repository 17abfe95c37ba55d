// Emission primitives shared by every emitter of the x64 back end: labels, lines, runtime
// calls, allocation by memory policy and the class layout queries. Their exact output
// text is a contract with the statement and expression generators.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "x64/codegen.h"
#include "x64/table_calls.h"

namespace kvor {

std::string Codegen::newLabel(std::string_view prefix) {
  char digits[16];
  const char* end = std::to_chars(digits, digits + sizeof digits, labelCounter++).ptr;
  const size_t length = static_cast<size_t>(end - digits);
  std::string label;
  label.reserve(3 + prefix.size() + length);
  label.append(".L").append(prefix).append(1, '_').append(digits, length);
  return label;
}

void Codegen::emit(std::ostream& out, std::string_view line) { out << line << '\n'; }

void Codegen::emitRuntimeCall(std::string_view name) { emitRuntimeCallTo(textOut, name); }

void Codegen::emitRuntimeCall(Builtin id) { emitRuntimeCallTo(textOut, runtimeSymbol(id)); }

void Codegen::emitSafepointPoll() { safepointPolls.emitPoll(textOut, newLabel("poll")); }

void Codegen::emitFloatConstant(double value) {
  int64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const std::string label = newLabel("fld");
  emit(rdataOut, ".align 8");
  emit(rdataOut, label, ": .quad ", std::to_string(bits));
  emit(textOut, "movsd ", label, "(%rip), %xmm0");
}

void Codegen::emitWordCopy(const std::string& from, const std::string& to, int64_t words) {
  // %rsi and %rdi are callee-saved for the runtime's callers: kept around the copy.
  emit(textOut, "pushq %rsi");
  emit(textOut, "pushq %rdi");
  emit(textOut, "movq ", from, ", %rsi");
  emit(textOut, "movq ", to, ", %rdi");
  emit(textOut, "movq $", std::to_string(words), ", %rcx");
  emit(textOut, "rep movsq");
  emit(textOut, "popq %rdi");
  emit(textOut, "popq %rsi");
}

void Codegen::emitMalloc(int64_t bytes) {
  emit(textOut, "movq $", std::to_string(bytes), ", %rcx");
  emitRuntimeCall(Builtin::CMalloc);
}

void Codegen::emitCalloc(int64_t bytes) {
  emit(textOut, "movq $", std::to_string(bytes), ", %rcx");
  emit(textOut, "movq $1, %rdx");
  emitRuntimeCall(Builtin::CCalloc);
}

void Codegen::emitAlloc(int32_t policy, int64_t bytes) {
  switch (policy) {
    case MemoryPolicy::Arena:
      if (arenaSlot < 0) arenaSlot = nextSlot++;
      emit(textOut, "leaq ", frameSlotOperand(arenaSlot), ", %rcx");
      emit(textOut, "movq $", std::to_string(bytes), ", %rdx");
      emitRuntimeCall(Builtin::ArenaAlloc);
      return;
    case MemoryPolicy::Pool:
      emit(textOut, "movq $", std::to_string(bytes), ", %rcx");
      emitRuntimeCall(Builtin::PoolAlloc);
      return;
    case MemoryPolicy::Shared:
      emit(textOut, "movq $", std::to_string(bytes), ", %rcx");
      emitRuntimeCall(Builtin::SharedAlloc);
      return;
    default:
      emitCalloc(bytes);
      return;
  }
}

void Codegen::emitImmediateOp(const std::string& op, int64_t value, const std::string& dest) {
  const bool fits = value >= INT32_MIN && value <= INT32_MAX;
  if (fits) {
    if (op == "imulq") {
      emit(textOut, "imulq $", std::to_string(value), ", ", dest, ", ", dest);
    } else {
      emit(textOut, op, " $", std::to_string(value), ", ", dest);
    }
    return;
  }
  emit(textOut, "movabsq $", std::to_string(value), ", %r11");
  emit(textOut, op, " %r11, ", dest);
}

int32_t Codegen::classSize(const std::string& className) const { return semantic->classes.at(className).size; }

int32_t Codegen::fieldOffset(const std::string& className, const std::string& fieldName) const {
  const ClassInfo* info = &semantic->classes.at(className);
  for (int depth = 0; info != nullptr && depth < 1024; ++depth) {
    auto field = info->fields.find(fieldName);
    if (field != info->fields.end()) return field->second.offset;
    if (info->base.empty()) return 0;
    auto base = semantic->classes.find(info->base);
    info = base == semantic->classes.end() ? nullptr : &base->second;
  }
  return 0;
}

bool Codegen::isStructType(const Type& type) const { return isStructClassType(*semantic, type); }

bool Codegen::isInterfaceType(const Type& type) const { return isInterfaceClassType(*semantic, type); }

bool Codegen::isConstructionExpr(const Expr* expr) {
  if (expr == nullptr) return false;
  if (expr->kind == ExprKind::New) return true;
  if (expr->kind != ExprKind::Call) return false;
  const auto* call = static_cast<const CallExpr*>(expr);
  return call->target != nullptr && call->target->isConstructor;
}

void Codegen::emitFreeUnlessNull(const std::string& operand, const std::string& skipLabelPrefix, Builtin freeFunction) {
  emit(textOut, "movq ", operand, ", %rcx");
  emit(textOut, "cmpq $0, %rcx");
  const std::string skip = newLabel(skipLabelPrefix);
  emit(textOut, "je ", skip);
  emitRuntimeCall(freeFunction);
  emit(textOut, skip, ":");
}

// The words below the frame are where the next runtime calls put their frames, and a
// runtime function does not write every word its frame spans (the argument home area of
// the Microsoft convention, above all): a reference left in one would pass for a live one
// in the collector's scan of the stack and keep its dead object, and all that object
// reaches, alive and promoted.
void Codegen::emitDropStackTemps(int64_t bytes, const std::vector<int64_t>& deadReferences) {
  for (const int64_t offset : deadReferences) emit(textOut, "movq $0, ", num(offset), "(%rsp)");
  emit(textOut, "addq $", num(bytes), ", %rsp");
}

// The collector reads a large list's items on the cards that stores marked (the card
// geometry is the runtime's, runtime_api.h): a word that may name a managed block marks
// its card before the next safe point.
void Codegen::emitListCardMark(const std::string& addressOperand, const std::string& scratch,
                               const std::string& table) {
  const std::string low = scratch == "%rax" ? "%eax" : scratch + "d";
  if (addressOperand != scratch) emit(textOut, "movq ", addressOperand, ", ", scratch);
  emit(textOut, "shrq $", num(int64_t{KVOR_LIST_CARD_SHIFT}), ", ", scratch);
  emit(textOut, "andl $", num(int64_t{KVOR_LIST_CARD_MASK}), ", ", low);
  emit(textOut, "leaq kvor_list_cards(%rip), ", table);
  emit(textOut, "movb $1, (", table, ",", scratch, ")");
}

bool Codegen::emitStoreBarrierByAddress(int8_t barrier, const std::string& addressOperand) {
  switch (barrier) {
    case StoreBarrier::ItemCard:
      emitListCardMark(addressOperand);
      return false;
    case StoreBarrier::Address:
      emitAddressBarrier(addressOperand);
      return false;
    case StoreBarrier::ObjectField:
      return true;
    default:
      return false;
  }
}

void Codegen::emitAddressBarrier(const std::string& addressOperand) {
  emit(textOut, "xorl %ecx, %ecx");
  emit(textOut, "movq ", addressOperand, ", %rdx");
  emitRuntimeCall(Builtin::WriteBarrier);
}

void Codegen::emitListAppendFromStack(bool isFloat, bool mayHoldReference) {
  // With room left the item is stored and the length raised in line, in the runtime's
  // order (item before length: the collector scans items up to the length); a full or
  // null list takes the runtime's add, which grows (and counts the bytes) or faults there.
  // Either way %rax ends with the new item's index.
  const std::string slow = newLabel("list_add_slow");
  const std::string done = newLabel("list_add_done");
  emit(textOut, "movq (%rsp), %rcx");
  emit(textOut, "testq %rcx, %rcx");
  emit(textOut, "je ", slow);
  emit(textOut, "movq (%rcx), %rdx");
  emit(textOut, "cmpq 8(%rcx), %rdx");
  emit(textOut, "jge ", slow);
  emit(textOut, "movq 16(%rcx), %r8");
  emit(textOut, isFloat ? "movsd %xmm0, (%r8,%rdx,8)" : "movq %rax, (%r8,%rdx,8)");
  if (mayHoldReference && !isFloat) {
    emit(textOut, "leaq (%r8,%rdx,8), %r8");
    emitListCardMark("%r8", "%r8", "%r9");
  }
  emit(textOut, "leaq 1(%rdx), %r8");
  emit(textOut, "movq %r8, (%rcx)");
  emit(textOut, "movq %rdx, %rax");
  emit(textOut, "jmp ", done);
  emit(textOut, slow, ":");
  if (isFloat) {
    emit(textOut, "movsd %xmm0, 8(%rsp)");
    emit(textOut, "movsd 8(%rsp), %xmm1");
    emitTableCall(textOut, Builtin::ListAddFloat, lastMarkedLine);
  } else {
    emit(textOut, "movq %rax, %rdx");
    emitTableCall(textOut, Builtin::ListAddInt, lastMarkedLine);
  }
  emit(textOut, done, ":");
}

std::string Codegen::emitColdFailure(Builtin function, const std::function<void()>& loadArguments,
                                     const std::string& lineRegister, int32_t line) {
  const std::string fail = newLabel("check_fail");
  // The failing side lies outside the function's path; the caller's jumps reach it.
  emit(textOut, ".pushsection .text.unlikely");
  emit(textOut, fail, ":");
  loadArguments();
  emit(textOut, "movq $", num(line > 0 ? line : std::max<int32_t>(lastMarkedLine, 0)), ", ", lineRegister);
  emitRuntimeCall(function);
  emit(textOut, ".popsection");
  return fail;
}

void Codegen::emitNullCheck(const std::string& reg, const std::string& what, int32_t line) {
  emit(textOut, "testq ", reg, ", ", reg);
  const std::string fail = emitColdFailure(
      Builtin::NullOperandFail, [&] { emit(textOut, "leaq ", internString(what), "(%rip), %rcx"); }, "%rdx", line);
  emit(textOut, "je ", fail);
}

void Codegen::emitListLength(const std::string& list) { emitListWord(list, 0); }

void Codegen::emitListData(const std::string& list) { emitListWord(list, 16); }

void Codegen::emitListWord(const std::string& list, int64_t offset) {
  // A null list reads as empty: length 0, no items.
  if (list != "%rax") emit(textOut, "movq ", list, ", %rax");
  const std::string skip = newLabel("list_null");
  emit(textOut, "testq %rax, %rax");
  emit(textOut, "je ", skip);
  emit(textOut, "movq ", (offset == 0 ? std::string() : num(offset)), "(%rax), %rax");
  emit(textOut, skip, ":");
}

}  // namespace kvor
