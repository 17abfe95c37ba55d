// The worker threads of a project build and the main thread's polling of them.
#include "project/task_scheduler.h"

#include <chrono>
#include <exception>
#include <iostream>
#include <memory>
#include <utility>

#include <sys/stat.h>

#include "foundation/messages.h"
#include "frontend/compile_error.h"
#include "platform/heap_settings.h"
#include "project/task_compile.h"

namespace kvor {

namespace {

// Joins every worker still running when the scheduler's run ends, by any path.
struct WorkerJoiner {
    std::map<std::string, CompilerThread>& running;
    ~WorkerJoiner() {
        for (auto& [name, thread] : running) {
            if (thread.joinable()) thread.join();
        }
    }
};

// compileTask, with any exception turned into status 1 and its text.
int compileTaskGuarded(BuildTask& task, const Options& options, const std::string& buildDir, std::string& error,
                       const GccToolProbe* tools, std::unique_ptr<TaskLeftover>* leftover) {
    try {
        return compileTask(task, options, buildDir, error, tools, leftover);
    } catch (const CompileError& compileError) {
        error = compileError.message;
    } catch (const std::exception& exception) {
        error = std::string("internal error: ") + exception.what();
    } catch (...) {
        error = "internal error: unexpected exception";
    }
    return 1;
}

// Whether a finished task's memory may be left to the process's exit. Under a leak
// checker it is always freed.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMayAbandonMemory = false;
#else
constexpr bool kMayAbandonMemory = true;
#endif

// The bytes of a task's sources (0 for one that cannot be examined).
std::uint64_t sourceBytesOf(const BuildTask& task) {
    std::uint64_t bytes = 0;
    for (const std::string& source : task.sources) {
        struct stat info {};
        if (::stat(source.c_str(), &info) == 0 && info.st_size > 0) bytes += static_cast<std::uint64_t>(info.st_size);
    }
    return bytes;
}

// Freeing a task's syntax tree and analysis pays off only when a task that starts later
// takes over the memory; the rest of the build cannot reuse more than its own sources
// need. Leaving the memory to the process's exit saves the freeing, about a fifth of a
// task's CPU time, when what is still to start is small beside the finished task.
bool worthFreeing(std::uint64_t finishedBytes, std::uint64_t bytesToStart) {
    return !kMayAbandonMemory || bytesToStart * 8 >= finishedBytes;
}

}  // namespace

TaskScheduler::TaskScheduler(Project& project, const TaskSelection& selection, const Options& options,
                             unsigned jobs, std::string buildDir, const GccToolProbe* tools)
    : project_(project),
      selection_(selection),
      order_(selection.order),
      options_(options),
      jobs_(jobs),
      buildDir_(std::move(buildDir)),
      tools_(tools) {
    for (std::size_t i = 0; i < project_.tasks.size(); ++i) index_[project_.tasks[i].name] = i;
    std::uint64_t total = 0;
    for (const std::string& name : order_) {
        const std::uint64_t bytes = sourceBytesOf(task(name));
        sourceBytes_[name] = bytes;
        total += bytes;
    }
    bytesToStart_.store(total);
}

TaskScheduler::~TaskScheduler() {
    for (CompilerThread& thread : finishing_) {
        if (thread.joinable()) thread.join();
    }
}

bool TaskScheduler::isReady(const std::string& name) {
    if (running_.count(name) != 0 || done_.count(name) != 0) return false;
    for (const std::string& dep : task(name).deps) {
        if (done_.count(dep) == 0) return false;
    }
    return true;
}

void TaskScheduler::startPass() {
    for (const std::string& name : order_) {
        if (isReady(name) && running_.size() < jobs_) startTask(name);
    }
    reportBeforeFreeing_.store(!aTaskWaitsForAWorker());
}

bool TaskScheduler::aTaskWaitsForAWorker() {
    for (const std::string& name : order_) {
        if (isReady(name)) return true;
    }
    return false;
}

void TaskScheduler::startTask(const std::string& name) {
    const BuildTask& record = task(name);
    bytesToStart_.fetch_sub(sourceBytes_.at(name));
    if (!selection_.conditionHolds[index_.at(name)]) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::cout << "kvorc: " << formatMessage("cli_task_skipped", {name, record.when}) << std::endl;
        done_.insert(name);
        return;
    }
    running_.emplace(name, CompilerThread([this, name] { taskWorker(name); }));
}

void TaskScheduler::taskWorker(const std::string& name) {
    adviseLargePagesForThreadHeap();
    std::string taskError;
    std::unique_ptr<TaskLeftover> leftover;
    const int status = compileTaskGuarded(task(name), options_, buildDir_, taskError, tools_, &leftover);
    if (!reportBeforeFreeing_.load()) leftover.reset();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (status != 0) std::cerr << "kvorc: " << formatMessage("cli_task_error", {name, taskError}) << std::endl;
        results_[name] = status;
        ++unvisited_;
        recorded_.notify_one();
    }
    // Nothing of the task's record is touched from here on.
    if (leftover != nullptr && !worthFreeing(sourceBytes_.at(name), bytesToStart_.load())) {
        (void)leftover.release();  // the process's exit takes the memory back
    }
    leftover.reset();
}

bool TaskScheduler::hasRecordedStatus(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_.count(name) != 0;
}

bool TaskScheduler::finishTask(Running::iterator entry) {
    // The worker has recorded its status and touches its task no more; it may still be
    // freeing the task's memory, so it is joined beside the link instead of here.
    finishing_.push_back(std::move(entry->second));
    const std::string& name = entry->first;
    std::lock_guard<std::mutex> lock(mutex_);
    const int status = results_.at(name);
    --unvisited_;
    if (status != 0) {
        std::cerr << "kvorc: " << formatMessage("cli_task_failed", {name, std::to_string(status)}) << std::endl;
        return false;
    }
    const std::size_t objects = task(name).objects.size();
    std::cout << "kvorc: " << formatMessage("cli_task_ok", {name, std::to_string(objects)}) << std::endl;
    done_.insert(name);
    return true;
}

void TaskScheduler::pauseBeforeVisit() {
    std::unique_lock<std::mutex> lock(mutex_);
    recorded_.wait_for(lock, std::chrono::milliseconds(10), [this] { return unvisited_ != 0; });
}

bool TaskScheduler::pollUntilIdle() {
    while (!running_.empty()) {
        for (auto it = running_.begin(); it != running_.end();) {
            pauseBeforeVisit();
            if (!hasRecordedStatus(it->first)) {
                ++it;
                continue;
            }
            const std::string name = it->first;
            const bool succeeded = finishTask(it);
            running_.erase(it);
            if (!succeeded) return false;
            startPass();
            it = running_.upper_bound(name);
        }
    }
    return true;
}

std::vector<CompilerThread> TaskScheduler::takeFinishedWorkers() { return std::exchange(finishing_, {}); }

bool TaskScheduler::run() {
    WorkerJoiner joiner{running_};
    startPass();
    return pollUntilIdle();
}

}  // namespace kvor
