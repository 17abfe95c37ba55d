// Lockfile reading and writing (see lockfile.h).
#include "pkg/lockfile.h"

#include <algorithm>
#include <exception>

#include "foundation/files.h"
#include "foundation/json.h"
#include "pkg/package_cache.h"

namespace kvor {

// Turns lock entries into the JSON text of package.lock and reads that text back. The writer sorts
// a copy by name with a stable sort, so the order of the caller's entries changes nothing unless
// names repeat. It compares the finished text with the file on disk and hands only a different
// text to writeFileAtomically. The reader treats a missing, unparsable or wrongly shaped file as
// an empty lock, so its callers cannot tell these cases from a lock without entries.
bool writeLockfile(const std::string& dir, const std::vector<LockEntry>& entries) {
    std::vector<LockEntry> sorted = entries;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const LockEntry& a, const LockEntry& b) { return a.name < b.name; });
    JsonValue root = JsonValue::object();
    root["lockfileVersion"] = JsonValue(1);
    JsonValue packages = JsonValue::array();
    for (const LockEntry& e : sorted) {
        JsonValue item = JsonValue::object();
        item["name"] = JsonValue(e.name);
        item["version"] = JsonValue(e.version);
        item["url"] = JsonValue(e.url);
        item["sha256"] = JsonValue(e.sha256);
        item["mtime"] = JsonValue(e.mtime);
        packages.push_back(item);
    }
    root["packages"] = std::move(packages);
    const std::string path = dir + "/package.lock";
    const std::string text = root.dump();
    // An unchanged lock is left alone (content and time stamp).
    if (fileExists(path)) {
        try {
            // A read that throws ends in the empty handler below, and the lock is then written as
            // if it had not existed.
            if (readSourceFile(path) == text) return true;
        } catch (const std::exception&) {
        }
    }
    return writeFileAtomically(path, text);
}

std::vector<LockEntry> readLockfile(const std::string& dir) {
    std::vector<LockEntry> entries;
    const std::string path = dir + "/package.lock";
    if (!fileExists(path)) return entries;
    JsonValue root;
    try {
        root = parseJson(readSourceFile(path));
    } catch (const std::exception&) {
        return entries;
    }
    const JsonValue& packages = root.get("packages");
    if (!root.isObject() || !packages.isArray()) return entries;
    for (const JsonValue& item : packages.items) {
        LockEntry e;
        e.name = item.get("name").asString();
        // Entries are looked up by name, so one without a name is dropped while the rest of the
        // file still counts.
        if (e.name.empty()) continue;
        e.version = item.get("version").asString();
        e.url = item.get("url").asString();
        e.sha256 = item.get("sha256").asString();
        e.mtime = item.get("mtime").asInt(0);
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace kvor
