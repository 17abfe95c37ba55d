// Syntax-tree cloning for generic instantiation: a fresh tree of the same shape with the
// current substitution applied to the types a generic body writes. Fields that checking
// fills are left at their defaults so every instance is checked from scratch.
#include <string>

#include "sema/check_helpers.h"
#include "sema/semantic.h"

namespace kvor {

namespace {

std::unique_ptr<Pattern> clonePattern(const Pattern& p) {
  auto c = std::make_unique<Pattern>();
  c->kind = p.kind;
  c->intValue = p.intValue;
  c->stringValue = p.stringValue;
  c->rangeLo = p.rangeLo;
  c->rangeHi = p.rangeHi;
  c->name = p.name;
  c->bindingName = p.bindingName;
  c->bindingType = p.bindingType;
  c->fieldNames = p.fieldNames;
  for (const auto& sub : p.subPatterns) c->subPatterns.push_back(clonePattern(*sub));
  c->hasRest = p.hasRest;
  c->restName = p.restName;
  c->restType = p.restType;
  return c;
}

template <class T>
std::unique_ptr<BlockStmt> asBlock(StmtPtr s) {
  return std::unique_ptr<BlockStmt>(static_cast<BlockStmt*>(s.release()));
}

}  // namespace

StmtPtr Semantic::cloneStmt(const Stmt* stmt) {
  auto subst = [this](const Type& t) { return currentSubstitution ? substituteType(t, *currentSubstitution) : t; };
  auto opt = [this](const auto& child) -> ExprPtr { return child ? cloneExpr(child.get()) : nullptr; };
  auto optS = [this](const auto& child) -> StmtPtr { return child ? cloneStmt(child.get()) : nullptr; };
  auto block = [this](const std::unique_ptr<BlockStmt>& b) -> std::unique_ptr<BlockStmt> {
    if (!b) return nullptr;
    return asBlock<BlockStmt>(cloneStmt(b.get()));
  };
  StmtPtr out;
  switch (stmt->kind) {
    case StmtKind::Block: {
      auto* s = static_cast<const BlockStmt*>(stmt);
      auto c = std::make_unique<BlockStmt>();
      for (const auto& st : s->stmts) c->stmts.push_back(cloneStmt(st.get()));
      out = std::move(c);
      break;
    }
    case StmtKind::If: {
      auto* s = static_cast<const IfStmt*>(stmt);
      auto c = std::make_unique<IfStmt>();
      c->cond = opt(s->cond);
      c->thenStmt = optS(s->thenStmt);
      c->elseStmt = optS(s->elseStmt);
      out = std::move(c);
      break;
    }
    case StmtKind::For: {
      auto* s = static_cast<const ForStmt*>(stmt);
      auto c = std::make_unique<ForStmt>();
      c->init = optS(s->init);
      c->cond = opt(s->cond);
      c->step = opt(s->step);
      c->body = optS(s->body);
      out = std::move(c);
      break;
    }
    case StmtKind::While: {
      auto* s = static_cast<const WhileStmt*>(stmt);
      auto c = std::make_unique<WhileStmt>();
      c->cond = opt(s->cond);
      c->body = optS(s->body);
      out = std::move(c);
      break;
    }
    case StmtKind::DoWhile: {
      auto* s = static_cast<const DoWhileStmt*>(stmt);
      auto c = std::make_unique<DoWhileStmt>();
      c->cond = opt(s->cond);
      c->body = optS(s->body);
      out = std::move(c);
      break;
    }
    case StmtKind::Break: out = std::make_unique<BreakStmt>(); break;
    case StmtKind::Continue: out = std::make_unique<ContinueStmt>(); break;
    case StmtKind::Return: {
      auto c = std::make_unique<ReturnStmt>();
      c->value = opt(static_cast<const ReturnStmt*>(stmt)->value);
      out = std::move(c);
      break;
    }
    case StmtKind::Expr: {
      auto c = std::make_unique<ExprStmt>();
      c->expr = opt(static_cast<const ExprStmt*>(stmt)->expr);
      out = std::move(c);
      break;
    }
    case StmtKind::VarDecl: {
      auto* s = static_cast<const StmtVarDecl*>(stmt);
      auto c = std::make_unique<StmtVarDecl>();
      for (const auto& d : s->decls) {
        auto v = std::make_unique<VarDecl>();
        v->line = d->line;
        v->policy = d->policy;
        v->policySetting = d->policySetting;
        v->type = subst(d->type);
        v->hasType = d->hasType;
        v->isVar = d->isVar;
        v->name = d->name;
        v->visibility = d->visibility;
        v->isConst = d->isConst;
        v->isReadonly = d->isReadonly;
        v->isGlobal = d->isGlobal;
        v->isAtomic = d->isAtomic;
        v->isVolatile = d->isVolatile;
        v->ctorArg = d->ctorArg;
        v->init = opt(d->init);
        c->decls.push_back(std::move(v));
      }
      out = std::move(c);
      break;
    }
    case StmtKind::Switch: {
      auto* s = static_cast<const SwitchStmt*>(stmt);
      auto c = std::make_unique<SwitchStmt>();
      c->subject = opt(s->subject);
      for (const auto& sc : s->cases) {
        SwitchCase nc;
        nc.value = sc.value;
        for (const auto& st : sc.stmts) nc.stmts.push_back(cloneStmt(st.get()));
        c->cases.push_back(std::move(nc));
      }
      for (const auto& st : s->defaultStmts) c->defaultStmts.push_back(cloneStmt(st.get()));
      out = std::move(c);
      break;
    }
    case StmtKind::Foreach: {
      auto* s = static_cast<const ForeachStmt*>(stmt);
      auto c = std::make_unique<ForeachStmt>();
      c->varName = s->varName;
      c->varType = subst(s->varType);
      c->hasType = s->hasType;
      c->isVar = s->isVar;
      c->iterable = opt(s->iterable);
      c->body = optS(s->body);
      c->isParallel = s->isParallel;
      c->batchSize = s->batchSize;
      out = std::move(c);
      break;
    }
    case StmtKind::Panic: {
      auto c = std::make_unique<PanicStmt>();
      c->message = opt(static_cast<const PanicStmt*>(stmt)->message);
      out = std::move(c);
      break;
    }
    case StmtKind::Assert: {
      auto c = std::make_unique<AssertStmt>();
      c->cond = opt(static_cast<const AssertStmt*>(stmt)->cond);
      out = std::move(c);
      break;
    }
    case StmtKind::Try: {
      auto* s = static_cast<const TryStmt*>(stmt);
      auto c = std::make_unique<TryStmt>();
      c->tryBlock = block(s->tryBlock);
      c->hasCatch = s->hasCatch;
      c->catchType = subst(s->catchType);
      c->catchName = s->catchName;
      c->catchBlock = block(s->catchBlock);
      out = std::move(c);
      break;
    }
    case StmtKind::Throw: {
      auto c = std::make_unique<ThrowStmt>();
      c->value = opt(static_cast<const ThrowStmt*>(stmt)->value);
      out = std::move(c);
      break;
    }
    case StmtKind::Lock: {
      auto* s = static_cast<const LockStmt*>(stmt);
      auto c = std::make_unique<LockStmt>();
      c->lockExpr = opt(s->lockExpr);
      c->body = block(s->body);
      out = std::move(c);
      break;
    }
    case StmtKind::Spawn: {
      auto* s = static_cast<const SpawnStmt*>(stmt);
      auto c = std::make_unique<SpawnStmt>();
      c->body = block(s->body);
      c->captures = s->captures;
      out = std::move(c);
      break;
    }
    case StmtKind::Parallel: {
      auto* s = static_cast<const ParallelStmt*>(stmt);
      auto c = std::make_unique<ParallelStmt>();
      for (const auto& b : s->branches) c->branches.push_back(block(b));
      c->deterministic = s->deterministic;
      c->branchCaptures = s->branchCaptures;
      out = std::move(c);
      break;
    }
    case StmtKind::Destructure: {
      auto* s = static_cast<const StmtDestructure*>(stmt);
      auto c = std::make_unique<StmtDestructure>();
      c->names = s->names;
      c->isDeclaration = s->isDeclaration;
      c->type = subst(s->type);
      c->init = opt(s->init);
      c->declLine = s->declLine;
      out = std::move(c);
      break;
    }
    default: out = std::make_unique<BlockStmt>(); break;
  }
  out->line = stmt->line;
  return out;
}

ExprPtr Semantic::cloneExpr(const Expr* expr) {
  auto subst = [this](const Type& t) { return currentSubstitution ? substituteType(t, *currentSubstitution) : t; };
  auto opt = [this](const ExprPtr& child) -> ExprPtr { return child ? cloneExpr(child.get()) : nullptr; };
  ExprPtr out;
  Type type = expr->type;
  switch (expr->kind) {
    case ExprKind::IntLit: {
      auto* s = static_cast<const IntLitExpr*>(expr);
      auto c = std::make_unique<IntLitExpr>();
      c->value = s->value;
      c->isUnsigned = s->isUnsigned;
      out = std::move(c);
      break;
    }
    case ExprKind::FloatLit: {
      auto c = std::make_unique<FloatLitExpr>();
      c->value = static_cast<const FloatLitExpr*>(expr)->value;
      out = std::move(c);
      break;
    }
    case ExprKind::StringLit: {
      auto c = std::make_unique<StringLitExpr>();
      c->value = static_cast<const StringLitExpr*>(expr)->value;
      out = std::move(c);
      break;
    }
    case ExprKind::CharLit: {
      auto c = std::make_unique<CharLitExpr>();
      c->value = static_cast<const CharLitExpr*>(expr)->value;
      out = std::move(c);
      break;
    }
    case ExprKind::BoolLit: {
      auto c = std::make_unique<BoolLitExpr>();
      c->value = static_cast<const BoolLitExpr*>(expr)->value;
      out = std::move(c);
      break;
    }
    case ExprKind::NullLit: out = std::make_unique<NullLitExpr>(); break;
    case ExprKind::Ident: {
      auto* s = static_cast<const IdentExpr*>(expr);
      if (currentSubstitution) {
        auto it = currentSubstitution->find(s->name);
        if (it != currentSubstitution->end() && it->second.kind == TypeKind::ConstInt) {
          // A constant type parameter used as a value becomes a literal in the instance.
          auto lit = std::make_unique<IntLitExpr>();
          lit->line = s->line;
          lit->value = static_cast<int64_t>(it->second.count);
          lit->type = Type(TypeKind::Int, 64);
          return lit;
        }
      }
      auto c = std::make_unique<IdentExpr>();
      c->name = s->name;
      out = std::move(c);
      break;
    }
    case ExprKind::Member: {
      auto* s = static_cast<const MemberExpr*>(expr);
      auto c = std::make_unique<MemberExpr>();
      c->object = opt(s->object);
      c->member = s->member;
      c->isPayloadVariant = s->isPayloadVariant;
      c->isVariantValue = s->isVariantValue;
      c->className = s->className;
      c->variantIndex = s->variantIndex;
      c->isBase = s->isBase;
      out = std::move(c);
      break;
    }
    case ExprKind::OptMember: {
      auto* s = static_cast<const OptMemberExpr*>(expr);
      auto c = std::make_unique<OptMemberExpr>();
      c->object = opt(s->object);
      c->member = s->member;
      out = std::move(c);
      break;
    }
    case ExprKind::Index: {
      auto* s = static_cast<const IndexExpr*>(expr);
      auto c = std::make_unique<IndexExpr>();
      c->object = opt(s->object);
      c->index = opt(s->index);
      out = std::move(c);
      break;
    }
    case ExprKind::OptIndex: {
      auto* s = static_cast<const OptIndexExpr*>(expr);
      auto c = std::make_unique<OptIndexExpr>();
      c->object = opt(s->object);
      c->index = opt(s->index);
      out = std::move(c);
      break;
    }
    case ExprKind::ArrayLit: {
      auto c = std::make_unique<ArrayLitExpr>();
      for (const auto& e : static_cast<const ArrayLitExpr*>(expr)->elements) c->elements.push_back(cloneExpr(e.get()));
      out = std::move(c);
      break;
    }
    case ExprKind::TupleLit: {
      auto c = std::make_unique<TupleLitExpr>();
      for (const auto& e : static_cast<const TupleLitExpr*>(expr)->elements) c->elements.push_back(cloneExpr(e.get()));
      out = std::move(c);
      break;
    }
    case ExprKind::Call: {
      auto* s = static_cast<const CallExpr*>(expr);
      auto c = std::make_unique<CallExpr>();
      c->callee = opt(s->callee);
      for (const auto& a : s->args) c->args.push_back(cloneExpr(a.get()));
      for (const Type& t : s->typeArgs) c->typeArgs.push_back(subst(t));
      c->isActorCall = s->isActorCall;
      c->isChannelSend = s->isChannelSend;
      c->isChannelReceive = s->isChannelReceive;
      c->syncOp = s->syncOp;
      type = subst(type);
      out = std::move(c);
      break;
    }
    case ExprKind::Binary: {
      auto* s = static_cast<const BinaryExpr*>(expr);
      auto c = std::make_unique<BinaryExpr>();
      c->op = s->op;
      c->lhs = opt(s->lhs);
      c->rhs = opt(s->rhs);
      c->equalsMethod = s->equalsMethod;
      c->compareMethod = s->compareMethod;
      out = std::move(c);
      break;
    }
    case ExprKind::Unary: {
      auto* s = static_cast<const UnaryExpr*>(expr);
      auto c = std::make_unique<UnaryExpr>();
      c->op = s->op;
      c->operand = opt(s->operand);
      out = std::move(c);
      break;
    }
    case ExprKind::Assign: {
      auto* s = static_cast<const AssignExpr*>(expr);
      auto c = std::make_unique<AssignExpr>();
      c->op = s->op;
      c->target = opt(s->target);
      c->value = opt(s->value);
      out = std::move(c);
      break;
    }
    case ExprKind::Ternary: {
      auto* s = static_cast<const TernaryExpr*>(expr);
      auto c = std::make_unique<TernaryExpr>();
      c->cond = opt(s->cond);
      c->thenExpr = opt(s->thenExpr);
      c->elseExpr = opt(s->elseExpr);
      out = std::move(c);
      break;
    }
    case ExprKind::Cast: {
      auto* s = static_cast<const CastExpr*>(expr);
      auto c = std::make_unique<CastExpr>();
      c->targetType = subst(s->targetType);
      c->operand = opt(s->operand);
      type = subst(type);
      out = std::move(c);
      break;
    }
    case ExprKind::New: {
      auto* s = static_cast<const NewExpr*>(expr);
      auto c = std::make_unique<NewExpr>();
      for (const auto& a : s->args) c->args.push_back(cloneExpr(a.get()));
      c->argNames = s->argNames;
      auto bound = currentSubstitution ? currentSubstitution->find(s->className) : std::map<std::string, Type>::iterator();
      if (currentSubstitution && bound != currentSubstitution->end()) {
        const Type& b = bound->second;
        // An array of T names T's bound type as its element.
        c->className = s->isArray && b.kind != TypeKind::Class && b.kind != TypeKind::Enum ? typeToText(b) : b.name;
        c->typeArgs = b.args;
      } else {
        c->className = s->className;
        for (const Type& t : s->typeArgs) c->typeArgs.push_back(subst(t));
      }
      // `new T[n]` stays an array in every instance.
      c->isArray = s->isArray;
      c->arraySize = s->arraySize;
      if (s->arraySizeExpr) {
        const std::string& n = s->arraySizeExpr->name;
        auto it = currentSubstitution ? currentSubstitution->find(n) : std::map<std::string, Type>::iterator();
        if (currentSubstitution && it != currentSubstitution->end() && it->second.kind == TypeKind::ConstInt) {
          c->arraySize = it->second.count;
        } else {
          auto id = std::make_unique<IdentExpr>();
          id->line = s->arraySizeExpr->line;
          id->name = n;
          c->arraySizeExpr = std::move(id);
        }
      }
      type = subst(type);
      out = std::move(c);
      break;
    }
    case ExprKind::This: out = std::make_unique<ThisExpr>(); break;
    case ExprKind::Match: {
      auto* s = static_cast<const MatchExpr*>(expr);
      auto c = std::make_unique<MatchExpr>();
      c->subject = opt(s->subject);
      for (const MatchArm& arm : s->arms) {
        MatchArm a;
        a.line = arm.line;
        if (arm.pattern) a.pattern = clonePattern(*arm.pattern);
        a.hasBinding = arm.hasBinding;
        a.bindingName = arm.bindingName;
        a.bindingType = arm.bindingType;
        a.guard = opt(arm.guard);
        for (const auto& st : arm.body) a.body.push_back(cloneStmt(st.get()));
        a.result = opt(arm.result);
        a.resultType = arm.resultType;
        c->arms.push_back(std::move(a));
      }
      out = std::move(c);
      break;
    }
    case ExprKind::OptCtor: {
      auto* s = static_cast<const OptCtorExpr*>(expr);
      auto c = std::make_unique<OptCtorExpr>();
      c->ctorName = s->ctorName;
      c->value = opt(s->value);
      out = std::move(c);
      break;
    }
    case ExprKind::Try: {
      auto c = std::make_unique<TryExpr>();
      c->operand = opt(static_cast<const TryExpr*>(expr)->operand);
      out = std::move(c);
      break;
    }
    case ExprKind::Coalesce: {
      auto* s = static_cast<const CoalesceExpr*>(expr);
      auto c = std::make_unique<CoalesceExpr>();
      c->lhs = opt(s->lhs);
      c->rhs = opt(s->rhs);
      out = std::move(c);
      break;
    }
    case ExprKind::Spawn: {
      auto* s = static_cast<const SpawnExpr*>(expr);
      auto c = std::make_unique<SpawnExpr>();
      if (s->body) c->body = asBlock<BlockStmt>(cloneStmt(s->body.get()));
      c->captures = s->captures;
      out = std::move(c);
      break;
    }
    case ExprKind::Await: {
      auto c = std::make_unique<AwaitExpr>();
      c->operand = opt(static_cast<const AwaitExpr*>(expr)->operand);
      out = std::move(c);
      break;
    }
    case ExprKind::Lambda: {
      auto* s = static_cast<const LambdaExpr*>(expr);
      auto c = std::make_unique<LambdaExpr>();
      c->params = s->params;
      for (LambdaParam& p : c->params) p.type = subst(p.type);
      if (s->body) c->body = asBlock<BlockStmt>(cloneStmt(s->body.get()));
      c->returnType = s->returnType;
      c->hasReturnType = s->hasReturnType;
      c->lambdaType = s->lambdaType;
      c->captures = s->captures;
      c->name = s->name;
      c->isChecked = s->isChecked;
      out = std::move(c);
      break;
    }
    default: out = std::make_unique<NullLitExpr>(); break;
  }
  out->line = expr->line;
  out->type = type;
  return out;
}

}  // namespace kvor
