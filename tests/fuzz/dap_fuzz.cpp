// libFuzzer target for the debug adapter's request reader, dispatcher and handlers: any
// byte stream on its input must end the session normally, every request with an id
// answered, never in a crash, a hang or an unbounded allocation.
//
// No program is ever built or started: the target runs in an empty directory of its own
// with an empty PATH, so a "launch" finds neither a source nor gcc and fails.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include <unistd.h>

#include "dap/dap_server.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char directory[] = "/tmp/kvor-dap-fuzz-XXXXXX";
  if (mkdtemp(directory) == nullptr || chdir(directory) != 0) std::abort();
  setenv("PATH", "", 1);
  setenv("KVOR_DBG_TIMEOUT_MS", "200", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::ostringstream out;
  std::ostringstream log;
  {
    // The reader ends by itself at the end of the string: nothing to interrupt.
    kvor::DapServer server(in, [] {}, out, log);
    server.run();
  }
  return 0;
}
