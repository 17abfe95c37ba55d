#include "middle/argument_copies.h"

namespace kvor {

namespace {

bool isScalarOrString(const Type& type) {
  switch (type.kind) {
    case TypeKind::Int:
    case TypeKind::UInt:
    case TypeKind::Float:
    case TypeKind::Bool:
    case TypeKind::Char:
    case TypeKind::String:
    case TypeKind::Enum:
      return true;
    default:
      return false;
  }
}

bool readsName(const IdentExpr& e) {
  const IdentMemberAnnotation& annotation = e.annotation();
  return !e.isProperty && annotation.getter == nullptr && annotation.setter == nullptr;
}

bool readsField(const MemberExpr& e) {
  if (e.isProperty || e.getter != nullptr || e.isTaskWait || e.isTaskCancelled) return false;
  return e.object == nullptr || cannotWriteMemory(e.object.get());
}

bool readsItem(const IndexExpr& e) {
  if (!e.object) return false;
  const int32_t k = e.object->type.kind;
  if (k != TypeKind::List && k != TypeKind::Array && k != TypeKind::String) return false;
  return cannotWriteMemory(e.object.get()) && (!e.index || cannotWriteMemory(e.index.get()));
}

bool plainOperator(const BinaryExpr& e) {
  if (e.equalsMethod() != nullptr || e.compareMethod() != nullptr || e.comparedCell() >= 0) return false;
  if (!e.lhs || !e.rhs || !isScalarOrString(e.lhs->type) || !isScalarOrString(e.rhs->type)) return false;
  return cannotWriteMemory(e.lhs.get()) && cannotWriteMemory(e.rhs.get());
}

bool isOwnValue(const Expr& e) {
  if (e.kind == ExprKind::New) return true;
  if (e.kind != ExprKind::Call) return false;
  const auto& call = static_cast<const CallExpr&>(e);
  return call.target != nullptr && !call.isClosureCall && call.builtin == kNoBuiltin &&
         (call.callee == nullptr || call.callee->kind != ExprKind::OptMember);
}

}  // namespace

bool changesOperandInPlace(int32_t unaryOp) {
  return unaryOp == UnaryOp::PreIncrement || unaryOp == UnaryOp::PreDecrement || unaryOp == UnaryOp::PostIncrement ||
         unaryOp == UnaryOp::PostDecrement;
}

bool cannotWriteMemory(const Expr* expr) {
  if (expr == nullptr) return true;
  switch (expr->kind) {
    case ExprKind::IntLit:
    case ExprKind::FloatLit:
    case ExprKind::StringLit:
    case ExprKind::CharLit:
    case ExprKind::BoolLit:
    case ExprKind::NullLit:
    case ExprKind::This:
      return true;
    case ExprKind::Ident:
      return readsName(static_cast<const IdentExpr&>(*expr));
    case ExprKind::Member:
      return readsField(static_cast<const MemberExpr&>(*expr));
    case ExprKind::Index:
      return readsItem(static_cast<const IndexExpr&>(*expr));
    case ExprKind::Binary:
      return plainOperator(static_cast<const BinaryExpr&>(*expr));
    case ExprKind::Unary: {
      const auto& e = static_cast<const UnaryExpr&>(*expr);
      return !changesOperandInPlace(e.op) && e.operand && isScalarOrString(e.operand->type) &&
             cannotWriteMemory(e.operand.get());
    }
    case ExprKind::Ternary: {
      const auto& e = static_cast<const TernaryExpr&>(*expr);
      return cannotWriteMemory(e.cond.get()) && cannotWriteMemory(e.thenExpr.get()) &&
             cannotWriteMemory(e.elseExpr.get());
    }
    case ExprKind::Cast:
      return cannotWriteMemory(static_cast<const CastExpr&>(*expr).operand.get());
    default:
      return false;
  }
}

bool structArgumentNeedsCopy(const std::vector<const Expr*>& args, size_t index) {
  if (index >= args.size() || (args[index] != nullptr && isOwnValue(*args[index]))) return false;
  for (size_t i = index + 1; i < args.size(); ++i) {
    if (!cannotWriteMemory(args[i])) return true;
  }
  return false;
}

}  // namespace kvor
