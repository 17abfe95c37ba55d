// The propagation operator `?` of the syntax tree: the payload of a Some or Ok operand,
// or an early return of a None or null Option (a fresh cell) or of the Err cell itself,
// through the result word in a task or async function, unlinking the records of enclosing
// tries. A null Result operand is the run-time error of a null operand.
#include <string>

#include "x64/codegen.h"

namespace kvor {

void Codegen::genTryPropagate(const TryExpr* expr) {
  const Expr* operand = expr->operand.get();
  const bool isOption = operand != nullptr && operand->type.kind == TypeKind::Option;
  genExpr(operand);
  const int32_t t = nextSlot++;
  emit(textOut, "movq %rax, ", frameSlotOperand(t));
  emitCellTagLoad(operand != nullptr ? operand->type : Type(), "?", expr->line);
  const std::string ok = newLabel("try_ok");
  emit(textOut, isOption ? "cmpq $0, %rdx" : "cmpq $1, %rdx");
  emit(textOut, "jne ", ok);
  if (isOption) {
    emitCalloc(16);
    emit(textOut, "movq $0, (%rax)");
  }
  if (currentFunction->isTask || currentFunction->isAsync) {
    // The awaiting code reads the result word, never this frame's return slot.
    emit(textOut, "movq ", slotOperand(taskResultSlot), ", %r10");
    emit(textOut, "movq %rax, (%r10)");
  } else {
    if (returnSlot == -1) {
      returnSlot = rootedTemp();
      returnIsFloat = false;
    }
    emit(textOut, "movq %rax, ", slotOperand(returnSlot));
  }
  emitHirCleanups(0);
  emit(textOut, "jmp .Lret_", functionSymbol(currentFunction));
  emit(textOut, ok, ":");
  emit(textOut, "movq ", frameSlotOperand(t), ", %rax");
  if (expr->type.kind == TypeKind::Void) return;
  emit(textOut, expr->type.kind == TypeKind::Float ? "movsd 8(%rax), %xmm0" : "movq 8(%rax), %rax");
}

}  // namespace kvor
