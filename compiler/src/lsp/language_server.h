// The language server of kvorc (`kvorc --lsp`): the Language Server Protocol over a
// byte stream, with diagnostics after every document event, navigation and editing aids.
// In: framed JSON-RPC messages. Out: framed responses and diagnostics notifications on
// `out`, and log lines on `log`; nothing else is written to `out`.
#pragma once

#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/framing.h"

namespace kvor {

// The module search directories that a build of a root file uses besides the file's own
// directory (a project's directory, a package's dependencies): the caller that knows the
// build modes says which.
using ModuleSearchDirs = std::function<std::vector<std::string>(const std::string& rootPath)>;

// Serves messages from `in` until "exit", the end of input, a malformed frame or a lost
// output. Returns 1 when "exit" came without an earlier "shutdown", else 0. Modules are
// looked up as `searchDirs` says.
int runLspServer(std::istream& in, std::ostream& out, std::ostream& log, const FrameLimits& limits = {},
                 ModuleSearchDirs searchDirs = {});

// The server on standard input and output: SIGPIPE is ignored and standard output is
// reserved for the protocol (stray prints in the process go to standard error).
int runLspServer(ModuleSearchDirs searchDirs = {});

}  // namespace kvor
