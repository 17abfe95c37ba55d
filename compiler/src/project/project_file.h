// A project file (.kvproj) and the decisions taken before any task compiles: reading
// the tasks, resolving their paths, task conditions, the build order, task-name
// safety and the up-to-date test with its project stamp.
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
    std::string when;  // condition (evalWhen)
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
// after "kvorc: ") on an unreadable file, bad JSON or a bad structure.
bool readProject(const std::string& path, Project& project, std::string& error);

// The output path as written in a project in `directory`.
std::string resolveProjectOutput(const std::string& directory, const std::string& text);
// A source path as written in a project in `directory`.
std::string resolveProjectSource(const std::string& directory, const std::string& text);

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
// <project directory>/build/project.stamp
std::string projectStampPath(const Project& project);

// The digest of a build: kvorc version, project text, the options that change the
// output, each built task's opts, and each loaded file's path and current text.
std::string projectStampDigest(const Project& project, const Options& options,
                               const std::vector<std::string>& builtTaskOpts,
                               const std::vector<std::string>& loadedFiles);

// Writes the stamp (temporary file, then rename). False when it could not be written.
bool writeProjectStamp(const Project& project, const Options& options, const std::vector<std::string>& builtTaskOpts,
                       const std::vector<std::string>& loadedFiles);
// The same with the digest that projectStampDigest gave for these arguments.
bool writeProjectStamp(const Project& project, const std::string& digest, const std::vector<std::string>& loadedFiles);

// True when the stamp names exactly this project, these options and task opts, and
// the current texts of the files it lists.
bool projectStampMatches(const Project& project, const Options& options,
                         const std::vector<std::string>& builtTaskOpts);

// Result of the time test: sources of every task whose condition holds must exist.
struct FreshnessCheck {
    bool ok = true;           // false: `error` names a missing source
    std::string error;
    // The output exists and is not older than the project file and sources. Times are
    // whole seconds: a build that ends in the second its sources were written leaves an
    // output of the same time, which counts, since the stamp's digest of every source's
    // text, not the time, tells an edit made within that second.
    bool outputNewer = false;
};
FreshnessCheck checkOutputNewer(const Project& project, const Options& options);

}  // namespace kvor
