// Object creation of both generators: objects of classes and structs (a managed block
// carrying the class index when the class has a descriptor, its vtable word, its list
// and map fields, then the constructor), lists, maps, channels, heap arrays and boxed
// primitives.
#include <algorithm>
#include <string>
#include <vector>

#include "x64/codegen.h"
#include "x64/table_calls.h"

namespace kvor {

// Builds a literal node of the requested type for a parameter that has neither a written argument
// nor a default. Every kind except float gets an integer literal. syntheticExprs owns the node, so
// the returned pointer stays usable after this call for as long as that container keeps it.
const Expr* Codegen::zeroValueExpr(const Type& type) {
  if (type.kind == TypeKind::Float) {
    auto zero = std::make_unique<FloatLitExpr>();
    zero->type = type;
    syntheticExprs.push_back(std::move(zero));
  } else {
    auto zero = std::make_unique<IntLitExpr>();
    zero->type = type;
    syntheticExprs.push_back(std::move(zero));
  }
  return syntheticExprs.back().get();
}

// Emits the allocation and leaves the block's address in %rax. A class with an index above 0 gets
// a typed block, with the size in %rcx and the index in %rdx; an unlisted class or index 0 falls
// back to a plain allocation. The vtable word and the fields are left to the caller.
void Codegen::emitClassAlloc(const std::string& className) {
  auto idIt = classIds.find(className);
  const int32_t size = classSize(className);
  if (idIt != classIds.end() && idIt->second > 0) {
    emit(textOut, "movq $", num(size), ", %rcx");
    emit(textOut, "movq $", num(idIt->second), ", %rdx");
    emitRuntimeCall(Builtin::SharedAllocTyped);
  } else {
    emitCalloc(size);
  }
}

// Passes the arguments on exactly as the node holds them; unlike genNew, it appends no defaults.
void Codegen::genHirNew(const HirNew* expr) {
  std::vector<const HirExpr*> args;
  for (const auto& a : expr->args) args.push_back(a.get());
  NewRequest request{expr->type, expr->className, expr->ctorDecl, expr->isChannel, expr->channelCapacity,
                     expr->isList,  expr->isArray,   expr->arraySize, expr->hasNamedArgs};
  emitNew(request, args);
}

// Brings the syntax-tree node into the form emitNew shares with the HIR, which includes completing
// the argument list.
void Codegen::genNew(const NewExpr* expr) {
  NewRequest request{expr->type, expr->className, expr->ctorDecl, expr->isChannel, expr->channelCapacity,
                     expr->isListNew, expr->isArray, expr->arraySize, false};
  std::vector<const Expr*> args;
  for (const auto& a : expr->args) args.push_back(a.get());
  // One named argument is enough to set the flag, and emitNew then ignores the parameter
  // declarations for the whole call.
  for (const std::string& name : expr->argNames) request.hasNamedArgs = request.hasNamedArgs || !name.empty();
  // Parameters without a written argument take their default value.
  if (expr->ctorDecl != nullptr) {
    // Starts after the written arguments: with three parameters and one argument, i takes 1 and 2.
    for (size_t i = args.size(); i < expr->ctorDecl->params.size(); ++i) {
      const Param& p = *expr->ctorDecl->params[i];
      args.push_back(p.defaultValue ? p.defaultValue.get() : zeroValueExpr(p.type));
    }
  }
  emitNew(request, args);
}

// Emits one creation and leaves its result in %rax. The special forms are tested first and return
// early; what remains is an object of a class or struct.
template <class Node>
void Codegen::emitNew(const NewRequest& expr, const std::vector<const Node*>& arguments) {
  if (expr.isChannel) {
    emit(textOut, "movq $", num(expr.channelCapacity), ", %rcx");
    emitRuntimeCall(Builtin::ChannelNew);
    return;
  }
  if (expr.isList) {
    if (!arguments.empty()) {
      // The first argument is the list's capacity, not an element.
      genValue(arguments[0]);
      emit(textOut, "movq %rax, %rcx");
      emitTableCall(textOut, Builtin::ListWithCap, lastMarkedLine);
    } else {
      emitRuntimeCall(Builtin::ListNew);
    }
    return;
  }
  if (expr.type.kind == TypeKind::Map) {
    emit(textOut, "movq $", num(mapKeyCode(expr.type)), ", %rcx");
    emitRuntimeCall(Builtin::MapNew);
    return;
  }
  if (expr.isArray) {
    // An array type without an element type is sized as 32-bit integers.
    const Type elem = (expr.type.elem ? *expr.type.elem : Type(TypeKind::Int, 32));
    emit(textOut, "movq $", num(static_cast<int64_t>(typeSize(elem)) * expr.arraySize), ", %rcx");
    emitRuntimeCall(Builtin::SharedAlloc);
    return;
  }
  auto classIt = semantic->classes.find(expr.className);
  const int32_t k = expr.type.kind;
  // No block is allocated here: the result is the value itself, or 0 without an argument.
  if (classIt == semantic->classes.end() &&
      (k == TypeKind::Int || k == TypeKind::UInt || k == TypeKind::Bool || k == TypeKind::Char)) {
    if (!arguments.empty()) {
      genValue(arguments[0]);
    } else {
      emit(textOut, "xorl %eax, %eax");
    }
    return;
  }
  const int64_t n = static_cast<int64_t>(arguments.size());
  // Room for the object's word at 0(%rsp) and argument i at 8 * (i + 1), rounded to a multiple of
  // 16 so that the stack alignment is unchanged. Up to three arguments take 48 bytes; four take
  // (55 / 16) * 16 + 16 = 64.
  const int64_t area = ((8 * std::max<int64_t>(n, 3) + 23) / 16) * 16 + 16;
  emit(textOut, "subq $", num(area), ", %rsp");
  emitClassAlloc(expr.className);
  if (classIt->second.hasHeader) {
    emit(textOut, "leaq ", vtableLabel(expr.className), "(%rip), %r10");
    emit(textOut, "movq %r10, (%rax)");
  }
  emit(textOut, "movq %rax, 0(%rsp)");
  // The new object stays reachable while its arguments are computed.
  emit(textOut, "movq %rax, ", frameSlotOperand(rootedTemp()));
  // genInitClassFields expects the object in %r10. The fields are set up before any argument is
  // computed and before the constructor runs.
  emit(textOut, "movq 0(%rsp), %r10");
  genInitClassFields(expr.className);
  const FunctionDecl* ctor = expr.ctorDecl;
  const bool hasParams = ctor != nullptr && !expr.hasNamedArgs;
  // Null means that the argument's own type decides how it is passed.
  auto paramAt = [&](int64_t i) -> const Param* {
    if (!hasParams || i >= static_cast<int64_t>(ctor->params.size())) return nullptr;
    return ctor->params[static_cast<size_t>(i)].get();
  };
  std::vector<ElementArgument> elements;
  for (int64_t i = 0; i < n; ++i) {
    const Node* arg = arguments[static_cast<size_t>(i)];
    const std::string place = num(8 * (i + 1)) + "(%rsp)";
    const Param* param = paramAt(i);
    const size_t position = static_cast<size_t>(i);
    // By-reference arguments store an address in their place; the element form is tried first and
    // the general one covers the rest.
    if (param != nullptr && param->isIn) {
      if (!genElementArgumentIn(arg, *param, position, elements)) genInArgumentOf(arg, param->type);
      emit(textOut, "movq %rax, ", place);
    } else if (param != nullptr && (param->isRef || param->isOut)) {
      if (!genElementArgumentIn(arg, *param, position, elements)) genAddressOf(arg);
      emit(textOut, "movq %rax, ", place);
    } else if (param != nullptr) {
      // The constructor copies a struct it is given, unless a later argument may change it
      // (a call's result in a temporary area of the frame no argument can reach).
      const bool temporary = genStructArgument(arg, ctor);
      if (!temporary) genValue(arg);
      if (isStructType(param->type) && !temporary && copiedByCaller(arguments, position)) {
        genStructCopy(param->type);
      }
      // The parameter's type decides the format: an integer 3 given to a float parameter is stored
      // as 3.0.
      if (param->type.kind == TypeKind::Float) {
        if (arg->type.kind != TypeKind::Float) emit(textOut, "cvtsi2sdq %rax, %xmm0");
        emit(textOut, "movsd %xmm0, ", place);
      } else {
        emit(textOut, "movq %rax, ", place);
        // Needed only while a later argument is still to be computed, so the last one is skipped.
        if (i + 1 < n) keepAlive(param->type);
      }
    } else {
      genValue(arg);
      if (isStructType(arg->type) && copiedByCaller(arguments, position)) genStructCopy(arg->type);
      emit(textOut, (arg->type.kind == TypeKind::Float ? "movsd %xmm0, " : "movq %rax, "), place);
      if (i + 1 < n && arg->type.kind != TypeKind::Float) keepAlive(arg->type);
    }
  }
  emit(textOut, "movq 0(%rsp), %rcx");
  // Registers are loaded only after all arguments are computed, since computing one could
  // overwrite them. Position 0 is the object, so a float second argument goes to %xmm2. From the
  // fourth on, arguments stay where they were stored, starting at 32(%rsp).
  for (int64_t k2 = 1; k2 <= 3 && k2 <= n; ++k2) {
    const Param* param = paramAt(k2 - 1);
    const Node* arg = arguments[static_cast<size_t>(k2 - 1)];
    const std::string place = num(8 * k2) + "(%rsp)";
    // A float passed by reference is an address and so needs an integer register.
    const bool byRef = param != nullptr && (param->isRef || param->isOut || param->isIn);
    const bool isFloat = !byRef && (param != nullptr ? param->type.kind == TypeKind::Float
                                                     : arg->type.kind == TypeKind::Float);
    if (isFloat) {
      emit(textOut, "movsd ", place, ", %xmm", num(k2));
    } else {
      emit(textOut, "movq ", place, ", ", kIntArgRegisters[k2]);
    }
  }
  if (ctor != nullptr) emit(textOut, "call ", functionSymbol(ctor));
  // The call may have changed %rax, so the result is reloaded from the area.
  emit(textOut, "movq 0(%rsp), %r10");
  emit(textOut, "movq %r10, %rax");
  // The object's word and its reference arguments (see emitDropStackTemps).
  std::vector<int64_t> dead = {0};
  // For a plain integer followed by a by-reference argument, the list becomes {0, 16}.
  for (int64_t i = 0; i < n; ++i) {
    const Param* param = paramAt(i);
    const bool byValue = param == nullptr || !(param->isRef || param->isOut || param->isIn);
    const Type& type = param != nullptr ? param->type : arguments[static_cast<size_t>(i)]->type;
    if (!byValue || isGcRefKind(type)) dead.push_back(8 * (i + 1));
  }
  emitDropStackTemps(area, dead);
  genElementArgumentsBack(elements);
}

}  // namespace kvor
