// Reading and checking a project file, and where a project's build puts its files.
#include "project/project_file.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "foundation/files.h"
#include "foundation/json.h"
#include "foundation/messages.h"
#include "platform/fs.h"

namespace kvor {

namespace {

// Plain concatenation with one slash and no check of either part, so an empty directory would turn
// "a" into "/a".
std::string joinProjectPath(const std::string& directory, const std::string& name) {
    return directory + "/" + name;
}

// Lives as long as the program, so a reference such as entryTask in readProject stays valid even
// if it is bound to this default.
const std::string kEmpty;

// The string elements of an array value, empty strings skipped; nothing for another type.
std::vector<std::string> stringItems(const JsonValue& value) {
    std::vector<std::string> out;
    if (!value.isArray()) return out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const JsonValue& item = value.at(i);
        if (item.isString() && !item.stringValue.empty()) out.push_back(item.stringValue);
    }
    return out;
}

std::vector<std::string> resolvedSources(const std::string& directory, const JsonValue& value) {
    std::vector<std::string> out;
    for (const std::string& text : stringItems(value)) out.push_back(resolveProjectSource(directory, text));
    return out;
}

// An absent key, a value of another type and an empty array all give false, so the caller needs
// one test and one error for the three.
bool hasNonEmptyArray(const JsonValue& object, const char* key) {
    return object.has(key) && object.get(key).isArray() && object.get(key).size() > 0;
}

}  // namespace

// Only a bare name or a "./" path is placed under the project directory. With directory "p", "app"
// gives "p/app" and "./out/app" gives "p/out/app", while "out/app" stays as written.
// resolveProjectSource differs here: it would give "p/out/app" for that last one.
std::string resolveProjectOutput(const std::string& directory, const std::string& text) {
    if (text.find('/') == std::string::npos) return joinProjectPath(directory, text);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    if (text.rfind("./", 0) == 0) return joinProjectPath(directory, text.substr(2));
    return text;
}

// Everything but an absolute path is taken from the project directory, wherever kvorc was started.
// With directory "p", both "a" and "./a" give "p/a", and "../a" gives "p/../a". One leading "./"
// is dropped, not several.
std::string resolveProjectSource(const std::string& directory, const std::string& text) {
    if (!text.empty() && text[0] == '/') return text;
    std::string rest = text.rfind("./", 0) == 0 ? text.substr(2) : text;
    return joinProjectPath(directory, rest);
}

// Fills `project` as it goes and returns at the first problem, so after false the struct can be
// partly filled and only `error` is meant for use.
bool readProject(const std::string& path, Project& project, std::string& error) {
    project = Project{};
    project.path = path;
    project.text = readSourceFile(path);
    // An empty text is treated as a failed read, so an empty project file gets this message and
    // not a JSON error.
    if (project.text.empty()) {
        error = formatMessage("cli_cannot_read_project", {path});
        return false;
    }
    JsonValue root;
    try {
        root = parseJson(project.text);
    } catch (const std::exception& parseError) {
        error = formatMessage("cli_project_invalid_json", {parseError.what()});
        return false;
    }
    if (!root.isObject()) {
        error = formatMessage("cli_project_must_be_object");
        return false;
    }
    // Must be set before the output and the sources are resolved, since both are placed relative
    // to it.
    project.directory = dirName(path);
    const std::string defaultOutput = "a";
    project.output = resolveProjectOutput(project.directory, root.get("output").asString(defaultOutput));
    const std::string& entryTask = root.get("entry_task").asString(kEmpty);

    const JsonValue& tasks = root.get("tasks");
    // When "tasks" is absent, empty or not an object, the project's top-level "sources" are tried
    // instead.
    if (tasks.isObject() && tasks.memberCount() > 0) {
        for (std::size_t i = 0; i < tasks.memberCount(); ++i) {
            const auto& [name, value] = tasks.memberAt(i);
            if (!value.isObject()) {
                error = formatMessage("cli_task_must_be_object", {name});
                return false;
            }
            BuildTask task;
            task.name = name;
            task.opts = value.get("opts").asString(kEmpty);
            task.when = value.get("when").asString(kEmpty);
            task.isEntry = name == entryTask;
            if (!hasNonEmptyArray(value, "sources")) {
                error = formatMessage("cli_task_sources_non_empty", {name});
                return false;
            }
            task.sources = resolvedSources(project.directory, value.get("sources"));
            task.deps = stringItems(value.get("deps"));
            task.objDir = value.get("obj_dir").asString(kEmpty);
            project.tasks.push_back(std::move(task));
        }
    } else if (hasNonEmptyArray(root, "sources")) {
        BuildTask task;
        task.name = "main";
        task.opts = root.get("opts").asString(kEmpty);
        task.isEntry = true;
        task.sources = resolvedSources(project.directory, root.get("sources"));
        project.tasks.push_back(std::move(task));
    } else {
        // Without tasks the project's own sources make the task "main".
        error = formatMessage("cli_task_sources_non_empty", {"main"});
        return false;
    }

    // With no entry_task, the task named like the output's stem is the entry, and failing that the
    // last task. For tasks "lib", "app" and "test", output "app" picks "app" and output "a" picks
    // "test". Both branches above add at least one task, so back() has an element to return.
    std::string entryName = entryTask;
    if (entryName.empty()) {
        const std::string stem = fileStem(project.output);
        entryName = project.tasks.back().name;
        for (const BuildTask& task : project.tasks) {
            if (task.name == stem) entryName = stem;
        }
    }
    for (BuildTask& task : project.tasks) {
        if (task.name == entryName) task.isEntry = true;
    }
    for (const BuildTask& task : project.tasks) {
        // A task's name becomes its directory under build/, so a name that could lead outside must
        // be refused before anything is built.
        if (!isSafeTaskName(task.name)) {
            error = "task name '" + task.name + "' must be a relative path inside build/ (not empty, no '..')";
            return false;
        }
    }
    return true;
}

// Compares whole components between slashes: "a/../b" is refused at its second component, while
// "a..b" and "..." pass.
bool isSafeTaskName(const std::string& name) {
    if (name.empty() || name[0] == '/') return false;
    std::size_t start = 0;
    // The bound includes name.size() so that the empty component after a trailing slash is visited
    // too: for "a/", start goes 0, 2, 3 and the loop ends. A larger start would make compare
    // throw.
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        // Treating the end of the name as a slash gives the last component the same test and moves
        // start past the end, which stops the loop.
        if (slash == std::string::npos) slash = name.size();
        if (name.compare(start, slash - start, "..") == 0 && slash - start == 2) return false;
        start = slash + 1;
    }
    return true;
}

std::string projectBuildDirectory(const Project& project) { return joinProjectPath(project.directory, "build"); }

std::string projectLockPath(const Project& project) {
    return joinProjectPath(projectBuildDirectory(project), "project.lock");
}

std::vector<std::string> projectSearchDirsFor(const std::string& sourcePath) {
    std::string dir = dirName(sourcePath);
    // Climbs one directory per round and gives up after 64, so the search ends whatever the path
    // looks like.
    for (int depth = 0; depth < 64 && !dir.empty(); ++depth) {
        std::error_code error;
        // With an error_code, a directory that cannot be opened yields the end iterator instead of
        // an exception, and the search goes on in its parent.
        for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
            const std::filesystem::path& entry = it->path();
            // A directory with this extension does not count. Nor does a file named just
            // ".kvproj", whose extension is empty by the rules of std::filesystem.
            if (entry.extension() == ".kvproj" && it->is_regular_file(error)) return {dir};
        }
        const std::string parent = dirName(dir);
        // At the top, dirName gives the same directory back, and without this test the remaining
        // rounds would list it again.
        if (parent == dir || parent == ".") break;
        dir = parent;
    }
    return {};
}

}  // namespace kvor
