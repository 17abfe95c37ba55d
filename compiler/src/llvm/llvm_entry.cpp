// The back end's entry: one emitter per call.
#include "llvm/llvm.h"

#include "llvm/ir_gen.h"

namespace kvor {

std::string generateLlvmIr(const Semantic& semantic, const std::string& sourcePath, bool debug,
                           bool exceptionFlagModel, int32_t pointerBytes) {
  IrGen generator(semantic, sourcePath, debug);
  generator.exceptionFlagModel = exceptionFlagModel;
  generator.pointerBytes = pointerBytes;
  return generator.generate();
}

}  // namespace kvor
