// Compile-time evaluation of integer code: expressions over named 64-bit values, the
// statements of integer code (locals, assignments, increments, if/else chains, for,
// while and do-while loops with break and continue, returns), and calls of `compiletime`
// functions with a nesting limit; one evaluation takes at most a fixed number of steps,
// so that it always ends. Anything else is "not evaluable", never an error, and the
// evaluation records why it stopped. Every operation gives the word the generated code
// computes for its type (frontend/integer_policies.h), overflow policies included; where
// the program would fail (a zero divisor, a checked overflow) the call is not evaluable
// and runs, and fails, at run time.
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

namespace {

// What a statement did: ran to its end, returned (the value in the result slot), left or
// continued the innermost loop, or could not be evaluated.
enum class Flow { Normal, Return, Break, Continue, Stop };

// The statements of one compile-time evaluation. Every statement and every loop turn
// takes a step from one budget shared by the calls it makes, so that an evaluation always
// ends; where it stops, `reason` says why.
class ConstStatements {
 public:
  ConstStatements(const Semantic& semantic, int32_t depth) : semantic_(semantic), depth_(depth) {}

  Flow block(const BlockStmt* block, std::map<std::string, int64_t>& env, ConstValue& result) {
    if (block == nullptr) return stop(0, "");
    for (const auto& stmt : block->stmts) {
      const Flow flow = statement(stmt.get(), env, result);
      if (flow != Flow::Normal) return flow;
    }
    return Flow::Normal;
  }

  Flow statement(const Stmt* stmt, std::map<std::string, int64_t>& env, ConstValue& result) {
    if (stmt == nullptr) return Flow::Normal;
    if (!step(stmt->line)) return Flow::Stop;
    switch (stmt->kind) {
      case StmtKind::Block: return block(static_cast<const BlockStmt*>(stmt), env, result);
      case StmtKind::If: {
        const auto* ifs = static_cast<const IfStmt*>(stmt);
        const ConstValue cond = value(ifs->cond.get(), env);
        if (!cond.known) return stop(stmt->line, "");
        return statement(cond.value != 0 ? ifs->thenStmt.get() : ifs->elseStmt.get(), env, result);
      }
      case StmtKind::Return: {
        const auto* ret = static_cast<const ReturnStmt*>(stmt);
        result = ret->value ? value(ret->value.get(), env) : known(0);
        return result.known ? Flow::Return : stop(stmt->line, "");
      }
      case StmtKind::Break: return Flow::Break;
      case StmtKind::Continue: return Flow::Continue;
      case StmtKind::Expr: return expression(static_cast<const ExprStmt*>(stmt)->expr.get(), env, stmt->line);
      case StmtKind::VarDecl:
        for (const auto& var : static_cast<const StmtVarDecl*>(stmt)->decls) {
          if (var == nullptr) return stop(stmt->line, "");
          if (var->init == nullptr) {
            env[var->name] = 0;
            continue;
          }
          const ConstValue v = value(var->init.get(), env);
          if (!v.known) return stop(stmt->line, "");
          env[var->name] = v.value;
        }
        return Flow::Normal;
      case StmtKind::For: {
        const auto* loop = static_cast<const ForStmt*>(stmt);
        const Flow init = statement(loop->init.get(), env, result);
        if (init != Flow::Normal) return init;
        return repeat(loop->cond.get(), loop->body.get(), loop->step.get(), false, env, result, stmt->line);
      }
      case StmtKind::While: {
        const auto* loop = static_cast<const WhileStmt*>(stmt);
        return repeat(loop->cond.get(), loop->body.get(), nullptr, false, env, result, stmt->line);
      }
      case StmtKind::DoWhile: {
        const auto* loop = static_cast<const DoWhileStmt*>(stmt);
        return repeat(loop->cond.get(), loop->body.get(), nullptr, true, env, result, stmt->line);
      }
      default:
        return stop(stmt->line, "a instrução na linha " + std::to_string(stmt->line) +
                                    " não é avaliada em tempo de compilação");
    }
  }

  ConstValue call(const FunctionDecl* fn, const std::vector<int64_t>& args, int32_t depth) {
    if (fn == nullptr) return {};
    if (depth > kMaxCallDepth) {
      stop(fn->line, "mais de " + std::to_string(kMaxCallDepth) + " chamadas aninhadas");
      return {};
    }
    if (!fn->body) {
      stop(fn->line, "'" + fn->name + "' não tem corpo");
      return {};
    }
    std::map<std::string, int64_t> env;
    for (size_t i = 0; i < fn->params.size() && i < args.size(); ++i) env[fn->params[i]->name] = args[i];
    const int32_t saved = depth_;
    depth_ = depth;
    ConstValue result;
    const Flow flow = block(fn->body.get(), env, result);
    depth_ = saved;
    if (flow == Flow::Return) return result;
    if (flow != Flow::Stop) stop(fn->line, "'" + fn->name + "' termina sem 'return'");
    return {};
  }

  // The value of an integer expression over the bound names.
  ConstValue evaluate(const Expr* expr, const std::map<std::string, int64_t>& env) {
  if (!expr) return {};
  switch (expr->kind) {
    case ExprKind::IntLit:
      return known(static_cast<const IntLitExpr*>(expr)->value);
    case ExprKind::BoolLit:
      return known(static_cast<const BoolLitExpr*>(expr)->value ? 1 : 0);
    case ExprKind::Ident: {
      auto it = env.find(static_cast<const IdentExpr*>(expr)->name);
      return it == env.end() ? ConstValue{} : known(it->second);
    }
    case ExprKind::Call: {
      const auto* c = static_cast<const CallExpr*>(expr);
      if (!c->target || !c->target->isCompileTime) {
        const std::string name = c->target != nullptr ? c->target->name : std::string("?");
        stop(expr->line, "a chamada de '" + name + "' na linha " + std::to_string(expr->line) +
                             " não é de uma função 'compiletime'");
        return {};
      }
      std::vector<int64_t> values;
      for (const auto& arg : c->args) {
        ConstValue v = evaluate(arg.get(), env);
        if (!v.known) return {};
        values.push_back(v.value);
      }
      return call(c->target, values, depth_ + 1);
    }
    case ExprKind::Binary: {
      const auto* bin = static_cast<const BinaryExpr*>(expr);
      ConstValue left = evaluate(bin->lhs.get(), env);
      ConstValue right = evaluate(bin->rhs.get(), env);
      if (!left.known || !right.known) return {};
      const ConstValue r = binary(bin->op, left.value, right.value, bin->lhs->type, bin->rhs->type, bin->type);
      if (!r.known) {
        stop(expr->line, "a operação na linha " + std::to_string(expr->line) +
                             " falharia em tempo de execução: divisor zero ou overflow 'checked'");
      }
      return r;
    }
    case ExprKind::Unary: {
      const auto* un = static_cast<const UnaryExpr*>(expr);
      ConstValue v = evaluate(un->operand.get(), env);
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
      ConstValue cond = evaluate(t->cond.get(), env);
      if (!cond.known) return {};
      return evaluate(cond.value != 0 ? t->thenExpr.get() : t->elseExpr.get(), env);
    }
    default:
      return {};
  }
}

  // The value of an expression, with the reason recorded where it has none.
  ConstValue value(const Expr* expr, const std::map<std::string, int64_t>& env) {
    const ConstValue v = evaluate(expr, env);
    if (!v.known) stop(expr != nullptr ? expr->line : 0, "");
    return v;
  }

  // Why the evaluation stopped: the first reason given, empty when none was.
  const std::string& reason() const { return reason_; }

 private:
  static constexpr int64_t kMaxSteps = 1000000;

  bool step(int32_t line) {
    if (++steps_ <= kMaxSteps) return true;
    stop(line, "mais de " + std::to_string(kMaxSteps) + " passos (um laço que não termina?)");
    return false;
  }

  Flow stop(int32_t line, const std::string& why) {
    if (reason_.empty()) {
      reason_ = !why.empty() ? why
                             : "a expressão na linha " + std::to_string(line) +
                                   " não é avaliada em tempo de compilação";
    }
    return Flow::Stop;
  }

  // An assignment, an increment or a decrement of a bound local.
  Flow expression(const Expr* e, std::map<std::string, int64_t>& env, int32_t line) {
    if (e != nullptr && e->kind == ExprKind::Unary) {
      const auto* u = static_cast<const UnaryExpr*>(e);
      const bool up = u->op == UnaryOp::PreIncrement || u->op == UnaryOp::PostIncrement;
      const bool down = u->op == UnaryOp::PreDecrement || u->op == UnaryOp::PostDecrement;
      if ((up || down) && u->operand && u->operand->kind == ExprKind::Ident) {
        auto slot = env.find(static_cast<const IdentExpr*>(u->operand.get())->name);
        if (slot == env.end()) return stop(line, "");
        const Type& type = u->operand->type;
        const ConstValue r = binary(up ? BinaryOp::Add : BinaryOp::Sub, slot->second, 1, type, type, type);
        if (!r.known) return stop(line, "");
        slot->second = r.value;
        return Flow::Normal;
      }
    }
    if (e == nullptr || e->kind != ExprKind::Assign) {
      return stop(line, "a instrução na linha " + std::to_string(line) + " não é avaliada em tempo de compilação");
    }
    const auto* assign = static_cast<const AssignExpr*>(e);
    if (!assign->target || assign->target->kind != ExprKind::Ident) return stop(line, "");
    auto slot = env.find(static_cast<const IdentExpr*>(assign->target.get())->name);
    if (slot == env.end()) return stop(line, "");
    const ConstValue v = value(assign->value.get(), env);
    if (!v.known) return Flow::Stop;
    if (assign->op == AssignOp::Assign) {
      slot->second = v.value;
      return Flow::Normal;
    }
    const Type& type = assign->target->type;
    const ConstValue r = binary(compoundBinaryOp(assign->op), slot->second, v.value, type, type, type);
    if (!r.known) return stop(line, "");
    slot->second = r.value;
    return Flow::Normal;
  }

  Flow repeat(const Expr* cond, const Stmt* body, const Expr* after, bool bodyFirst, std::map<std::string, int64_t>& env,
              ConstValue& result, int32_t line) {
    for (bool first = true;; first = false) {
      if (!step(line)) return Flow::Stop;
      if (cond != nullptr && !(bodyFirst && first)) {
        const ConstValue c = value(cond, env);
        if (!c.known) return Flow::Stop;
        if (c.value == 0) return Flow::Normal;
      }
      const Flow flow = statement(body, env, result);
      if (flow == Flow::Break) return Flow::Normal;
      if (flow == Flow::Return || flow == Flow::Stop) return flow;
      if (after != nullptr && expression(after, env, line) != Flow::Normal) return Flow::Stop;
    }
  }

  const Semantic& semantic_;
  int32_t depth_;
  int64_t steps_ = 0;
  std::string reason_;
};

}  // namespace

bool Semantic::execConstBlock(const BlockStmt* block, std::map<std::string, int64_t>& env, ConstValue& result,
                              int32_t depth) const {
  ConstStatements statements(*this, depth);
  const Flow flow = statements.block(block, env, result);
  return flow == Flow::Normal || flow == Flow::Return;
}

ConstValue Semantic::evalConstExpr(const Expr* expr, const std::map<std::string, int64_t>& env, int32_t depth) const {
  ConstStatements statements(*this, depth);
  return statements.evaluate(expr, env);
}

ConstValue Semantic::evalConstCall(const FunctionDecl* fn, const std::vector<int64_t>& args, int32_t depth) const {
  ConstStatements statements(*this, depth);
  return statements.call(fn, args, depth);
}

std::string Semantic::constEvaluationFailure(const Expr* expr) const {
  ConstStatements statements(*this, 0);
  if (statements.value(expr, {}).known) return "";
  return statements.reason();
}

}  // namespace kvor
