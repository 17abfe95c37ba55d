// Statements of the syntax tree: line markers, blocks, conditionals, the four loops with
// their break and continue labels, switch, returns through the return slot (with the
// postconditions and self tail calls), panics and assertions.
#include <string>
#include <vector>

#include "foundation/check.h"
#include "middle/null_operands.h"
#include "x64/codegen.h"

namespace kvor {

void Codegen::genStmt(const Stmt* stmt) {
  if (stmt == nullptr) return;
  if (stmt->kind != StmtKind::Block && stmt->line > 0 && stmt->line != lastMarkedLine) {
    emit(textOut, "# [line ", num(stmt->line), "]");
    lastMarkedLine = stmt->line;
  }
  // Every statement traps, one on the line of the statement before it included.
  if (debug && stmt->kind != StmtKind::Block && stmt->line > 0) emitDbgTrap(stmt->line);
  switch (stmt->kind) {
    case StmtKind::Block:
      scopes.emplace_back();
      genBlockStmts(static_cast<const BlockStmt*>(stmt));
      scopes.pop_back();
      return;
    case StmtKind::If: {
      const auto* s = static_cast<const IfStmt*>(stmt);
      const std::string elseLabel = newLabel("if_else");
      const std::string endLabel = newLabel("if_end");
      genJumpIfFalse(s->cond.get(), elseLabel);
      scopes.emplace_back();
      genStmt(s->thenStmt.get());
      scopes.pop_back();
      if (s->elseStmt) {
        emit(textOut, "jmp ", endLabel);
        emit(textOut, elseLabel, ":");
        scopes.emplace_back();
        genStmt(s->elseStmt.get());
        scopes.pop_back();
        emit(textOut, endLabel, ":");
      } else {
        emit(textOut, elseLabel, ":");
      }
      return;
    }
    case StmtKind::For: {
      const auto* s = static_cast<const ForStmt*>(stmt);
      const std::string cond = newLabel("for_cond");
      const std::string body = newLabel("for_body");
      const std::string step = newLabel("for_step");
      const std::string end = newLabel("for_end");
      scopes.emplace_back();
      genStmt(s->init.get());
      const std::string entry = loopEntryLabel(cond);
      emit(textOut, "jmp ", entry);
      emit(textOut, body, ":");
      loopLabels.emplace_back(end, step);
      scopes.emplace_back();
      genStmt(s->body.get());
      scopes.pop_back();
      loopLabels.pop_back();
      emit(textOut, step, ":");
      if (s->step) genExpr(s->step.get());
      emitLoopTest(cond, entry);
      if (s->cond) {
        genJumpIfTrue(s->cond.get(), body);
      } else {
        emit(textOut, "jmp ", body);
      }
      emit(textOut, end, ":");
      scopes.pop_back();
      return;
    }
    case StmtKind::While:
    case StmtKind::DoWhile: {
      const bool isWhile = stmt->kind == StmtKind::While;
      const Expr* condExpr = isWhile ? static_cast<const WhileStmt*>(stmt)->cond.get()
                                     : static_cast<const DoWhileStmt*>(stmt)->cond.get();
      const Stmt* bodyStmt = isWhile ? static_cast<const WhileStmt*>(stmt)->body.get()
                                     : static_cast<const DoWhileStmt*>(stmt)->body.get();
      const std::string cond = newLabel(isWhile ? "while_cond" : "dowhile_cond");
      const std::string body = newLabel(isWhile ? "while_body" : "dowhile_body");
      const std::string end = newLabel(isWhile ? "while_end" : "dowhile_end");
      const std::string entry = isWhile ? loopEntryLabel(cond) : cond;
      if (isWhile) emit(textOut, "jmp ", entry);
      emit(textOut, body, ":");
      loopLabels.emplace_back(end, cond);
      scopes.emplace_back();
      genStmt(bodyStmt);
      scopes.pop_back();
      loopLabels.pop_back();
      emitLoopTest(cond, entry);
      genJumpIfTrue(condExpr, body);
      emit(textOut, end, ":");
      return;
    }
    case StmtKind::Break:
    case StmtKind::Continue:
      if (!loopLabels.empty()) {
        emitLoopExitCleanups();
        emit(textOut, "jmp ", (stmt->kind == StmtKind::Break ? loopLabels.back().first : loopLabels.back().second));
      }
      return;
    case StmtKind::Return:
      genReturn(static_cast<const ReturnStmt*>(stmt));
      return;
    case StmtKind::Expr: {
      // A struct result nothing keeps goes into a temporary area of the frame.
      const Expr* expr = static_cast<const ExprStmt*>(stmt)->expr.get();
      if (!genResultIntoTemporary(expr)) genExpr(expr);
      return;
    }
    case StmtKind::VarDecl:
      for (const auto& decl : static_cast<const StmtVarDecl*>(stmt)->decls) genVarDecl(decl.get());
      return;
    case StmtKind::Switch:
      genSwitch(static_cast<const SwitchStmt*>(stmt));
      return;
    case StmtKind::Foreach:
      genForeach(static_cast<const ForeachStmt*>(stmt));
      return;
    case StmtKind::Panic:
      genExpr(static_cast<const PanicStmt*>(stmt)->message.get());
      emit(textOut, "movq %rax, %rcx");
      emitRuntimeCall(Builtin::Panic);
      return;
    case StmtKind::Assert:
      genContractCheck(static_cast<const AssertStmt*>(stmt)->cond.get(), stmt->line);
      return;
    case StmtKind::Destructure:
      genDestructure(static_cast<const StmtDestructure*>(stmt));
      return;
    case StmtKind::Try:
      genTry(static_cast<const TryStmt*>(stmt));
      return;
    case StmtKind::Throw:
      genThrow(static_cast<const ThrowStmt*>(stmt));
      return;
    case StmtKind::Lock:
      genLock(static_cast<const LockStmt*>(stmt));
      return;
    case StmtKind::Spawn:
      // The body moves into the lifted task.
      genSpawnStmt(const_cast<SpawnStmt*>(static_cast<const SpawnStmt*>(stmt)));
      return;
    case StmtKind::Parallel:
      genParallelStmt(const_cast<ParallelStmt*>(static_cast<const ParallelStmt*>(stmt)));
      return;
    default:
      KVOR_UNREACHABLE("statement kind without x64 code");
  }
}

void Codegen::genSwitch(const SwitchStmt* stmt) {
  const int32_t subject = nextSlot++;
  genExpr(stmt->subject.get());
  emit(textOut, "movq %rax, ", frameSlotOperand(subject));
  const std::string end = newLabel("switch_end");
  const std::string defaultLabel = newLabel("switch_default");
  std::vector<std::string> caseLabels;
  for (const SwitchCase& c : stmt->cases) {
    caseLabels.push_back(newLabel("switch_case"));
    emit(textOut, "movq ", frameSlotOperand(subject), ", %rax");
    // Stacked labels jump to the one body they share.
    for (const int64_t value : c.values) {
      // A case value beyond 32 bits does not fit the compare's immediate.
      emitImmediateOp("cmpq", value, "%rax");
      emit(textOut, "je ", caseLabels.back());
    }
  }
  emit(textOut, "jmp ", defaultLabel);
  // `break` leaves the switch; `continue` goes on with the enclosing loop (or, outside
  // any loop, leaves the switch too). Cases never fall into the next one.
  loopLabels.emplace_back(end, loopLabels.empty() ? end : loopLabels.back().second);
  for (size_t i = 0; i < stmt->cases.size(); ++i) {
    emit(textOut, caseLabels[i], ":");
    scopes.emplace_back();
    for (const auto& s : stmt->cases[i].stmts) genStmt(s.get());
    scopes.pop_back();
    emit(textOut, "jmp ", end);
  }
  emit(textOut, defaultLabel, ":");
  scopes.emplace_back();
  for (const auto& s : stmt->defaultStmts) genStmt(s.get());
  scopes.pop_back();
  loopLabels.pop_back();
  emit(textOut, end, ":");
}

void Codegen::genForeach(const ForeachStmt* stmt) {
  if (stmt->isParallel) {
    genParallelForeach(const_cast<ForeachStmt*>(stmt));
    return;
  }
  if (!stmt->iterable) return;
  const Type& collection = stmt->iterable->type;
  const bool isList = collection.kind != TypeKind::Array;
  const Type& item = stmt->varType;
  // The list stays a root while the body runs: the iterable may be a temporary.
  const int32_t c = isList ? rootedTemp() : nextSlot++;
  const int32_t n = nextSlot++;
  const int32_t i = nextSlot++;
  const std::string C = frameSlotOperand(c);
  const std::string N = frameSlotOperand(n);
  const std::string I = frameSlotOperand(i);
  if (const ArrayLitExpr* literal = isList ? nullptr : asArrayLiteral(stmt->iterable.get())) {
    // A literal has no value of its own: its elements go to frame words of the loop,
    // as those of a declared array do, and the loop walks them there.
    CodegenVar elements;
    elements.type = collection;
    elements.policy = MemoryPolicy::Auto;
    elements.slot = reserveInlineArraySlots(collection);
    storeArrayLiteral(elements, collection, literal, 0);
    loadObjectAddress(elements);
  } else {
    genExpr(stmt->iterable.get());
  }
  emit(textOut, "movq %rax, ", C);
  if (isList) {
    if (!neverNull(stmt->iterable.get())) emitNullCheck("%rax", nullOperandText("foreach", collection), stmt->line);
    emitListLength("%rax");
    emit(textOut, "movq %rax, ", N);
  } else {
    emit(textOut, "movq $", num(collection.count), ", ", N);
  }
  emit(textOut, "movq $0, ", I);
  const std::string check = newLabel("foreach_check");
  const std::string body = newLabel("foreach_body");
  const std::string step = newLabel("foreach_step");
  const std::string end = newLabel("foreach_end");
  const std::string entry = loopEntryLabel(check);
  emit(textOut, "jmp ", entry);
  emit(textOut, body, ":");
  scopes.emplace_back();
  const bool itemIsRef = isGcRefKind(item) && item.kind != TypeKind::Array;
  CodegenVar var;
  var.type = item;
  // A struct item is the loop's own copy, in the frame when the rule keeps it there.
  const bool inFrame = isStructType(item) && keepsStructInFrame(stmt->varName, item, MemoryPolicy::Stack);
  var.slot = itemIsRef && !inFrame ? rootedTemp() : nextSlot++;
  if (inFrame) {
    var.frameArea = reserveFrameStruct(item);
    emitFrameStructHeaders(item, var.frameArea);
  }
  if (debug) addDebugLocal(stmt->varName, item, var.slot, false, false, false);
  if (isList) {
    emitListData(C);
    emit(textOut, "movq ", I, ", %rcx");
    emit(textOut, "imulq $8, %rcx, %rcx");
  } else {
    const int64_t size = collection.elem ? typeSize(*collection.elem) : 8;
    emit(textOut, "movq ", C, ", %rax");
    emit(textOut, "movq ", I, ", %rcx");
    emitImmediateOp("imulq", size, "%rcx");
  }
  emit(textOut, "addq %rcx, %rax");
  if (item.kind == TypeKind::Array) {
    // A fixed-array item is the address of the element.
    emit(textOut, "movq %rax, ", frameSlotOperand(var.slot));
  } else if (item.kind == TypeKind::Float) {
    emit(textOut, "movsd (%rax), %xmm0");
    emit(textOut, "movsd %xmm0, ", frameSlotOperand(var.slot));
  } else {
    emit(textOut, "movq (%rax), %rax");
    if (inFrame) {
      emitCopyIntoFrameStruct(item, var.frameArea);
    } else if (isStructType(item)) {
      genStructCopy(item);
    }
    emit(textOut, "movq %rax, ", frameSlotOperand(var.slot));
  }
  // An array item's slot holds the element's address, as a heap array's slot does.
  if (item.kind == TypeKind::Array) var.policy = MemoryPolicy::Heap;
  scopes.back()[stmt->varName] = var;
  loopLabels.emplace_back(end, step);
  genStmt(stmt->body.get());
  loopLabels.pop_back();
  scopes.pop_back();
  emit(textOut, step, ":");
  emit(textOut, "addq $1, ", I);
  emitLoopTest(check, entry);
  emit(textOut, "movq ", I, ", %rax");
  emit(textOut, "cmpq ", N, ", %rax");
  emit(textOut, "jl ", body);
  emit(textOut, end, ":");
}

bool Codegen::canTailCallSelf(const CallExpr* call) const {
  const FunctionDecl* f = currentFunction;
  if (f == nullptr || call == nullptr || call->target != f || call->hasConstValue) return false;
  if (call->isPrint || call->isActorCall || call->isAsyncCall || call->builtin != kNoBuiltin) return false;
  if (f->isMethod && !f->isStatic) return false;
  if (f->isTask || f->isAsync || f->isLambda || !f->ensureClauses.empty()) return false;
  if (call->args.size() != f->params.size()) return false;
  for (const auto& p : f->params) {
    if (p->isRef || p->isOut || p->isIn) return false;
  }
  // Inside a try or lock the jump would skip the unlink and release of a return, and
  // the next pass would link the same record again: an ordinary call instead.
  return hirCleanups.empty();
}

void Codegen::genReturn(const ReturnStmt* stmt) {
  const FunctionDecl* f = currentFunction;
  const std::string sym = functionSymbol(f);
  const Expr* value = stmt->value.get();
  if (f->isTask || f->isAsync) {
    emitTaskReturn(value);
    return;
  }
  if (value == nullptr || !f->hasReturnType || f->returnType.kind == TypeKind::Void) {
    if (value != nullptr) genExpr(value);
    for (const auto& cond : f->ensureClauses) genContractCheck(cond.get(), cond->line);
    emitHirCleanups(0);
    emit(textOut, "jmp .Lret_", sym);
    return;
  }
  if (value->kind == ExprKind::Call && canTailCallSelf(static_cast<const CallExpr*>(value))) {
    genTailCallSelf(static_cast<const CallExpr*>(value));
    return;
  }
  if (resultStorageSlot >= 0) {
    emitStructResult(value);
  } else {
    genExpr(value);
    if (isStructType(value->type)) genStructCopy(value->type);
  }
  if (f->returnType.kind == TypeKind::Array) {
    // The elements may lie in this frame, which dies on return: the caller receives a
    // copy in a managed block.
    emit(textOut, "movq %rax, %rcx");
    emit(textOut, "movq $", num(typeSize(f->returnType)), ", %rdx");
    emitRuntimeCall(Builtin::StructCopy);
  }
  // The kind of the return slot comes from the declared type: `return 0;` in a float
  // function returns 0.0.
  const bool isFloat = f->returnType.kind == TypeKind::Float;
  if (isFloat && value->type.kind != TypeKind::Float) emit(textOut, "cvtsi2sdq %rax, %xmm0");
  releaseReturnedLocal(value);
  if (returnSlot == -1) {
    returnSlot = isGcRefKind(f->returnType) ? rootedTemp() : nextSlot++;
    returnIsFloat = isFloat;
  }
  emit(textOut, returnIsFloat ? "movsd %xmm0, " : "movq %rax, ", slotOperand(returnSlot));
  if (!f->ensureClauses.empty()) {
    // The postconditions see the returned value as `result`.
    scopes.emplace_back();
    CodegenVar result;
    result.type = f->returnType;
    result.slot = returnSlot;
    scopes.back()["result"] = result;
    for (const auto& cond : f->ensureClauses) genContractCheck(cond.get(), cond->line);
    scopes.pop_back();
  }
  emitHirCleanups(0);
  emit(textOut, "jmp .Lret_", sym);
}

}  // namespace kvor
