// The assembler and linker command lines that gcc would run for the assemble and link
// steps of a build (a project's, a single program's), read from gcc's own report
// (-###), so that the build can run those tools itself and save gcc's driver (and
// collect2). Anything unexpected in the report leaves a line empty: the step then goes
// through gcc as before.
#pragma once

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/toolchain.h"

namespace kvor {

// Argument vectors with the probe's placeholder names in place of the real files.
struct GccToolLines {
    std::vector<std::string> assemble;  // empty: assemble through gcc
    std::vector<std::string> link;      // empty: link through gcc
    // The runtime object that x64 objects link with, when GccToolProbe found it up to
    // date beside its gcc runs; empty: the link locates and prepares the runtime itself.
    std::string x64Runtime;
};

// One command line of gcc's -### report split into its words (gcc puts a word in
// double quotes when it holds special characters and escapes '"', '\', '$' and '`'
// inside with a backslash).
std::vector<std::string> splitDriverLine(const std::string& line);

// The tool lines of `report` (gcc -### output for the assemble probe and the link probe);
// `linkerPath` is the program collect2 would start. Exposed for tests.
GccToolLines toolLinesFromReports(const std::string& assembleReport, const std::string& linkReport,
                                  const std::string& linkerPath);

// Asks `gcc` (two quick runs side by side that write nothing) for its lines; `linker`
// as in GccLink ("" for gcc's own ld). `meanwhile`, when given, runs while gcc does.
GccToolLines probeGccToolLines(const std::string& gcc, const std::string& linker,
                               const std::function<void()>& meanwhile = {});

// The assembler run for `assembly` -> `object`, or an empty vector when none is known.
std::vector<std::string> directAssembleCommand(const GccToolLines& lines, const std::string& assembly,
                                               const std::string& object);

// The linker run for `link` (what gccLinkCommand would hand to gcc), or an empty vector
// when none is known or the runtime is a C source that gcc must compile.
std::vector<std::string> directLinkCommand(const GccToolLines& lines, const GccLink& link);

// The runtime object for x64 objects (Microsoft convention) when it exists and is up to
// date for `gcc`; "" when the runtime is not found or its object must be compiled.
std::string upToDateX64Runtime(const std::string& gcc);

// probeGccToolLines, with upToDateX64Runtime while gcc runs, on a thread of their own
// started at once, so that neither the first assemble step nor the link waits for
// gcc's report or the runtime's file times; lines() waits for them.
// Safe to call lines() from several threads. The thread stays until the probe is
// destroyed: a thread that ends leaves its malloc heap, nearly empty, to the next thread
// that starts, and a task's worker would then fault in fresh pages instead of taking
// over the heap that a finished task's worker left with its memory free.
class GccToolProbe {
public:
    GccToolProbe(const std::string& gcc, const std::string& linker);
    ~GccToolProbe();
    GccToolProbe(const GccToolProbe&) = delete;
    GccToolProbe& operator=(const GccToolProbe&) = delete;
    const GccToolLines& lines() const;

private:
    std::promise<GccToolLines> promise_;
    std::shared_future<GccToolLines> result_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    std::thread thread_;
};

}  // namespace kvor
