// The collector's safe-point polls in LLVM modules (see safepoint_polls_plugin.h). Part of
// the LLVM object module: it works on the module through LLVM's C++ interface.
#include "llvm/safepoint_polls_plugin.h"

#include "llvm/entry_poll_mark.h"

#include <llvm/Analysis/LoopInfo.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace kvor {

namespace {

// True when a call of `f` may reach `f` again: it calls a function defined in the module
// or one through a pointer, or its address is taken (a task entry, a closure, a callback
// that the runtime may call again and again).
bool mayRecurse(const llvm::Function& f) {
  if (f.hasAddressTaken()) return true;
  for (const llvm::Instruction& inst : llvm::instructions(f)) {
    const auto* call = llvm::dyn_cast<llvm::CallBase>(&inst);
    if (call == nullptr || llvm::isa<llvm::IntrinsicInst>(call)) continue;
    const llvm::Function* callee = call->getCalledFunction();
    if (callee == nullptr || !callee->isDeclaration()) return true;
  }
  return false;
}

// The first instruction of the entry block after its allocas: splitting there keeps them
// static allocations of the entry block.
llvm::Instruction* entryPollPoint(llvm::Function& f) {
  for (llvm::Instruction& inst : f.getEntryBlock()) {
    if (!llvm::isa<llvm::AllocaInst>(inst)) return &inst;
  }
  return nullptr;
}

class PollWriter {
 public:
  explicit PollWriter(llvm::Module& m) : context_(m.getContext()) {
    llvm::Type* i32 = llvm::Type::getInt32Ty(context_);
    word_ = m.getGlobalVariable("kvor_gc_stop_requested");
    if (word_ == nullptr) {
      word_ = new llvm::GlobalVariable(m, i32, false, llvm::GlobalValue::ExternalLinkage, nullptr,
                                       "kvor_gc_stop_requested");
    }
    // The runtime is linked into the program: the word is addressed relative to the code.
    word_->setDSOLocal(true);
    slow_ = m.getOrInsertFunction("kvor_gc_poll", llvm::FunctionType::get(llvm::Type::getVoidTy(context_), false));
    if (auto* fn = llvm::dyn_cast<llvm::Function>(slow_.getCallee())) {
      fn->addFnAttr(llvm::Attribute::Cold);
      fn->addFnAttr(llvm::Attribute::NoUnwind);
      // kvor_gc_poll keeps every register, so values live across the poll need no moves.
      fn->setCallingConv(llvm::CallingConv::PreserveAll);
      fn->setDSOLocal(true);
    }
  }

  // A poll just before `at`: the block is split there, the cold call goes in a block of its own.
  void insertBefore(llvm::Instruction* at) {
    llvm::IRBuilder<> b(at);
    // An atomic read, which no pass moves out of a loop and which a race checker pairs with
    // the runtime's atomic writes of the word.
    llvm::LoadInst* requested = b.CreateAlignedLoad(b.getInt32Ty(), word_, llvm::Align(4), "gc.stop");
    requested->setAtomic(llvm::AtomicOrdering::Monotonic);
    llvm::Value* stop = b.CreateICmpNE(requested, b.getInt32(0));
    llvm::MDNode* unlikely = llvm::MDBuilder(context_).createUnlikelyBranchWeights();
    llvm::Instruction* then = llvm::SplitBlockAndInsertIfThen(stop, at->getIterator(), false, unlikely);
    llvm::IRBuilder<> slow(then);
    llvm::CallInst* call = slow.CreateCall(slow_);
    call->setCallingConv(llvm::CallingConv::PreserveAll);
  }

 private:
  llvm::LLVMContext& context_;
  llvm::GlobalVariable* word_ = nullptr;
  llvm::FunctionCallee slow_;
};


// Iterations of a counted loop without calls between two polls. A chunk of them is short
// (no call, and every inner loop polls on its own), so a stop waits at most that long.
constexpr uint64_t kChunkIterations = 1024;

// A loop counted to a limit: it goes round while its counter, stepped by one either way,
// differs from a value fixed before the loop. Such a loop polls once per chunk of
// iterations instead of once per iteration: the counter is compared with the chunk's end
// where it was compared with the limit, so the loop's own body keeps the instructions it
// had. At a chunk's end the loop polls and starts the next chunk, or leaves when the end
// is the limit.
struct CountedLoop {
  llvm::BasicBlock* preheader = nullptr;
  llvm::BasicBlock* header = nullptr;
  llvm::BasicBlock* latch = nullptr;
  llvm::BasicBlock* exit = nullptr;
  llvm::PHINode* counter = nullptr;  // the counter's value on entry to an iteration
  llvm::Value* compared = nullptr;   // what the latch compares: the counter, or it stepped
  llvm::Value* limit = nullptr;
  llvm::ICmpInst* test = nullptr;
  int64_t step = 0;
};

bool hasCalls(const llvm::Loop& loop) {
  for (const llvm::BasicBlock* block : loop.blocks()) {
    for (const llvm::Instruction& inst : *block) {
      if (llvm::isa<llvm::CallBase>(inst) && !llvm::isa<llvm::DbgInfoIntrinsic>(inst) &&
          !llvm::isa<llvm::LifetimeIntrinsic>(inst)) {
        return true;
      }
    }
  }
  return false;
}

// The loop's counted form, when it has one and no calls.
std::optional<CountedLoop> countedLoop(const llvm::Loop& loop) {
  CountedLoop c;
  c.preheader = loop.getLoopPreheader();
  c.header = loop.getHeader();
  c.latch = loop.getLoopLatch();
  if (c.preheader == nullptr || c.latch == nullptr || hasCalls(loop)) return std::nullopt;
  auto* branch = llvm::dyn_cast<llvm::BranchInst>(c.latch->getTerminator());
  if (branch == nullptr || !branch->isConditional()) return std::nullopt;
  c.test = llvm::dyn_cast<llvm::ICmpInst>(branch->getCondition());
  if (c.test == nullptr || !c.test->isEquality()) return std::nullopt;
  // The loop must go round while the values differ.
  const bool roundOnTrue = c.test->getPredicate() == llvm::ICmpInst::ICMP_NE;
  if (branch->getSuccessor(roundOnTrue ? 0 : 1) != c.header) return std::nullopt;
  c.exit = branch->getSuccessor(roundOnTrue ? 1 : 0);
  if (loop.contains(c.exit)) return std::nullopt;
  for (int side = 0; side < 2 && c.counter == nullptr; ++side) {
    llvm::Value* value = c.test->getOperand(side);
    llvm::Value* other = c.test->getOperand(1 - side);
    if (!value->getType()->isIntegerTy() || !loop.isLoopInvariant(other)) continue;
    for (llvm::PHINode& phi : c.header->phis()) {
      auto* next = llvm::dyn_cast<llvm::BinaryOperator>(phi.getIncomingValueForBlock(c.latch));
      if (next == nullptr || (value != &phi && value != next)) continue;
      const auto* amount = llvm::dyn_cast<llvm::ConstantInt>(next->getOperand(1));
      if (next->getOperand(0) != &phi || amount == nullptr) continue;
      int64_t step = 0;
      if (next->getOpcode() == llvm::Instruction::Add) step = amount->getSExtValue();
      if (next->getOpcode() == llvm::Instruction::Sub) step = -amount->getSExtValue();
      if (step != 1 && step != -1) continue;
      c.counter = &phi;
      c.compared = value;
      c.limit = other;
      c.step = step;
      break;
    }
  }
  if (c.counter == nullptr) return std::nullopt;
  return c;
}

// Splits the counted loop into chunks with a poll between them (see CountedLoop).
void pollPerChunk(const CountedLoop& c, PollWriter& writer) {
  llvm::LLVMContext& context = c.header->getContext();
  llvm::Function* f = c.header->getParent();
  auto* next = llvm::BasicBlock::Create(context, "gc.chunk.next", f, c.header);
  auto* end = llvm::BasicBlock::Create(context, "gc.chunk.end", f, c.exit);

  // The next chunk starts from the preheader or from a chunk's end, with the values the
  // header's phis take on that way.
  c.preheader->getTerminator()->replaceSuccessorWith(c.header, next);
  llvm::IRBuilder<> b(next);
  llvm::PHINode* start = nullptr;
  for (llvm::PHINode& phi : c.header->phis()) {
    llvm::PHINode* entry = b.CreatePHI(phi.getType(), 2, phi.getName() + ".chunk");
    entry->addIncoming(phi.getIncomingValueForBlock(c.preheader), c.preheader);
    entry->addIncoming(phi.getIncomingValueForBlock(c.latch), end);
    const int index = phi.getBasicBlockIndex(c.preheader);
    phi.setIncomingBlock(index, next);
    phi.setIncomingValue(index, entry);
    if (&phi == c.counter) start = entry;
  }
  // The chunk ends at the limit when the limit comes first, else after kChunkIterations
  // compares (wrapping arithmetic: the counter meets either value exactly).
  llvm::Type* type = c.counter->getType();
  llvm::Value* remaining = c.step > 0 ? b.CreateSub(c.limit, start) : b.CreateSub(start, c.limit);
  if (c.compared != c.counter) remaining = b.CreateSub(remaining, llvm::ConstantInt::get(type, 1));
  llvm::Value* stride = llvm::ConstantInt::get(type, kChunkIterations);
  llvm::Value* chunkEnd = c.step > 0 ? b.CreateAdd(start, stride) : b.CreateSub(start, stride);
  llvm::Value* near = b.CreateICmpULT(remaining, stride);
  llvm::Value* bound = b.CreateSelect(near, c.limit, chunkEnd, "gc.chunk.bound");
  b.CreateBr(c.header);
  writer.insertBefore(&*next->getFirstNonPHIIt());

  // The latch compares with the chunk's bound; the chunk's end tells the limit apart.
  auto* branch = llvm::cast<llvm::BranchInst>(c.latch->getTerminator());
  llvm::IRBuilder<> latch(branch);
  llvm::Value* round = latch.CreateICmpNE(c.compared, bound, "gc.chunk.round");
  llvm::BranchInst* replaced = latch.CreateCondBr(round, c.header, end);
  replaced->setMetadata(llvm::LLVMContext::MD_prof,
                        llvm::MDBuilder(context).createBranchWeights(kChunkIterations, 1));
  branch->eraseFromParent();
  if (c.test->use_empty()) c.test->eraseFromParent();

  llvm::IRBuilder<> tail(end);
  llvm::Value* done = tail.CreateICmpEQ(c.compared, c.limit);
  tail.CreateCondBr(done, c.exit, next);
  for (llvm::PHINode& phi : c.exit->phis()) {
    for (unsigned i = 0; i < phi.getNumIncomingValues(); ++i) {
      if (phi.getIncomingBlock(i) == c.latch) phi.setIncomingBlock(i, end);
    }
  }
}

}  // namespace

void insertSafepointPolls(LLVMModuleRef module) {
  llvm::Module& m = *llvm::unwrap(module);
  PollWriter writer(m);
  for (llvm::Function& f : m) {
    if (f.isDeclaration()) continue;
    std::vector<llvm::Instruction*> points;
    std::vector<CountedLoop> counted;
    {
      llvm::DominatorTree dominators(f);
      llvm::LoopInfo loops(dominators);
      for (llvm::Loop* loop : loops.getLoopsInPreorder()) {
        if (std::optional<CountedLoop> c = countedLoop(*loop)) {
          counted.push_back(*c);
        } else {
          points.push_back(&*loop->getHeader()->getFirstInsertionPt());
        }
      }
    }
    // The entry-poll rule (middle/entry_poll_point.h): the emitter marked the functions
    // whose body needs no entry poll. Statements are gone here, so a poll that the rule
    // lets wait for a bounded start goes at entry, and only when a call may still come
    // back: optimisation may have removed the calls, and functions the emitter wrote
    // without a body of the program carry no mark.
    const bool marked = f.hasFnAttribute(kNoEntryPollMark);
    if (marked) f.removeFnAttr(kNoEntryPollMark);
    if (!marked && mayRecurse(f)) {
      if (llvm::Instruction* at = entryPollPoint(f)) points.push_back(at);
    }
    for (const CountedLoop& c : counted) pollPerChunk(c, writer);
    for (llvm::Instruction* at : points) writer.insertBefore(at);
  }
}

}  // namespace kvor
