// Statements: blocks and scopes, local declarations with their default values, returns,
// branches and loops, panics and assertions, and the runtime's handler records for try
// and throw. A jump out of a try or lock statement (return, break, continue) first ends
// and frees the records and releases the locks it leaves. A thrown value travels with
// its type word (middle/exception_types.h); a catch that cannot hold it throws it on.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/check.h"
#include "llvm/ir_gen.h"
#include "middle/exception_types.h"

namespace kvor {

void IrGen::emitBlockStmts(HirBlock* block, bool scoped) {
  if (block == nullptr) return;
  if (scoped) scopes.emplace_back();
  for (auto& stmt : block->stmts) emitStmt(stmt.get());
  if (scoped) scopes.pop_back();
}

void IrGen::emitCleanups(size_t keep) {
  for (size_t i = cleanups.size(); i > keep; --i) {
    const Cleanup& c = cleanups[i - 1];
    const std::string value = newTemp();
    emit(value + " = load i64, ptr " + c.slot + ", align 8");
    if (c.isLock) {
      callTableRow(Builtin::LockEnd, {{value, false}});
    } else {
      callTableRow(Builtin::ExcEnd, {{value, false}});
      callTableRow(Builtin::ExcFree, {{value, false}});
    }
  }
}

void IrGen::emitLoopBody(HirBlock* body, const std::string& breakLabel, const std::string& continueLabel) {
  loopStack.emplace_back(breakLabel, continueLabel);
  emitBlockStmts(body, true);
  loopStack.pop_back();
}

bool IrGen::emitSelfTailCall(const HirExpr* value) {
  if (value == nullptr || value->kind != HirExprKind::Call || currentDecl == nullptr) return false;
  const auto* call = static_cast<const HirCall*>(value);
  const FunctionDecl* f = currentDecl;
  if (call->target != f || (call->callKind != HirCallKind::User && call->callKind != HirCallKind::ModuleCall)) {
    return false;
  }
  if ((f->isMethod && !f->isStatic) || f->isEntry || f->isTask || f->isAsync || f->isLambda) return false;
  if (call->args.size() != f->params.size() || paramSlots.size() != f->params.size()) return false;
  for (const auto& p : f->params) {
    if (p->isRef || p->isOut || p->isIn) return false;
  }
  if (!cleanups.empty() || !ownedLocals.empty() || !arenaSlot.empty()) return false;
  // Every argument is computed before any parameter changes.
  std::vector<IrValue> values;
  for (size_t i = 0; i < call->args.size(); ++i) {
    const Type& type = f->params[i]->type;
    // A struct argument is copied again when the body starts over; one for a parameter
    // kept in the frame is first copied into an area of its own, as it may name a
    // parameter's own area.
    IrValue v = emitExpr(call->args[i].get());
    const IrVar* param = lookupVar(f->params[i]->name);
    if (param != nullptr && !param->frameArea.empty()) {
      v = emitCopyIntoFrameStruct(type, reserveFrameStruct(f->params[i]->name + ".next", type), v);
    }
    values.push_back(coerce(v, type));
  }
  for (size_t i = 0; i < values.size(); ++i) {
    emit("store " + std::string(values[i].isFloat ? "double " : "i64 ") + values[i].text + ", ptr " + paramSlots[i] +
         ", align 8");
  }
  emit("br label %body");
  return true;
}

void IrGen::emitReturn(HirReturn* stmt) {
  const HirExpr* value = stmt->value.get();
  if (currentDecl != nullptr && (currentDecl->isTask || currentDecl->isAsync)) {
    // The value goes to the task's result word, where an await finds it.
    if (value != nullptr) {
      IrValue v = emitExpr(value);
      // The result outlives the task's frame: a struct goes as a copy of its own.
      if (isStructType(value->type)) v = emitStructCopy(v, value->type);
      if (currentDecl->isAsync) v = coerce(v, currentDecl->returnType);
      emit("store i64 " + toWord(v) + ", ptr %.res, align 8");
    }
    emitCleanups(0);
    emitReturnInstruction("ret void");
    return;
  }
  if (value != nullptr && currentDecl != nullptr && currentDecl->returnsExitStatus()) {
    const IrValue status = coerce(emitExpr(value), Type(TypeKind::Int, 64));
    emitCleanups(0);
    emitExitStatusReturn(status);
    return;
  }
  if (currentReturnType == "void" || currentReturnType == "i32" || value == nullptr) {
    if (value != nullptr) emitExpr(value);
    emitCleanups(0);
    if (currentReturnType == "void") {
      emitReturnInstruction("ret void");
    } else if (currentReturnType == "i32") {
      emitReturnInstruction("ret i32 0");
    } else {
      emitReturnInstruction(currentReturnType == "double" ? "ret double 0.0" : "ret i64 0");
    }
    return;
  }
  if (emitSelfTailCall(value)) return;
  IrValue v;
  if (!resultStorageSlot.empty()) {
    v = emitStructResult(value);
  } else {
    v = emitExpr(value);
    if (isStructType(value->type)) v = emitStructCopy(v, value->type);
  }
  if (currentReturnKvorType.kind == TypeKind::Array) {
    // The elements may lie in this frame, which dies on return: the caller receives a
    // copy in a managed block.
    v = callTableRow(Builtin::StructCopy, {v, {std::to_string(typeSize(currentReturnKvorType)), false}});
  }
  v = coerce(v, currentReturnKvorType);
  if (currentReturnType == "double") v.text = toDouble(v);
  if (currentReturnType == "i64") v.text = toInt(v);
  emitCleanups(0);
  emitReturnInstruction("ret " + currentReturnType + " " + v.text);
}

// Main's return with the status an `int Main` gave: after the releases (the tasks joined),
// a status outside 0..255 is reported as `exit_prog` reports it.
void IrGen::emitExitStatusReturn(const IrValue& status) {
  if (debug) callTableRow(Builtin::DbgLeave, {});
  emit("; kvor.releases");
  const std::string outside = newTemp();
  emit(outside + " = icmp ugt i64 " + status.text + ", 255");
  const std::string refused = newLabel("exit.refused");
  const std::string accepted = newLabel("exit.accepted");
  emit("br i1 " + outside + ", label %" + refused + ", label %" + accepted);
  placeLabel(refused);
  callTableRow(Builtin::ExitProg, {status});
  emit("unreachable");
  placeLabel(accepted);
  const std::string word = newTemp();
  emit(word + " = trunc i64 " + status.text + " to i32");
  emit("ret i32 " + word);
}

std::string IrGen::currentHandlerLabel() {
  if (!handlerLabels.empty()) return handlerLabels.back();
  if (propagationLabel.empty()) propagationLabel = newLabel("propagate");
  return propagationLabel;
}

void IrGen::emitExceptionCheck() {
  if (!exceptionFlagModel) return;
  const std::string flag = newTemp();
  emit(flag + " = load i64, ptr @kvor_exc_flag, align 8");
  const std::string thrown = newTemp();
  emit(thrown + " = icmp ne i64 " + flag + ", 0");
  const std::string next = newLabel("call.ok");
  emit("br i1 " + thrown + ", label %" + currentHandlerLabel() + ", label %" + next);
  placeLabel(next);
}

void IrGen::emitFlagThrow(const IrValue& payload, const std::string& typeWord) {
  emit("store i64 " + toWord(payload) + ", ptr @kvor_exc_payload, align 8");
  emit("store i64 " + typeWord + ", ptr @kvor_exc_type, align 8");
  emit("store i64 1, ptr @kvor_exc_flag, align 8");
  emit("br label %" + currentHandlerLabel());
}

void IrGen::emitPropagationBlock() {
  if (propagationLabel.empty()) return;
  placeLabel(propagationLabel);
  if (currentDecl != nullptr && currentDecl->isEntry) {
    // Nothing caught it: the program ends as an uncaught throw does on every target.
    const std::string payload = newTemp();
    emit(payload + " = load i64, ptr @kvor_exc_payload, align 8");
    const std::string typeWord = newTemp();
    emit(typeWord + " = load i64, ptr @kvor_exc_type, align 8");
    // The table's address goes along: a host that provides the runtime finds the names there.
    const std::string names = newTemp();
    emit(names + " = ptrtoint ptr @kvor_exc_class_names to i64");
    callTableRow(Builtin::ThrowUncaught, {{payload, false}, {typeWord, false}, {names, false}});
    emit("unreachable");
    return;
  }
  // The caller finds the flag set and goes on to its own handler.
  if (currentReturnType == "void") {
    emitReturnInstruction("ret void");
  } else {
    emitReturnInstruction("ret " + currentReturnType + (currentReturnType == "double" ? " 0.0" : " 0"));
  }
}

std::string IrGen::emitHandlerRecord(const std::string& name, const std::string& bodyLabel,
                                     const std::string& thrownLabel) {
  const std::string recordSlot = newSlot(name, 1);
  const IrValue record = callTableRow(Builtin::ExcNew, {});
  emit("store i64 " + record.text + ", ptr " + recordSlot + ", align 8");
  callTableRow(Builtin::ExcPush, {record});
  const std::string begun = newTemp();
  emit(begun + " = call i64 @" + llvmGlobalName(runtimeSymbol(Builtin::ExcBegin)) + "(i64 " + record.text + ") #0");
  const std::string thrown = newTemp();
  emit(thrown + " = icmp ne i64 " + begun + ", 0");
  emit("br i1 " + thrown + ", label %" + thrownLabel + ", label %" + bodyLabel);
  return recordSlot;
}

IrValue IrGen::emitThrownPayload(const std::string& recordSlot, std::string& typeWord) {
  // The throw unlinked the record already; its payload and type word are read before it
  // is freed.
  const std::string r = newTemp();
  emit(r + " = load i64, ptr " + recordSlot + ", align 8");
  const IrValue payload = callTableRow(Builtin::ExcPayload, {{r, false}});
  typeWord = callTableRow(Builtin::ExcType, {{r, false}}).text;
  callTableRow(Builtin::ExcFree, {{r, false}});
  return payload;
}

std::string IrGen::emitThrownTypeWord(const IrValue& value, const Type& type) {
  const ThrownType word = thrownTypeOf(sema, type);
  switch (word.form) {
    case ThrownTypeForm::ObjectVtable: {
      // The object's first word, its vtable; a null object reads the zero word.
      return loadFirstWordOrZero(value.text);
    }
    case ThrownTypeForm::ScalarCode:
      return std::to_string(word.code);
    case ThrownTypeForm::TypeSymbol:
      return emitStringLit(word.typeText);
  }
  return "0";
}

std::string IrGen::emitCatchTest(const Type& catchType, const std::string& typeWord, const std::string& payload,
                                 const std::string& otherwise) {
  const CatchAcceptance accepts = catchAcceptance(sema, catchType);
  if (accepts.any) return payload;
  std::string held = "false";
  std::string converts = "false";
  auto orInto = [&](std::string& into, const std::string& test) {
    const std::string t = newTemp();
    emit(t + " = or i1 " + into + ", " + test);
    into = t;
  };
  auto equalTo = [&](const std::string& word) {
    const std::string t = newTemp();
    emit(t + " = icmp eq i64 " + typeWord + ", " + word);
    orInto(held, t);
  };
  if (accepts.acceptsNull) equalTo("0");
  for (const HeldScalar& scalar : accepts.scalars) {
    const std::string same = newTemp();
    emit(same + " = icmp eq i64 " + typeWord + ", " + std::to_string(scalar.code));
    orInto(held, same);
    if (scalar.toFloat) orInto(converts, same);
  }
  for (const std::string& key : accepts.vtableClasses) {
    const std::string vtable = newTemp();
    emit(vtable + " = ptrtoint ptr " + vtableSymbol(key) + " to i64");
    equalTo(vtable);
  }
  for (const std::string& text : accepts.typeTexts) equalTo(emitStringLit(text));
  const std::string heldLabel = newLabel("catch.held");
  emit("br i1 " + held + ", label %" + heldLabel + ", label %" + otherwise);
  placeLabel(heldLabel);
  if (converts == "false") return payload;
  // An integer caught as a float is converted.
  const std::string asDouble = newTemp();
  emit(asDouble + " = sitofp i64 " + payload + " to double");
  const std::string bits = newTemp();
  emit(bits + " = bitcast double " + asDouble + " to i64");
  const std::string chosen = newTemp();
  emit(chosen + " = select i1 " + converts + ", i64 " + bits + ", i64 " + payload);
  return chosen;
}

void IrGen::emitCatch(HirTry* stmt, const std::string& payload) {
  emitDbgCatch();
  scopes.emplace_back();
  if (stmt->hasCatch) {
    const std::string slot = newSlot(stmt->catchName, 1);
    emit("store i64 " + payload + ", ptr " + slot + ", align 8");
    IrVar var;
    var.type = stmt->catchType;
    var.slot = slot;
    scopes.back()[stmt->catchName] = var;
    emitDbgBind(stmt->catchName, stmt->catchType, slot);
  }
  emitBlockStmts(stmt->handler.get(), true);
  scopes.pop_back();
}

void IrGen::emitTry(HirTry* stmt) {
  if (exceptionFlagModel) {
    const std::string handlerLabel = newLabel("try.handler");
    const std::string endLabel = newLabel("try.end");
    handlerLabels.push_back(handlerLabel);
    emitBlockStmts(stmt->body.get(), true);
    handlerLabels.pop_back();
    branchTo(endLabel);
    placeLabel(handlerLabel);
    // A value the catch cannot hold goes on to the handler outside, the flag still set.
    std::string payload = newTemp();
    emit(payload + " = load i64, ptr @kvor_exc_payload, align 8");
    if (stmt->hasCatch) {
      const std::string typeWord = newTemp();
      emit(typeWord + " = load i64, ptr @kvor_exc_type, align 8");
      payload = emitCatchTest(stmt->catchType, typeWord, payload, currentHandlerLabel());
    }
    emit("store i64 0, ptr @kvor_exc_flag, align 8");
    emitCatch(stmt, payload);
    placeLabel(endLabel);
    return;
  }
  const std::string bodyLabel = newLabel("try.body");
  const std::string handlerLabel = newLabel("try.handler");
  const std::string endLabel = newLabel("try.end");
  const std::string recordSlot = emitHandlerRecord("try", bodyLabel, handlerLabel);
  placeLabel(bodyLabel);
  cleanups.push_back(Cleanup{false, recordSlot, loopStack.size()});
  emitBlockStmts(stmt->body.get(), true);
  if (!isTerminated()) emitCleanups(cleanups.size() - 1);
  cleanups.pop_back();
  branchTo(endLabel);
  placeLabel(handlerLabel);
  std::string typeWord;
  const IrValue payload = emitThrownPayload(recordSlot, typeWord);
  std::string held = payload.text;
  if (stmt->hasCatch) {
    // A value the catch cannot hold goes on to the next record.
    const std::string onward = newLabel("catch.onward");
    const std::string caught = newLabel("catch.value");
    held = emitCatchTest(stmt->catchType, typeWord, payload.text, onward);
    emit("br label %" + caught);
    placeLabel(onward);
    callTableRow(Builtin::ThrowTyped, {payload, {typeWord, false}});
    emit("unreachable");
    placeLabel(caught);
  }
  emitCatch(stmt, held);
  placeLabel(endLabel);
}

void IrGen::emitIf(HirIf* s) {
  const std::string thenLabel = newLabel("if.then");
  const std::string elseLabel = newLabel("if.else");
  const std::string endLabel = newLabel("if.end");
  const std::string cond = truthOf(emitExpr(s->cond.get()));
  emit("br i1 " + cond + ", label %" + thenLabel + ", label %" + (s->elseBlock ? elseLabel : endLabel));
  placeLabel(thenLabel);
  emitStmt(s->thenBlock.get());
  branchTo(endLabel);
  if (s->elseBlock) {
    placeLabel(elseLabel);
    emitStmt(s->elseBlock.get());
  }
  placeLabel(endLabel);
}

void IrGen::emitWhile(HirWhile* s) {
  const std::string condLabel = newLabel("while.cond");
  const std::string bodyLabel = newLabel("while.body");
  const std::string endLabel = newLabel("while.end");
  placeLoopTest(condLabel);
  const std::string cond = truthOf(emitExpr(s->cond.get()));
  emit("br i1 " + cond + ", label %" + bodyLabel + ", label %" + endLabel);
  placeLabel(bodyLabel);
  emitLoopBody(s->body.get(), endLabel, condLabel);
  branchTo(condLabel);
  placeLabel(endLabel);
}

void IrGen::emitDoWhile(HirDoWhile* s) {
  const std::string bodyLabel = newLabel("do.body");
  const std::string condLabel = newLabel("do.cond");
  const std::string endLabel = newLabel("do.end");
  placeLabel(bodyLabel);
  emitLoopBody(s->body.get(), endLabel, condLabel);
  placeLabel(condLabel);
  emitDbgBackEdge();
  const std::string cond = truthOf(emitExpr(s->cond.get()));
  emit("br i1 " + cond + ", label %" + bodyLabel + ", label %" + endLabel);
  placeLabel(endLabel);
}

// The init statement and its variables live in a scope of their own.
void IrGen::emitFor(HirFor* s) {
  const std::string condLabel = newLabel("for.cond");
  const std::string bodyLabel = newLabel("for.body");
  const std::string stepLabel = newLabel("for.step");
  const std::string endLabel = newLabel("for.end");
  scopes.emplace_back();
  if (s->init) emitStmt(s->init.get());
  placeLoopTest(condLabel);
  if (s->cond) {
    const std::string cond = truthOf(emitExpr(s->cond.get()));
    emit("br i1 " + cond + ", label %" + bodyLabel + ", label %" + endLabel);
  }
  placeLabel(bodyLabel);
  emitLoopBody(s->body.get(), endLabel, stepLabel);
  placeLabel(stepLabel);
  if (s->step) emitExpr(s->step.get());
  branchTo(condLabel);
  placeLabel(endLabel);
  scopes.pop_back();
}

// `break` or `continue`: runs the cleanups of the blocks it leaves inside the loop.
void IrGen::emitLoopExit(bool isBreak) {
  if (loopStack.empty()) return;
  size_t keep = cleanups.size();
  while (keep > 0 && cleanups[keep - 1].loopDepth >= loopStack.size()) --keep;
  emitCleanups(keep);
  emit("br label %" + (isBreak ? loopStack.back().first : loopStack.back().second));
}

void IrGen::emitPanic(HirPanic* s) {
  const IrValue message = emitExpr(s->message.get());
  callTableRow(Builtin::Panic, {message});
  emit("unreachable");
}

void IrGen::emitAssert(HirAssert* s) {
  const std::string okLabel = newLabel("assert.ok");
  const std::string failLabel = newLabel("assert.fail");
  const std::string cond = truthOf(emitExpr(s->cond.get()));
  emit("br i1 " + cond + ", label %" + okLabel + ", label %" + failLabel);
  placeLabel(failLabel);
  // No message of its own (a null one): the runtime names the assert and its line.
  const BuiltinSig& row = builtinRow(Builtin::Assert);
  declareLibraryFunction(row);
  callRuntime(row.runtimeSymbol, {{"0", false}, {"0", false}, {std::to_string(s->assertLine), false}});
  placeLabel(okLabel);
}

void IrGen::emitThrow(HirThrow* s) {
  const IrValue value = s->value ? emitExpr(s->value.get()) : IrValue{"0", false};
  const std::string typeWord = s->value ? emitThrownTypeWord(value, s->value->type) : "0";
  if (exceptionFlagModel) {
    emitFlagThrow(value, typeWord);
    return;
  }
  callTableRow(Builtin::ThrowTyped, {value, {typeWord, false}});
  emit("unreachable");
}

void IrGen::emitLock(HirLock* s) {
  // The lock's address is taken once: the body may change what the expression names.
  const std::string slot = newSlot("lock", 1);
  const IrValue held = emitExpr(s->lockExpr.get());
  if (!neverNull(s->lockExpr.get())) emitNullCheck(held, nullOperandText("lock", s->lockExpr->type), s->line);
  emit("store i64 " + held.text + ", ptr " + slot + ", align 8");
  callTableRow(Builtin::LockBegin, {held});
  emitHeldLock(slot, [&] { emitBlockStmts(s->body.get(), true); });
}

// The lock is released on every way out of the body: its end, break, continue,
// return, a propagated error and a throw.
void IrGen::emitHeldLock(const std::string& slot, const std::function<void()>& body) {
  // A throw out of the body releases the lock on its way to the handler.
  const std::string bodyLabel = newLabel("lock.body");
  const std::string thrownLabel = newLabel("lock.thrown");
  const std::string endLabel = newLabel("lock.end");
  if (exceptionFlagModel) {
    cleanups.push_back(Cleanup{true, slot, loopStack.size()});
    handlerLabels.push_back(thrownLabel);
    body();
    handlerLabels.pop_back();
    if (!isTerminated()) emitCleanups(cleanups.size() - 1);
    cleanups.pop_back();
    branchTo(endLabel);
    placeLabel(thrownLabel);
    const std::string lock = newTemp();
    emit(lock + " = load i64, ptr " + slot + ", align 8");
    callTableRow(Builtin::LockEnd, {{lock, false}});
    emit("br label %" + currentHandlerLabel());
    placeLabel(endLabel);
    return;
  }
  const std::string recordSlot = emitHandlerRecord("lock.try", bodyLabel, thrownLabel);
  placeLabel(bodyLabel);
  cleanups.push_back(Cleanup{true, slot, loopStack.size()});
  cleanups.push_back(Cleanup{false, recordSlot, loopStack.size()});
  body();
  if (!isTerminated()) emitCleanups(cleanups.size() - 2);
  cleanups.pop_back();
  cleanups.pop_back();
  branchTo(endLabel);
  placeLabel(thrownLabel);
  std::string typeWord;
  const IrValue payload = emitThrownPayload(recordSlot, typeWord);
  const std::string lock = newTemp();
  emit(lock + " = load i64, ptr " + slot + ", align 8");
  callTableRow(Builtin::LockEnd, {{lock, false}});
  callTableRow(Builtin::ThrowTyped, {payload, {typeWord, false}});
  emit("unreachable");
  placeLabel(endLabel);
}

void IrGen::emitStmt(HirStmt* stmt) {
  if (stmt == nullptr) return;
  if (stmt->kind != HirStmtKind::Block) {
    emitDbgTrap(stmt->line);
    if (stmt->line > 0) stmtLine = stmt->line;
  }
  switch (stmt->kind) {
    case HirStmtKind::Block: {
      auto* block = static_cast<HirBlock*>(stmt);
      return emitBlockStmts(block, block->scoped);
    }
    case HirStmtKind::VarDecl: return emitVarDecl(static_cast<HirVarDecl*>(stmt));
    case HirStmtKind::ExprStmt: {
      // A struct result nothing keeps goes into a temporary area of the frame.
      const HirExpr* expr = static_cast<HirExprStmt*>(stmt)->expr.get();
      IrValue ignored;
      if (!emitResultIntoTemporary(expr, ignored)) emitExpr(expr);
      return;
    }
    case HirStmtKind::Return: return emitReturn(static_cast<HirReturn*>(stmt));
    case HirStmtKind::If: return emitIf(static_cast<HirIf*>(stmt));
    case HirStmtKind::While: return emitWhile(static_cast<HirWhile*>(stmt));
    case HirStmtKind::DoWhile: return emitDoWhile(static_cast<HirDoWhile*>(stmt));
    case HirStmtKind::For: return emitFor(static_cast<HirFor*>(stmt));
    case HirStmtKind::Break:
    case HirStmtKind::Continue: return emitLoopExit(stmt->kind == HirStmtKind::Break);
    case HirStmtKind::Panic: return emitPanic(static_cast<HirPanic*>(stmt));
    case HirStmtKind::Assert: return emitAssert(static_cast<HirAssert*>(stmt));
    case HirStmtKind::Throw: return emitThrow(static_cast<HirThrow*>(stmt));
    case HirStmtKind::Try: return emitTry(static_cast<HirTry*>(stmt));
    case HirStmtKind::Lock: return emitLock(static_cast<HirLock*>(stmt));
    case HirStmtKind::Spawn: {
      auto* s = static_cast<HirSpawn*>(stmt);
      emitSpawnOf(std::move(s->body), s->captures);
      return;
    }
    case HirStmtKind::Parallel: return emitParallel(static_cast<HirParallel*>(stmt));
    case HirStmtKind::ParallelForeach: return emitParallelForeach(static_cast<HirParallelForeach*>(stmt));
    default:
      KVOR_UNREACHABLE("HIR statement kind without LLVM IR");
  }
}

}  // namespace kvor
