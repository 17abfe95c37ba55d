// The scheduler of a project build and the final link.
#include "project/project_build.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "foundation/files.h"
#include "foundation/messages.h"
#include "driver/toolchain.h"
#include "frontend/compile_error.h"
#include "platform/compiler_thread.h"
#include "platform/fs.h"
#include "platform/heap_settings.h"
#include "platform/process.h"
#include "project/task_compile.h"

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

// Joins every still-joinable worker when the build leaves, by any path.
struct WorkerJoiner {
    std::map<std::string, CompilerThread>& running;
    ~WorkerJoiner() {
        for (auto& [name, thread] : running) {
            if (thread.joinable()) thread.join();
        }
    }
};

// compileTask, with any exception turned into status 1 and its text.
int compileTaskGuarded(BuildTask& task, const Options& options, const std::string& buildDir, std::string& error) {
    try {
        return compileTask(task, options, buildDir, error);
    } catch (const CompileError& compileError) {
        error = compileError.message;
    } catch (const std::exception& exception) {
        error = std::string("internal error: ") + exception.what();
    } catch (...) {
        error = "internal error: unexpected exception";
    }
    return 1;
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

int runBuildProject(const Options& options) {
    Project project;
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
    std::vector<std::string> order;
    if (!orderTasks(project.tasks, options.task, order, error)) {
        std::cerr << "kvorc: " << error << "\n";
        return 1;
    }
    const FreshnessCheck fresh = checkOutputNewer(project, options);
    if (!fresh.ok) {
        std::cerr << "kvorc: " << fresh.error << "\n";
        return 1;
    }
    const std::vector<std::string> builtOpts = taskOptsOf(project, order, options);
    if (!options.incremental && fresh.outputNewer && projectStampMatches(project, options, builtOpts)) {
        if (options.task.empty()) {
            std::cout << "kvorc: " << formatMessage("cli_project_up_to_date", {project.path, project.output}) << "\n";
        } else {
            std::cout << "kvorc: " << formatMessage("cli_task_up_to_date", {options.task}) << "\n";
        }
        return 0;
    }

    unsigned jobs = static_cast<unsigned>(options.jobs);
    if (jobs == 0) jobs = std::thread::hardware_concurrency();
    if (jobs == 0) jobs = 1;
    const std::string buildDir = projectBuildDirectory(project);
    createDirectories(buildDir);

    std::map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < project.tasks.size(); ++i) index[project.tasks[i].name] = i;
    std::mutex mutex;
    std::map<std::string, int> results;
    std::set<std::string> done;
    std::map<std::string, CompilerThread> running;
    bool failed = false;
    {
        WorkerJoiner joiner{running};

        auto taskWorker = [&](std::string name) {
            adviseLargePagesForThreadHeap();
            std::string taskError;
            const int status = compileTaskGuarded(project.tasks[index.at(name)], options, buildDir, taskError);
            std::lock_guard<std::mutex> lock(mutex);
            if (status != 0) std::cerr << "kvorc: " << formatMessage("cli_task_error", {name, taskError}) << std::endl;
            results[name] = status;
        };
        auto startTask = [&](const std::string& name) {
            const BuildTask& task = project.tasks[index.at(name)];
            if (!evalWhen(task.when, options)) {
                std::lock_guard<std::mutex> lock(mutex);
                std::cout << "kvorc: " << formatMessage("cli_task_skipped", {name, task.when}) << std::endl;
                done.insert(name);
                return;
            }
            running.emplace(name, CompilerThread([taskWorker, name] { taskWorker(name); }));
        };
        auto isReady = [&](const std::string& name) {
            if (running.count(name) != 0 || done.count(name) != 0) return false;
            for (const std::string& dep : project.tasks[index.at(name)].deps) {
                if (done.count(dep) == 0) return false;
            }
            return true;
        };
        auto startPass = [&] {
            for (const std::string& name : order) {
                if (isReady(name) && running.size() < jobs) startTask(name);
            }
        };
        auto finishTask = [&](std::map<std::string, CompilerThread>::iterator entry) {
            entry->second.join();
            const std::string& name = entry->first;
            int status = 0;
            std::lock_guard<std::mutex> lock(mutex);
            status = results.at(name);
            if (status != 0) {
                std::cerr << "kvorc: " << formatMessage("cli_task_failed", {name, std::to_string(status)}) << std::endl;
                return false;
            }
            const std::size_t objects = project.tasks[index.at(name)].objects.size();
            std::cout << "kvorc: " << formatMessage("cli_task_ok", {name, std::to_string(objects)}) << std::endl;
            done.insert(name);
            return true;
        };

        startPass();
        while (!running.empty() && !failed) {
            for (auto it = running.begin(); it != running.end() && !failed;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                bool recorded = false;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    recorded = results.count(it->first) != 0;
                }
                if (!recorded) {
                    ++it;
                    continue;
                }
                const std::string name = it->first;
                if (!finishTask(it)) {
                    running.erase(it);
                    failed = true;
                    break;
                }
                running.erase(it);
                startPass();
                it = running.upper_bound(name);
            }
        }
    }  // every worker is joined here
    if (failed) return 1;

    std::vector<const BuildTask*> built;
    std::vector<std::string> libraries;
    std::vector<std::string> loadedFiles;
    std::string entryName = order.empty() ? std::string() : order.back();
    for (const std::string& name : order) {
        const BuildTask& task = project.tasks[index.at(name)];
        built.push_back(&task);
        if (task.isEntry) entryName = name;
        for (const std::string& library : task.libraries) {
            if (std::find(libraries.begin(), libraries.end(), library) == libraries.end()) libraries.push_back(library);
        }
        loadedFiles.insert(loadedFiles.end(), task.loadedFiles.begin(), task.loadedFiles.end());
    }
    LinkPlan plan = planProjectLink(built, project.output);
    if (plan.objects.empty() && plan.tool != LinkPlan::Tool::Refused) {
        std::cerr << "kvorc: " << formatMessage("cli_project_no_objects_generated") << "\n";
        return 1;
    }
    int status = 0;
    if (plan.tool == LinkPlan::Tool::Refused) {
        error = plan.error;
        status = 1;
    } else if (plan.tool == LinkPlan::Tool::WasmLd) {
        std::vector<std::string> command = wasmLinkCommand(findWasmLd(), plan.objects.front(), plan.output);
        command.insert(command.begin() + 2, plan.objects.begin() + 1, plan.objects.end());
        status = runCommand(command);
        if (status != 0) error = formatMessage("cli_linker_returned_code", {std::to_string(status)});
    } else {
        try {
            validateLinkLibraries(libraries);
            status = linkObjects(plan.objects, project.output, findGcc(options.gccPath), plan.flavour,
                                 error, libraries);
        } catch (const CompileError& compileError) {
            error = compileError.message;
            status = 1;
        }
    }
    if (status != 0) {
        std::cerr << "kvorc: " << formatMessage("cli_project_link_error", {entryName, plan.output, error}) << "\n";
        return toExitCode(status);
    }
    writeProjectStamp(project, options, builtOpts, loadedFiles);
    std::cout << "kvorc: "
              << formatMessage("cli_project_built", {project.path, plan.output, std::to_string(plan.objects.size()),
                                           std::to_string(order.size()), std::to_string(jobs)})
              << "\n";
    return 0;
}

}  // namespace kvor
