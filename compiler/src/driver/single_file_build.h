// The single-file build: one source file (and the modules it imports) through the
// compile pipeline (driver/compile_pipeline.h) and the toolchain into an executable,
// an assembly or object file, or a dump; optionally runs the result. Every status
// line it prints about its own work starts with "kvorc: "; the program's output does
// not pass through it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/options.h"

namespace kvor {

// The files one build names.
struct BuildPaths {
    std::string executable;  // `-o`, else the input's stem in the current directory
    std::string assembly;    // kept: <stem>.s; temporary: <input>.tmp.s; beside `-o` when given
    std::string stamp;       // build/cache/<stem>.json
};

BuildPaths computeBuildPaths(const Options& options);

struct CompileSession;

// Takes the compilation objects of a finished build instead of letting them be destroyed:
// a caller that exits right afterwards saves their tear-down. Must not throw.
using SessionKeeper = std::function<void(std::unique_ptr<CompileSession>)>;

// Runs the single-file build of `options.input` and returns the exit code. Changes
// only `backend` and `optLevel` of `options`. With a `keep`, the session of the build
// goes to it on every way out; without one it is destroyed.
int runSingleFileBuild(Options& options, const SessionKeeper& keep = {});

// With `--target`, the back end must be the LLVM one: "" and "x64" become "llvm";
// any other value except "llvm" prints the error line and gives false.
bool resolveTargetBackend(Options& options);

// "--backend auto": x64 with --debug, else LLVM at -O2 when no level was given.
void resolveAutoBackend(Options& options);

// The end of the x64 path once the assembly text exists: writes it, reports it, links
// it (unless --no-link), runs the program with --run, removes the temporary
// assembly and writes the incremental stamp. Returns the exit code.
int finishAssemblyBuild(const Options& options, const BuildPaths& paths, const std::string& assemblyText,
                        const std::string& sourceText, const std::vector<std::string>& libraries,
                        const std::vector<std::string>& importedFiles);

}  // namespace kvor
