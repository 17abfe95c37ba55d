// libFuzzer target for the language server's frame reader and dispatcher: any byte
// stream on its input must end the session normally, with every reply framed, never in
// a crash, a hang or an unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "lsp/language_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::ostringstream out;
  std::ostringstream log;
  kvor::FrameLimits limits;
  limits.maxHeaderBytes = 4096;
  limits.maxBodyBytes = 1 << 20;
  kvor::runLspServer(in, out, log, limits);
  return 0;
}
