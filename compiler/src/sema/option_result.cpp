// Option and Result: the null-safe operators ?. and ?[, the constructors Some, None, Ok
// and Err (typed by the expected type), error propagation with ? and coalescing with ??.
#include <string>

#include "sema/check_helpers.h"
#include "sema/checker.h"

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
  if (e->kind == ExprKind::Unary && static_cast<const UnaryExpr*>(e)->op == UnaryOp::Negate) {
    e = static_cast<const UnaryExpr*>(e)->operand.get();
  }
  return e->kind == ExprKind::IntLit || e->kind == ExprKind::FloatLit;
}

bool hasPayloadType(const OptCtorExpr* ctor) { return ctor->ctorName == "Some" && ctor->value; }

std::string constructorText(const OptCtorExpr* ctor) {
  return ctor->ctorName == "None" ? ctor->ctorName : ctor->ctorName + "(...)";
}

}  // namespace

Type Checker::checkOptMember(OptMemberExpr* expr) {
  Type o = checkExpr(expr->object.get(), noExpectation());
  if (o.kind != TypeKind::Class) {
    error(expr->line, "'?.' exige referência de classe (nullable); '" + typeText(o) + "' não é classe");
  }
  ClassInfo* info = findClass(o.name);
  int32_t offset = -1;
  Type f = info ? lookupFieldType(*info, expr->member, &offset) : voidType();
  if (f.kind == TypeKind::Void) {
    error(expr->line, "'" + expr->member + "' não é campo de '" + classText(o.name) + "' (se for método, use '(..)')");
  }
  expr->fieldOffset = offset;
  expr->isField = true;
  return wrapOptional(f);
}

Type Checker::checkOptIndex(OptIndexExpr* expr) {
  Type o = checkExpr(expr->object.get(), noExpectation());
  if (o.kind != TypeKind::Array && o.kind != TypeKind::List && o.kind != TypeKind::String) {
    error(expr->line, "'?[' exige array, list ou string");
  }
  Type i = checkExpr(expr->index.get(), noExpectation());
  if (!isIntegral(i)) error(expr->line, "índice deve ser inteiro");
  if (o.kind == TypeKind::String) return Type::makeOption(charType());
  return wrapOptional(elemOf(o));
}

Type Checker::checkOptCtor(OptCtorExpr* expr, const Type& expected) {
  const std::string& name = expr->ctorName;
  const Type& x = expected;
  if (name == "None") {
    if (x.kind == TypeKind::Unknown) error(expr->line, "'None' sem tipo esperado; declare o tipo (Option<T>)");
    if (x.kind == TypeKind::Option) return x;
    error(expr->line, "'None' exige alvo Option<T>");
  }
  if (name == "Some") {
    if (x.kind == TypeKind::Unknown) error(expr->line, "'Some(x)' sem tipo esperado; declare o tipo (Option<T>)");
    if (x.kind != TypeKind::Option) error(expr->line, "'Some(x)' exige alvo Option<T>");
    if (!expr->value) error(expr->line, "'Some' exige '(...)' com o payload");
    Type elem = elemOf(x);
    Type p = checkExpr(expr->value.get(), elem);
    if (!isAssignable(elem, p)) error(expr->value->line, "payload de 'Some' incompatível com Option<T>");
    acceptValue(elem, expr->value, expr->value->line);
    return x;
  }
  if (x.kind != TypeKind::Result) error(expr->line, "'" + name + "(x)' exige alvo Result<T, E>");
  Type r = name == "Ok" ? elemOf(x) : secondOf(x);
  if (r.kind != TypeKind::Void) {
    if (!expr->value) error(expr->line, "'" + name + "(x)' exige '(...)' com o payload");
    Type p = checkExpr(expr->value.get(), r);
    if (!isAssignable(r, p)) {
      error(expr->value->line, "payload de '" + name + "' incompatível com Result<T, E>");
    }
    acceptValue(r, expr->value, expr->value->line);
  } else if (expr->value) {
    error(expr->value->line, "'" + name + "' de Result<void, E> não recebe payload");
  }
  return x;
}

static Type optionOfPayload(Checker& c, OptCtorExpr* some) {
  Expr* value = some->value.get();
  Type payload = value->kind == ExprKind::OptCtor && hasPayloadType(static_cast<OptCtorExpr*>(value))
                     ? optionOfPayload(c, static_cast<OptCtorExpr*>(value))
                     : c.checkExpr(value, Checker::noExpectation());
  if (payload.kind == TypeKind::Void || payload.kind == TypeKind::Unknown) return Type();
  if (payload.isUntypedLiteral()) payload.bits = 64;  // as a `var` global's literal
  c.acceptValue(payload, some->value, value->line);
  some->type = Type::makeOption(payload);
  return some->type;
}

void Checker::checkConstructorComparison(BinaryExpr* expr, Type& lhsType, Type& rhsType) {
  auto* lhs = static_cast<OptCtorExpr*>(expr->lhs.get());
  auto* rhs = static_cast<OptCtorExpr*>(expr->rhs.get());
  // The side whose payload gives the type: a `Some` with a value, one that is not a bare
  // number first (`Some(3) == Some(n)` compares as option<int> when n is an int).
  const bool leftGives = hasPayloadType(lhs) &&
                         (!hasPayloadType(rhs) || !isBareNumber(lhs->value.get()) || isBareNumber(rhs->value.get()));
  OptCtorExpr* giver = leftGives ? lhs : hasPayloadType(rhs) ? rhs : nullptr;
  const Type option = giver ? optionOfPayload(*this, giver) : Type();
  if (option.kind == TypeKind::Unknown) {
    const bool result =
        lhs->ctorName == "Ok" || lhs->ctorName == "Err" || rhs->ctorName == "Ok" || rhs->ctorName == "Err";
    const std::string written =
        constructorText(lhs) + (expr->op == BinaryOp::Eq ? " == " : " != ") + constructorText(rhs);
    error(expr->line,
          "'" + written + "' sem tipo esperado: nenhum dos lados diz o tipo; declare um deles numa variável (ex.: " +
              (result ? "result<int, string> r = Ok(1); r == Ok(1)" : "option<int> o = None; o == None") + ")");
  }
  OptCtorExpr* other = giver == lhs ? rhs : lhs;
  const Type otherType = checkExpr(other, option);
  lhsType = giver == lhs ? option : otherType;
  rhsType = giver == lhs ? otherType : option;
}

Type Checker::checkTry(TryExpr* expr) {
  Type e = checkExpr(expr->operand.get(), noExpectation());
  if (e.kind != TypeKind::Option && e.kind != TypeKind::Result) {
    error(expr->line, "'?' só se aplica a Option ou Result");
  }
  // `?` returns from the function, which a lock block is never left by.
  if (lockDepth > 0) error(expr->line, "'?' dentro de 'lock' não suportado (trap de deadlock)");
  if (!currentFunction || currentFunction->returnType.kind == TypeKind::Void) {
    error(expr->line, "'?' exige função retornando Option ou Result");
  }
  Type f = resolveType(currentFunction->returnType, currentFunction->line);
  if (f.kind == TypeKind::Void) error(expr->line, "'?' exige função retornando Option ou Result");
  if (e.kind == TypeKind::Option) {
    if (f.kind != TypeKind::Option) error(expr->line, "'?' sobre Option exige função que retorna Option");
    if (!isAssignable(elemOf(f), elemOf(e))) {
      error(expr->line, "Option interna diverge do retorno: '" + f.name + "'");
    }
    return elemOf(e);
  }
  if (f.kind != TypeKind::Result) error(expr->line, "'?' sobre Result exige função que retorna Result");
  if (!isAssignable(elemOf(f), elemOf(e)) || !isAssignable(secondOf(f), secondOf(e))) {
    error(expr->line, "Result diverge do retorno da função");
  }
  return elemOf(e);
}

Type Checker::checkCoalesce(CoalesceExpr* expr) {
  Type a = checkExpr(expr->lhs.get(), noExpectation());
  Type b = checkExpr(expr->rhs.get(), noExpectation());
  switch (a.kind) {
    case TypeKind::String:
    case TypeKind::Class:
    case TypeKind::List:
    case TypeKind::Map:
    case TypeKind::Task:
    case TypeKind::Channel:
      if (!isAssignable(a, b)) error(expr->rhs->line, "lado direito do ?? deve ser compatível com o esquerdo");
      return a;
    case TypeKind::Result: {
      if (a.elem && a.elem->kind == TypeKind::Void) {
        error(expr->lhs->line, "operador ?? não é suportado para Result<void, E>");
      }
      Type ok = elemOf(a);
      if (!isAssignable(ok, b)) error(expr->rhs->line, "lado direito do ?? deve ser do tipo do valor do Result");
      acceptValue(ok, expr->rhs, expr->rhs->line);
      return ok;
    }
    case TypeKind::Option:
      if (!isAssignable(elemOf(a), b)) {
        error(expr->rhs->line, "lado direito do ?? deve ser do tipo do valor da Option", *expr->rhs);
      }
      acceptValue(elemOf(a), expr->rhs, expr->rhs->line);
      return elemOf(a);
    default:
      error(expr->lhs->line, "lado esquerdo do ?? deve ser Option<T>, Result<T, E> ou referência nulável", *expr->lhs);
  }
}

}  // namespace kvor
