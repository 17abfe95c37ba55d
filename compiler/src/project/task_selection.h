// The tasks one build covers, decided once from the project and the command line before
// anything is written: each task's condition (`when`), the unknown conditions to warn
// about, and the build order of the selected tasks. The scheduler, the up-to-date test
// and the stamp read the selection; none of them evaluates a condition again.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "driver/options.h"
#include "project/project_file.h"

namespace kvor {

// A task whose condition names nothing known: the task is not built, and the build says so.
struct UnknownCondition {
    std::string task;
    std::string condition;  // the unknown part (see unknownWhen)
};

struct TaskSelection {
    // The selected tasks (all, or the one --task names and what it depends on), each after
    // its dependencies, first-in first-out in file order.
    std::vector<std::string> order;
    // One per task of the project, in file order: its condition holds for the command line.
    // A task of the order whose condition does not hold is skipped, and counts as done.
    std::vector<bool> conditionHolds;
    // The opts of each task of the order whose condition holds: what the stamp covers.
    std::vector<std::string> builtOpts;
    std::vector<UnknownCondition> unknownConditions;  // in file order
};

// Evaluates every task's condition and orders the selected tasks. False with `error` set
// when the order fails (see orderTasks); `unknownConditions` is filled either way.
bool selectTasks(const Project& project, const Options& options, TaskSelection& selection, std::string& error);

// True when the task condition holds for the command line.
bool evalWhen(const std::string& condition, const Options& options);
// The part of the condition after its `!`s when it is not of a form with a key, a
// feature and a value that conditions know (an os named by --target-os too): that part
// counts as false. Empty for a known (or empty) condition.
std::string unknownWhen(const std::string& condition, const Options& options);

// The build order of the selected tasks (all when `selection` is empty): each task
// after its dependencies, first-in first-out in file order. False with `error` set; a
// cycle is named task by task, each depending on the next.
bool orderTasks(const std::vector<BuildTask>& tasks, const std::string& selection,
                std::vector<std::string>& order, std::string& error);

}  // namespace kvor
