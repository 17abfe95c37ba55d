// Lambdas and spawned blocks become functions of their own: the body is lifted into a
// synthetic declaration queued for generation, and the place of the expression copies
// the captured variables into a heap environment and builds a closure {code, environment}
// or starts a task on the runtime's worker pool.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "middle/lifted_bodies.h"
#include "x64/codegen.h"

namespace kvor {

FunctionDecl* Codegen::liftHirLambda(std::unique_ptr<HirBlock> body, const std::vector<HirParam>& params,
                                     const Type& returnType, const std::vector<Capture>& captures) {
  std::unique_ptr<FunctionDecl> decl =
      makeLambdaDecl("__lambda_" + std::to_string(lambdaCounter++), params, returnType, captures);
  FunctionDecl* raw = decl.get();
  nameLiftedBody(raw);
  syntheticDecls.push_back(std::move(decl));
  pendingHirFunctions.emplace_back(raw, std::move(body));
  return raw;
}

FunctionDecl* Codegen::newTaskDecl(const std::vector<Capture>& captures, const std::string& taskTypeText) {
  std::unique_ptr<FunctionDecl> decl = makeTaskDecl("__task_" + std::to_string(taskCounter++), captures, taskTypeText);
  nameLiftedBody(decl.get());
  syntheticDecls.push_back(std::move(decl));
  return syntheticDecls.back().get();
}

FunctionDecl* Codegen::liftHirTask(std::unique_ptr<HirBlock> body, const std::vector<Capture>& captures,
                                   const std::string& taskTypeText) {
  FunctionDecl* raw = newTaskDecl(captures, taskTypeText);
  pendingHirFunctions.emplace_back(raw, std::move(body));
  return raw;
}

void Codegen::genHirLambda(HirLambda* expr) {
  std::unique_ptr<HirBlock> body = std::move(expr->body);
  if (!body) body = newHirBlock();
  const FunctionDecl* decl = liftHirLambda(std::move(body), expr->params, expr->returnType, expr->captures);
  int32_t e = nextSlot++;
  std::string E;
  if (expr->captures.empty()) {
    e = nextSlot++;
    E = frameSlotOperand(e);
    emit(textOut, "movq $0, %rax");
    emit(textOut, "movq %rax, ", E);
  } else {
    E = frameSlotOperand(e);
    emitMalloc(8 * static_cast<int64_t>(expr->captures.size()));
    emit(textOut, "movq %rax, ", E);
    for (size_t i = 0; i < expr->captures.size(); ++i) {
      const CodegenVar* var = lookupVar(expr->captures[i].name);
      if (var == nullptr) continue;
      loadVarWord(*var);
      // A captured struct keeps the value it had when the closure was made.
      if (isStructType(expr->captures[i].type)) genStructCopy(expr->captures[i].type);
      emit(textOut, "movq %rax, %r10");
      emit(textOut, "movq ", E, ", %rax");
      emit(textOut, "movq %r10, ", num(8 * static_cast<int64_t>(i)), "(%rax)");
    }
  }
  const int32_t c = nextSlot++;
  const std::string C = frameSlotOperand(c);
  emitMalloc(16);
  emit(textOut, "movq %rax, ", C);
  // A lambda that takes storage for its result is reached by its `.into` entry: every
  // call through a value of its type gives storage or none.
  emit(textOut, "leaq ", functionSymbol(decl), takesResultStorage(decl) ? ".into" : "", "(%rip), %r10");
  emit(textOut, "movq ", C, ", %rax");
  emit(textOut, "movq %r10, (%rax)");
  emit(textOut, "movq ", E, ", %r10");
  emit(textOut, "movq ", C, ", %rax");
  emit(textOut, "movq %r10, 8(%rax)");
  if (!expr->name.empty()) {
    for (size_t i = 0; i < expr->captures.size(); ++i) {
      if (expr->captures[i].name != expr->name) continue;
      emit(textOut, "movq ", C, ", %rax");
      emit(textOut, "movq ", E, ", %r10");
      emit(textOut, "movq %rax, ", num(8 * static_cast<int64_t>(i)), "(%r10)");
      break;
    }
  }
  emit(textOut, "movq ", C, ", %rax");
}

void Codegen::genHirSpawnExpr(HirSpawnExpr* expr) {
  const std::string text = expr->type.elem ? "task<T>" : "task<void>";
  usesTasks = true;
  std::unique_ptr<HirBlock> body = std::move(expr->body);
  if (!body) body = newHirBlock();
  const FunctionDecl* task = liftHirTask(std::move(body), expr->captures, text);
  emitSpawnCall(task, expr->captures);
}

void Codegen::emitTaskNew(const std::string& taskSymbol, int64_t envBytes) {
  emit(textOut, "leaq ", taskSymbol, "(%rip), %rcx");
  emit(textOut, "movq $", num(envBytes), ", %rdx");
  emitRuntimeCall(Builtin::TaskNew);
}

std::string Codegen::taskEnvWord(int64_t index, const std::string& base) {
  return num(kTaskEnvOffset + 8 * index) + "(" + base + ")";
}

void Codegen::emitSpawnCall(const FunctionDecl* task, const std::vector<Capture>& captures) {
  // The environment lives inside the task record, filled before the task is queued;
  // the frame slot keeps the record reachable while the captured values are read.
  emitTaskNew(functionSymbol(task), 8 * static_cast<int64_t>(captures.size()));
  std::string E;
  if (!captures.empty()) {
    E = frameSlotOperand(nextSlot++);
    emit(textOut, "movq %rax, ", E);
    for (size_t i = 0; i < captures.size(); ++i) {
      const CodegenVar* var = lookupVar(captures[i].name);
      if (var == nullptr) continue;
      loadVarWord(*var);
      // A task works on a copy of a captured struct, as it does of a captured scalar.
      if (isStructType(captures[i].type)) genStructCopy(captures[i].type);
      emitTaskEnvStore(E, static_cast<int64_t>(i));
    }
  }
  emitTaskStart(E);
}

void Codegen::emitTaskEnvStore(const std::string& envSlot, int64_t index) {
  emit(textOut, "movq %rax, %r10");
  emit(textOut, "movq ", envSlot, ", %rax");
  emit(textOut, "movq %r10, ", taskEnvWord(index, "%rax"));
}

void Codegen::emitTaskStart(const std::string& envSlot) {
  if (!envSlot.empty()) emit(textOut, "movq ", envSlot, ", %rax");
  emit(textOut, "movq %rax, %rcx");
  emitRuntimeCall(Builtin::TaskStart);
}

}  // namespace kvor
