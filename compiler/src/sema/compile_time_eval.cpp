// Compile-time evaluation of scalar code: expressions over named 64-bit words (integers
// of every width and signedness, bool, char, and `double`, held as its bits), fixed
// arrays of those as locals, the statements of such code (locals, assignments, element
// assignments, increments, if/else chains, for, while and do-while loops with break and
// continue, returns), casts between numbers, and calls of `compiletime` functions with a
// nesting limit; one evaluation takes at most a fixed number of steps, so that it always
// ends. Anything else is "not evaluable", never an error, and the evaluation records
// why it stopped, naming the construct. Every operation gives the word the generated code
// computes for its type (frontend/integer_policies.h, frontend/numeric_casts.h), overflow
// policies included; where the program would fail (a zero divisor, a checked overflow or
// cast, an index outside its array) the call is not evaluable and runs, and fails, at
// run time.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "foundation/check.h"
#include "frontend/integer_policies.h"
#include "frontend/numeric_casts.h"
#include "sema/checker.h"

namespace kvor {

namespace {

constexpr int32_t kMaxCallDepth = 64;

ConstValue known(int64_t v) { return ConstValue{v, true}; }

ConstValue fromPoliced(std::optional<int64_t> v) { return v ? known(*v) : ConstValue{}; }

bool isUnsignedType(const Type& type) { return type.kind == TypeKind::UInt; }

bool isIntegerType(const Type& type) { return type.kind == TypeKind::Int || type.kind == TypeKind::UInt; }

// A double the evaluator computes with: 64 bits under the default policy (a float of 32
// bits, or one under a policy, is left to run time).
bool isPlainDouble(const Type& type) {
  if (type.kind != TypeKind::Float) return false;
  const OverflowDecision decision = overflowDecision(type);
  return decision.bits == 64 && decision.action == OverflowAction::None;
}

// The types whose values the evaluator holds as one word.
bool isScalarType(const Type& type) {
  return isIntegerType(type) || type.kind == TypeKind::Bool || type.kind == TypeKind::Char || isPlainDouble(type);
}

double doubleOf(int64_t word) {
  double v = 0;
  std::memcpy(&v, &word, sizeof v);
  return v;
}

ConstValue knownDouble(double v) {
  int64_t word = 0;
  std::memcpy(&word, &v, sizeof word);
  return known(word);
}

// `a op b` of two doubles: the arithmetic and the comparisons; nothing for the others.
ConstValue doubleBinary(int32_t op, double a, double b) {
  switch (op) {
    case BinaryOp::Add: return knownDouble(a + b);
    case BinaryOp::Sub: return knownDouble(a - b);
    case BinaryOp::Mul: return knownDouble(a * b);
    case BinaryOp::Div: return knownDouble(a / b);
    case BinaryOp::Eq: return known(a == b);
    case BinaryOp::Ne: return known(a != b);
    case BinaryOp::Lt: return known(a < b);
    case BinaryOp::Le: return known(a <= b);
    case BinaryOp::Gt: return known(a > b);
    case BinaryOp::Ge: return known(a >= b);
    default: return {};
  }
}

// The word of a cast of `word`, a value of `from`, into `to`, as the generated code
// computes it; nothing where a checked target refuses it or the cast is not between
// numbers.
ConstValue castWord(int64_t word, const Type& from, const Type& to) {
  const bool fromInteger = isIntegerType(from) || from.kind == TypeKind::Bool || from.kind == TypeKind::Char;
  if (isIntegerType(to)) {
    if (isPlainDouble(from)) return fromPoliced(castFloatValue(doubleOf(word), to));
    if (fromInteger) return fromPoliced(castIntegerValue(word, from, to));
    return {};
  }
  if (isPlainDouble(to)) {
    if (isPlainDouble(from)) return known(word);
    if (fromInteger) {
      return knownDouble(floatCastReadsUnsignedWord(from) ? static_cast<double>(static_cast<uint64_t>(word))
                                                          : static_cast<double>(word));
    }
  }
  return {};
}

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
  if (left.kind == TypeKind::Float || right.kind == TypeKind::Float) {
    // The analysis converted an integer operand into the float already.
    if (!isPlainDouble(left) || !isPlainDouble(right)) return {};
    if (type.kind == TypeKind::Float && !isPlainDouble(type)) return {};
    return doubleBinary(op, doubleOf(a), doubleOf(b));
  }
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
  ConstStatements(const Checker& semantic, int32_t depth) : semantic_(semantic), depth_(depth) {}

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
          const Type type = var->type.kind != TypeKind::Unknown || var->init == nullptr ? var->type : var->init->type;
          if (type.kind == TypeKind::Array) {
            if (!arrayLocal(*var, type, env)) return Flow::Stop;
            continue;
          }
          if (!isScalarType(type)) return refuseLocal(var->name, type, stmt->line);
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
    std::map<std::string, std::vector<int64_t>> callerArrays = std::move(arrays_);
    arrays_.clear();
    ConstValue result;
    const Flow flow = block(fn->body.get(), env, result);
    arrays_ = std::move(callerArrays);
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
    case ExprKind::CharLit:
      return known(static_cast<const CharLitExpr*>(expr)->value);
    case ExprKind::FloatLit:
      if (!isPlainDouble(expr->type)) return refuseType(expr->type, expr->line);
      return knownDouble(static_cast<const FloatLitExpr*>(expr)->value);
    case ExprKind::Cast: {
      const auto* c = static_cast<const CastExpr*>(expr);
      const ConstValue v = evaluate(c->operand.get(), env);
      if (!v.known) return {};
      const ConstValue r = castWord(v.value, c->operand->type, expr->type);
      if (!r.known) {
        const bool numbers = isScalarType(expr->type) && isScalarType(c->operand->type) &&
                             expr->type.kind != TypeKind::Bool && expr->type.kind != TypeKind::Char;
        stop(expr->line, numbers ? "o cast 'checked' para '" + semantic_.typeText(expr->type) + "' na linha " +
                                       std::to_string(expr->line) + " falharia em tempo de execução: valor fora do intervalo"
                                 : "o cast de '" + semantic_.typeText(c->operand->type) + "' para '" + semantic_.typeText(expr->type) +
                                       "' na linha " + std::to_string(expr->line) +
                                       " não é avaliado em tempo de compilação");
      }
      return r;
    }
    case ExprKind::Index: {
      const auto* index = static_cast<const IndexExpr*>(expr);
      std::vector<int64_t>* elements = element(index, env);
      if (elements == nullptr) return {};
      return known((*elements)[static_cast<size_t>(elementIndex_)]);
    }
    case ExprKind::Ident: {
      auto it = env.find(static_cast<const IdentExpr*>(expr)->name);
      return it == env.end() ? constantGlobal(expr) : known(it->second);
    }
    case ExprKind::Member: return constantGlobal(expr);
    case ExprKind::Call: {
      const auto* c = static_cast<const CallExpr*>(expr);
      if (!c->target || !c->target->isCompileTime) {
        const std::string name = calleeName(*c);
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
      for (const Type* side : std::initializer_list<const Type*>{&bin->lhs->type, &bin->rhs->type, &bin->type}) {
        if (side->kind == TypeKind::Float && !isPlainDouble(*side)) return refuseType(*side, expr->line);
      }
      if (bin->lhs->type.kind == TypeKind::Float && !floatOperator(bin->op)) {
        stop(expr->line, "a operação na linha " + std::to_string(expr->line) +
                             " não é avaliada em tempo de compilação sobre 'double'");
        return {};
      }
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
        case UnaryOp::Negate:
          if (un->type.kind == TypeKind::Float) {
            if (!isPlainDouble(un->type)) return refuseType(un->type, expr->line);
            return knownDouble(-doubleOf(v.value));
          }
          return fromPoliced(policedArithmetic(BinaryOp::Sub, 0, v.value, un->type));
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

  static bool floatOperator(int32_t op) {
    return op == BinaryOp::Add || op == BinaryOp::Sub || op == BinaryOp::Mul || op == BinaryOp::Div ||
           (op >= BinaryOp::Eq && op <= BinaryOp::Ge);
  }

  // The name a call is written with, for the reason it is not evaluated.
  static std::string calleeName(const CallExpr& call) {
    if (call.target != nullptr) return call.target->name;
    if (call.callee != nullptr && call.callee->kind == ExprKind::Ident) {
      return static_cast<const IdentExpr*>(call.callee.get())->name;
    }
    if (call.callee != nullptr && call.callee->kind == ExprKind::Member) {
      return static_cast<const MemberExpr*>(call.callee.get())->member;
    }
    return "?";
  }

  // A `const` global whose initialiser is a constant, read by its name (a body that is
  // not checked yet names it without a binding: the outermost scope has it) or as a
  // module's member.
  ConstValue constantGlobal(const Expr* expr) const {
    const VarDecl* constant = semantic_.constantGlobalOf(expr);
    if (constant == nullptr && expr->kind == ExprKind::Ident && !semantic_.scopes.empty()) {
      const auto& outermost = semantic_.scopes.front().variables;
      const auto entry = outermost.find(static_cast<const IdentExpr*>(expr)->name);
      if (entry != outermost.end() && entry->second.info.kind == BindingKind::Global && entry->second.isConst) {
        constant = static_cast<const VarDecl*>(entry->second.info.decl());
      }
    }
    const std::optional<int64_t> word = constant ? semantic_.constantGlobalWord(*constant) : std::nullopt;
    return word ? known(*word) : ConstValue{};
  }

  ConstValue refuseType(const Type& type, int32_t line) {
    stop(line, "um valor do tipo '" + semantic_.typeText(type) + "' na linha " + std::to_string(line) +
                   " não é avaliado em tempo de compilação");
    return {};
  }

  Flow refuseLocal(const std::string& name, const Type& type, int32_t line) {
    return stop(line, "a variável local '" + name + "' do tipo '" + semantic_.typeText(type) + "' na linha " +
                          std::to_string(line) + " não é avaliada em tempo de compilação");
  }

  // A local fixed array of scalars: its elements from the literal, the rest 0.
  bool arrayLocal(const VarDecl& var, const Type& type, std::map<std::string, int64_t>& env) {
    const Type elem = type.elem ? *type.elem : Type();
    if (type.count < 0 || !isScalarType(elem)) {
      refuseLocal(var.name, type, var.line);
      return false;
    }
    std::vector<int64_t> elements(static_cast<size_t>(type.count), 0);
    if (var.init != nullptr) {
      if (var.init->kind != ExprKind::ArrayLit) {
        stop(var.line, "o inicializador do array '" + var.name + "' na linha " + std::to_string(var.line) +
                           " não é avaliado em tempo de compilação");
        return false;
      }
      const auto& literal = static_cast<const ArrayLitExpr*>(var.init.get())->elements;
      if (literal.size() > elements.size()) {
        stop(var.line, "");
        return false;
      }
      for (size_t i = 0; i < literal.size(); ++i) {
        const ConstValue v = value(literal[i].get(), env);
        if (!v.known) return false;
        elements[i] = v.value;
      }
    }
    env.erase(var.name);
    arrays_[var.name] = std::move(elements);
    return true;
  }

  // The elements of the local array an index expression reads or writes, with the index in
  // `elementIndex_`; null where it is not one or the index lies outside the array.
  std::vector<int64_t>* element(const IndexExpr* index, const std::map<std::string, int64_t>& env) {
    if (index->object == nullptr || index->object->kind != ExprKind::Ident) {
      stop(index->line, "");
      return nullptr;
    }
    auto found = arrays_.find(static_cast<const IdentExpr*>(index->object.get())->name);
    if (found == arrays_.end()) {
      stop(index->line, "");
      return nullptr;
    }
    const ConstValue at = value(index->index.get(), env);
    if (!at.known) return nullptr;
    const bool unsignedIndex = index->index->type.kind == TypeKind::UInt;
    if ((!unsignedIndex && at.value < 0) || static_cast<uint64_t>(at.value) >= found->second.size()) {
      stop(index->line, "o índice na linha " + std::to_string(index->line) +
                            " falharia em tempo de execução: fora do array");
      return nullptr;
    }
    elementIndex_ = at.value;
    return &found->second;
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
        return bump(slot->second, up, u->operand->type, line);
      }
      if ((up || down) && u->operand && u->operand->kind == ExprKind::Index) {
        // An element of a local array: `found[1]++` as `found[1] += 1`.
        std::vector<int64_t>* elements = element(static_cast<const IndexExpr*>(u->operand.get()), env);
        if (elements == nullptr) return Flow::Stop;
        return bump((*elements)[static_cast<size_t>(elementIndex_)], up, u->operand->type, line);
      }
    }
    if (e == nullptr || e->kind != ExprKind::Assign) {
      return stop(line, "a instrução na linha " + std::to_string(line) + " não é avaliada em tempo de compilação");
    }
    const auto* assign = static_cast<const AssignExpr*>(e);
    if (!assign->target) return stop(line, "");
    int64_t* slot = nullptr;
    if (assign->target->kind == ExprKind::Ident) {
      auto found = env.find(static_cast<const IdentExpr*>(assign->target.get())->name);
      if (found != env.end()) slot = &found->second;
    } else if (assign->target->kind == ExprKind::Index) {
      std::vector<int64_t>* elements = element(static_cast<const IndexExpr*>(assign->target.get()), env);
      if (elements == nullptr) return Flow::Stop;
      slot = &(*elements)[static_cast<size_t>(elementIndex_)];
    }
    if (slot == nullptr) return stop(line, "");
    const ConstValue v = value(assign->value.get(), env);
    if (!v.known) return Flow::Stop;
    if (assign->op == AssignOp::Assign) {
      *slot = v.value;
      return Flow::Normal;
    }
    const Type& type = assign->target->type;
    if ((type.kind == TypeKind::Float) != (assign->value->type.kind == TypeKind::Float)) {
      // A float into an integer computes in double and converts as a cast: left to run time.
      return stop(line, "a atribuição composta na linha " + std::to_string(line) +
                            " mistura inteiro e 'double' e não é avaliada em tempo de compilação");
    }
    const ConstValue r = binary(compoundBinaryOp(assign->op), *slot, v.value, type, type, type);
    if (!r.known) return stop(line, "");
    *slot = r.value;
    return Flow::Normal;
  }

  // An increment or a decrement of one word of `type`.
  Flow bump(int64_t& slot, bool up, const Type& type, int32_t line) {
    const ConstValue r = binary(up ? BinaryOp::Add : BinaryOp::Sub, slot, 1, type, type, type);
    if (!r.known) return stop(line, "");
    slot = r.value;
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

  const Checker& semantic_;
  int32_t depth_;
  int64_t steps_ = 0;
  std::string reason_;
  // The fixed-array locals of the call being evaluated, element words by name.
  std::map<std::string, std::vector<int64_t>> arrays_;
  int64_t elementIndex_ = 0;
};

}  // namespace

ConstValue Checker::evalConstExpr(const Expr* expr, const std::map<std::string, int64_t>& env, int32_t depth) const {
  ConstStatements statements(*this, depth);
  return statements.evaluate(expr, env);
}

ConstValue Checker::evalConstCall(const FunctionDecl* fn, const std::vector<int64_t>& args, int32_t depth) const {
  ConstStatements statements(*this, depth);
  return statements.call(fn, args, depth);
}

std::string Checker::constEvaluationFailure(const Expr* expr) const {
  ConstStatements statements(*this, 0);
  if (statements.value(expr, {}).known) return "";
  return statements.reason();
}

}  // namespace kvor
