// The collector's safe-point polls in LLVM modules (see safepoint_polls_plugin.h). Part of
// the LLVM object module: it works on the module through LLVM's C++ interface.
#include "llvm/safepoint_polls_plugin.h"

#include <llvm/Analysis/LoopInfo.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>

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
    // A plain load: no pass runs after this one that could move it out of a loop, and the
    // code generator may fold it into the compare.
    llvm::LoadInst* requested = b.CreateAlignedLoad(b.getInt32Ty(), word_, llvm::Align(4), "gc.stop");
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

}  // namespace

void insertSafepointPolls(LLVMModuleRef module) {
  llvm::Module& m = *llvm::unwrap(module);
  PollWriter writer(m);
  for (llvm::Function& f : m) {
    if (f.isDeclaration()) continue;
    std::vector<llvm::Instruction*> points;
    {
      llvm::DominatorTree dominators(f);
      llvm::LoopInfo loops(dominators);
      for (llvm::Loop* loop : loops.getLoopsInPreorder()) points.push_back(&*loop->getHeader()->getFirstInsertionPt());
    }
    if (mayRecurse(f)) {
      if (llvm::Instruction* at = entryPollPoint(f)) points.push_back(at);
    }
    for (llvm::Instruction* at : points) writer.insertBefore(at);
  }
}

}  // namespace kvor
