// Locals a function owns and frees when it returns, and the allocation of the memory
// policies. A list, map, tuple or policy-allocated block is released by the function
// only when the function made it (default construction, literal, call or construction
// result) or took it over from another local, and the body never stores it anywhere
// else (the escaping names of the body's facts). Every return runs the releases; the
// set is final only once the whole body is written, so each return leaves a marker that
// the function's end replaces with the release code.
#include <string>
#include <utility>

#include "llvm/ir_gen.h"

namespace kvor {

namespace {

constexpr const char* kReleaseMarker = "  ; kvor.releases\n";

}  // namespace

bool IrGen::isBoxedPolicy(int32_t policy) { return policy >= MemoryPolicy::Heap && policy <= MemoryPolicy::Shared; }

bool IrGen::ownsDeclaredLocal(const std::string& name) const { return bodyFacts.escapingNames.count(name) == 0; }

void IrGen::ownLocal(OwnedLocal local) {
  // The slot reads null until its declaration runs: a return before it frees nothing.
  allocas << "  store i64 0, ptr " << local.slot << ", align 8\n";
  ownedLocals.push_back(std::move(local));
}

bool IrGen::isOwnedSlot(const std::string& slot) const {
  for (const OwnedLocal& o : ownedLocals) {
    if (o.slot == slot) return true;
  }
  return false;
}

void IrGen::releaseOwnedSlot(const std::string& slot) {
  for (auto it = ownedLocals.begin(); it != ownedLocals.end(); ++it) {
    if (it->slot == slot) {
      ownedLocals.erase(it);
      return;
    }
  }
}

IrValue IrGen::emitPolicyAlloc(int32_t policy, int64_t bytes) {
  const IrValue size{std::to_string(bytes), false};
  switch (policy) {
    case MemoryPolicy::Arena:
      if (arenaSlot.empty()) {
        arenaSlot = newSlot("arena", 1);
        allocas << "  store i64 0, ptr " << arenaSlot << ", align 8\n";
      }
      return callTableRow(Builtin::ArenaAlloc, {{slotAddress(arenaSlot), false}, size});
    case MemoryPolicy::Pool:
      return callTableRow(Builtin::PoolAlloc, {size});
    case MemoryPolicy::Shared:
      return callTableRow(Builtin::SharedAlloc, {size});
    default:
      return callTableRow(Builtin::WordsAlloc, {size});
  }
}

void IrGen::emitReturnInstruction(const std::string& instruction) {
  if (debug) callTableRow(Builtin::DbgLeave, {});
  emit("; kvor.releases");
  emit(instruction);
}

void IrGen::emitReleases() {
  // Every task the program started ends before Main does, on each of its ways out.
  if (currentDecl != nullptr && currentDecl->isEntry && spawnsTasks) callTableRow(Builtin::JoinTasks, {});
  auto loadSlot = [this](const std::string& slot) {
    const std::string t = newTemp();
    emit(t + " = load i64, ptr " + slot + ", align 8");
    return IrValue{t, false};
  };
  for (auto it = ownedLocals.rbegin(); it != ownedLocals.rend(); ++it) {
    if (it->kind != OwnedKind::Block) continue;
    const IrValue block = loadSlot(it->slot);
    if (it->policy == MemoryPolicy::Shared && !it->className.empty()) {
      // A shared object's list and map fields go with it.
      const std::string isNull = newTemp();
      emit(isNull + " = icmp eq i64 " + block.text + ", 0");
      const std::string freeLabel = newLabel("release.fields");
      const std::string doneLabel = newLabel("release.done");
      emit("br i1 " + isNull + ", label %" + doneLabel + ", label %" + freeLabel);
      placeLabel(freeLabel);
      for (const ClassFieldRecord& field : collectClassFields(sema, it->className)) {
        const bool isList = field.type.kind == TypeKind::List;
        if (!isList && field.type.kind != TypeKind::Map) continue;
        callTableRow(isList ? Builtin::ListFree : Builtin::MapFree,
                     {loadWord(addOffset(block.text, field.offset), false)});
      }
      placeLabel(doneLabel);
    }
    switch (it->policy) {
      case MemoryPolicy::Pool:
        callTableRow(Builtin::PoolFree, {block, {std::to_string(it->size), false}});
        break;
      case MemoryPolicy::Shared:
        callTableRow(Builtin::SharedRelease, {block});
        break;
      case MemoryPolicy::Arena:
        break;
      default:
        callTableRow(Builtin::SharedFree, {block});
        break;
    }
  }
  if (!arenaSlot.empty()) callTableRow(Builtin::ArenaFreeAll, {loadSlot(arenaSlot)});
  for (OwnedKind kind : {OwnedKind::List, OwnedKind::Map}) {
    for (auto it = ownedLocals.rbegin(); it != ownedLocals.rend(); ++it) {
      if (it->kind != kind) continue;
      callTableRow(kind == OwnedKind::List ? Builtin::ListFree : Builtin::MapFree, {loadSlot(it->slot)});
    }
  }
}

std::string IrGen::withReleases(const std::string& body) {
  std::string text;
  size_t from = 0;
  for (size_t at = body.find(kReleaseMarker); at != std::string::npos; at = body.find(kReleaseMarker, from)) {
    text.append(body, from, at - from);
    std::ostringstream releases;
    std::swap(out, releases);
    const bool ended = blockEnded;
    blockEnded = false;
    emitReleases();
    std::swap(out, releases);
    blockEnded = ended;
    text += releases.str();
    from = at + std::string(kReleaseMarker).size();
  }
  text.append(body, from, std::string::npos);
  return text;
}

}  // namespace kvor
