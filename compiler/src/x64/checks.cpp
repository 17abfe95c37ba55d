// Numeric and safety checks: the overflow policies of narrow integers and of floats, the
// array bounds check and the cases in which a counted loop makes it unnecessary, checked
// downcasts, struct copies and tuple literals.
#include <algorithm>
#include <string>

#include "middle/class_casts.h"
#include "middle/operator_policies.h"
#include "x64/codegen.h"

namespace kvor {

namespace {

// The immediate operand for a 64-bit move; values outside the signed 32-bit range use
// the 64-bit immediate form of "movq", which the assembler accepts only for registers.
std::string imm(int64_t value) { return "$" + std::to_string(value); }

}  // namespace

// Works on the value in %rax and leaves the result there, overwriting %rdx on the checking and
// saturating paths. Checking tests the range, wrapping keeps the low bits and saturating clamps;
// with another action nothing is emitted and %rax stays as it is.
void Codegen::applyOverflowPolicy(const Type& type) {
  const OverflowDecision decision = overflowDecision(type);
  const int32_t n = decision.bits;
  const int64_t minimum = decision.range.min;
  const int64_t maximum = decision.range.max;
  if (decision.action == OverflowAction::Check) {
    // The range test in line; the failing side reports the value, the range and the line.
    const std::string fail = emitColdFailure(
        Builtin::OverflowFail,
        [&] {
          emit(textOut, "movq %rax, %rcx");
          emit(textOut, "movq ", imm(minimum), ", %rdx");
          emit(textOut, "movq ", imm(maximum), ", %r8");
        },
        "%r9");
    // The bounds travel through %rdx because cmpq takes only a sign-extended 32-bit immediate: a
    // bound such as 4294967295 could not be written into the comparison itself.
    emit(textOut, "movq ", imm(minimum), ", %rdx");
    emit(textOut, "cmpq %rdx, %rax");
    emit(textOut, "jl ", fail);
    emit(textOut, "movq ", imm(maximum), ", %rdx");
    emit(textOut, "cmpq %rdx, %rax");
    emit(textOut, "jg ", fail);
    return;
  }
  if (decision.action == OverflowAction::Wrap) {
    // Shifting up and back down drops the bits above n and refills them with zeros or the sign.
    // With n = 8 the shift is 56: 300 becomes 44 for an unsigned type, and 200 becomes -56 for a
    // signed one.
    const std::string shift = "$" + std::to_string(64 - n);
    emit(textOut, "shlq ", shift, ", %rax");
    emit(textOut, (type.kind == TypeKind::UInt ? "shrq " : "sarq "), shift, ", %rax");
    return;
  }
  if (decision.action != OverflowAction::Saturate) return;
  // A conditional move has no immediate form, so each bound sits in %rdx for both the comparison
  // and the move. With a range of -128 to 127, 300 passes the first step unchanged and becomes 127
  // in the second.
  emit(textOut, "movq ", imm(minimum), ", %rdx");
  emit(textOut, "cmpq %rdx, %rax");
  emit(textOut, "cmovl %rdx, %rax");
  emit(textOut, "movq ", imm(maximum), ", %rdx");
  emit(textOut, "cmpq %rdx, %rax");
  emit(textOut, "cmovg %rdx, %rax");
}

// Expects the left operand in %rax and leaves the result there. `rhs` is an operand text that may
// be read again after the arithmetic, so it must not name %rax, nor %r8 for a product, since that
// register is filled before `rhs` is read.
void Codegen::emitPolicedArithmetic(int32_t binaryOp, const std::string& rhs, const Type& type) {
  const WideOverflowPlan plan = wideOverflowPlan(type);
  const std::string instruction = integerInstructionOf(InstructionSet::X64, binaryOp, type.kind == TypeKind::UInt);
  // Without detection the processor flags are not consulted: the 64-bit result goes straight to
  // the range policy of the type.
  if (!plan.detects) {
    emit(textOut, instruction, " ", rhs, ", %rax");
    applyOverflowPolicy(type);
    return;
  }
  const bool mul = binaryOp == BinaryOp::Mul;
  const std::string fits = newLabel("ovf_fits");
  // A product cannot be undone the way a sum can, hence the copies. Reading `rhs` into %r9 before
  // multiplying also matters because mulq puts the high half of its product in %rdx.
  if (mul) {
    // Both operands stay for the side of the product and for the report.
    emit(textOut, "movq %rax, %r8");
    emit(textOut, "movq ", rhs, ", %r9");
  }
  // The one-operand mulq sets the overflow flag when the high half of the product is not zero, so
  // `jno` serves here. Unsigned addition and subtraction report through the carry flag instead,
  // signed operations through the overflow flag.
  if (mul && plan.unsignedWords) {
    emit(textOut, "mulq %r9");
    emit(textOut, "jno ", fits);
  } else {
    emit(textOut, instruction, " ", rhs, ", %rax");
    emit(textOut, plan.unsignedWords ? "jnc " : "jno ", fits);
  }
  // An unsigned difference can leave the type only downwards, a sum or product only upwards, so
  // the operation alone decides which extreme to load.
  if (plan.saturates && plan.unsignedWords) {
    emit(textOut, "movq ", imm(binaryOp == BinaryOp::Sub ? plan.below : plan.above), ", %rax");
  } else if (plan.saturates) {
    // The sign of the exact result (that of b for +, the opposite for -, that of a^b
    // for *) picks the extreme: a mask of 0 gives the maximum, -1 the minimum.
    emit(textOut, "movq ", mul ? "%r8" : rhs, ", %rax");
    if (mul) emit(textOut, "xorq %r9, %rax");
    // Traced for a sum with b = 5: the shift gives 0, the complement -1, and flipping bit 63
    // leaves the largest signed word. For a difference with b = 5 the complement is skipped, so
    // flipping bit 63 of 0 gives the smallest.
    emit(textOut, "sarq $63, %rax");
    if (binaryOp != BinaryOp::Sub) emit(textOut, "notq %rax");
    emit(textOut, "btcq $63, %rax");
  } else {
    // The report needs the original left operand in %rax. Inverting the operation recovers it
    // exactly because 64-bit arithmetic wraps: the maximum plus 1 became the minimum, and
    // subtracting 1 yields the maximum again.
    if (mul) {
      emit(textOut, "movq %r8, %rax");
    } else {
      emit(textOut, binaryOp == BinaryOp::Add ? "subq " : "addq ", rhs, ", %rax");
    }
    emitIntOverflowFailure(mul ? "%r9" : rhs,
                           overflowOperationCode(overflowOperationOf(binaryOp), plan.unsignedWords, type));
  }
  emit(textOut, fits, ":");
  applyOverflowPolicy(type);
}

// The negation must come directly before emitNegateOverflow, which branches on the flags that negq
// leaves; an instruction between them that changes flags would break the test.
void Codegen::emitPolicedNegate(const Type& type) {
  emit(textOut, "negq %rax");
  emitNegateOverflow(type);
  applyOverflowPolicy(type);
}

// Expects the already negated word in %rax and the flags of that negq still intact. It handles
// only the full-word overflow; the range of a narrower type is left to applyOverflowPolicy, which
// emitPolicedNegate runs next.
void Codegen::emitNegateOverflow(const Type& type) {
  const WideOverflowPlan plan = wideOverflowPlan(type);
  if (plan.detects) {
    // Signed: only the smallest word overflows (and stays itself); unsigned: every word
    // but 0 leaves the type downwards.
    const std::string fits = newLabel("ovf_fits");
    emit(textOut, plan.unsignedWords ? "jnc " : "jno ", fits);
    if (plan.saturates) {
      // Unsigned results below zero clamp to 0. In the signed case %rax still holds the smallest
      // word, whose complement is exactly the largest one.
      emit(textOut, plan.unsignedWords ? "xorl %eax, %eax" : "notq %rax");
    } else {
      // A second negation restores the operand for the report; the constant 0 fills the place of
      // the missing right operand.
      emit(textOut, "negq %rax");
      emitIntOverflowFailure("$0", overflowOperationCode(OverflowOperation::Negate, plan.unsignedWords, type));
    }
    emit(textOut, fits, ":");
  }
}

// Takes a result already in %rax for which a negative word signals overflow, as the absolute value
// of the smallest signed word does by staying negative. That sign test applies only to signed
// full-width types with detection; the ordinary range policy follows in either case.
void Codegen::emitPolicyCheckedResult(const Type& type, Builtin row) {
  const WideOverflowPlan plan = wideOverflowPlan(type);
  if (plan.detects && isFullWidthInteger(type) && !plan.unsignedWords) {
    const std::string fits = newLabel("abs_fits");
    emit(textOut, "testq %rax, %rax");
    emit(textOut, "jns ", fits);
    if (plan.saturates) {
      // The complement is the maximum only when %rax holds the smallest word; another negative
      // value, such as -5, would turn into 4. This path therefore relies on the smallest word
      // being the sole negative result.
      emit(textOut, "notq %rax");
    } else {
      const PolicyCheckFailure failure = policyCheckFailure(row, type);
      // When the failure names a function, the address of that name takes the place of the second
      // operand in the report; otherwise 0 is passed.
      if (failure.function != nullptr) {
        emit(textOut, "leaq ", internString(failure.function), "(%rip), %rdx");
        emitIntOverflowFailure("%rdx", failure.operation);
      } else {
        emitIntOverflowFailure("$0", failure.operation);
      }
    }
    emit(textOut, fits, ":");
  }
  applyOverflowPolicy(type);
}

// Expects the left operand in %rax. `b` is read first because it may be a register that the later
// moves overwrite: for a product it is %r9, which ends up holding the line.
void Codegen::emitIntOverflowFailure(const std::string& b, int64_t operation) {
  emit(textOut, "movq ", b, ", %rdx");
  emit(textOut, "movq %rax, %rcx");
  emit(textOut, "movq ", imm(operation), ", %r8");
  // A negative line marker, meaning no line is known, is reported as 0.
  emit(textOut, "movq ", imm(std::max<int32_t>(lastMarkedLine, 0)), ", %r9");
  emitRuntimeCall(Builtin::IntOverflow);
}

// Works on the value in %xmm0 and uses %xmm1 as scratch. Actions other than the two float ones
// emit nothing.
void Codegen::applyFloatOverflowPolicy(const Type& type) {
  const OverflowDecision decision = overflowDecision(type);
  if (decision.action != OverflowAction::FloatCheck && decision.action != OverflowAction::FloatSaturate) return;
  const bool narrow = decision.bits == 32;
  // The narrow limits are loaded with movsd and compared as doubles, so the data behind these
  // labels must be eight-byte values even for a 32-bit type.
  const std::string max = narrow ? ".Lflt_max" : ".Ldbl_max";
  const std::string min = narrow ? ".Lflt_min" : ".Ldbl_min";
  const std::string suffix = narrow ? "_32" : "";
  const std::string done = newLabel("sat_done" + suffix);
  // %xmm0 against the finite range: NaN, above and below each jump to their label,
  // a value in range to `done`.
  auto branchOnRange = [&](const std::string& nanLabel, const std::string& above, const std::string& below) {
    // The parity jump comes first because an unordered comparison also sets the carry flag, which
    // `jb` would read as below. A value equal to a limit counts as in range, while an infinity
    // falls outside.
    emit(textOut, "movsd ", max, "(%rip), %xmm1");
    emit(textOut, "ucomisd %xmm1, %xmm0");
    emit(textOut, "jp ", nanLabel);
    emit(textOut, "ja ", above);
    emit(textOut, "movsd ", min, "(%rip), %xmm1");
    emit(textOut, "ucomisd %xmm1, %xmm0");
    emit(textOut, "jp ", nanLabel);
    emit(textOut, "jb ", below);
    emit(textOut, "jmp ", done);
  };
  if (decision.action == OverflowAction::FloatCheck) {
    const std::string fail = newLabel("flt_chk_fail" + suffix);
    branchOnRange(fail, fail, fail);
    emit(textOut, fail, ":");
    emit(textOut, "xorl %ecx, %ecx");
    emitRuntimeCall(Builtin::Panic);
    emit(textOut, done, ":");
    return;
  }
  const std::string nan = newLabel("sat_nan" + suffix);
  const std::string inf = newLabel("sat_inf" + suffix);
  const std::string ninf = newLabel("sat_neg_inf" + suffix);
  branchOnRange(nan, inf, ninf);
  // NaN has no order against the limits, so saturation has to pick a value for it: the maximum,
  // the same as for a value above the range.
  emit(textOut, nan, ":");
  emit(textOut, "movsd ", max, "(%rip), %xmm0");
  emit(textOut, "jmp ", done);
  emit(textOut, inf, ":");
  emit(textOut, "movsd ", max, "(%rip), %xmm0");
  emit(textOut, "jmp ", done);
  emit(textOut, ninf, ":");
  emit(textOut, "movsd ", min, "(%rip), %xmm0");
  emit(textOut, done, ":");
}

void Codegen::emitBoundsCheck(int64_t length) {
  // One unsigned comparison: a negative index is out too. The failing side reports the
  // index, the length and the line.
  emit(textOut, "movq ", imm(length), ", %rdx");
  // Expects the index in %rax. Read as unsigned, -1 is the largest word and fails like any index
  // at or past the length; with length 0 even index 0 fails.
  emit(textOut, "cmpq %rdx, %rax");
  // The failing side is set up between the comparison and its jump, so it must not add
  // flag-changing instructions to the main path. The lambda fills only %rcx because %rdx still
  // holds the length.
  const std::string fail = emitColdFailure(
      Builtin::BoundsFail, [&] { emit(textOut, "movq %rax, %rcx"); }, "%r8");
  emit(textOut, "jae ", fail);
}

// Allocates the tuple first, then evaluates the elements from left to right and stores each in its
// own eight-byte word, the third at offset 16. The tuple pointer lives in a frame slot and is
// reloaded per element, since evaluating an element can overwrite registers.
void Codegen::genTupleLitHir(const HirTupleLit* literal) {
  const size_t n = literal->elements.size();
  emit(textOut, "movq $", std::to_string(n), ", %rcx");
  emitRuntimeCall(Builtin::TupleNew);
  const int32_t t = nextSlot++;
  emit(textOut, "movq %rax, ", slotOperand(t));
  for (size_t i = 0; i < n; ++i) {
    const HirExpr* element = literal->elements[i].get();
    genHirExpr(element);
    // Float elements are stored as raw bits, so they move to %rax unconverted and share the
    // integer store below.
    if (element->type.kind == TypeKind::Float) emit(textOut, "movq %xmm0, %rax");
    emit(textOut, "movq ", slotOperand(t), ", %r10");
    emit(textOut, "movq %rax, ", std::to_string(8 * i), "(%r10)");
  }
  emit(textOut, "movq ", slotOperand(t), ", %rax");
}

// ---- leaving the bounds check out ----

int64_t Codegen::loopBoundOf(const std::string& name) const {
  // The stored bound is exclusive, one above the largest value the variable takes in the loop
  // body; -1 stands for a name without a bound.
  auto it = loopBounds.find(name);
  return it == loopBounds.end() ? -1 : it->second;
}

namespace {

// Searching only binary, unary and cast nodes is enough for evalConstInt, which already gives up
// on operands other than literals, variables and binary expressions.
bool mentionsVariable(const HirExpr* expr) {
  if (expr == nullptr) return false;
  if (expr->kind == HirExprKind::Var) return true;
  if (expr->kind == HirExprKind::Binary) {
    const auto* b = static_cast<const HirBinary*>(expr);
    return mentionsVariable(b->lhs.get()) || mentionsVariable(b->rhs.get());
  }
  if (expr->kind == HirExprKind::Unary) return mentionsVariable(static_cast<const HirUnary*>(expr)->operand.get());
  if (expr->kind == HirExprKind::Cast) return mentionsVariable(static_cast<const HirCast*>(expr)->operand.get());
  return false;
}

}  // namespace

// Yields the largest value the expression can reach, not necessarily its exact value; a negative
// result means unknown. With i below 10, `i * 2 + 1` gives 9 * 2 + 1 = 19. This holds because sums
// and products of non-negative operands grow with them.
int64_t Codegen::evalConstInt(const HirExpr* expr) const {
  if (expr == nullptr) return -1;
  switch (expr->kind) {
    case HirExprKind::IntLit: return static_cast<const HirIntLit*>(expr)->value;
    case HirExprKind::Var: {
      const int64_t bound = loopBoundOf(static_cast<const HirVar*>(expr)->name);
      return bound < 0 ? -1 : bound - 1;
    }
    case HirExprKind::Binary: {
      const auto* b = static_cast<const HirBinary*>(expr);
      const int64_t l = evalConstInt(b->lhs.get());
      const int64_t r = evalConstInt(b->rhs.get());
      if (l < 0 || r < 0) return -1;
      int64_t v = 0;
      switch (b->op) {
        case BinaryOp::Add:
          // An upper bound that does not fit in 64 bits counts as unknown, which keeps the
          // run-time check in place.
          return __builtin_add_overflow(l, r, &v) ? -1 : v;
        case BinaryOp::Sub:
          // Only a difference of constants is known to stay at or above 0: with a
          // varying left side (i - 1 at i = 0) the result can be negative, and with a
          // varying right side the largest values bound nothing.
          if (mentionsVariable(b->lhs.get()) || mentionsVariable(b->rhs.get())) return -1;
          // Both sides are non-negative here, so this cannot overflow. A negative difference, such
          // as 3 - 5, reads as unknown to the callers.
          return l - r;
        case BinaryOp::Mul:
          return __builtin_mul_overflow(l, r, &v) ? -1 : v;
        default:
          return -1;
      }
    }
    default:
      return -1;
  }
}

// Comparing the largest value with the length suffices because the accepted forms cannot go below
// 0. With i below 10, index `i + 1` reaches 10: in range for length 11, but not for length 10.
bool Codegen::isConstIndexInRange(const HirExpr* index, int64_t length) const {
  if (length <= 0) return false;
  const int64_t v = evalConstInt(index);
  return v >= 0 && v < length;
}

namespace {

// Variables are matched by name alone, so an inner declaration reusing the name looks the same;
// stmtWrites makes up for that by treating such a declaration as a write.
bool isVarNamed(const HirExpr* expr, const std::string& name) {
  return expr != nullptr && expr->kind == HirExprKind::Var && static_cast<const HirVar*>(expr)->name == name;
}

bool isPositiveIntLit(const HirExpr* expr) {
  return expr != nullptr && expr->kind == HirExprKind::IntLit && static_cast<const HirIntLit*>(expr)->value > 0;
}

// The loop step only increases `name`: ++v, v++, v += k or v = v + k (k a positive literal).
bool stepOnlyIncreases(const HirExpr* step, const std::string& name) {
  // Without a step the variable keeps its starting value, since countedLoopBound separately
  // rejects writes in the body.
  if (step == nullptr) return true;
  if (step->kind == HirExprKind::Unary) {
    const auto* u = static_cast<const HirUnary*>(step);
    return (u->op == UnaryOp::PreIncrement || u->op == UnaryOp::PostIncrement) && isVarNamed(u->operand.get(), name);
  }
  if (step->kind != HirExprKind::Assign) return false;
  const auto* a = static_cast<const HirAssign*>(step);
  if (!isVarNamed(a->target.get(), name)) return false;
  if (a->op == AssignOp::AddAssign) return isPositiveIntLit(a->value.get());
  if (a->op != AssignOp::Assign || a->value == nullptr || a->value->kind != HirExprKind::Binary) return false;
  const auto* b = static_cast<const HirBinary*>(a->value.get());
  if (b->op != BinaryOp::Add) return false;
  return (isVarNamed(b->lhs.get(), name) && isPositiveIntLit(b->rhs.get())) ||
         (isVarNamed(b->rhs.get(), name) && isPositiveIntLit(b->lhs.get()));
}

// Declared ahead because the helpers are mutually recursive: anyExprWrites and exprWrites call
// each other, as do blockWrites and stmtWrites.
bool exprWrites(const HirExpr* expr, const std::string& name);
bool stmtWrites(const HirStmt* stmt, const std::string& name);

template <typename Range>
bool anyExprWrites(const Range& exprs, const std::string& name) {
  for (const auto& e : exprs) {
    if (exprWrites(e.get(), name)) return true;
  }
  return false;
}

// Whether the expression may change the variable: an assignment to it, an increment or
// decrement of it, or its address escaping (a by-reference argument, an address-of call,
// a lambda or spawn that may capture it). Anything unrecognised counts as a write.
bool exprWrites(const HirExpr* expr, const std::string& name) {
  if (expr == nullptr) return false;
  switch (expr->kind) {
    case HirExprKind::IntLit: case HirExprKind::FloatLit: case HirExprKind::StringLit:
    case HirExprKind::CharLit: case HirExprKind::BoolLit: case HirExprKind::NullLit:
    case HirExprKind::Var: case HirExprKind::This:
      return false;
    case HirExprKind::Member: return exprWrites(static_cast<const HirMember*>(expr)->object.get(), name);
    case HirExprKind::Index: {
      const auto* i = static_cast<const HirIndex*>(expr);
      return exprWrites(i->object.get(), name) || exprWrites(i->index.get(), name);
    }
    case HirExprKind::ArrayLit: return anyExprWrites(static_cast<const HirArrayLit*>(expr)->elements, name);
    case HirExprKind::TupleLit: return anyExprWrites(static_cast<const HirTupleLit*>(expr)->elements, name);
    case HirExprKind::Call: {
      const auto* c = static_cast<const HirCall*>(expr);
      if (c->callKind == HirCallKind::AddrOf) return true;
      if (c->target != nullptr) {
        // A by-reference parameter may receive the variable itself.
        for (const auto& p : c->target->params) {
          // The arguments are not compared with the name: one by-reference parameter is enough to
          // reject the loop, even if it receives some other variable.
          if (p->isRef || p->isOut || p->isIn) return true;
        }
      }
      return anyExprWrites(c->args, name) || exprWrites(c->callee.get(), name);
    }
    case HirExprKind::Binary: {
      const auto* b = static_cast<const HirBinary*>(expr);
      return exprWrites(b->lhs.get(), name) || exprWrites(b->rhs.get(), name);
    }
    case HirExprKind::Unary: {
      const auto* u = static_cast<const HirUnary*>(expr);
      // Relies on the enumeration order: increments and decrements must sit at or after
      // PreIncrement. One placed before it would go unnoticed as a write.
      if (u->op >= UnaryOp::PreIncrement && isVarNamed(u->operand.get(), name)) return true;
      return exprWrites(u->operand.get(), name);
    }
    case HirExprKind::Assign: {
      const auto* a = static_cast<const HirAssign*>(expr);
      if (isVarNamed(a->target.get(), name)) return true;
      // A target such as `a[v]` only reads the variable, but its index may itself contain a write,
      // so the target is searched as well as the value.
      return exprWrites(a->target.get(), name) || exprWrites(a->value.get(), name);
    }
    case HirExprKind::Cast: return exprWrites(static_cast<const HirCast*>(expr)->operand.get(), name);
    case HirExprKind::New: return anyExprWrites(static_cast<const HirNew*>(expr)->args, name);
    case HirExprKind::CellTag: return exprWrites(static_cast<const HirCellTag*>(expr)->operand.get(), name);
    case HirExprKind::LoadAt: return exprWrites(static_cast<const HirLoadAt*>(expr)->base.get(), name);
    case HirExprKind::OptCtor: return exprWrites(static_cast<const HirOptCtor*>(expr)->value.get(), name);
    case HirExprKind::AwaitExpr: return exprWrites(static_cast<const HirAwaitExpr*>(expr)->operand.get(), name);
    default:
      return true;
  }
}

bool blockWrites(const HirBlock* block, const std::string& name) {
  if (block == nullptr) return false;
  for (const auto& s : block->stmts) {
    if (stmtWrites(s.get(), name)) return true;
  }
  return false;
}

bool stmtWrites(const HirStmt* stmt, const std::string& name) {
  if (stmt == nullptr) return false;
  switch (stmt->kind) {
    case HirStmtKind::Block: return blockWrites(static_cast<const HirBlock*>(stmt), name);
    case HirStmtKind::VarDecl: {
      const auto* d = static_cast<const HirVarDecl*>(stmt);
      // Bounds are looked up by name, so an inner variable with the same name would wrongly
      // inherit the loop's bound; redeclaring it therefore counts as a write.
      return d->name == name || exprWrites(d->init.get(), name);
    }
    case HirStmtKind::ExprStmt: return exprWrites(static_cast<const HirExprStmt*>(stmt)->expr.get(), name);
    case HirStmtKind::Return: return exprWrites(static_cast<const HirReturn*>(stmt)->value.get(), name);
    case HirStmtKind::If: {
      const auto* i = static_cast<const HirIf*>(stmt);
      // The else part is a general statement rather than a block, so a chained `else if` goes back
      // through stmtWrites.
      return exprWrites(i->cond.get(), name) || blockWrites(i->thenBlock.get(), name) ||
             stmtWrites(i->elseBlock.get(), name);
    }
    case HirStmtKind::While: {
      const auto* w = static_cast<const HirWhile*>(stmt);
      return exprWrites(w->cond.get(), name) || blockWrites(w->body.get(), name);
    }
    case HirStmtKind::DoWhile: {
      const auto* w = static_cast<const HirDoWhile*>(stmt);
      return exprWrites(w->cond.get(), name) || blockWrites(w->body.get(), name);
    }
    case HirStmtKind::For: {
      const auto* f = static_cast<const HirFor*>(stmt);
      return stmtWrites(f->init.get(), name) || exprWrites(f->cond.get(), name) ||
             exprWrites(f->step.get(), name) || blockWrites(f->body.get(), name);
    }
    case HirStmtKind::Break: case HirStmtKind::Continue: return false;
    case HirStmtKind::Panic: return exprWrites(static_cast<const HirPanic*>(stmt)->message.get(), name);
    case HirStmtKind::Assert: return exprWrites(static_cast<const HirAssert*>(stmt)->cond.get(), name);
    case HirStmtKind::Throw: return exprWrites(static_cast<const HirThrow*>(stmt)->value.get(), name);
    case HirStmtKind::Try: {
      const auto* t = static_cast<const HirTry*>(stmt);
      // The catch variable shadows like a declaration, so sharing the loop variable's name rules
      // the loop out too.
      return blockWrites(t->body.get(), name) || blockWrites(t->handler.get(), name) || t->catchName == name;
    }
    case HirStmtKind::Lock: {
      const auto* l = static_cast<const HirLock*>(stmt);
      return exprWrites(l->lockExpr.get(), name) || blockWrites(l->body.get(), name);
    }
    default:
      // A statement kind not listed above disables the bound, which costs a run-time check but
      // never drops a needed one.
      return true;
  }
}

}  // namespace

// Recognises a loop from a non-negative literal up to a literal limit, with a step that only
// increases and a body that leaves the variable alone. The bound holds only inside the body: `i <
// 10` with `i += 3` from 0 ends at 12. `name` may be set even on failure, so use the results only
// when this returns true.
bool Codegen::countedLoopBound(const HirFor* loop, std::string& name, int64_t& bound) const {
  if (loop == nullptr || !loop->init || !loop->cond) return false;
  if (loop->init->kind != HirStmtKind::VarDecl) return false;
  const auto* decl = static_cast<const HirVarDecl*>(loop->init.get());
  name = decl->name;
  if (loop->cond->kind != HirExprKind::Binary) return false;
  const auto* cond = static_cast<const HirBinary*>(loop->cond.get());
  if (cond->op != BinaryOp::Lt && cond->op != BinaryOp::Le) return false;
  if (!isVarNamed(cond->lhs.get(), decl->name)) return false;
  if (cond->rhs == nullptr || cond->rhs->kind != HirExprKind::IntLit) return false;
  const int64_t limit = static_cast<const HirIntLit*>(cond->rhs.get())->value;
  // The exclusive bound would be the limit plus one, which does not exist for the largest 64-bit
  // value.
  if (cond->op == BinaryOp::Le && limit == INT64_MAX) return false;
  const HirExpr* init = decl->init.get();
  // evalConstInt tracks only the largest value, so a start below 0 would let negative indexes pass
  // unnoticed. A start past the limit does no harm, as the body then never runs.
  if (init == nullptr || init->kind != HirExprKind::IntLit || static_cast<const HirIntLit*>(init)->value < 0) {
    return false;
  }
  if (!stepOnlyIncreases(loop->step.get(), decl->name)) return false;
  if (blockWrites(loop->body.get(), decl->name)) return false;
  // Both forms become exclusive: `i < 10` and `i <= 9` each give 10.
  bound = cond->op == BinaryOp::Lt ? limit : limit + 1;
  return true;
}

// Expects the object in %rax. Recording the target makes emitClassCastTables define the `.Lcast_`
// label used here, so the tables have to be written after the last cast check has been generated.
void Codegen::emitClassCastCheck(const std::string& targetKey, int32_t line) {
  classCastTargets.insert(targetKey);
  emit(textOut, "movq %rax, %rcx");
  emit(textOut, "leaq .Lcast_", sanitizeSymbol(targetKey), "(%rip), %rdx");
  emit(textOut, "movq ", imm(line), ", %r8");
  emitRuntimeCall(Builtin::ClassCastCheck);
}

void Codegen::emitClassCastTables() {
  if (classCastTargets.empty()) return;
  emit(dataOut, ".align 8");
  emit(dataOut, ".Lclass_names:");
  // Each entry pairs a vtable address with the class name's text, and a pair of zeros ends the
  // list. The list is written once and shared by the target tables, which point back to it.
  for (const ClassNameEntry& entry : classNameTable(*semantic)) {
    emit(dataOut, "  .quad ", vtableLabel(entry.key), ", ", internString(entry.text));
  }
  emit(dataOut, "  .quad 0, 0");
  for (const std::string& target : classCastTargets) {
    emit(dataOut, ".Lcast_", sanitizeSymbol(target), ":");
    emit(dataOut, "  .quad ", internString(classCastTargetText(*semantic, target)), ", .Lclass_names");
    // The number of accepted classes varies by target, so their vtable addresses come last in the
    // table, after its two fixed words, and a zero word marks the end.
    for (const std::string& key : semantic->classesHeldBy(target)) emit(dataOut, "  .quad ", vtableLabel(key));
    emit(dataOut, "  .quad 0");
  }
}

}  // namespace kvor
