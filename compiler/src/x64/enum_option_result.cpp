// Values that carry a tag: variant blocks of enums whose variants carry data
// ({tag, data words...} from calloc), Option and Result cells ({tag, payload}; tag 1 is
// Some and Err, 0 None and Ok; made alike by both generators), and the await of a task's
// result word.
#include <string>
#include <vector>

#include "middle/null_operands.h"
#include "x64/codegen.h"
#include "x64/table_calls.h"

namespace kvor {

namespace {

// One overload per tree form, so the emitAwait template picks the right test from its operand's
// static type. A null operand counts as no receive.
bool isChannelReceive(const HirExpr* e) {
  return e != nullptr && e->kind == HirExprKind::Call &&
         static_cast<const HirCall*>(e)->callKind == HirCallKind::ChannelReceive;
}

bool isChannelReceive(const Expr* e) {
  return e != nullptr && e->kind == ExprKind::Call && static_cast<const CallExpr*>(e)->builtin == Builtin::ChannelReceive;
}

}  // namespace

void Codegen::genHirEnumVariant(const std::string& enumName, int32_t variantIndex,
                                const std::vector<const HirExpr*>& payload) {
  emitEnumVariant(enumName, variantIndex, payload);
}

template <class Node>
void Codegen::emitEnumVariant(const std::string& enumName, int32_t variantIndex,
                              const std::vector<const Node*>& payload) {
  const EnumDecl* decl = semantic->enums.at(enumName);
  // The tag is the variant's declared value, not its index; an index outside the variant list
  // leaves it 0.
  int64_t tag = 0;
  if (variantIndex >= 0 && static_cast<size_t>(variantIndex) < decl->variants.size()) {
    tag = decl->variants[static_cast<size_t>(variantIndex)].value;
  }
  // The block's address lives in a frame slot because generating a payload may overwrite any
  // register. The slot is taken before the payloads are generated, so a nested construction gets a
  // different one.
  const int32_t s = nextSlot++;
  const std::string S = frameSlotOperand(s);
  // One tag word plus one word per payload: two payloads take 24 bytes, with the data at offsets 8
  // and 16.
  emitCalloc(8 + 8 * static_cast<int64_t>(payload.size()));
  emit(textOut, "movq %rax, ", S);
  emit(textOut, "movq $", num(tag), ", %rax");
  emit(textOut, "movq ", S, ", %rcx");
  emit(textOut, "movq %rax, (%rcx)");
  for (size_t j = 0; j < payload.size(); ++j) {
    genStoredValue(payload[j]);
    // Reloaded for each payload, since the code just generated may have changed %rcx; the value
    // itself waits in %xmm0 for a float, otherwise in %rax.
    emit(textOut, "movq ", S, ", %rcx");
    const std::string at = num(8 * static_cast<int64_t>(j) + 8) + "(%rcx)";
    emit(textOut, payload[j]->type.kind == TypeKind::Float ? "movsd %xmm0, " + at : "movq %rax, " + at);
  }
  emit(textOut, "movq ", S, ", %rax");
}

// Code outside this file can link to the Expr form only through this instantiation; the HirExpr
// form is instantiated by genHirEnumVariant above.
template void Codegen::emitEnumVariant(const std::string&, int32_t, const std::vector<const Expr*>&);

void Codegen::genHirOptCtor(const HirOptCtor* expr) { emitOptCtor(expr); }

void Codegen::genOptCtor(const OptCtorExpr* expr) { emitOptCtor(expr); }

template <class OptCtor>
void Codegen::emitOptCtor(const OptCtor* expr) {
  const int64_t tag = (expr->ctorName == "Some" || expr->ctorName == "Err") ? 1 : 0;
  // calloc zeroes both words, so a constructor without a value leaves payload 0.
  emitCalloc(16);
  const int32_t s = nextSlot++;
  const std::string S = frameSlotOperand(s);
  emit(textOut, "movq %rax, ", S);
  emit(textOut, "movq $", num(tag), ", %rax");
  emit(textOut, "movq ", S, ", %rcx");
  emit(textOut, "movq %rax, (%rcx)");
  if (expr->value) {
    genStoredValue(expr->value.get());
    emit(textOut, "movq ", S, ", %rcx");
    emit(textOut, expr->value->type.kind == TypeKind::Float ? "movsd %xmm0, 8(%rcx)" : "movq %rax, 8(%rcx)");
  }
  emit(textOut, "movq ", S, ", %rax");
}

void Codegen::genHirAwait(const HirAwaitExpr* expr) { emitAwait(expr); }

void Codegen::genAwait(const AwaitExpr* expr) { emitAwait(expr); }

template <class Await>
void Codegen::emitAwait(const Await* expr) {
  const auto* operand = expr->operand.get();
  genValue(operand);
  // Awaiting a receive is the receive itself.
  if (isChannelReceive(operand)) return;
  emitNullCheck("%rax", nullOperandText("await", operand->type));
  emit(textOut, "movq %rax, %rcx");
  emitTableCall(textOut, Builtin::TaskWait, lastMarkedLine);
  // Copies the result word's bits unchanged, without integer-to-float conversion, to where float
  // values are expected.
  if (expr->type.kind == TypeKind::Float) emit(textOut, "movq %rax, %xmm0");
}

}  // namespace kvor
