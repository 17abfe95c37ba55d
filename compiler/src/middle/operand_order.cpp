#include "middle/operand_order.h"

#include <utility>

#include "middle/argument_copies.h"
#include "middle/class_fields.h"
#include "middle/hir_build.h"
#include "middle/hir_lowering.h"
#include "middle/hir_walk.h"

namespace kvor {

namespace {

using WrittenNames = std::unordered_set<std::string>;

// A local of the function read as it is: not a global, a field, a property or an atomic
// access, which code elsewhere may change.
bool isPlainLocal(const HirVar& v) {
  const HirVarAnnotation& rare = v.annotation();
  return !v.isGlobal && !v.isField && !v.isThisField && !v.isProperty && !v.isAtomic && rare.getter == nullptr &&
         rare.setter == nullptr;
}

void collectExprWrites(const HirExpr& e, WrittenNames& out) {
  const HirExpr* changed = nullptr;
  if (e.kind == HirExprKind::Assign) {
    changed = static_cast<const HirAssign&>(e).target.get();
  } else if (e.kind == HirExprKind::Unary && changesOperandInPlace(static_cast<const HirUnary&>(e).op)) {
    changed = static_cast<const HirUnary&>(e).operand.get();
  }
  if (changed != nullptr && changed->kind == HirExprKind::Var) out.insert(static_cast<const HirVar&>(*changed).name);
  forEachChildExpr(e, [&](const HirExprPtr& child) {
    if (child) collectExprWrites(*child, out);
  });
}

// A declaration counts as a write too: the name may be the same storage.
void collectStmtWrites(const HirStmt& s, WrittenNames& out) {
  if (s.kind == HirStmtKind::VarDecl) out.insert(static_cast<const HirVarDecl&>(s).name);
  forEachStmtExpr(s, [&](const HirExprPtr& e) {
    if (e) collectExprWrites(*e, out);
  });
  forEachChildStmt(s, [&](const HirStmt& child) { collectStmtWrites(child, out); });
}

// Whether `e` reads the same whether it is evaluated before or after statements that
// write `written` (and may call anything): constants, `this`, and locals they leave alone.
// A lambda is not: it copies the locals it captures when it is made.
bool isStable(const HirExpr& e, const WrittenNames& written) {
  if (isHirLiteral(e)) return true;
  switch (e.kind) {
    case HirExprKind::This:
      return true;
    case HirExprKind::Var: {
      const auto& v = static_cast<const HirVar&>(e);
      return isPlainLocal(v) && written.count(v.name) == 0;
    }
    case HirExprKind::Member:
      return static_cast<const HirMember&>(e).isEnumConst;
    default:
      return false;
  }
}

}  // namespace

void OperandOrder::add(const ExprPtr& expr) {
  if (!expr) return addLowered(makeNullLit(Type()));
  add(*expr);
}

void OperandOrder::add(Expr& expr) {
  std::vector<HirStmtPtr> statements;
  HirExprPtr value = lowering_.lowerInto(expr, statements);
  push(std::move(value), false, statements);
}

void OperandOrder::addPlace(Expr& expr) {
  std::vector<HirStmtPtr> statements;
  HirExprPtr value = lowering_.lowerInto(expr, statements);
  push(std::move(value), true, statements);
}

void OperandOrder::addReceiver(Expr& expr) {
  if (isValueAggregate(expr.type)) return addPlace(expr);
  add(expr);
}

void OperandOrder::addLowered(HirExprPtr operand, bool place) {
  std::vector<HirStmtPtr> none;
  push(std::move(operand), place, none);
}

void OperandOrder::addLowered(HirExprPtr operand, std::vector<HirStmtPtr>& statements) {
  push(std::move(operand), false, statements);
}

void OperandOrder::addLoweredPlace(HirExprPtr operand, std::vector<HirStmtPtr>& statements) {
  push(std::move(operand), true, statements);
}

std::vector<HirExprPtr> OperandOrder::take() {
  std::vector<HirExprPtr> out;
  out.reserve(operands_.size());
  for (Operand& o : operands_) out.push_back(std::move(o.expr));
  operands_.clear();
  return out;
}

void OperandOrder::push(HirExprPtr expr, bool place, std::vector<HirStmtPtr>& statements) {
  if (!statements.empty()) {
    WrittenNames written;
    for (const HirStmtPtr& s : statements) {
      if (s) collectStmtWrites(*s, written);
    }
    for (Operand& o : operands_) {
      if (o.place) {
        savePlace(o.expr, written);
      } else {
        saveValue(o.expr, written);
      }
    }
    for (HirStmtPtr& s : statements) lowering_.currentList->push_back(std::move(s));
    statements.clear();
  }
  operands_.push_back({std::move(expr), place});
}

void OperandOrder::saveValue(HirExprPtr& expr, const WrittenNames& written) {
  if (!expr || isStable(*expr, written)) return;
  // A fixed array is used where it lives.
  if (expr->type.kind == TypeKind::Array) return savePlace(expr, written);
  saveInTemp(expr);
}

void OperandOrder::saveInTemp(HirExprPtr& expr) {
  const Type type = expr->type;
  const std::string name = lowering_.newTemp();
  // A struct is saved as a copy of its own: writes to the original after this point do
  // not show in the operand.
  lowering_.currentList->push_back(makeTempDecl(name, type, lowering_.storedValue(std::move(expr))));
  expr = makeVar(name, type);
}

void OperandOrder::savePlace(HirExprPtr& expr, const WrittenNames& written) {
  if (!expr) return;
  switch (expr->kind) {
    case HirExprKind::Var:
    case HirExprKind::This:
      return;  // names its own storage
    case HirExprKind::Index: {
      auto& index = static_cast<HirIndex&>(*expr);
      saveLocator(index.object, written);
      saveValue(index.index, written);
      return;
    }
    case HirExprKind::Member: {
      auto& member = static_cast<HirMember&>(*expr);
      saveLocator(member.object, written);
      return;
    }
    default:
      // No access path (a call's result): the value is the storage.
      if (!isStable(*expr, written)) saveInTemp(expr);
      return;
  }
}

void OperandOrder::saveLocator(HirExprPtr& object, const WrittenNames& written) {
  if (!object) return;
  if (isValueAggregate(object->type)) return savePlace(object, written);
  saveValue(object, written);
}

bool OperandOrder::isValueAggregate(const Type& type) const {
  if (type.kind == TypeKind::Array) return true;
  return lowering_.semantic != nullptr && isStructClassType(*lowering_.semantic, type);
}

}  // namespace kvor
