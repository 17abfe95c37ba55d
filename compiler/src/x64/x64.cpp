// The x64 back end's entry: one Codegen per call.
#include "x64/x64.h"

#include "x64/codegen.h"

namespace kvor {

std::string generateX64Assembly(Semantic& semantic, const std::string& sourcePath, bool debug, bool forceAst) {
  Codegen codegen(&semantic, sourcePath, debug, forceAst);
  return codegen.generate();
}

}  // namespace kvor
