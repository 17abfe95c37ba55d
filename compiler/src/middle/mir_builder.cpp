/*
 * Walks the HIR of each function body and appends instructions to the current basic block.
 * Expression lowering returns an operand string, so nested expressions communicate through names
 * while their instructions are emitted along the way; statement lowering creates labels, branches
 * and blocks. One builder serves the whole program, and its function pointer, block index and
 * counters must be set before each body is lowered. Control flow relies on `block` closing an open
 * predecessor with a branch, so a construct branches explicitly where control goes elsewhere.
 */
#include <cstdio>
#include <iterator>
#include <utility>

#include "middle/mir.h"

namespace kvor {

namespace {

MirInst inst(int32_t op) {
  MirInst i;
  i.op = op;
  return i;
}

// Operands carry a leading '%', while the slot name of a Store does not.
std::string stripPercent(const std::string& s) { return !s.empty() && s[0] == '%' ? s.substr(1) : s; }

// How a call is named in the MIR text (the MIR columns of frontend/hir_call_kinds.def).
enum class MirCalleeForm { Target, Fixed, Symbol };
struct MirCalleeRow {
  MirCalleeForm form;
  const char* text;
};
// The table is indexed directly by call kind, so the entries of the .def file must follow the
// numbering, without gaps.
constexpr MirCalleeRow kMirCallees[] = {
#define KVOR_HIR_CALL(name, number, form, text, mirForm, mirText) {MirCalleeForm::mirForm, mirText},
#include "frontend/hir_call_kinds.def"
#undef KVOR_HIR_CALL
};

// A call kind outside the table is named after its target, as "Class.method" or the bare function
// name, and "call?" if there is no target. The Symbol form prefers the call's own symbol over the
// table text.
std::string mirCalleeName(const HirCall& c) {
  const bool known = c.callKind >= 0 && static_cast<size_t>(c.callKind) < std::size(kMirCallees);
  const MirCalleeRow row = known ? kMirCallees[c.callKind] : MirCalleeRow{MirCalleeForm::Target, ""};
  switch (row.form) {
    case MirCalleeForm::Fixed:
      return row.text;
    case MirCalleeForm::Symbol:
      return c.symbol.empty() ? std::string(row.text) : c.symbol;
    case MirCalleeForm::Target:
      break;
  }
  if (!c.target) return "call?";
  return c.target->className.empty() ? c.target->name : c.target->className + "." + c.target->name;
}

}  // namespace

bool isMirTerminator(int32_t op) { return op == MirOp::Ret || op == MirOp::Br || op == MirOp::CondBr; }

std::string MirBuilder::nextTempName() { return "%t" + std::to_string(tempCounter++); }

std::string MirBuilder::freshName(const std::string& prefix) { return prefix + std::to_string(labelCounter++); }

bool MirBuilder::currentTerminated() const {
  if (!fn || fn->blocks.empty()) return false;
  const MirBlock& b = fn->blocks[cur];
  return !b.insts.empty() && isMirTerminator(b.insts.back().op);
}

// The added branch makes fall-through explicit. After an explicit `branch(x)`, `block(x)` sees a
// terminated block and adds no second one.
void MirBuilder::block(const std::string& label) {
  if (fn->blocks.size() > cur && !currentTerminated()) branch(label);
  fn->blocks.push_back(MirBlock{label, {}});
  cur = fn->blocks.size() - 1;
}

void MirBuilder::emitOpaque(const std::string& text) {
  MirInst i = inst(MirOp::Opaque);
  i.text = text;
  emit(std::move(i));
}

void MirBuilder::emit(MirInst i) { current().insts.push_back(std::move(i)); }

void MirBuilder::branch(const std::string& label) {
  MirInst i = inst(MirOp::Br);
  i.a = label;
  emit(std::move(i));
}

void MirBuilder::condBranch(const std::string& cond, const std::string& ifTrue, const std::string& ifFalse) {
  MirInst i = inst(MirOp::CondBr);
  i.dst = cond;
  i.a = ifTrue;
  i.b = ifFalse;
  emit(std::move(i));
}

void MirBuilder::lowerLoopBody(const HirStmt* body, const std::string& breakLabel,
                               const std::string& continueLabel) {
  loops.emplace_back(breakLabel, continueLabel);
  lowerStmt(body);
  loops.pop_back();
}

void MirBuilder::store(const std::string& slot, const std::string& value) {
  MirInst i = inst(MirOp::Store);
  i.a = slot;
  i.dst = value;
  emit(std::move(i));
}

// Integer, char and bool literals become text without any instruction; float, string and null
// constants get a temporary. An empty result means there is no value.
std::string MirBuilder::lowerExpr(const HirExpr* e) {
  if (!e) return "";
  switch (e->kind) {
    case HirExprKind::IntLit:
      return std::to_string(static_cast<const HirIntLit*>(e)->value);
    case HirExprKind::FloatLit: {
      std::string t = nextTempName();
      // The largest finite double needs 309 digits before the point, so with sign, point and six
      // decimals it fits.
      char buf[512];
      std::snprintf(buf, sizeof buf, "%f", static_cast<const HirFloatLit*>(e)->value);
      MirInst i = inst(MirOp::FloatConst);
      i.dst = t;
      i.text = buf;
      emit(std::move(i));
      return t;
    }
    case HirExprKind::StringLit: {
      std::string t = nextTempName();
      MirInst i = inst(MirOp::StringConst);
      i.dst = t;
      i.text = "\"" + static_cast<const HirStringLit*>(e)->value + "\"";
      emit(std::move(i));
      return t;
    }
    case HirExprKind::CharLit:
      return std::to_string(static_cast<const HirCharLit*>(e)->value);
    case HirExprKind::BoolLit:
      return static_cast<const HirBoolLit*>(e)->value ? "1" : "0";
    case HirExprKind::NullLit: {
      std::string t = nextTempName();
      MirInst i = inst(MirOp::IntConst);
      i.dst = t;
      i.imm = 0;
      emit(std::move(i));
      return t;
    }
    case HirExprKind::Var: {
      const auto* v = static_cast<const HirVar*>(e);
      // A constant is replaced by its value, so its name does not appear in the MIR.
      if (v->isConst) return std::to_string(v->annotation().constValue);
      if (v->isGlobal && !v->symbol.empty()) return "g:" + v->symbol.str();
      return "%" + v->name;
    }
    case HirExprKind::Call:
      return lowerCall(*static_cast<const HirCall*>(e));
    case HirExprKind::Binary:
      return lowerBinary(*static_cast<const HirBinary*>(e));
    case HirExprKind::Unary: {
      const auto* u = static_cast<const HirUnary*>(e);
      std::string v = lowerExpr(u->operand.get());
      std::string t = nextTempName();
      MirInst i = inst(MirOp::Unary);
      i.dst = t;
      i.a = v;
      i.text = u->op == UnaryOp::Negate ? "-" : u->op == UnaryOp::Not ? "!" : "~";
      emit(std::move(i));
      return t;
    }
    case HirExprKind::Assign:
      return lowerAssign(*static_cast<const HirAssign*>(e));
    case HirExprKind::This: {
      std::string t = nextTempName();
      MirInst i = inst(MirOp::Copy);
      i.dst = t;
      i.a = "%this";
      emit(std::move(i));
      return t;
    }
    default:
      // The operands of such an expression are not lowered, so calls inside it leave no trace in
      // the dump.
      emitOpaque("expr kind " + std::to_string(e->kind));
      return "";
  }
}

std::string MirBuilder::lowerCall(const HirCall& c) {
  // A call with a known constant value vanishes, along with its arguments.
  if (c.hasConstValue) return std::to_string(c.constValue);
  MirInst i = inst(MirOp::Call);
  i.text = mirCalleeName(c);
  // The result name is taken before the arguments are lowered, so an outer call has the lower
  // number: `f(g())` at the start of a function gives `%t1 = call g()`, then `%t0 = call f(%t1)`.
  if (c.type.kind != TypeKind::Void && c.type.kind != TypeKind::Unknown) i.dst = nextTempName();
  for (const auto& a : c.args) i.args.push_back(lowerExpr(a.get()));
  std::string dst = i.dst;
  emit(std::move(i));
  return dst;
}

std::string MirBuilder::lowerBinary(const HirBinary& b) {
  // Short-circuit operators become control flow around one slot. The left value is stored first;
  // `&&` goes on to the right side when it is true, `||` when it is false, and the right value
  // then overwrites the slot. For `a && b` at the start of a function: `t0 = %a`, `br %a ? sc.rhs0
  // : sc.join1`, then `t0 = %b` in sc.rhs0 and `%t1 = %t0` in sc.join1.
  if (b.op == BinaryOp::LogicalAnd || b.op == BinaryOp::LogicalOr) {
    const std::string t = nextTempName();
    const std::string rhsLabel = freshName("sc.rhs");
    const std::string join = freshName("sc.join");
    const std::string l = lowerExpr(b.lhs.get());
    store(stripPercent(t), l);
    const bool isAnd = b.op == BinaryOp::LogicalAnd;
    condBranch(l, isAnd ? rhsLabel : join, isAnd ? join : rhsLabel);
    block(rhsLabel);
    const std::string r = lowerExpr(b.rhs.get());
    store(stripPercent(t), r);
    branch(join);
    block(join);
    const std::string u = nextTempName();
    MirInst copy = inst(MirOp::Copy);
    copy.dst = u;
    copy.a = t;
    emit(std::move(copy));
    return u;
  }
  const std::string l = lowerExpr(b.lhs.get());
  const std::string r = lowerExpr(b.rhs.get());
  const std::string t = nextTempName();
  // This range check needs the comparison operators to be contiguous in BinaryOp, from Eq to Ge.
  MirInst i = inst(b.op >= BinaryOp::Eq && b.op <= BinaryOp::Ge ? MirOp::Cmp : MirOp::BinOp);
  i.dst = t;
  i.a = l;
  i.b = r;
  i.text = binaryOpSpelling(b.op);  // && and || were lowered to branches above
  emit(std::move(i));
  return t;
}

std::string MirBuilder::lowerAssign(const HirAssign& a) {
  const HirExpr* target = a.target.get();
  // Only plain non-global variables are modelled as slots. For other targets the assigned value is
  // not lowered either.
  if (!target || target->kind != HirExprKind::Var || static_cast<const HirVar*>(target)->isGlobal) {
    emitOpaque("assign complexo");
    return "";
  }
  const std::string n = static_cast<const HirVar*>(target)->name;
  // The right side is lowered before the old value is read, so a change it makes to the variable
  // is seen. `x += 2` gives `%t0 = %x`, `%t1 = %t0 + 2`, `x = %t1`.
  const std::string v = lowerExpr(a.value.get());
  if (a.op == AssignOp::Assign) {
    store(n, v);
    // Returning the stored operand lets assignments nest: `a = b = 1` stores 1 in b and then in a.
    return v;
  }
  const std::string t1 = nextTempName();
  MirInst c = inst(MirOp::Copy);
  c.dst = t1;
  c.a = "%" + n;
  emit(std::move(c));
  const std::string t2 = nextTempName();
  MirInst op = inst(MirOp::BinOp);
  op.dst = t2;
  op.a = t1;
  op.b = v;
  op.text = a.op == AssignOp::AddAssign   ? "+"
            : a.op == AssignOp::SubAssign ? "-"
            : a.op == AssignOp::MulAssign ? "*"
            : a.op == AssignOp::DivAssign ? "/"
                                          : "%";
  emit(std::move(op));
  store(n, t2);
  return t2;
}

void MirBuilder::lowerStmt(const HirStmt* s) {
  if (!s) return;
  switch (s->kind) {
    case HirStmtKind::Block:
      for (const auto& x : static_cast<const HirBlock*>(s)->stmts) lowerStmt(x.get());
      return;
    case HirStmtKind::VarDecl: {
      const auto* d = static_cast<const HirVarDecl*>(s);
      // A declaration without an initializer leaves no instruction.
      if (!d->init) return;
      std::string v = lowerExpr(d->init.get());
      store(d->name, v);
      return;
    }
    case HirStmtKind::ExprStmt:
      lowerExpr(static_cast<const HirExprStmt*>(s)->expr.get());
      return;
    case HirStmtKind::Return: {
      const auto* r = static_cast<const HirReturn*>(s);
      MirInst ret = inst(MirOp::Ret);
      ret.dst = r->value ? lowerExpr(r->value.get()) : std::string();
      emit(std::move(ret));
      return;
    }
    case HirStmtKind::If: {
      const auto* f = static_cast<const HirIf*>(s);
      const std::string c = lowerExpr(f->cond.get());
      const std::string t = freshName("if.then");
      // The else label is drawn even when there is no else block, so label numbers may skip: such
      // an `if` can use if.then0 and if.end2.
      const std::string e = freshName("if.else");
      const std::string j = freshName("if.end");
      condBranch(c, t, f->elseBlock ? e : j);
      block(t);
      lowerStmt(f->thenBlock.get());
      // An arm that already ended, for instance with a return, must not get a second terminator.
      if (!currentTerminated()) branch(j);
      if (f->elseBlock) {
        block(e);
        lowerStmt(f->elseBlock.get());
        if (!currentTerminated()) branch(j);
      }
      block(j);
      return;
    }
    case HirStmtKind::While: {
      const auto* w = static_cast<const HirWhile*>(s);
      const std::string c = freshName("while.cond");
      const std::string body = freshName("while.body");
      const std::string x = freshName("while.end");
      branch(c);
      block(c);
      const std::string v = lowerExpr(w->cond.get());
      condBranch(v, body, x);
      block(body);
      // `continue` goes back to the condition, `break` to the block after the loop.
      lowerLoopBody(w->body.get(), x, c);
      branch(c);
      block(x);
      return;
    }
    case HirStmtKind::For: {
      const auto* f = static_cast<const HirFor*>(s);
      if (f->init) lowerStmt(f->init.get());
      const std::string c = freshName("for.cond");
      const std::string body = freshName("for.body");
      const std::string step = freshName("for.step");
      const std::string x = freshName("for.end");
      branch(c);
      block(c);
      // With no condition, `block(body)` adds the unconditional branch into the body.
      if (f->cond) {
        const std::string v = lowerExpr(f->cond.get());
        condBranch(v, body, x);
      }
      block(body);
      // `continue` targets the step block, not the condition, so the step expression still runs.
      lowerLoopBody(f->body.get(), x, step);
      block(step);
      if (f->step) lowerExpr(f->step.get());
      branch(c);
      block(x);
      return;
    }
    case HirStmtKind::Break:
      if (loops.empty()) return;
      branch(loops.back().first);
      // Statements may follow the break. They get a block of their own, which nothing branches to,
      // so that they do not land behind the terminator.
      block(freshName("after.br"));
      return;
    case HirStmtKind::Continue:
      if (loops.empty()) return;
      branch(loops.back().second);
      block(freshName("after.cont"));
      return;
    default:
      emitOpaque("stmt kind " + std::to_string(s->kind));
      return;
  }
}

std::vector<MirFunction> buildMir(const HirProgram& program) {
  std::vector<MirFunction> out;
  MirBuilder builder;
  for (const auto& hf : program.functions) {
    if (!hf.body) continue;
    out.emplace_back();
    MirFunction& mf = out.back();
    mf.name = hf.name;
    mf.returnType = hf.returnType;
    mf.hasReturnType = hf.hasReturnType;
    mf.params = hf.params;
    mf.isMethod = hf.isMethod;
    mf.className = hf.className;
    // Temporaries and labels are numbered per function, so their names are unique within one
    // function and repeat across functions.
    builder.tempCounter = 0;
    builder.labelCounter = 0;
    builder.fn = &mf;
    mf.blocks.push_back(MirBlock{"b0", {}});
    builder.cur = 0;
    builder.lowerStmt(hf.body.get());
    // A body that runs off its end gets a `ret` without a value, so the last block is terminated.
    if (!builder.currentTerminated()) {
      MirInst ret;
      ret.op = MirOp::Ret;
      builder.emit(std::move(ret));
    }
    // `mf` points into `out`, and the next emplace_back may move the elements, so the pointer must
    // not outlive this iteration.
    builder.fn = nullptr;
  }
  return out;
}

}  // namespace kvor
