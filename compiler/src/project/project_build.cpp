// The project build's steps in their order: read, select, up-to-date test, the tasks'
// build on the scheduler, the link and the stamp.
#include "project/project_build.h"

#include <algorithm>
#include <future>
#include <iostream>
#include <map>
#include <thread>

#include "foundation/files.h"
#include "foundation/messages.h"
#include "driver/toolchain.h"
#include "driver/wasm_imports.h"
#include "frontend/compile_error.h"
#include "platform/file_lock.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "driver/gcc_tool_lines.h"
#include "project/project_up_to_date.h"
#include "project/task_scheduler.h"
#include "project/task_selection.h"
#include "driver/tool_environment.h"

namespace kvor {

namespace {

const char* kindName(ObjectKind kind) {
    switch (kind) {
        case ObjectKind::X64: return "x64";
        case ObjectKind::LlvmHost: return "llvm";
        case ObjectKind::Wasm: return "wasm";
        case ObjectKind::Cross: return "cross target";
    }
    return "?";
}

}  // namespace

LinkPlan planProjectLink(const std::vector<const BuildTask*>& builtTasks, const std::string& output) {
    LinkPlan plan;
    plan.output = output;
    bool haveFirst = false;
    ObjectKind first = ObjectKind::X64;
    for (const BuildTask* task : builtTasks) {
        for (std::size_t i = 0; i < task->objects.size(); ++i) {
            const ObjectKind kind = i < task->objectKinds.size() ? task->objectKinds[i] : ObjectKind::X64;
            if (!haveFirst) {
                first = kind;
                haveFirst = true;
            }
            if (kind == ObjectKind::Cross || kind != first) {
                plan.tool = LinkPlan::Tool::Refused;
                plan.error = "link: task '" + task->name + "' produced objects that cannot be linked with the others (" +
                             kindName(kind) + ")";
                return plan;
            }
            plan.objects.push_back(task->objects[i]);
        }
    }
    // An object compiled from a source that defines Main holds the program's entry: two
    // tasks that each bring one would only meet as the linker's duplicate symbols.
    const BuildTask* entryTask = nullptr;
    for (const BuildTask* task : builtTasks) {
        if (task->objectSources.empty()) continue;
        if (entryTask == nullptr) {
            entryTask = task;
            continue;
        }
        plan.tool = LinkPlan::Tool::Refused;
        plan.error = "tasks '" + entryTask->name + "' and '" + task->name + "' both define Main ('" +
                     entryTask->objectSources.front() + "', '" + task->objectSources.front() + "')";
        plan.objects.clear();
        return plan;
    }
    if (first == ObjectKind::LlvmHost) plan.flavour = RuntimeFlavour::Native;
    if (haveFirst && first == ObjectKind::Wasm) {
        plan.tool = LinkPlan::Tool::WasmLd;
        plan.output = dirName(output) + "/" + fileStem(output) + ".wasm";
    }
    return plan;
}

namespace {

// Prints the warning of each task condition that names nothing known: such a condition is
// false, as any condition that does not hold, and a misspelt one would otherwise skip its
// task without a word.
void warnUnknownConditions(const TaskSelection& selection) {
    for (const UnknownCondition& unknown : selection.unknownConditions) {
        std::cerr << "kvorc: " << formatMessage("warning_prefix") << ": "
                  << formatMessage("cli_task_condition_unknown", {unknown.task, unknown.condition}) << "\n";
    }
}

// What the link needs from the built tasks, in build order.
struct BuiltTasks {
    std::vector<const BuildTask*> tasks;
    std::vector<std::string> libraries;  // each name once, first occurrence kept
    std::vector<std::string> loadedFiles;
    std::string entryName;  // the last entry task of the order, else the last task
};

BuiltTasks collectBuiltTasks(const Project& project, const std::vector<std::string>& order) {
    std::map<std::string, const BuildTask*> byName;  // a later task of the same name wins
    for (const BuildTask& task : project.tasks) byName[task.name] = &task;
    BuiltTasks built;
    built.entryName = order.empty() ? std::string() : order.back();
    for (const std::string& name : order) {
        const BuildTask& task = *byName.at(name);
        built.tasks.push_back(&task);
        if (task.isEntry) built.entryName = name;
        for (const std::string& library : task.libraries) {
            if (std::find(built.libraries.begin(), built.libraries.end(), library) == built.libraries.end()) {
                built.libraries.push_back(library);
            }
        }
        built.loadedFiles.insert(built.loadedFiles.end(), task.loadedFiles.begin(), task.loadedFiles.end());
    }
    return built;
}

// Runs the linker that `plan` names; the linker's status, with `error` set when it is not 0.
int runLinkPlan(const LinkPlan& plan, const std::string& output, const Options& options, const std::vector<std::string>& libraries,
                const GccToolProbe& tools, std::string& error) {
    if (plan.tool == LinkPlan::Tool::Refused) {
        error = plan.error;
        return 1;
    }
    if (plan.tool == LinkPlan::Tool::WasmLd) {
        std::vector<std::string> command = wasmLinkCommand(findWasmLd(), plan.objects.front(), plan.output);
        command.insert(command.begin() + 2, plan.objects.begin() + 1, plan.objects.end());
        const int status = runCommand(command);
        if (status != 0) {
            error = formatMessage("cli_linker_returned_code", {std::to_string(status)});
            return status;
        }
        error = wasmHostRefusal(plan.output);
        if (!error.empty()) {
            removeFile(plan.output);
            return 1;
        }
        return 0;
    }
    try {
        validateLinkLibraries(libraries);
        const std::string gcc = findGcc(options.gccPath);
        const std::string linker = preferredLinker(options.gccPath);
        GccLink link;
        // A runtime object found up to date while the tasks compiled is used as it is.
        const std::string& x64Runtime = tools.lines().x64Runtime;
        if (!plan.objects.empty() && plan.flavour == RuntimeFlavour::MicrosoftX64 && !x64Runtime.empty()) {
            link.gcc = gcc;
            link.executable = output;
            link.inputs = plan.objects;
            link.runtime = x64Runtime;
            link.flavour = plan.flavour;
            link.libraries = libraries;
            link.linker = linker;
        } else if (plan.objects.empty() ||
                   !projectGccLink(plan.objects, output, gcc, plan.flavour, libraries, linker, link, error)) {
            return linkObjects(plan.objects, output, gcc, plan.flavour, error, libraries, linker);
        }
        // The linker gcc would start, run without gcc's driver and collect2 when known.
        std::vector<std::string> command = directLinkCommand(tools.lines(), link);
        if (command.empty()) command = gccLinkCommand(link);
        const int status = runCommand(command, toolEnvironment());
        if (status != 0) error = formatMessage("cli_linker_returned_code", {std::to_string(status)});
        return status;
    } catch (const CompileError& compileError) {
        error = compileError.message;
        return 1;
    }
}

// The workers of the built tasks, joined when this is destroyed (on every path).
struct FinishedWorkers {
    std::vector<CompilerThread> threads;
    explicit FinishedWorkers(std::vector<CompilerThread> workers) : threads(std::move(workers)) {}
    FinishedWorkers(FinishedWorkers&&) = default;
    FinishedWorkers& operator=(FinishedWorkers&&) = delete;
    ~FinishedWorkers() {
        for (CompilerThread& thread : threads) {
            if (thread.joinable()) thread.join();
        }
    }
};

// The exit code of a build whose link plan has no object to link (-1 when it has some, or
// when the plan is refused, which the link reports): 0 for a library task asked for by
// name, whose sources compiled and were checked; 1 otherwise.
int exitWithoutObjects(const Options& options, const Project& project, const TaskSelection& selection,
                       const LinkPlan& plan) {
    if (!plan.objects.empty() || plan.tool == LinkPlan::Tool::Refused) return -1;
    if (!options.task.empty()) {
        std::cout << "kvorc: "
                  << formatMessage("cli_project_nothing_linked",
                                   {project.path, options.task, std::to_string(selection.order.size())})
                  << "\n";
        return 0;
    }
    std::cerr << "kvorc: " << formatMessage("cli_project_no_objects_generated") << "\n";
    return 1;
}

// Runs the link of `plan`; 0, or the exit code of the build after reporting the failure.
// Success is reported only with the program there.
int linkProject(const LinkPlan& plan, const Project& project, const Options& options, const BuiltTasks& built,
                const GccToolProbe& tools) {
    std::string error;
    int status = runLinkPlan(plan, project.output, options, built.libraries, tools, error);
    if (status == 0 && !pathExists(plan.output)) {
        error = formatMessage("cli_project_output_missing", {plan.output});
        status = 1;
    }
    if (status == 0) return 0;
    std::cerr << "kvorc: " << formatMessage("cli_project_link_error", {built.entryName, plan.output, error}) << "\n";
    return toExitCode(status);
}

// The stamp's digest of this build, computed on a thread of its own: it reads and hashes
// every loaded source again, and joining the finished workers unmaps their stacks, so both
// run beside the linker instead of after it. The arguments must outlive the result.
std::future<std::string> digestBesideLink(const Project& project, const Options& options,
                                          const TaskSelection& selection, const BuiltTasks& built,
                                          FinishedWorkers finished) {
    return std::async(std::launch::async,
                      [&project, &options, &selection, &built, workers = std::move(finished)]() mutable {
                          const FinishedWorkers joined = std::move(workers);
                          return projectStampDigest(project, options, selection.builtOpts, built.loadedFiles);
                      });
}

// The number of tasks that compile at once: --jobs, else the hardware threads, capped
// with a warning. Each job is a compiler thread with its own large stack: more than the
// cap only costs memory.
unsigned projectJobs(const Options& options) {
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    const unsigned jobs = options.jobs == 0 ? threads : static_cast<unsigned>(options.jobs);
    const unsigned maxJobs = std::max(kMaxProjectJobs, threads);
    if (jobs <= maxJobs) return jobs;
    std::cerr << "kvorc: " << formatMessage("cli_jobs_capped", {std::to_string(jobs), std::to_string(maxJobs)})
              << "\n";
    return maxJobs;
}

}  // namespace

// One way through: read the project, select its tasks (each condition evaluated once),
// test whether anything is to do, build the tasks on the scheduler, link, write the stamp.
int runBuildProject(const Options& commandLine) {
    Project project;
    std::string error;
    if (!readProject(commandLine.project, project, error)) {
        std::cerr << "kvorc: " << error << "\n";
        return 1;
    }
    TaskSelection selection;
    const bool selected = selectTasks(project, commandLine, selection, error);
    warnUnknownConditions(selection);
    if (!selected) {
        std::cerr << "kvorc: " << error << "\n";
        return 1;
    }

    // Builds of one project run one after another: a later one waits, then finds the work
    // done (up to date) or does it. The lock is a flock, released when a build ends or dies.
    const std::string lockPath = projectLockPath(project);
    createDirectories(dirName(lockPath));
    const FileLock lock(lockPath, [&] {
        std::cout << "kvorc: " << formatMessage("cli_project_waiting", {project.path, lockPath}) << "\n" << std::flush;
    });
    const UpToDateCheck upToDate = checkProjectUpToDate(project, selection, commandLine);
    if (!upToDate.ok) {
        std::cerr << "kvorc: " << upToDate.error << "\n";
        return 1;
    }
    if (upToDate.upToDate) {
        if (commandLine.task.empty()) {
            std::cout << "kvorc: " << formatMessage("cli_project_up_to_date", {project.path, project.output}) << "\n";
        } else {
            std::cout << "kvorc: " << formatMessage("cli_task_up_to_date", {commandLine.task}) << "\n";
        }
        return 0;
    }

    // Every task's sources find their imports as a single-file build of a program in the
    // project's directory does: beside the importing file, then from the project's root.
    Options options = commandLine;
    options.packageSearchDirs.push_back(project.directory.empty() ? "." : project.directory);
    const unsigned jobs = projectJobs(options);
    const std::string buildDir = projectBuildDirectory(project);
    const BuildStart start = markBuildStart(project);
    // gcc's assembler and linker lines, asked for while the first tasks compile.
    const GccToolProbe tools(findGcc(options.gccPath), preferredLinker(options.gccPath));
    TaskScheduler scheduler(project, selection, options, jobs, buildDir, &tools);
    if (!scheduler.run()) return 1;

    const BuiltTasks built = collectBuiltTasks(project, selection.order);
    const LinkPlan plan = planProjectLink(built.tasks, project.output);
    if (const int exitCode = exitWithoutObjects(options, project, selection, plan); exitCode >= 0) return exitCode;
    std::future<std::string> digest =
        digestBesideLink(project, options, selection, built, FinishedWorkers(scheduler.takeFinishedWorkers()));
    if (const int exitCode = linkProject(plan, project, options, built, tools); exitCode != 0) return exitCode;
    writeProjectStamp(project, digest.get(), built.loadedFiles, start);
    std::cout << "kvorc: "
              << formatMessage("cli_project_built",
                               {project.path, plan.output, std::to_string(plan.objects.size()),
                                std::to_string(selection.order.size()), std::to_string(jobs)})
              << "\n";
    return 0;
}

}  // namespace kvor
