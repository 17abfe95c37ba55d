// Runs the ordered tasks of a project build on worker threads: at most `jobs` at once,
// each after the tasks it depends on, stopping at the first failed task.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "driver/options.h"
#include "platform/compiler_thread.h"
#include "driver/gcc_tool_lines.h"
#include "project/project_file.h"
#include "project/task_selection.h"

namespace kvor {

// The scheduler of one build. The main thread calls `run`; it starts workers, polls
// them, prints the skip, OK and failed lines and returns once no worker is left. Each
// worker writes only its own task's record; the main thread reads a record only after
// joining its worker.
class TaskScheduler {
public:
    // Builds the tasks of `selection.order`; a task whose condition does not hold is
    // skipped. `tools` (may be null) serves the tasks' assemble steps; it and `selection`
    // must outlive the scheduler.
    TaskScheduler(Project& project, const TaskSelection& selection, const Options& options, unsigned jobs,
                  std::string buildDir, const GccToolProbe* tools = nullptr);
    // Joins the workers that may still be freeing their task's memory.
    ~TaskScheduler();
    TaskScheduler(const TaskScheduler&) = delete;
    TaskScheduler& operator=(const TaskScheduler&) = delete;

    // True when every task of the order succeeded or was skipped by its condition; false
    // after the first failed task (no task starts after it, the running ones are joined).
    // Every task's record is final when it returns.
    bool run();

    // Hands over the workers whose task is reported: they touch no task record any more
    // and may still be freeing their task's memory. Joining one unmaps its stack, which
    // stops every other thread of the process for a moment: the caller joins them beside
    // the link instead of before it.
    std::vector<CompilerThread> takeFinishedWorkers();

private:
    using Running = std::map<std::string, CompilerThread>;

    BuildTask& task(const std::string& name) { return project_.tasks[index_.at(name)]; }
    bool isReady(const std::string& name);
    // Starts every ready task of the order while fewer than `jobs` workers run.
    void startPass();
    // Skips the task when the selection found its condition false (it is done at once),
    // else starts its worker.
    void startTask(const std::string& name);
    // On a worker thread: compiles the task and records its status.
    void taskWorker(const std::string& name);
    bool hasRecordedStatus(const std::string& name);
    // The pause before a visit: 10 ms, ended early by a status recorded and not yet visited.
    void pauseBeforeVisit();
    // Joins the worker of a task whose status is recorded and reports it; true on success.
    bool finishTask(Running::iterator entry);
    // Visits the running tasks in name order until none is left or one has failed.
    bool pollUntilIdle();
    // True when some task could start at once but waits for a free worker.
    bool aTaskWaitsForAWorker();

    Project& project_;
    const TaskSelection& selection_;
    const std::vector<std::string>& order_;
    const Options& options_;
    const unsigned jobs_;
    const std::string buildDir_;
    const GccToolProbe* tools_;
    std::map<std::string, std::size_t> index_;
    std::mutex mutex_;                   // every report line, results_ and unvisited_
    std::map<std::string, int> results_; // written by workers
    std::size_t unvisited_ = 0;          // statuses recorded whose task is still running_
    std::condition_variable recorded_;   // a worker recorded its status
    std::set<std::string> done_;         // main thread only
    Running running_;                    // main thread only
    // Workers whose task is reported and that may still be freeing its memory; handed
    // over by takeFinishedWorkers, or joined when the scheduler is destroyed. Main thread
    // only.
    std::vector<CompilerThread> finishing_;
    // Set by the main thread when no ready task waits for a worker: a worker then reports
    // its task before it frees the task's syntax tree and analysis, so the tasks waiting
    // for it start at once. Otherwise it frees them first, for the next task to reuse.
    std::atomic<bool> reportBeforeFreeing_{false};
    // Source bytes of the tasks of the order that have not started (nor been skipped);
    // lowered by the main thread as it starts them.
    std::atomic<std::uint64_t> bytesToStart_{0};
    std::map<std::string, std::uint64_t> sourceBytes_;  // per task; read-only after construction
};

}  // namespace kvor
