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
  ScopedRestore context(stmtReturnType, &returnType);
  ScopedRestore statement(currentStatement, static_cast<const Stmt*>(stmt));
  switch (stmt->kind) {
    case StmtKind::Block: checkNestedBlock(static_cast<BlockStmt*>(stmt), returnType); break;
    case StmtKind::If: checkIf(static_cast<IfStmt*>(stmt), returnType); break;
    case StmtKind::For: checkFor(static_cast<ForStmt*>(stmt), returnType); break;
    case StmtKind::While: checkWhile(static_cast<WhileStmt*>(stmt), returnType); break;
    case StmtKind::DoWhile: checkDoWhile(static_cast<DoWhileStmt*>(stmt), returnType); break;
    case StmtKind::Break: checkLoopExit(stmt->line, true); break;
    case StmtKind::Continue: checkLoopExit(stmt->line, false); break;
    case StmtKind::Return: checkReturn(static_cast<ReturnStmt*>(stmt), returnType); break;
    case StmtKind::Expr: checkExpr(static_cast<ExprStmt*>(stmt)->expr.get(), noExpectation()); break;
    case StmtKind::VarDecl: checkVarDeclStmt(static_cast<StmtVarDecl*>(stmt)); break;
    case StmtKind::Switch: checkSwitch(static_cast<SwitchStmt*>(stmt), returnType); break;
    case StmtKind::Foreach: checkForeach(static_cast<ForeachStmt*>(stmt)); break;
    case StmtKind::Panic: checkPanic(static_cast<PanicStmt*>(stmt)); break;
    case StmtKind::Assert:
      requireBoolCondition(static_cast<AssertStmt*>(stmt)->cond.get(), stmt->line, "assert exige condição bool");
      break;
    case StmtKind::Try: checkTryStmt(static_cast<TryStmt*>(stmt)); break;
    case StmtKind::Throw: checkThrow(static_cast<ThrowStmt*>(stmt)); break;
    case StmtKind::Lock: checkLock(static_cast<LockStmt*>(stmt), returnType); break;
    case StmtKind::Spawn: checkSpawnStmt(static_cast<SpawnStmt*>(stmt), returnType); break;
    case StmtKind::Parallel: checkParallel(static_cast<ParallelStmt*>(stmt), returnType); break;
    case StmtKind::Destructure: checkDestructure(static_cast<StmtDestructure*>(stmt)); break;
    default: KVOR_UNREACHABLE("checkStmt: unknown statement kind");
  }
}

// The condition of a statement at `line` is checked and must be a bool.
void Checker::requireBoolCondition(Expr* cond, int32_t line, const char* message) {
  if (checkExpr(cond, noExpectation()).kind != TypeKind::Bool) error(line, message, *cond);
}

void Checker::checkNestedBlock(BlockStmt* s, const Type& returnType) {
  pushScope();
  checkBlock(*s, returnType);
  popScope();
}

// Each arm starts from the facts before the if; afterwards a fact holds when it holds
// after both arms. A null test in the condition clears the tested name in the arm where
// it is known not to be null.
void Checker::checkIf(IfStmt* s, const Type& returnType) {
  requireBoolCondition(s->cond.get(), s->line, "condição do if deve ser bool");
  std::set<std::string> assigned = definitelyAssigned;
  std::set<std::string> moved = movedVars;
  std::set<std::string> thenNull = maybeNull;
  std::set<std::string> elseNull = maybeNull;
  std::string x;
  int k = nullTestOf(s->cond.get(), x);
  if (k != 0 && maybeNull.count(x)) {
    if (k == 1) thenNull.erase(x);
    else elseNull.erase(x);
  }
  maybeNull = thenNull;
  pushScope();
  checkStmt(s->thenStmt.get(), returnType);
  popScope();
  std::set<std::string> thenAssigned = definitelyAssigned;
  std::set<std::string> thenMoved = movedVars;
  std::set<std::string> thenMaybe = maybeNull;
  definitelyAssigned = assigned;
  movedVars = moved;
  maybeNull = elseNull;
  if (s->elseStmt) {
    pushScope();
    checkStmt(s->elseStmt.get(), returnType);
    popScope();
  }
  definitelyAssigned = intersectNames(thenAssigned, definitelyAssigned);
  movedVars = intersectNames(thenMoved, movedVars);
  maybeNull = intersectNames(thenMaybe, maybeNull);
}

// A loop body may run no time at all: what it assigns is not assigned after the loop.
void Checker::checkFor(ForStmt* s, const Type& returnType) {
  pushScope();
  if (s->init) checkStmt(s->init.get(), returnType);
  std::set<std::string> assigned = definitelyAssigned;
  if (s->cond) requireBoolCondition(s->cond.get(), s->line, "condição do for deve ser bool");
  pushScope();
  checkLoopBody(s->body.get(), returnType);
  popScope();
  if (s->step) checkExpr(s->step.get(), noExpectation());
  definitelyAssigned = assigned;
  popScope();
}

void Checker::checkWhile(WhileStmt* s, const Type& returnType) {
  requireBoolCondition(s->cond.get(), s->line, "condição do while deve ser bool");
  std::set<std::string> assigned = definitelyAssigned;
  pushScope();
  checkLoopBody(s->body.get(), returnType);
  popScope();
  definitelyAssigned = assigned;
}

void Checker::checkDoWhile(DoWhileStmt* s, const Type& returnType) {
  pushScope();
  checkLoopBody(s->body.get(), returnType);
  popScope();
  requireBoolCondition(s->cond.get(), s->line, "condição do do-while deve ser bool");
}

// break and continue: a break leaves the innermost loop or switch, a continue the
// innermost loop, of the body being checked; a lambda or task body is a function of its
// own, so a loop around it does not count.
void Checker::checkLoopExit(int32_t line, bool isBreak) {
  if (lockDepth > 0) error(line, "break/continue dentro de 'lock' não suportado (trap de deadlock)");
  const bool hasTarget = loopDepth > 0 || (isBreak && switchDepth > 0);
  if (hasTarget) return;
  if (spawnDepth > 0) {
    error(line, "break/continue dentro de 'spawn' não faz sentido (cada tarefa é uma função nova)");
  }
  if (lambdaDepth > 0) {
    error(line, "break/continue dentro de lambda não atravessa a fronteira da função (a lambda é uma função nova)");
  }
  error(line, formatMessage(isBreak ? "sem_break_outside_loop" : "sem_continue_outside_loop", {}));
}

// An out parameter is assigned after the switch when every case and the default assign it.
void Checker::checkSwitch(SwitchStmt* s, const Type& returnType) {
  if (!isIntegral(checkExpr(s->subject.get(), noExpectation()))) error(s->line, "switch exige valor inteiro");
  std::set<std::string> saved = definitelyAssigned;
  std::set<std::string> acc = saved;
  ScopedRestore inSwitch(switchDepth, switchDepth + 1);
  for (auto& c : s->cases) {
    definitelyAssigned = saved;
    pushScope();
    for (auto& st : c.stmts) checkStmt(st.get(), returnType);
    popScope();
    acc = intersectNames(acc, definitelyAssigned);
  }
  definitelyAssigned = saved;
  pushScope();
  for (auto& st : s->defaultStmts) checkStmt(st.get(), returnType);
  popScope();
  definitelyAssigned = intersectNames(acc, definitelyAssigned);
}

void Checker::checkPanic(PanicStmt* s) {
  if (checkExpr(s->message.get(), noExpectation()).kind != TypeKind::String) error(s->line, "panic exige uma mensagem string");
}

void Checker::checkThrow(ThrowStmt* s) {
  // Inside a task body too: each thread has its own handler chain.
  const int32_t line = s->line;
  Type v = checkExpr(s->value.get(), noExpectation());
  if (v.kind == TypeKind::Void) error(line, "'throw' exige um valor");
  if (!catchTypes.empty() && !isAssignable(catchTypes.back(), v)) {
    error(line, "'throw' com tipo incompatível com o 'catch' deste try");
  }
}

// A lock on a named object whose body reads that name: a later read outside any lock is
// refused (the value may have changed since the lock ended), until a new lock on it.
void Checker::checkLock(LockStmt* s, const Type& returnType) {
  const int32_t line = s->line;
  // A struct is a value as well: each holder would lock a copy of its own.
  const Type held = checkExpr(s->lockExpr.get(), noExpectation());
  const ClassInfo* heldClass = held.kind == TypeKind::Class ? findClass(held.name) : nullptr;
  const bool isStruct = heldClass != nullptr && heldClass->decl != nullptr && heldClass->decl->isStruct;
  if (held.kind != TypeKind::Class || isStruct) {
    error(line, "lock exige uma referência de classe (objeto); tipos de valor não têm lock próprio");
  }
  const std::string target =
      s->lockExpr->kind == ExprKind::Ident ? static_cast<IdentExpr*>(s->lockExpr.get())->name : "";
  ScopedRestore lock(innermostLock, InnermostLock{target, false});
  lockReadVars.erase(target);
  ++lockDepth;
  std::set<std::string> assigned = definitelyAssigned;
  if (s->body) checkBlock(*s->body, returnType);
  definitelyAssigned = assigned;
  --lockDepth;
  if (!target.empty() && innermostLock.targetRead) lockReadVars.insert(target);
}

// The task body runs later, on another thread: nothing it assigns or moves counts after it.
void Checker::checkSpawnStmt(SpawnStmt* s, const Type& returnType) {
  const TaskBodyState saved = enterTaskBody(&s->captures);
  std::set<std::string> assigned = definitelyAssigned;
  std::set<std::string> moved = movedVars;
  pushScope();
  if (s->body) checkBlock(*s->body, returnType);
  popScope();
  movedVars = moved;
  definitelyAssigned = assigned;
  leaveTaskBody(saved);
}

// Each branch is a task of its own with its own captures; a name declared in one branch
// is not visible to the others.
void Checker::checkParallel(ParallelStmt* s, const Type& returnType) {
  const TaskBodyState saved = enterTaskBody(spawnCaptures);
  s->branchCaptures.resize(s->branches.size());
  std::set<std::string> assigned = definitelyAssigned;
  parallelDecls.emplace_back();
  std::set<std::string> moved = movedVars;
  for (size_t i = 0; i < s->branches.size(); ++i) {
    pushScope();
    parallelBranch.push_back(static_cast<int64_t>(i));
    spawnCaptures = &s->branchCaptures[i];
    checkStmt(s->branches[i].get(), returnType);
    parallelBranch.pop_back();
    popScope();
    movedVars = moved;
  }
  parallelDecls.pop_back();
  movedVars = moved;
  definitelyAssigned = assigned;
  leaveTaskBody(saved);
}

void Checker::checkDestructure(StmtDestructure* s) {
  const int32_t line = s->line;
  Type t = checkExpr(s->init.get(), noExpectation());
  if (t.kind != TypeKind::Tuple) error(line, "destructuring exige uma tupla (encontrado outro tipo)");
  if (s->names.size() != t.elems.size()) {
    error(line, "destructuring com " + std::to_string(s->names.size()) + " nomes para uma tupla de " +
                    std::to_string(t.elems.size()) + " elementos");
  }
  s->type = t;
  for (size_t i = 0; i < s->names.size(); ++i) {
    declareVariable(s->names[i], t.elems[i], MemoryPolicy::Stack, false, line, BindingKind::Local, false, false);
    definitelyAssigned.insert(s->names[i]);
  }
}

// The value of a `return` in a lambda or a task body meets the declared result of its
// context as a function's return value meets the function's type: converted where it is
// assignable; anything else is left to the context's own refusal.
Type Checker::checkReturnedValue(ExprPtr& value, const Type* expected, int32_t line) {
  Type v = checkExpr(value.get(), expected ? *expected : noExpectation());
  if (expected && isAssignable(*expected, v)) {
    acceptValue(*expected, value, line);
    v = value->type;
  }
  return v;
}

void Checker::checkReturn(ReturnStmt* s, const Type& returnType) {
  const int32_t line = s->line;
  // A lock block of the body being checked (a lambda's or a task's own) is left only at
  // its end; a lambda or task inside a lock starts outside it.
  if (lockDepth > 0) error(line, "return dentro de 'lock' não suportado (trap de deadlock)");
  if (lambdaDepth > 0) {
    if (s->value) {
      // The context's return type is the target of the value, as a function's is.
      Type v = checkReturnedValue(s->value, lambdaBody.expectedReturn, line);
      lambdaBody.hasReturn = true;
      if (!lambdaBody.returnRecorded) {
        if (lambdaBody.returnType) *lambdaBody.returnType = v;
        lambdaBody.returnRecorded = true;
      } else if (lambdaBody.returnType && !isAssignable(*lambdaBody.returnType, v) && !isAssignable(v, *lambdaBody.returnType)) {
        error(line, "'return' com tipo incompatível com o retorno já definido nesta lambda");
      }
      if (lambdaBody.expectedReturn) fitIntegerConstant(*lambdaBody.expectedReturn, s->value, line);
    } else if (lambdaBody.returnRecorded && lambdaBody.returnType && lambdaBody.returnType->kind != TypeKind::Void) {
      error(line, "'return;' sem valor após 'return <valor>;' na lambda");
    }
    return;
  }
  if (taskBodyDepth > 0) {
    if (!s->value) error(line, "'spawn' com payload precisa terminar com 'return <valor>;'");
    Type v = checkReturnedValue(s->value, spawnPayload.expected, line);
    if (spawnPayload.expected && !isUnknown(v) && !isAssignable(*spawnPayload.expected, v)) {
      error(line, "retorno do 'spawn' ('" + typeText(v) + "') incompatível com a tarefa ('" +
                      typeText(Type::makeTask(*spawnPayload.expected)) + "')");
    }
    if (!spawnPayload.returned) {
      if (spawnPayload.type) *spawnPayload.type = v;
      spawnPayload.returned = true;
    } else if (spawnPayload.type && !isAssignable(*spawnPayload.type, v) && !isAssignable(v, *spawnPayload.type)) {
      error(line, "'return' com tipo incompatível com o payload já definido neste 'spawn'");
    }
    if (spawnPayload.expected) fitIntegerConstant(*spawnPayload.expected, s->value, line);
    return;
  }
  if (spawnDepth > 0) {
    error(line, "return dentro de 'spawn' não é suportado (cada tarefa é uma função nova; use uma global)");
  }
  if (!s->value) {
    if (returnType.kind != TypeKind::Void) error(line, "função com retorno precisa retornar um valor");
    return;
  }
  Type v = checkExpr(s->value.get(), returnType);
  if (returnType.kind == TypeKind::Void) error(line, "função sem retorno não pode retornar valor");
  checkReturnEscape(s->value.get(), line);
  if (!isAssignable(returnType, v)) error(line, "tipo de retorno incompatível", *s->value);
  acceptValue(returnType, s->value, line);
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

void Checker::checkLocalArrayFits(const std::string& name, const Type& arrayType, int32_t line) {
  const int64_t bytes = (frameBytes(arrayType) + 7) / 8 * 8;
  localArrayBytes = bytes > INT64_MAX - localArrayBytes ? INT64_MAX : localArrayBytes + bytes;
  if (localArrayBytes <= kLocalArrayBytesLimit) return;
  error(line, formatMessage("sem_local_array_too_large",
                            {name, std::to_string(localArrayBytes), std::to_string(kLocalArrayBytesLimit)}));
}

void Checker::checkVarDeclStmt(StmtVarDecl* stmt) {
  const int32_t line = stmt->line;
  for (auto& declPtr : stmt->decls) {
    VarDecl& d = *declPtr;
    Type t;
    if (d.isVar) {
      if (!d.init) error(line, "'var' exige inicializador");
      t = checkExpr(d.init.get(), noExpectation());
      d.type = t;
    } else {
      t = resolveType(d.type, line);
      d.type = t;
    }
    const int32_t policy = d.policy;
    if (t.kind == TypeKind::Array &&
        (policy == MemoryPolicy::Auto || policy == MemoryPolicy::Stack || policy == MemoryPolicy::ThreadLocal)) {
      checkLocalArrayFits(d.name, t, line);
    }
    bool declared = false;
    if (!d.isVar && d.init && d.init->kind == ExprKind::Lambda && t.kind == TypeKind::Function) {
      declareLocalVariable(d, t, line);
      static_cast<LambdaExpr*>(d.init.get())->name = d.name;
      declared = true;
    }
    if (d.init) {
      if (t.kind == TypeKind::Array && d.init->kind == ExprKind::ArrayLit) {
        checkArrayInit(static_cast<ArrayLitExpr*>(d.init.get()), t);
      } else {
        // A `var` initializer was checked above, where it gave the type: checking it again
        // would redo what checking changes in it (println's line ending, added twice).
        Type v = d.isVar ? t : checkExpr(d.init.get(), t);
        const std::string msg = "tipo incompatível na inicialização de '" + d.name + "'";
        if (t.kind == TypeKind::List && d.init->kind == ExprKind::ArrayLit && t.elem) {
          const Type& elem = *t.elem;
          for (auto& e : static_cast<ArrayLitExpr*>(d.init.get())->elements) {
            if (elem.kind == TypeKind::List && elem.elem && e->kind == ExprKind::ArrayLit) {
              for (auto& inner : static_cast<ArrayLitExpr*>(e.get())->elements) {
                if (!isAssignable(*elem.elem, inner->type)) error(line, msg, *inner);
                acceptValue(*elem.elem, inner, line);
              }
            } else if (!isAssignable(elem, e->type)) {
              error(line, msg, *e);
            } else {
              acceptValue(elem, e, line);
            }
          }
        } else if (!isAssignable(t, v)) {
          error(line, msg, *d.init);
        } else {
          acceptValue(t, d.init, line);
        }
      }
    }
    updateMaybeNull(d.name, t, d.init.get());
    if (policy == MemoryPolicy::Arena) {
      arenaVars.insert(d.name);
      resetArenaVars.erase(d.name);
    }
    if (policy == MemoryPolicy::ThreadLocal) {
      error(line,
            "'threadlocal' só se aplica a variáveis globais (o runtime gerencia armazenamento por thread para "
            "variáveis em escopo global)");
    }
    if (policy > MemoryPolicy::ThreadLocal || policy < 0) {
      error(line, std::string("política de memória '") + storageKindName(policy) + "' inválida");
    }
    if (t.kind == TypeKind::Class && policy == MemoryPolicy::Stack) {
      const ClassInfo* info = findClass(t.name);
      if (!(info && info->decl && info->decl->isStruct)) {
        error(line,
              "política 'stack' não se aplica a tipos classe (classes vivem na heap gerenciada pelo GC; use 'struct' "
              "para alocação na stack)");
      }
    }
    if (t.kind == TypeKind::List) {
      if (d.init && !isSizedListInit(d.init.get()) && d.init->type.kind != TypeKind::List &&
          d.init->kind != ExprKind::NullLit) {
        error(line, "list não possui inicializador (começa vazio)");
      }
      if (policy >= MemoryPolicy::Arena && policy <= MemoryPolicy::Shared) {
        error(line, "list exige política de memória 'stack' ou 'heap'");
      }
    }
    if (t.kind == TypeKind::Map) {
      if (d.init) error(line, "map não possui inicializador (começa vazio)");
      if (policy >= MemoryPolicy::Arena && policy <= MemoryPolicy::ThreadLocal) {
        error(line, "map exige política 'stack' ou 'heap'");
      }
    }
    if (t.kind >= TypeKind::Mutex && t.kind <= TypeKind::Barrier) {
      if (d.init) error(line, "primitiva de sincronização usa o construtor '(N)', não o operador '='");
      if ((t.kind == TypeKind::Mutex || t.kind == TypeKind::Event) && d.ctorArg >= 0) {
        error(line, "'" + d.name + "' não aceita argumento (use sem argumento: somente semaphore e barrier recebem N)");
      }
      if (t.kind == TypeKind::Semaphore && d.ctorArg < 0) {
        error(line, "semaphore exige contador inicial N >= 0: semaphore " + d.name + "(N)");
      }
      if (t.kind == TypeKind::Barrier && d.ctorArg < 1) {
        error(line, "barrier exige o número de participantes: barrier " + d.name + "(N) com N >= 1");
      }
    }
    if (!declared) declareLocalVariable(d, t, line);
    if (d.isAtomic && t.kind != TypeKind::Int && t.kind != TypeKind::UInt && t.kind != TypeKind::Char) {
      error(line, "'atomic' é válido apenas para tipos inteiros (int, u8..u64, char)");
    }
  }
}

void Checker::checkLoopBody(Stmt* body, const Type& returnType) {
  ++loopDepth;
  checkStmt(body, returnType);
  --loopDepth;
}

void Checker::checkForeach(ForeachStmt* s) {
  const int32_t line = s->line;
  Type coll = checkExpr(s->iterable.get(), noExpectation());
  if (coll.kind != TypeKind::Array && coll.kind != TypeKind::List) {
    error(line, "foreach exige um array ou list", *s->iterable);
  }
  if (s->isParallel) {
    if (s->iterable->kind != ExprKind::Ident) {
      error(line, "'parallel foreach': o sujeito deve ser um identificador (array global ou list local)");
    }
    const std::string name = static_cast<IdentExpr*>(s->iterable.get())->name;
    VarInfo info;
    if (!lookupVar(name, &info)) error(line, "coleção do 'parallel foreach' não encontrada");
    s->iterName = name;
    if (coll.kind == TypeKind::Array) {
      if (info.kind != BindingKind::Global) {
        error(line, "'parallel foreach': arrays locais não são visíveis às tarefas; use um array global");
      }
      s->iterGlobalArray = true;
    } else if (info.kind != BindingKind::Local && info.kind != BindingKind::Param) {
      error(line, "'parallel foreach': o list deve ser local (objeto heap) para o ponteiro ser compartilhado");
    }
  }
  std::set<std::string> assigned = definitelyAssigned;
  const ScopedRestore parallelBody(inParallelForeach, inParallelForeach || s->isParallel);
  TaskBodyState saved;
  if (s->isParallel) saved = enterTaskBody(nullptr);
  pushScope();
  Type elem = elemOf(coll);
  Type item;
  if (!s->hasType) {
    item = elem;
    s->varType = item;
  } else {
    item = resolveType(s->varType, line);
    s->varType = item;
    if (!isAssignable(item, elem)) error(line, "tipo do item do foreach incompatível com a coleção");
    // The item is the element itself: an integer element does not become a float item.
    if (isNumeric(item) && isNumeric(elem) && (item.kind == TypeKind::Float) != (elem.kind == TypeKind::Float)) {
      error(line, "o item do foreach ('" + typeText(item) + "') precisa ser do tipo dos elementos ('" +
                      typeText(elem) + "'); converta-o no corpo");
    }
  }
  declareVariable(s->varName, item, MemoryPolicy::Stack, false, line, BindingKind::Local, false, false);
  pushScope();
  // A parallel foreach body is a task of its own: there is no loop to leave inside it.
  if (s->isParallel) {
    checkStmt(s->body.get(), *stmtReturnType);
  } else {
    checkLoopBody(s->body.get(), *stmtReturnType);
  }
  popScope();
  popScope();
  if (s->isParallel) leaveTaskBody(saved);
  definitelyAssigned = assigned;
}

void Checker::checkTryStmt(TryStmt* s) {
  // What the catch names is reported on its own line.
  const int32_t line = s->catchLine > 0 ? s->catchLine : s->line;
  Type ct = resolveType(s->catchType, line);
  s->catchType = ct;
  if (ct.kind == TypeKind::Void) error(line, "'catch' precisa de um tipo (void não captura nada)");
  catchTypes.push_back(ct);
  std::set<std::string> saved = definitelyAssigned;
  if (s->tryBlock) {
    pushScope();
    checkBlock(*s->tryBlock, *stmtReturnType);
    popScope();
  }
  std::set<std::string> afterTry = definitelyAssigned;
  catchTypes.pop_back();
  if (!s->hasCatch) {
    definitelyAssigned = saved;
    return;
  }
  definitelyAssigned = saved;
  pushScope();
  declareVariable(s->catchName, ct, MemoryPolicy::Stack, false, line, BindingKind::Local, false, false);
  if (s->catchBlock) checkBlock(*s->catchBlock, *stmtReturnType);
  popScope();
  definitelyAssigned = intersectNames(afterTry, definitelyAssigned);
}

}  // namespace kvor
