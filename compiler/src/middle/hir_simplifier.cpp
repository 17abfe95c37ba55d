/*
 * Shrinks the HIR of each function in place by folding constant expressions, removing branches and
 * loops whose condition is constant, and then dropping unused local declarations. simplifyHir
 * repeats simplifyBlock over a body until a pass reports no change or the pass limit is reached.
 * Statements go through simplifyStmt, which hands their expressions to foldConstants; that works
 * from the operands upwards and replaces a node only when a folder returns a literal. A folder
 * answers null whenever the operation has to stay for run time. Names in use are collected after
 * the last pass, so code already removed keeps no variable alive.
 */
#include "middle/hir_simplifier.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "frontend/numeric_casts.h"
#include "middle/builtin_folding.h"
#include "middle/hir_build.h"
#include "middle/hir_walk.h"
#include "middle/integer_comparisons.h"
#include "middle/operator_policies.h"

namespace kvor {

namespace {

// ---- constant conditions ----

// A constant condition: a bool literal, or an integer literal read as false when 0.
std::optional<bool> constantCondition(const HirExpr* e) {
  // A missing condition is unknown rather than false, so a `for` without a condition is kept as a
  // loop.
  if (!e) return std::nullopt;
  if (e->kind == HirExprKind::BoolLit) return static_cast<const HirBoolLit*>(e)->value;
  if (e->kind == HirExprKind::IntLit) return static_cast<const HirIntLit*>(e)->value != 0;
  return std::nullopt;
}

// Whether a break or continue in `stmt` leaves (or restarts) the loop whose body it is.
bool targetsEnclosingLoop(const HirStmt* stmt) {
  if (!stmt) return false;
  switch (stmt->kind) {
    case HirStmtKind::Break:
    case HirStmtKind::Continue:
      return true;
    case HirStmtKind::Block:
    case HirStmtKind::If:
    case HirStmtKind::Try:
    case HirStmtKind::Lock: {
      bool found = false;
      forEachChildStmt(*stmt, [&](const HirStmt& child) { found = found || targetsEnclosingLoop(&child); });
      return found;
    }
    default:  // inner loops own their breaks; tasks cannot leave through them
      return false;
  }
}

// ---- integer folding with run-time semantics ----

bool isUnsignedLit(const HirIntLit& lit) { return lit.isUnsigned || lit.type.kind == TypeKind::UInt; }

// Applies the overflow policy of a narrow int or uint result type as the generated code
// does after +, -, *, /, %, << and negation. Returns nothing where the run time would fail.
std::optional<int64_t> applyNarrowPolicy(int64_t value, const Type& type) {
  return narrowIntegerValue(value, type, type.policy);
}

// Checked yields nothing for NaN or a value outside the finite range, which leaves the operation
// unfolded. Saturate clamps instead: for a 32-bit type 1e39 becomes FLT_MAX, and NaN becomes the
// maximum too. Under other policies the value passes unchanged, infinities included.
std::optional<double> applyFloatPolicy(double value, const Type& type) {
  if (type.kind != TypeKind::Float) return value;
  const double max = type.bits == 32 ? static_cast<double>(FLT_MAX) : DBL_MAX;
  if (type.policy == OverflowPolicy::Checked) {
    if (std::isnan(value) || value > max || value < -max) return std::nullopt;
  } else if (type.policy == OverflowPolicy::Saturate) {
    if (std::isnan(value) || value > max) return max;
    if (value < -max) return -max;
  }
  return value;
}

// The type whose words an integer literal's word is compared as.
Type comparedLiteralType(const HirIntLit& lit) {
  // Literals of another type kind are compared as 64-bit words, with the signedness taken from the
  // literal's own flag.
  if (lit.type.kind == TypeKind::UInt || lit.type.kind == TypeKind::Int) return lit.type;
  return Type(lit.isUnsigned ? TypeKind::UInt : TypeKind::Int, 64);
}

HirExprPtr foldIntBinary(const HirBinary& b, const HirIntLit& l, const HirIntLit& r) {
  // Comparisons come before the signedness check below, since each word is read by its own type
  // and a signed and an unsigned literal can still be compared.
  if (isComparisonOp(b.op)) {
    return makeFoldedBoolLit(compareIntegerWords(b.op, l.value, comparedLiteralType(l), r.value, comparedLiteralType(r)),
                             b.type);
  }
  const bool isUnsigned = isUnsignedLit(l);
  // Arithmetic on operands of mixed signedness is left for run time.
  if (isUnsigned != isUnsignedLit(r)) return nullptr;
  // Differs from isUnsigned, which also looks at the literal's type: this carries only the
  // explicit flag over to the result.
  const bool flag = l.isUnsigned || r.isUnsigned;
  const int64_t L = l.value;
  const int64_t R = r.value;
  // Read as unsigned, a negative shift count fails the same test as one that is too large: -1
  // becomes 2^64 - 1, which is above 63.
  const uint64_t UR = static_cast<uint64_t>(R);
  // Left as written: a word that wraps around where no policy sees it, and a shift count
  // of 64 or more that no policy limits.
  switch (b.op) {
    case BinaryOp::Add:
    case BinaryOp::Sub:
    case BinaryOp::Mul: {
      // When the plan detects overflow itself, policedIntegerBinary decides the outcome. Otherwise
      // the 64-bit operation is tried first and a wrap leaves the expression alone: unsigned 0 - 1
      // borrows and is not folded, while signed 2 - 3 goes on as -1.
      if (wideOverflowPlan(b.type).detects) break;
      const uint64_t UL = static_cast<uint64_t>(L);
      uint64_t unsignedOut = 0;
      int64_t signedOut = 0;
      const bool overflow =
          isUnsigned ? (b.op == BinaryOp::Add   ? __builtin_add_overflow(UL, UR, &unsignedOut)
                        : b.op == BinaryOp::Sub ? __builtin_sub_overflow(UL, UR, &unsignedOut)
                                                : __builtin_mul_overflow(UL, UR, &unsignedOut))
                     : (b.op == BinaryOp::Add   ? __builtin_add_overflow(L, R, &signedOut)
                        : b.op == BinaryOp::Sub ? __builtin_sub_overflow(L, R, &signedOut)
                                                : __builtin_mul_overflow(L, R, &signedOut));
      if (overflow) return nullptr;
      break;
    }
    case BinaryOp::Shl:
      if (!shiftLeftPlan(b.type).limitsCount && UR > 63) return nullptr;
      break;
    case BinaryOp::Shr:
      if (UR > 63) return nullptr;
      break;
    default:
      break;
  }
  const std::optional<int64_t> v = policedIntegerBinary(b.op, L, R, isUnsigned, b.type);
  // No value means the operation cannot be folded, so it stays in the program and keeps its
  // run-time behaviour.
  if (!v) return nullptr;
  if (isLogicalOp(b.op)) return makeFoldedBoolLit(*v != 0, b.type);
  return makeFoldedIntLit(*v, flag, b.type);
}

HirExprPtr foldFloatBinary(const HirBinary& b, double L, double R) {
  double v = 0.0;
  switch (b.op) {
    case BinaryOp::Add:
      v = L + R;
      break;
    case BinaryOp::Sub:
      v = L - R;
      break;
    case BinaryOp::Mul:
      v = L * R;
      break;
    case BinaryOp::Div:
      // Also true for -0.0, so no division by either zero is folded.
      if (R == 0.0) return nullptr;
      v = L / R;
      break;
    case BinaryOp::Eq:
      // Comparisons follow IEEE rules: with a NaN operand == gives false and != gives true.
      return makeFoldedBoolLit(L == R, b.type);
    case BinaryOp::Ne:
      return makeFoldedBoolLit(L != R, b.type);
    case BinaryOp::Lt:
      return makeFoldedBoolLit(L < R, b.type);
    case BinaryOp::Gt:
      return makeFoldedBoolLit(L > R, b.type);
    case BinaryOp::Le:
      return makeFoldedBoolLit(L <= R, b.type);
    case BinaryOp::Ge:
      return makeFoldedBoolLit(L >= R, b.type);
    default:
      return nullptr;
  }
  auto out = applyFloatPolicy(v, b.type);
  if (!out) return nullptr;
  return makeFoldedFloatLit(*out, b.type);
}

HirExprPtr foldBinary(const HirBinary& b) {
  // A comparison bound to an equals or compare method is a call to that method, so the operand
  // values alone do not decide it.
  if (b.equalsMethod() || b.compareMethod() || !b.lhs || !b.rhs) return nullptr;
  const HirExpr* l = b.lhs.get();
  const HirExpr* r = b.rhs.get();
  if (l->kind == HirExprKind::IntLit && r->kind == HirExprKind::IntLit) {
    return foldIntBinary(b, *static_cast<const HirIntLit*>(l), *static_cast<const HirIntLit*>(r));
  }
  // Widens a numeric literal for mixed arithmetic such as 1 + 0.5. An integer word that has to be
  // read as unsigned goes through uint64_t first, as the stored int64_t would otherwise turn large
  // values negative: a word of -1 converts to about 1.8e19. Other literals give nothing and stop
  // the fold.
  auto asDouble = [](const HirExpr* e) -> std::optional<double> {
    if (e->kind == HirExprKind::FloatLit) return static_cast<const HirFloatLit*>(e)->value;
    if (e->kind == HirExprKind::IntLit) {
      const auto& lit = *static_cast<const HirIntLit*>(e);
      return floatCastReadsUnsignedWord(comparedLiteralType(lit)) ? static_cast<double>(static_cast<uint64_t>(lit.value))
                                                                 : static_cast<double>(lit.value);
    }
    return std::nullopt;
  };
  if (l->kind == HirExprKind::FloatLit || r->kind == HirExprKind::FloatLit) {
    auto L = asDouble(l);
    auto R = asDouble(r);
    if (!L || !R) return nullptr;
    return foldFloatBinary(b, *L, *R);
  }
  // Both sides must be literals; `false && x` with a variable x is not reduced here.
  if (l->kind == HirExprKind::BoolLit && r->kind == HirExprKind::BoolLit) {
    const bool L = static_cast<const HirBoolLit*>(l)->value;
    const bool R = static_cast<const HirBoolLit*>(r)->value;
    switch (b.op) {
      case BinaryOp::Eq:
        return makeFoldedBoolLit(L == R, b.type);
      case BinaryOp::Ne:
        return makeFoldedBoolLit(L != R, b.type);
      case BinaryOp::LogicalAnd:
        return makeFoldedBoolLit(L && R, b.type);
      case BinaryOp::LogicalOr:
        return makeFoldedBoolLit(L || R, b.type);
      default:
        return nullptr;
    }
  }
  return nullptr;
}

HirExprPtr foldUnary(const HirUnary& u) {
  const HirExpr* o = u.operand.get();
  if (!o) return nullptr;
  if (o->kind == HirExprKind::IntLit) {
    const auto& lit = *static_cast<const HirIntLit*>(o);
    switch (u.op) {
      case UnaryOp::Not:
        return makeFoldedBoolLit(lit.value == 0, u.type);
      case UnaryOp::BitNot:
        return makeFoldedIntLit(*applyNarrowPolicy(~lit.value, complementPolicyType(u.type)), lit.isUnsigned,
                                u.type);
      case UnaryOp::Negate: {
        if (isUnsignedLit(lit)) return nullptr;
        // Negation is computed as 0 - value so that the subtraction's overflow policy covers it: 5
        // gives -5, and a value the policy refuses leaves the expression as it was.
        auto v = policedArithmetic(BinaryOp::Sub, 0, lit.value, u.type);
        if (!v) return nullptr;
        return makeFoldedIntLit(*v, false, u.type);
      }
      default:
        return nullptr;
    }
  }
  if (o->kind == HirExprKind::FloatLit && u.op == UnaryOp::Negate) {
    // Flips the sign rather than subtracting from zero, so 0.0 becomes -0.0 where 0.0 - 0.0 would
    // give 0.0.
    return makeFoldedFloatLit(-static_cast<const HirFloatLit*>(o)->value, u.type);
  }
  if (o->kind == HirExprKind::BoolLit && u.op == UnaryOp::Not) {
    return makeFoldedBoolLit(!static_cast<const HirBoolLit*>(o)->value, u.type);
  }
  return nullptr;
}

// Folds a cast of a literal. The target type picks the conversion and the value computed, while
// the new literal carries the type of the cast expression itself. Casts to other kinds of type,
// and bool to float, are left alone.
HirExprPtr foldCast(const HirCast& c) {
  const HirExpr* o = c.operand.get();
  if (!o) return nullptr;
  const int32_t to = c.targetType.kind;
  const bool toInteger = to == TypeKind::Int || to == TypeKind::UInt;
  if (o->kind == HirExprKind::IntLit) {
    const auto& lit = *static_cast<const HirIntLit*>(o);
    if (toInteger) {
      Type from = lit.type;
      // The literal's flag overrides the kind in its type, so the word is converted as unsigned
      // even when the type says Int.
      if (lit.isUnsigned) from.kind = TypeKind::UInt;
      const std::optional<int64_t> v = castIntegerValue(lit.value, from, c.targetType);
      // An empty result keeps the cast, leaving its outcome to run time.
      return v ? makeFoldedIntLit(*v, to == TypeKind::UInt, c.type) : nullptr;
    }
    switch (to) {
      case TypeKind::Float: {
        Type from = lit.type;
        if (lit.isUnsigned) from.kind = TypeKind::UInt;
        const double value = floatCastReadsUnsignedWord(from) ? static_cast<double>(static_cast<uint64_t>(lit.value))
                                                              : static_cast<double>(lit.value);
        return makeFoldedFloatLit(value, c.type);
      }
      case TypeKind::Bool:
        return makeFoldedBoolLit(lit.value != 0, c.type);
      default:
        return nullptr;
    }
  }
  if (o->kind == HirExprKind::FloatLit) {
    const double v = static_cast<const HirFloatLit*>(o)->value;
    if (toInteger) {
      const std::optional<int64_t> i = castFloatValue(v, c.targetType);
      return i ? makeFoldedIntLit(*i, to == TypeKind::UInt, c.type) : nullptr;
    }
    switch (to) {
      case TypeKind::Float:
        return makeFoldedFloatLit(v, c.type);
      case TypeKind::Bool:
        // NaN converts to true; 0.0 and -0.0 convert to false.
        return makeFoldedBoolLit(v != 0.0 || std::isnan(v), c.type);
      default:
        return nullptr;
    }
  }
  if (o->kind == HirExprKind::BoolLit) {
    const bool v = static_cast<const HirBoolLit*>(o)->value;
    if (toInteger) return makeFoldedIntLit(v ? 1 : 0, to == TypeKind::UInt, c.type);
  }
  return nullptr;
}

void foldAll(std::vector<HirExprPtr>& list) {
  for (auto& e : list) foldConstants(e);
}

}  // namespace

// Folds in place, operands before the node that uses them, so one call can collapse a whole tree:
// in (2 + 3) * 4 the sum becomes 5 first, and the product then sees two literals and becomes 20.
// When nothing folds, the node stays but keeps its simplified operands.
void foldConstants(HirExprPtr& expr) {
  if (!expr) return;
  switch (expr->kind) {
    case HirExprKind::TupleLit:  // tuple elements stay as written
      return;
    case HirExprKind::Call: {  // the arguments only: a closure call's callee stays as written
      foldAll(static_cast<HirCall&>(*expr).args);
      // The arguments are folded first so that the built-in sees literals. Assigning to `expr`
      // destroys the call, so the replacement must be complete and independent of it by then.
      if (HirExprPtr folded = foldBuiltinCall(static_cast<const HirCall&>(*expr))) expr = std::move(folded);
      return;
    }
    case HirExprKind::SpawnExpr: {
      auto& e = static_cast<HirSpawnExpr&>(*expr);
      // This function has no way to report a change, so a simplification inside a spawned body
      // does not by itself cause another pass.
      bool ignored = false;
      if (e.body) simplifyBlock(e.body->stmts, ignored);
      return;
    }
    default:
      forEachChildExpr(*expr, foldConstants);
      break;
  }
  HirExprPtr folded;
  switch (expr->kind) {
    case HirExprKind::Binary:
      folded = foldBinary(static_cast<HirBinary&>(*expr));
      break;
    case HirExprKind::Unary:
      folded = foldUnary(static_cast<HirUnary&>(*expr));
      break;
    case HirExprKind::Cast:
      folded = foldCast(static_cast<HirCast&>(*expr));
      break;
    default:
      return;
  }
  if (folded) expr = std::move(folded);
}

void simplifyBlock(std::vector<HirStmtPtr>& stmts, bool& changed) {
  // Compacted in place: slots before `kept` hold the results so far, the rest up to the
  // current statement are empty.
  size_t kept = 0;
  // `kept` never passes the index of the current statement, so the slot written has already been
  // moved from. A null result, or an entry that was null before, is dropped.
  for (auto& s : stmts) {
    HirStmtPtr result = simplifyStmt(std::move(s), changed);
    if (result) stmts[kept++] = std::move(result);
  }
  stmts.resize(kept);
}

// Takes ownership of the statement and returns what should stand in its place, where null means it
// disappears. `changed` is set when a statement is removed or replaced by what is left of it, not
// when expressions are merely folded, and it is never cleared here.
HirStmtPtr simplifyStmt(HirStmtPtr stmt, bool& changed) {
  if (!stmt) return stmt;
  switch (stmt->kind) {
    case HirStmtKind::Block:
      simplifyBlock(static_cast<HirBlock&>(*stmt).stmts, changed);
      return stmt;
    case HirStmtKind::VarDecl:
    case HirStmtKind::ExprStmt:
    case HirStmtKind::Return:
    case HirStmtKind::Panic:
    case HirStmtKind::Assert:
    case HirStmtKind::Throw:
      forEachStmtExpr(*stmt, foldConstants);
      return stmt;
    case HirStmtKind::If: {
      auto& s = static_cast<HirIf&>(*stmt);
      foldConstants(s.cond);
      // The surviving branch is returned without being simplified; setting `changed` asks for
      // another pass to do that. In `if (true) { if (false) {...} }` the first pass leaves the
      // outer block and the second removes the inner `if`. A false condition without an else
      // returns null, which drops the statement.
      if (auto c = constantCondition(s.cond.get())) {
        changed = true;
        if (*c) return std::move(s.thenBlock);
        return std::move(s.elseBlock);
      }
      if (s.thenBlock) simplifyBlock(s.thenBlock->stmts, changed);
      if (s.elseBlock) {
        if (s.elseBlock->kind == HirStmtKind::Block) {
          simplifyBlock(static_cast<HirBlock&>(*s.elseBlock).stmts, changed);
        } else {
          // An `else if` is a statement of its own and may vanish: `else if (false)` with no
          // further else returns null, which leaves the outer `if` without an else.
          s.elseBlock = simplifyStmt(std::move(s.elseBlock), changed);
        }
      }
      return stmt;
    }
    case HirStmtKind::While: {
      auto& s = static_cast<HirWhile&>(*stmt);
      foldConstants(s.cond);
      auto c = constantCondition(s.cond.get());
      // Only a false condition removes the loop, because its body can never run. A constant true
      // condition keeps it.
      if (c && !*c) {
        changed = true;
        return nullptr;
      }
      if (s.body) simplifyBlock(s.body->stmts, changed);
      return stmt;
    }
    case HirStmtKind::DoWhile: {
      auto& s = static_cast<HirDoWhile&>(*stmt);
      foldConstants(s.cond);
      // The body is simplified before the search for break and continue, so a dead `if (false) {
      // break; }` is already gone and no longer holds the loop in place.
      if (s.body) simplifyBlock(s.body->stmts, changed);
      auto c = constantCondition(s.cond.get());
      // A body that leaves the loop with break or continue keeps its loop: without it
      // those statements would reach an outer loop.
      if (c && !*c && !targetsEnclosingLoop(s.body.get())) {
        changed = true;
        if (!s.body) return nullptr;
        // The body runs once even with a false condition, so it replaces the loop instead of being
        // dropped.
        return std::move(s.body);
      }
      return stmt;
    }
    case HirStmtKind::For: {
      auto& s = static_cast<HirFor&>(*stmt);
      foldConstants(s.cond);
      auto c = constantCondition(s.cond.get());
      // The initializer runs before the first test, so its effects must survive when the body
      // never runs.
      if (c && !*c) {
        changed = true;
        if (!s.init) return nullptr;
        // The initializer's declarations stay in a scope of their own.
        if (s.init->kind == HirStmtKind::Block) {
          static_cast<HirBlock&>(*s.init).scoped = true;
          return std::move(s.init);
        }
        return makeBlock(std::move(s.init));
      }
      if (s.body) simplifyBlock(s.body->stmts, changed);
      return stmt;
    }
    case HirStmtKind::Try: {
      auto& s = static_cast<HirTry&>(*stmt);
      if (s.body) simplifyBlock(s.body->stmts, changed);
      if (s.handler) simplifyBlock(s.handler->stmts, changed);
      return stmt;
    }
    case HirStmtKind::Lock: {
      auto& s = static_cast<HirLock&>(*stmt);
      foldConstants(s.lockExpr);
      if (s.body) simplifyBlock(s.body->stmts, changed);
      return stmt;
    }
    case HirStmtKind::Spawn: {
      auto& s = static_cast<HirSpawn&>(*stmt);
      if (s.body) simplifyBlock(s.body->stmts, changed);
      return stmt;
    }
    case HirStmtKind::Parallel:
      for (auto& b : static_cast<HirParallel&>(*stmt).branches) {
        if (b) simplifyBlock(b->stmts, changed);
      }
      return stmt;
    case HirStmtKind::ParallelForeach: {
      auto& s = static_cast<HirParallelForeach&>(*stmt);
      foldConstants(s.iterable);
      if (s.body) simplifyBlock(s.body->stmts, changed);
      return stmt;
    }
    // Statement kinds not listed above come back untouched, without having their expressions
    // folded.
    default:
      return stmt;
  }
}

// Tells whether an initializer may be dropped along with its variable. A null expression counts as
// pure, which covers a declaration without an initializer. The answer is false for any kind not
// listed, so a new expression kind is kept until it is added here.
bool isPureExpr(const HirExpr* e) {
  if (!e || isHirLiteral(*e)) return true;
  switch (e->kind) {
    case HirExprKind::This:
    case HirExprKind::CellTag:
    case HirExprKind::LoadAt:
      return true;
    case HirExprKind::Var:
      return !static_cast<const HirVar*>(e)->isProperty;
    case HirExprKind::Member: {
      const auto* m = static_cast<const HirMember*>(e);
      // A member with one of these flags is more than a plain field read and counts as impure,
      // whatever its object is.
      if (m->isProperty || m->isListLength || m->isTaskWait || m->isTaskCancelled || m->isPayloadVariant ||
          m->isModuleMember || m->isResultValue || m->isResultError || m->isOptionValue) {
        return false;
      }
      return isPureExpr(m->object.get());
    }
    case HirExprKind::Binary: {
      const auto* b = static_cast<const HirBinary*>(e);
      // These comparisons call a method, which may have effects of its own.
      if (b->equalsMethod() || b->compareMethod()) return false;
      return isPureExpr(b->lhs.get()) && isPureExpr(b->rhs.get());
    }
    case HirExprKind::Unary: {
      const auto* u = static_cast<const HirUnary*>(e);
      // Relies on the increment and decrement operators being contiguous in the enum, from
      // PreIncrement to PostDecrement. An operator placed between them would be treated as
      // changing its operand.
      if (u->op >= UnaryOp::PreIncrement && u->op <= UnaryOp::PostDecrement) return false;
      return isPureExpr(u->operand.get());
    }
    case HirExprKind::Cast: {
      // A checked downcast may end the program.
      const auto* c = static_cast<const HirCast*>(e);
      return !c->checksClass && isPureExpr(c->operand.get());
    }
    default:
      return false;
  }
}

// Gathers names without regard to scope. Two variables that share a name count as one, so a use of
// either keeps both; the error is only ever towards keeping a declaration.
void collectUsedNamesExpr(const HirExpr* e, UsedNames& used) {
  if (!e) return;
  switch (e->kind) {
    case HirExprKind::Var: {
      const auto* v = static_cast<const HirVar*>(e);
      if (!v->name.empty()) used.insert(v->name);
      return;
    }
    case HirExprKind::SpawnExpr:
      // The body consists of statements, so it is passed to the statement walk.
      collectUsedNamesStmt(static_cast<const HirSpawnExpr*>(e)->body.get(), used);
      return;
    case HirExprKind::Lambda:
      // Only the captures are recorded: they are the outer variables the lambda needs, and must
      // keep their declarations.
      for (const auto& c : static_cast<const HirLambda*>(e)->captures) used.insert(c.name);
      return;
    default:
      forEachChildExpr(*e, [&](const HirExprPtr& x) { collectUsedNamesExpr(x.get(), used); });
      return;
  }
}

// A declaration's own name is not an expression, so declaring a variable does not count as using
// it.
void collectUsedNamesStmt(const HirStmt* s, UsedNames& used) {
  if (!s) return;
  forEachStmtExpr(*s, [&](const HirExprPtr& e) { collectUsedNamesExpr(e.get(), used); });
  forEachChildStmt(*s, [&](const HirStmt& child) { collectUsedNamesStmt(&child, used); });
}

// Works from names collected beforehand and does not update them. In `int a = 1; int b = a;` with
// b unused, b goes but a stays, because the initializer of b had already marked it as used.
void removeUnusedVarDecls(HirStmt* s, const UsedNames& used, std::vector<HirStmtPtr>& removed) {
  if (!s) return;
  if (s->kind == HirStmtKind::Block) {
    auto& b = static_cast<HirBlock&>(*s);
    size_t kept = 0;  // compacted in place, as in simplifyBlock
    for (auto& x : b.stmts) {
      if (x && x->kind == HirStmtKind::VarDecl) {
        const auto& d = static_cast<const HirVarDecl&>(*x);
        const int32_t k = d.type.kind;
        // Lists and the types from Mutex to Barrier are kept even when unused. The range test
        // depends on the order of TypeKind, so a kind inserted between the two is kept as well.
        const bool keepsResource = k == TypeKind::List || (k >= TypeKind::Mutex && k <= TypeKind::Barrier);
        if (!d.isAtomic && !keepsResource && used.count(d.name) == 0 && isPureExpr(d.init.get())) {
          // Moved to `removed` rather than destroyed, so that names viewed by `used` stay valid
          // for later lookups.
          removed.push_back(std::move(x));
          continue;
        }
      }
      // Until something is removed this moves an entry onto itself, which unique_ptr tolerates.
      // Null entries are carried along here.
      b.stmts[kept++] = std::move(x);
    }
    b.stmts.resize(kept);
  }
  // Runs after the compaction, so nested blocks are searched only in statements that remain.
  forEachChildStmt(*s, [&](HirStmt& child) { removeUnusedVarDecls(&child, used, removed); });
}

void simplifyHir(HirProgram& program, bool keepDeclaredLocals) {
  for (auto& fn : program.functions) {
    if (!fn.body) continue;
    // Further passes are needed because a branch lifted out of an `if` is not simplified until the
    // next one. Stopping at the limit leaves a valid body that is merely less reduced.
    for (int pass = 0; pass < kSimplifierPassLimit; ++pass) {
      bool changed = false;
      simplifyBlock(fn.body->stmts, changed);
      if (!changed) break;
    }
    // The caller can ask for unused locals to stay; folding and branch removal have still taken
    // place.
    if (keepDeclaredLocals) continue;
    UsedNames used;
    std::vector<HirStmtPtr> removed;  // kept until the walk ends: `used` may view names inside them
    collectUsedNamesStmt(fn.body.get(), used);
    removeUnusedVarDecls(fn.body.get(), used, removed);
  }
}

}  // namespace kvor
