// Statements of a HIR body: line markers, loops with their break and continue labels,
// returns through the return slot, self tail calls (a sequence both generators use),
// panics and assertions, the exception records chained from the thread's handler
// head, lock statements, spawned blocks and parallel regions.
//
// Exception record (frame slots s .. s+11, its address the lowest of them; the offsets are
// named in `HandlerRecord` below): the resume address, saved %rsp and %rbp, the previous
// head, the thrown value and %rbx %r12 %r13 %r14 %r15 at entry lie where the runtime's
// kvor_exc_frame keeps them; then this generator's own words, the thread's GC slot-root
// depth and the thrown value's type word (middle/exception_types.h).
// A handler restores the callee-saved registers and drops the slot roots that the
// unwound callees registered, so the catching frame continues exactly as it entered.
// A catch whose type cannot hold the value throws it on, with its type word, to the
// next record of the chain.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/check.h"
#include "foundation/scoped_restore.h"
#include "middle/exception_types.h"
#include "middle/null_operands.h"
#include "runtime/runtime_api.h"
#include "x64/codegen.h"
#include "x64/table_calls.h"

namespace kvor {

namespace {

constexpr int32_t kTryRecordSlots = 12;
const char* const kCalleeSaved[5] = {"%rbx", "%r12", "%r13", "%r14", "%r15"};

// Byte offsets of a handler record's words. The first ones are those of the runtime's
// record; the registers saved are the five above, not the runtime's full set.
namespace HandlerRecord {
constexpr int64_t kResume = offsetof(kvor_exc_frame, resume);
constexpr int64_t kSavedSp = offsetof(kvor_exc_frame, sp);
constexpr int64_t kSavedFp = offsetof(kvor_exc_frame, fp);
constexpr int64_t kPrevious = offsetof(kvor_exc_frame, prev);
constexpr int64_t kPayload = offsetof(kvor_exc_frame, payload);
constexpr int64_t kSavedRegisters = offsetof(kvor_exc_frame, regs);
// This generator's own words, past the five saved registers.
constexpr int64_t kRootDepth = kSavedRegisters + 8 * 5;
constexpr int64_t kTypeWord = kRootDepth + 8;
static_assert(kTypeWord + 8 == 8 * kTryRecordSlots, "the record fills its frame slots");
}  // namespace HandlerRecord

// "<offset>(<base>)": the word at `offset` of the record whose address is in `base`.
std::string recordWord(int64_t offset, const char* base) { return num(offset) + "(" + base + ")"; }

// Frame operand of the record that starts at slot s (its lowest address).
std::string recordOperand(int32_t s) { return "-" + num(8 * (static_cast<int64_t>(s) + kTryRecordSlots)) + "(%rbp)"; }

// The counted-loop facts of one for loop, in force while the loop is generated: its bound
// under the bound's name (hiding an outer loop's bound of that name) and its loop variable.
// Destruction puts back what an outer loop had, however generation leaves the loop.
class CountedLoopScope {
 public:
  CountedLoopScope(std::map<std::string, int64_t>& bounds, std::set<std::string>& loopVars, bool counted,
                   const std::string& boundName, int64_t bound, const std::string& loopVar)
      : bounds_(bounds), loopVars_(loopVars), counted_(counted), boundName_(boundName), loopVar_(loopVar) {
    addedVar_ = !loopVar.empty() && loopVars_.insert(loopVar).second;
    if (!counted_) return;
    auto it = bounds_.find(boundName_);
    if (it != bounds_.end()) previous_ = it->second;
    bounds_[boundName_] = bound;
  }
  ~CountedLoopScope() {
    if (counted_) {
      if (previous_) {
        bounds_[boundName_] = *previous_;
      } else {
        bounds_.erase(boundName_);
      }
    }
    if (addedVar_) loopVars_.erase(loopVar_);
  }
  CountedLoopScope(const CountedLoopScope&) = delete;
  CountedLoopScope& operator=(const CountedLoopScope&) = delete;

 private:
  std::map<std::string, int64_t>& bounds_;
  std::set<std::string>& loopVars_;
  const bool counted_;
  const std::string boundName_;
  const std::string loopVar_;
  bool addedVar_ = false;
  std::optional<int64_t> previous_;
};

}  // namespace

void Codegen::emitHirCleanups(size_t keep) {
  // Innermost first: a held lock is released, a linked record unlinked.
  for (size_t i = hirCleanups.size(); i > keep; --i) {
    const HirCleanup& c = hirCleanups[i - 1];
    if (c.isLock) {
      emit(textOut, "movq ", frameSlotOperand(c.slot), ", %rcx");
      emitRuntimeCall(Builtin::LockEnd);
    } else {
      emitExceptionHeadAddress();
      emit(textOut, "leaq ", recordOperand(c.slot), ", %rcx");
      emit(textOut, "movq ", recordWord(HandlerRecord::kPrevious, "%rcx"), ", %rdx");
      emit(textOut, "movq %rdx, (%rax)");
    }
  }
}

bool Codegen::canTailCallSelfHir(const HirCall* call) {
  if (currentFunction == nullptr || call == nullptr) return false;
  if (call->target != currentFunction) return false;
  if (call->callKind != HirCallKind::User && call->callKind != HirCallKind::ModuleCall) return false;
  if (currentFunction->isMethod && !currentFunction->isStatic) return false;
  if (currentFunction->isTask || currentFunction->isAsync || currentFunction->isLambda) return false;
  if (call->args.size() != currentFunction->params.size()) return false;
  for (const auto& p : currentFunction->params) {
    if (p->isRef || p->isOut || p->isIn) return false;
  }
  // A jump back to the body would skip the unlinking and unlocking of a return.
  return hirCleanups.empty();
}

void Codegen::genTailCallSelfHir(const HirCall* call) { emitTailCallSelf(call); }

void Codegen::genTailCallSelf(const CallExpr* call) { emitTailCallSelf(call); }

template <class Call>
void Codegen::emitTailCallSelf(const Call* call) {
  const FunctionDecl* f = currentFunction;
  // Every argument is computed before any parameter changes.
  std::vector<int32_t> temps;
  for (size_t i = 0; i < call->args.size(); ++i) {
    const auto* arg = call->args[i].get();
    const Type& pt = f->params[i]->type;
    genValue(arg);
    if (pt.kind == TypeKind::Float && arg->type.kind != TypeKind::Float) emit(textOut, "cvtsi2sdq %rax, %xmm0");
    if (isStructType(pt)) {
      // The value may lie in a parameter's own area: it waits in an area of its own (a heap
      // block for a parameter that lives in one) until every argument is computed.
      const CodegenVar* param = lookupVar(f->params[i]->name);
      if (param != nullptr && param->frameArea >= 0) {
        const int32_t area = reserveFrameStruct(pt);
        emitFrameStructHeaders(pt, area);
        emitCopyIntoFrameStruct(pt, area);
      } else {
        genStructCopy(pt);
      }
    }
    // A reference argument stays a root until it reaches its parameter.
    const int32_t t = isGcRefKind(pt) ? rootedTemp() : nextSlot++;
    temps.push_back(t);
    emit(textOut, pt.kind == TypeKind::Float ? "movsd %xmm0, " + frameSlotOperand(t)
                                             : "movq %rax, " + frameSlotOperand(t));
  }
  for (size_t i = 0; i < call->args.size(); ++i) {
    const Param& p = *f->params[i];
    const CodegenVar* var = lookupVar(p.name);
    if (var == nullptr) continue;
    if (p.type.kind == TypeKind::Float) {
      emit(textOut, "movsd ", frameSlotOperand(temps[i]), ", %xmm0");
      emit(textOut, "movsd %xmm0, ", slotOperand(var->slot));
    } else {
      emit(textOut, "movq ", frameSlotOperand(temps[i]), ", %rax");
      // The jump skips the entry's copies: a struct kept in the frame takes its copy here.
      if (var->frameArea >= 0) emitCopyIntoFrameStruct(var->type, var->frameArea);
      emit(textOut, "movq %rax, ", slotOperand(var->slot));
    }
  }
  emit(textOut, "jmp .L_", functionSymbol(f), "_body");
}

namespace {

// The variable a return statement names alone, or null.
const std::string* returnedName(const HirExpr* value) {
  return value != nullptr && value->kind == HirExprKind::Var ? &static_cast<const HirVar*>(value)->name : nullptr;
}

const std::string* returnedName(const Expr* value) {
  return value != nullptr && value->kind == ExprKind::Ident ? &static_cast<const IdentExpr*>(value)->name : nullptr;
}

}  // namespace

template <class Node>
void Codegen::releaseReturnedLocal(const Node* value) {
  const std::string* name = returnedName(value);
  if (name == nullptr || isStructType(value->type)) return;
  // A local returned by name belongs to the caller (or the awaiting task) now: it is
  // not released at exit.
  const CodegenVar* var = lookupVar(*name);
  if (var != nullptr && !var->isGlobal) releaseOwnedSlot(var->slot);
}

template <class Node>
void Codegen::emitTaskReturn(const Node* value) {
  // The result travels through the word the runtime passed in %rdx.
  if (value != nullptr) {
    genValue(value);
    emit(textOut, "movq ", slotOperand(taskResultSlot), ", %r10");
    emit(textOut, value->type.kind == TypeKind::Float ? "movsd %xmm0, (%r10)" : "movq %rax, (%r10)");
    releaseReturnedLocal(value);
  }
  emitHirCleanups(0);
  emit(textOut, "jmp .Lret_", functionSymbol(currentFunction));
}

template void Codegen::releaseReturnedLocal(const Expr*);
template void Codegen::emitTaskReturn(const Expr*);

void Codegen::genHirReturn(HirReturn* stmt) {
  const FunctionDecl* f = currentFunction;
  const std::string sym = functionSymbol(f);
  const HirExpr* value = stmt->value.get();
  if (f->isTask || f->isAsync) {
    emitTaskReturn(value);
    return;
  }
  if (value == nullptr) {
    emitHirCleanups(0);
    emit(textOut, "jmp .Lret_", sym);
    return;
  }
  if (value->kind == HirExprKind::Call && canTailCallSelfHir(static_cast<const HirCall*>(value))) {
    genTailCallSelfHir(static_cast<const HirCall*>(value));
    return;
  }
  if (resultStorageSlot >= 0) {
    emitStructResult(value);
  } else {
    genHirExpr(value);
  }
  if (f->hasReturnType) {
    if (isStructType(value->type) && resultStorageSlot < 0) genStructCopy(value->type);
    if (f->returnType.kind == TypeKind::Array) {
      // The elements may lie in this frame, which dies on return: the caller receives
      // a copy in a managed block.
      emit(textOut, "movq %rax, %rcx");
      emit(textOut, "movq $", std::to_string(typeSize(f->returnType)), ", %rdx");
      emitRuntimeCall(Builtin::StructCopy);
    }
    releaseReturnedLocal(value);
    const bool isFloat = f->returnType.kind == TypeKind::Float;
    if (isFloat && value->type.kind != TypeKind::Float) emit(textOut, "cvtsi2sdq %rax, %xmm0");
    if (returnSlot == -1) {
      returnSlot = nextSlot++;
      returnIsFloat = isFloat;
    }
    emit(textOut, returnIsFloat ? "movsd %xmm0, " : "movq %rax, ", slotOperand(returnSlot));
  }
  emitHirCleanups(0);
  emit(textOut, "jmp .Lret_", sym);
}

void Codegen::emitLinkHandlerRecord(int32_t s, const std::string& handler) {
  const std::string record = recordOperand(s);
  // Link: the record is filled first, then becomes the thread's head.
  emit(textOut, "leaq ", record, ", %rax");
  emit(textOut, "movq %rsp, ", recordWord(HandlerRecord::kSavedSp, "%rax"));
  emit(textOut, "movq %rbp, ", recordWord(HandlerRecord::kSavedFp, "%rax"));
  emit(textOut, "leaq ", handler, "(%rip), %rcx");
  emit(textOut, "movq %rcx, ", recordWord(HandlerRecord::kResume, "%rax"));
  for (int i = 0; i < 5; ++i) {
    emit(textOut, "movq ", kCalleeSaved[i], ", ",
         recordWord(HandlerRecord::kSavedRegisters + 8 * i, "%rax"));
  }
  emitRuntimeCall(Builtin::GcRootDepth);
  emit(textOut, "leaq ", record, ", %rcx");
  emit(textOut, "movq %rax, ", recordWord(HandlerRecord::kRootDepth, "%rcx"));
  emitExceptionHeadAddress();
  emit(textOut, "leaq ", record, ", %rcx");
  emit(textOut, "movq (%rax), %rdx");
  emit(textOut, "movq %rdx, ", recordWord(HandlerRecord::kPrevious, "%rcx"));
  emit(textOut, "movq %rcx, (%rax)");
}

void Codegen::emitHandlerEntry(int32_t s, const std::string& handler) {
  const std::string record = recordOperand(s);
  // %rbp and %rsp are the statement's again; registers and roots come back next, then
  // the record leaves the chain.
  emit(textOut, handler, ":");
  emit(textOut, "leaq ", record, ", %rax");
  for (int i = 0; i < 5; ++i) {
    emit(textOut, "movq ", recordWord(HandlerRecord::kSavedRegisters + 8 * i, "%rax"), ", ", kCalleeSaved[i]);
  }
  emitRuntimeCall(Builtin::GcRootDepth);
  emit(textOut, "leaq ", record, ", %rcx");
  emit(textOut, "subq ", recordWord(HandlerRecord::kRootDepth, "%rcx"), ", %rax");
  emit(textOut, "movq %rax, %rcx");
  emitRuntimeCall(Builtin::GcPopRoots);
  if (debug) {
    // The debugger's frames of the functions the throw left go too.
    emit(textOut, "movq %rbp, %rcx");
    emitRuntimeCall(Builtin::DbgCatchFrame);
  }
  emitExceptionHeadAddress();
  emit(textOut, "leaq ", record, ", %rcx");
  emit(textOut, "movq ", recordWord(HandlerRecord::kPrevious, "%rcx"), ", %rdx");
  emit(textOut, "movq %rdx, (%rax)");
}

void Codegen::emitThrowFromSlot(int32_t slot, int32_t typeSlot) {
  const std::string ok = newLabel("throw_ok");
  emitExceptionHeadAddress();
  emit(textOut, "movq (%rax), %rcx");
  emit(textOut, "testq %rcx, %rcx");
  emit(textOut, "jne ", ok);
  // No handler: the panic names the value.
  emit(textOut, "movq ", frameSlotOperand(slot), ", %rcx");
  emit(textOut, "movq ", frameSlotOperand(typeSlot), ", %rdx");
  emit(textOut, "leaq kvor_exc_class_names(%rip), %r8");
  emitRuntimeCall(Builtin::ThrowUncaught);
  emit(textOut, ok, ":");
  emit(textOut, "movq ", frameSlotOperand(slot), ", %rax");
  emit(textOut, "movq %rax, ", recordWord(HandlerRecord::kPayload, "%rcx"));
  emit(textOut, "movq ", frameSlotOperand(typeSlot), ", %rax");
  emit(textOut, "movq %rax, ", recordWord(HandlerRecord::kTypeWord, "%rcx"));
  emit(textOut, "movq ", recordWord(HandlerRecord::kSavedFp, "%rcx"), ", %rbp");
  emit(textOut, "movq ", recordWord(HandlerRecord::kSavedSp, "%rcx"), ", %rsp");
  emit(textOut, "jmpq *", recordWord(HandlerRecord::kResume, "%rcx"));
}

void Codegen::genHirTry(HirTry* stmt) {
  emitTryStatement(
      [&] {
        if (stmt->body) {
          for (auto& inner : stmt->body->stmts) genHirStmt(inner.get());
        }
      },
      stmt->hasCatch, stmt->catchType, stmt->catchName,
      [&] {
        if (stmt->handler) {
          for (auto& inner : stmt->handler->stmts) genHirStmt(inner.get());
        }
      });
}

void Codegen::emitTryStatement(const std::function<void()>& body, bool hasCatch, const Type& catchType,
                               const std::string& catchName, const std::function<void()>& handlerBody) {
  usesExceptions = true;
  const std::string handler = newLabel("try_h");
  const std::string end = newLabel("try_end");
  const int32_t s = nextSlot;
  nextSlot += kTryRecordSlots;
  const std::string record = recordOperand(s);
  emitLinkHandlerRecord(s, handler);

  hirCleanups.push_back(HirCleanup{false, s, loopLabels.size()});
  body();
  hirCleanups.pop_back();
  // Normal exit: unlink.
  emitExceptionHeadAddress();
  emit(textOut, "leaq ", record, ", %rcx");
  emit(textOut, "movq ", recordWord(HandlerRecord::kPrevious, "%rcx"), ", %rdx");
  emit(textOut, "movq %rdx, (%rax)");
  emit(textOut, "jmp ", end);

  emitHandlerEntry(s, handler);
  scopes.emplace_back();
  if (hasCatch) {
    const bool converts = emitCatchTest(s, catchType);
    const int32_t c = nextSlot++;
    emit(textOut, "leaq ", record, ", %rax");
    if (catchType.kind == TypeKind::Float && converts) {
      // %rdx is 1 when the value is an integer that the float catch holds converted.
      const std::string asIs = newLabel("catch_float");
      emit(textOut, "movq ", recordWord(HandlerRecord::kPayload, "%rax"), ", %xmm0");
      emit(textOut, "testq %rdx, %rdx");
      emit(textOut, "je ", asIs);
      emit(textOut, "cvtsi2sdq ", recordWord(HandlerRecord::kPayload, "%rax"), ", %xmm0");
      emit(textOut, asIs, ":");
      emit(textOut, "movsd %xmm0, ", slotOperand(c));
    } else if (catchType.kind == TypeKind::Float) {
      emit(textOut, "movq ", recordWord(HandlerRecord::kPayload, "%rax"), ", %xmm0");
      emit(textOut, "movsd %xmm0, ", slotOperand(c));
    } else {
      emit(textOut, "movq ", recordWord(HandlerRecord::kPayload, "%rax"), ", %rcx");
      emit(textOut, "movq %rcx, ", slotOperand(c));
    }
    CodegenVar var;
    var.type = catchType;
    var.policy = MemoryPolicy::Stack;
    var.slot = c;
    scopes.back()[catchName] = var;
    if (debug) addDebugLocal(catchName, catchType, c, false, false, false);
  }
  handlerBody();
  scopes.pop_back();
  emit(textOut, end, ":");
}

void Codegen::emitLockStatement(const std::function<void()>& lockValue, const std::function<void()>& body,
                                int32_t line) {
  // The lock's address is taken once: the body may change what the expression names.
  const int32_t held = nextSlot++;
  lockValue();
  emitNullCheck("%rax", nullOperandText("lock", Type(TypeKind::Class, 64)), line);
  emit(textOut, "movq %rax, ", frameSlotOperand(held));
  emit(textOut, "movq %rax, %rcx");
  emitRuntimeCall(Builtin::LockBegin);
  emitHeldLock(held, [&] {
    scopes.emplace_back();
    body();
    scopes.pop_back();
  });
}

void Codegen::emitHeldLock(int32_t held, const std::function<void()>& body) {
  // A throw out of the body lands in the lock's own handler, which releases the lock
  // and throws the value on: an exception never leaves a lock held.
  usesExceptions = true;
  const std::string handler = newLabel("lock_h");
  const std::string end = newLabel("lock_end");
  const int32_t record = nextSlot;
  nextSlot += kTryRecordSlots;
  emitLinkHandlerRecord(record, handler);
  hirCleanups.push_back(HirCleanup{false, record, loopLabels.size()});
  hirCleanups.push_back(HirCleanup{true, held, loopLabels.size()});
  body();
  emitHirCleanups(hirCleanups.size() - 2);
  hirCleanups.pop_back();
  hirCleanups.pop_back();
  emit(textOut, "jmp ", end);
  emitHandlerEntry(record, handler);
  emit(textOut, "movq ", frameSlotOperand(held), ", %rcx");
  emitRuntimeCall(Builtin::LockEnd);
  emitThrowOn(record);
  emit(textOut, end, ":");
}

void Codegen::emitThrowOn(int32_t s) {
  // The record left the chain at its handler: the value goes to the next one.
  const int32_t payload = nextSlot;
  nextSlot += 2;
  emit(textOut, "leaq ", recordOperand(s), ", %rax");
  emit(textOut, "movq ", recordWord(HandlerRecord::kPayload, "%rax"), ", %rcx");
  emit(textOut, "movq %rcx, ", frameSlotOperand(payload));
  emit(textOut, "movq ", recordWord(HandlerRecord::kTypeWord, "%rax"), ", %rcx");
  emit(textOut, "movq %rcx, ", frameSlotOperand(payload + 1));
  emitThrowFromSlot(payload, payload + 1);
}

bool Codegen::emitCatchTest(int32_t s, const Type& catchType) {
  const CatchAcceptance accepts = catchAcceptance(*semantic, catchType);
  if (accepts.any) return false;
  // The type word in %rcx against each thing the catch holds; %rdx says whether an
  // integer becomes a float.
  const std::string held = newLabel("catch_held");
  const std::string converted = newLabel("catch_conv");
  bool converts = false;
  emit(textOut, "leaq ", recordOperand(s), ", %rax");
  emit(textOut, "movq ", recordWord(HandlerRecord::kTypeWord, "%rax"), ", %rcx");
  emit(textOut, "xorl %edx, %edx");
  if (accepts.acceptsNull) {
    emit(textOut, "testq %rcx, %rcx");
    emit(textOut, "je ", held);
  }
  for (const HeldScalar& scalar : accepts.scalars) {
    emit(textOut, "cmpq $", num(scalar.code), ", %rcx");
    emit(textOut, "je ", (scalar.toFloat ? converted : held));
    converts = converts || scalar.toFloat;
  }
  for (const std::string& key : accepts.vtableClasses) {
    emit(textOut, "leaq ", vtableLabel(key), "(%rip), %rax");
    emit(textOut, "cmpq %rax, %rcx");
    emit(textOut, "je ", held);
  }
  for (const std::string& text : accepts.typeTexts) {
    emit(textOut, "leaq ", internString(text), "(%rip), %rax");
    emit(textOut, "cmpq %rax, %rcx");
    emit(textOut, "je ", held);
  }
  emitThrowOn(s);
  if (converts) {
    emit(textOut, converted, ":");
    emit(textOut, "movl $1, %edx");
  }
  emit(textOut, held, ":");
  return converts;
}

void Codegen::emitThrowOfValue(const Type& thrownType) {
  usesExceptions = true;
  const bool isFloat = thrownType.kind == TypeKind::Float;
  if (isFloat) emit(textOut, "movq %xmm0, %rax");
  const int32_t t = nextSlot;
  nextSlot += 2;
  emit(textOut, "movq %rax, ", frameSlotOperand(t));
  // The type word: a class object's own vtable (read from the object), a scalar code or
  // the address of the type's text.
  const ThrownType word = thrownTypeOf(*semantic, thrownType);
  switch (word.form) {
    case ThrownTypeForm::ObjectVtable: {
      const std::string null = newLabel("throw_null");
      emit(textOut, "movq %rax, %rcx");
      emit(textOut, "testq %rax, %rax");
      emit(textOut, "je ", null);
      emit(textOut, "movq (%rax), %rcx");
      emit(textOut, null, ":");
      break;
    }
    case ThrownTypeForm::ScalarCode:
      emit(textOut, "movq $", num(word.code), ", %rcx");
      break;
    case ThrownTypeForm::TypeSymbol:
      emit(textOut, "leaq ", internString(word.typeText), "(%rip), %rcx");
      break;
  }
  emit(textOut, "movq %rcx, ", frameSlotOperand(t + 1));
  emitThrowFromSlot(t, t + 1);
}

void Codegen::emitLoopExitCleanups() {
  // Cleanups begun inside the innermost loop end before the jump leaves them.
  size_t keep = hirCleanups.size();
  while (keep > 0 && hirCleanups[keep - 1].loopDepth >= loopLabels.size()) --keep;
  emitHirCleanups(keep);
}

void Codegen::genHirStmt(HirStmt* stmt) {
  if (stmt == nullptr) return;
  if (stmt->kind != HirStmtKind::Block && stmt->line > 0 && stmt->line != lastMarkedLine) {
    emit(textOut, "# [line ", num(stmt->line), "]");
    lastMarkedLine = stmt->line;
  }
  // Every statement traps, one on the line of the statement before it included.
  if (debug && stmt->kind != HirStmtKind::Block && stmt->line > 0) emitDbgTrap(stmt->line);
  switch (stmt->kind) {
    case HirStmtKind::Block:
      return genHirBlock(static_cast<HirBlock*>(stmt));
    case HirStmtKind::VarDecl:
      return genHirVarDecl(static_cast<HirVarDecl*>(stmt));
    case HirStmtKind::ExprStmt: {
      // A struct result nothing keeps goes into a temporary area of the frame.
      const HirExpr* expr = static_cast<HirExprStmt*>(stmt)->expr.get();
      if (!genResultIntoTemporary(expr)) genHirExpr(expr);
      return;
    }
    case HirStmtKind::Return:
      return genHirReturn(static_cast<HirReturn*>(stmt));
    case HirStmtKind::If:
      return genHirIf(static_cast<HirIf*>(stmt));
    case HirStmtKind::While:
      return genHirWhile(static_cast<HirWhile*>(stmt));
    case HirStmtKind::DoWhile:
      return genHirDoWhile(static_cast<HirDoWhile*>(stmt));
    case HirStmtKind::For:
      return genHirFor(static_cast<HirFor*>(stmt));
    case HirStmtKind::Break:
    case HirStmtKind::Continue:
      return genHirLoopJump(stmt->kind == HirStmtKind::Break);
    case HirStmtKind::Panic:
      return genHirPanic(static_cast<HirPanic*>(stmt));
    case HirStmtKind::Assert:
      return genHirAssert(static_cast<HirAssert*>(stmt));
    case HirStmtKind::Throw:
      return genHirThrow(static_cast<HirThrow*>(stmt));
    case HirStmtKind::Try:
      return genHirTry(static_cast<HirTry*>(stmt));
    case HirStmtKind::Lock:
      return genHirLock(static_cast<HirLock*>(stmt));
    case HirStmtKind::Spawn:
      return genHirSpawn(static_cast<HirSpawn*>(stmt));
    case HirStmtKind::Parallel:
      return genHirParallel(static_cast<HirParallel*>(stmt));
    case HirStmtKind::ParallelForeach:
      return genHirParallelForeach(static_cast<HirParallelForeach*>(stmt));
    default:
      KVOR_UNREACHABLE("HIR statement kind without x64 code");
  }
}

void Codegen::genHirBlock(HirBlock* block) {
  if (block->scoped) scopes.emplace_back();
  for (auto& inner : block->stmts) genHirStmt(inner.get());
  if (block->scoped) scopes.pop_back();
}

// The statements of a loop or branch body in a scope of their own.
void Codegen::genHirScopedStmts(HirBlock* body) {
  scopes.emplace_back();
  if (body) {
    for (auto& inner : body->stmts) genHirStmt(inner.get());
  }
  scopes.pop_back();
}

void Codegen::genHirIf(HirIf* s) {
  const std::string elseLabel = newLabel("if_else");
  const std::string endLabel = newLabel("if_end");
  genHirJumpIfFalse(s->cond.get(), elseLabel);
  genHirStmt(s->thenBlock.get());
  if (s->elseBlock) {
    emit(textOut, "jmp ", endLabel);
    emit(textOut, elseLabel, ":");
    genHirStmt(s->elseBlock.get());
    emit(textOut, endLabel, ":");
  } else {
    emit(textOut, elseLabel, ":");
  }
}

void Codegen::genHirWhile(HirWhile* s) {
  const std::string cond = newLabel("while_cond");
  const std::string body = newLabel("while_body");
  const std::string end = newLabel("while_end");
  const std::string entry = loopEntryLabel(cond);
  emit(textOut, "jmp ", entry);
  genHirBottomTestedLoop(s->body.get(), s->cond.get(), body, cond, entry, end);
}

void Codegen::genHirDoWhile(HirDoWhile* s) {
  const std::string body = newLabel("dowhile_body");
  const std::string cond = newLabel("dowhile_cond");
  const std::string end = newLabel("dowhile_end");
  genHirBottomTestedLoop(s->body.get(), s->cond.get(), body, cond, cond, end);
}

// The variable a for loop's initialiser declares or assigns ("" for any other form).
static std::string forLoopVariable(const HirFor* s) {
  if (s->init && s->init->kind == HirStmtKind::VarDecl) return static_cast<HirVarDecl*>(s->init.get())->name;
  if (s->init && s->init->kind == HirStmtKind::ExprStmt) {
    const HirExpr* e = static_cast<HirExprStmt*>(s->init.get())->expr.get();
    if (e != nullptr && e->kind == HirExprKind::Assign) {
      const HirExpr* t = static_cast<const HirAssign*>(e)->target.get();
      if (t != nullptr && t->kind == HirExprKind::Var) return static_cast<const HirVar*>(t)->name;
    }
  }
  return "";
}

// A for loop: initialiser, then the body, step and condition (tested at the bottom); a
// counted loop with a constant bound records it for the bounds checks of its body.
void Codegen::genHirFor(HirFor* s) {
  const std::string cond = newLabel("for_cond");
  const std::string body = newLabel("for_body");
  const std::string step = newLabel("for_step");
  const std::string end = newLabel("for_end");
  const ScopedPush labels(loopLabels, {end, step});
  std::string boundName;
  int64_t bound = 0;
  const bool counted = countedLoopBound(s, boundName, bound);
  std::string loopVar = forLoopVariable(s);
  if (loopVar.empty() && counted) loopVar = boundName;
  const CountedLoopScope countedLoop(loopBounds, countedLoopVars, counted, boundName, bound, loopVar);
  scopes.emplace_back();
  if (s->init) genHirStmt(s->init.get());
  const std::string entry = loopEntryLabel(cond);
  emit(textOut, "jmp ", entry);
  emit(textOut, body, ":");
  genHirScopedStmts(s->body.get());
  emit(textOut, step, ":");
  if (s->step) genHirExpr(s->step.get());
  emitLoopTest(cond, entry);
  if (s->cond) {
    genHirJumpIfTrue(s->cond.get(), body);
  } else {
    emit(textOut, "jmp ", body);
  }
  emit(textOut, end, ":");
  scopes.pop_back();
}

void Codegen::genHirLoopJump(bool isBreak) {
  if (loopLabels.empty()) return;
  emitLoopExitCleanups();
  emit(textOut, "jmp ", (isBreak ? loopLabels.back().first : loopLabels.back().second));
}

void Codegen::genHirPanic(HirPanic* s) {
  genHirExpr(s->message.get());
  emit(textOut, "movq %rax, %rcx");
  emitRuntimeCall(Builtin::Panic);
}

void Codegen::genHirAssert(HirAssert* s) {
  const std::string ok = newLabel("assert_ok");
  genHirJumpIfTrue(s->cond.get(), ok);
  // No message of its own: the runtime names the assert and its line.
  emit(textOut, "xorl %ecx, %ecx");
  emit(textOut, "xorl %edx, %edx");
  emitTableCall(textOut, Builtin::Assert, s->assertLine);
  emit(textOut, ok, ":");
}

void Codegen::genHirThrow(HirThrow* s) {
  genHirExpr(s->value.get());
  emitThrowOfValue(s->value ? s->value->type : Type(TypeKind::Void));
}

void Codegen::genHirLock(HirLock* s) {
  emitLockStatement([&] { genHirExpr(s->lockExpr.get()); },
                    [&] {
                      if (s->body) {
                        for (auto& inner : s->body->stmts) genHirStmt(inner.get());
                      }
                    },
                    s->line);
}

void Codegen::genHirSpawn(HirSpawn* s) {
  usesTasks = true;
  std::unique_ptr<HirBlock> body = std::move(s->body);
  if (!body) body = newHirBlock();
  const FunctionDecl* task = liftHirTask(std::move(body), s->captures, "");
  emitSpawnCall(task, s->captures);
}

// A parallel region: deterministic, its branches run in order here; otherwise each
// branch is a task and the region waits for exactly those tasks, never the program's
// others.
void Codegen::genHirParallel(HirParallel* s) {
  usesTasks = true;
  if (s->deterministic) {
    for (auto& branch : s->branches) genHirScopedStmts(branch.get());
    return;
  }
  std::vector<int32_t> handles;
  static const std::vector<Capture> kNoCaptures;
  for (size_t i = 0; i < s->branches.size(); ++i) {
    std::unique_ptr<HirBlock> body = std::move(s->branches[i]);
    if (!body) body = newHirBlock();
    const std::vector<Capture>& captures = i < s->branchCaptures.size() ? s->branchCaptures[i] : kNoCaptures;
    const FunctionDecl* task = liftHirTask(std::move(body), captures, "");
    emitSpawnCall(task, captures);
    const int32_t h = nextSlot++;
    emit(textOut, "movq %rax, ", frameSlotOperand(h));
    handles.push_back(h);
  }
  for (int32_t h : handles) {
    emit(textOut, "movq ", frameSlotOperand(h), ", %rcx");
    emitTableCall(textOut, Builtin::TaskWait, lastMarkedLine);
  }
}

// The body at `bodyLabel`, then the condition at `condLabel` jumping back while true;
// `break` leaves to `endLabel`, `continue` goes to the condition; a loop entered at its
// test jumps to `entryLabel` (see emitLoopTest).
void Codegen::genHirBottomTestedLoop(HirBlock* body, const HirExpr* cond, const std::string& bodyLabel,
                                     const std::string& condLabel, const std::string& entryLabel,
                                     const std::string& endLabel) {
  const ScopedPush labels(loopLabels, {endLabel, condLabel});
  emit(textOut, bodyLabel, ":");
  genHirScopedStmts(body);
  emitLoopTest(condLabel, entryLabel);
  genHirJumpIfTrue(cond, bodyLabel);
  emit(textOut, endLabel, ":");
}

}  // namespace kvor
