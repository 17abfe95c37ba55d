// Compile-time evaluation of integer code: expressions over named 64-bit values, a small
// statement subset, and calls of `compiletime` functions with a nesting limit. Anything
// outside the subset is "not evaluable", never an error. Every operation gives the word
// the generated code computes for its type (frontend/integer_policies.h), overflow
// policies included; where the program would fail (a zero divisor, a checked overflow)
// the call is not evaluable and runs, and fails, at run time.
#include "foundation/check.h"
#include "frontend/integer_policies.h"
#include "sema/semantic.h"

namespace kvor {

namespace {

constexpr int32_t kMaxCallDepth = 64;

ConstValue known(int64_t v) { return ConstValue{v, true}; }

ConstValue fromPoliced(std::optional<int64_t> v) { return v ? known(*v) : ConstValue{}; }

bool isUnsignedType(const Type& type) { return type.kind == TypeKind::UInt; }

// The mathematical value of an integer word of `type`: a uint's word from 2^63 up lies
// above every signed value.
__int128 valueOfWord(int64_t word, const Type& type) {
  return isUnsignedType(type) ? static_cast<__int128>(static_cast<uint64_t>(word)) : static_cast<__int128>(word);
}

// A comparison of two integers compares their values, whichever side each signedness
// stands on, as the generated code does.
bool compareIntegerValues(int32_t op, int64_t a, const Type& left, int64_t b, const Type& right) {
  const __int128 x = valueOfWord(a, left);
  const __int128 y = valueOfWord(b, right);
  switch (op) {
    case BinaryOp::Eq: return x == y;
    case BinaryOp::Ne: return x != y;
    case BinaryOp::Lt: return x < y;
    case BinaryOp::Le: return x <= y;
    case BinaryOp::Gt: return x > y;
    case BinaryOp::Ge: return x >= y;
    default: KVOR_UNREACHABLE("not a comparison");
  }
}

// `a op b` as the generated code computes it for a result of `type` whose operands have
// the types `left` and `right`: the operator's overflow policy included, and not
// evaluable where the program would fail (a zero divisor, a checked overflow).
ConstValue binary(int32_t op, int64_t a, int64_t b, const Type& left, const Type& right, const Type& type) {
  if (op >= BinaryOp::Eq && op <= BinaryOp::Ge) return known(compareIntegerValues(op, a, left, b, right) ? 1 : 0);
  return fromPoliced(policedIntegerBinary(op, a, b, isUnsignedType(left), type));
}

}  // namespace

ConstValue Semantic::evalConstExpr(const Expr* expr, const std::map<std::string, int64_t>& env, int32_t depth) const {
  if (!expr) return {};
  switch (expr->kind) {
    case ExprKind::IntLit:
      return known(static_cast<const IntLitExpr*>(expr)->value);
    case ExprKind::Ident: {
      auto it = env.find(static_cast<const IdentExpr*>(expr)->name);
      return it == env.end() ? ConstValue{} : known(it->second);
    }
    case ExprKind::Call: {
      const auto* call = static_cast<const CallExpr*>(expr);
      if (!call->target || !call->target->isCompileTime) return {};
      std::vector<int64_t> values;
      for (const auto& arg : call->args) {
        ConstValue v = evalConstExpr(arg.get(), env, depth);
        if (!v.known) return {};
        values.push_back(v.value);
      }
      return evalConstCall(call->target, values, depth + 1);
    }
    case ExprKind::Binary: {
      const auto* bin = static_cast<const BinaryExpr*>(expr);
      ConstValue left = evalConstExpr(bin->lhs.get(), env, depth);
      ConstValue right = evalConstExpr(bin->rhs.get(), env, depth);
      if (!left.known || !right.known) return {};
      return binary(bin->op, left.value, right.value, bin->lhs->type, bin->rhs->type, bin->type);
    }
    case ExprKind::Unary: {
      const auto* un = static_cast<const UnaryExpr*>(expr);
      ConstValue v = evalConstExpr(un->operand.get(), env, depth);
      if (!v.known) return {};
      switch (un->op) {
        case UnaryOp::Negate: return fromPoliced(policedArithmetic(BinaryOp::Sub, 0, v.value, un->type));
        case UnaryOp::Not: return known(v.value == 0);
        case UnaryOp::BitNot: {
          const Type policed = complementPolicyType(un->type);
          return fromPoliced(narrowIntegerValue(~v.value, policed, policed.policy));
        }
        default: return {};
      }
    }
    case ExprKind::Ternary: {
      const auto* t = static_cast<const TernaryExpr*>(expr);
      ConstValue cond = evalConstExpr(t->cond.get(), env, depth);
      if (!cond.known) return {};
      return evalConstExpr(cond.value != 0 ? t->thenExpr.get() : t->elseExpr.get(), env, depth);
    }
    default:
      return {};
  }
}

// `result.known` set on return means a `return` was reached and holds its value.
bool Semantic::execConstBlock(const BlockStmt* block, std::map<std::string, int64_t>& env, ConstValue& result,
                              int32_t depth) const {
  if (!block) return false;
  auto returnValue = [&](const ReturnStmt* ret) {
    if (!ret->value) {
      result = known(0);
      return true;
    }
    ConstValue v = evalConstExpr(ret->value.get(), env, depth);
    if (!v.known) return false;
    result = v;
    return true;
  };
  for (const auto& stmt : block->stmts) {
    if (!stmt) return false;
    switch (stmt->kind) {
      case StmtKind::Block:
        if (!execConstBlock(static_cast<const BlockStmt*>(stmt.get()), env, result, depth)) return false;
        if (result.known) return true;
        break;
      case StmtKind::If: {
        const auto* ifs = static_cast<const IfStmt*>(stmt.get());
        ConstValue cond = evalConstExpr(ifs->cond.get(), env, depth);
        if (!cond.known) return false;
        const Stmt* branch = cond.value != 0 ? ifs->thenStmt.get() : ifs->elseStmt.get();
        if (!branch) break;
        if (branch->kind == StmtKind::Block) {
          if (!execConstBlock(static_cast<const BlockStmt*>(branch), env, result, depth)) return false;
          if (result.known) return true;
        } else if (branch->kind == StmtKind::Return) {
          return returnValue(static_cast<const ReturnStmt*>(branch));
        } else {
          return false;
        }
        break;
      }
      case StmtKind::Return:
        return returnValue(static_cast<const ReturnStmt*>(stmt.get()));
      case StmtKind::Expr: {
        const Expr* e = static_cast<const ExprStmt*>(stmt.get())->expr.get();
        if (!e || e->kind != ExprKind::Assign) return false;
        const auto* assign = static_cast<const AssignExpr*>(e);
        if (!assign->target || assign->target->kind != ExprKind::Ident) return false;
        auto slot = env.find(static_cast<const IdentExpr*>(assign->target.get())->name);
        if (slot == env.end()) return false;
        ConstValue v = evalConstExpr(assign->value.get(), env, depth);
        if (!v.known) return false;
        int64_t& target = slot->second;
        if (assign->op == AssignOp::Assign) {
          target = v.value;
        } else {
          const Type& type = assign->target->type;
          ConstValue r = binary(compoundBinaryOp(assign->op), target, v.value, type, type, type);
          if (!r.known) return false;
          target = r.value;
        }
        break;
      }
      case StmtKind::VarDecl:
        for (const auto& var : static_cast<const StmtVarDecl*>(stmt.get())->decls) {
          if (!var || !var->init) return false;
          ConstValue v = evalConstExpr(var->init.get(), env, depth);
          if (!v.known) return false;
          env[var->name] = v.value;
        }
        break;
      default:
        return false;
    }
  }
  return true;
}

ConstValue Semantic::evalConstCall(const FunctionDecl* fn, const std::vector<int64_t>& args, int32_t depth) const {
  if (!fn || depth > kMaxCallDepth || !fn->body) return {};
  std::map<std::string, int64_t> env;
  for (size_t i = 0; i < fn->params.size() && i < args.size(); ++i) env[fn->params[i]->name] = args[i];
  ConstValue result;
  if (!execConstBlock(fn->body.get(), env, result, depth)) return {};
  return result.known ? result : ConstValue{};
}

}  // namespace kvor
