// The entry of kvorc: selects the message language, parses the command line and
// hands control to exactly one mode. Its result is the process exit code.
#pragma once

#include <functional>

#include "driver/single_file_build.h"

namespace kvor {

// Runs kvorc with the given argument vector. Never throws: an unexpected error
// ends with one "kvorc: " line on standard error and exit code 1. A single-file build
// hands its compilation objects to `keep` (see runSingleFileBuild) instead of
// destroying them.
int runKvorc(int argc, const char* const* argv, const SessionKeeper& keep = {});

// True when the words ask for a long-running server (the language server or the debug
// adapter) rather than one command that ends with its result.
bool requestsServerMode(int argc, const char* const* argv);

// How many compilations the words may run at the same time: the jobs of a project build
// (--project with --jobs N, the hardware thread count for 0 or none), 1 for any other
// command. Read before the options are parsed, to tune the heap; a malformed command
// line gives some number and is reported by the parser later.
unsigned requestedConcurrentCompiles(int argc, const char* const* argv);

// Runs `body` and returns its result; any exception escaping it (a standard one, a
// stray kvor::CompileError or anything else) becomes one "kvorc: " line on standard
// error and exit code 1, never std::terminate.
int runGuarded(const std::function<int()>& body);

}  // namespace kvor
