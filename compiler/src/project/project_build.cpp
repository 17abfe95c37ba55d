// The project build's steps: reading and ordering the project, the tasks' build on the
// scheduler, and the final link.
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
#include "project/gcc_tool_lines.h"
#include "project/task_scheduler.h"
#include "project/tool_environment.h"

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

std::vector<std::string> taskOptsOf(const Project& project, const std::vector<std::string>& order,
                                    const Options& options) {
    std::vector<std::string> out;
    for (const std::string& name : order) {
        for (const BuildTask& task : project.tasks) {
            if (task.name == name && evalWhen(task.when, options)) out.push_back(task.opts);
        }
    }
    return out;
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

// A project read, checked and ordered, and the task opts its stamp covers.
struct PreparedBuild {
    Project project;
    std::vector<std::string> order;
    std::vector<std::string> builtOpts;
};

// Reads, checks and orders the project; nothing is written. Returns the exit code when
// the build ends here (an error), -1 when it goes on.
int prepareBuild(const Options& options, PreparedBuild& build) {
    Project& project = build.project;
    std::string error;
    if (!readProject(options.project, project, error)) {
        std::cerr << "kvorc: " << error << "\n";
        return 1;
    }
    for (const BuildTask& task : project.tasks) {
        if (!isSafeTaskName(task.name)) {
            std::cerr << "kvorc: " << "task name '" + task.name + "' must be a relative path inside build/ (not empty, no '..')" << "\n";
            return 1;
        }
    }
    // A condition that names nothing known is false, as any condition that does not
    // hold; a misspelt one would otherwise skip its task without a word.
    for (const BuildTask& task : project.tasks) {
        const std::string unknown = unknownWhen(task.when, options);
        if (!unknown.empty())
            std::cerr << "kvorc: " << formatMessage("warning_prefix") << ": "
                      << formatMessage("cli_task_condition_unknown", {task.name, unknown}) << "\n";
    }
    if (!orderTasks(project.tasks, options.task, build.order, error)) {
        std::cerr << "kvorc: " << error << "\n";
        return 1;
    }
    return -1;
}

// The up-to-date test, run while the build holds the project's lock. Returns the exit
// code when the build ends here (an error, or nothing to do), -1 when the tasks must build.
int checkUpToDate(const Options& options, PreparedBuild& build) {
    const Project& project = build.project;
    const FreshnessCheck fresh = checkOutputNewer(project, options);
    if (!fresh.ok) {
        std::cerr << "kvorc: " << fresh.error << "\n";
        return 1;
    }
    build.builtOpts = taskOptsOf(project, build.order, options);
    if (fresh.outputNewer && projectStampMatches(project, options, build.builtOpts)) {
        if (options.task.empty()) {
            std::cout << "kvorc: " << formatMessage("cli_project_up_to_date", {project.path, project.output}) << "\n";
        } else {
            std::cout << "kvorc: " << formatMessage("cli_task_up_to_date", {options.task}) << "\n";
        }
        return 0;
    }
    return -1;
}

// What the link needs from the built tasks, in build order.
struct BuiltTasks {
    std::vector<const BuildTask*> tasks;
    std::vector<std::string> libraries;  // each name once, first occurrence kept
    std::vector<std::string> loadedFiles;
    std::string entryName;  // the last entry task of the order, else the last task
};

BuiltTasks collectBuiltTasks(const PreparedBuild& build) {
    std::map<std::string, const BuildTask*> byName;  // a later task of the same name wins
    for (const BuildTask& task : build.project.tasks) byName[task.name] = &task;
    BuiltTasks built;
    built.entryName = build.order.empty() ? std::string() : build.order.back();
    for (const std::string& name : build.order) {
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
        const std::string linker = projectLinker(options.gccPath);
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

// Links the objects of every built task, writes the stamp and prints the closing line;
// the exit code of the build. `finished` (the workers of the built tasks) are joined
// while the linker runs.
int linkProject(const Options& options, const PreparedBuild& build, unsigned jobs, const GccToolProbe& tools,
                FinishedWorkers finished) {
    const BuiltTasks built = collectBuiltTasks(build);
    const LinkPlan plan = planProjectLink(built.tasks, build.project.output);
    if (plan.objects.empty() && plan.tool != LinkPlan::Tool::Refused && !options.task.empty()) {
        // A library task asked for by name: its sources compiled and were checked; there
        // is no program to link.
        std::cout << "kvorc: "
                  << formatMessage("cli_project_nothing_linked",
                                   {build.project.path, options.task, std::to_string(build.order.size())})
                  << "\n";
        return 0;
    }
    if (plan.objects.empty() && plan.tool != LinkPlan::Tool::Refused) {
        std::cerr << "kvorc: " << formatMessage("cli_project_no_objects_generated") << "\n";
        return 1;
    }
    // The stamp's digest reads and hashes every loaded source again, and joining the
    // finished workers unmaps their stacks: both run beside the linker instead of after it.
    std::future<std::string> digest =
        std::async(std::launch::async, [&build, &options, &built, workers = std::move(finished)]() mutable {
            const FinishedWorkers joined = std::move(workers);
            return projectStampDigest(build.project, options, build.builtOpts, built.loadedFiles);
        });
    std::string error;
    int status = runLinkPlan(plan, build.project.output, options, built.libraries, tools, error);
    if (status == 0 && !pathExists(plan.output)) {
        // Success is reported only with the program there.
        error = formatMessage("cli_project_output_missing", {plan.output});
        status = 1;
    }
    if (status != 0) {
        std::cerr << "kvorc: " << formatMessage("cli_project_link_error", {built.entryName, plan.output, error})
                  << "\n";
        return toExitCode(status);
    }
    writeProjectStamp(build.project, digest.get(), built.loadedFiles);
    std::cout << "kvorc: "
              << formatMessage("cli_project_built",
                               {build.project.path, plan.output, std::to_string(plan.objects.size()),
                                std::to_string(build.order.size()), std::to_string(jobs)})
              << "\n";
    return 0;
}

}  // namespace

int runBuildProject(const Options& commandLine) {
    PreparedBuild build;
    if (const int exitCode = prepareBuild(commandLine, build); exitCode >= 0) return exitCode;
    // Builds of one project run one after another: a later one waits, then finds the work
    // done (up to date) or does it. The lock is a flock, released when a build ends or dies.
    const std::string lockPath = projectLockPath(build.project);
    createDirectories(dirName(lockPath));
    const FileLock lock(lockPath, [&] {
        std::cout << "kvorc: " << formatMessage("cli_project_waiting", {build.project.path, lockPath}) << "\n"
                  << std::flush;
    });
    if (const int exitCode = checkUpToDate(commandLine, build); exitCode >= 0) return exitCode;
    // Every task's sources find their imports as a single-file build of a program in the
    // project's directory does: beside the importing file, then from the project's root.
    Options options = commandLine;
    options.packageSearchDirs.push_back(build.project.directory.empty() ? "." : build.project.directory);
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    unsigned jobs = options.jobs == 0 ? threads : static_cast<unsigned>(options.jobs);
    // Each job is a compiler thread with its own large stack: more than this only costs memory.
    const unsigned maxJobs = std::max(kMaxProjectJobs, threads);
    if (jobs > maxJobs) {
        std::cerr << "kvorc: " << formatMessage("cli_jobs_capped", {std::to_string(jobs), std::to_string(maxJobs)})
                  << "\n";
        jobs = maxJobs;
    }
    const std::string buildDir = projectBuildDirectory(build.project);
    createDirectories(buildDir);
    // gcc's assembler and linker lines, asked for while the first tasks compile.
    const GccToolProbe tools(findGcc(options.gccPath), projectLinker(options.gccPath));
    TaskScheduler scheduler(build.project, build.order, options, jobs, buildDir, &tools);
    if (!scheduler.run()) return 1;
    return linkProject(options, build, jobs, tools, FinishedWorkers(scheduler.takeFinishedWorkers()));
}

}  // namespace kvor
