// Match of the syntax tree: a chain of arms over the subject kept in a frame slot. Each
// arm tests its pattern (recursively; every compound level keeps its base address in a
// slot of its own and reloads %r10 from it before each part), then its guard, binds its
// names in a scope of its own and runs its result or block. When no arm matches the
// program ends through the runtime's match failure at the match's line; a null Option
// reads as None, and a null subject of another cell type ends it before the first arm.
#include <string>

#include "foundation/check.h"
#include "middle/null_operands.h"
#include "x64/codegen.h"
#include "x64/table_calls.h"

namespace kvor {

namespace {

// The operand of the word `offset` bytes into the block whose address is in %r10.
std::string partOperand(int64_t offset) { return offset == 0 ? "(%r10)" : num(offset) + "(%r10)"; }

}  // namespace

void Codegen::genMatch(const MatchExpr* expr) {
  const Type subjectType = expr->subject ? expr->subject->type : Type();
  const int32_t d = isGcRefKind(subjectType) ? rootedTemp() : nextSlot++;
  genExpr(expr->subject.get());
  if (expr->subject && subjectType.kind != TypeKind::Option && isTaggedCellType(subjectType, semantic)) {
    emitNullCheck("%rax", nullOperandText("match", subjectType), expr->line);
  }
  emit(textOut, "movq %rax, ", frameSlotOperand(d));
  const std::string end = newLabel("match_end");
  const bool floatResult = expr->type.kind == TypeKind::Float;
  for (const MatchArm& arm : expr->arms) {
    const std::string next = newLabel("match_ne");
    const std::string body = newLabel("match_arm");
    scopes.emplace_back();
    if (arm.hasBinding && arm.bindingName != "_") {
      CodegenVar var;
      var.type = arm.bindingType;
      var.slot = isGcRefKind(arm.bindingType) ? rootedTemp() : nextSlot++;
      emit(textOut, "movq ", frameSlotOperand(d), ", %rax");
      emit(textOut, "movq %rax, ", frameSlotOperand(var.slot));
      scopes.back()[arm.bindingName] = var;
    }
    if (arm.pattern) genPatternTest(*arm.pattern, subjectType, frameSlotOperand(d), next);
    if (arm.guard) {
      genJumpIfTrue(arm.guard.get(), body);
      emit(textOut, "jmp ", next);
    }
    emit(textOut, body, ":");
    if (arm.result) {
      genExpr(arm.result.get());
      if (floatResult && arm.result->type.kind != TypeKind::Float) emit(textOut, "cvtsi2sdq %rax, %xmm0");
    } else {
      for (const auto& stmt : arm.body) genStmt(stmt.get());
    }
    emit(textOut, "jmp ", end);
    emit(textOut, next, ":");
    scopes.pop_back();
  }
  emit(textOut, "movq $", num(expr->line), ", %rcx");
  emitRuntimeCall(Builtin::MatchFail);
  emit(textOut, end, ":");
}

void Codegen::genPatternTest(const Pattern& p, const Type& type, const std::string& subject, const std::string& fail) {
  switch (p.kind) {
    case PatternKind::Constant:
      emit(textOut, "movq ", subject, ", %rax");
      // A value of a tagged type is the address of a cell or block whose word 0 is the tag.
      if (isTaggedCellType(type, semantic)) emitCellTagLoad(type, "", 0, true);
      emitImmediateOp("cmpq", p.intValue, "%rax");
      emit(textOut, "jne ", fail);
      return;
    case PatternKind::StringLit:
      emit(textOut, "movq ", subject, ", %rcx");
      emit(textOut, "leaq ", internString(p.stringValue), "(%rip), %rdx");
      emitTableCall(textOut, Builtin::StrEq, lastMarkedLine);
      emit(textOut, "testq %rax, %rax");
      emit(textOut, "je ", fail);
      return;
    case PatternKind::Range:
      emit(textOut, "movq ", subject, ", %rax");
      emitImmediateOp("cmpq", p.rangeLo, "%rax");
      emit(textOut, "jl ", fail);
      emitImmediateOp("cmpq", p.rangeHi, "%rax");
      emit(textOut, "jg ", fail);
      return;
    case PatternKind::Binding:
      emit(textOut, "movq ", subject, ", %rax");
      bindPatternName(p.bindingName, p.bindingType, false);
      return;
    case PatternKind::Variant: return genVariantPatternTest(p, type, subject, fail);
    case PatternKind::Struct: return genStructPatternTest(p, type, subject, fail);
    case PatternKind::List:
      if (type.kind == TypeKind::Array) return genArrayPatternTest(p, type, subject, fail);
      return genListPatternTest(p, type, subject, fail);
    case PatternKind::Wildcard:
      return;  // matches every value: nothing to test
    default:
      KVOR_UNREACHABLE("pattern kind without a test");
  }
}

void Codegen::bindPatternName(const std::string& name, const Type& type, bool owned) {
  CodegenVar var;
  var.type = type;
  var.policy = type.kind == TypeKind::Array ? MemoryPolicy::Heap : MemoryPolicy::Stack;
  var.slot = isGcRefKind(type) && type.kind != TypeKind::Array ? rootedTemp() : nextSlot++;
  emit(textOut, "movq %rax, ", frameSlotOperand(var.slot));
  if (owned) ownedListSlots.push_back(var.slot);
  if (debug) addDebugLocal(name, type, var.slot, false, false, false);
  scopes.back()[name] = var;
}

int32_t Codegen::keepPatternBase(bool rooted) {
  const int32_t base = rooted ? rootedTemp() : nextSlot++;
  emit(textOut, "movq %rax, ", frameSlotOperand(base));
  return base;
}

// The tag, then each payload word against its sub-pattern: an Option's `Some` holds its
// element, a Result's side its own type, an enum variant its payload fields.
void Codegen::genVariantPatternTest(const Pattern& p, const Type& type, const std::string& subject,
                                    const std::string& fail) {
  emit(textOut, "movq ", subject, ", %rax");
  emitCellTagLoad(type, "");
  emitImmediateOp("cmpq", p.intValue, "%rdx");
  emit(textOut, "jne ", fail);
  const int32_t b = keepPatternBase(false);
  const EnumVariant* variant = nullptr;
  if (type.kind == TypeKind::Enum) {
    auto it = semantic->enums.find(type.name);
    if (it != semantic->enums.end() && it->second != nullptr) {
      for (const EnumVariant& v : it->second->variants) {
        if (v.value == p.intValue) variant = &v;
      }
    }
  }
  for (size_t k = 0; k < p.subPatterns.size(); ++k) {
    if (!p.subPatterns[k]) continue;
    Type part;
    if (type.kind == TypeKind::Option) {
      part = type.elem ? *type.elem : Type();
    } else if (type.kind == TypeKind::Result) {
      const auto& which = p.intValue == 0 ? type.elem : type.second;
      part = which ? *which : Type();
    } else if (variant != nullptr && k < variant->payload.size()) {
      part = variant->payload[k].type;
    }
    emit(textOut, "movq ", frameSlotOperand(b), ", %r10");
    genPatternTest(*p.subPatterns[k], part, partOperand(8 * static_cast<int64_t>(k) + 8), fail);
  }
}

// Each named field of the struct against its sub-pattern.
void Codegen::genStructPatternTest(const Pattern& p, const Type& type, const std::string& subject,
                                   const std::string& fail) {
  const ClassInfo* cls = semantic->findClass(type.name);
  emit(textOut, "movq ", subject, ", %rax");
  const int32_t b = keepPatternBase(false);
  for (size_t i = 0; i < p.subPatterns.size() && i < p.fieldNames.size(); ++i) {
    if (!p.subPatterns[i] || cls == nullptr) continue;
    int32_t offset = 0;
    const Type part = semantic->lookupFieldType(*cls, p.fieldNames[i], &offset);
    emit(textOut, "movq ", frameSlotOperand(b), ", %r10");
    genPatternTest(*p.subPatterns[i], part, partOperand(offset), fail);
  }
}

// Each element of a fixed array against its sub-pattern: the checker requires exactly
// the array's length and no rest.
void Codegen::genArrayPatternTest(const Pattern& p, const Type& type, const std::string& subject,
                                  const std::string& fail) {
  const Type element = type.elem ? *type.elem : Type();
  const int64_t count = static_cast<int64_t>(p.subPatterns.size());
  emit(textOut, "movq ", subject, ", %rax");
  const int32_t b = keepPatternBase(false);
  for (int64_t m = 0; m < count; ++m) {
    if (!p.subPatterns[static_cast<size_t>(m)]) continue;
    emit(textOut, "movq ", frameSlotOperand(b), ", %r10");
    genPatternTest(*p.subPatterns[static_cast<size_t>(m)], element, partOperand(m * typeSize(element)), fail);
  }
}

// The list's length (exactly the sub-patterns' count, or at least it with a rest), each
// leading item against its sub-pattern, then the rest bound to a slice of the others.
void Codegen::genListPatternTest(const Pattern& p, const Type& type, const std::string& subject,
                                 const std::string& fail) {
  const Type element = type.elem ? *type.elem : Type();
  const int64_t count = static_cast<int64_t>(p.subPatterns.size());
  emit(textOut, "movq ", subject, ", %rax");
  // A list's items are 8-byte words.
  const int32_t l = keepPatternBase(true);
  emitListLength("%rax");
  const int32_t n = nextSlot++;
  emit(textOut, "movq %rax, ", frameSlotOperand(n));
  if (!p.hasRest) {
    emit(textOut, "cmpq $", num(count), ", %rax");
    emit(textOut, "jne ", fail);
  } else if (count > 0) {
    emit(textOut, "cmpq $", num(count), ", %rax");
    emit(textOut, "jl ", fail);
  }
  emitListData(frameSlotOperand(l));
  const int32_t data = keepPatternBase(false);
  for (int64_t m = 0; m < count; ++m) {
    if (!p.subPatterns[static_cast<size_t>(m)]) continue;
    emit(textOut, "movq ", frameSlotOperand(data), ", %r10");
    genPatternTest(*p.subPatterns[static_cast<size_t>(m)], element, partOperand(8 * m), fail);
  }
  if (!p.hasRest || p.restName.empty() || p.restName == "_") return;
  emit(textOut, "movq ", frameSlotOperand(l), ", %rcx");
  emit(textOut, "movq $", num(count), ", %rdx");
  emit(textOut, "movq ", frameSlotOperand(n), ", %r8");
  emit(textOut, "subq $", num(count), ", %r8");
  emit(textOut, "movq $8, %r9");
  emitRuntimeCall(Builtin::ListSlice);
  // The slice is this function's to free at exit, unless the body returns or stores it
  // (the release rule of every local list).
  bindPatternName(p.restName, p.restType, mayReleaseLocal(p.restName));
}

}  // namespace kvor
