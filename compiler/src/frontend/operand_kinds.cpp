/*
 * Classifies an expression by its node kind alone, never looking at its children; any kind not
 * listed counts as Computed, the answer that promises least.
 */
#include "frontend/operand_kinds.h"

namespace kvor {

OperandKind operandKind(const Expr* expr) {
  if (expr == nullptr) return OperandKind::Constant;
  switch (expr->kind) {
    case ExprKind::IntLit:
    case ExprKind::FloatLit:
    case ExprKind::StringLit:
    case ExprKind::CharLit:
    case ExprKind::BoolLit:
    case ExprKind::NullLit:
    case ExprKind::This:
      return OperandKind::Constant;
    case ExprKind::Ident:
      return OperandKind::Name;
    default:
      return OperandKind::Computed;
  }
}

}  // namespace kvor
