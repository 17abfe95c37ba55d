// Parallel foreach: the index range of a list or fixed array is split into parts, one
// lifted task walks one part (strided over the worker count, or one contiguous batch),
// and the statement waits for exactly the tasks it started. The counting of the parts
// and the start and join sequence serve the syntax-tree generator as well.
//
// Environment of one part (one word per capture of the lifted task, in this order):
//   0 the collection (list pointer or the array's address), 8 first index or start,
//   16 step or count, then the enclosing function's variables that the body names,
//   copied by value when the part starts.
#include <string>
#include <utility>
#include <vector>

#include "middle/hir_build.h"
#include "middle/lifted_bodies.h"
#include "middle/null_operands.h"
#include "x64/codegen.h"
#include "x64/table_calls.h"

namespace kvor {

void Codegen::genHirParallelForeach(HirParallelForeach* stmt) {
  usesTasks = true;
  ParallelForeachPart part = liftParallelForeachBody(*stmt);
  const Type collType = part.collectionType;
  const bool isList = part.isList;
  const int32_t batch = part.batch;

  // Variables of the enclosing function that the body names travel by value.
  const std::vector<Capture> extra =
      localCaptures(std::set<std::string>(part.outerNames.begin(), part.outerNames.end()));

  // The collection is evaluated once; its value or address waits in a slot.
  const ParallelParts parts{nextSlot++, nextSlot++, nextSlot++};
  genHirExpr(stmt->iterable.get());
  emitParallelPartCount(parts, isList, collType.count < 0 ? 0 : collType.count, batch, stmt->line);

  const std::string firstName = part.firstName;
  const std::string secondName = part.secondName;
  std::vector<Capture> captures{{"__coll", collType}, {firstName, int64Type()}, {secondName, int64Type()}};
  captures.insert(captures.end(), extra.begin(), extra.end());
  const FunctionDecl* task = liftHirTask(std::move(part.body), captures, "");

  emitParallelStartAndJoin(parts, batch, extra, functionSymbol(task));
}

std::vector<Capture> Codegen::localCaptures(const std::set<std::string>& names) {
  std::vector<Capture> captures;
  for (const std::string& name : names) {
    if (name.rfind("__", 0) == 0) continue;
    const CodegenVar* var = lookupVar(name);
    if (var == nullptr || var->isGlobal) continue;
    captures.push_back(Capture{name, var->type});
  }
  return captures;
}

void Codegen::emitParallelPartCount(const ParallelParts& parts, bool isList, int64_t arrayLength, int32_t batch,
                                     int32_t line) {
  const int32_t coll = parts.collection;
  const int32_t N = parts.length;
  const int32_t C = parts.count;
  emit(textOut, "movq %rax, ", frameSlotOperand(coll));
  if (isList) {
    emitNullCheck("%rax", nullOperandText("parallel foreach", Type(TypeKind::List, 64)), line);
    emitListLength("%rax");
  } else {
    emit(textOut, "movq $", num(arrayLength), ", %rax");
  }
  emit(textOut, "movq %rax, ", frameSlotOperand(N));
  if (batch < 1) {
    emitRuntimeCall(Builtin::WorkerCount);
    emit(textOut, "movq ", frameSlotOperand(N), ", %rcx");
    emit(textOut, "cmpq %rcx, %rax");
    emit(textOut, "cmovg %rcx, %rax");
    emit(textOut, "testq %rax, %rax");
    const std::string positive = newLabel("pf_gt0");
    emit(textOut, "jg ", positive);
    emit(textOut, "movq $1, %rax");
    emit(textOut, positive, ":");
  } else {
    emit(textOut, "addq $", num(batch - 1), ", %rax");
    emit(textOut, "movq $", num(batch), ", %rcx");
    emit(textOut, "cqto");
    emit(textOut, "idivq %rcx");
  }
  emit(textOut, "movq %rax, ", frameSlotOperand(C));
}

void Codegen::emitParallelStartAndJoin(const ParallelParts& parts, int32_t batch, const std::vector<Capture>& extra,
                                       const std::string& taskSymbol) {
  const int32_t coll = parts.collection;
  const int32_t N = parts.length;
  const int32_t C = parts.count;
  const bool batched = batch >= 1;
  const size_t captureCount = 3 + extra.size();
  // Start loop: one environment per part; each handle is kept for the join.
  const int32_t I = nextSlot++;
  const int32_t H = nextSlot++;
  const int32_t env = nextSlot++;
  emit(textOut, "movq ", frameSlotOperand(C), ", %rax");
  emit(textOut, "leaq 8(,%rax,8), %rcx");
  emitRuntimeCall(Builtin::CMalloc);
  emit(textOut, "movq %rax, ", frameSlotOperand(H));
  emit(textOut, "movq $0, ", frameSlotOperand(I));
  const std::string startLoop = newLabel("pf_sp");
  const std::string startEnd = newLabel("pf_spe");
  emit(textOut, startLoop, ":");
  emit(textOut, "movq ", frameSlotOperand(I), ", %rax");
  emit(textOut, "cmpq ", frameSlotOperand(C), ", %rax");
  emit(textOut, "jge ", startEnd);
  // The part's environment lives inside its task record, filled before it is queued.
  emitTaskNew(taskSymbol, 8 * static_cast<int64_t>(captureCount));
  emit(textOut, "movq %rax, ", frameSlotOperand(env));
  emit(textOut, "movq ", frameSlotOperand(coll), ", %rcx");
  emit(textOut, "movq %rcx, ", taskEnvWord(0, "%rax"));
  if (!batched) {
    emit(textOut, "movq ", frameSlotOperand(I), ", %rcx");
    emit(textOut, "movq %rcx, ", taskEnvWord(1, "%rax"));
    emit(textOut, "movq ", frameSlotOperand(C), ", %rcx");
    emit(textOut, "movq %rcx, ", taskEnvWord(2, "%rax"));
  } else {
    emit(textOut, "movq ", frameSlotOperand(I), ", %rcx");
    emit(textOut, "imulq $", num(batch), ", %rcx, %rcx");
    emit(textOut, "movq %rcx, ", taskEnvWord(1, "%rax"));
    emit(textOut, "movq ", frameSlotOperand(N), ", %rcx");
    emit(textOut, "subq ", taskEnvWord(1, "%rax"), ", %rcx");
    const std::string k = newLabel("pf_cnt");
    emit(textOut, "cmpq $", num(batch), ", %rcx");
    emit(textOut, "jle ", k);
    emit(textOut, "movq $", num(batch), ", %rcx");
    emit(textOut, k, ":");
    emit(textOut, "movq %rcx, ", taskEnvWord(2, "%rax"));
  }
  for (size_t i = 0; i < extra.size(); ++i) {
    const CodegenVar* var = lookupVar(extra[i].name);
    if (var == nullptr) continue;
    loadVarWord(*var);
    emit(textOut, "movq ", frameSlotOperand(env), ", %rcx");
    emit(textOut, "movq %rax, ", taskEnvWord(static_cast<int64_t>(i + 3), "%rcx"));
  }
  emit(textOut, "movq ", frameSlotOperand(env), ", %rcx");
  emitRuntimeCall(Builtin::TaskStart);
  emit(textOut, "movq ", frameSlotOperand(H), ", %rcx");
  emit(textOut, "movq ", frameSlotOperand(I), ", %rdx");
  emit(textOut, "movq %rax, (%rcx,%rdx,8)");
  emit(textOut, "addq $1, ", frameSlotOperand(I));
  emit(textOut, "jmp ", startLoop);
  emit(textOut, startEnd, ":");

  // Join: only the parts started above.
  const std::string joinLoop = newLabel("pf_join");
  const std::string joinEnd = newLabel("pf_joine");
  emit(textOut, "movq $0, ", frameSlotOperand(I));
  emit(textOut, joinLoop, ":");
  emit(textOut, "movq ", frameSlotOperand(I), ", %rax");
  emit(textOut, "cmpq ", frameSlotOperand(C), ", %rax");
  emit(textOut, "jge ", joinEnd);
  emit(textOut, "movq ", frameSlotOperand(H), ", %rcx");
  emit(textOut, "movq (%rcx,%rax,8), %rcx");
  emitTableCall(textOut, Builtin::TaskWait, lastMarkedLine);
  emit(textOut, "addq $1, ", frameSlotOperand(I));
  emit(textOut, "jmp ", joinLoop);
  emit(textOut, joinEnd, ":");
  emit(textOut, "movq ", frameSlotOperand(H), ", %rcx");
  emitRuntimeCall(Builtin::CFree);
}

}  // namespace kvor
