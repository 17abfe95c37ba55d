// Integer constants that reach an integer type: a literal, or an expression folded from
// literals and `compiletime` calls, holds its exact value there, whatever the width.
#include <limits>
#include <optional>
#include <string>

#include "frontend/numeric_casts.h"
#include "sema/checker.h"

namespace kvor {

namespace {

using Exact = __int128;

// The word of an exact value: its low 64 bits.
int64_t wordOf(Exact v) { return static_cast<int64_t>(static_cast<uint64_t>(static_cast<unsigned __int128>(v))); }

// The exact value of a constant integer expression, computed beyond the 64-bit word, or
// nothing for anything else: names, casts that a checked target refuses, shifts by 64 bits or more, a zero divisor, a
// value beyond 128 bits.
class ExactConstant {
 public:
  explicit ExactConstant(const Checker& semantic) : semantic_(semantic) {}

  std::optional<Exact> of(const Expr* e) const {
    if (e == nullptr) return std::nullopt;
    switch (e->kind) {
      case ExprKind::IntLit: {
        const auto* literal = static_cast<const IntLitExpr*>(e);
        // An unsigned literal above 2^63-1 is stored as its word.
        if (literal->isUnsigned) return Exact{static_cast<uint64_t>(literal->value)};
        return Exact{literal->value};
      }
      case ExprKind::Cast: return cast(static_cast<const CastExpr*>(e));
      case ExprKind::Call: {
        if (!isIntegerWord(e->type)) return std::nullopt;
        const ConstValue v = semantic_.evalConstExpr(e, {}, 0);
        if (!v.known) return std::nullopt;
        return e->type.kind == TypeKind::UInt ? Exact{static_cast<uint64_t>(v.value)} : Exact{v.value};
      }
      case ExprKind::Ident: return constantGlobal(e);
      case ExprKind::CharLit: return Exact{static_cast<const CharLitExpr*>(e)->value};
      case ExprKind::BoolLit: return Exact{static_cast<const BoolLitExpr*>(e)->value ? 1 : 0};
      case ExprKind::Member: {
        const auto* m = static_cast<const MemberExpr*>(e);
        if (m->isEnumConst || m->isConstMember || m->isArrayLength) return Exact{m->constValue};
        if (m->isModuleVar) return constantGlobal(e);
        return std::nullopt;
      }
      case ExprKind::Unary: return unary(static_cast<const UnaryExpr*>(e));
      case ExprKind::Binary: return binary(static_cast<const BinaryExpr*>(e));
      case ExprKind::Ternary: {
        const auto* t = static_cast<const TernaryExpr*>(e);
        const std::optional<Exact> cond = of(t->cond.get());
        if (!cond) return std::nullopt;
        return of(*cond != 0 ? t->thenExpr.get() : t->elseExpr.get());
      }
      default: return std::nullopt;
    }
  }

 private:
  // The value of a `const` global whose initialiser is a constant.
  std::optional<Exact> constantGlobal(const Expr* e) const {
    const VarDecl* constant = semantic_.constantGlobalOf(e);
    const std::optional<int64_t> word = constant ? semantic_.constantGlobalWord(*constant) : std::nullopt;
    if (!word || !isIntegerWord(constant->type)) return std::nullopt;
    return constant->type.kind == TypeKind::UInt ? Exact{static_cast<uint64_t>(*word)} : Exact{*word};
  }

  static bool isIntegerWord(const Type& type) {
    return type.kind == TypeKind::Int || type.kind == TypeKind::UInt || type.kind == TypeKind::Bool ||
           type.kind == TypeKind::Char;
  }

  // A cast into an integer type: the word the operand's type holds, converted as the
  // generated code converts it (a float through the evaluator); nothing where a checked
  // target refuses it.
  std::optional<Exact> cast(const CastExpr* c) const {
    const Type& to = c->type;
    if (to.kind != TypeKind::Int && to.kind != TypeKind::UInt) return std::nullopt;
    std::optional<int64_t> word;
    if (isIntegerWord(c->operand->type)) {
      const std::optional<Exact> operand = of(c->operand.get());
      if (!operand || *operand < std::numeric_limits<int64_t>::min() ||
          *operand > std::numeric_limits<uint64_t>::max()) {
        return std::nullopt;
      }
      word = castIntegerValue(wordOf(*operand), c->operand->type, to);
    } else {
      const ConstValue v = semantic_.evalConstExpr(c, {}, 0);
      if (v.known) word = v.value;
    }
    if (!word) return std::nullopt;
    return to.kind == TypeKind::UInt ? Exact{static_cast<uint64_t>(*word)} : Exact{*word};
  }

  std::optional<Exact> unary(const UnaryExpr* u) const {
    const std::optional<Exact> v = of(u->operand.get());
    if (!v) return std::nullopt;
    switch (u->op) {
      case UnaryOp::Negate: return -*v;
      case UnaryOp::Not: return Exact{*v == 0};
      case UnaryOp::BitNot: return ~*v;
      default: return std::nullopt;
    }
  }

  std::optional<Exact> binary(const BinaryExpr* b) const {
    const std::optional<Exact> l = of(b->lhs.get());
    const std::optional<Exact> r = of(b->rhs.get());
    if (!l || !r) return std::nullopt;
    Exact out = 0;
    switch (b->op) {
      case BinaryOp::Add:
        if (__builtin_add_overflow(*l, *r, &out)) return std::nullopt;
        return out;
      case BinaryOp::Sub:
        if (__builtin_sub_overflow(*l, *r, &out)) return std::nullopt;
        return out;
      case BinaryOp::Mul:
        if (__builtin_mul_overflow(*l, *r, &out)) return std::nullopt;
        return out;
      case BinaryOp::Div:
      case BinaryOp::Mod:
        if (*r == 0) return std::nullopt;
        return b->op == BinaryOp::Div ? *l / *r : *l % *r;
      case BinaryOp::Shl:
        // x << k means x * 2^k.
        if (*r < 0 || *r > 63) return std::nullopt;
        if (__builtin_mul_overflow(*l, Exact{1} << static_cast<int>(*r), &out)) return std::nullopt;
        return out;
      case BinaryOp::Shr:
        if (*r < 0 || *r > 63) return std::nullopt;
        return *l >> static_cast<int>(*r);
      case BinaryOp::Eq: return Exact{*l == *r};
      case BinaryOp::Ne: return Exact{*l != *r};
      case BinaryOp::Lt: return Exact{*l < *r};
      case BinaryOp::Gt: return Exact{*l > *r};
      case BinaryOp::Le: return Exact{*l <= *r};
      case BinaryOp::Ge: return Exact{*l >= *r};
      case BinaryOp::LogicalAnd: return Exact{*l != 0 && *r != 0};
      case BinaryOp::LogicalOr: return Exact{*l != 0 || *r != 0};
      case BinaryOp::BitAnd: return *l & *r;
      case BinaryOp::BitOr: return *l | *r;
      case BinaryOp::BitXor: return *l ^ *r;
      default: return std::nullopt;
    }
  }

  const Checker& semantic_;
};

std::string exactText(Exact v) {
  if (v == 0) return "0";
  const bool negative = v < 0;
  unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(v)
                                         : static_cast<unsigned __int128>(v);
  std::string digits;
  while (magnitude > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  }
  return negative ? "-" + digits : digits;
}

struct ExactRange {
  Exact min = 0;
  Exact max = 0;
};

// The values of an int or uint of 1 to 64 bits.
std::optional<ExactRange> integerRange(const Type& type) {
  if (type.kind != TypeKind::Int && type.kind != TypeKind::UInt) return std::nullopt;
  if (type.bits < 1 || type.bits > 64) return std::nullopt;
  if (type.kind == TypeKind::UInt) return ExactRange{0, (Exact{1} << type.bits) - 1};
  return ExactRange{-(Exact{1} << (type.bits - 1)), (Exact{1} << (type.bits - 1)) - 1};
}

}  // namespace

std::optional<int64_t> Checker::integerConstantWord(const Expr* expr) const {
  const std::optional<Exact> exact = ExactConstant(*this).of(expr);
  if (!exact || *exact < std::numeric_limits<int64_t>::min() || *exact > std::numeric_limits<uint64_t>::max()) {
    return std::nullopt;
  }
  return wordOf(*exact);
}

// Every constant that reaches an integer type, a literal or an expression folded from
// literals and `compiletime` calls, holds a value of that type: one that does not fit is
// refused under the default and checked policies and converted under wrap and saturate,
// and the folded expression is replaced by the literal it stores. A constant that fits is
// replaced too where the 64-bit word would lose it on the way (a quotient of a sum beyond
// the word). Each branch of `?:` and each `=>` arm of a match reaches the target on its
// own, as each slot of a tuple reaches its slot's type.
void Checker::fitIntegerConstant(const Type& target, ExprPtr& value, int32_t line) {
  if (value == nullptr) return;
  if (value->kind == ExprKind::Ternary) {
    auto* ternary = static_cast<TernaryExpr*>(value.get());
    fitIntegerConstant(target, ternary->thenExpr, line);
    fitIntegerConstant(target, ternary->elseExpr, line);
    return;
  }
  if (value->kind == ExprKind::Match) {
    for (MatchArm& arm : static_cast<MatchExpr*>(value.get())->arms) {
      if (arm.result) fitIntegerConstant(target, arm.result, arm.result->line);
    }
    return;
  }
  if (value->kind == ExprKind::TupleLit && target.kind == TypeKind::Tuple) {
    auto& elements = static_cast<TupleLitExpr*>(value.get())->elements;
    for (size_t i = 0; i < elements.size() && i < target.elems.size(); ++i) {
      fitIntegerConstant(target.elems[i], elements[i], line);
    }
    return;
  }
  const std::optional<ExactRange> range = integerRange(target);
  if (!range) return;
  const std::optional<Exact> exact = ExactConstant(*this).of(value.get());
  if (!exact) return;
  const int32_t policy = target.policy;
  const bool fits = *exact >= range->min && *exact <= range->max;
  // A `compiletime` call gives what its body computes, as at run time, where the default
  // and checked policies leave a result beyond the type as it is (-128 / -1 in int<8> is
  // 128): that value is kept, not refused as a written constant would be.
  if (!fits && value->kind == ExprKind::Call && policy != OverflowPolicy::Wrap &&
      policy != OverflowPolicy::Saturate) {
    return;
  }
  if (!fits && policy != OverflowPolicy::Wrap && policy != OverflowPolicy::Saturate) {
    error(line, "constante " + exactText(*exact) + " fora do intervalo de " + typeText(target) + " [" +
                    exactText(range->min) + ", " + exactText(range->max) + "]");
  }
  int64_t stored = wordOf(*exact);
  if (!fits) {
    stored = policy == OverflowPolicy::Saturate ? wordOf(*exact < range->min ? range->min : range->max)
                                                : *narrowIntegerValue(stored, target, OverflowPolicy::Wrap);
  } else {
    const ConstValue word = evalConstExpr(value.get(), {}, 0);
    if (value->kind == ExprKind::IntLit || !word.known || word.value == stored) return;
  }
  auto literal = newIntLitExpr();
  literal->line = value->line;
  literal->type = value->type;
  literal->value = stored;
  literal->isUnsigned = stored < 0 && target.kind == TypeKind::UInt;
  value = std::move(literal);
}

}  // namespace kvor
