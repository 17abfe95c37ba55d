/*
 * Makes HIR nodes one at a time: each maker allocates a node, moves the given child expressions
 * into it and copies the type. Fields a maker does not set keep the node's own defaults. The
 * runtime-call makers all end in the one that takes a symbol and a vector reference, and the
 * folded-literal makers reuse the plain literal ones. cloneAccessPath differs from the rest: it
 * reads an existing tree, leaves it as it was and builds a second one with its own child nodes.
 */
#include "middle/hir_build.h"

#include <utility>

#include "sema/stdlib_table.h"

namespace kvor {

std::unique_ptr<HirExprStmt> makeExprStmt(HirExprPtr expr) {
  auto s = std::make_unique<HirExprStmt>();
  s->expr = std::move(expr);
  return s;
}

std::unique_ptr<HirExprStmt> makeLineMark(int32_t line) {
  auto s = std::make_unique<HirExprStmt>();
  s->line = line;
  return s;
}

std::unique_ptr<HirBlock> makeBlock(HirStmtPtr stmt) {
  auto b = std::make_unique<HirBlock>();
  // A null statement gives an empty block, so the list never receives a null entry here.
  if (stmt) b->stmts.push_back(std::move(stmt));
  return b;
}

std::unique_ptr<HirCall> makeRuntimeCall(const std::string& symbol, std::vector<HirExprPtr>& args,
                                         const Type& type) {
  auto c = std::make_unique<HirCall>();
  c->callKind = HirCallKind::Runtime;
  c->symbol = symbol;
  c->type = type;
  for (auto& a : args) c->args.push_back(std::move(a));
  // The moves leave null pointers behind in the caller's vector; clearing it lets the caller fill
  // it again for the next call.
  args.clear();
  return c;
}

std::unique_ptr<HirCall> makeRuntimeCall(const std::string& symbol, std::vector<HirExprPtr>&& args,
                                         const Type& type) {
  // The named local selects the overload above that takes a plain reference. Passing
  // `std::move(args)` on instead would pick this same overload and recurse without end.
  std::vector<HirExprPtr> local = std::move(args);
  return makeRuntimeCall(symbol, local, type);
}

std::unique_ptr<HirCall> makeRuntimeCall(Builtin row, std::vector<HirExprPtr>& args, const Type& type) {
  // Only the symbol of the row is kept: unlike makeBuiltinCall, this leaves `builtin` at its
  // default.
  return makeRuntimeCall(runtimeSymbol(row), args, type);
}

std::unique_ptr<HirCall> makeBuiltinCall(Builtin builtin, std::vector<HirExprPtr>& args, const Type& type) {
  auto c = makeRuntimeCall(builtinRow(builtin).runtimeSymbol, args, type);
  // The call kind stays Runtime; `builtin` is added so that the row can still be told from the
  // node itself, not just from its symbol.
  c->builtin = builtin;
  return c;
}

std::unique_ptr<HirCall> makeStructCopy(HirExprPtr value) {
  auto c = std::make_unique<HirCall>();
  c->callKind = HirCallKind::StructCopy;
  // The type must be read before the move on the next line, after which `value` is null. For the
  // same reason `value` may not be null on entry.
  c->type = value->type;
  c->args.push_back(std::move(value));
  return c;
}

// `value` may be null for a variant that carries nothing; the dump then prints the bare variant
// name.
std::unique_ptr<HirOptCtor> makeOptCtor(const std::string& variant, HirExprPtr value, const Type& type) {
  auto o = std::make_unique<HirOptCtor>();
  o->ctorName = variant;
  o->value = std::move(value);
  o->type = type;
  return o;
}

std::unique_ptr<HirUnary> makeNot(HirExprPtr operand, const Type& type) {
  auto u = std::make_unique<HirUnary>();
  u->op = UnaryOp::Not;
  u->operand = std::move(operand);
  u->type = type;
  return u;
}

// `type` is the type of the result, which for a comparison is not that of its operands.
std::unique_ptr<HirBinary> makeBinary(int32_t op, HirExprPtr lhs, HirExprPtr rhs, const Type& type) {
  auto b = std::make_unique<HirBinary>();
  b->op = op;
  b->lhs = std::move(lhs);
  b->rhs = std::move(rhs);
  b->type = type;
  return b;
}

std::unique_ptr<HirAssign> makeAssign(HirExprPtr target, HirExprPtr value, const Type& type) {
  auto a = std::make_unique<HirAssign>();
  a->op = AssignOp::Assign;
  a->target = std::move(target);
  a->value = std::move(value);
  a->type = type;
  return a;
}

std::unique_ptr<HirVarDecl> makeTempDecl(const std::string& name, const Type& type, HirExprPtr init) {
  auto d = std::make_unique<HirVarDecl>();
  d->name = name;
  d->type = type;
  d->init = std::move(init);
  d->policy = MemoryPolicy::Stack;
  d->isAtomic = false;
  d->ctorArg = 0;
  d->isTempSlot = type.kind != TypeKind::Array;
  d->isSynthetic = true;
  return d;
}

std::unique_ptr<HirVarDecl> makeSourceTempDecl(const std::string& name, const Type& type, HirExprPtr init) {
  auto d = makeTempDecl(name, type, std::move(init));
  // The one difference from a lowering temporary, set afterwards so that both kinds of declaration
  // keep the same policy and slot flags.
  d->isSynthetic = false;
  return d;
}

std::unique_ptr<HirNullLit> makeNullLit(const Type& type) {
  auto n = std::make_unique<HirNullLit>();
  n->type = type;
  return n;
}

std::unique_ptr<HirBoolLit> makeBoolLit(bool value, const Type& type) {
  auto b = std::make_unique<HirBoolLit>();
  b->value = value;
  b->type = type;
  return b;
}

std::unique_ptr<HirFloatLit> makeFloatLit(double value, const Type& type) {
  auto f = std::make_unique<HirFloatLit>();
  f->value = value;
  f->type = type;
  return f;
}

std::unique_ptr<HirIntLit> makeIntLit(int64_t value, const Type& type) {
  auto i = std::make_unique<HirIntLit>();
  i->value = value;
  // The literal is marked signed even when `type` is a UInt; makeFoldedIntLit overrides the flag
  // after this call.
  i->isUnsigned = false;
  i->type = type;
  return i;
}

HirExprPtr makeZeroValue(const Type& type) {
  switch (type.kind) {
    case TypeKind::Int:
    case TypeKind::UInt:
    case TypeKind::Char:
      return makeIntLit(0, type);
    case TypeKind::Float:
      return makeFloatLit(0.0, type);
    case TypeKind::Bool:
      return makeBoolLit(false, type);
    // Kinds without a number, character or truth value, such as strings, classes and lists, start
    // as null.
    default:
      return makeNullLit(type);
  }
}

std::unique_ptr<HirVar> makeVar(const std::string& name, const Type& type) {
  auto v = std::make_unique<HirVar>();
  v->name = name;
  v->type = type;
  return v;
}

// Copies recursively, handing `copy` down, so the same choice holds at every depth. For `a.f[i]`,
// Places yields an element access over a field access over `a`, while Values stops at the
// outermost node and yields a null literal of the element's type. Operands follow the same rule: a
// literal inside a path is replaced by a null literal too, so callers should pass paths made of
// the kinds handled here.
HirExprPtr cloneAccessPath(const HirExpr& expr, AccessPathCopy copy) {
  switch (expr.kind) {
    case HirExprKind::Call: {
      const auto& c = static_cast<const HirCall&>(expr);
      auto n = std::make_unique<HirCall>();
      n->callKind = c.callKind;
      n->target = c.target;
      n->symbol = c.symbol;
      n->builtin = c.builtin;
      n->qualName = c.qualName;
      n->variantName = c.variantName;
      n->variantIndex = c.variantIndex;
      n->syncOp = c.syncOp;
      n->type = c.type;
      if (c.callee) n->callee = cloneAccessPath(*c.callee, copy);
      // Null arguments are kept as null, so that the others keep their positions. The target
      // declaration above is shared by both calls, while the callee and the arguments are cloned.
      for (const auto& a : c.args) n->args.push_back(a ? cloneAccessPath(*a, copy) : nullptr);
      return n;
    }
    case HirExprKind::LoadAt: {
      const auto& l = static_cast<const HirLoadAt&>(expr);
      auto n = std::make_unique<HirLoadAt>();
      if (l.base) n->base = cloneAccessPath(*l.base, copy);
      n->offset = l.offset;
      n->type = l.type;
      return n;
    }
    case HirExprKind::Var: {
      const auto& v = static_cast<const HirVar&>(expr);
      return makeVar(v.name, v.type);
    }
    case HirExprKind::Index: {
      // Leaving the switch leads to the null literal at the end, as for a kind that is not
      // handled.
      if (copy != AccessPathCopy::Places) break;
      const auto& x = static_cast<const HirIndex&>(expr);
      auto n = std::make_unique<HirIndex>();
      n->type = x.type;
      n->object = cloneAccessPath(*x.object, copy);
      n->index = cloneAccessPath(*x.index, copy);
      return n;
    }
    case HirExprKind::Member: {
      if (copy != AccessPathCopy::Places) break;
      const auto& m = static_cast<const HirMember&>(expr);
      auto n = std::make_unique<HirMember>();
      n->type = m.type;
      n->object = cloneAccessPath(*m.object, copy);
      n->member = m.member;
      n->fieldIndex = m.fieldIndex;
      n->hasFieldOffset = m.hasFieldOffset;
      n->fieldOffset = m.fieldOffset;
      n->className = m.className;
      n->isAtomicField = m.isAtomicField;
      return n;
    }
    default:
      break;
  }
  return makeNullLit(expr.type);
}

std::unique_ptr<HirIntLit> makeFoldedIntLit(int64_t value, bool isUnsigned, const Type& type) {
  auto i = makeIntLit(value, type);
  // Set after makeIntLit, which always clears it; a folded 5 with the flag set is dumped as `5u`.
  i->isUnsigned = isUnsigned;
  return i;
}

std::unique_ptr<HirFloatLit> makeFoldedFloatLit(double value, const Type& type) { return makeFloatLit(value, type); }

std::unique_ptr<HirBoolLit> makeFoldedBoolLit(bool value, const Type& type) { return makeBoolLit(value, type); }

}  // namespace kvor
