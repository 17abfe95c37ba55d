// The project build (kvorc --project): reads and orders the tasks, compiles them on
// worker threads (at most --jobs at once, each after its dependencies) and links
// every object into the project's output.
#pragma once

#include <string>
#include <vector>

#include "driver/options.h"
#include "driver/runtime_sources.h"
#include "project/project_file.h"

namespace kvor {

// How the objects of the built tasks are linked.
struct LinkPlan {
    enum class Tool { Gcc, WasmLd, Refused } tool = Tool::Gcc;
    std::vector<std::string> objects;  // in build order
    std::string output;                // the executable, or dir(output)/stem(output).wasm
    std::string error;                 // Refused: the line naming the offending task
    RuntimeFlavour flavour = RuntimeFlavour::MicrosoftX64;  // Native for host LLVM objects
};

// Gcc when every object is x64 or every object is a host LLVM object; WasmLd when
// every object is WebAssembly; otherwise (mixed kinds, or a cross target other than
// wasm) Refused, naming the first task whose objects do not fit; also Refused when two
// tasks each bring an object of a source that defines Main, naming both sources.
LinkPlan planProjectLink(const std::vector<const BuildTask*>& builtTasks, const std::string& output);

// The most parallel jobs a project build runs (or the hardware threads, when more).
inline constexpr unsigned kMaxProjectJobs = 64;

// Runs the project build of `options.project`; the process exit code. Builds of one
// project directory are serialised by a lock in its build/ (see projectLockPath).
int runBuildProject(const Options& options);

}  // namespace kvor
