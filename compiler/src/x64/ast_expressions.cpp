// The expression dispatcher of the syntax-tree generator: literals, identifiers, member
// and element reads, `this`, tuple literals and the conditional expression; the other
// kinds go to their own generators. Values end in %rax, or in %xmm0 for floats.
#include <string>

#include "foundation/check.h"
#include "frontend/operand_kinds.h"
#include "middle/builtin_calls.h"
#include "x64/codegen.h"

namespace kvor {

// Writes the assembly for an expression by switching on its node kind, with genExpr as the entry
// that every subexpression comes back through. Names are looked up in currentFunction and the open
// scopes, so both must be set before a call. Code is appended to textOut in evaluation order, and
// a caller that needs a value after generating another expression has to save it first.
// genStoredValue wraps genExpr for values that get a home of their own, adding the struct copy a
// plain read leaves out; tuple literals store their elements through it.
bool Codegen::astExprMayClobber(const Expr* expr) {
  switch (operandKind(expr)) {
    case OperandKind::Constant:
      return false;
    case OperandKind::Name: {
      const auto* id = static_cast<const IdentExpr*>(expr);
      const CodegenVar* var = lookupVar(id);
      // A name without a variable counts as clobbering only when it is a property, since genIdent
      // may then call its getter. A variable counts when it has a thread-local offset, which is
      // zero or more.
      return var == nullptr ? id->isProperty : var->tlsOffset >= 0;
    }
    case OperandKind::Computed:
      return true;
  }
  KVOR_UNREACHABLE("an operand kind outside OperandKind");
}

void Codegen::genExpr(const Expr* expr) {
  if (expr == nullptr) {
    // A missing expression yields zero; writing %eax also clears the upper half of %rax.
    emit(textOut, "xorl %eax, %eax");
    return;
  }
  switch (expr->kind) {
    case ExprKind::IntLit:
      emit(textOut, "movq $", num(static_cast<const IntLitExpr*>(expr)->value), ", %rax");
      return;
    case ExprKind::FloatLit:
      emitFloatConstant(static_cast<const FloatLitExpr*>(expr)->value);
      return;
    case ExprKind::StringLit:
      emit(textOut, "leaq ", internString(static_cast<const StringLitExpr*>(expr)->value), "(%rip), %rax");
      return;
    case ExprKind::CharLit:
      emit(textOut, "movq $", num(static_cast<const CharLitExpr*>(expr)->value), ", %rax");
      return;
    case ExprKind::BoolLit:
      emit(textOut, static_cast<const BoolLitExpr*>(expr)->value ? "movq $1, %rax" : "movq $0, %rax");
      return;
    case ExprKind::NullLit:
    case ExprKind::ArrayLit:
      // An array literal has a value only as the initialiser of a declaration.
      emit(textOut, "xorl %eax, %eax");
      return;
    case ExprKind::Ident:
      genIdent(static_cast<const IdentExpr*>(expr));
      return;
    case ExprKind::Member:
      genMember(static_cast<const MemberExpr*>(expr));
      return;
    case ExprKind::Index:
      genIndexRead(static_cast<const IndexExpr*>(expr));
      return;
    case ExprKind::TupleLit:
      genTupleLit(static_cast<const TupleLitExpr*>(expr));
      return;
    case ExprKind::Call: {
      const auto* call = static_cast<const CallExpr*>(expr);
      // A call with a known constant value becomes an immediate, so neither the call nor its
      // arguments produce code.
      if (call->hasConstValue) {
        emit(textOut, "movq $", num(call->constValue), ", %rax");
      } else {
        genCallExpr(call);
      }
      return;
    }
    case ExprKind::Binary:
      genBinary(static_cast<const BinaryExpr*>(expr));
      return;
    case ExprKind::Unary:
      genUnary(static_cast<const UnaryExpr*>(expr));
      return;
    case ExprKind::Assign:
      genAssign(static_cast<const AssignExpr*>(expr));
      return;
    case ExprKind::Ternary: {
      const auto* t = static_cast<const TernaryExpr*>(expr);
      const std::string elseLabel = newLabel("ter_else");
      const std::string end = newLabel("ter_end");
      // Both arms must leave the result in the same register. In a float conditional such as `c ?
      // 1 : 2.5`, the first arm loads 1 into %rax and is converted to 1.0 in %xmm0, where the
      // second arm already puts 2.5.
      auto branch = [&](const Expr* value) {
        genExpr(value);
        if (isFloatType(t->type) && value != nullptr && !isFloatType(value->type)) {
          emit(textOut, "cvtsi2sdq %rax, %xmm0");
        }
      };
      genJumpIfFalse(t->cond.get(), elseLabel);
      branch(t->thenExpr.get());
      emit(textOut, "jmp ", end);
      emit(textOut, elseLabel, ":");
      branch(t->elseExpr.get());
      emit(textOut, end, ":");
      return;
    }
    case ExprKind::Cast:
      genCast(static_cast<const CastExpr*>(expr));
      return;
    case ExprKind::New:
      genNew(static_cast<const NewExpr*>(expr));
      return;
    case ExprKind::This: {
      const CodegenVar* self = lookupVar("this");
      emit(textOut, self != nullptr ? "movq " + slotOperand(self->slot) + ", %rax" : "xorl %eax, %eax");
      return;
    }
    case ExprKind::OptCtor:
      genOptCtor(static_cast<const OptCtorExpr*>(expr));
      return;
    case ExprKind::Try:
      genTryPropagate(static_cast<const TryExpr*>(expr));
      return;
    case ExprKind::Match:
      genMatch(static_cast<const MatchExpr*>(expr));
      return;
    case ExprKind::OptMember:
      genOptMember(static_cast<const OptMemberExpr*>(expr));
      return;
    case ExprKind::OptIndex:
      genOptIndex(static_cast<const OptIndexExpr*>(expr));
      return;
    case ExprKind::Coalesce:
      genCoalesce(static_cast<const CoalesceExpr*>(expr));
      return;
    case ExprKind::Spawn:
      // The body moves into the lifted task.
      genSpawnExpr(const_cast<SpawnExpr*>(static_cast<const SpawnExpr*>(expr)));
      return;
    case ExprKind::Await:
      genAwait(static_cast<const AwaitExpr*>(expr));
      return;
    case ExprKind::Lambda:
      // No return is needed here: refuseConstruct always throws.
      refuseConstruct("lambdas", expr->line);
    default:
      KVOR_UNREACHABLE("expression kind without x64 code");
  }
}

// Resolves a name in a fixed order: the function's value arguments, variables in scope, then a
// property getter, a field of `this`, a constant, and finally zero. Because value arguments come
// first, one of them hides a variable of the same name.
void Codegen::genIdent(const IdentExpr* id) {
  const bool isFloat = isFloatType(id->type);
  if (id->isFunctionRef) refuseConstruct("valores de função", id->line);
  if (currentFunction != nullptr) {
    auto bound = currentFunction->valueArgs.find(id->name);
    if (bound != currentFunction->valueArgs.end()) {
      emit(textOut, "movq $", num(bound->second), ", %rax");
      return;
    }
  }
  const CodegenVar* var = lookupVar(id);
  if (var == nullptr) {
    if (id->isProperty && id->annotation().getter != nullptr) {
      ThisExpr self;
      FunctionDecl* getter = id->annotation().getter;
      // A static getter takes no receiver; otherwise the temporary `this` node stands for the
      // current object.
      genCall(getter, {}, getter->isStatic ? nullptr : &self, false);
    } else if (id->binding.kind == BindingKind::Field && lookupVar("this") != nullptr) {
      emit(textOut, "movq ", slotOperand(lookupVar("this")->slot), ", %rcx");
      const int64_t offset = id->binding.index;
      const std::string at = offset > 0 ? num(offset) + "(%rcx)" : "(%rcx)";
      // A fixed array lies inside the object, so its value is its address, not a load. At offset
      // 16 that is `leaq 16(%rcx), %rax`; at offset 0 the object's own address serves.
      if (id->type.kind == TypeKind::Array) {
        emit(textOut, offset > 0 ? "leaq " + at + ", %rax" : "movq %rcx, %rax");
      } else {
        emit(textOut, isFloat ? "movsd " + at + ", %xmm0" : "movq " + at + ", %rax");
      }
    } else if (id->binding.kind == BindingKind::Constant) {
      emit(textOut, "movq $", num(id->binding.constValue()), ", %rax");
    } else {
      emit(textOut, "xorl %eax, %eax");
    }
    return;
  }
  emitVarRead(*var, isFloat);
}

void Codegen::genMember(const MemberExpr* m) {
  if (m->isFunctionRef) refuseConstruct("valores de função", m->line);
  // Stands in for the object when a member is written without one. It lives on this call's stack,
  // so its address must not be kept after emitMemberRead returns, unlike the receiver callReceiver
  // stores in syntheticExprs.
  ThisExpr self;
  emitMemberRead(m, m->object ? m->object.get() : static_cast<const Expr*>(&self));
}

void Codegen::genIndexRead(const IndexExpr* x) {
  if (x->object != nullptr && x->object->type.kind == TypeKind::String) {
    emitStringCharIndex(x->object.get(), x->index.get());
    return;
  }
  // On false there is no element address in %rax to read through, so the load below must be
  // skipped.
  if (!genIndexAddress(x)) return;
  if (x->type.kind == TypeKind::Array) return;  // an inner array: its address is the value
  emit(textOut, isFloatType(x->type) ? "movsd (%rax), %xmm0" : "movq (%rax), %rax");
}

// Generates a value that is about to be stored in a place of its own. A struct read from a
// variable, field or element is copied so that the two places don't share one object; a
// construction is already new and is left as it is.
void Codegen::genStoredValue(const Expr* expr) {
  genExpr(expr);
  if (expr == nullptr || !isStructType(expr->type) || isConstructionExpr(expr)) return;
  // A user function returns a struct as a copy already, as the HIR lowering assumes too.
  if (expr->kind == ExprKind::Call) {
    // Only user and module calls skip the copy. Other call kinds returning a struct still get one.
    const int32_t kind = hirCallKindOf(*static_cast<const CallExpr*>(expr));
    if (kind == HirCallKind::User || kind == HirCallKind::ModuleCall) return;
  }
  genStructCopy(expr->type);
}

void Codegen::genTupleLit(const TupleLitExpr* literal) {
  const size_t n = literal->elements.size();
  // The element count goes in %rcx as the argument of the runtime allocation, which returns the
  // block in %rax.
  emit(textOut, "movq $", num(static_cast<int64_t>(n)), ", %rcx");
  emitRuntimeCall(Builtin::TupleNew);
  const int32_t t = nextSlot++;
  emit(textOut, "movq %rax, ", frameSlotOperand(t));
  for (size_t i = 0; i < n; ++i) {
    const Expr* element = literal->elements[i].get();
    genStoredValue(element);
    // Moves the float's raw bits into %rax, without conversion, so that one integer store serves
    // every element type.
    if (element != nullptr && isFloatType(element->type)) emit(textOut, "movq %xmm0, %rax");
    // The block's address is reloaded for each element, because generating the element may
    // overwrite any scratch register. Elements sit eight bytes apart: the third, i = 2, goes to
    // 16(%r10).
    emit(textOut, "movq ", frameSlotOperand(t), ", %r10");
    emit(textOut, "movq %rax, ", num(8 * static_cast<int64_t>(i)), "(%r10)");
  }
  // %rax still holds the last element, so the block's address is loaded again as the literal's
  // value.
  emit(textOut, "movq ", frameSlotOperand(t), ", %rax");
}

}  // namespace kvor
