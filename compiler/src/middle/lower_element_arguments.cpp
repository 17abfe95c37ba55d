// By-reference arguments that name a place inside a collection: an element of a list or a
// map, or a field (or fixed-array element) of a struct such an element holds. The items
// of a list and the slots of a map move when the collection grows and are freed when it
// is cleared, so the callee is never given their address: the argument is a temporary
// that starts with the element's value (copy in), and after the call the temporary is
// stored back into the element the caller named, by the ordinary element store, its
// index checked again (copy back). An `in` argument copies in only. A callee that throws
// leaves the element as it was: the copy back is the statement after the call. A struct
// passed by value that a later argument may change is copied as it is evaluated.
#include <string>
#include <utility>
#include <vector>

#include "middle/argument_copies.h"
#include "middle/class_fields.h"
#include "middle/hir_build.h"
#include "middle/hir_lowering.h"
#include "middle/operand_order.h"
#include "sema/semantic.h"

namespace kvor {

namespace {

bool isCollectionKind(int32_t kind) { return kind == TypeKind::List || kind == TypeKind::Map; }

}  // namespace

HirIndex* collectionElementOf(HirExpr* place, const Semantic& semantic) {
  while (place != nullptr) {
    if (place->kind == HirExprKind::Index) {
      auto* index = static_cast<HirIndex*>(place);
      if (!index->object) return nullptr;
      if (isCollectionKind(index->object->type.kind)) return index;
      if (index->object->type.kind != TypeKind::Array) return nullptr;
      place = index->object.get();
    } else if (place->kind == HirExprKind::Member) {
      auto* member = static_cast<HirMember*>(place);
      if (!member->object || member->fieldOffset < 0 || member->isProperty) return nullptr;
      if (!isStructClassType(semantic, member->object->type)) return nullptr;
      place = member->object.get();
    } else {
      return nullptr;
    }
  }
  return nullptr;
}

// The locators of `place` down to the collection (the collection itself and every index
// on the way) go into temporaries declared in `statements`, so that the copy back names
// the same element without evaluating anything twice.
void HirLowering::saveElementLocators(HirExpr& place, HirIndex& element, std::vector<HirStmtPtr>& statements) {
  // Outermost first in the walk; saved in the order they are evaluated: the collection,
  // its index, then the indices of fixed arrays inside the element.
  std::vector<HirExprPtr*> locators;
  for (HirExpr* at = &place;;) {
    if (at->kind == HirExprKind::Member) {
      at = static_cast<HirMember*>(at)->object.get();
      continue;
    }
    auto* index = static_cast<HirIndex*>(at);
    locators.push_back(&index->index);
    if (index == &element) {
      locators.push_back(&index->object);
      break;
    }
    at = index->object.get();
  }
  for (auto it = locators.rbegin(); it != locators.rend(); ++it) {
    HirExprPtr& operand = **it;
    const Type type = operand->type;
    const std::string name = newTemp();
    statements.push_back(makeTempDecl(name, type, std::move(operand)));
    operand = makeVar(name, type);
  }
}

bool HirLowering::addElementArgument(Expr& arg, const Param& param, OperandOrder& order,
                                     std::vector<HirStmtPtr>& copyBacks) {
  const bool byReference = param.isRef || param.isOut || param.isIn;
  if (!byReference) {
    order.add(arg);
    return false;
  }
  std::vector<HirStmtPtr> statements;
  HirExprPtr place = lowerInto(arg, statements);
  HirIndex* element = semantic != nullptr ? collectionElementOf(place.get(), *semantic) : nullptr;
  if (element == nullptr) {
    order.addLoweredPlace(std::move(place), statements);
    return false;
  }
  saveElementLocators(*place, *element, statements);
  const Type type = place->type;
  const std::string temp = newTemp();
  HirExprPtr again = param.isIn ? nullptr : cloneAccessPath(*place, AccessPathCopy::Places);
  statements.push_back(makeTempDecl(temp, type, storedValue(std::move(place))));
  order.addLowered(makeVar(temp, type), statements);
  if (again) copyBacks.push_back(makeExprStmt(makeStore(std::move(again), storedValue(makeVar(temp, type)), type)));
  return true;
}

void HirLowering::addCallArguments(const FunctionDecl* target, std::vector<ExprPtr>& args, OperandOrder& order,
                                   std::vector<HirStmtPtr>& copyBacks) {
  const std::vector<const Expr*> evaluated = argumentsWithDefaults(target, args);
  for (size_t i = 0; i < args.size(); ++i) {
    const Param* param = target != nullptr && i < target->params.size() ? target->params[i].get() : nullptr;
    const bool byValue = param == nullptr || !(param->isRef || param->isOut || param->isIn);
    if (args[i] && byValue && copiesStructArgument(param != nullptr ? param->type : args[i]->type, evaluated, i)) {
      addStructArgumentCopy(*args[i], order);
      continue;
    }
    if (param == nullptr || !args[i]) {
      order.add(args[i]);
      continue;
    }
    addElementArgument(*args[i], *param, order, copyBacks);
  }
}

std::vector<const Expr*> HirLowering::argumentsWithDefaults(const FunctionDecl* target,
                                                            const std::vector<ExprPtr>& args) const {
  std::vector<const Expr*> out;
  for (const ExprPtr& a : args) out.push_back(a.get());
  if (target == nullptr) return out;
  for (size_t i = args.size(); i < target->params.size(); ++i) {
    const Param* p = target->params[i].get();
    out.push_back(p != nullptr ? p->defaultValue.get() : nullptr);
  }
  return out;
}

bool HirLowering::copiesStructArgument(const Type& type, const std::vector<const Expr*>& args, size_t index) const {
  return semantic != nullptr && isStructClassType(*semantic, type) && structArgumentNeedsCopy(args, index);
}

// A struct argument that a later argument may change is copied as it is evaluated.
void HirLowering::addStructArgumentCopy(Expr& arg, OperandOrder& order) {
  std::vector<HirStmtPtr> statements;
  HirExprPtr value = lowerInto(arg, statements);
  order.addLowered(storedValue(std::move(value)), statements);
}

HirExprPtr HirLowering::withCopyBacks(HirExprPtr call, std::vector<HirStmtPtr>& copyBacks) {
  if (copyBacks.empty()) return call;
  const Type type = call->type;
  HirExprPtr result;
  if (type.kind == TypeKind::Void || type.kind == TypeKind::Unknown) {
    currentList->push_back(makeExprStmt(std::move(call)));
    result = makeNullLit(Type());
  } else {
    const std::string name = newTemp();
    currentList->push_back(makeTempDecl(name, type, std::move(call)));
    result = makeVar(name, type);
  }
  for (HirStmtPtr& s : copyBacks) currentList->push_back(std::move(s));
  copyBacks.clear();
  return result;
}

}  // namespace kvor
