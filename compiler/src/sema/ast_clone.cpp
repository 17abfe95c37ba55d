// Syntax-tree cloning for generic instantiation: a fresh tree of the same shape with the
// current substitution applied to the types a generic body writes. Fields that checking
// fills are left at their defaults so every instance is checked from scratch.
#include <string>

#include "foundation/check.h"
#include "sema/check_helpers.h"
#include "sema/checker.h"
#include "sema/stdlib_table.h"

namespace kvor {

namespace {

// Recurses through the sub-patterns in order, since their unique_ptrs cannot be copied with the
// plain fields. Each sub-pattern must be non-null because it is dereferenced without a test.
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
  c->bindsConstantTest = p.bindsConstantTest;
  c->fieldNames = p.fieldNames;
  for (const auto& sub : p.subPatterns) c->subPatterns.push_back(clonePattern(*sub));
  c->hasRest = p.hasRest;
  c->restName = p.restName;
  c->restType = p.restType;
  return c;
}

template <class T>
std::unique_ptr<BlockStmt> asBlock(StmtPtr s) {
  // Ownership moves from the general pointer to the block pointer. The cast is unchecked, so the
  // argument has to be a clone of a Block node; the Block case of TreeCloner::statement does
  // return a BlockStmt. A null argument gives a null result.
  return std::unique_ptr<BlockStmt>(static_cast<BlockStmt*>(s.release()));
}

// Copies one node with its own fields; child nodes go back through Checker::cloneStmt and
// Checker::cloneExpr, which set the position (and the type) of every copy.
class TreeCloner {
 public:
  // Picks up the checker's substitution once, at construction. The map is borrowed, and a null
  // pointer means that nothing is substituted and types are copied as written.
  explicit TreeCloner(Checker& sema) : sema_(sema), substitution_(sema.currentSubstitution) {}

  Type subst(const Type& t) const { return substitution_ ? substituteType(t, *substitution_) : t; }

  // Picks the copier by the node's kind tag, and each static_cast relies on that tag matching the
  // node's real class. The result has no position yet, because cloneStmt sets it on return. This
  // is why `break` and `continue` need nothing more than a new node here.
  StmtPtr statement(const Stmt& stmt) {
    switch (stmt.kind) {
      case StmtKind::Block: return block(static_cast<const BlockStmt&>(stmt));
      case StmtKind::If: return ifStmt(static_cast<const IfStmt&>(stmt));
      case StmtKind::For: return forStmt(static_cast<const ForStmt&>(stmt));
      case StmtKind::While: return whileStmt(static_cast<const WhileStmt&>(stmt));
      case StmtKind::DoWhile: return doWhile(static_cast<const DoWhileStmt&>(stmt));
      case StmtKind::Break: return std::make_unique<BreakStmt>();
      case StmtKind::Continue: return std::make_unique<ContinueStmt>();
      case StmtKind::Return: return returnStmt(static_cast<const ReturnStmt&>(stmt));
      case StmtKind::Expr: return exprStmt(static_cast<const ExprStmt&>(stmt));
      case StmtKind::VarDecl: return varDecl(static_cast<const StmtVarDecl&>(stmt));
      case StmtKind::Switch: return switchStmt(static_cast<const SwitchStmt&>(stmt));
      case StmtKind::Foreach: return foreach(static_cast<const ForeachStmt&>(stmt));
      case StmtKind::Panic: return panic(static_cast<const PanicStmt&>(stmt));
      case StmtKind::Assert: return assertStmt(static_cast<const AssertStmt&>(stmt));
      case StmtKind::Try: return tryStmt(static_cast<const TryStmt&>(stmt));
      case StmtKind::Throw: return throwStmt(static_cast<const ThrowStmt&>(stmt));
      case StmtKind::Lock: return lock(static_cast<const LockStmt&>(stmt));
      case StmtKind::Spawn: return spawn(static_cast<const SpawnStmt&>(stmt));
      case StmtKind::Parallel: return parallel(static_cast<const ParallelStmt&>(stmt));
      case StmtKind::Destructure: return destructure(static_cast<const StmtDestructure&>(stmt));
      // A new statement kind needs its own case above, or cloning a generic body that contains it
      // ends here.
      default: KVOR_UNREACHABLE("cloneStmt: unknown statement kind");
    }
  }

  // The expression counterpart of statement(), with the same reliance on the kind tag. Position
  // and type are left for cloneExpr to set, so `null` and `this` are just new nodes. Kinds with
  // the same fields share one template: both index forms, both element lists, and the two wrappers
  // with a single operand.
  ExprPtr expression(const Expr& expr) {
    switch (expr.kind) {
      case ExprKind::IntLit: return intLit(static_cast<const IntLitExpr&>(expr));
      case ExprKind::FloatLit: return valueLit(static_cast<const FloatLitExpr&>(expr));
      case ExprKind::StringLit: return valueLit(static_cast<const StringLitExpr&>(expr));
      case ExprKind::CharLit: return valueLit(static_cast<const CharLitExpr&>(expr));
      case ExprKind::BoolLit: return valueLit(static_cast<const BoolLitExpr&>(expr));
      case ExprKind::NullLit: return std::make_unique<NullLitExpr>();
      case ExprKind::Ident: return ident(static_cast<const IdentExpr&>(expr));
      case ExprKind::Member: return member(static_cast<const MemberExpr&>(expr));
      case ExprKind::OptMember: return optMember(static_cast<const OptMemberExpr&>(expr));
      case ExprKind::Index: return index(static_cast<const IndexExpr&>(expr));
      case ExprKind::OptIndex: return index(static_cast<const OptIndexExpr&>(expr));
      case ExprKind::ArrayLit: return elements(static_cast<const ArrayLitExpr&>(expr));
      case ExprKind::TupleLit: return elements(static_cast<const TupleLitExpr&>(expr));
      case ExprKind::Call: return call(static_cast<const CallExpr&>(expr));
      case ExprKind::Binary: return binary(static_cast<const BinaryExpr&>(expr));
      case ExprKind::Unary: return unary(static_cast<const UnaryExpr&>(expr));
      case ExprKind::Assign: return assign(static_cast<const AssignExpr&>(expr));
      case ExprKind::Ternary: return ternary(static_cast<const TernaryExpr&>(expr));
      case ExprKind::Cast: return cast(static_cast<const CastExpr&>(expr));
      case ExprKind::New: return newExpr(static_cast<const NewExpr&>(expr));
      case ExprKind::This: return std::make_unique<ThisExpr>();
      case ExprKind::Match: return match(static_cast<const MatchExpr&>(expr));
      case ExprKind::OptCtor: return optCtor(static_cast<const OptCtorExpr&>(expr));
      case ExprKind::Try: return operandOnly(static_cast<const TryExpr&>(expr));
      case ExprKind::Coalesce: return coalesce(static_cast<const CoalesceExpr&>(expr));
      case ExprKind::Spawn: return spawnExpr(static_cast<const SpawnExpr&>(expr));
      case ExprKind::Await: return operandOnly(static_cast<const AwaitExpr&>(expr));
      case ExprKind::Lambda: return lambda(static_cast<const LambdaExpr&>(expr));
      default: KVOR_UNREACHABLE("cloneExpr: unknown expression kind");
    }
  }

  // A constant type parameter used as a value becomes a literal in the instance; null
  // for any other expression.
  ExprPtr constantParameter(const Expr& expr) const {
    // An identifier counts only if the substitution binds its name to a ConstInt. With N bound to
    // the constant 16, `N` becomes the literal 16; with T bound to a class, `T` gives null here
    // and is copied as an ordinary identifier.
    if (expr.kind != ExprKind::Ident || !substitution_) return nullptr;
    const auto& ident = static_cast<const IdentExpr&>(expr);
    auto it = substitution_->find(ident.name);
    if (it == substitution_->end() || it->second.kind != TypeKind::ConstInt) return nullptr;
    auto lit = std::make_unique<IntLitExpr>();
    // cloneExpr returns this literal directly, before its own steps that set position and type, so
    // both have to be filled in here.
    lit->placeAt(ident);
    lit->value = static_cast<int64_t>(it->second.count);
    lit->type = Type(TypeKind::Int, 64);
    return lit;
  }

 private:
  // The opt overloads keep an absent child absent. The test is needed because cloneExpr and
  // cloneStmt dereference their argument.
  ExprPtr opt(const ExprPtr& child) { return child ? sema_.cloneExpr(child.get()) : nullptr; }
  StmtPtr opt(const StmtPtr& child) { return child ? sema_.cloneStmt(child.get()) : nullptr; }
  // For fields declared as a block and not as a general statement: the clone comes back as a
  // StmtPtr and is narrowed again.
  std::unique_ptr<BlockStmt> opt(const std::unique_ptr<BlockStmt>& child) {
    return child ? asBlock<BlockStmt>(sema_.cloneStmt(child.get())) : nullptr;
  }
  // Appends to `to` in source order without clearing it, so the target is expected to start empty.
  // Entries must be non-null, unlike the children passed to opt().
  void list(const std::vector<StmtPtr>& from, std::vector<StmtPtr>& to) {
    for (const auto& st : from) to.push_back(sema_.cloneStmt(st.get()));
  }
  void list(const std::vector<ExprPtr>& from, std::vector<ExprPtr>& to) {
    for (const auto& e : from) to.push_back(sema_.cloneExpr(e.get()));
  }

  // ---- statements ----
  StmtPtr block(const BlockStmt& s) {
    auto c = std::make_unique<BlockStmt>();
    c->closeLine = s.closeLine;
    list(s.stmts, c->stmts);
    return c;
  }
  StmtPtr ifStmt(const IfStmt& s) {
    auto c = std::make_unique<IfStmt>();
    c->cond = opt(s.cond);
    c->thenStmt = opt(s.thenStmt);
    c->elseStmt = opt(s.elseStmt);
    return c;
  }
  // Every part goes through opt(), so a loop written without an initializer, condition or step
  // keeps that part null in the copy.
  StmtPtr forStmt(const ForStmt& s) {
    auto c = std::make_unique<ForStmt>();
    c->init = opt(s.init);
    c->cond = opt(s.cond);
    c->step = opt(s.step);
    c->body = opt(s.body);
    return c;
  }
  StmtPtr whileStmt(const WhileStmt& s) {
    auto c = std::make_unique<WhileStmt>();
    c->cond = opt(s.cond);
    c->body = opt(s.body);
    return c;
  }
  StmtPtr doWhile(const DoWhileStmt& s) {
    auto c = std::make_unique<DoWhileStmt>();
    c->cond = opt(s.cond);
    c->body = opt(s.body);
    return c;
  }
  StmtPtr returnStmt(const ReturnStmt& s) {
    auto c = std::make_unique<ReturnStmt>();
    c->value = opt(s.value);
    return c;
  }
  StmtPtr exprStmt(const ExprStmt& s) {
    auto c = std::make_unique<ExprStmt>();
    c->expr = opt(s.expr);
    return c;
  }
  // One statement can declare several variables. The declarations are copied here field by field
  // and do not pass through cloneStmt, so a field added to VarDecl must be added to this loop as
  // well.
  StmtPtr varDecl(const StmtVarDecl& s) {
    auto c = std::make_unique<StmtVarDecl>();
    for (const auto& d : s.decls) {
      auto v = std::make_unique<VarDecl>();
      // The position is set by hand because cloneStmt places only the enclosing statement, not the
      // declarations inside it.
      v->placeAt(*d);
      v->policy = d->policy;
      v->policySetting = d->policySetting;
      // With T bound to a 32-bit Int, `T x` is declared as a 32-bit Int in the instance. hasType
      // and isVar are copied beside it, so the copy keeps the form in which the declaration was
      // written.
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
    return c;
  }
  StmtPtr switchStmt(const SwitchStmt& s) {
    auto c = std::make_unique<SwitchStmt>();
    c->subject = opt(s.subject);
    for (const auto& sc : s.cases) {
      SwitchCase nc;
      // The case values are plain data and are copied as a whole; only the statements own subtrees
      // that need cloning.
      nc.values = sc.values;
      list(sc.stmts, nc.stmts);
      c->cases.push_back(std::move(nc));
    }
    list(s.defaultStmts, c->defaultStmts);
    return c;
  }
  StmtPtr foreach(const ForeachStmt& s) {
    auto c = std::make_unique<ForeachStmt>();
    c->varName = s.varName;
    // The loop variable's type may name a type parameter, so it is substituted like that of a
    // declared variable.
    c->varType = subst(s.varType);
    c->hasType = s.hasType;
    c->isVar = s.isVar;
    c->iterable = opt(s.iterable);
    c->body = opt(s.body);
    c->isParallel = s.isParallel;
    c->batchSize = s.batchSize;
    return c;
  }
  StmtPtr panic(const PanicStmt& s) {
    auto c = std::make_unique<PanicStmt>();
    c->message = opt(s.message);
    return c;
  }
  StmtPtr assertStmt(const AssertStmt& s) {
    auto c = std::make_unique<AssertStmt>();
    c->cond = opt(s.cond);
    return c;
  }
  StmtPtr tryStmt(const TryStmt& s) {
    auto c = std::make_unique<TryStmt>();
    c->tryBlock = opt(s.tryBlock);
    c->hasCatch = s.hasCatch;
    // Substituted whether or not there is a catch clause; hasCatch tells the two apart, and an
    // absent catch block stays null through opt().
    c->catchType = subst(s.catchType);
    c->catchLine = s.catchLine;
    c->catchName = s.catchName;
    c->catchBlock = opt(s.catchBlock);
    return c;
  }
  StmtPtr throwStmt(const ThrowStmt& s) {
    auto c = std::make_unique<ThrowStmt>();
    c->value = opt(s.value);
    return c;
  }
  StmtPtr lock(const LockStmt& s) {
    auto c = std::make_unique<LockStmt>();
    c->lockExpr = opt(s.lockExpr);
    c->body = opt(s.body);
    return c;
  }
  StmtPtr spawn(const SpawnStmt& s) {
    auto c = std::make_unique<SpawnStmt>();
    c->body = opt(s.body);
    c->captures = s.captures;
    return c;
  }
  StmtPtr parallel(const ParallelStmt& s) {
    auto c = std::make_unique<ParallelStmt>();
    // Branches are pushed in source order, so a branch keeps its index in the copy.
    for (const auto& b : s.branches) c->branches.push_back(opt(b));
    c->deterministic = s.deterministic;
    c->branchCaptures = s.branchCaptures;
    return c;
  }
  StmtPtr destructure(const StmtDestructure& s) {
    auto c = std::make_unique<StmtDestructure>();
    c->names = s.names;
    c->isDeclaration = s.isDeclaration;
    // The written type is substituted, while the names being bound are plain strings and are
    // copied unchanged.
    c->type = subst(s.type);
    c->init = opt(s.init);
    c->declLine = s.declLine;
    return c;
  }

  // ---- expressions ----
  ExprPtr intLit(const IntLitExpr& s) {
    auto c = std::make_unique<IntLitExpr>();
    c->value = s.value;
    // Signedness is a field of its own beside the value, which is why integer literals do not use
    // valueLit.
    c->isUnsigned = s.isUnsigned;
    return c;
  }
  // A literal whose only own field is its value.
  template <class Literal>
  ExprPtr valueLit(const Literal& s) {
    auto c = std::make_unique<Literal>();
    c->value = s.value;
    return c;
  }
  // A name bound to a constant type parameter does not get this far when it comes through
  // cloneExpr, which has already turned it into a literal. What arrives here is copied by name for
  // the instance's own check to resolve.
  ExprPtr ident(const IdentExpr& s) {
    auto c = std::make_unique<IdentExpr>();
    c->name = s.name;
    return c;
  }
  ExprPtr member(const MemberExpr& s) {
    auto c = std::make_unique<MemberExpr>();
    c->object = opt(s.object);
    c->member = s.member;
    // The variant and base marks travel with the member name, so the copy starts with whatever the
    // source node already recorded.
    c->isPayloadVariant = s.isPayloadVariant;
    c->isVariantValue = s.isVariantValue;
    c->className = s.className;
    c->variantIndex = s.variantIndex;
    c->isBase = s.isBase;
    return c;
  }
  ExprPtr optMember(const OptMemberExpr& s) {
    auto c = std::make_unique<OptMemberExpr>();
    c->object = opt(s.object);
    c->member = s.member;
    return c;
  }
  // IndexExpr and OptIndexExpr.
  template <class Indexing>
  ExprPtr index(const Indexing& s) {
    auto c = std::make_unique<Indexing>();
    c->object = opt(s.object);
    c->index = opt(s.index);
    return c;
  }
  // ArrayLitExpr and TupleLitExpr.
  template <class Literal>
  ExprPtr elements(const Literal& s) {
    auto c = std::make_unique<Literal>();
    list(s.elements, c->elements);
    return c;
  }
  ExprPtr call(const CallExpr& s) {
    auto c = std::make_unique<CallExpr>();
    c->callee = opt(s.callee);
    list(s.args, c->args);
    // Explicit type arguments are substituted one by one: with T bound to a 64-bit Int, `f<T>(x)`
    // is cloned as a call of `f` with that Int as its type argument.
    for (const Type& t : s.typeArgs) c->typeArgs.push_back(subst(t));
    c->isActorCall = s.isActorCall;
    // Only the two channel operations keep their builtin mark. For any other builtin the field
    // stays at its default, so the copy does not start out with a choice made for the generic
    // body.
    if (s.builtin == Builtin::ChannelSend || s.builtin == Builtin::ChannelReceive) c->builtin = s.builtin;
    c->syncOp = s.syncOp;
    return c;
  }
  ExprPtr binary(const BinaryExpr& s) {
    auto c = std::make_unique<BinaryExpr>();
    c->op = s.op;
    c->lhs = opt(s.lhs);
    c->rhs = opt(s.rhs);
    // The equality method, compared cell and comparison method are reached through accessors, so
    // each is handed over with its own setter.
    c->setEqualsMethod(s.equalsMethod());
    c->setComparedCell(s.comparedCell());
    c->setCompareMethod(s.compareMethod());
    return c;
  }
  ExprPtr unary(const UnaryExpr& s) {
    auto c = std::make_unique<UnaryExpr>();
    c->op = s.op;
    c->operand = opt(s.operand);
    return c;
  }
  ExprPtr assign(const AssignExpr& s) {
    auto c = std::make_unique<AssignExpr>();
    c->op = s.op;
    c->target = opt(s.target);
    c->value = opt(s.value);
    return c;
  }
  ExprPtr ternary(const TernaryExpr& s) {
    auto c = std::make_unique<TernaryExpr>();
    c->cond = opt(s.cond);
    c->thenExpr = opt(s.thenExpr);
    c->elseExpr = opt(s.elseExpr);
    return c;
  }
  ExprPtr cast(const CastExpr& s) {
    auto c = std::make_unique<CastExpr>();
    // Replaces the type written in the cast. The type of the cast expression itself is a separate
    // field, which cloneExpr substitutes.
    c->targetType = subst(s.targetType);
    c->operand = opt(s.operand);
    c->checksClass = s.checksClass;
    return c;
  }
  // The created class is held as a name, not as a Type, so substituteType cannot be applied to it.
  // The name is looked up in the substitution directly, and the bound type is then split back into
  // a class name and type arguments. With T bound to a class `Box` with one Int argument, `new
  // T()` becomes className "Box" with that Int in typeArgs.
  ExprPtr newExpr(const NewExpr& s) {
    auto c = std::make_unique<NewExpr>();
    list(s.args, c->args);
    c->argNames = s.argNames;
    // The default-constructed iterator only gives the conditional a value when there is no map. It
    // must not be compared or dereferenced, so the test below checks substitution_ first.
    auto bound = substitution_ ? substitution_->find(s.className) : std::map<std::string, Type>::iterator();
    if (substitution_ && bound != substitution_->end()) {
      const Type& b = bound->second;
      // An array of T names T's bound type as its element.
      c->className = s.isArray && b.kind != TypeKind::Class && b.kind != TypeKind::Enum ? typeToText(b) : b.name.str();
      // On this path the type arguments come from the bound type; those written on the source node
      // are not read.
      c->typeArgs = b.args;
    } else {
      c->className = s.className;
      // The name is not a type parameter, but its arguments may contain one: in `new Box<T>()` the
      // name stays and T is substituted.
      for (const Type& t : s.typeArgs) c->typeArgs.push_back(subst(t));
    }
    // `new T[n]` stays an array in every instance.
    c->isArray = s.isArray;
    c->arraySize = s.arraySize;
    // The size was written as a name. If that name is a constant parameter, the size becomes a
    // number and arraySizeExpr stays null: with N bound to 16, `new T[N]` gets arraySize 16. Any
    // other name is kept as an identifier, next to the arraySize copied above.
    if (s.arraySizeExpr) {
      const std::string& n = s.arraySizeExpr->name;
      auto it = substitution_ ? substitution_->find(n) : std::map<std::string, Type>::iterator();
      if (substitution_ && it != substitution_->end() && it->second.kind == TypeKind::ConstInt) {
        c->arraySize = it->second.count;
      } else {
        // Built by hand because cloneExpr returns a general ExprPtr, while the code reads and
        // stores this field as an identifier.
        auto id = std::make_unique<IdentExpr>();
        id->line = s.arraySizeExpr->line;
        id->name = n;
        c->arraySizeExpr = std::move(id);
      }
    }
    return c;
  }
  ExprPtr match(const MatchExpr& s) {
    auto c = std::make_unique<MatchExpr>();
    c->subject = opt(s.subject);
    for (const MatchArm& arm : s.arms) {
      // Arms are values inside the match, not nodes of their own, so their position is copied here
      // and their parts are cloned one at a time.
      MatchArm a;
      a.line = arm.line;
      a.column = arm.column;
      a.endColumn = arm.endColumn;
      // clonePattern takes a reference, so an arm without a pattern has to be skipped.
      if (arm.pattern) a.pattern = clonePattern(*arm.pattern);
      a.hasBinding = arm.hasBinding;
      a.bindingName = arm.bindingName;
      a.bindingType = arm.bindingType;
      // The guard and the result may each be absent and then stay null; the body statements are
      // cloned in order.
      a.guard = opt(arm.guard);
      list(arm.body, a.body);
      a.result = opt(arm.result);
      a.resultType = arm.resultType;
      c->arms.push_back(std::move(a));
    }
    return c;
  }
  ExprPtr optCtor(const OptCtorExpr& s) {
    auto c = std::make_unique<OptCtorExpr>();
    c->ctorName = s.ctorName;
    c->value = opt(s.value);
    return c;
  }
  // TryExpr and AwaitExpr.
  template <class Wrapper>
  ExprPtr operandOnly(const Wrapper& s) {
    auto c = std::make_unique<Wrapper>();
    c->operand = opt(s.operand);
    return c;
  }
  ExprPtr coalesce(const CoalesceExpr& s) {
    auto c = std::make_unique<CoalesceExpr>();
    c->lhs = opt(s.lhs);
    c->rhs = opt(s.rhs);
    return c;
  }
  ExprPtr spawnExpr(const SpawnExpr& s) {
    auto c = std::make_unique<SpawnExpr>();
    // The guard matters because cloneStmt dereferences its argument; without a body the copy keeps
    // a null one.
    if (s.body) c->body = asBlock<BlockStmt>(sema_.cloneStmt(s.body.get()));
    c->captures = s.captures;
    return c;
  }
  ExprPtr lambda(const LambdaExpr& s) {
    auto c = std::make_unique<LambdaExpr>();
    c->params = s.params;
    // The parameters were copied as a whole with the types of the generic body, so each type is
    // then replaced in place.
    for (LambdaParam& p : c->params) p.type = subst(p.type);
    if (s.body) c->body = asBlock<BlockStmt>(sema_.cloneStmt(s.body.get()));
    c->returnType = s.returnType;
    c->hasReturnType = s.hasReturnType;
    c->lambdaType = s.lambdaType;
    c->captures = s.captures;
    c->name = s.name;
    c->isChecked = s.isChecked;
    return c;
  }

  // Cloning a child goes back through this checker, which therefore has to outlive the cloner. The
  // cloners made in cloneStmt and cloneExpr live only for one call.
  Checker& sema_;
  // Not owned, and null when there is no substitution. Each node's cloner reads it afresh from the
  // checker, so currentSubstitution must stay the same until the whole tree is cloned.
  const std::map<std::string, Type>* substitution_;
};

// The type a call, a cast or a `new` carries is one the generic body wrote (an explicit
// type argument or target type), so the instance substitutes it; other nodes keep theirs.
bool carriesWrittenType(int32_t kind) {
  return kind == ExprKind::Call || kind == ExprKind::Cast || kind == ExprKind::New;
}

}  // namespace

// Cloning recurses between here and TreeCloner: the cloner copies one node and calls back for its
// children, so nested statements get their position on the same path. `stmt` must not be null, and
// currentSubstitution has to be set before the first call.
StmtPtr Checker::cloneStmt(const Stmt* stmt) {
  StmtPtr out = TreeCloner(*this).statement(*stmt);
  out->placeAt(*stmt);
  return out;
}

// Same recursion as cloneStmt, with two additions: constant parameters are replaced before the
// ordinary copy, and the copy is given a type. `expr` must not be null.
ExprPtr Checker::cloneExpr(const Expr* expr) {
  TreeCloner cloner(*this);
  // This has to come first. expression() would copy the name of the constant parameter as a plain
  // identifier, and the instance would have no literal in its place.
  if (ExprPtr literal = cloner.constantParameter(*expr)) return literal;
  ExprPtr out = cloner.expression(*expr);
  out->placeAt(*expr);
  // For a cast to T with T bound to a 32-bit Int, the copied node's type becomes that Int. For a
  // kind outside carriesWrittenType the source node's type is copied unchanged.
  out->type = carriesWrittenType(expr->kind) ? cloner.subst(expr->type) : expr->type;
  return out;
}

}  // namespace kvor
