// Option and Result: the null-safe operators ?. and ?[, the constructors Some, None, Ok
// and Err (typed by the expected type), error propagation with ? and coalescing with ??.
#include <string>

#include "sema/check_helpers.h"
#include "sema/checker.h"
#include "sema/option_result.h"

namespace kvor {

using namespace check;

// The option type `Some(v)` has by its payload alone (a number literal at 64 bits), set
// as its type; unknown when the payload has no type of its own (`null`).
static Type optionOfPayload(Checker& c, OptCtorExpr* some);

namespace {

// Strings and classes are nullable references already; every other type is wrapped.
Type wrapOptional(const Type& t) {
  if (t.kind == TypeKind::String || t.kind == TypeKind::Class) return t;
  return Type::makeOption(t);
}

// A number written as a literal (`3`, `-2.5`), whose width the other side may fix.
bool isBareNumber(const Expr* e) {
  // One minus sign is looked through, no more: `-3` reaches its literal and counts as bare, while
  // `- -3` leaves another Unary node behind and does not.
  if (e->kind == ExprKind::Unary && static_cast<const UnaryExpr*>(e)->op == UnaryOp::Negate) {
    e = static_cast<const UnaryExpr*>(e)->operand.get();
  }
  return e->kind == ExprKind::IntLit || e->kind == ExprKind::FloatLit;
}

// The value test is part of the answer, so a caller that gets true may dereference the payload; a
// `Some` written without one gives false.
bool hasPayloadType(const OptCtorExpr* ctor) { return ctor->ctorName == "Some" && ctor->value; }

std::string constructorText(const OptCtorExpr* ctor) {
  return ctor->ctorName == "None" ? ctor->ctorName : ctor->ctorName + "(...)";
}

}  // namespace

// Gives the type of `object?.member` and records on the node where the field lies. The checks here
// and in the functions below rely on error not returning: each one guards the lines after it.
Type checkOptMember(Checker& c, OptMemberExpr* expr) {
  Type o = c.checkExpr(expr->object.get(), Checker::noExpectation());
  if (o.kind != TypeKind::Class) {
    c.error(expr->line, "'?.' exige referência de classe (nullable); '" + c.typeText(o) + "' não é classe");
  }
  ClassInfo* info = c.findClass(o.name);
  int32_t offset = -1;
  // Void stands for "no such field", whether the class was not found or the lookup failed, so one
  // test below covers both.
  Type f = info ? c.lookupFieldType(*info, expr->member, &offset) : voidType();
  if (f.kind == TypeKind::Void) {
    c.error(expr->line,
            "'" + expr->member + "' não é campo de '" + c.classText(o.name) + "' (se for método, use '(..)')");
  }
  expr->fieldOffset = offset;
  expr->isField = true;
  // An int field makes the whole expression option<int>; a string field leaves it a plain string,
  // whose null stands for the absent case.
  return wrapOptional(f);
}

Type checkOptIndex(Checker& c, OptIndexExpr* expr) {
  Type o = c.checkExpr(expr->object.get(), Checker::noExpectation());
  if (o.kind != TypeKind::Array && o.kind != TypeKind::List && o.kind != TypeKind::String) {
    c.error(expr->line, "'?[' exige array, list ou string");
  }
  Type i = c.checkExpr(expr->index.get(), Checker::noExpectation());
  if (!isIntegral(i)) c.error(expr->line, "índice deve ser inteiro");
  // A string's element is a char, which has no null of its own, so it is wrapped directly. For the
  // other two kinds the element decides: a list of int gives option<int>, a list of string gives
  // string.
  if (o.kind == TypeKind::String) return Type::makeOption(charType());
  return wrapOptional(elemOf(o));
}

// The result is the expected type itself, not one built from the payload; the payload is only
// checked against the matching part of it. That is why a constructor with no expected type is
// refused here, and why checkConstructorComparison has to find a type first.
Type checkOptCtor(Checker& c, OptCtorExpr* expr, const Type& expected) {
  const std::string& name = expr->ctorName;
  const Type& x = expected;
  if (name == "None") {
    // Tested before the general mismatch, so that a missing type gets the message asking for a
    // declaration and not the one about a wrong target.
    if (x.kind == TypeKind::Unknown) c.error(expr->line, "'None' sem tipo esperado; declare o tipo (Option<T>)");
    if (x.kind == TypeKind::Option) return x;
    c.error(expr->line, "'None' exige alvo Option<T>");
  }
  if (name == "Some") {
    if (x.kind == TypeKind::Unknown) c.error(expr->line, "'Some(x)' sem tipo esperado; declare o tipo (Option<T>)");
    if (x.kind != TypeKind::Option) c.error(expr->line, "'Some(x)' exige alvo Option<T>");
    if (!expr->value) c.error(expr->line, "'Some' exige '(...)' com o payload");
    Type elem = elemOf(x);
    // The element type goes down as the expectation, which lets constructors nest: for
    // `Some(None)` against option<option<int>>, the inner `None` is checked against option<int>.
    Type p = c.checkExpr(expr->value.get(), elem);
    if (!c.isAssignable(elem, p)) c.error(expr->value->line, "payload de 'Some' incompatível com Option<T>");
    c.acceptValue(elem, expr->value, expr->value->line);
    return x;
  }
  if (x.kind != TypeKind::Result) c.error(expr->line, "'" + name + "(x)' exige alvo Result<T, E>");
  // `Ok` takes the first type argument and `Err` the second. With result<void, string>, `Ok` has a
  // void payload type and must be written without a value, while `Err` still needs a string.
  Type r = name == "Ok" ? elemOf(x) : secondOf(x);
  if (r.kind != TypeKind::Void) {
    if (!expr->value) c.error(expr->line, "'" + name + "(x)' exige '(...)' com o payload");
    Type p = c.checkExpr(expr->value.get(), r);
    if (!c.isAssignable(r, p)) {
      c.error(expr->value->line, "payload de '" + name + "' incompatível com Result<T, E>");
    }
    c.acceptValue(r, expr->value, expr->value->line);
  } else if (expr->value) {
    c.error(expr->value->line, "'" + name + "' de Result<void, E> não recebe payload");
  }
  return x;
}

static Type optionOfPayload(Checker& c, OptCtorExpr* some) {
  Expr* value = some->value.get();
  // A nested `Some` is typed by recursion, because checkOptCtor would refuse it without an
  // expected type: `Some(Some(3))` gives option<int> for the inner one and option<option<int>> for
  // the outer.
  Type payload = value->kind == ExprKind::OptCtor && hasPayloadType(static_cast<OptCtorExpr*>(value))
                     ? optionOfPayload(c, static_cast<OptCtorExpr*>(value))
                     : c.checkExpr(value, Checker::noExpectation());
  // An unknown inner payload makes each enclosing level unknown too, so the caller reports the
  // failure once, for the whole comparison.
  if (payload.kind == TypeKind::Void || payload.kind == TypeKind::Unknown) return Type();
  if (payload.isUntypedLiteral()) payload.bits = 64;  // as a `var` global's literal
  c.acceptValue(payload, some->value, value->line);
  // The node's type is set here because this `Some` is not itself passed to checkExpr; only its
  // payload is.
  some->type = Type::makeOption(payload);
  return some->type;
}

// Both operands must already be known to be constructor nodes, since the casts below do not test
// it. One side is typed from its payload, then the other is checked against that type.
void checkConstructorComparison(Checker& c, BinaryExpr* expr, Type& lhsType, Type& rhsType) {
  auto* lhs = static_cast<OptCtorExpr*>(expr->lhs.get());
  auto* rhs = static_cast<OptCtorExpr*>(expr->rhs.get());
  // The side whose payload gives the type: a `Some` with a value, one that is not a bare
  // number first (`Some(3) == Some(n)` compares as option<int> when n is an int).
  const bool leftGives = hasPayloadType(lhs) &&
                         (!hasPayloadType(rhs) || !isBareNumber(lhs->value.get()) || isBareNumber(rhs->value.get()));
  // In `Some(3) == Some(4)` both payloads are bare, so the left one gives the type. In `None ==
  // Some("a")` the right one does. `None == None` and `Ok(1) == Ok(1)` have no giver and end in
  // the error below.
  OptCtorExpr* giver = leftGives ? lhs : hasPayloadType(rhs) ? rhs : nullptr;
  const Type option = giver ? optionOfPayload(c, giver) : Type();
  if (option.kind == TypeKind::Unknown) {
    const bool result =
        lhs->ctorName == "Ok" || lhs->ctorName == "Err" || rhs->ctorName == "Ok" || rhs->ctorName == "Err";
    const std::string written =
        constructorText(lhs) + (expr->op == BinaryOp::Eq ? " == " : " != ") + constructorText(rhs);
    c.error(expr->line,
            "'" + written + "' sem tipo esperado: nenhum dos lados diz o tipo; declare um deles numa variável (ex.: " +
                (result ? "result<int, string> r = Ok(1); r == Ok(1)" : "option<int> o = None; o == None") + ")");
  }
  // The giver is not null here, as a null one left the type unknown and was refused above. An `Ok`
  // or `Err` on this side is refused by checkOptCtor, because the expected type is an option.
  OptCtorExpr* other = giver == lhs ? rhs : lhs;
  const Type otherType = c.checkExpr(other, option);
  lhsType = giver == lhs ? option : otherType;
  rhsType = giver == lhs ? otherType : option;
}

// The operand of `?` and the function's result disagree: both named.
static std::string tryMismatch(const Checker& c, const Type& operand, const Type& returned) {
  return "'?' sobre '" + c.typeText(operand) + "' numa função que retorna '" + c.typeText(returned) +
         "': os tipos divergem (o '?' devolve o valor vazio ou o erro como o retorno da função)";
}

// The expression has the type of the unwrapped payload. The other outcome leaves through the
// enclosing function's return, so most of the checks compare the operand with that function's
// result type.
Type checkTry(Checker& c, TryExpr* expr) {
  Type e = c.checkExpr(expr->operand.get(), Checker::noExpectation());
  if (e.kind != TypeKind::Option && e.kind != TypeKind::Result) {
    c.error(expr->line, "'?' só se aplica a Option ou Result");
  }
  // `?` returns from the function, which a lock block is never left by.
  if (c.lockDepth > 0) c.error(expr->line, "'?' dentro de 'lock' não suportado (trap de deadlock)");
  // Must precede the resolution below, which dereferences currentFunction.
  if (!c.currentFunction || c.currentFunction->returnType.kind == TypeKind::Void) {
    c.error(expr->line, "'?' exige função retornando Option ou Result");
  }
  Type f = c.resolveType(c.currentFunction->returnType, c.currentFunction->line);
  if (f.kind == TypeKind::Void) c.error(expr->line, "'?' exige função retornando Option ou Result");
  if (e.kind == TypeKind::Option) {
    if (f.kind != TypeKind::Option) c.error(expr->line, "'?' sobre Option exige função que retorna Option");
    // The payload types must agree even though only the empty value is passed on: `?` on an
    // option<int> is refused in a function that returns option<string>.
    if (!c.isAssignable(elemOf(f), elemOf(e))) c.error(expr->line, tryMismatch(c, e, f));
    return elemOf(e);
  }
  if (f.kind != TypeKind::Result) c.error(expr->line, "'?' sobre Result exige função que retorna Result");
  if (!c.isAssignable(elemOf(f), elemOf(e)) || !c.isAssignable(secondOf(f), secondOf(e))) {
    c.error(expr->line, tryMismatch(c, e, f));
  }
  return elemOf(e);
}

Type checkCoalesce(Checker& c, CoalesceExpr* expr) {
  Type a = c.checkExpr(expr->lhs.get(), Checker::noExpectation());
  Type b = c.checkExpr(expr->rhs.get(), Checker::noExpectation());
  switch (a.kind) {
    case TypeKind::String:
    case TypeKind::Class:
    case TypeKind::List:
    case TypeKind::Map:
    case TypeKind::Task:
    case TypeKind::Channel:
      if (!c.isAssignable(a, b)) c.error(expr->rhs->line, "lado direito do ?? deve ser compatível com o esquerdo");
      return a;
    case TypeKind::Result: {
      // With a void payload there is no value for the expression to have, so this is refused
      // before the right side is compared.
      if (a.elem && a.elem->kind == TypeKind::Void) {
        c.error(expr->lhs->line, "operador ?? não é suportado para Result<void, E>");
      }
      Type ok = elemOf(a);
      if (!c.isAssignable(ok, b)) c.error(expr->rhs->line, "lado direito do ?? deve ser do tipo do valor do Result");
      c.acceptValue(ok, expr->rhs, expr->rhs->line);
      return ok;
    }
    case TypeKind::Option:
      if (!c.isAssignable(elemOf(a), b)) {
        c.error(expr->rhs->line, "lado direito do ?? deve ser do tipo do valor da Option", *expr->rhs);
      }
      c.acceptValue(elemOf(a), expr->rhs, expr->rhs->line);
      return elemOf(a);
    default:
      c.error(expr->lhs->line, "lado esquerdo do ?? deve ser Option<T>, Result<T, E> ou referência nulável",
              *expr->lhs);
  }
}

}  // namespace kvor
