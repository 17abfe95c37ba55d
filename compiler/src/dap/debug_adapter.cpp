// The adapter on the process's standard streams (see debug_adapter.h).
#include "dap/debug_adapter.h"

#include <iostream>

#include <unistd.h>

#include "dap/dap_server.h"
#include "platform/protocol_stdio.h"

namespace kvor {

// Connects the process's streams to one DapServer and runs it on the calling thread, falling back
// to std::cout when takeOverStandardOutput() returns a negative descriptor.
int runDapServer() {
    ignoreBrokenPipe();
    const int protocol = takeOverStandardOutput();
    FdInputBuffer inputBuffer(STDIN_FILENO);
    std::istream in(&inputBuffer);
    auto stopInput = [&inputBuffer] { inputBuffer.stop(); };
    if (protocol < 0) {
        DapServer server(in, stopInput, std::cout, std::cerr);
        server.run();
        return 0;
    }
    FdOutputBuffer outputBuffer(protocol);
    std::ostream out(&outputBuffer);
    {
        // The inner scope destroys the server, which keeps a reference to `out`, before the
        // descriptor beneath that stream is closed.
        DapServer server(in, stopInput, out, std::cerr);
        server.run();
    }
    close(protocol);
    return 0;
}

}  // namespace kvor
