// Compiling one project task: every source is analysed (link libraries, entry point);
// each source that defines Main becomes one object in the task's directory.
#pragma once

#include <memory>
#include <string>

#include "driver/options.h"
#include "project/project_file.h"

namespace kvor {
class GccToolProbe;
struct CompileSession;
}

namespace kvor {

// The analysis of a source that nothing reads any more, with the options it refers to;
// destroying it frees the source's syntax tree and analysis.
struct TaskLeftover {
    std::unique_ptr<Options> options;
    std::unique_ptr<CompileSession> session;
    ~TaskLeftover();
};

// The command-line options with the task's option words applied (-O<d>, --keep-asm,
// --debug, --backend <b>, --target <t>; other words are ignored).
Options taskOptions(const Options& options, const std::string& opts);

// Compiles `task` into objects under `buildDir`/<task name>; fills the task's
// objects, objectKinds, libraries and loadedFiles. 0 on success; otherwise the status
// (1, or gcc's status when assembling failed) with `error` set. Safe to run for
// several tasks at once: every call owns its program, analyser and back end. With
// `tools`, an assembly is assembled by the assembler gcc would run, without gcc.
// With `leftover`, the analysis of the task's last source, when it needed no object, is
// handed over instead of destroyed, so that the caller can report the task first.
int compileTask(BuildTask& task, const Options& options, const std::string& buildDir, std::string& error,
                const GccToolProbe* tools = nullptr, std::unique_ptr<TaskLeftover>* leftover = nullptr);

}  // namespace kvor
