// Binary and unary operators and casts of both generators (HIR and syntax tree): integer
// and float arithmetic, division and remainder with their power-of-two shortcuts and
// zero check, comparisons (signed, unsigned, float, string, tag and through derived
// functions), short-circuit logic, string concatenation, increments and decrements,
// integer-float conversions. The emitters are templates over the node classes, whose
// members have the same names in both trees.
//
// A left operand waits as an immediate, in %r10 or on the stack while the right one is
// computed; it waits in a register only when the right operand's code can neither call
// anything nor touch that register.
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/check.h"
#include "frontend/numeric_casts.h"
#include "middle/builtin_calls.h"
#include "middle/cell_equality.h"
#include "middle/hir_body_facts.h"
#include "middle/integer_comparisons.h"
#include "middle/operator_policies.h"
#include "x64/codegen.h"
#include "x64/table_calls.h"

namespace kvor {

namespace {

// The integer operand of a conversion to text (to_str of a value that prints
// through kvor_str_from_int or kvor_str_from_uint), or null.
const Expr* integerMadeText(const Expr* e) {
  if (e->kind != ExprKind::Call) return nullptr;
  const auto* call = static_cast<const CallExpr*>(e);
  if (hirCallKindOf(*call) != HirCallKind::ToStr || call->args.empty()) return nullptr;
  const int32_t k = call->args[0]->type.kind;
  return k == TypeKind::Int || k == TypeKind::UInt ? call->args[0].get() : nullptr;
}

int log2Exact(int64_t c) {
  int a = 0;
  while ((int64_t{1} << a) < c) ++a;
  return a;
}

bool intLiteral(const HirExpr* e, int64_t& value) {
  if (e->kind != HirExprKind::IntLit) return false;
  value = static_cast<const HirIntLit*>(e)->value;
  return true;
}

bool intLiteral(const Expr* e, int64_t& value) {
  if (e->kind != ExprKind::IntLit) return false;
  value = static_cast<const IntLitExpr*>(e)->value;
  return true;
}

// The variable an operand names (null for any other operand) and its atomic flag.
const std::string* namedVariable(const HirExpr* e, bool& atomic) {
  if (e->kind != HirExprKind::Var) return nullptr;
  atomic = static_cast<const HirVar*>(e)->isAtomic;
  return &static_cast<const HirVar*>(e)->name;
}

const std::string* namedVariable(const Expr* e, bool& atomic) {
  if (e->kind != ExprKind::Ident) return nullptr;
  atomic = static_cast<const IdentExpr*>(e)->binding.isAtomic;
  return &static_cast<const IdentExpr*>(e)->name;
}

bool isAtomicField(const HirExpr* e) {
  return e->kind == HirExprKind::Member && static_cast<const HirMember*>(e)->isAtomicField;
}

bool isAtomicField(const Expr* e) {
  return e->kind == ExprKind::Member && static_cast<const MemberExpr*>(e)->isAtomicField;
}

// The set instruction of each comparison's flags after cmpq, in Comparison order.
constexpr const char* kSetInstructions[] = {"sete",  "setne", "setl", "setg",  "setle",
                                            "setge", "setb",  "seta", "setbe", "setae"};

const char* setForOp(int32_t op, bool unsignedCompare) {
  return kSetInstructions[comparisonOf(op, unsignedCompare)];
}

std::string intInstruction(int32_t op, bool isUnsigned) {
  return integerInstructionOf(InstructionSet::X64, op, isUnsigned);
}

std::string floatInstruction(int32_t op) { return floatInstructionOf(InstructionSet::X64, op); }

}  // namespace

void Codegen::emitFloatCompare(int32_t op) {
  // An unordered pair (a NaN operand) sets ZF, PF and CF: only "above" conditions and
  // checks of PF keep every ordering false and `!=` true.
  switch (op) {
    case BinaryOp::Eq:
    case BinaryOp::Ne: {
      const bool eq = op == BinaryOp::Eq;
      emit(textOut, "comisd %xmm0, %xmm1");
      emit(textOut, eq ? "sete %al" : "setne %al");
      emit(textOut, eq ? "setnp %cl" : "setp %cl");
      emit(textOut, eq ? "andb %cl, %al" : "orb %cl, %al");
      break;
    }
    case BinaryOp::Lt:
    case BinaryOp::Le:
      emit(textOut, "comisd %xmm1, %xmm0");
      emit(textOut, op == BinaryOp::Lt ? "seta %al" : "setae %al");
      break;
    default:
      emit(textOut, "comisd %xmm0, %xmm1");
      emit(textOut, op == BinaryOp::Gt ? "seta %al" : "setae %al");
      break;
  }
  emit(textOut, "movzbl %al, %eax");
}

void Codegen::genHirBinary(const HirBinary* b) { emitBinary(b); }

void Codegen::genBinary(const BinaryExpr* b) { emitBinary(b); }

template <class Binary>
void Codegen::emitBinary(const Binary* b) {
  const int32_t op = b->op;
  const int32_t lt = b->lhs->type.kind;
  const int32_t rt = b->rhs->type.kind;
  const bool anyFloat = lt == TypeKind::Float || rt == TypeKind::Float;
  if (isComparisonOp(op)) return emitComparison(b);
  if (isLogicalOp(op)) return emitLogic(b);
  if (anyFloat) return emitFloatArithmetic(b);
  if (op == BinaryOp::Add && lt == TypeKind::String) return emitConcat(b);
  emitIntArithmetic(b);
}

// Float operands: left in %xmm1, right in %xmm0 afterwards.
template <class Node>
void Codegen::emitFloatOperands(const Node* lhs, const Node* rhs) {
  const int32_t lt = lhs->type.kind;
  const int32_t rt = rhs->type.kind;
  genValue(lhs);
  if (lt != TypeKind::Float) emit(textOut, "cvtsi2sdq %rax, %xmm0");
  if (!valueMayClobber(rhs)) {
    emit(textOut, "movsd %xmm0, %xmm1");
    genValue(rhs);
    if (rt != TypeKind::Float) emit(textOut, "cvtsi2sdq %rax, %xmm0");
  } else {
    emit(textOut, "subq $16, %rsp");
    emit(textOut, "movsd %xmm0, (%rsp)");
    genValue(rhs);
    if (rt != TypeKind::Float) emit(textOut, "cvtsi2sdq %rax, %xmm0");
    emit(textOut, "movsd (%rsp), %xmm1");
    emit(textOut, "addq $16, %rsp");
  }
}

// A runtime string function of both operands (left in %rcx, right in %rdx); the left
// value waits in a rooted slot while the right one is computed.
template <class Node>
void Codegen::emitStringOperandsCall(const Node* lhs, const Node* rhs, Builtin function) {
  const int32_t s = rootedTemp();
  genValue(lhs);
  emit(textOut, "movq %rax, ", frameSlotOperand(s));
  genValue(rhs);
  emit(textOut, "movq %rax, %rdx");
  emit(textOut, "movq ", frameSlotOperand(s), ", %rcx");
  emitTableCall(textOut, function, lastMarkedLine);
}

// Integer operands: left in %rax, right in `reg`.
template <class Node>
void Codegen::emitIntOperands(const Node* lhs, const Node* rhs, const std::string& reg) {
  int64_t literal = 0;
  if (intLiteral(rhs, literal)) {
    genValue(lhs);
    emit(textOut, "movq $", num(literal), ", ", reg);
    return;
  }
  if (r10Live == 0 && !valueMayClobber(rhs)) {
    genValue(lhs);
    emit(textOut, "movq %rax, %r10");
    r10Live = 1;
    genValue(rhs);
    r10Live = 0;
    emit(textOut, "movq %rax, ", reg);
    emit(textOut, "movq %r10, %rax");
    return;
  }
  genValue(lhs);
  emit(textOut, "subq $16, %rsp");
  emit(textOut, "movq %rax, 8(%rsp)");
  const int32_t saved = r10Live;
  r10Live = 0;
  genValue(rhs);
  r10Live = saved;
  emit(textOut, "movq %rax, ", reg);
  emit(textOut, "movq 8(%rsp), %rax");
  emit(textOut, "addq $16, %rsp");
}

template <class Binary>
void Codegen::emitFloatArithmetic(const Binary* b) {
  const int32_t op = b->op;
  emitFloatOperands(b->lhs.get(), b->rhs.get());
  if (op == BinaryOp::Mod) {
    // The remainder of a float division comes from the C library.
    emit(textOut, "movapd %xmm0, %xmm2");
    emit(textOut, "movapd %xmm1, %xmm0");
    emit(textOut, "movapd %xmm2, %xmm1");
    emitTableCall(textOut, Builtin::Fmod, lastMarkedLine);
  } else {
    emit(textOut, floatInstruction(op), " %xmm0, %xmm1");
    emit(textOut, "movsd %xmm1, %xmm0");
  }
  applyFloatOverflowPolicy(b->type);
}

// %rax holds the sign of a three-way comparison; the operator's test of it, as 0 or 1.
void Codegen::emitCellComparison(const BinaryExpr* b) {
  FunctionDecl* equality = cellEqualityFunction(*semantic, b->comparedCell());
  std::vector<const Expr*> arguments{b->lhs.get(), b->rhs.get()};
  IntLitExpr line;
  line.line = b->line;
  line.value = b->line;
  line.type = Type(TypeKind::Int, 64);
  if (equality->params.size() == 3) arguments.push_back(&line);
  genCallOf(equality, arguments);
  emitEqualityResult(b->op);
}

void Codegen::emitEqualityResult(int32_t op) {
  emit(textOut, "testq %rax, %rax");
  emit(textOut, op == BinaryOp::Eq ? "setne %al" : "sete %al");
  emit(textOut, "movzbl %al, %eax");
}

void Codegen::emitSignTest(int32_t op) {
  emit(textOut, "cmpq $0, %rax");
  emit(textOut, setForOp(op, false), " %al");
  emit(textOut, "movzbl %al, %eax");
}

template <class Binary>
void Codegen::emitComparison(const Binary* b) {
  const auto* lhs = b->lhs.get();
  const auto* rhs = b->rhs.get();
  const int32_t op = b->op;
  const int32_t lt = lhs->type.kind;
  const int32_t rt = rhs->type.kind;
  if (b->isStringOp || (lt == TypeKind::String && rt == TypeKind::String && op <= BinaryOp::Ne)) {
    emitStringOperandsCall(lhs, rhs, Builtin::StrEq);
    if (op == BinaryOp::Ne) emit(textOut, "xorq $1, %rax");
    return;
  }
  if constexpr (std::is_same_v<Binary, BinaryExpr>) {
    if (b->comparedCell() >= 0) return emitCellComparison(b);
  }
  if (b->equalsMethod() != nullptr) {
    genCallOf(b->equalsMethod(), std::vector<decltype(lhs)>{lhs, rhs});
    return emitEqualityResult(op);
  }
  if (b->compareMethod() != nullptr) {
    genCallOf(b->compareMethod(), std::vector<decltype(lhs)>{lhs, rhs});
    return emitSignTest(op);
  }
  if (comparesTags(lhs->type, rhs->type)) return emitTagComparison(b);
  if (lt == TypeKind::String || rt == TypeKind::String) {
    // Ordering of strings by their text.
    emitStringOperandsCall(lhs, rhs, Builtin::StrCmp);
    return emitSignTest(op);
  }
  if (lt == TypeKind::Float || rt == TypeKind::Float) {
    emitFloatOperands(lhs, rhs);
    return emitFloatCompare(op);
  }
  int64_t literal = 0;
  const IntegerComparisonPlan plan = integerComparisonPlan(op, lhs->type, rhs->type,
                                                           intLiteral(lhs, literal) && literal >= 0,
                                                           intLiteral(rhs, literal) && literal >= 0);
  emitIntOperands(lhs, rhs, "%rdx");
  std::string done;
  if (plan.mixedSigns) {
    // A negative word on either side: the signed operand is the smaller one.
    const std::string words = newLabel("cmp_words");
    done = newLabel("cmp_done");
    emit(textOut, "movq %rax, %rcx");
    emit(textOut, "orq %rdx, %rcx");
    emit(textOut, "jns ", words);
    emit(textOut, "movl $", plan.outcomeWhenMixed ? "1" : "0", ", %eax");
    emit(textOut, "jmp ", done);
    emit(textOut, words, ":");
  }
  emit(textOut, "cmpq %rdx, %rax");
  emit(textOut, kSetInstructions[plan.comparison], " %al");
  emit(textOut, "movzbl %al, %eax");
  if (plan.mixedSigns) emit(textOut, done, ":");
}

// Two Options, two Results or two values of an enum with payload variants compare by
// their tag words.
bool Codegen::comparesTags(const Type& lhs, const Type& rhs) const {
  if (lhs.kind == TypeKind::Option && rhs.kind == TypeKind::Option) return true;
  if (lhs.kind == TypeKind::Result && rhs.kind == TypeKind::Result) return true;
  if (lhs.kind != TypeKind::Enum || rhs.kind != TypeKind::Enum) return false;
  auto it = semantic->enums.find(lhs.name);
  return it != semantic->enums.end() && it->second->hasPayloadVariants;
}

template <class Binary>
void Codegen::emitTagComparison(const Binary* b) {
  // The left tag always waits on the stack: the right operand may allocate. A null
  // Option reads as None; another null cell is an error naming the comparison.
  const char* operation = b->op == BinaryOp::Eq ? "==" : "!=";
  genValue(b->lhs.get());
  emitCellTagLoad(b->lhs->type, operation);
  emit(textOut, "subq $16, %rsp");
  emit(textOut, "movq %rdx, 8(%rsp)");
  genValue(b->rhs.get());
  emitCellTagLoad(b->rhs->type, operation, 0, true);
  emit(textOut, "movq 8(%rsp), %rdx");
  emit(textOut, "addq $16, %rsp");
  emit(textOut, "cmpq %rdx, %rax");
  emit(textOut, b->op == BinaryOp::Eq ? "sete %al" : "setne %al");
  emit(textOut, "movzbl %al, %eax");
}

// Short-circuit && and ||: the right operand runs only when the left one does not
// decide; the result is 0 or 1.
template <class Binary>
void Codegen::emitLogic(const Binary* b) {
  const std::string end = newLabel("logic_end");
  genValue(b->lhs.get());
  emit(textOut, "testq %rax, %rax");
  if (b->op == BinaryOp::LogicalOr) {
    const std::string yes = newLabel("logic_true");
    emit(textOut, "jne ", yes);
    genValue(b->rhs.get());
    emit(textOut, "testq %rax, %rax");
    const std::string no = newLabel("logic_false");
    emit(textOut, "je ", no);
    emit(textOut, yes, ":");
    emit(textOut, "movq $1, %rax");
    emit(textOut, "jmp ", end);
    emit(textOut, no, ":");
  } else {
    const std::string skip = newLabel("logic_skip");
    emit(textOut, "je ", skip);
    genValue(b->rhs.get());
    emit(textOut, "testq %rax, %rax");
    emit(textOut, "je ", skip);
    emit(textOut, "movq $1, %rax");
    emit(textOut, "jmp ", end);
    emit(textOut, skip, ":");
  }
  emit(textOut, "xorl %eax, %eax");
  emit(textOut, end, ":");
}

// A string followed by any value.
template <class Binary>
void Codegen::emitConcat(const Binary* b) {
  const auto* rhs = b->rhs.get();
  const int32_t rt = rhs->type.kind;
  const int32_t s = rootedTemp();
  genValue(b->lhs.get());
  emit(textOut, "movq %rax, ", frameSlotOperand(s));
  // A non-string right operand is concatenated as its text; integers (also
  // those converted to text explicitly) are written straight after the left
  // operand, without a string of their own.
  const auto* number = rt == TypeKind::String ? integerMadeText(rhs) : nullptr;
  const int32_t rk = number ? number->type.kind : rt;
  genValue(number ? number : rhs);
  const bool integral = rk != TypeKind::String && rk != TypeKind::Float && rk != TypeKind::Bool &&
                        rk != TypeKind::Char;
  if (rt == TypeKind::Float) {
    emitTableCall(textOut, Builtin::TextOfFloat, lastMarkedLine);
  } else if (rt == TypeKind::Bool || rt == TypeKind::Char) {
    emit(textOut, "movq %rax, %rcx");
    emitTableCall(textOut, rt == TypeKind::Bool ? Builtin::TextOfBool : Builtin::TextOfChar, lastMarkedLine);
  }
  emit(textOut, "movq %rax, %rdx");
  emit(textOut, "movq ", frameSlotOperand(s), ", %rcx");
  emitRuntimeCall(!integral              ? Builtin::StrConcat
                  : rk == TypeKind::UInt ? Builtin::StrConcatUint
                                         : Builtin::StrConcatInt);
}

template <class Binary>
void Codegen::emitIntArithmetic(const Binary* b) {
  const auto* rhs = b->rhs.get();
  const int32_t op = b->op;
  const bool isUnsigned = b->lhs->type.kind == TypeKind::UInt;
  emitIntOperands(b->lhs.get(), rhs, "%rcx");
  switch (op) {
    case BinaryOp::Div:
    case BinaryOp::Mod: {
      int64_t c = 0;
      const bool literal = intLiteral(rhs, c);
      emitDivision(op == BinaryOp::Div, isUnsigned, literal, c, b->type);
      break;
    }
    case BinaryOp::Shl:
      if (shiftLeftPlan(b->type).limitsCount) {
        int64_t c = 0;
        const bool literal = intLiteral(rhs, c);
        emitPreparedShiftLeft(shiftLeftPlan(b->type), literal, c);
        break;
      }
      [[fallthrough]];
    case BinaryOp::Shr:
      emit(textOut, "movq %rcx, %rdx");
      emit(textOut, intInstruction(op, isUnsigned), " %cl, %rax");
      break;
    case BinaryOp::Add:
    case BinaryOp::Sub:
    case BinaryOp::Mul:
      emitPolicedArithmetic(op, "%rcx", b->type);
      return;
    default:
      emit(textOut, intInstruction(op, isUnsigned), " %rcx, %rax");
      break;
  }
  if (binaryOpTakesOverflowPolicy(op)) applyOverflowPolicy(b->type);
}

// %rax shifted left by %rcx into the value the overflow policy receives (see
// ShiftLeftPlan); `literal` says whether the count is the literal `c`. Uses %rdx and %r8.
void Codegen::emitPreparedShiftLeft(const ShiftLeftPlan& plan, bool literal, int64_t c) {
  if (plan.fullWidth) return emitFullWidthShiftLeft(plan);
  if (!literal || static_cast<uint64_t>(c) > static_cast<uint64_t>(plan.countLimit)) {
    emit(textOut, "movq $", num(plan.countLimit), ", %rdx");
    emit(textOut, "cmpq %rdx, %rcx");
    emit(textOut, "cmovaq %rdx, %rcx");
  }
  if (!plan.marksOverflow) {
    emit(textOut, "shlq %cl, %rax");
    return;
  }
  const std::string fits = newLabel("shl_fits");
  emit(textOut, "movq %rax, %rdx");
  emit(textOut, "shlq %cl, %rax");
  emit(textOut, "movq %rax, %r8");
  emit(textOut, "sarq %cl, %r8");
  emit(textOut, "cmpq %rdx, %r8");
  emit(textOut, "je ", fits);
  emit(textOut, "movq $", num(plan.overflowAbove), ", %rax");
  emit(textOut, "testq %rdx, %rdx");
  emit(textOut, "jns ", fits);
  emit(textOut, "movq $", num(plan.overflowBelow), ", %rax");
  emit(textOut, fits, ":");
}

// The 64-bit form: a count above 63 keeps nothing of %rax, so only 0 fits; otherwise
// shifting back must give %rax again. An overflow saturates or fails the check.
void Codegen::emitFullWidthShiftLeft(const ShiftLeftPlan& plan) {
  const std::string big = newLabel("shl_big");
  const std::string over = newLabel("shl_over");
  const std::string fits = newLabel("shl_fits");
  emit(textOut, "movq %rax, %rdx");
  emit(textOut, "cmpq $63, %rcx");
  emit(textOut, "ja ", big);
  emit(textOut, "shlq %cl, %rax");
  emit(textOut, "movq %rax, %r8");
  emit(textOut, plan.unsignedWords ? "shrq" : "sarq", " %cl, %r8");
  emit(textOut, "cmpq %rdx, %r8");
  emit(textOut, "je ", fits);
  emit(textOut, "jmp ", over);
  emit(textOut, big, ":");
  emit(textOut, "xorl %eax, %eax");
  emit(textOut, "testq %rdx, %rdx");
  emit(textOut, "je ", fits);
  emit(textOut, over, ":");
  if (plan.failsOnOverflow) {
    emit(textOut, "movq %rdx, %rax");
    emit(textOut, "movq %rcx, %r9");
    emitIntOverflowFailure("%r9", overflowOperationCode(OverflowOperation::ShiftLeft, plan.unsignedWords,
                                                        Type(plan.unsignedWords ? TypeKind::UInt : TypeKind::Int)));
  } else {
    emit(textOut, "movq $", num(plan.overflowAbove), ", %rax");
    if (!plan.unsignedWords) {
      emit(textOut, "testq %rdx, %rdx");
      emit(textOut, "jns ", fits);
      emit(textOut, "movq $", num(plan.overflowBelow), ", %rax");
    }
  }
  emit(textOut, fits, ":");
}

// %rax / %rcx (or the remainder) into %rax. A divisor that is a literal power of two
// becomes shifts and masks; `literal` says whether the divisor is the literal `c`.
void Codegen::emitDivision(bool isDiv, bool isUnsigned, bool literal, int64_t c, const Type& type) {
  if (!(literal && c >= 1 && (c & (c - 1)) == 0)) {
    // A zero divisor is reported by the runtime under every policy (the processor's
    // fault would end the program without a message).
    if (!(literal && c != 0)) emitDivideByZeroCheck();
    emitIntegerDivide(isUnsigned, !isDiv, type, !literal || c == -1);
    return;
  }
  const int a = log2Exact(c);
  if (isDiv && isUnsigned) {
    emit(textOut, "shrq $", num(a), ", %rax");
  } else if (isDiv) {
    if (c >= 2) {
      emit(textOut, "movq %rax, %rdx");
      emit(textOut, "sarq $63, %rdx");
      emit(textOut, "shrq $", num(64 - a), ", %rdx");
      emit(textOut, "addq %rdx, %rax");
      emit(textOut, "sarq $", num(a), ", %rax");
    }
  } else if (isUnsigned) {
    emit(textOut, "andq $", num(c - 1), ", %rax");
  } else if (c == 1) {
    emit(textOut, "xorl %eax, %eax");
  } else {
    emit(textOut, "movq %rax, %r10");
    emit(textOut, "movq %rax, %rdx");
    emit(textOut, "sarq $63, %rdx");
    emit(textOut, "shrq $", num(64 - a), ", %rdx");
    emit(textOut, "addq %rdx, %rax");
    emit(textOut, "sarq $", num(a), ", %rax");
    emit(textOut, "shlq $", num(a), ", %rax");
    emit(textOut, "subq %rax, %r10");
    emit(textOut, "movq %r10, %rax");
  }
}

void Codegen::genHirUnary(const HirUnary* u) { emitUnary(u); }

void Codegen::genUnary(const UnaryExpr* u) { emitUnary(u); }

template <class Unary>
void Codegen::emitUnary(const Unary* u) {
  const auto* operand = u->operand.get();
  switch (u->op) {
    case UnaryOp::Negate:
      genValue(operand);
      if (isFloatType(u->type)) {
        if (!isFloatType(operand->type)) emit(textOut, "cvtsi2sdq %rax, %xmm0");
        emit(textOut, "movabsq $-9223372036854775808, %rax");
        emit(textOut, "movq %rax, %xmm1");
        emit(textOut, "xorpd %xmm1, %xmm0");
      } else {
        emitPolicedNegate(u->type);
      }
      return;
    case UnaryOp::Not:
      genValue(operand);
      emit(textOut, "testq %rax, %rax");
      emit(textOut, "sete %al");
      emit(textOut, "movzbl %al, %eax");
      return;
    case UnaryOp::BitNot:
      genValue(operand);
      emit(textOut, "notq %rax");
      applyOverflowPolicy(complementPolicyType(u->type));
      return;
    case UnaryOp::PreIncrement:
    case UnaryOp::PreDecrement:
    case UnaryOp::PostIncrement:
    case UnaryOp::PostDecrement:
      break;
    default:
      KVOR_UNREACHABLE("unknown unary operator");
  }
  const bool increment = u->op == UnaryOp::PreIncrement || u->op == UnaryOp::PostIncrement;
  const bool prefix = u->op == UnaryOp::PreIncrement || u->op == UnaryOp::PreDecrement;
  bool locked = false;
  bool atomicName = false;
  if (namedVariable(operand, atomicName) != nullptr) {
    const CodegenVar* rec = localVarOf(operand);
    locked = atomicName || (rec != nullptr && (rec->isAtomic || rec->policy == MemoryPolicy::Shared));
    // A variable held in a register is changed in place.
    if (!locked && rec != nullptr && !rec->isGlobal && !rec->byRef && slotRegisters.count(rec->slot) > 0 &&
        !isFloatType(u->type)) {
      const std::string R = slotRegisters.at(rec->slot);
      const int32_t s = rootedTemp();
      emit(textOut, "movq ", R, ", %rax");
      emit(textOut, "movq %rax, ", frameSlotOperand(s));
      emitPolicedArithmetic(increment ? BinaryOp::Add : BinaryOp::Sub, "$1", u->type);
      emit(textOut, "movq %rax, ", R);
      if (!prefix) emit(textOut, "movq ", frameSlotOperand(s), ", %rax");
      return;
    }
  } else {
    locked = isAtomicField(operand);
  }
  if (locked) {
    genAddressOf(operand);
    emit(textOut, "subq $16, %rsp");
    emit(textOut, "movq %rax, 8(%rsp)");
    emit(textOut, increment ? "movq $1, %rax" : "movq $-1, %rax");
    emit(textOut, "movq 8(%rsp), %r8");
    emit(textOut, "lock xaddq %rax, (%r8)");
    if (prefix) emit(textOut, increment ? "addq $1, %rax" : "subq $1, %rax");
    emitDropStackTemps(16, {8});
    return;
  }
  if (isFloatType(u->type)) {
    const int32_t s = rootedTemp();
    genAddressOf(operand);
    emit(textOut, "movq %rax, %r10");
    emit(textOut, "movsd (%r10), %xmm0");
    emit(textOut, "movsd %xmm0, ", frameSlotOperand(s));
    emit(textOut, "movq $1, %rax");
    emit(textOut, "cvtsi2sdq %rax, %xmm1");
    emit(textOut, increment ? "addsd %xmm1, %xmm0" : "subsd %xmm1, %xmm0");
    emit(textOut, "movsd %xmm0, (%r10)");
    if (!prefix) emit(textOut, "movsd ", frameSlotOperand(s), ", %xmm0");
    return;
  }
  const int32_t s = prefix ? -1 : nextSlot++;
  genAddressOf(operand);
  emit(textOut, "movq %rax, %r10");
  emit(textOut, "movq (%r10), %rdx");
  if (!prefix) emit(textOut, "movq %rdx, ", frameSlotOperand(s));
  // The address waits in a slot while the overflow policy may call the runtime; a step
  // whose overflow the policy detects is taken after it.
  const bool detects = wideOverflowPlan(u->type).detects;
  if (!detects) emit(textOut, increment ? "addq $1, %rdx" : "subq $1, %rdx");
  emit(textOut, "movq %rdx, %rax");
  const int32_t w = nextSlot++;
  emit(textOut, "movq %r10, ", frameSlotOperand(w));
  if (detects) {
    emitPolicedArithmetic(increment ? BinaryOp::Add : BinaryOp::Sub, "$1", u->type);
  } else {
    applyOverflowPolicy(u->type);
  }
  emit(textOut, "movq ", frameSlotOperand(w), ", %r10");
  emit(textOut, "movq %rax, %rdx");
  emit(textOut, "movq %rdx, (%r10)");
  emit(textOut, prefix ? "movq %rdx, %rax" : "movq " + frameSlotOperand(s) + ", %rax");
}

void Codegen::genHirCast(const HirCast* c) { emitCast(c); }

void Codegen::genCast(const CastExpr* c) { emitCast(c); }

template <class Cast>
void Codegen::emitCast(const Cast* c) {
  genValue(c->operand.get());
  if (c->checksClass) emitClassCastCheck(c->type.name, c->line);
  const int32_t from = c->operand->type.kind;
  const int32_t to = c->targetType.kind;
  const bool fromInt = from == TypeKind::Int || from == TypeKind::UInt || from == TypeKind::Char ||
                       from == TypeKind::Bool;
  const bool toInt = to == TypeKind::Int || to == TypeKind::UInt || to == TypeKind::Char;
  if (fromInt && to == TypeKind::Float) {
    emitIntegerToFloat(c->operand->type);
  } else if (from == TypeKind::Float && toInt) {
    emitFloatToIntegerCast(c->targetType);
  } else if (fromInt && toInt) {
    emitIntegerCast(c->operand->type, c->targetType);
  }
}

void Codegen::emitDivideByZeroCheck() {
  emit(textOut, "testq %rcx, %rcx");
  emit(textOut, "je ", emitColdFailure(Builtin::DivideByZero, [] {}, "%rcx"));
}

void Codegen::emitIntegerDivide(bool isUnsigned, bool remainder, const Type& type, bool divisorMayBeMinusOne) {
  if (isUnsigned) {
    emit(textOut, "xorl %edx, %edx");
    emit(textOut, "divq %rcx");
    if (remainder) emit(textOut, "movq %rdx, %rax");
    return;
  }
  // A divisor of -1 negates (the smallest value stays itself unless a 64-bit policy
  // saturates or reports it) and leaves remainder 0, where idiv would fault on the
  // smallest value.
  const std::string divide = divisorMayBeMinusOne ? newLabel("idiv") : "";
  const std::string done = divisorMayBeMinusOne ? newLabel("idiv_done") : "";
  if (divisorMayBeMinusOne) {
    emit(textOut, "cmpq $-1, %rcx");
    emit(textOut, "jne ", divide);
    emit(textOut, remainder ? "xorl %eax, %eax" : "negq %rax");
    if (!remainder && isFullWidthInteger(type)) emitNegateOverflow(type);
    emit(textOut, "jmp ", done);
    emit(textOut, divide, ":");
  }
  emit(textOut, "cqto");
  emit(textOut, "idivq %rcx");
  if (remainder) emit(textOut, "movq %rdx, %rax");
  if (divisorMayBeMinusOne) emit(textOut, done, ":");
}

template void Codegen::emitStringOperandsCall(const HirExpr*, const HirExpr*, Builtin);
template void Codegen::emitStringOperandsCall(const Expr*, const Expr*, Builtin);

}  // namespace kvor
