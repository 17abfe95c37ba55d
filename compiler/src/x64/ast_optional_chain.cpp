// The null-tolerant forms of the syntax tree: a?.f, a?[i], a?.m(args) and a ?? b. The
// object (and index) is evaluated once into a frame slot and tested before it is used.
// A string or object result is the value itself or null; any other result is an Option
// cell: Some(value) when the access succeeds, None when it does not. An optional call
// is the same call as a.m(args) (virtual dispatch, defaults, ref/out/in arguments).
#include <string>
#include <vector>

#include "middle/frame_structs.h"
#include "x64/codegen.h"
#include "x64/table_calls.h"

namespace kvor {

namespace {

// Types whose missing value is null rather than None.
bool isNullable(const Type& t) { return t.kind == TypeKind::String || t.kind == TypeKind::Class; }

bool payloadIsFloat(const Type& optionType) {
  return optionType.elem != nullptr && optionType.elem->kind == TypeKind::Float;
}

}  // namespace

void Codegen::emitOptionalResult(bool boxed, const Type& payload, const std::string& none, const std::string& done) {
  const bool isFloat = payload.kind == TypeKind::Float;
  if (boxed) {
    // Some(value): the value waits in a slot (a root when it holds references) while
    // the cell is made.
    const int32_t v = isGcRefKind(payload) && payload.kind != TypeKind::Array ? rootedTemp() : nextSlot++;
    emit(textOut, (isFloat ? "movsd %xmm0, " : "movq %rax, "), frameSlotOperand(v));
    emitCalloc(16);
    const int32_t b = nextSlot++;
    emit(textOut, "movq %rax, ", frameSlotOperand(b));
    emit(textOut, "movq $1, (%rax)");
    emit(textOut, (isFloat ? "movsd " : "movq "), frameSlotOperand(v), (isFloat ? ", %xmm0" : ", %rax"));
    emit(textOut, "movq ", frameSlotOperand(b), ", %rcx");
    emit(textOut, isFloat ? "movsd %xmm0, 8(%rcx)" : "movq %rax, 8(%rcx)");
    emit(textOut, "movq ", frameSlotOperand(b), ", %rax");
  }
  emit(textOut, "jmp ", done);
  emit(textOut, none, ":");
  if (boxed) {
    emitCalloc(16);
    emit(textOut, "movq $0, (%rax)");
  } else if (isFloat) {
    emit(textOut, "xorpd %xmm0, %xmm0");
  } else {
    emit(textOut, "xorl %eax, %eax");
  }
  emit(textOut, done, ":");
}

void Codegen::genOptMember(const OptMemberExpr* expr) {
  const Type& result = expr->type;
  const bool nullable = isNullable(result);
  const bool isFloat = !nullable && payloadIsFloat(result);
  const int32_t o = nextSlot++;
  genExpr(expr->object.get());
  emit(textOut, "movq %rax, ", frameSlotOperand(o));
  const std::string none = newLabel("optm_null");
  const std::string done = newLabel("optm_done");
  emit(textOut, "cmpq $0, ", frameSlotOperand(o));
  emit(textOut, "je ", none);
  emit(textOut, "movq ", frameSlotOperand(o), ", %rax");
  const std::string field = num(expr->fieldOffset < 0 ? 0 : expr->fieldOffset) + "(%rax)";
  emit(textOut, isFloat ? "movsd " + field + ", %xmm0" : "movq " + field + ", %rax");
  emitOptionalResult(!nullable, nullable ? result : (result.elem ? *result.elem : Type()), none, done);
}

void Codegen::genOptIndex(const OptIndexExpr* expr) {
  const Type objectType = expr->object ? expr->object->type : Type();
  const Type& result = expr->type;
  const bool isString = objectType.kind == TypeKind::String;
  const bool isArray = objectType.kind == TypeKind::Array;
  const Type element = isString ? Type(TypeKind::Char, 32) : (objectType.elem ? *objectType.elem : Type());
  // A character of a string is always boxed.
  const bool nullable = !isString && isNullable(result);
  const bool isFloat = element.kind == TypeKind::Float;
  // A fixed array's value is its address: it is evaluated once like any other object.
  const int32_t o = isGcRefKind(objectType) && !isArray ? rootedTemp() : nextSlot++;
  const int32_t i = nextSlot++;
  const std::string O = frameSlotOperand(o);
  const std::string I = frameSlotOperand(i);
  genExpr(expr->object.get());
  emit(textOut, "movq %rax, ", O);
  genExpr(expr->index.get());
  emit(textOut, "movq %rax, ", I);
  const std::string none = newLabel("opti_null");
  const std::string done = newLabel("opti_done");
  if (!isArray) {
    emit(textOut, "cmpq $0, ", O);
    emit(textOut, "je ", none);
  }
  emit(textOut, "cmpq $0, ", I);
  emit(textOut, "jl ", none);
  if (isArray) {
    emit(textOut, "movq ", I, ", %rax");
    emitImmediateOp("cmpq", objectType.count < 0 ? 0 : objectType.count, "%rax");
  } else {
    if (isString) {
      emit(textOut, "movq ", O, ", %rcx");
      emitTableCall(textOut, Builtin::StrLen, lastMarkedLine);
    } else {
      emitListLength(O);
    }
    emit(textOut, "cmpq %rax, ", I);
  }
  emit(textOut, "jge ", none);
  if (isString) {
    emit(textOut, "movq ", O, ", %rcx");
    emit(textOut, "movq ", I, ", %rdx");
    emitRuntimeCall(Builtin::StrCharIndex);
  } else {
    if (isArray) {
      emit(textOut, "movq ", O, ", %rax");
    } else {
      emitListData(O);
    }
    emit(textOut, "movq ", I, ", %rcx");
    // A list's items are 8-byte words; an array's are its element's size.
    emitImmediateOp("imulq", isArray ? typeSize(element) : 8, "%rcx");
    emit(textOut, "addq %rcx, %rax");
    // An element that is itself a fixed array is its address.
    if (element.kind != TypeKind::Array) emit(textOut, isFloat ? "movsd (%rax), %xmm0" : "movq (%rax), %rax");
  }
  emitOptionalResult(!nullable, nullable ? result : element, none, done);
}

void Codegen::genOptCall(const CallExpr* call) {
  const auto* callee = static_cast<const OptMemberExpr*>(call->callee.get());
  FunctionDecl* method = callee->method;
  const Type& result = call->type;
  const bool boxed = result.kind == TypeKind::Option;
  // Storage the caller gives for a struct result: the call writes there, a null receiver
  // zero words (see middle/struct_results.h).
  const bool intoStorage = !boxed && method != nullptr && storageCallTarget == method && takesResultStorage(method);
  const std::string storageLoad = storageAddressLoad;
  // The receiver stays a root while the arguments are evaluated and is read from its
  // slot by the call: it is evaluated once.
  const int32_t o = rootedTemp();
  genExpr(callee->object.get());
  emit(textOut, "movq %rax, ", frameSlotOperand(o));
  const std::string none = newLabel("optc_null");
  const std::string done = newLabel("optc_done");
  emit(textOut, "cmpq $0, ", frameSlotOperand(o));
  emit(textOut, "je ", none);
  if (method != nullptr) {
    // Exactly the arguments of a.m(args): the written ones, then the defaults.
    std::vector<const Expr*> args;
    for (const auto& a : call->args) args.push_back(a.get());
    for (size_t i = call->args.size(); i < method->params.size(); ++i) {
      const Param& p = *method->params[i];
      args.push_back(p.defaultValue ? p.defaultValue.get() : zeroValueExpr(p.type));
    }
    emitUserCall(method, args, callee->object.get(), false, o);
  }
  if (intoStorage) {
    emitZeroResultStorage(result, storageLoad, none, done);
    storageTaken = true;
    return;
  }
  emitOptionalResult(boxed, boxed && method != nullptr ? method->returnType : result, none, done);
}

void Codegen::emitZeroResultStorage(const Type& type, const std::string& storageLoad, const std::string& none,
                                    const std::string& done) {
  emit(textOut, "jmp ", done);
  emit(textOut, none, ":");
  // Given no storage (0), the value is null, as it is without storage.
  emit(textOut, storageLoad);
  emit(textOut, "movq %r11, %rax");
  emit(textOut, "testq %r11, %r11");
  emit(textOut, "je ", done);
  for (int64_t word = 0; word < frameStructLayout(*semantic, type).blocks[0].payloadWords; ++word) {
    emit(textOut, "movq $0, ", num(8 * word), "(%r11)");
  }
  emit(textOut, done, ":");
}

void Codegen::genCoalesce(const CoalesceExpr* expr) {
  const Type left = expr->lhs ? expr->lhs->type : Type();
  const bool reference = left.kind == TypeKind::String || left.kind == TypeKind::Class ||
                         left.kind == TypeKind::List || left.kind == TypeKind::Map ||
                         left.kind == TypeKind::Task || left.kind == TypeKind::Channel;
  const bool isFloat = expr->type.kind == TypeKind::Float;
  const int32_t t = isGcRefKind(left) ? rootedTemp() : nextSlot++;
  genExpr(expr->lhs.get());
  emit(textOut, "movq %rax, ", frameSlotOperand(t));
  const std::string fallback = newLabel("coal_else");
  const std::string done = newLabel("coal_end");
  if (reference) {
    emit(textOut, "testq %rax, %rax");
    emit(textOut, "je ", fallback);
  } else {
    // A None (or a null Option) or an Err takes the fallback; a null Result is an error.
    emitCellTagLoad(left, "??", expr->line);
    emit(textOut, left.kind == TypeKind::Option ? "cmpq $0, %rdx" : "cmpq $1, %rdx");
    emit(textOut, "je ", fallback);
    emit(textOut, isFloat ? "movsd 8(%rax), %xmm0" : "movq 8(%rax), %rax");
  }
  emit(textOut, "jmp ", done);
  emit(textOut, fallback, ":");
  // The right side runs only when the left one holds no value.
  genExpr(expr->rhs.get());
  if (isFloat && expr->rhs != nullptr && expr->rhs->type.kind != TypeKind::Float) {
    emit(textOut, "cvtsi2sdq %rax, %xmm0");
  }
  emit(textOut, done, ":");
}

}  // namespace kvor
