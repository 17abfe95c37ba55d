// Syntax-tree node destruction and allocation helpers.
//
// Destroying a node detaches its children into a work list before they die, so a subtree of
// any depth (a long chain such as a+a+...+a nests one node per operator) is destroyed with
// constant stack depth.
#include "frontend/ast.h"

#include <type_traits>

namespace kvor {
namespace {

// Detached nodes waiting to die, kept apart by family so that each is taken apart by its
// static type (a node's kind number does not say its family).
struct Graveyard {
  std::vector<std::unique_ptr<Expr>> exprs;
  std::vector<std::unique_ptr<Stmt>> stmts;
  std::vector<std::unique_ptr<Decl>> decls;
  std::vector<std::unique_ptr<Pattern>> patterns;

  bool empty() const { return exprs.empty() && stmts.empty() && decls.empty() && patterns.empty(); }

  template <typename T>
  void take(std::unique_ptr<T>& child) {
    if (!child) return;
    if constexpr (std::is_base_of_v<Expr, T>) {
      exprs.emplace_back(child.release());
    } else if constexpr (std::is_base_of_v<Stmt, T>) {
      stmts.emplace_back(child.release());
    } else {
      static_assert(std::is_base_of_v<Decl, T>, "a syntax child is an expression, statement or declaration");
      decls.emplace_back(child.release());
    }
  }
  template <typename T>
  void take(std::vector<std::unique_ptr<T>>& children) {
    for (auto& child : children) take(child);
    children.clear();
  }
  void takePattern(std::unique_ptr<Pattern>& p) {
    if (p) patterns.push_back(std::move(p));
  }
  void takeArm(MatchArm& arm) {
    takePattern(arm.pattern);
    take(arm.guard);
    take(arm.body);
    take(arm.result);
  }
};

void detachExpr(Expr& e, Graveyard& g) {
  switch (e.kind) {
    case ExprKind::Ident:
      break;
    case ExprKind::Member: g.take(static_cast<MemberExpr&>(e).object); break;
    case ExprKind::OptMember: g.take(static_cast<OptMemberExpr&>(e).object); break;
    case ExprKind::Index: {
      auto& n = static_cast<IndexExpr&>(e);
      g.take(n.object);
      g.take(n.index);
      break;
    }
    case ExprKind::OptIndex: {
      auto& n = static_cast<OptIndexExpr&>(e);
      g.take(n.object);
      g.take(n.index);
      break;
    }
    case ExprKind::ArrayLit: g.take(static_cast<ArrayLitExpr&>(e).elements); break;
    case ExprKind::TupleLit: g.take(static_cast<TupleLitExpr&>(e).elements); break;
    case ExprKind::Call: {
      auto& n = static_cast<CallExpr&>(e);
      g.take(n.callee);
      g.take(n.args);
      break;
    }
    case ExprKind::Binary: {
      auto& n = static_cast<BinaryExpr&>(e);
      g.take(n.lhs);
      g.take(n.rhs);
      break;
    }
    case ExprKind::Unary: g.take(static_cast<UnaryExpr&>(e).operand); break;
    case ExprKind::Assign: {
      auto& n = static_cast<AssignExpr&>(e);
      g.take(n.target);
      g.take(n.value);
      break;
    }
    case ExprKind::Ternary: {
      auto& n = static_cast<TernaryExpr&>(e);
      g.take(n.cond);
      g.take(n.thenExpr);
      g.take(n.elseExpr);
      break;
    }
    case ExprKind::Cast: g.take(static_cast<CastExpr&>(e).operand); break;
    case ExprKind::New: {
      auto& n = static_cast<NewExpr&>(e);
      g.take(n.args);
      g.take(n.arraySizeExpr);
      break;
    }
    case ExprKind::Match: {
      auto& n = static_cast<MatchExpr&>(e);
      g.take(n.subject);
      for (MatchArm& arm : n.arms) g.takeArm(arm);
      break;
    }
    case ExprKind::OptCtor: g.take(static_cast<OptCtorExpr&>(e).value); break;
    case ExprKind::Try: g.take(static_cast<TryExpr&>(e).operand); break;
    case ExprKind::Coalesce: {
      auto& n = static_cast<CoalesceExpr&>(e);
      g.take(n.lhs);
      g.take(n.rhs);
      break;
    }
    case ExprKind::Spawn: g.take(static_cast<SpawnExpr&>(e).body); break;
    case ExprKind::Await: g.take(static_cast<AwaitExpr&>(e).operand); break;
    case ExprKind::Lambda: g.take(static_cast<LambdaExpr&>(e).body); break;
    default: break;  // literals, this: no children
  }
}

void detachStmt(Stmt& s, Graveyard& g) {
  switch (s.kind) {
    case StmtKind::Block: g.take(static_cast<BlockStmt&>(s).stmts); break;
    case StmtKind::If: {
      auto& n = static_cast<IfStmt&>(s);
      g.take(n.cond);
      g.take(n.thenStmt);
      g.take(n.elseStmt);
      break;
    }
    case StmtKind::For: {
      auto& n = static_cast<ForStmt&>(s);
      g.take(n.init);
      g.take(n.cond);
      g.take(n.step);
      g.take(n.body);
      break;
    }
    case StmtKind::While: {
      auto& n = static_cast<WhileStmt&>(s);
      g.take(n.cond);
      g.take(n.body);
      break;
    }
    case StmtKind::DoWhile: {
      auto& n = static_cast<DoWhileStmt&>(s);
      g.take(n.cond);
      g.take(n.body);
      break;
    }
    case StmtKind::Return: g.take(static_cast<ReturnStmt&>(s).value); break;
    case StmtKind::Expr: g.take(static_cast<ExprStmt&>(s).expr); break;
    case StmtKind::VarDecl: g.take(static_cast<StmtVarDecl&>(s).decls); break;
    case StmtKind::Switch: {
      auto& n = static_cast<SwitchStmt&>(s);
      g.take(n.subject);
      for (SwitchCase& c : n.cases) g.take(c.stmts);
      g.take(n.defaultStmts);
      break;
    }
    case StmtKind::Foreach: {
      auto& n = static_cast<ForeachStmt&>(s);
      g.take(n.iterable);
      g.take(n.body);
      break;
    }
    case StmtKind::Panic: g.take(static_cast<PanicStmt&>(s).message); break;
    case StmtKind::Assert: g.take(static_cast<AssertStmt&>(s).cond); break;
    case StmtKind::Try: {
      auto& n = static_cast<TryStmt&>(s);
      g.take(n.tryBlock);
      g.take(n.catchBlock);
      break;
    }
    case StmtKind::Throw: g.take(static_cast<ThrowStmt&>(s).value); break;
    case StmtKind::Lock: {
      auto& n = static_cast<LockStmt&>(s);
      g.take(n.lockExpr);
      g.take(n.body);
      break;
    }
    case StmtKind::Spawn: g.take(static_cast<SpawnStmt&>(s).body); break;
    case StmtKind::Parallel: g.take(static_cast<ParallelStmt&>(s).branches); break;
    case StmtKind::Destructure: g.take(static_cast<StmtDestructure&>(s).init); break;
    default: break;  // break, continue
  }
}

void detachDecl(Decl& d, Graveyard& g) {
  switch (d.kind) {
    case DeclKind::Function: {
      auto& n = static_cast<FunctionDecl&>(d);
      for (auto& p : n.params) {
        if (p) g.take(p->defaultValue);
      }
      g.take(n.requireClauses);
      g.take(n.ensureClauses);
      g.take(n.body);
      break;
    }
    case DeclKind::Class: {
      auto& n = static_cast<ClassDecl&>(d);
      g.take(n.fields);
      g.take(n.properties);
      g.take(n.methods);
      g.take(n.nestedEnums);
      break;
    }
    case DeclKind::Var: g.take(static_cast<VarDecl&>(d).init); break;
    case DeclKind::Module: g.take(static_cast<ModuleDecl&>(d).decls); break;
    case DeclKind::Property: {
      auto& n = static_cast<PropertyDecl&>(d);
      g.take(n.getter);
      g.take(n.setter);
      break;
    }
    default: break;
  }
}

// Takes the last node of `nodes` out, moves its children into `g`, then destroys it (now
// childless, its own destructor does no further work).
template <typename T, typename Detach>
void destroyLast(std::vector<std::unique_ptr<T>>& nodes, Graveyard& g, Detach detach) {
  std::unique_ptr<T> node = std::move(nodes.back());
  nodes.pop_back();
  detach(*node, g);
  node.reset();
}

void drain(Graveyard& g) {
  for (;;) {
    if (!g.exprs.empty()) {
      destroyLast(g.exprs, g, detachExpr);
      continue;
    }
    if (!g.stmts.empty()) {
      destroyLast(g.stmts, g, detachStmt);
      continue;
    }
    if (!g.decls.empty()) {
      destroyLast(g.decls, g, detachDecl);
      continue;
    }
    if (!g.patterns.empty()) {
      std::unique_ptr<Pattern> p = std::move(g.patterns.back());
      g.patterns.pop_back();
      for (auto& sub : p->subPatterns) g.takePattern(sub);
      p->subPatterns.clear();
      p.reset();
      continue;
    }
    return;
  }
}

void detachProgram(Program& p, Graveyard& g) { g.take(p.decls); }

// Called from the destructor of the most-derived class, before its members die; the
// overload is chosen by the node's family at compile time.
template <typename Family, typename Detach>
void reclaimWith(Family& n, Detach detach) {
  Graveyard g;
  detach(n, g);
  if (!g.empty()) drain(g);
}
void reclaimChildren(Expr& n) { reclaimWith(n, detachExpr); }
void reclaimChildren(Stmt& n) { reclaimWith(n, detachStmt); }
void reclaimChildren(Decl& n) { reclaimWith(n, detachDecl); }
void reclaimChildren(Program& n) { reclaimWith(n, detachProgram); }

}  // namespace

Node::~Node() = default;
Expr::~Expr() = default;
Stmt::~Stmt() = default;
Decl::~Decl() = default;

Pattern::~Pattern() {
  if (subPatterns.empty()) return;
  Graveyard g;
  for (auto& sub : subPatterns) g.takePattern(sub);
  subPatterns.clear();
  drain(g);
}

Param::~Param() = default;

#define KVOR_RECLAIMING_DTOR(Class) \
  Class::~Class() { reclaimChildren(*this); }

KVOR_RECLAIMING_DTOR(IntLitExpr)
KVOR_RECLAIMING_DTOR(FloatLitExpr)
KVOR_RECLAIMING_DTOR(StringLitExpr)
KVOR_RECLAIMING_DTOR(CharLitExpr)
KVOR_RECLAIMING_DTOR(BoolLitExpr)
KVOR_RECLAIMING_DTOR(NullLitExpr)
KVOR_RECLAIMING_DTOR(IdentExpr)
KVOR_RECLAIMING_DTOR(MemberExpr)
KVOR_RECLAIMING_DTOR(OptMemberExpr)
KVOR_RECLAIMING_DTOR(IndexExpr)
KVOR_RECLAIMING_DTOR(OptIndexExpr)
KVOR_RECLAIMING_DTOR(ArrayLitExpr)
KVOR_RECLAIMING_DTOR(TupleLitExpr)
KVOR_RECLAIMING_DTOR(CallExpr)
KVOR_RECLAIMING_DTOR(BinaryExpr)
KVOR_RECLAIMING_DTOR(UnaryExpr)
KVOR_RECLAIMING_DTOR(AssignExpr)
KVOR_RECLAIMING_DTOR(TernaryExpr)
KVOR_RECLAIMING_DTOR(CastExpr)
KVOR_RECLAIMING_DTOR(NewExpr)
KVOR_RECLAIMING_DTOR(ThisExpr)
KVOR_RECLAIMING_DTOR(MatchExpr)
KVOR_RECLAIMING_DTOR(OptCtorExpr)
KVOR_RECLAIMING_DTOR(TryExpr)
KVOR_RECLAIMING_DTOR(CoalesceExpr)
KVOR_RECLAIMING_DTOR(SpawnExpr)
KVOR_RECLAIMING_DTOR(AwaitExpr)
KVOR_RECLAIMING_DTOR(LambdaExpr)

KVOR_RECLAIMING_DTOR(BlockStmt)
KVOR_RECLAIMING_DTOR(IfStmt)
KVOR_RECLAIMING_DTOR(ForStmt)
KVOR_RECLAIMING_DTOR(WhileStmt)
KVOR_RECLAIMING_DTOR(DoWhileStmt)
KVOR_RECLAIMING_DTOR(BreakStmt)
KVOR_RECLAIMING_DTOR(ContinueStmt)
KVOR_RECLAIMING_DTOR(ReturnStmt)
KVOR_RECLAIMING_DTOR(ExprStmt)
KVOR_RECLAIMING_DTOR(StmtVarDecl)
KVOR_RECLAIMING_DTOR(SwitchStmt)
KVOR_RECLAIMING_DTOR(ForeachStmt)
KVOR_RECLAIMING_DTOR(PanicStmt)
KVOR_RECLAIMING_DTOR(AssertStmt)
KVOR_RECLAIMING_DTOR(TryStmt)
KVOR_RECLAIMING_DTOR(ThrowStmt)
KVOR_RECLAIMING_DTOR(LockStmt)
KVOR_RECLAIMING_DTOR(SpawnStmt)
KVOR_RECLAIMING_DTOR(ParallelStmt)
KVOR_RECLAIMING_DTOR(StmtDestructure)

KVOR_RECLAIMING_DTOR(FunctionDecl)
KVOR_RECLAIMING_DTOR(ClassDecl)
KVOR_RECLAIMING_DTOR(EnumDecl)
KVOR_RECLAIMING_DTOR(VarDecl)
KVOR_RECLAIMING_DTOR(ModuleDecl)
KVOR_RECLAIMING_DTOR(ImportDecl)
KVOR_RECLAIMING_DTOR(UsingDecl)
KVOR_RECLAIMING_DTOR(PropertyDecl)
KVOR_RECLAIMING_DTOR(SpecializeDecl)
KVOR_RECLAIMING_DTOR(ReflectDecl)

KVOR_RECLAIMING_DTOR(Program)

#undef KVOR_RECLAIMING_DTOR

std::unique_ptr<IntLitExpr> newIntLitExpr() { return std::make_unique<IntLitExpr>(); }
std::unique_ptr<IdentExpr> newIdentExpr() { return std::make_unique<IdentExpr>(); }
std::unique_ptr<ReturnStmt> newReturnStmt() { return std::make_unique<ReturnStmt>(); }
std::unique_ptr<Pattern> newPattern() { return std::make_unique<Pattern>(); }

const char* binaryOpSpelling(int32_t op) {
  static constexpr const char* kSpellings[] = {
#define KVOR_BINARY_OP(name, number, spelling, ...) spelling,
#include "frontend/operators.def"
  };
  if (op < 0 || op >= BinaryOp::Count) return "?";
  return kSpellings[op];
}

const char* unaryOpSpelling(int32_t op) {
  static constexpr const char* kSpellings[] = {
#define KVOR_UNARY_OP(name, number, spelling) spelling,
#include "frontend/operators.def"
  };
  if (op < 0 || op >= UnaryOp::Count) return "?";
  return kSpellings[op];
}

}  // namespace kvor
