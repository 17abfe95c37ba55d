// By-reference arguments of the syntax tree that name a place inside a list or a map (an
// element, or a field or fixed-array element of the struct an element holds): the copy
// in and copy back the lowering makes for the HIR (middle/lower_element_arguments.cpp).
// The collection and every index on the way are evaluated once, into frame slots that the
// place then names; the place is read into a temporary whose address the callee gets,
// and after the call the ordinary assignment stores the temporary back into the place,
// which checks the index again and takes the element's barrier.
#include <string>
#include <utility>
#include <vector>

#include "middle/class_fields.h"
#include "x64/codegen.h"

namespace kvor {

namespace {

bool isCollectionKind(int32_t kind) { return kind == TypeKind::List || kind == TypeKind::Map; }

// The operands that locate `place` down to its list or map element, outermost first
// (each index, then the collection); empty when the place lies elsewhere.
std::vector<ExprPtr*> elementLocators(Expr* place, const Semantic& semantic) {
  std::vector<ExprPtr*> locators;
  while (place != nullptr) {
    if (place->kind == ExprKind::Index) {
      auto* index = static_cast<IndexExpr*>(place);
      if (!index->object || !index->index) return {};
      locators.push_back(&index->index);
      if (isCollectionKind(index->object->type.kind)) {
        locators.push_back(&index->object);
        return locators;
      }
      if (index->object->type.kind != TypeKind::Array) return {};
      place = index->object.get();
    } else if (place->kind == ExprKind::Member) {
      auto* member = static_cast<MemberExpr*>(place);
      if (!member->object || member->fieldOffset < 0 || member->isProperty) return {};
      if (!isStructClassType(semantic, member->object->type)) return {};
      place = member->object.get();
    } else {
      return {};
    }
  }
  return {};
}

}  // namespace

std::unique_ptr<IdentExpr> Codegen::nameSlot(int32_t slot, const Type& type) {
  CodegenVar var;
  var.type = type;
  var.slot = slot;
  const std::string name = "__arg_slot" + std::to_string(slot);
  scopes.back()[name] = var;
  auto id = std::make_unique<IdentExpr>();
  id->name = name;
  id->type = type;
  id->binding.kind = BindingKind::Local;
  return id;
}

bool Codegen::genElementArgumentIn(const Expr* arg, const Param& param, size_t position,
                                   std::vector<ElementArgument>& elements) {
  // The tree is borrowed for the call: its nodes are given back after it.
  Expr* place = const_cast<Expr*>(arg);
  std::vector<ExprPtr*> locators = elementLocators(place, *semantic);
  if (locators.empty()) return false;
  // An integer for a float `in` parameter goes through a converted temporary anyway.
  if (param.isIn && param.type.kind == TypeKind::Float && place->type.kind != TypeKind::Float) return false;
  ElementArgument element;
  element.position = position;
  element.place = place;
  element.type = place->type;
  element.copiesBack = !param.isIn;
  for (auto it = locators.rbegin(); it != locators.rend(); ++it) {
    ExprPtr& operand = **it;
    const Type type = operand->type;
    genValue(operand.get());
    const int32_t slot = isGcRefKind(type) ? rootedTemp() : nextSlot++;
    emit(textOut, type.kind == TypeKind::Float ? "movsd %xmm0, " : "movq %rax, ", frameSlotOperand(slot));
    ExprPtr named = nameSlot(slot, type);
    std::swap(operand, named);
    element.replaced.emplace_back(&operand, std::move(named));
  }
  genValue(place);
  if (isStructType(element.type)) genStructCopy(element.type);
  const int32_t temp = isGcRefKind(element.type) ? rootedTemp() : nextSlot++;
  emit(textOut, element.type.kind == TypeKind::Float ? "movsd %xmm0, " : "movq %rax, ", frameSlotOperand(temp));
  element.temp = nameSlot(temp, element.type)->name;
  emit(textOut, "leaq ", frameSlotOperand(temp), ", %rax");
  elements.push_back(std::move(element));
  return true;
}

void Codegen::genElementArgumentsBack(std::vector<ElementArgument>& elements) {
  if (elements.empty()) return;
  const int32_t result = nextSlot;
  nextSlot += 2;
  emit(textOut, "movq %rax, ", frameSlotOperand(result));
  emit(textOut, "movsd %xmm0, ", frameSlotOperand(result + 1));
  for (ElementArgument& element : elements) {
    if (element.copiesBack) {
      AssignExpr store;
      store.op = AssignOp::Assign;
      store.type = element.type;
      store.line = element.place->line;
      store.target.reset(element.place);
      auto value = std::make_unique<IdentExpr>();
      value->name = element.temp;
      value->type = element.type;
      value->binding.kind = BindingKind::Local;
      store.value = std::move(value);
      genExpr(&store);
      (void)store.target.release();
    }
    for (auto& [operand, original] : element.replaced) *operand = std::move(original);
  }
  elements.clear();
  emit(textOut, "movq ", frameSlotOperand(result), ", %rax");
  emit(textOut, "movsd ", frameSlotOperand(result + 1), ", %xmm0");
}

}  // namespace kvor
