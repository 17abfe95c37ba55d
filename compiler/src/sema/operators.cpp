// Binary and unary operators, the ternary conditional, casts, and array and tuple
// literals. String concatenation rewrites non-string operands into to-string calls.
#include <string>

#include "sema/check_helpers.h"
#include "sema/checker.h"
#include "sema/operators.h"
#include "sema/option_result.h"

namespace kvor {

using namespace check;

// Types operators, the ternary, casts and array and tuple literals, rewriting the tree where an
// operand must first be converted. Operands are checked before the rule for the operator is
// applied, because the rules depend on their types. Strings, class functions, Option and Result
// cells and numbers each take their own path through a comparison, and the choice is recorded on
// the node. Calculations whose integer result is wider than 64 bits are refused. The checker's
// state is shared along the way: maybeNull is narrowed per ternary branch, and comparedCells
// collects the cell types that comparisons need.
static void wrapInToStr(ExprPtr& operand, const Type& operandType);
static void floatOperands(Checker& c, BinaryExpr* expr, const Type& computed);
// The entry of `expr` (`==` or `!=` on two cells of type `cell`) in comparedCells,
// made at this comparison when it is the first of that type and operator.
static int32_t comparedCellEntry(Checker& c, const BinaryExpr& expr, const Type& cell);

// Replaces the operand in place with a call that owns it as its argument. The new nodes are
// created after their operand was checked, so their types and lines are filled in by hand. The
// line is read first because the operand pointer is empty between the move into the call and the
// final assignment.
static void wrapInToStr(ExprPtr& operand, const Type& operandType) {
  const int32_t line = operand->line;
  auto callee = std::make_unique<IdentExpr>();
  callee->line = line;
  callee->name = "__kvor_to_str";
  callee->type = stringType();
  auto call = std::make_unique<CallExpr>();
  call->line = line;
  call->callee = std::move(callee);
  call->args.push_back(std::move(operand));
  call->isToStr = true;
  call->type = stringType();
  operand = std::move(call);
  (void)operandType;
}

// Returns 1 for `x != null`, 2 for `x == null` and 0 for everything else, with null accepted on
// either side. Only a plain identifier counts, since maybeNull tracks names; `name` is written
// only when the result is not 0.
int Checker::nullTestOf(const Expr* cond, std::string& name) const {
  if (!cond || cond->kind != ExprKind::Binary) return 0;
  const auto* b = static_cast<const BinaryExpr*>(cond);
  if (b->op != BinaryOp::Ne && b->op != BinaryOp::Eq) return 0;
  const Expr* other = nullptr;
  if (b->lhs && b->lhs->kind == ExprKind::NullLit) other = b->rhs.get();
  else if (b->rhs && b->rhs->kind == ExprKind::NullLit) other = b->lhs.get();
  if (!other || other->kind != ExprKind::Ident) return 0;
  name = static_cast<const IdentExpr*>(other)->name;
  return b->op == BinaryOp::Ne ? 1 : 2;
}

void Checker::refuseWideIntegerResult(const Type& result, int32_t line) {
  // Types that are not integers pass, and so do integers of up to 64 bits; `uint<128>` is refused.
  if (!isIntegral(result) || result.bits <= 64) return;
  const std::string name = (result.kind == TypeKind::Int ? "int<" : "uint<") + std::to_string(result.bits) + ">";
  error(line, "cálculo com inteiros de mais de 64 bits não é suportado (" + name +
                  "): o tipo pode guardar, copiar, comparar e imprimir valores, não calculá-los");
}

Type checkBinary(Checker& c, BinaryExpr* expr) {
  const int32_t line = expr->line;
  const int32_t op = expr->op;
  Type a;
  Type b;
  const bool equality = op == BinaryOp::Eq || op == BinaryOp::Ne;
  const bool ctorLeft = equality && expr->lhs->kind == ExprKind::OptCtor;
  const bool ctorRight = equality && expr->rhs->kind == ExprKind::OptCtor;
  // With a constructor on both sides, neither operand can lend its type to the other, so the pair
  // is handled together and a and b are passed along for the result.
  if (ctorLeft && ctorRight) {
    checkConstructorComparison(c, expr, a, b);
  } else if (ctorLeft) {
    // `None == o`: the constructor takes its type from the other operand.
    b = c.checkExpr(expr->rhs.get(), Checker::noExpectation());
    a = c.checkExpr(expr->lhs.get(), b);
  } else {
    // The left operand's type becomes the expectation for the right one only when the right one is
    // a constructor, as in `o == None`.
    a = c.checkExpr(expr->lhs.get(), Checker::noExpectation());
    b = c.checkExpr(expr->rhs.get(), ctorRight ? a : Checker::noExpectation());
  }
  // Depends on the order of TypeKind: everything from Int to Char counts as basic, so a kind
  // inserted between them would become acceptable beside a string.
  auto isBasic = [](const Type& t) { return t.kind >= TypeKind::Int && t.kind <= TypeKind::Char; };
  auto wideChecked = [&](const Type& result) {
    c.refuseWideIntegerResult(result, line);
    return result;
  };
  // The operand an error is about: the right one when the left one fits.
  auto operand = [&](bool leftFits) -> const Node& { return leftFits ? *expr->rhs : *expr->lhs; };
  switch (op) {
    case BinaryOp::Add:
      // One string operand turns `+` into concatenation. In `"n=" + 5` the right side is an int,
      // so it is wrapped in a to-string call and both sides are strings afterwards.
      if (a.kind == TypeKind::String || b.kind == TypeKind::String) {
        const char* msg =
            "concatenação aceita apenas int, uint, float, bool ou char ao lado de string";
        if (a.kind != TypeKind::String) {
          if (!isBasic(a)) c.error(line, msg, *expr->lhs);
          wrapInToStr(expr->lhs, a);
        }
        if (b.kind != TypeKind::String) {
          if (!isBasic(b)) c.error(line, msg, *expr->rhs);
          wrapInToStr(expr->rhs, b);
        }
        return stringType();
      }
      // With no string on either side, `+` follows the same rules as the other arithmetic
      // operators.
      [[fallthrough]];
    case BinaryOp::Sub:
    case BinaryOp::Mul:
    case BinaryOp::Div:
    case BinaryOp::Mod: {
      if (!isNumeric(a) || !isNumeric(b)) c.error(line, "operador aritmético exige números", operand(isNumeric(a)));
      // The common type decides both the result and the conversions: for an int plus a float it is
      // a float type, and the int operand is converted before the addition.
      const Type result = c.promoteNumeric(a, b);
      floatOperands(c, expr, result);
      return wideChecked(result);
    }
    case BinaryOp::BitAnd:
    case BinaryOp::BitOr:
    case BinaryOp::BitXor:
      // Bitwise operators have no meaning on floating-point values.
      if (!isIntegral(a) || !isIntegral(b)) {
        // Separates the two causes: an operand that is no number gets the arithmetic message,
        // while a float gets the one about bitwise operators.
        if (!isNumeric(a) || !isNumeric(b)) c.error(line, "operador aritmético exige números", operand(isNumeric(a)));
        c.error(line, "operador bit a bit exige inteiros", operand(isIntegral(a)));
      }
      return wideChecked(c.promoteNumeric(a, b));
    case BinaryOp::Eq:
    case BinaryOp::Ne: {
      if (a.kind == TypeKind::String && b.kind == TypeKind::String) {
        expr->isStringOp = true;
        return boolType();
      }
      // A class with its own equality function is compared through it. Without one, the comparison
      // goes on to the general assignability test further down.
      if (a.kind == TypeKind::Class && b.kind == TypeKind::Class && a.name == b.name) {
        const ClassInfo* info = c.findClass(a.name);
        if (info && info->equalityFunction) {
          expr->setEqualsMethod(info->equalityFunction);
          return boolType();
        }
      }
      if ((a.kind == TypeKind::Option && b.kind == TypeKind::Option) ||
          (a.kind == TypeKind::Result && b.kind == TypeKind::Result)) {
        // Assignability in one direction is enough, so the two cell types need not be identical.
        if (!c.isAssignable(a, b) && !c.isAssignable(b, a)) c.error(line, "tipos incompatíveis na comparação");
        // Cells of one type compare through the equality function of their type, which
        // the middle end builds; of two types, by their tags alone.
        expr->setComparedCell(a == b ? comparedCellEntry(c, *expr, a) : -1);
        return boolType();
      }
      // Numbers of any two types compare by their values, as `<` compares them.
      if (isNumeric(a) && isNumeric(b)) {
        floatOperands(c, expr, c.promoteNumeric(a, b));
        return boolType();
      }
      // Either direction will do, because only one side may be able to hold the other, as in `p ==
      // null`.
      if (!c.isAssignable(a, b) && !c.isAssignable(b, a)) c.error(line, "tipos incompatíveis na comparação");
      return boolType();
    }
    case BinaryOp::Lt:
    case BinaryOp::Gt:
    case BinaryOp::Le:
    case BinaryOp::Ge: {
      if (isNumeric(a) && isNumeric(b)) {
        // The promoted type is used only to convert operands and is not checked for width, so
        // integers above 64 bits can still be compared.
        floatOperands(c, expr, c.promoteNumeric(a, b));
        return boolType();
      }
      if (a.kind == TypeKind::Class && b.kind == TypeKind::Class && a.name == b.name) {
        const ClassInfo* info = c.findClass(a.name);
        // Unlike equality, ordering has no general fallback: a class without a comparison function
        // ends at the error below.
        if (info && info->comparisonFunction) {
          expr->setCompareMethod(info->comparisonFunction);
          return boolType();
        }
      }
      // A variant of a plain enum is typed as an untyped integer by checkEnumMember, so `color <
      // Color.Green` arrives here with an enum on one side and an integer on the other. The enum
      // must derive Comparable.
      if (a.kind == TypeKind::Enum && isIntegral(b) && c.derivesTrait(a.name, "Comparable")) return boolType();
      if (b.kind == TypeKind::Enum && isIntegral(a) && c.derivesTrait(b.name, "Comparable")) return boolType();
      c.error(line, "comparação exige números", operand(isNumeric(a)));
    }
    case BinaryOp::LogicalAnd:
    case BinaryOp::LogicalOr:
      if (a.kind != TypeKind::Bool || b.kind != TypeKind::Bool) {
        c.error(line, "operador lógico exige bool", operand(a.kind == TypeKind::Bool));
      }
      return boolType();
    case BinaryOp::Shl:
    case BinaryOp::Shr:
      if (!isIntegral(a) || !isIntegral(b)) c.error(line, "deslocamento exige inteiros", operand(isIntegral(a)));
      // The result keeps the type of the left operand; the shift count never widens it. A
      // `uint<8>` shifted by an `int<64>` remains `uint<8>`.
      return wideChecked(a);
    default:
      if (!isNumeric(a) || !isNumeric(b)) c.error(line, "operador aritmético exige números", operand(isNumeric(a)));
      return wideChecked(c.promoteNumeric(a, b));
  }
}

// Entries are shared per operator and cell type. If the first `==` on an Option of int gets index
// 0, a `!=` on the same type gets 1 and a later `==` gets 0 again. The nodes keep these indices,
// so entries must not be removed or reordered. Module, file and line remain those of the first
// comparison.
static int32_t comparedCellEntry(Checker& c, const BinaryExpr& expr, const Type& cell) {
  for (size_t i = 0; i < c.comparedCells.size(); ++i) {
    if (c.comparedCells[i].op == expr.op && c.comparedCells[i].cell == cell) return static_cast<int32_t>(i);
  }
  c.comparedCells.push_back({cell, expr.op, c.currentModule, c.currentFile, expr.line});
  return static_cast<int32_t>(c.comparedCells.size() - 1);
}

// An integer operand of an operator computing in a float type converts into it as the
// explicit cast does (a 64-bit uint from 2^63 up keeps its value).
static void floatOperands(Checker& c, BinaryExpr* expr, const Type& computed) {
  // Conversion is needed only when the operator computes in a float type. It looks at the types
  // stored on the operand nodes, so both must have been checked already. In `n / 2.0` with an int
  // n, only the left operand is converted.
  if (computed.kind != TypeKind::Float) return;
  if (isIntegral(expr->lhs->type)) c.convertToFloat(computed, expr->lhs);
  if (isIntegral(expr->rhs->type)) c.convertToFloat(computed, expr->rhs);
}

Type checkUnary(Checker& c, UnaryExpr* expr) {
  const int32_t line = expr->line;
  Type a = c.checkExpr(expr->operand.get(), Checker::noExpectation());
  switch (expr->op) {
    case UnaryOp::Negate:
      if (!isNumeric(a)) c.error(line, "negação exige número", *expr->operand);
      // Negation computes a new value, so a wide integer is refused here although it may be stored
      // or copied.
      c.refuseWideIntegerResult(a, line);
      return a;
    case UnaryOp::Not:
      if (a.kind != TypeKind::Bool) c.error(line, "'!' exige bool", *expr->operand);
      return boolType();
    case UnaryOp::BitNot:
      if (!isIntegral(a)) c.error(line, "'~' exige inteiro", *expr->operand);
      c.refuseWideIntegerResult(a, line);
      return a;
    case UnaryOp::PreIncrement:
    case UnaryOp::PreDecrement:
    case UnaryOp::PostIncrement:
    case UnaryOp::PostDecrement: {
      if (!isIntegral(a)) c.error(line, "++/-- exige inteiro", *expr->operand);
      Expr* operand = expr->operand.get();
      // Only a name, a member or an indexed element has a place to write back to; `(a + b)++` is
      // refused.
      if (operand->kind != ExprKind::Ident && operand->kind != ExprKind::Member && operand->kind != ExprKind::Index) {
        c.error(line, "++/-- exige lvalue");
      }
      c.refuseConstantTarget(operand, line);
      if (operand->kind == ExprKind::Ident) {
        auto* id = static_cast<IdentExpr*>(operand);
        // The increment writes to the variable, so an out parameter counts as assigned from here
        // on.
        if (c.isOutParam(id->binding)) c.definitelyAssigned.insert(id->name);
      }
      // isProperty was set by checkPropertyMember while the operand was being typed, so this test
      // depends on the checkExpr call above.
      if (operand->kind == ExprKind::Member && static_cast<MemberExpr*>(operand)->isProperty) {
        c.error(line, "++/-- em propriedade não suportado; use 'Prop = Prop + 1'");
      }
      c.checkThreadRace(line, operand);
      c.warnCapturedAssignment(operand, line);
      c.refuseWideIntegerResult(a, line);
      return a;
    }
    default: return expr->type;
  }
}

// The type the context expects flows into both branches (Ok(x) : Err(e), Some(x) : None,
// lambdas, matches).
Type checkTernary(Checker& c, TernaryExpr* expr, const Type& expected) {
  Type condType = c.checkExpr(expr->cond.get(), Checker::noExpectation());
  if (condType.kind != TypeKind::Bool) c.error(expr->line, "condição do ternário deve ser bool", *expr->cond);
  std::string x;
  int k = c.nullTestOf(expr->cond.get(), x);
  // Both branches start from the state left by the condition. For `p != null ? p.x : 0` with p
  // possibly null, k is 1 and p is removed from the set for the first branch, so `p.x` is checked
  // with p known to be present; for `==` the roles are swapped.
  std::set<std::string> thenSet = c.maybeNull;
  std::set<std::string> elseSet = c.maybeNull;
  if (k != 0 && c.maybeNull.count(x)) {
    if (k == 1) thenSet.erase(x);
    else elseSet.erase(x);
  }
  // The checker reads maybeNull as it goes, so each branch's set must be installed before that
  // branch is checked, and the first branch's outcome saved before the second replaces it.
  c.maybeNull = thenSet;
  Type t1 = c.checkExpr(expr->thenExpr.get(), expected);
  std::set<std::string> afterThen = c.maybeNull;
  c.maybeNull = elseSet;
  Type t2 = c.checkExpr(expr->elseExpr.get(), expected);
  std::set<std::string> afterElse = c.maybeNull;
  c.maybeNull = intersectNames(afterThen, afterElse);
  // Numeric branches take the wider of the two types, whichever side it is on; an
  // integer branch of a float result converts as a cast does.
  if (isNumeric(t1) && isNumeric(t2)) {
    // For `flag ? 1 : 2.5` the common type is a float type, so the integer branch is converted and
    // both branches deliver the same representation.
    const Type result = c.promoteNumeric(t1, t2);
    if (result.kind == TypeKind::Float) {
      if (isIntegral(t1)) c.convertToFloat(result, expr->thenExpr);
      if (isIntegral(t2)) c.convertToFloat(result, expr->elseExpr);
    }
    return result;
  }
  // Void is the type of `null`, so `cond ? null : s` takes the type of s rather than that of the
  // null branch.
  if (c.isAssignable(t1, t2) || c.isAssignable(t2, t1)) return t1.kind == TypeKind::Void ? t2 : t1;
  // The branch the context refuses, else the second, which disagrees with the first.
  const bool thenRefused = !isUnknown(expected) && !c.isAssignable(expected, t1) && c.isAssignable(expected, t2);
  c.error(expr->line, "tipos incompatíveis no ternário", thenRefused ? *expr->thenExpr : *expr->elseExpr);
}

Type checkCast(Checker& c, CastExpr* expr) {
  Type o = c.checkExpr(expr->operand.get(), Checker::noExpectation());
  Type t = c.resolveType(expr->targetType, expr->line);
  if (t.kind == TypeKind::Void) c.error(expr->line, "cast para void inválido");
  // A cast to the operand's own type computes nothing and is let through, even for a wide integer.
  // Any other cast to an integer of more than 64 bits is refused.
  if (!(o == t)) c.refuseWideIntegerResult(t, expr->line);
  if (o.kind == TypeKind::Enum) {
    auto it = c.enums.find(o.name);
    bool payload = it != c.enums.end() && it->second->hasPayloadVariants;
    if (isIntegral(t)) {
      // The value of an enum with payload variants is a cell, not a number, so it has no integer
      // to give.
      if (payload) c.error(expr->line, "cast de enum com dados para inteiro não suportado; use match");
      return t;
    }
    if (t.kind == TypeKind::Float) return t;
    c.error(expr->line, "cast inválido entre estes tipos");
  }
  // `null` converts to every type that holds it.
  if (o.kind == TypeKind::Void && c.isAssignable(t, o)) return t;
  // Must come before the rule below, which would accept two class types without looking at how
  // they are related.
  if (checkClassCast(c, expr, o, t)) return t;
  auto isRef = [](const Type& x) {
    return x.kind == TypeKind::String || x.kind == TypeKind::Ptr || x.kind == TypeKind::Class ||
           x.kind == TypeKind::Function;
  };
  // One numeric side is enough here; otherwise both sides must be reference kinds, such as a
  // string and a pointer.
  if (isNumeric(t) || isNumeric(o) || (isRef(t) && isRef(o))) return t;
  c.error(expr->line, "cast inválido entre estes tipos");
}

Type checkArrayLit(Checker& c, ArrayLitExpr* expr) {
  // The element type is taken from the first element, so an empty literal has nothing to infer it
  // from.
  if (expr->elements.empty()) c.error(expr->line, "array literal vazio exige tipo explícito (ex.: int[0])");
  Type e0 = c.checkExpr(expr->elements[0].get(), Checker::noExpectation());
  for (size_t i = 1; i < expr->elements.size(); ++i) {
    Type ei = c.checkExpr(expr->elements[i].get(), Checker::noExpectation());
    // Each element is compared with the first, not with its neighbour, and assignability in either
    // direction suffices. The first element's type becomes that of the array: `[1, 2, 3]` gives an
    // array of three with the type of `1`.
    if (!c.isAssignable(e0, ei) && !c.isAssignable(ei, e0)) {
      c.error(expr->elements[i]->line, "elementos do array literal com tipos incompatíveis", *expr->elements[i]);
    }
  }
  return arrayOf(e0, static_cast<int32_t>(expr->elements.size()));
}

Type checkTupleLit(Checker& c, TupleLitExpr* expr, const Type& expected) {
  Type tuple(TypeKind::Tuple, 64);
  for (auto& e : expr->elements) tuple.elems.push_back(c.checkExpr(e.get(), expected));
  Type resolved = c.resolveType(tuple, expr->line);
  // Types were pushed in element order, so index i in the tuple type belongs to expression i.
  for (size_t i = 0; i < expr->elements.size(); ++i) expr->elements[i]->type = tuple.elems[i];
  return resolved;
}

}  // namespace kvor
