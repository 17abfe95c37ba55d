// Lambda checking: parameter types from annotations, from the expected function type or
// inferred from how the body uses each parameter; the body's check with captures and the
// return-type collection.
#include <string>

#include "foundation/scoped_restore.h"
#include "sema/check_helpers.h"
#include "sema/checker.h"
#include "sema/lambda_check.h"

namespace kvor {

using namespace check;

// Settles a lambda's parameter types first, then checks its body as a function of its own and
// builds the resulting function type. checkLambda takes each parameter from its annotation or from
// the context, and inferUnannotatedParams fills those still Unknown by walking the body before any
// scope is opened for it. The walk runs from statements into expressions, passing each expression
// its parent, and gathers candidate types in one LambdaInference, which are then merged per
// parameter. Only after that are the parameters declared and the body checked, with the checker's
// per-function state swapped for the duration. warnCapturedAssignment later relies on the scope
// base recorded during that check.
struct LambdaInference;  // parameter-type inference state of one lambda
static Type lambdaOperandType(const Checker& c, const Expr* operand, const LambdaInference& inference);
static void collectParamRefs(const Checker& c, const Expr* expr, const LambdaInference& inference,
                             std::vector<size_t>& out);
static void inferParamsInExpr(Checker& c, const Expr* expr, const Expr* parent, LambdaInference& inference);
static void inferParamsInStmt(Checker& c, const Stmt* stmt, LambdaInference& inference);

// Inference state of one lambda check: parameters still without a type (name to
// position), names that do not refer to them at the current point of the walk, and the
// candidate types found per position.
struct LambdaInference {
  // Holds only the parameters that need inference, so a use of an annotated or context-typed
  // parameter is not a reference for refersToParam and collects nothing.
  std::map<std::string, size_t> index;
  // Filled with the parameter names of nested lambdas while their bodies are walked; an inner
  // parameter hides an outer one of the same name.
  std::set<std::string> shadowed;
  // Indexed by position in the whole parameter list, not by position among the untyped ones, so it
  // has to be sized to the full parameter count before the walk starts.
  std::vector<std::vector<Type>> candidates;

  bool refersToParam(const Expr* e) const {
    if (!e || e->kind != ExprKind::Ident) return false;
    const std::string& n = static_cast<const IdentExpr*>(e)->name;
    return !shadowed.count(n) && index.count(n);
  }
  // Callers may pass any expression: one that is not a bare reference to an untyped parameter is
  // ignored, and so is an Unknown type. The reference test also guarantees that the `at` below
  // finds the name.
  void addCandidate(const Expr* ident, const Type& t) {
    if (!refersToParam(ident) || t.kind == TypeKind::Unknown) return;
    candidates[index.at(static_cast<const IdentExpr*>(ident)->name)].push_back(t);
  }
};

namespace {

// Bitwise operators and shifts count as arithmetic here, while comparisons and logical operators
// do not. That decides where the int<32> default applies: `a + b` with both types missing gives
// int<32> to each, `a < b` gives nothing.
bool isArithmeticOp(int32_t op) {
  return op == BinaryOp::Add || op == BinaryOp::Sub || op == BinaryOp::Mul || op == BinaryOp::Div ||
         op == BinaryOp::Mod || op == BinaryOp::BitAnd || op == BinaryOp::BitOr || op == BinaryOp::BitXor ||
         op == BinaryOp::Shl || op == BinaryOp::Shr;
}

}  // namespace

// A shallow type guess made before the body is checked: only literals and plain names have an
// answer, and the default Type means no evidence. A compound operand such as `y * 2` therefore
// gives nothing.
static Type lambdaOperandType(const Checker& c, const Expr* operand, const LambdaInference& inf) {
  if (!operand) return Type();
  switch (operand->kind) {
    case ExprKind::IntLit: return intType(32);
    case ExprKind::FloatLit: return Type(TypeKind::Float, 32);
    case ExprKind::StringLit: return stringType();
    case ExprKind::CharLit: return charType();
    case ExprKind::BoolLit: return boolType();
    case ExprKind::Ident: {
      const std::string& n = static_cast<const IdentExpr*>(operand)->name;
      // A nested lambda's parameter must not be looked up, or an outer variable of the same name
      // would lend it its type.
      if (inf.shadowed.count(n)) return Type();
      Type t;
      if (c.lookupVar(n, nullptr, &t) && t.kind != TypeKind::Unknown) return t;
      return Type();
    }
    default: return Type();
  }
}

// Gathers the positions of the untyped parameters found anywhere in an operand, so that a numeric
// type on one side of an operator can reach parameters buried in the other. A parameter used twice
// appears twice, which is harmless because equal candidates merge. Casts and nested lambdas are
// not entered, so a parameter inside them takes nothing from the outer operator.
static void collectParamRefs(const Checker& c, const Expr* e, const LambdaInference& inf, std::vector<size_t>& out) {
  if (!e) return;
  switch (e->kind) {
    case ExprKind::Ident:
      if (inf.refersToParam(e)) out.push_back(inf.index.at(static_cast<const IdentExpr*>(e)->name));
      return;
    case ExprKind::Member: collectParamRefs(c, static_cast<const MemberExpr*>(e)->object.get(), inf, out); return;
    case ExprKind::OptMember: collectParamRefs(c, static_cast<const OptMemberExpr*>(e)->object.get(), inf, out); return;
    case ExprKind::Index: {
      auto* x = static_cast<const IndexExpr*>(e);
      collectParamRefs(c, x->object.get(), inf, out);
      collectParamRefs(c, x->index.get(), inf, out);
      return;
    }
    case ExprKind::Unary: collectParamRefs(c, static_cast<const UnaryExpr*>(e)->operand.get(), inf, out); return;
    case ExprKind::Call: {
      auto* x = static_cast<const CallExpr*>(e);
      collectParamRefs(c, x->callee.get(), inf, out);
      for (auto& a : x->args) collectParamRefs(c, a.get(), inf, out);
      return;
    }
    case ExprKind::Binary: {
      auto* x = static_cast<const BinaryExpr*>(e);
      collectParamRefs(c, x->lhs.get(), inf, out);
      collectParamRefs(c, x->rhs.get(), inf, out);
      return;
    }
    case ExprKind::Assign: {
      auto* x = static_cast<const AssignExpr*>(e);
      collectParamRefs(c, x->target.get(), inf, out);
      collectParamRefs(c, x->value.get(), inf, out);
      return;
    }
    case ExprKind::Ternary: {
      auto* x = static_cast<const TernaryExpr*>(e);
      collectParamRefs(c, x->cond.get(), inf, out);
      collectParamRefs(c, x->thenExpr.get(), inf, out);
      collectParamRefs(c, x->elseExpr.get(), inf, out);
      return;
    }
    default: return;
  }
}

// Works in two steps: a bare parameter takes evidence from the role it plays in its parent, then
// the children are walked with this expression as their parent. A null parent marks the root of a
// statement's expression and gives no evidence.
static void inferParamsInExpr(Checker& c, const Expr* e, const Expr* parent, LambdaInference& inf) {
  if (!e) return;
  if (inf.refersToParam(e) && parent) {
    switch (parent->kind) {
      case ExprKind::Index:
        // Only the subscript is known to be an integer; a parameter in the object position learns
        // nothing from being indexed.
        if (static_cast<const IndexExpr*>(parent)->index.get() == e) inf.addCandidate(e, intType(64));
        break;
      case ExprKind::Binary: {
        auto* b = static_cast<const BinaryExpr*>(parent);
        // Comparing node addresses tells which side the parameter is on, so `x + x` is still
        // handled once for each operand.
        const Expr* other = b->lhs.get() == e ? b->rhs.get() : b->lhs.get();
        Type ot = lambdaOperandType(c, other, inf);
        inf.addCandidate(e, ot);
        // Arithmetic defaults to int<32> in addition to the other operand's type. A string operand
        // is excluded because `s + "a"` is concatenation, and an int<32> candidate beside string
        // would be reported as a conflict.
        if (isArithmeticOp(b->op) && ot.kind != TypeKind::String) inf.addCandidate(e, intType(32));
        break;
      }
      case ExprKind::Unary:
        if (static_cast<const UnaryExpr*>(parent)->op == UnaryOp::Not) inf.addCandidate(e, boolType());
        break;
      case ExprKind::Assign: {
        auto* a = static_cast<const AssignExpr*>(parent);
        // Evidence flows from the value to the target only: in `x = 5` x gets int<32>, while in `y
        // = x` the parameter x gets nothing from y.
        if (a->target.get() == e) inf.addCandidate(e, lambdaOperandType(c, a->value.get(), inf));
        break;
      }
      case ExprKind::Ternary:
        if (static_cast<const TernaryExpr*>(parent)->cond.get() == e) inf.addCandidate(e, boolType());
        break;
      default: break;
    }
  }
  switch (e->kind) {
    case ExprKind::Member: inferParamsInExpr(c, static_cast<const MemberExpr*>(e)->object.get(), e, inf); break;
    case ExprKind::OptMember: inferParamsInExpr(c, static_cast<const OptMemberExpr*>(e)->object.get(), e, inf); break;
    case ExprKind::Index: {
      auto* x = static_cast<const IndexExpr*>(e);
      inferParamsInExpr(c, x->object.get(), e, inf);
      inferParamsInExpr(c, x->index.get(), e, inf);
      break;
    }
    case ExprKind::Unary: inferParamsInExpr(c, static_cast<const UnaryExpr*>(e)->operand.get(), e, inf); break;
    case ExprKind::Call: {
      auto* x = static_cast<const CallExpr*>(e);
      inferParamsInExpr(c, x->callee.get(), e, inf);
      for (auto& a : x->args) inferParamsInExpr(c, a.get(), e, inf);
      break;
    }
    case ExprKind::Binary: {
      auto* x = static_cast<const BinaryExpr*>(e);
      inferParamsInExpr(c, x->lhs.get(), e, inf);
      inferParamsInExpr(c, x->rhs.get(), e, inf);
      if (isArithmeticOp(x->op)) {
        Type lt = lambdaOperandType(c, x->lhs.get(), inf);
        Type rt = lambdaOperandType(c, x->rhs.get(), inf);
        const bool ln = isNumeric(lt), rn = isNumeric(rt);
        // Runs when exactly one side is known to be numeric. In `(x * y) + 2` the right side is
        // int<32> and the left has no shallow type, so x and y each receive int<32> even though
        // neither is a direct operand of the `+`.
        if (ln != rn) {
          std::vector<size_t> refs;
          collectParamRefs(c, ln ? x->rhs.get() : x->lhs.get(), inf, refs);
          for (size_t pos : refs) inf.candidates[pos].push_back(ln ? lt : rt);
        }
      }
      break;
    }
    case ExprKind::Assign: {
      auto* x = static_cast<const AssignExpr*>(e);
      inferParamsInExpr(c, x->target.get(), e, inf);
      inferParamsInExpr(c, x->value.get(), e, inf);
      break;
    }
    case ExprKind::Ternary: {
      auto* x = static_cast<const TernaryExpr*>(e);
      inferParamsInExpr(c, x->cond.get(), e, inf);
      inferParamsInExpr(c, x->thenExpr.get(), e, inf);
      inferParamsInExpr(c, x->elseExpr.get(), e, inf);
      break;
    }
    case ExprKind::Cast: inferParamsInExpr(c, static_cast<const CastExpr*>(e)->operand.get(), e, inf); break;
    case ExprKind::Lambda: {
      auto* l = static_cast<const LambdaExpr*>(e);
      // The nested body is walked because it can use the outer parameters too. The set is saved
      // whole and put back, since erasing the inner names would also drop a name that an enclosing
      // nested lambda had already hidden.
      std::set<std::string> saved = inf.shadowed;
      for (const LambdaParam& p : l->params) inf.shadowed.insert(p.name);
      if (l->body) inferParamsInStmt(c, l->body.get(), inf);
      inf.shadowed = saved;
      break;
    }
    default: break;
  }
}

// Conditions, returned values and expression statements are walked with a null parent, so a
// parameter standing alone there, as in `if (x)` or `return x`, yields no candidate. Statement
// kinds without a case are not walked.
static void inferParamsInStmt(Checker& c, const Stmt* s, LambdaInference& inf) {
  if (!s) return;
  switch (s->kind) {
    case StmtKind::Block:
      for (auto& st : static_cast<const BlockStmt*>(s)->stmts) inferParamsInStmt(c, st.get(), inf);
      break;
    case StmtKind::If: {
      auto* x = static_cast<const IfStmt*>(s);
      inferParamsInExpr(c, x->cond.get(), nullptr, inf);
      inferParamsInStmt(c, x->thenStmt.get(), inf);
      inferParamsInStmt(c, x->elseStmt.get(), inf);
      break;
    }
    case StmtKind::For: {
      auto* x = static_cast<const ForStmt*>(s);
      inferParamsInStmt(c, x->init.get(), inf);
      inferParamsInExpr(c, x->cond.get(), nullptr, inf);
      inferParamsInExpr(c, x->step.get(), nullptr, inf);
      inferParamsInStmt(c, x->body.get(), inf);
      break;
    }
    case StmtKind::While: {
      auto* x = static_cast<const WhileStmt*>(s);
      inferParamsInExpr(c, x->cond.get(), nullptr, inf);
      inferParamsInStmt(c, x->body.get(), inf);
      break;
    }
    case StmtKind::DoWhile: {
      auto* x = static_cast<const DoWhileStmt*>(s);
      inferParamsInStmt(c, x->body.get(), inf);
      inferParamsInExpr(c, x->cond.get(), nullptr, inf);
      break;
    }
    case StmtKind::Return: inferParamsInExpr(c, static_cast<const ReturnStmt*>(s)->value.get(), nullptr, inf); break;
    case StmtKind::Expr: inferParamsInExpr(c, static_cast<const ExprStmt*>(s)->expr.get(), nullptr, inf); break;
    case StmtKind::VarDecl:
      for (auto& d : static_cast<const StmtVarDecl*>(s)->decls) {
        // A declaration with a written type passes that type to a parameter that is its whole
        // initialiser; with `var` there is no type to pass on.
        if (!d->isVar && d->type.kind != TypeKind::Unknown && d->init) inf.addCandidate(d->init.get(), d->type);
        inferParamsInExpr(c, d->init.get(), nullptr, inf);
      }
      break;
    default: break;
  }
}

// The parameters still without a type take the one the body's use of them gives; none
// or conflicting evidence is an error naming the parameter.
static void inferUnannotatedParams(Checker& c, LambdaExpr* lambda, std::vector<Type>& working) {
  const size_t n = lambda->params.size();
  LambdaInference inf;
  for (size_t k = 0; k < n; ++k) {
    if (working[k].kind == TypeKind::Unknown) inf.index[lambda->params[k].name] = k;
  }
  if (inf.index.empty()) return;
  inf.candidates.resize(n);
  if (lambda->body) inferParamsInStmt(c, lambda->body.get(), inf);
  // The map is ordered by name, so parameters are settled in alphabetical order, not in the order
  // they were declared.
  for (const auto& [name, pos] : inf.index) {
    std::vector<Type> list;
    for (const Type& t : inf.candidates[pos]) {
      if (t.kind != TypeKind::Unknown) list.push_back(t);
    }
    const int32_t pline = lambda->params[pos].line;
    // The read of list[0] below depends on c.error not returning.
    if (list.empty()) {
      c.error(pline, "não foi possível inferir o tipo do parâmetro '" + name + "'; anote o seu tipo: (Tipo " + name +
                         ") => ...");
    }
    Type t = list[0];
    for (size_t i = 1; i < list.size(); ++i) {
      const Type& other = list[i];
      if (other == t) continue;
      // Differing numeric candidates are merged, not refused. In `arr[i] + i` the index gives
      // int<64> and the addition int<32>, and promoteNumeric settles the pair; for other kinds,
      // any difference is a conflict.
      if (isNumeric(t) && isNumeric(other)) {
        t = c.promoteNumeric(t, other);
        continue;
      }
      c.error(pline, "tipos conflitantes para o parâmetro '" + name + "' ('" + c.typeText(t) + "' vs '" +
                         c.typeText(other) + "')");
    }
    working[pos] = t;
  }
}

Type checkLambda(Checker& c, LambdaExpr* lambda, const Type& expected) {
  const int32_t line = lambda->line;
  const size_t n = lambda->params.size();
  // What the context knows of the return: nothing (no function type, or one whose return
  // is still to be inferred), that the lambda returns nothing, or the type of its value.
  const bool context = expected.kind == TypeKind::Function;
  const bool contextReturnsVoid = context && expected.returnsVoid();
  const bool contextHasReturn = context && expected.elem && !expected.returnPending();
  std::vector<Type> contextParams;
  Type contextReturn = voidType();
  if (context) {
    if (expected.args.size() != n) {
      c.error(line, "lambda tem " + std::to_string(n) + " parâmetro(s), o contexto espera " +
                        std::to_string(expected.args.size()));
    }
    for (const Type& t : expected.args) contextParams.push_back(c.resolveType(t, line));
    if (contextHasReturn) contextReturn = c.resolveType(*expected.elem, line);
  }
  // A parameter with neither annotation nor context keeps the default Type, whose Unknown kind is
  // what makes inference pick it up. A context parameter that is itself Unknown is inferred in the
  // same way.
  std::vector<Type> working(n);
  for (size_t k = 0; k < n; ++k) {
    LambdaParam& p = lambda->params[k];
    if (p.hasType) {
      working[k] = c.resolveType(p.type, p.line);
      // Assignability is required in both directions, so an annotation that merely converts one
      // way to the context's type is a conflict.
      if (context && (!c.isAssignable(working[k], contextParams[k]) || !c.isAssignable(contextParams[k], working[k]))) {
        c.error(p.line, "parâmetro '" + p.name + "' anotado como '" + c.typeText(working[k]) +
                            "' conflita com o contexto '" + c.typeText(contextParams[k]) + "'");
      }
    } else if (context) {
      working[k] = contextParams[k];
    }
  }
  // Has to come before the declarations below, which need final types. The lambda's scope is not
  // open yet, so name lookups during inference see the enclosing scopes.
  inferUnannotatedParams(c, lambda, working);

  c.pushScope();
  for (size_t k = 0; k < n; ++k) {
    c.declareVariable(lambda->params[k].name, working[k], MemoryPolicy::Stack, false, lambda->params[k].line,
                      BindingKind::Param, false, false);
  }
  Type collected;
  bool returned = false;
  const Expr* returnValue = nullptr;
  {
    // The lambda is a function of its own: its returns, captures, loops and the out
    // parameters it assigns stay inside it. A context that returns nothing is void to the
    // return statements, which refuse a value there.
    const int64_t scopeBase = static_cast<int64_t>(c.scopes.size()) - 1;
    // Null means the return type is free to be inferred. For a context that returns nothing the
    // pointer is still set, and contextReturn has kept its initial void.
    const Type* expectedReturn = contextHasReturn || contextReturnsVoid ? &contextReturn : nullptr;
    ScopedRestore body(c.lambdaBody,
                       Checker::LambdaBody{&collected, false, false, scopeBase, &lambda->captures, expectedReturn});
    ScopedRestore depth(c.lambdaDepth, c.lambdaDepth + 1);
    ScopedRestore loops(c.loopDepth, 0);
    ScopedRestore switches(c.switchDepth, 0);
    ScopedRestore locks(c.lockDepth, 0);
    // Starts from a copy of the current state, so the body knows what was assigned before it,
    // while assignments made inside do not count for the enclosing function.
    ScopedRestore assigned(c.definitelyAssigned, c.definitelyAssigned);
    if (lambda->body) c.checkBlock(*lambda->body, voidType());
    // Read before the block closes, because leaving it restores the enclosing lambda's state in
    // c.lambdaBody.
    returned = c.lambdaBody.hasReturn;
    returnValue = c.lambdaBody.returnValue;
  }
  c.popScope();
  // Runs once c.lambdaBody describes the enclosing lambda again, so that names captured here can
  // be passed on to it.
  c.captureForEnclosingLambda(lambda->captures);

  Type r = voidType();
  // A known context return wins over the collected type, which only has to be assignable to it.
  // Without one, the collected type is used if the body returned, and otherwise the result stays
  // void.
  if (contextHasReturn) {
    if (returned) {
      if (!c.isAssignable(contextReturn, collected)) {
        c.error(line,
                "retorno da lambda ('" + c.typeText(collected) + "') incompatível com o contexto ('" +
                    c.typeText(contextReturn) + "')",
                *returnValue);
      }
    } else if (contextReturn.kind != TypeKind::Void) {
      c.error(line, "corpo da lambda sem 'return' (contexto espera '" + c.typeText(contextReturn) + "')");
    }
    r = contextReturn;
  } else if (!contextReturnsVoid && returned) {
    r = collected;
  }
  lambda->returnType = r;
  lambda->hasReturnType = r.kind != TypeKind::Void;
  lambda->isChecked = true;
  // The types are written back to the parameters before the next statement moves `working` away.
  for (size_t k = 0; k < n; ++k) lambda->params[k].type = working[k];
  return Type::makeFunction(std::move(working), r);
}

// Only a bare name is considered, so assignments through a member or an index do not warn here. A
// variable found at or above scopeBase belongs to the lambda itself, and bindings other than
// locals and parameters, such as globals, are left out.
void Checker::warnCapturedAssignment(const Expr* target, int32_t line) {
  if (lambdaDepth < 1 || target->kind != ExprKind::Ident) return;
  const std::string& name = static_cast<const IdentExpr*>(target)->name;
  size_t scopeIndex = 0;
  const ScopeEntry* entry = findVar(name, &scopeIndex);
  if (entry == nullptr || static_cast<int64_t>(scopeIndex) >= lambdaBody.scopeBase) return;
  if (entry->info.kind != BindingKind::Local && entry->info.kind != BindingKind::Param) return;
  // The set keeps one warning per path, line and name, so checking the same body again, or
  // assigning the name twice on one line, does not repeat it.
  if (!capturedAssignmentWarnings.insert(diagnosticPath() + ":" + std::to_string(line) + ":" + name).second) return;
  warn(line, "atribuição a '" + name + "' capturada altera só a cópia da lambda");
}

}  // namespace kvor
