// A project file (.kvproj): its tasks as written, with their paths resolved, the entry
// task named and task names checked, and where a build of the project puts its files.
// Which tasks a build covers is task_selection's; whether it has anything to do is
// project_up_to_date's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/options.h"

namespace kvor {

// How an object of a task was produced; decides how the project is linked.
enum class ObjectKind { X64, LlvmHost, Wasm, Cross };

// One task of a project, in file order.
struct BuildTask {
    std::string name;
    std::vector<std::string> sources;  // resolved paths
    std::vector<std::string> deps;
    std::string opts;  // option words of this task
    std::string when;  // condition, as written (evaluated by selectTasks)
    std::vector<std::string> objects;     // written by the task's compilation only
    std::string objDir;                   // read and kept; objects always go under build/
    bool isEntry = false;
    std::vector<std::string> libraries;   // written by the task's compilation only
    std::vector<ObjectKind> objectKinds;  // one per object
    std::vector<std::string> objectSources; // one per object: the source that defines its Main
    std::vector<std::string> loadedFiles; // every source and import the compilation read
};

struct Project {
    std::string path;       // the project file as given
    std::string text;       // its contents
    std::string directory;  // dirName of path
    std::string output;     // resolved output path
    std::vector<BuildTask> tasks;
};

// Reads and checks the project file named by `path`. False with `error` set (the text
// after "kvorc: ") on an unreadable file, bad JSON, a bad structure or a task name that
// isSafeTaskName refuses.
bool readProject(const std::string& path, Project& project, std::string& error);

// The output path as written in a project in `directory`.
std::string resolveProjectOutput(const std::string& directory, const std::string& text);
// A source path as written in a project in `directory`.
std::string resolveProjectSource(const std::string& directory, const std::string& text);

// True when `name` can name a directory under build/: not empty, not absolute, and
// no ".." component.
bool isSafeTaskName(const std::string& name);

// The module search directories a project build gives a source: the directory of the
// nearest project file (*.kvproj) at or above the source's directory; none outside a
// project.
std::vector<std::string> projectSearchDirsFor(const std::string& sourcePath);

// <project directory>/build
std::string projectBuildDirectory(const Project& project);
// <project directory>/build/project.lock: the lock that serialises builds of one project
// directory.
std::string projectLockPath(const Project& project);

}  // namespace kvor
