// The debug adapter of kvorc (`kvorc --dap`): builds a program with debug
// instrumentation, runs it under the runtime's debugger agent and serves a debugger
// front end. Requests are JSON-RPC 2.0 messages in Content-Length frames whose
// "method" is the debug command (see docs/DEBUG_PROTOCOL.md).
#pragma once

namespace kvor {

// Serves standard input and output until "disconnect", "terminate" or the end of
// input; standard output carries nothing but frames. Returns 0 however it ends.
int runDapServer();

}  // namespace kvor
