/*
 * Finds the struct arguments a caller must copy by checking that no later argument may write
 * memory. structArgumentNeedsCopy asks cannotWriteMemory about each later argument; that function
 * sorts the expression by operandKind and hands computed forms to a helper per kind. The helpers
 * call it again on their operands, so one operand that may write makes the whole expression count
 * as writing.
 */
#include "middle/argument_copies.h"

#include "foundation/check.h"
#include "frontend/operand_kinds.h"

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

// A name with a getter or setter stands for a method call, which may write, so it fails even
// though it looks like a variable.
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
  // Indexing any other kind of object counts as writing, however plain its operands are.
  if (k != TypeKind::List && k != TypeKind::Array && k != TypeKind::String) return false;
  return cannotWriteMemory(e.object.get()) && (!e.index || cannotWriteMemory(e.index.get()));
}

bool plainOperator(const BinaryExpr& e) {
  // An operator resolved to a user method runs that method's body, so plain operands prove nothing
  // about it.
  if (e.equalsMethod() != nullptr || e.compareMethod() != nullptr || e.comparedCell() >= 0) return false;
  if (!e.lhs || !e.rhs || !isScalarOrString(e.lhs->type) || !isScalarOrString(e.rhs->type)) return false;
  return cannotWriteMemory(e.lhs.get()) && cannotWriteMemory(e.rhs.get());
}

// A computed operand that writes nothing: a field read, an item read, an operator on
// scalars and strings, a conditional or a cast, each of operands that write nothing.
bool computesWithoutWriting(const Expr& expr) {
  switch (expr.kind) {
    case ExprKind::Member:
      return readsField(static_cast<const MemberExpr&>(expr));
    case ExprKind::Index:
      return readsItem(static_cast<const IndexExpr&>(expr));
    case ExprKind::Binary:
      return plainOperator(static_cast<const BinaryExpr&>(expr));
    case ExprKind::Unary: {
      const auto& e = static_cast<const UnaryExpr&>(expr);
      return !changesOperandInPlace(e.op) && e.operand && isScalarOrString(e.operand->type) &&
             cannotWriteMemory(e.operand.get());
    }
    case ExprKind::Ternary: {
      const auto& e = static_cast<const TernaryExpr&>(expr);
      return cannotWriteMemory(e.cond.get()) && cannotWriteMemory(e.thenExpr.get()) &&
             cannotWriteMemory(e.elseExpr.get());
    }
    case ExprKind::Cast:
      return cannotWriteMemory(static_cast<const CastExpr&>(expr).operand.get());
    default:
      return false;
  }
}

// A fresh result has no other name through which a later argument could change it. Closure calls,
// built-ins and optional-member calls are not taken as fresh, so they go on to the scan.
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
  switch (operandKind(expr)) {
    case OperandKind::Constant:
      return true;
    case OperandKind::Name:
      return readsName(static_cast<const IdentExpr&>(*expr));
    case OperandKind::Computed:
      return computesWithoutWriting(*expr);
  }
  KVOR_UNREACHABLE("an operand kind outside OperandKind");
}

bool structArgumentNeedsCopy(const std::vector<const Expr*>& args, size_t index) {
  if (index >= args.size() || (args[index] != nullptr && isOwnValue(*args[index]))) return false;
  // For (s, 1, g()) and index 0, the literal passes and the call at 2 forces a copy; for (s, 1)
  // the loop ends and none is made.
  for (size_t i = index + 1; i < args.size(); ++i) {
    if (!cannotWriteMemory(args[i])) return true;
  }
  return false;
}

}  // namespace kvor
