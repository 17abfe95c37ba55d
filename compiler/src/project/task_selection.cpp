// Task conditions, the build order and the selection of one build's tasks.
#include "project/task_selection.h"

#include <algorithm>
#include <deque>
#include <map>

#include "foundation/check.h"
#include "foundation/messages.h"

namespace kvor {

namespace {

// A task condition taken apart: `!`s, then `key == value` or feature(value).
struct WhenCondition {
    // Always is what remains when nothing follows the `!`s; Other is text that fits neither the
    // comparison nor the feature shape.
    enum class Form { Always, Compare, Feature, Other };
    Form form = Form::Always;
    bool negated = false;
    std::string key;    // Compare: the key; Feature: "feature"
    std::string value;  // Compare: the value, one pair of quotes removed; Feature: the name
};

// Never reports an error: text of an unexpected shape comes back as Other, and evalWhen and
// unknownWhen each decide what that means.
WhenCondition parseWhen(const std::string& condition) {
    WhenCondition when;
    std::size_t start = 0;
    // Each `!` flips the flag, so `!!os == linux` parses like `os == linux`.
    while (start < condition.size() && condition[start] == '!') {
        when.negated = !when.negated;
        ++start;
    }
    const std::string text = condition.substr(start);
    // A condition made only of `!`s stays Always with its negation kept: an empty condition holds,
    // a lone `!` does not.
    if (text.empty()) return when;
    // The comparison is tried before the feature form, so any text containing `==` is a Compare,
    // even one that begins with `feature(`.
    const std::size_t eq = text.find("==");
    if (eq != std::string::npos) {
        when.form = WhenCondition::Form::Compare;
        std::string key = text.substr(0, eq);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        // A key of nothing but blanks has no first character to keep, so the whole of it is erased
        // instead of passing npos as a count.
        key.erase(0, key.find_first_not_of(' ') == std::string::npos ? key.size() : key.find_first_not_of(' '));
        std::string value = text.substr(eq + 2);
        const std::size_t first = value.find_first_not_of(" \t");
        value.erase(0, first == std::string::npos ? value.size() : first);
        // The size test keeps a lone quote, which is both front and back, from being taken for a
        // pair.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        when.key = std::move(key);
        when.value = std::move(value);
        return when;
    }
    const std::string prefix = "feature(";
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The text is not empty here, so back() is valid.
    if (text.rfind(prefix, 0) != 0 || text.back() != ')') {
        when.form = WhenCondition::Form::Other;
        return when;
    }
    when.form = WhenCondition::Form::Feature;
    when.key = "feature";
    // For `feature(debug)`, 14 characters less the 8 of the prefix and the closing parenthesis
    // leave 5: `debug`.
    when.value = text.substr(prefix.size(), text.size() - prefix.size() - 1);
    return when;
}

// The word list is included once per lookup function, each time with the two macros defined for
// that question: here key entries become comparisons and word entries expand to nothing. Both
// macros are undefined afterwards so that the next function can define them again.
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

// The pair is tested together, so a word listed under one key is not accepted under another.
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
    // Position of each task in `path`; tasks.size() marks a task not passed yet.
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
    // The walk may enter the cycle from outside, so the tasks before the repeated one are dropped:
    // with a -> b -> c -> b the path is a, b, c, the repeat is at position 1, and b, c remain.
    std::vector<std::size_t> cycle(path.begin() + static_cast<std::ptrdiff_t>(seenAt[current]), path.end());
    // The smallest index is the task earliest in the file. Rotating keeps each task followed by
    // its dependency, which sorting would not.
    const auto first = std::min_element(cycle.begin(), cycle.end());
    std::rotate(cycle.begin(), first, cycle.end());
    std::string text;
    for (std::size_t i : cycle) text += tasks[i].name + " -> ";
    return text + tasks[cycle.front()].name;
}

}  // namespace

// Negation is applied last, to whatever the form gave. An unknown key, feature or form leaves
// `holds` false, so the same text behind a single `!` holds.
bool evalWhen(const std::string& condition, const Options& options) {
    const WhenCondition when = parseWhen(condition);
    bool holds = false;
    switch (when.form) {
        case WhenCondition::Form::Always: holds = true; break;
        case WhenCondition::Form::Other: holds = false; break;
        case WhenCondition::Form::Compare:
            if (when.key == "target") {
                // A substring match, unlike the other keys: any part of the target name is enough,
                // and an empty value matches every target.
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
            // Leaves `known` false, so the condition is reported.
            if (!isWhenKey(when.key)) break;
            // A key without listed values accepts any value; a key with them needs a listed word,
            // except that the os given on the command line is known even when it is not listed.
            known = (when.key == "os" && !options.targetOs.empty() && when.value == options.targetOs) ||
                    !hasWhenValues(when.key) || isWhenWord(when.key, when.value);
            break;
        case WhenCondition::Form::Feature: known = isWhenWord(when.key, when.value); break;
    }
    // An unknown condition has text after its `!`s, since one without any is Always and known, so
    // the search finds a position.
    return known ? std::string() : condition.substr(condition.find_first_not_of('!'));
}

// Counts each task's unfinished dependencies and releases a task when its count reaches zero. A
// task that is never released lies on a cycle or depends on one.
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
                // Checked for every task before the selection is applied, so a missing dependency
                // fails the build even in a task that was not asked for.
                error = formatMessage("cli_task_depends_missing", {tasks[i].name, dep});
                return false;
            }
            dependents[found->second].push_back(i);
            // A dependency listed twice is counted twice here and also entered twice in
            // `dependents`, so the count still comes down to zero.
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
        // Marked when queued, not when visited: each task enters the walk once, and a cycle cannot
        // keep it going.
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
        // The count includes every dependency, which is right for a partial selection too, because
        // the walk above selected all dependencies of each selected task.
        if (pending[i] == 0) queue.push_back(i);
    }
    order.clear();
    while (!queue.empty()) {
        std::size_t current = queue.front();
        queue.pop_front();
        order.push_back(tasks[current].name);
        for (std::size_t dependent : dependents[current]) {
            // A dependent outside the selection may be listed here; it is neither counted down nor
            // queued.
            if (selected[dependent] && --pending[dependent] == 0) queue.push_back(dependent);
        }
    }
    if (order.size() < selectedCount) {
        error = formatMessage("cli_cyclic_dependencies") + ": " + describeCycle(tasks, index, selected, pending);
        return false;
    }
    return true;
}

bool selectTasks(const Project& project, const Options& options, TaskSelection& selection, std::string& error) {
    // Clears the results of an earlier call, since the lists below are only appended to.
    selection = TaskSelection{};
    for (const BuildTask& task : project.tasks) {
        // Pushed for each task, selected or not, so that the position matches the task's index in
        // the project.
        selection.conditionHolds.push_back(evalWhen(task.when, options));
        std::string unknown = unknownWhen(task.when, options);
        if (!unknown.empty()) selection.unknownConditions.push_back({task.name, std::move(unknown)});
    }
    // The conditions are already recorded at this point; on failure `builtOpts` stays empty.
    if (!orderTasks(project.tasks, options.task, selection.order, error)) return false;
    // Walks the build order, so the opts are listed in that order and not in file order; the inner
    // search recovers the file index that `conditionHolds` needs.
    for (const std::string& name : selection.order) {
        for (std::size_t i = 0; i < project.tasks.size(); ++i) {
            const BuildTask& task = project.tasks[i];
            if (task.name == name && selection.conditionHolds[i]) selection.builtOpts.push_back(task.opts);
        }
    }
    return true;
}

}  // namespace kvor
