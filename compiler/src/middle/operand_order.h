// Left-to-right evaluation of the operands of one expression. An operand whose lowering
// needs statements (a conditional, a match, ??, ?., ?, a short-circuit whose right side
// needs them) places them ahead of the statement that holds the whole expression, so
// they run before the operands lowered earlier unless those are evaluated first: each
// earlier operand those statements could disturb, or whose own effects must come first,
// is saved into a temporary ahead of them. Every operand is evaluated once, in order.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

#include "frontend/ast.h"
#include "frontend/hir.h"

namespace kvor {

class HirLowering;

class OperandOrder {
 public:
  explicit OperandOrder(HirLowering& lowering) : lowering_(lowering) {}
  OperandOrder(const OperandOrder&) = delete;
  OperandOrder& operator=(const OperandOrder&) = delete;

  // Lowers `expr` (null: a null literal of no type) as the next operand, read for its value.
  void add(const ExprPtr& expr);
  void add(Expr& expr);
  // Lowers `expr` as the next operand whose storage the expression uses (an assignment's
  // target, a struct method's receiver): what locates the storage is saved when needed,
  // the storage itself is read or written where the expression does it.
  void addPlace(Expr& expr);
  // A method's receiver: a struct or a fixed array is a place, anything else a value.
  void addReceiver(Expr& expr);
  // An operand the caller lowered, whose statements (if any) are already in place.
  void addLowered(HirExprPtr operand, bool place = false);
  // A value operand the caller lowered into `statements`, which are placed here.
  void addLowered(HirExprPtr operand, std::vector<HirStmtPtr>& statements);
  // The same for an operand whose storage the expression uses.
  void addLoweredPlace(HirExprPtr operand, std::vector<HirStmtPtr>& statements);
  // The operands in order; the sequence is empty afterwards.
  std::vector<HirExprPtr> take();

 private:
  struct Operand {
    HirExprPtr expr;
    bool place = false;
  };
  // The local names that statements assign or declare.
  using WrittenNames = std::unordered_set<std::string>;

  void push(HirExprPtr expr, bool place, std::vector<HirStmtPtr>& statements);
  void saveValue(HirExprPtr& expr, const WrittenNames& written);
  void saveInTemp(HirExprPtr& expr);
  void savePlace(HirExprPtr& expr, const WrittenNames& written);
  void saveLocator(HirExprPtr& object, const WrittenNames& written);
  bool isValueAggregate(const Type& type) const;

  HirLowering& lowering_;
  std::vector<Operand> operands_;
};

}  // namespace kvor
