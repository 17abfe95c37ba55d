// The environment of the assembler and linker runs of a build.
#include "driver/tool_environment.h"

#include <cstdlib>

#include "platform/process.h"

namespace kvor {

std::vector<std::string> toolEnvironment() {
    if (std::getenv("GLIBC_TUNABLES") != nullptr) return environmentWith({});
    return environmentWith({std::string("GLIBC_TUNABLES=") + kToolMallocTunables});
}

}  // namespace kvor
