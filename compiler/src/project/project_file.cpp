// Reading a project file, task conditions, the build order and the up-to-date test.
#include "project/project_file.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <sstream>
#include <system_error>

#include "foundation/check.h"
#include "foundation/files.h"
#include "foundation/json.h"
#include "foundation/messages.h"
#include "foundation/sha256.h"
#include "driver/incremental_stamp.h"
#include "platform/fs.h"

namespace kvor {

namespace {

std::string joinProjectPath(const std::string& directory, const std::string& name) {
    return directory + "/" + name;
}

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

bool hasNonEmptyArray(const JsonValue& object, const char* key) {
    return object.has(key) && object.get(key).isArray() && object.get(key).size() > 0;
}

}  // namespace

std::string resolveProjectOutput(const std::string& directory, const std::string& text) {
    if (text.find('/') == std::string::npos) return joinProjectPath(directory, text);
    if (text.rfind("./", 0) == 0) return joinProjectPath(directory, text.substr(2));
    return text;
}

std::string resolveProjectSource(const std::string& directory, const std::string& text) {
    if (!text.empty() && text[0] == '/') return text;
    std::string rest = text.rfind("./", 0) == 0 ? text.substr(2) : text;
    return joinProjectPath(directory, rest);
}

bool readProject(const std::string& path, Project& project, std::string& error) {
    project = Project{};
    project.path = path;
    project.text = readSourceFile(path);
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
    project.directory = dirName(path);
    const std::string defaultOutput = "a";
    project.output = resolveProjectOutput(project.directory, root.get("output").asString(defaultOutput));
    const std::string& entryTask = root.get("entry_task").asString(kEmpty);

    const JsonValue& tasks = root.get("tasks");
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
    return true;
}

namespace {

// A task condition taken apart: `!`s, then `key == value` or feature(value).
struct WhenCondition {
    enum class Form { Always, Compare, Feature, Other };
    Form form = Form::Always;
    bool negated = false;
    std::string key;    // Compare: the key; Feature: "feature"
    std::string value;  // Compare: the value, one pair of quotes removed; Feature: the name
};

WhenCondition parseWhen(const std::string& condition) {
    WhenCondition when;
    std::size_t start = 0;
    while (start < condition.size() && condition[start] == '!') {
        when.negated = !when.negated;
        ++start;
    }
    const std::string text = condition.substr(start);
    if (text.empty()) return when;
    const std::size_t eq = text.find("==");
    if (eq != std::string::npos) {
        when.form = WhenCondition::Form::Compare;
        std::string key = text.substr(0, eq);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        key.erase(0, key.find_first_not_of(' ') == std::string::npos ? key.size() : key.find_first_not_of(' '));
        std::string value = text.substr(eq + 2);
        const std::size_t first = value.find_first_not_of(" \t");
        value.erase(0, first == std::string::npos ? value.size() : first);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        when.key = std::move(key);
        when.value = std::move(value);
        return when;
    }
    const std::string prefix = "feature(";
    if (text.rfind(prefix, 0) != 0 || text.back() != ')') {
        when.form = WhenCondition::Form::Other;
        return when;
    }
    when.form = WhenCondition::Form::Feature;
    when.key = "feature";
    when.value = text.substr(prefix.size(), text.size() - prefix.size() - 1);
    return when;
}

bool isWhenKey(const std::string& key) {
#define KVOR_WHEN_KEY(name) if (key == #name) return true;
#define KVOR_WHEN_WORD(name, word)
#include "project/when_words.def"
#undef KVOR_WHEN_KEY
#undef KVOR_WHEN_WORD
    return false;
}

// True when `key` lists values and `value` is one of them; nothing is listed for target.
bool hasWhenValues(const std::string& key) {
#define KVOR_WHEN_KEY(name)
#define KVOR_WHEN_WORD(name, word) if (key == #name) return true;
#include "project/when_words.def"
#undef KVOR_WHEN_KEY
#undef KVOR_WHEN_WORD
    return false;
}

bool isWhenWord(const std::string& key, const std::string& value) {
#define KVOR_WHEN_KEY(name)
#define KVOR_WHEN_WORD(name, word) if (key == #name && value == #word) return true;
#include "project/when_words.def"
#undef KVOR_WHEN_KEY
#undef KVOR_WHEN_WORD
    return false;
}

// A cycle among the selected tasks left unordered (`pending` above zero), as
// "a -> b -> a", each task depending on the next, starting at the one first in the file.
std::string describeCycle(const std::vector<BuildTask>& tasks, const std::map<std::string, std::size_t>& index,
                          const std::vector<bool>& selected, const std::vector<int>& pending) {
    auto unordered = [&](std::size_t i) { return selected[i] && pending[i] > 0; };
    std::size_t current = 0;
    while (current < tasks.size() && !unordered(current)) ++current;
    KVOR_ASSERT(current < tasks.size(), "an unordered task");
    // Every unordered task waits for an unordered dependency: following the first one
    // from any of them comes back to a task already passed.
    std::vector<std::size_t> path;
    std::vector<std::size_t> seenAt(tasks.size(), tasks.size());
    while (seenAt[current] == tasks.size()) {
        seenAt[current] = path.size();
        path.push_back(current);
        std::size_t next = tasks.size();
        for (const std::string& dep : tasks[current].deps) {
            const std::size_t d = index.at(dep);
            if (unordered(d)) {
                next = d;
                break;
            }
        }
        KVOR_ASSERT(next < tasks.size(), "an unordered task waits for an unordered dependency");
        current = next;
    }
    std::vector<std::size_t> cycle(path.begin() + static_cast<std::ptrdiff_t>(seenAt[current]), path.end());
    const auto first = std::min_element(cycle.begin(), cycle.end());
    std::rotate(cycle.begin(), first, cycle.end());
    std::string text;
    for (std::size_t i : cycle) text += tasks[i].name + " -> ";
    return text + tasks[cycle.front()].name;
}

}  // namespace

bool evalWhen(const std::string& condition, const Options& options) {
    const WhenCondition when = parseWhen(condition);
    bool holds = false;
    switch (when.form) {
        case WhenCondition::Form::Always: holds = true; break;
        case WhenCondition::Form::Other: holds = false; break;
        case WhenCondition::Form::Compare:
            if (when.key == "target") {
                holds = options.target.find(when.value) != std::string::npos;
            } else if (when.key == "os") {
                holds = when.value == (options.targetOs.empty() ? "linux" : options.targetOs);
            } else if (when.key == "optimization") {
                const char* level = options.optLevel == 0 ? "none" : options.optLevel == 1 ? "debug" : "release";
                holds = when.value == level;
            } else if (when.key == "backend") {
                holds = when.value == options.backend;
            }
            break;
        case WhenCondition::Form::Feature:
            if (when.value == "debug") holds = options.debug;
            if (when.value == "incremental") holds = options.incremental;
            if (when.value == "wasm") holds = options.target.rfind("wasm", 0) == 0;
            break;
    }
    return when.negated ? !holds : holds;
}

std::string unknownWhen(const std::string& condition, const Options& options) {
    const WhenCondition when = parseWhen(condition);
    bool known = false;
    switch (when.form) {
        case WhenCondition::Form::Always: known = true; break;
        case WhenCondition::Form::Other: known = false; break;
        case WhenCondition::Form::Compare:
            if (!isWhenKey(when.key)) break;
            known = (when.key == "os" && !options.targetOs.empty() && when.value == options.targetOs) ||
                    !hasWhenValues(when.key) || isWhenWord(when.key, when.value);
            break;
        case WhenCondition::Form::Feature: known = isWhenWord(when.key, when.value); break;
    }
    return known ? std::string() : condition.substr(condition.find_first_not_of('!'));
}

bool orderTasks(const std::vector<BuildTask>& tasks, const std::string& selection,
                std::vector<std::string>& order, std::string& error) {
    std::map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < tasks.size(); ++i) index[tasks[i].name] = i;

    std::vector<std::vector<std::size_t>> dependents(tasks.size());
    std::vector<int> pending(tasks.size(), 0);
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        for (const std::string& dep : tasks[i].deps) {
            auto found = index.find(dep);
            if (found == index.end()) {
                error = formatMessage("cli_task_depends_missing", {tasks[i].name, dep});
                return false;
            }
            dependents[found->second].push_back(i);
            ++pending[i];
        }
    }

    std::vector<bool> selected(tasks.size(), selection.empty());
    if (!selection.empty()) {
        auto found = index.find(selection);
        if (found == index.end()) {
            error = formatMessage("cli_task_not_found", {selection});
            return false;
        }
        std::deque<std::size_t> walk{found->second};
        selected[found->second] = true;
        while (!walk.empty()) {
            std::size_t current = walk.front();
            walk.pop_front();
            for (const std::string& dep : tasks[current].deps) {
                std::size_t d = index.at(dep);
                if (!selected[d]) {
                    selected[d] = true;
                    walk.push_back(d);
                }
            }
        }
    }

    std::size_t selectedCount = 0;
    std::deque<std::size_t> queue;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (!selected[i]) continue;
        ++selectedCount;
        if (pending[i] == 0) queue.push_back(i);
    }
    order.clear();
    while (!queue.empty()) {
        std::size_t current = queue.front();
        queue.pop_front();
        order.push_back(tasks[current].name);
        for (std::size_t dependent : dependents[current]) {
            if (selected[dependent] && --pending[dependent] == 0) queue.push_back(dependent);
        }
    }
    if (order.size() < selectedCount) {
        error = formatMessage("cli_cyclic_dependencies") + ": " + describeCycle(tasks, index, selected, pending);
        return false;
    }
    return true;
}

bool isSafeTaskName(const std::string& name) {
    if (name.empty() || name[0] == '/') return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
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

std::string projectStampPath(const Project& project) {
    return joinProjectPath(projectBuildDirectory(project), "project.stamp");
}

std::string projectStampDigest(const Project& project, const Options& options,
                               const std::vector<std::string>& builtTaskOpts,
                               const std::vector<std::string>& loadedFiles) {
    Options outputOptions;
    outputOptions.backend = options.backend;
    outputOptions.optLevel = options.optLevel;
    outputOptions.debug = options.debug;
    outputOptions.forceAst = options.forceAst;
    outputOptions.target = options.target;
    outputOptions.gccPath = options.gccPath;
    std::string material = std::string("kvorc ") + kKvorcVersion + "\n" + sha256Hex(project.text) + "\n";
    material += outputOptionsFingerprint(outputOptions);
    material += "os=" + options.targetOs + "\ntask=" + options.task + "\n";
    for (const std::string& opts : builtTaskOpts) material += "opts " + std::to_string(opts.size()) + ":" + opts + "\n";
    for (const std::string& file : loadedFiles) {
        material += "file " + std::to_string(file.size()) + ":" + file + "\n" + sha256Hex(readSourceFile(file)) + "\n";
    }
    return sha256Hex(material);
}

bool writeProjectStamp(const Project& project, const Options& options, const std::vector<std::string>& builtTaskOpts,
                       const std::vector<std::string>& loadedFiles) {
    return writeProjectStamp(project, projectStampDigest(project, options, builtTaskOpts, loadedFiles), loadedFiles);
}

bool writeProjectStamp(const Project& project, const std::string& digest, const std::vector<std::string>& loadedFiles) {
    std::string line = digest;
    for (const std::string& file : loadedFiles) {
        if (file.find_first_of("\t\n") != std::string::npos) return false;
        line += "\t" + file;
    }
    const std::string path = projectStampPath(project);
    const std::string temporary = path + ".tmp";
    createDirectories(projectBuildDirectory(project));
    if (!writeFile(temporary, line + "\n")) return false;
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        removeFile(temporary);
        return false;
    }
    return true;
}

bool projectStampMatches(const Project& project, const Options& options,
                         const std::vector<std::string>& builtTaskOpts) {
    std::optional<Stamp> stamp = readStamp(projectStampPath(project));
    if (!stamp) return false;
    return stamp->digest == projectStampDigest(project, options, builtTaskOpts, stamp->importedFiles);
}

FreshnessCheck checkOutputNewer(const Project& project, const Options& options) {
    FreshnessCheck check;
    const int64_t outputTime = fileMTime(project.output);
    int64_t newest = fileMTime(project.path);
    for (const BuildTask& task : project.tasks) {
        if (!evalWhen(task.when, options)) continue;
        for (const std::string& source : task.sources) {
            const int64_t time = fileMTime(source);
            if (time < 0) {
                check.ok = false;
                check.error = formatMessage("cli_project_source_not_found", {source});
                return check;
            }
            if (time > newest) newest = time;
        }
    }
    check.outputNewer = outputTime >= 0 && outputTime >= newest;
    return check;
}

std::vector<std::string> projectSearchDirsFor(const std::string& sourcePath) {
    std::string dir = dirName(sourcePath);
    for (int depth = 0; depth < 64 && !dir.empty(); ++depth) {
        std::error_code error;
        for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
            const std::filesystem::path& entry = it->path();
            if (entry.extension() == ".kvproj" && it->is_regular_file(error)) return {dir};
        }
        const std::string parent = dirName(dir);
        if (parent == dir || parent == ".") break;
        dir = parent;
    }
    return {};
}

}  // namespace kvor
