// Syntax-tree node destruction and allocation helpers.
//
// Destroying a node detaches its children into a work list before they die, so a subtree of
// any depth (a long chain such as a+a+...+a nests one node per operator) is destroyed with
// constant stack depth.
#include "frontend/ast.h"
#include "frontend/owned_stack.h"

#include <type_traits>

namespace kvor {
namespace {

// Nodes detached from their parents and not yet destroyed, by family, so each is taken apart
// by its own switch.
struct Graveyard {
  // Nodes wait here as raw pointers released from their parents; drain() pops each one and deletes
  // it.
  OwnedStack<Expr> exprs;
  OwnedStack<Stmt> stmts;
  OwnedStack<Decl> decls;
  OwnedStack<Node> others;  // the Program
  OwnedStack<Pattern> patterns;

  // Moves ownership of one child into the list for its family and leaves the parent's pointer
  // null, so the parent's destructor finds nothing to destroy. The family is chosen at compile
  // time from the static type T, not from the node's kind, and optional children may be null.
  template <typename T>
  void take(std::unique_ptr<T>& child) {
    if (!child) return;
    if constexpr (std::is_base_of_v<Expr, T>) {
      exprs.push(child.release());
    } else if constexpr (std::is_base_of_v<Stmt, T>) {
      stmts.push(child.release());
    } else if constexpr (std::is_base_of_v<Decl, T>) {
      decls.push(child.release());
    } else {
      others.push(child.release());
    }
  }
  // Clearing afterwards drops only null pointers, since the loop has released each child that was
  // there.
  template <typename T>
  void take(std::vector<std::unique_ptr<T>>& children) {
    for (auto& child : children) take(child);
    children.clear();
  }
  // Patterns have their own entry point because take() has no branch for them and would route them
  // to `others`.
  void takePattern(std::unique_ptr<Pattern>& p) {
    if (p) patterns.push(p.release());
  }
  // The arm itself stays in its parent's vector and dies with it; only the four subtrees it owns
  // are moved out.
  void takeArm(MatchArm& arm) {
    takePattern(arm.pattern);
    take(arm.guard);
    take(arm.body);
    take(arm.result);
  }
  bool empty() const {
    return exprs.empty() && stmts.empty() && decls.empty() && others.empty() && patterns.empty();
  }
};

// The graveyard being drained on this thread, if any: a node destroyed while it drains puts
// its children there instead of starting a graveyard of its own.
thread_local Graveyard* tDraining = nullptr;

// Relies on `kind` naming the real class of the node, since the casts are unchecked. Each member
// that owns a child must be listed here: one left out would be destroyed by its parent's member
// destruction instead, and a long chain through that member would nest one destructor call per
// level, which can exhaust the stack.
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
      // The arms are visited in place, and a guard, body or result that is absent is passed over
      // by take().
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

// Same contract as detachExpr, for statements. The children need not be statements: each lands in
// the list of its own static type, so one node can feed several lists, and drain() later takes
// each apart with the matching switch.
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
      // A case is a plain part of the statement, not a node on a list, so its statements are taken
      // out one case at a time and the emptied case dies with the switch.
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

// Same contract as detachExpr, for declarations. Kinds that reach the default branch have nothing
// moved out, so a child-owning member added to one of them needs a case of its own.
void detachDecl(Decl& d, Graveyard& g) {
  switch (d.kind) {
    case DeclKind::Function: {
      auto& n = static_cast<FunctionDecl&>(d);
      // Parameters stay with the function and die with it. Only their default values are moved
      // out, as these are expression trees that may be deep.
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

// The clear matters beyond tidiness: with subPatterns empty, the destructor of this pattern
// returns at once when drain() deletes it.
void detachPattern(Pattern& p, Graveyard& g) {
  for (auto& sub : p.subPatterns) g.takePattern(sub);
  p.subPatterns.clear();
}

void detachProgram(Program& p, Graveyard& g) { g.take(p.decls); }

// Destroys every node in `g`, each after its children were moved into `g`.
void drain(Graveyard& g) {
  // The previous value is put back at the end rather than assumed null. While tDraining points to
  // g, destructors run by the deletes below add to g, so g must stay alive until the pointer is
  // restored.
  Graveyard* const outer = tDraining;
  tDraining = &g;
  // Each round handles one node and starts over from the expressions, because detaching may refill
  // a list already found empty. The loop ends only when all five lists are empty in the same
  // round. Example: destroying (a+b)+c first queues a+b and c; handling a+b queues a and b, and
  // these four nodes are each deleted from this loop, not from within one another.
  for (;;) {
    // Children are detached before the delete. The node's own destructor then calls detach once
    // more, which finds null pointers and empty vectors.
    if (Expr* e = g.exprs.pop()) {
      detachExpr(*e, g);
      delete e;  // now childless: its own destructor does no further work
    } else if (Stmt* s = g.stmts.pop()) {
      detachStmt(*s, g);
      delete s;
    } else if (Decl* d = g.decls.pop()) {
      detachDecl(*d, g);
      delete d;
    } else if (Pattern* p = g.patterns.pop()) {
      detachPattern(*p, g);
      delete p;
    } else if (Node* n = g.others.pop()) {
      // This list is typed by the base class only, so the real type is tested at run time before
      // the declarations are taken.
      if (auto* program = dynamic_cast<Program*>(n)) detachProgram(*program, g);
      delete n;
    } else {
      break;
    }
  }
  tDraining = outer;
}

// Called from the destructor of the most-derived class, before its members die. A leaf
// costs one test; children go to the graveyard being drained when there is one.
template <typename N>
void reclaimChildren(N& n, void (*detach)(N&, Graveyard&)) {
  // A drain is already running further up the call stack: hand the children over and return, since
  // its loop will reach them. Starting another drain here would bring back recursion as deep as
  // the tree.
  if (Graveyard* draining = tDraining) {
    detach(n, *draining);
    return;
  }
  // Outermost destruction on this thread. The graveyard lives on the stack and only for this call,
  // so it has to be drained before returning. A node without children leaves it empty, and the
  // drain is skipped.
  Graveyard g;
  detach(n, g);
  if (!g.empty()) drain(g);
}

}  // namespace

// These base destructors cannot detach anything: when they run, the derived part that holds the
// child pointers is already gone. That work belongs to the concrete classes below.
Node::~Node() = default;
Expr::~Expr() = default;
Stmt::~Stmt() = default;
Decl::~Decl() = default;

// Leaf patterns return before touching the thread-local pointer or building a graveyard.
Pattern::~Pattern() {
  if (subPatterns.empty()) return;
  reclaimChildren<Pattern>(*this, detachPattern);
}

// Has no detaching step. The default value was already moved out if the function is being
// destroyed through detachDecl; otherwise it dies as an ordinary member and its own destructor
// takes care of the subtree.
Param::~Param() = default;

// Family is spelled out because deduction from *this would yield the concrete class, which does
// not match the parameter type of the detach function. The body runs while the members of Class
// are still alive, as the casts in the detach functions require.
#define KVOR_RECLAIMING_DTOR(Class, Family, detach) \
  Class::~Class() { reclaimChildren<Family>(*this, detach); }

// One line per concrete class. A new node class needs its line here and, if it owns children, a
// case in the detach function of its family; without both, its subtrees are destroyed recursively.
// Leaf classes such as the literals are listed too and simply reach the default branch.
KVOR_RECLAIMING_DTOR(IntLitExpr, Expr, detachExpr)
KVOR_RECLAIMING_DTOR(FloatLitExpr, Expr, detachExpr)
KVOR_RECLAIMING_DTOR(StringLitExpr, Expr, detachExpr)
KVOR_RECLAIMING_DTOR(CharLitExpr, Expr, detachExpr)
KVOR_RECLAIMING_DTOR(BoolLitExpr, Expr, detachExpr)
KVOR_RECLAIMING_DTOR(NullLitExpr, Expr, detachExpr)
KVOR_RECLAIMING_DTOR(IdentExpr, Expr, detachExpr)
KVOR_RECLAIMING_DTOR(MemberExpr, Expr, detachExpr)
KVOR_RECLAIMING_DTOR(OptMemberExpr, Expr, detachExpr)
KVOR_RECLAIMING_DTOR(IndexExpr, Expr, detachExpr)
KVOR_RECLAIMING_DTOR(OptIndexExpr, Expr, detachExpr)
KVOR_RECLAIMING_DTOR(ArrayLitExpr, Expr, detachExpr)
KVOR_RECLAIMING_DTOR(TupleLitExpr, Expr, detachExpr)
KVOR_RECLAIMING_DTOR(CallExpr, Expr, detachExpr)
KVOR_RECLAIMING_DTOR(BinaryExpr, Expr, detachExpr)
KVOR_RECLAIMING_DTOR(UnaryExpr, Expr, detachExpr)
KVOR_RECLAIMING_DTOR(AssignExpr, Expr, detachExpr)
KVOR_RECLAIMING_DTOR(TernaryExpr, Expr, detachExpr)
KVOR_RECLAIMING_DTOR(CastExpr, Expr, detachExpr)
KVOR_RECLAIMING_DTOR(NewExpr, Expr, detachExpr)
KVOR_RECLAIMING_DTOR(ThisExpr, Expr, detachExpr)
KVOR_RECLAIMING_DTOR(MatchExpr, Expr, detachExpr)
KVOR_RECLAIMING_DTOR(OptCtorExpr, Expr, detachExpr)
KVOR_RECLAIMING_DTOR(TryExpr, Expr, detachExpr)
KVOR_RECLAIMING_DTOR(CoalesceExpr, Expr, detachExpr)
KVOR_RECLAIMING_DTOR(SpawnExpr, Expr, detachExpr)
KVOR_RECLAIMING_DTOR(AwaitExpr, Expr, detachExpr)
KVOR_RECLAIMING_DTOR(LambdaExpr, Expr, detachExpr)

KVOR_RECLAIMING_DTOR(BlockStmt, Stmt, detachStmt)
KVOR_RECLAIMING_DTOR(IfStmt, Stmt, detachStmt)
KVOR_RECLAIMING_DTOR(ForStmt, Stmt, detachStmt)
KVOR_RECLAIMING_DTOR(WhileStmt, Stmt, detachStmt)
KVOR_RECLAIMING_DTOR(DoWhileStmt, Stmt, detachStmt)
KVOR_RECLAIMING_DTOR(BreakStmt, Stmt, detachStmt)
KVOR_RECLAIMING_DTOR(ContinueStmt, Stmt, detachStmt)
KVOR_RECLAIMING_DTOR(ReturnStmt, Stmt, detachStmt)
KVOR_RECLAIMING_DTOR(ExprStmt, Stmt, detachStmt)
KVOR_RECLAIMING_DTOR(StmtVarDecl, Stmt, detachStmt)
KVOR_RECLAIMING_DTOR(SwitchStmt, Stmt, detachStmt)
KVOR_RECLAIMING_DTOR(ForeachStmt, Stmt, detachStmt)
KVOR_RECLAIMING_DTOR(PanicStmt, Stmt, detachStmt)
KVOR_RECLAIMING_DTOR(AssertStmt, Stmt, detachStmt)
KVOR_RECLAIMING_DTOR(TryStmt, Stmt, detachStmt)
KVOR_RECLAIMING_DTOR(ThrowStmt, Stmt, detachStmt)
KVOR_RECLAIMING_DTOR(LockStmt, Stmt, detachStmt)
KVOR_RECLAIMING_DTOR(SpawnStmt, Stmt, detachStmt)
KVOR_RECLAIMING_DTOR(ParallelStmt, Stmt, detachStmt)
KVOR_RECLAIMING_DTOR(StmtDestructure, Stmt, detachStmt)

KVOR_RECLAIMING_DTOR(FunctionDecl, Decl, detachDecl)
KVOR_RECLAIMING_DTOR(ClassDecl, Decl, detachDecl)
KVOR_RECLAIMING_DTOR(EnumDecl, Decl, detachDecl)
KVOR_RECLAIMING_DTOR(VarDecl, Decl, detachDecl)
KVOR_RECLAIMING_DTOR(ModuleDecl, Decl, detachDecl)
KVOR_RECLAIMING_DTOR(ImportDecl, Decl, detachDecl)
KVOR_RECLAIMING_DTOR(UsingDecl, Decl, detachDecl)
KVOR_RECLAIMING_DTOR(PropertyDecl, Decl, detachDecl)
KVOR_RECLAIMING_DTOR(SpecializeDecl, Decl, detachDecl)
KVOR_RECLAIMING_DTOR(ReflectDecl, Decl, detachDecl)

KVOR_RECLAIMING_DTOR(Program, Program, detachProgram)

#undef KVOR_RECLAIMING_DTOR

std::unique_ptr<IntLitExpr> newIntLitExpr() { return std::make_unique<IntLitExpr>(); }
// Like the other helpers here, returns a default-constructed node that the caller owns and fills
// in.
std::unique_ptr<IdentExpr> newIdentExpr() { return std::make_unique<IdentExpr>(); }

std::unique_ptr<ReturnStmt> newReturnStmt() { return std::make_unique<ReturnStmt>(); }
std::unique_ptr<Pattern> newPattern() { return std::make_unique<Pattern>(); }

// The table is generated from operators.def, one spelling per entry in file order, and indexed by
// op. The order of the entries must therefore agree with the operator numbers, or spellings shift
// to the wrong operator. The result points to static text and must not be freed.
const char* binaryOpSpelling(int32_t op) {
  static constexpr const char* kSpellings[] = {
#define KVOR_BINARY_OP(name, number, spelling, ...) spelling,
#include "frontend/operators.def"
  };
  // op is a plain integer, so it is checked before indexing: -1 or Count itself yields "?" instead
  // of a read outside the table.
  if (op < 0 || op >= BinaryOp::Count) return "?";
  return kSpellings[op];
}

// Works as binaryOpSpelling does, from the unary entries of the same definition file. The two
// number ranges are separate, so a binary operator's number passed here gives an unrelated
// spelling or "?".
const char* unaryOpSpelling(int32_t op) {
  static constexpr const char* kSpellings[] = {
#define KVOR_UNARY_OP(name, number, spelling) spelling,
#include "frontend/operators.def"
  };
  if (op < 0 || op >= UnaryOp::Count) return "?";
  return kSpellings[op];
}

}  // namespace kvor
