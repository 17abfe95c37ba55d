// Statement checking: conditions, declarations with their memory-policy rules, the
// control-flow rules across task, lock and lambda boundaries, return rules, and the
// flow-fact bookkeeping at every branch and loop.
#include <cstdint>
#include <string>

#include "foundation/check.h"
#include "foundation/messages.h"
#include "foundation/scoped_restore.h"
#include "sema/check_helpers.h"
#include "sema/checker.h"
#include "sema/stdlib_table.h"

namespace kvor {

using namespace check;

static void requireBoolCondition(Checker& c, Expr* cond, int32_t line, const char* message);
static void checkNestedBlock(Checker& c, BlockStmt* stmt, const Type& returnType);
static void checkIf(Checker& c, IfStmt* stmt, const Type& returnType);
static void checkFor(Checker& c, ForStmt* stmt, const Type& returnType);
static void checkWhile(Checker& c, WhileStmt* stmt, const Type& returnType);
static void checkDoWhile(Checker& c, DoWhileStmt* stmt, const Type& returnType);
static void checkLoopExit(Checker& c, int32_t line, bool isBreak);
static void checkSwitch(Checker& c, SwitchStmt* stmt, const Type& returnType);
static void checkPanic(Checker& c, PanicStmt* stmt);
static void checkThrow(Checker& c, ThrowStmt* stmt);
static void checkLock(Checker& c, LockStmt* stmt, const Type& returnType);
static void checkSpawnStmt(Checker& c, SpawnStmt* stmt, const Type& returnType);
static void checkParallel(Checker& c, ParallelStmt* stmt, const Type& returnType);
static void checkDestructure(Checker& c, StmtDestructure* stmt);
static Type checkReturnedValue(Checker& c, ExprPtr& value, const Type* expected, int32_t line);
static void checkReturn(Checker& c, ReturnStmt* stmt, const Type& returnType);
// Adds a local array held in the frame to the function's total; refuses the one that
// takes the total past what a thread's stack can hold.
static void checkLocalArrayFits(Checker& c, const std::string& name, const Type& arrayType, int32_t line);
static void checkVarDeclStmt(Checker& c, StmtVarDecl* stmt);
// A loop body: break and continue inside it leave this loop.
static void checkLoopBody(Checker& c, Stmt* body, const Type& returnType);
static void checkForeach(Checker& c, ForeachStmt* stmt);
static void checkTryStmt(Checker& c, TryStmt* stmt);

namespace {

bool isSizedListInit(const Expr* init) {
  if (init->kind == ExprKind::Call) return static_cast<const CallExpr*>(init)->builtin == Builtin::ListWithCap;
  if (init->kind == ExprKind::New) return static_cast<const NewExpr*>(init)->isListNew;
  return false;
}

}  // namespace

const Type& voidStmtReturnType() {
  static const Type voidType(TypeKind::Void);
  return voidType;
}

void Checker::checkStmt(Stmt* stmt, const Type& returnType) {
  if (!stmt) return;
  if (templateCheck != nullptr) {
    checkTemplateStmt(stmt, returnType);
    return;
  }
  checkStmtOfKind(stmt, returnType);
}

void Checker::checkStmtOfKind(Stmt* stmt, const Type& returnType) {
  ScopedRestore context(stmtReturnType, &returnType);
  ScopedRestore statement(currentStatement, static_cast<const Stmt*>(stmt));
  // A statement inside an expression (a lambda's body, a block arm) is what an error in
  // it arose in, not that expression.
  ScopedRestore expression(currentExpression, static_cast<const Expr*>(nullptr));
  switch (stmt->kind) {
    case StmtKind::Block: checkNestedBlock(*this, static_cast<BlockStmt*>(stmt), returnType); break;
    case StmtKind::If: checkIf(*this, static_cast<IfStmt*>(stmt), returnType); break;
    case StmtKind::For: checkFor(*this, static_cast<ForStmt*>(stmt), returnType); break;
    case StmtKind::While: checkWhile(*this, static_cast<WhileStmt*>(stmt), returnType); break;
    case StmtKind::DoWhile: checkDoWhile(*this, static_cast<DoWhileStmt*>(stmt), returnType); break;
    case StmtKind::Break: checkLoopExit(*this, stmt->line, true); break;
    case StmtKind::Continue: checkLoopExit(*this, stmt->line, false); break;
    case StmtKind::Return: checkReturn(*this, static_cast<ReturnStmt*>(stmt), returnType); break;
    case StmtKind::Expr: checkExpr(static_cast<ExprStmt*>(stmt)->expr.get(), noExpectation()); break;
    case StmtKind::VarDecl: checkVarDeclStmt(*this, static_cast<StmtVarDecl*>(stmt)); break;
    case StmtKind::Switch: checkSwitch(*this, static_cast<SwitchStmt*>(stmt), returnType); break;
    case StmtKind::Foreach: checkForeach(*this, static_cast<ForeachStmt*>(stmt)); break;
    case StmtKind::Panic: checkPanic(*this, static_cast<PanicStmt*>(stmt)); break;
    case StmtKind::Assert:
      requireBoolCondition(*this, static_cast<AssertStmt*>(stmt)->cond.get(), stmt->line, "assert exige condição bool");
      break;
    case StmtKind::Try: checkTryStmt(*this, static_cast<TryStmt*>(stmt)); break;
    case StmtKind::Throw: checkThrow(*this, static_cast<ThrowStmt*>(stmt)); break;
    case StmtKind::Lock: checkLock(*this, static_cast<LockStmt*>(stmt), returnType); break;
    case StmtKind::Spawn: checkSpawnStmt(*this, static_cast<SpawnStmt*>(stmt), returnType); break;
    case StmtKind::Parallel: checkParallel(*this, static_cast<ParallelStmt*>(stmt), returnType); break;
    case StmtKind::Destructure: checkDestructure(*this, static_cast<StmtDestructure*>(stmt)); break;
    default: KVOR_UNREACHABLE("checkStmt: unknown statement kind");
  }
}

// The condition of a statement at `line` is checked and must be a bool.
static void requireBoolCondition(Checker& c, Expr* cond, int32_t line, const char* message) {
  if (c.checkExpr(cond, Checker::noExpectation()).kind != TypeKind::Bool) c.error(line, message, *cond);
}

static void checkNestedBlock(Checker& c, BlockStmt* s, const Type& returnType) {
  c.pushScope();
  c.checkBlock(*s, returnType);
  c.popScope();
}

// Each arm starts from the facts before the if; afterwards a fact holds when it holds
// after both arms. A null test in the condition clears the tested name in the arm where
// it is known not to be null.
static void checkIf(Checker& c, IfStmt* s, const Type& returnType) {
  requireBoolCondition(c, s->cond.get(), s->line, "condição do if deve ser bool");
  std::set<std::string> assigned = c.definitelyAssigned;
  std::set<std::string> moved = c.movedVars;
  std::set<std::string> thenNull = c.maybeNull;
  std::set<std::string> elseNull = c.maybeNull;
  std::string x;
  int k = c.nullTestOf(s->cond.get(), x);
  if (k != 0 && c.maybeNull.count(x)) {
    if (k == 1) thenNull.erase(x);
    else elseNull.erase(x);
  }
  c.maybeNull = thenNull;
  c.pushScope();
  c.checkStmt(s->thenStmt.get(), returnType);
  c.popScope();
  std::set<std::string> thenAssigned = c.definitelyAssigned;
  std::set<std::string> thenMoved = c.movedVars;
  std::set<std::string> thenMaybe = c.maybeNull;
  c.definitelyAssigned = assigned;
  c.movedVars = moved;
  c.maybeNull = elseNull;
  if (s->elseStmt) {
    c.pushScope();
    c.checkStmt(s->elseStmt.get(), returnType);
    c.popScope();
  }
  c.definitelyAssigned = intersectNames(thenAssigned, c.definitelyAssigned);
  c.movedVars = intersectNames(thenMoved, c.movedVars);
  c.maybeNull = intersectNames(thenMaybe, c.maybeNull);
}

// A loop body may run no time at all: what it assigns is not assigned after the loop.
static void checkFor(Checker& c, ForStmt* s, const Type& returnType) {
  c.pushScope();
  if (s->init) c.checkStmt(s->init.get(), returnType);
  std::set<std::string> assigned = c.definitelyAssigned;
  if (s->cond) requireBoolCondition(c, s->cond.get(), s->line, "condição do for deve ser bool");
  c.pushScope();
  checkLoopBody(c, s->body.get(), returnType);
  c.popScope();
  if (s->step) c.checkExpr(s->step.get(), Checker::noExpectation());
  c.definitelyAssigned = assigned;
  c.popScope();
}

static void checkWhile(Checker& c, WhileStmt* s, const Type& returnType) {
  requireBoolCondition(c, s->cond.get(), s->line, "condição do while deve ser bool");
  std::set<std::string> assigned = c.definitelyAssigned;
  c.pushScope();
  checkLoopBody(c, s->body.get(), returnType);
  c.popScope();
  c.definitelyAssigned = assigned;
}

static void checkDoWhile(Checker& c, DoWhileStmt* s, const Type& returnType) {
  c.pushScope();
  checkLoopBody(c, s->body.get(), returnType);
  c.popScope();
  requireBoolCondition(c, s->cond.get(), s->line, "condição do do-while deve ser bool");
}

// break and continue: a break leaves the innermost loop or switch, a continue the
// innermost loop, of the body being checked; a lambda or task body is a function of its
// own, so a loop around it does not count.
// A `lock` body counts its loops and switches from zero: a break or continue of a loop
// inside it stays inside it, one that would leave the block is refused.
static void checkLoopExit(Checker& c, int32_t line, bool isBreak) {
  const bool hasTarget = c.loopDepth > 0 || (isBreak && c.switchDepth > 0);
  if (hasTarget) return;
  if (c.lockDepth > 0) c.error(line, "break/continue dentro de 'lock' não suportado (trap de deadlock)");
  if (c.spawnDepth > 0) {
    c.error(line, "break/continue dentro de 'spawn' não faz sentido (cada tarefa é uma função nova)");
  }
  if (c.lambdaDepth > 0) {
    c.error(line, "break/continue dentro de lambda não atravessa a fronteira da função (a lambda é uma função nova)");
  }
  c.error(line, formatMessage(isBreak ? "sem_break_outside_loop" : "sem_continue_outside_loop", {}));
}

// An out parameter is assigned after the switch when every case and the default assign it.
static void checkSwitch(Checker& c, SwitchStmt* s, const Type& returnType) {
  if (!isIntegral(c.checkExpr(s->subject.get(), Checker::noExpectation())))
    c.error(s->line, "switch exige valor inteiro");
  std::set<std::string> saved = c.definitelyAssigned;
  std::set<std::string> acc = saved;
  ScopedRestore inSwitch(c.switchDepth, c.switchDepth + 1);
  for (auto& arm : s->cases) {
    c.definitelyAssigned = saved;
    c.pushScope();
    for (auto& st : arm.stmts) c.checkStmt(st.get(), returnType);
    c.popScope();
    acc = intersectNames(acc, c.definitelyAssigned);
  }
  c.definitelyAssigned = saved;
  c.pushScope();
  for (auto& st : s->defaultStmts) c.checkStmt(st.get(), returnType);
  c.popScope();
  c.definitelyAssigned = intersectNames(acc, c.definitelyAssigned);
}

static void checkPanic(Checker& c, PanicStmt* s) {
  if (c.checkExpr(s->message.get(), Checker::noExpectation()).kind != TypeKind::String)
    c.error(s->line, "panic exige uma mensagem string");
}

static void checkThrow(Checker& c, ThrowStmt* s) {
  // Inside a task body too: each thread has its own handler chain.
  const int32_t line = s->line;
  Type v = c.checkExpr(s->value.get(), Checker::noExpectation());
  if (v.kind == TypeKind::Void) c.error(line, "'throw' exige um valor");
  if (!c.catchTypes.empty() && !c.isAssignable(c.catchTypes.back(), v)) {
    c.error(line, "'throw' com tipo incompatível com o 'catch' deste try");
  }
}

// A lock on a named object whose body reads that name: a later read outside any lock is
// refused (the value may have changed since the lock ended), until a new lock on it.
static void checkLock(Checker& c, LockStmt* s, const Type& returnType) {
  const int32_t line = s->line;
  // A struct is a value as well: each holder would lock a copy of its own.
  const Type held = c.checkExpr(s->lockExpr.get(), Checker::noExpectation());
  const ClassInfo* heldClass = held.kind == TypeKind::Class ? c.findClass(held.name) : nullptr;
  const bool isStruct = heldClass != nullptr && heldClass->decl != nullptr && heldClass->decl->isStruct;
  if (held.kind != TypeKind::Class || isStruct) {
    c.error(line, "lock exige uma referência de classe (objeto); tipos de valor não têm lock próprio");
  }
  const std::string target =
      s->lockExpr->kind == ExprKind::Ident ? static_cast<IdentExpr*>(s->lockExpr.get())->name : "";
  ScopedRestore lock(c.innermostLock, Checker::InnermostLock{target, false});
  c.lockReadVars.erase(target);
  ++c.lockDepth;
  std::set<std::string> assigned = c.definitelyAssigned;
  {
    // The loops and switches around the block are out of reach of its breaks.
    ScopedRestore loops(c.loopDepth, 0);
    ScopedRestore switches(c.switchDepth, 0);
    if (s->body) c.checkBlock(*s->body, returnType);
  }
  c.definitelyAssigned = assigned;
  --c.lockDepth;
  if (!target.empty() && c.innermostLock.targetRead) c.lockReadVars.insert(target);
}

// The task body runs later, on another thread: nothing it assigns or moves counts after it.
static void checkSpawnStmt(Checker& c, SpawnStmt* s, const Type& returnType) {
  const Checker::TaskBodyState saved = c.enterTaskBody(&s->captures);
  std::set<std::string> assigned = c.definitelyAssigned;
  std::set<std::string> moved = c.movedVars;
  c.pushScope();
  if (s->body) c.checkBlock(*s->body, returnType);
  c.popScope();
  c.movedVars = moved;
  c.definitelyAssigned = assigned;
  c.leaveTaskBody(saved);
}

// Each branch is a task of its own with its own captures; a name declared in one branch
// is not visible to the others.
static void checkParallel(Checker& c, ParallelStmt* s, const Type& returnType) {
  const Checker::TaskBodyState saved = c.enterTaskBody(c.spawnCaptures);
  s->branchCaptures.resize(s->branches.size());
  std::set<std::string> assigned = c.definitelyAssigned;
  c.parallelDecls.emplace_back();
  std::set<std::string> moved = c.movedVars;
  for (size_t i = 0; i < s->branches.size(); ++i) {
    c.pushScope();
    c.parallelBranch.push_back(static_cast<int64_t>(i));
    c.spawnCaptures = &s->branchCaptures[i];
    c.checkStmt(s->branches[i].get(), returnType);
    c.parallelBranch.pop_back();
    c.popScope();
    c.movedVars = moved;
  }
  c.parallelDecls.pop_back();
  c.movedVars = moved;
  c.definitelyAssigned = assigned;
  c.leaveTaskBody(saved);
}

static void checkDestructure(Checker& c, StmtDestructure* s) {
  const int32_t line = s->line;
  Type t = c.checkExpr(s->init.get(), Checker::noExpectation());
  if (t.kind != TypeKind::Tuple) c.error(line, "destructuring exige uma tupla (encontrado outro tipo)");
  if (s->names.size() != t.elems.size()) {
    c.error(line, "destructuring com " + std::to_string(s->names.size()) + " nomes para uma tupla de " +
                      std::to_string(t.elems.size()) + " elementos");
  }
  s->type = t;
  for (size_t i = 0; i < s->names.size(); ++i) {
    c.declareVariable(s->names[i], t.elems[i], MemoryPolicy::Stack, false, line, BindingKind::Local, false, false);
    c.definitelyAssigned.insert(s->names[i]);
  }
}

// The value of a `return` in a lambda or a task body meets the declared result of its
// context as a function's return value meets the function's type: converted where it is
// assignable; anything else is left to the context's own refusal.
static Type checkReturnedValue(Checker& c, ExprPtr& value, const Type* expected, int32_t line) {
  Type v = c.checkExpr(value.get(), expected ? *expected : Checker::noExpectation());
  if (expected && c.isAssignable(*expected, v)) {
    c.acceptValue(*expected, value, line);
    v = value->type;
  }
  return v;
}

static void checkReturn(Checker& c, ReturnStmt* s, const Type& returnType) {
  const int32_t line = s->line;
  // A lock block of the body being checked (a lambda's or a task's own) is left only at
  // its end; a lambda or task inside a lock starts outside it.
  if (c.lockDepth > 0) c.error(line, "return dentro de 'lock' não suportado (trap de deadlock)");
  if (c.lambdaDepth > 0) {
    if (s->value) {
      // The context's return type is the target of the value, as a function's is; where it
      // returns nothing, only an expression without a value may stand there, the body of
      // (n) => println(n).
      const Type* expected = c.lambdaBody.expectedReturn;
      const bool voidContext = expected && expected->kind == TypeKind::Void;
      Type v = checkReturnedValue(c, s->value, voidContext ? nullptr : expected, line);
      if (voidContext && (v.kind != TypeKind::Void || s->value->kind == ExprKind::NullLit)) {
        c.error(line, "retorno da lambda ('" + std::string(v.kind == TypeKind::Void ? "null" : c.typeText(v)) +
                          "') incompatível com o contexto ('void'): a lambda não devolve valor");
      }
      c.lambdaBody.hasReturn = true;
      if (!c.lambdaBody.returnRecorded) {
        if (c.lambdaBody.returnType) *c.lambdaBody.returnType = v;
        c.lambdaBody.returnRecorded = true;
        c.lambdaBody.returnValue = s->value.get();
      } else if (c.lambdaBody.returnType && !c.isAssignable(*c.lambdaBody.returnType, v) &&
                 !c.isAssignable(v, *c.lambdaBody.returnType)) {
        c.error(line, "'return' com tipo incompatível com o retorno já definido nesta lambda");
      }
      if (expected && !voidContext) c.fitIntegerConstant(*expected, s->value, line);
    } else if (c.lambdaBody.returnRecorded && c.lambdaBody.returnType &&
               c.lambdaBody.returnType->kind != TypeKind::Void) {
      c.error(line, "'return;' sem valor após 'return <valor>;' na lambda");
    }
    return;
  }
  if (c.taskBodyDepth > 0) {
    if (!s->value) c.error(line, "'spawn' com payload precisa terminar com 'return <valor>;'");
    Type v = checkReturnedValue(c, s->value, c.spawnPayload.expected, line);
    if (c.spawnPayload.expected && !isUnknown(v) && !c.isAssignable(*c.spawnPayload.expected, v)) {
      c.error(line, "retorno do 'spawn' ('" + c.typeText(v) + "') incompatível com a tarefa ('" +
                        c.typeText(Type::makeTask(*c.spawnPayload.expected)) + "')");
    }
    if (!c.spawnPayload.returned) {
      if (c.spawnPayload.type) *c.spawnPayload.type = v;
      c.spawnPayload.returned = true;
    } else if (c.spawnPayload.type && !c.isAssignable(*c.spawnPayload.type, v) &&
               !c.isAssignable(v, *c.spawnPayload.type)) {
      c.error(line, "'return' com tipo incompatível com o payload já definido neste 'spawn'");
    }
    if (c.spawnPayload.expected) c.fitIntegerConstant(*c.spawnPayload.expected, s->value, line);
    return;
  }
  if (c.spawnDepth > 0) {
    c.error(line, "return dentro de 'spawn' não é suportado (cada tarefa é uma função nova; use uma global)");
  }
  if (!s->value) {
    if (returnType.kind != TypeKind::Void) c.error(line, "função com retorno precisa retornar um valor");
    return;
  }
  Type v = c.checkExpr(s->value.get(), returnType);
  if (returnType.kind == TypeKind::Void) c.error(line, "função sem retorno não pode retornar valor");
  c.checkReturnEscape(s->value.get(), line);
  if (!c.isAssignable(returnType, v)) c.error(line, "tipo de retorno incompatível", *s->value);
  c.acceptValue(returnType, s->value, line);
}

namespace {

// The local arrays of one function take at most half of the 8 MiB stack that the runtime
// gives a worker thread (and that a main thread usually gets from the process limit):
// the rest is left to the frames of the calls below.
constexpr int64_t kLocalArrayBytesLimit = int64_t{4} << 20;

// The bytes of a value of the type in the frame, computed in 64 bits and saturating at
// the largest 64-bit value instead of at the 32-bit layout limit.
int64_t frameBytes(const Type& t) {
  if (t.kind != TypeKind::Array) return typeSize(t);
  if (t.count < 0 || !t.elem) return 0;
  const int64_t element = frameBytes(*t.elem);
  if (element > 0 && t.count > INT64_MAX / element) return INT64_MAX;
  return element * t.count;
}

}  // namespace

static void checkLocalArrayFits(Checker& c, const std::string& name, const Type& arrayType, int32_t line) {
  const int64_t bytes = (frameBytes(arrayType) + 7) / 8 * 8;
  c.localArrayBytes = bytes > INT64_MAX - c.localArrayBytes ? INT64_MAX : c.localArrayBytes + bytes;
  if (c.localArrayBytes <= kLocalArrayBytesLimit) return;
  c.error(line, formatMessage("sem_local_array_too_large",
                              {name, std::to_string(c.localArrayBytes), std::to_string(kLocalArrayBytesLimit)}));
}

static void checkVarDeclStmt(Checker& c, StmtVarDecl* stmt) {
  const int32_t line = stmt->line;
  for (auto& declPtr : stmt->decls) {
    VarDecl& d = *declPtr;
    Type t;
    if (d.isVar) {
      if (!d.init) c.error(line, "'var' exige inicializador");
      t = c.checkExpr(d.init.get(), Checker::noExpectation());
      d.type = t;
    } else {
      t = c.resolveType(d.type, line);
      d.type = t;
    }
    const int32_t policy = d.policy;
    if (t.kind == TypeKind::Array &&
        (policy == MemoryPolicy::Auto || policy == MemoryPolicy::Stack || policy == MemoryPolicy::ThreadLocal)) {
      checkLocalArrayFits(c, d.name, t, line);
    }
    bool declared = false;
    if (!d.isVar && d.init && d.init->kind == ExprKind::Lambda && t.kind == TypeKind::Function) {
      c.declareLocalVariable(d, t, line);
      static_cast<LambdaExpr*>(d.init.get())->name = d.name;
      declared = true;
    }
    if (d.init) {
      if (t.kind == TypeKind::Array && d.init->kind == ExprKind::ArrayLit) {
        c.checkArrayInit(static_cast<ArrayLitExpr*>(d.init.get()), t);
      } else {
        // A `var` initializer was checked above, where it gave the type: checking it again
        // would redo what checking changes in it (println's line ending, added twice).
        Type v = d.isVar ? t : c.checkExpr(d.init.get(), t);
        const std::string msg = "tipo incompatível na inicialização de '" + d.name + "'";
        if (t.kind == TypeKind::List && d.init->kind == ExprKind::ArrayLit && t.elem) {
          const Type& elem = *t.elem;
          for (auto& e : static_cast<ArrayLitExpr*>(d.init.get())->elements) {
            if (elem.kind == TypeKind::List && elem.elem && e->kind == ExprKind::ArrayLit) {
              for (auto& inner : static_cast<ArrayLitExpr*>(e.get())->elements) {
                if (!c.isAssignable(*elem.elem, inner->type)) c.error(line, msg, *inner);
                c.acceptValue(*elem.elem, inner, line);
              }
            } else if (!c.isAssignable(elem, e->type)) {
              c.error(line, msg, *e);
            } else {
              c.acceptValue(elem, e, line);
            }
          }
        } else if (!c.isAssignable(t, v)) {
          c.error(line, msg, *d.init);
        } else {
          c.acceptValue(t, d.init, line);
        }
      }
    }
    c.updateMaybeNull(d.name, t, d.init.get());
    if (policy == MemoryPolicy::Arena) {
      c.arenaVars.insert(d.name);
      c.resetArenaVars.erase(d.name);
    }
    if (policy == MemoryPolicy::ThreadLocal) {
      c.error(line,
              "'threadlocal' só se aplica a variáveis globais (o runtime gerencia armazenamento por thread para "
              "variáveis em escopo global)");
    }
    if (policy > MemoryPolicy::ThreadLocal || policy < 0) {
      c.error(line, std::string("política de memória '") + storageKindName(policy) + "' inválida");
    }
    if (t.kind == TypeKind::Class && policy == MemoryPolicy::Stack) {
      const ClassInfo* info = c.findClass(t.name);
      if (!(info && info->decl && info->decl->isStruct)) {
        c.error(line,
                "política 'stack' não se aplica a tipos classe (classes vivem na heap gerenciada pelo GC; use 'struct' "
                "para alocação na stack)");
      }
    }
    if (t.kind == TypeKind::List) {
      if (d.init && !isSizedListInit(d.init.get()) && d.init->type.kind != TypeKind::List &&
          d.init->kind != ExprKind::NullLit) {
        c.error(line, "list não possui inicializador (começa vazio)");
      }
      if (policy >= MemoryPolicy::Arena && policy <= MemoryPolicy::Shared) {
        c.error(line, "list exige política de memória 'stack' ou 'heap'");
      }
    }
    if (t.kind == TypeKind::Map) {
      if (d.init) c.error(line, "map não possui inicializador (começa vazio)");
      if (policy >= MemoryPolicy::Arena && policy <= MemoryPolicy::ThreadLocal) {
        c.error(line, "map exige política 'stack' ou 'heap'");
      }
    }
    if (t.kind >= TypeKind::Mutex && t.kind <= TypeKind::Barrier) {
      if (d.init) c.error(line, "primitiva de sincronização usa o construtor '(N)', não o operador '='");
      if ((t.kind == TypeKind::Mutex || t.kind == TypeKind::Event) && d.ctorArg >= 0) {
        c.error(line,
                "'" + d.name + "' não aceita argumento (use sem argumento: somente semaphore e barrier recebem N)");
      }
      if (t.kind == TypeKind::Semaphore && d.ctorArg < 0) {
        c.error(line, "semaphore exige contador inicial N >= 0: semaphore " + d.name + "(N)");
      }
      if (t.kind == TypeKind::Barrier && d.ctorArg < 1) {
        c.error(line, "barrier exige o número de participantes: barrier " + d.name + "(N) com N >= 1");
      }
    }
    if (!declared) c.declareLocalVariable(d, t, line);
    if (d.isAtomic && t.kind != TypeKind::Int && t.kind != TypeKind::UInt && t.kind != TypeKind::Char) {
      c.error(line, "'atomic' é válido apenas para tipos inteiros (int, u8..u64, char)");
    }
  }
}

static void checkLoopBody(Checker& c, Stmt* body, const Type& returnType) {
  ++c.loopDepth;
  c.checkStmt(body, returnType);
  --c.loopDepth;
}

static void checkForeach(Checker& c, ForeachStmt* s) {
  const int32_t line = s->line;
  Type coll = c.checkExpr(s->iterable.get(), Checker::noExpectation());
  if (coll.kind != TypeKind::Array && coll.kind != TypeKind::List) {
    c.error(line, "foreach exige um array ou list", *s->iterable);
  }
  if (s->isParallel) {
    if (s->iterable->kind != ExprKind::Ident) {
      c.error(line, "'parallel foreach': o sujeito deve ser um identificador (array global ou list local)");
    }
    const std::string name = static_cast<IdentExpr*>(s->iterable.get())->name;
    VarInfo info;
    if (!c.lookupVar(name, &info)) c.error(line, "coleção do 'parallel foreach' não encontrada");
    s->iterName = name;
    if (coll.kind == TypeKind::Array) {
      if (info.kind != BindingKind::Global) {
        c.error(line, "'parallel foreach': arrays locais não são visíveis às tarefas; use um array global");
      }
      s->iterGlobalArray = true;
    } else if (info.kind != BindingKind::Local && info.kind != BindingKind::Param) {
      c.error(line, "'parallel foreach': o list deve ser local (objeto heap) para o ponteiro ser compartilhado");
    }
  }
  std::set<std::string> assigned = c.definitelyAssigned;
  const ScopedRestore parallelBody(c.inParallelForeach, c.inParallelForeach || s->isParallel);
  Checker::TaskBodyState saved;
  if (s->isParallel) saved = c.enterTaskBody(nullptr);
  c.pushScope();
  Type elem = elemOf(coll);
  Type item;
  if (!s->hasType) {
    item = elem;
    s->varType = item;
  } else {
    item = c.resolveType(s->varType, line);
    s->varType = item;
    if (!c.isAssignable(item, elem)) c.error(line, "tipo do item do foreach incompatível com a coleção");
    // The item is the element itself: an integer element does not become a float item.
    if (isNumeric(item) && isNumeric(elem) && (item.kind == TypeKind::Float) != (elem.kind == TypeKind::Float)) {
      c.error(line, "o item do foreach ('" + c.typeText(item) + "') precisa ser do tipo dos elementos ('" +
                        c.typeText(elem) + "'); converta-o no corpo");
    }
  }
  c.declareVariable(s->varName, item, MemoryPolicy::Stack, false, line, BindingKind::Local, false, false);
  c.pushScope();
  // A parallel foreach body is a task of its own: there is no loop to leave inside it.
  if (s->isParallel) {
    c.checkStmt(s->body.get(), *c.stmtReturnType);
  } else {
    checkLoopBody(c, s->body.get(), *c.stmtReturnType);
  }
  c.popScope();
  c.popScope();
  if (s->isParallel) c.leaveTaskBody(saved);
  c.definitelyAssigned = assigned;
}

static void checkTryStmt(Checker& c, TryStmt* s) {
  // What the catch names is reported on its own line.
  const int32_t line = s->catchLine > 0 ? s->catchLine : s->line;
  Type ct = c.resolveType(s->catchType, line);
  s->catchType = ct;
  if (ct.kind == TypeKind::Void) c.error(line, "'catch' precisa de um tipo (void não captura nada)");
  c.catchTypes.push_back(ct);
  std::set<std::string> saved = c.definitelyAssigned;
  if (s->tryBlock) {
    c.pushScope();
    c.checkBlock(*s->tryBlock, *c.stmtReturnType);
    c.popScope();
  }
  std::set<std::string> afterTry = c.definitelyAssigned;
  c.catchTypes.pop_back();
  if (!s->hasCatch) {
    c.definitelyAssigned = saved;
    return;
  }
  c.definitelyAssigned = saved;
  c.pushScope();
  c.declareVariable(s->catchName, ct, MemoryPolicy::Stack, false, line, BindingKind::Local, false, false);
  if (s->catchBlock) c.checkBlock(*s->catchBlock, *c.stmtReturnType);
  c.popScope();
  c.definitelyAssigned = intersectNames(afterTry, c.definitelyAssigned);
}

}  // namespace kvor
