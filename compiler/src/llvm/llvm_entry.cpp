// The back end's entry: one emitter per call.
#include "llvm/llvm.h"

#include "llvm/ir_gen.h"

namespace kvor {

std::string generateLlvmIr(const Semantic& semantic, const std::string& sourcePath, bool debug,
                           const IrTarget& target) {
  IrGen generator(semantic, sourcePath, debug);
  generator.exceptionFlagModel = target.exceptionFlagModel;
  generator.pointerBytes = target.pointerBytes;
  generator.singleThread = target.singleThread;
  return generator.generate();
}

}  // namespace kvor
