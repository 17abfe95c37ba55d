// The language server of kvorc (`kvorc --lsp`): the Language Server Protocol over a
// byte stream, with diagnostics after every document event, navigation and editing aids.
// In: framed JSON-RPC messages. Out: framed responses and diagnostics notifications on
// `out`, and log lines on `log`; nothing else is written to `out`.
#pragma once

#include <istream>
#include <ostream>

#include "foundation/framing.h"

namespace kvor {

// Serves messages from `in` until "exit", the end of input, a malformed frame or a lost
// output; returns 0 however it ends.
int runLspServer(std::istream& in, std::ostream& out, std::ostream& log, const FrameLimits& limits = {});

// The server on standard input and output: SIGPIPE is ignored and standard output is
// reserved for the protocol (stray prints in the process go to standard error).
int runLspServer();

}  // namespace kvor
