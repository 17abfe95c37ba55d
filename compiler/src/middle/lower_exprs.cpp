// Expression lowering: the one entry for every expression kind, the one-to-one kinds
// (literals, names, members, operators, casts, object creation, tasks and lambdas), the
// conditional expression and calls with their call kinds.
#include <utility>

#include "foundation/check.h"
#include "middle/builtin_calls.h"
#include "middle/call_receivers.h"
#include "middle/cell_equality.h"
#include "middle/class_fields.h"
#include "middle/hir_build.h"
#include "middle/hir_lowering.h"
#include "middle/null_operands.h"
#include "middle/operand_order.h"
#include "middle/store_barriers.h"
#include "sema/semantic.h"
#include "sema/stdlib_table.h"

namespace kvor {

namespace {

// Whether an assignment finds its target before it evaluates the value: a property's
// setter takes its object first, and so does an atomic += or -=. Every other assignment
// evaluates the value first.
bool targetBeforeValue(const AssignExpr& assign) {
  const Expr* target = assign.target.get();
  // Plain `=` on an atomic field or variable keeps the value-first order; the atomic flag counts
  // just for a compound operator.
  const bool compound = assign.op != AssignOp::Assign;
  if (target->kind == ExprKind::Member) {
    const auto& m = static_cast<const MemberExpr&>(*target);
    const bool atomic = m.isAtomicField || (m.isModuleVar && m.moduleVar != nullptr && m.moduleVar->isAtomic);
    return m.setter != nullptr || (compound && atomic);
  }
  if (target->kind == ExprKind::Ident) {
    const auto& id = static_cast<const IdentExpr&>(*target);
    // A bare name can stand for a property too: its setter is in the annotation, its atomic flag
    // in the binding.
    return id.annotation().setter != nullptr || (compound && id.binding.isAtomic);
  }
  // Other targets, an indexed element for example, have the value evaluated before their own
  // operands.
  return false;
}

}  // namespace

// Classifies the target as a place and derives the barrier from that place and the type being
// stored. The callback lets the classifier recognise, by its name, a variable that is a
// by-reference parameter.
StoreBarrier::Value HirLowering::storeBarrierOf(const HirExpr& target, const Type& assignedType) const {
  const StoreTarget where =
      storeTargetOf(target, [this](const std::string& name) { return isByRefParamName(name); });
  // An assigned type of Unknown says nothing about the value, so the target's own type decides.
  return storeBarrierFor(where, assignedType.kind == TypeKind::Unknown ? target.type : assignedType);
}

// Builds a plain assignment with its barrier set. The barrier is worked out first because the
// target is moved into makeAssign; in the other order `*target` would dereference an emptied
// pointer. addElementArgument uses this for its copy back.
HirExprPtr HirLowering::makeStore(HirExprPtr target, HirExprPtr value, const Type& type) const {
  const StoreBarrier::Value barrier = storeBarrierOf(*target, type);
  auto store = makeAssign(std::move(target), std::move(value), type);
  store->barrier = barrier;
  return store;
}

// Lets callers fill a child node without testing for an absent operand: a missing expression
// becomes a null literal of the default type.
HirExprPtr HirLowering::lowerOrNull(const ExprPtr& expr) {
  if (!expr) return makeNullLit(Type());
  return lowerExpr(*expr);
}

// Expressions already in `out` stay as the leading operands and the lowered `exprs` follow them.
// Both groups go through one OperandOrder, so the evaluation order is settled across the whole
// list.
void HirLowering::lowerAllOrNull(std::vector<ExprPtr>& exprs, std::vector<HirExprPtr>& out) {
  OperandOrder order(*this);
  // The moves leave null entries in `out` until take() replaces the vector.
  for (auto& e : out) order.addLowered(std::move(e));
  for (auto& e : exprs) order.add(e);
  out = order.take();
}

// Returns the expression that yields the value. Statements it needs first, such as the wrapper of
// a ternary, are appended to currentList, so the caller must point currentList at the place where
// they are to run and use the result after them.
HirExprPtr HirLowering::lowerExpr(Expr& expr) {
  switch (expr.kind) {
    case ExprKind::IntLit:
    case ExprKind::FloatLit:
    case ExprKind::StringLit:
    case ExprKind::CharLit:
    case ExprKind::BoolLit:
      return lowerValue(expr);
    case ExprKind::NullLit:
      return makeNullLit(expr.type);
    case ExprKind::Ident:
      return lowerIdent(static_cast<IdentExpr&>(expr));
    case ExprKind::Member:
      return lowerMember(static_cast<MemberExpr&>(expr));
    case ExprKind::OptMember:
      return lowerOptMember(static_cast<OptMemberExpr&>(expr));
    case ExprKind::Index: {
      auto& e = static_cast<IndexExpr&>(expr);
      auto out = std::make_unique<HirIndex>();
      out->type = e.type;
      // The object is evaluated before the index; the operands come back in the order they were
      // added, hence 0 and 1 below.
      OperandOrder order(*this);
      order.add(e.object);
      if (e.index) {
        order.add(*e.index);
      } else {
        // A missing index reads element 0, so both operands exist when they are taken out.
        order.addLowered(makeIntLit(0, int64Type()));
      }
      std::vector<HirExprPtr> operands = order.take();
      out->object = std::move(operands[0]);
      out->index = std::move(operands[1]);
      return out;
    }
    case ExprKind::OptIndex:
      return lowerOptIndex(static_cast<OptIndexExpr&>(expr));
    case ExprKind::ArrayLit: {
      auto& e = static_cast<ArrayLitExpr&>(expr);
      auto out = std::make_unique<HirArrayLit>();
      out->type = e.type;
      lowerAllOrNull(e.elements, out->elements);
      // A struct element goes in as a copy unless storedValue finds that nobody else owns it;
      // otherwise the literal and the variable it came from would share one struct.
      for (auto& element : out->elements) element = storedValue(std::move(element));
      return out;
    }
    case ExprKind::TupleLit: {
      auto& e = static_cast<TupleLitExpr&>(expr);
      auto out = std::make_unique<HirTupleLit>();
      out->type = e.type;
      lowerAllOrNull(e.elements, out->elements);
      for (auto& element : out->elements) element = storedValue(std::move(element));
      return out;
    }
    case ExprKind::Call:
      return lowerCall(static_cast<CallExpr&>(expr));
    case ExprKind::Binary:
      return lowerBinary(static_cast<BinaryExpr&>(expr));
    case ExprKind::Unary: {
      auto& e = static_cast<UnaryExpr&>(expr);
      auto out = std::make_unique<HirUnary>();
      out->type = e.type;
      out->op = e.op;
      out->operand = lowerOrNull(e.operand);
      return out;
    }
    case ExprKind::Assign: {
      auto& e = static_cast<AssignExpr&>(expr);
      auto out = std::make_unique<HirAssign>();
      out->type = e.type;
      out->op = e.op;
      OperandOrder order(*this);
      // A missing target counts as value-first, and a null literal takes its place below.
      const bool objectFirst = e.target && targetBeforeValue(e);
      if (!objectFirst) order.add(e.value);
      if (e.target) {
        order.addPlace(*e.target);
      } else {
        order.addLowered(makeNullLit(Type()));
      }
      if (objectFirst) order.add(e.value);
      std::vector<HirExprPtr> operands = order.take();
      // The positions follow the order of adding: for `a[i] = v` the value is operand 0 and the
      // target operand 1; for a property with a setter it is the other way round.
      out->value = std::move(operands[objectFirst ? 1 : 0]);
      out->target = std::move(operands[objectFirst ? 0 : 1]);
      // Reads the target from the node, as the operand vector's entry has been moved out by now.
      out->barrier = storeBarrierOf(*out->target, out->type);
      return out;
    }
    case ExprKind::Ternary:
      return lowerTernary(static_cast<TernaryExpr&>(expr));
    case ExprKind::Cast: {
      auto& e = static_cast<CastExpr&>(expr);
      auto out = std::make_unique<HirCast>();
      out->type = e.type;
      out->targetType = e.targetType;
      out->operand = lowerOrNull(e.operand);
      out->checksClass = e.checksClass;
      out->line = e.line;
      return out;
    }
    case ExprKind::New:
      return lowerNew(static_cast<NewExpr&>(expr));
    case ExprKind::This: {
      // At depth 0 `this` is the receiver of the function being lowered.
      if (lambdaDepth < 1) {
        auto out = std::make_unique<HirThis>();
        out->type = expr.type;
        return out;
      }
      // A lambda receives `this` as a captured variable of that name.
      return makeVar("this", expr.type);
    }
    case ExprKind::Match: {
      HirExprPtr out = lowerMatch(static_cast<MatchExpr&>(expr));
      // lowerMatch may give no expression; the caller still needs a node, so a null literal is
      // returned.
      return out ? std::move(out) : HirExprPtr(makeNullLit(Type()));
    }
    case ExprKind::OptCtor: {
      auto& e = static_cast<OptCtorExpr&>(expr);
      // A constructor without a value, such as None, passes a null payload. A struct payload is
      // copied so that the new cell does not share it.
      return makeOptCtor(e.ctorName, e.value ? storedValue(lowerExpr(*e.value)) : nullptr, e.type);
    }
    case ExprKind::Try:
      return lowerTry(static_cast<TryExpr&>(expr));
    case ExprKind::Coalesce:
      return lowerCoalesce(static_cast<CoalesceExpr&>(expr));
    case ExprKind::Spawn:
      return lowerSpawnExpr(static_cast<SpawnExpr&>(expr));
    case ExprKind::Await: {
      auto& e = static_cast<AwaitExpr&>(expr);
      auto out = std::make_unique<HirAwaitExpr>();
      out->type = e.type;
      out->operand = lowerOrNull(e.operand);
      return out;
    }
    case ExprKind::Lambda:
      return lowerLambda(static_cast<LambdaExpr&>(expr));
    default:
      KVOR_UNREACHABLE("expression kind without a lowering");
  }
}

// Handles the five literal kinds that lowerExpr groups together. They add no statements to
// currentList.
HirExprPtr HirLowering::lowerValue(Expr& expr) {
  switch (expr.kind) {
    case ExprKind::IntLit: {
      auto& e = static_cast<IntLitExpr&>(expr);
      auto out = makeIntLit(e.value, e.type);
      // Set by hand, since makeIntLit receives just the value and the type.
      out->isUnsigned = e.isUnsigned;
      return out;
    }
    case ExprKind::FloatLit:
      return makeFloatLit(static_cast<FloatLitExpr&>(expr).value, expr.type);
    case ExprKind::StringLit: {
      auto out = std::make_unique<HirStringLit>();
      out->type = expr.type;
      out->value = static_cast<StringLitExpr&>(expr).value;
      return out;
    }
    case ExprKind::CharLit: {
      auto out = std::make_unique<HirCharLit>();
      out->type = expr.type;
      out->value = static_cast<CharLitExpr&>(expr).value;
      return out;
    }
    case ExprKind::BoolLit:
      return makeBoolLit(static_cast<BoolLitExpr&>(expr).value, expr.type);
    default:
      KVOR_UNREACHABLE("lowerValue called on an expression that is no literal");
  }
}

// Builds a variable node from what the name was bound to. A bare name can also be a field or a
// property, so the binding and the member annotation both contribute.
HirExprPtr HirLowering::lowerIdent(IdentExpr& expr) {
  auto out = makeVar(expr.name, expr.type);
  const VarBinding& b = expr.binding;
  out->isGlobal = b.kind == BindingKind::Global;
  out->symbol = b.symbol();
  out->isField = expr.isField;
  const IdentMemberAnnotation& annotation = expr.annotation();
  // The extra annotation is created just for a name that has one of these three values.
  if (annotation.fieldAux != 0 || annotation.getter != nullptr || annotation.setter != nullptr) {
    HirVarAnnotation& rare = out->annotate();
    rare.fieldAux = annotation.fieldAux;
    rare.getter = annotation.getter;
    rare.setter = annotation.setter;
  }
  // A binding of kind Field is a field of the current object, and its index fills both the offset
  // and the field index. A name flagged isField under another binding takes its offset from the
  // annotation and is not marked isThisField.
  if (b.kind == BindingKind::Field) {
    out->isThisField = true;
    out->fieldOffset = static_cast<int64_t>(b.index);
    out->fieldIndex = b.index;
  } else if (expr.isField) {
    out->fieldOffset = annotation.fieldOffset;
  }
  out->isAtomic = b.isAtomic;
  out->auxFlag = b.auxFlag;
  out->isProperty = expr.isProperty;
  return out;
}

// Lowers the object, then copies the flags that say which form of access this is. A flag added to
// MemberExpr has to be copied here as well, or the HIR node will not carry it.
HirExprPtr HirLowering::lowerMember(MemberExpr& expr) {
  auto out = std::make_unique<HirMember>();
  out->type = expr.type;
  if (expr.object) {
    out->object = lowerExpr(*expr.object);
  } else {
    // No object means a member of the current class: the object becomes `this`, typed by the
    // enclosing function's class, or by an empty class name outside a function.
    auto self = std::make_unique<HirThis>();
    self->type = Type::makeClass(currentFunction ? currentFunction->className : std::string());
    out->object = std::move(self);
  }
  out->member = expr.member;
  out->fieldIndex = expr.fieldIndex;
  out->hasFieldOffset = expr.hasFieldOffset;
  // An array length is no stored field. The offset -1 makes collectionElementOf reject it as part
  // of a place, since that walk accepts members with an offset of 0 or more.
  out->fieldOffset = expr.isArrayLength ? -1 : expr.fieldOffset;
  out->isArrayLength = expr.isArrayLength;
  out->arrayLength = expr.isArrayLength ? expr.constValue : 0;
  out->isListLength = expr.isListLength;
  out->isMapLength = expr.isMapLength;
  out->isModuleVar = expr.isModuleVar;
  out->moduleVar = expr.moduleVar;
  out->isModuleMember = expr.isModuleMember;
  out->isVariantValue = expr.isVariantValue;
  out->className = expr.className;
  out->variantIndex = expr.variantIndex;
  out->isProperty = expr.isProperty;
  out->propertyType = expr.propertyType;
  out->getter = expr.getter;
  out->setter = expr.setter;
  out->isAtomicField = expr.isAtomicField;
  out->isTaskWait = expr.isTaskWait;
  out->isTaskCancelled = expr.isTaskCancelled;
  out->isResultOk = expr.isResultOk;
  out->isResultErr = expr.isResultErr;
  out->isResultValue = expr.isResultValue;
  out->isResultError = expr.isResultError;
  out->isOptionSome = expr.isOptionSome;
  out->isOptionNone = expr.isOptionNone;
  out->isOptionValue = expr.isOptionValue;
  out->isEnumConst = expr.isEnumConst;
  out->constValue = expr.constValue;
  out->isPayloadVariant = expr.isPayloadVariant;
  return out;
}

// && and || keep short-circuiting when the right operand needs statements: those run
// only when the left operand does not decide the result. Every other operator evaluates
// its left operand, then its right one.
HirExprPtr HirLowering::lowerBinary(BinaryExpr& expr) {
  const bool logical = expr.op == BinaryOp::LogicalAnd || expr.op == BinaryOp::LogicalOr;
  HirExprPtr lhs;
  HirExprPtr rhs;
  if (logical) {
    // The left operand's statements go straight to currentList: they run whatever the result is.
    lhs = lowerOrNull(expr.lhs);
    std::vector<HirStmtPtr> scratch;
    // Collected aside, because whether the right operand needs statements is not known until it is
    // lowered.
    rhs = expr.rhs ? lowerInto(*expr.rhs, scratch) : makeNullLit(Type());
    // With no statements, control falls through to the common end and the operator itself
    // short-circuits. With statements, `a && b` becomes t = a; if (t) { statements; t = b; }, and
    // `a || b` the same with if (!t).
    if (!scratch.empty()) {
      const std::string t = newTemp();
      auto wrapper = std::make_unique<HirBlock>();
      // Unscoped, because t is read after the block by the expression returned below.
      wrapper->scoped = false;
      wrapper->stmts.push_back(makeTempDecl(t, expr.type, std::move(lhs)));
      auto test = std::make_unique<HirIf>();
      test->cond = expr.op == BinaryOp::LogicalAnd ? HirExprPtr(makeVar(t, expr.type))
                                                   : HirExprPtr(makeNot(makeVar(t, expr.type), expr.type));
      test->thenBlock = std::make_unique<HirBlock>();
      for (auto& s : scratch) test->thenBlock->stmts.push_back(std::move(s));
      test->thenBlock->stmts.push_back(makeExprStmt(makeAssign(makeVar(t, expr.type), std::move(rhs), expr.type)));
      wrapper->stmts.push_back(std::move(test));
      currentList->push_back(std::move(wrapper));
      return makeVar(t, expr.type);
    }
  } else {
    OperandOrder order(*this);
    order.add(expr.lhs);
    order.add(expr.rhs);
    std::vector<HirExprPtr> operands = order.take();
    lhs = std::move(operands[0]);
    rhs = std::move(operands[1]);
  }
  // A comparison of cells is built from the semantic tables, so `semantic` must be set when
  // comparedCell() is 0 or more. A negative value marks an ordinary operator.
  if (expr.comparedCell() >= 0) {
    return makeCellComparison(*semantic, expr.comparedCell(), std::move(lhs), std::move(rhs), expr.line);
  }
  auto out = makeBinary(expr.op, std::move(lhs), std::move(rhs), expr.type);
  out->setEqualsMethod(expr.equalsMethod());
  out->setCompareMethod(expr.compareMethod());
  out->isStringOp = expr.isStringOp;
  return out;
}

// Turns the conditional into an `if` that assigns a temporary, so that a branch's statements run
// only when that branch is chosen. `c ? x : y` gives t = zero; if (c) t = x; else t = y; and the
// expression is t.
HirExprPtr HirLowering::lowerTernary(TernaryExpr& expr) {
  const Type t = expr.type;
  const std::string name = newTemp();
  auto wrapper = std::make_unique<HirBlock>();
  wrapper->scoped = false;
  auto* saved = currentList;
  currentList = &wrapper->stmts;
  // Declared at wrapper level, ahead of the test, so that both branches assign the same variable.
  wrapper->stmts.push_back(makeTempDecl(name, t, makeZeroValue(t)));
  auto test = std::make_unique<HirIf>();
  // Lowered while currentList is the wrapper's list: statements of the condition land before the
  // `if`, which is appended once the branches are done. A missing condition counts as false.
  test->cond = expr.cond ? lowerExpr(*expr.cond) : makeBoolLit(false, boolType());
  // Lowers one branch into a block of its own, with currentList pointing at that block, then
  // points it back at the wrapper.
  auto branch = [&](ExprPtr& value) {
    auto block = std::make_unique<HirBlock>();
    currentList = &block->stmts;
    HirExprPtr v = value ? lowerExpr(*value) : makeZeroValue(t);
    block->stmts.push_back(makeExprStmt(makeAssign(makeVar(name, t), std::move(v), t)));
    currentList = &wrapper->stmts;
    return block;
  };
  test->thenBlock = branch(expr.thenExpr);
  test->elseBlock = branch(expr.elseExpr);
  wrapper->stmts.push_back(std::move(test));
  // Restored before the push, or the wrapper would be appended to its own statement list.
  currentList = saved;
  currentList->push_back(std::move(wrapper));
  return makeVar(name, t);
}

// Appends values for the parameters the call left out: with 3 parameters and 1 written argument it
// adds those at positions 1 and 2. A parameter without a default gets the zero value of its type.
// Operands are positional, so this has to come after addCallArguments and before take().
void HirLowering::completeDefaults(const FunctionDecl* target, size_t written, OperandOrder& order) {
  if (!target || written >= target->params.size()) return;
  for (size_t i = written; i < target->params.size(); ++i) {
    const Param* p = target->params[i].get();
    if (!p) continue;
    std::vector<HirStmtPtr> statements;
    // The default is lowered for each call that omits it, and its statements travel with the value
    // so that they can be placed in operand order.
    HirExprPtr value = p->defaultValue ? lowerInto(*p->defaultValue, statements) : makeZeroValue(p->type);
    // The operand carries the parameter's type, which may differ from that of the default
    // expression.
    value->type = p->type;
    order.addLowered(std::move(value), statements);
  }
}

// Gathers the arguments in the same steps as lowerCall: written arguments, defaults, take(), and
// the copy backs last.
HirExprPtr HirLowering::lowerNew(NewExpr& expr) {
  auto out = std::make_unique<HirNew>();
  out->type = expr.type;
  out->className = expr.className;
  out->ctorDecl = expr.ctorDecl;
  out->isChannel = expr.isChannel;
  out->isList = expr.isListNew;
  out->isArray = expr.isArray;
  out->arraySize = expr.arraySize;
  out->channelCapacity = expr.channelCapacity;
  // One non-empty name is enough to mark the whole argument list as named.
  for (const auto& n : expr.argNames) out->hasNamedArgs = out->hasNamedArgs || !n.empty();
  OperandOrder order(*this);
  std::vector<HirStmtPtr> copyBacks;
  // Named arguments pair with the parameters by name, where the generators read them.
  addCallArguments(out->hasNamedArgs ? nullptr : expr.ctorDecl, expr.args, order, copyBacks);
  completeDefaults(expr.ctorDecl, expr.args.size(), order);
  out->args = order.take();
  // With copy backs pending, the new object goes into a temporary, the elements are stored back,
  // and the temporary is returned; without them the node is returned as it is.
  return withCopyBacks(std::move(out), copyBacks);
}

HirExprPtr HirLowering::lowerSpawnExpr(SpawnExpr& expr) {
  auto out = std::make_unique<HirSpawnExpr>();
  out->type = expr.type;
  // The element type of the task is what its body returns; a task without one has a void body.
  const Type result = expr.type.elem ? *expr.type.elem : voidType();
  out->body = expr.body ? lowerTaskBody(*expr.body, result) : std::make_unique<HirBlock>();
  out->captures = expr.captures;
  return out;
}

// The body is lowered with lambdaDepth raised, which turns `this` inside it into a captured
// variable, both where it is written out and where it is the implied receiver of a method call.
HirExprPtr HirLowering::lowerLambda(LambdaExpr& expr) {
  auto out = std::make_unique<HirLambda>();
  out->type = expr.type;
  for (const auto& p : expr.params) out->params.push_back({p.name, p.type});
  out->returnType = expr.returnType;
  // A counter rather than a flag: when an inner lambda ends, the depth drops from 2 to 1 and the
  // rest of the outer body still counts as inside a lambda.
  ++lambdaDepth;
  out->body = expr.body ? lowerTaskBody(*expr.body, expr.returnType) : std::make_unique<HirBlock>();
  --lambdaDepth;
  out->captures = expr.captures;
  out->name = expr.name;
  return out;
}

// Gives a value that can be put in an element, a payload or a temporary without sharing a struct
// with its source. Values of other types pass unchanged, and so does everything when `semantic` is
// not set, because struct types cannot be recognised then.
HirExprPtr HirLowering::storedValue(HirExprPtr value) {
  if (!value || semantic == nullptr || !isStructClassType(*semantic, value->type)) return value;
  // A fresh object has no other holder yet.
  if (value->kind == HirExprKind::New) return value;
  if (value->kind == HirExprKind::Call) {
    // Constructions, copies and results of user functions (a returned struct is a copy
    // already) are owned by nobody else.
    const int32_t kind = static_cast<const HirCall&>(*value).callKind;
    if (kind == HirCallKind::StructCopy || kind == HirCallKind::User || kind == HirCallKind::ModuleCall) {
      return value;
    }
  }
  // What remains, such as a variable, a field or an element, still belongs to its source and gets
  // a copy.
  return makeStructCopy(std::move(value));
}

// print and println write each argument as soon as it is evaluated: where an argument
// needs statements, the arguments before it are written first, by a call of their own.
HirExprPtr HirLowering::lowerPrint(CallExpr& call) {
  auto start = [&]() {
    auto out = std::make_unique<HirCall>();
    out->type = call.type;
    out->callKind = HirCallKind::Print;
    return out;
  };
  auto out = start();
  for (auto& arg : call.args) {
    // A list per argument shows whether this one needs statements of its own.
    std::vector<HirStmtPtr> statements;
    HirExprPtr value = arg ? lowerInto(*arg, statements) : makeNullLit(Type());
    if (!statements.empty()) {
      // Nothing is flushed when no argument is waiting, so no empty print call is emitted.
      // Example: print(a, c ? x : y, b) emits print(a), then the ternary's wrapper, and returns a
      // call that prints the temporary and b.
      if (!out->args.empty()) {
        currentList->push_back(makeExprStmt(std::move(out)));
        out = start();
      }
      for (auto& s : statements) currentList->push_back(std::move(s));
    }
    out->args.push_back(std::move(value));
  }
  // The last group is returned, not emitted; it is for the caller to place it after the statements
  // already in currentList.
  return out;
}

// Works in fixed steps: special forms leave early, then receiver, written arguments and defaults
// are gathered as operands, and last the call kind picks the extra data the node needs.
HirExprPtr HirLowering::lowerCall(CallExpr& call) {
  if (call.callee && call.callee->kind == ExprKind::OptMember) return lowerOptMethodCall(call);

  if (call.isClosureCall) {
    auto out = std::make_unique<HirCall>();
    out->callKind = HirCallKind::Closure;
    out->type = call.type;
    OperandOrder order(*this);
    // The function value is evaluated before the arguments, so it goes in as operand 0 and is
    // taken back out of args below.
    order.add(call.callee);
    // A function value has no declaration to consult: no defaults are added, and whether an
    // argument is a struct is judged by its own type.
    const std::vector<const Expr*> evaluated = argumentsWithDefaults(nullptr, call.args);
    for (size_t i = 0; i < call.args.size(); ++i) {
      if (call.args[i] && copiesStructArgument(call.args[i]->type, evaluated, i)) {
        addStructArgumentCopy(*call.args[i], order);
      } else {
        order.add(call.args[i]);
      }
    }
    out->args = order.take();
    out->callee = std::move(out->args.front());
    out->args.erase(out->args.begin());
    // A function value never set (a field, a missing key) is null: calling it is a
    // run-time error at the call's line.
    if (out->callee && out->callee->kind != HirExprKind::Lambda) {
      // A lambda written at the call cannot be null and skips this guard.
      const std::string what = nullOperandText("chamada", out->callee->type);
      out->callee = makeNullGuard(std::move(out->callee), what, call.line);
    }
    return out;
  }
  if (call.isPrint) return lowerPrint(call);

  auto out = std::make_unique<HirCall>();
  out->type = call.type;
  out->target = call.target;
  out->hasConstValue = call.hasConstValue;
  out->constValue = call.constValue;
  // Filled by position: the order of these eight values has to match the declaration of
  // optionFlags.
  out->optionFlags = {call.isResultIsOk,    call.isResultIsErr, call.isResultUnwrap, call.isResultUnwrapErr,
                      call.isResultUnwrapOr, call.isOptionIsSome, call.isOptionIsNone, call.isOptionUnwrap};
  out->isOptionUnwrapOr = call.isOptionUnwrapOr;

  const bool instanceTarget = call.target && call.target->isMethod && !call.target->isStatic;
  // Three cases put an object in front of the arguments: builtins called on a value, instance
  // methods, and calls to the base class.
  const bool hasReceiver = isBuiltinReceiverCall(call) || instanceTarget || call.isBaseCall;

  // The receiver, when the call has one, is the first operand.
  OperandOrder order(*this);
  HirExprPtr receiver;
  if (hasReceiver) {
    if (call.callee && call.callee->kind == ExprKind::Member) {
      auto& m = static_cast<MemberExpr&>(*call.callee);
      if (m.object) {
        // An explicit object is added at once and `receiver` stays null, so the later step that
        // adds `receiver` does not add it twice.
        order.addReceiver(*m.object);
      } else {
        auto self = std::make_unique<HirThis>();
        self->type = Type::makeClass(currentFunction ? currentFunction->className : std::string());
        receiver = std::move(self);
      }
    } else if (instanceTarget && currentFunction && currentFunction->isMethod && !currentFunction->isStatic) {
      // A method of the same class named without `this.`: the receiver is `this`.
      Type self = Type::makeClass(currentFunction->className);
      // Inside a lambda the implied object is the captured `this`, as in lowerExpr.
      if (lambdaDepth < 1) {
        auto t = std::make_unique<HirThis>();
        t->type = self;
        receiver = std::move(t);
      } else {
        receiver = makeVar("this", self);
      }
    }
  }

  if (receiver) order.addLowered(std::move(receiver));
  std::vector<HirStmtPtr> copyBacks;
  // The receiver is already in the order, so the arguments follow it. Those that name collection
  // elements by reference leave their store-back statements in copyBacks.
  addCallArguments(call.target, call.args, order, copyBacks);
  completeDefaults(call.target, call.args.size(), order);
  out->args = order.take();

  out->callKind = hirCallKindOf(call);
  out->builtin = call.builtin;
  // Struct values are copied after take(), when positions are settled: in `xs.add(p)` args[0] is
  // the list and args[1], the struct p, is wrapped in a copy.
  switch (out->callKind) {
    case HirCallKind::ListAdd:
    case HirCallKind::MapPut:
    case HirCallKind::ChannelSend:
      // Receiver first; the key and the value are stored.
      for (size_t i = 1; i < out->args.size(); ++i) out->args[i] = storedValue(std::move(out->args[i]));
      break;
    default:
      break;
  }
  switch (out->callKind) {
    case HirCallKind::Runtime:
      out->symbol = builtinRow(call.builtin).runtimeSymbol;
      break;
    case HirCallKind::User:
      out->isBaseCall = call.isBaseCall && call.builtin == kNoBuiltin;
      break;
    case HirCallKind::Sync:
      out->syncOp = call.syncOp;
      break;
    case HirCallKind::VariantCtor: {
      // Every operand counts as a payload here, so the copying starts at 0, unlike the
      // receiver-first kinds above.
      for (auto& payload : out->args) payload = storedValue(std::move(payload));
      out->qualName = call.variantEnum;
      out->variantIndex = call.variantIndex;
      if (semantic) {
        auto it = semantic->enums.find(call.variantEnum);
        // The name is filled in when the enum is known and the index is in range, 0 to 2 for an
        // enum of 3 variants. Otherwise variantName keeps its default.
        if (it != semantic->enums.end() && it->second && call.variantIndex >= 0 &&
            static_cast<size_t>(call.variantIndex) < it->second->variants.size()) {
          out->variantName = it->second->variants[static_cast<size_t>(call.variantIndex)].name;
        }
      }
      break;
    }
    case HirCallKind::FromInt:
      out->qualName = call.fromIntEnum;
      break;
    case HirCallKind::Serialize:
      out->qualName = call.serializeType;
      break;
    default:
      break;
  }
  // Has to be last: it may move the call into currentList and hand back a temporary, or a null
  // literal for a void call.
  return withCopyBacks(std::move(out), copyBacks);
}

}  // namespace kvor
