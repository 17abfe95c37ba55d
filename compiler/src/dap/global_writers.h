// The statements that assign a global of the debugged program, found in its source
// files, so that a watch on the global can tell which thread wrote it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "dap/debug_metadata.h"

namespace kvor {

// (function index, runtime line) of every statement with a trap that assigns `global`
// (`g = …`, `g += …` and the other compound forms, `g++`, `--g`, `module.g = …`), in
// every function of the metadata whose file holds such a line. The files are read from
// disk; one that cannot be read or lexed contributes nothing.
std::vector<std::pair<int64_t, int64_t>> globalWriterStatements(const DebugMetadata& meta,
                                                                const std::string& global);

}  // namespace kvor
