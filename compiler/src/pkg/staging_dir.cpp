// Staging directories of the package cache and the sweep of abandoned ones (see staging_dir.h).
#include "pkg/staging_dir.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "pkg/package_cache.h"
#include "platform/file_lock.h"
#include "platform/process.h"

namespace kvor {

namespace {

constexpr std::string_view kPrefix = ".staging.";

// The owner's pid in a staging directory's name (".staging.<pid>.XXXXXX"); 0 when the
// name has none.
int ownerOf(const std::string& name) {
    if (!name.starts_with(kPrefix)) return 0;
    const size_t start = kPrefix.size();
    const size_t dot = name.find('.', start);
    if (dot == std::string::npos || dot == start || dot - start > 9 || dot + 1 == name.size()) return 0;
    for (size_t i = start; i < dot; ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
    }
    return std::atoi(name.substr(start, dot - start).c_str());
}

}  // namespace

StagingDir::~StagingDir() {
    if (!path_.empty()) removeTree(path_);
    lock_.reset();
}

bool StagingDir::create(const std::string& cacheDir) {
    // The pid guards the moment between making the directory and locking it.
    const std::string made = makeTempDir(cacheDir + "/" + std::string(kPrefix) + std::to_string(currentProcessId()));
    if (made.empty()) return false;
    auto lock = std::make_unique<DirectoryLock>(made);
    if (!lock->held()) {
        removeTree(made);
        return false;
    }
    path_ = made;
    lock_ = std::move(lock);
    return true;
}

void removeAbandonedStaging(const std::string& cacheDir) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(cacheDir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const int owner = ownerOf(name);
        if (owner == 0 || processRunning(owner)) continue;
        const std::string path = cacheDir + "/" + name;
        // Held while the tree goes, so that two sweeps never race on one directory.
        DirectoryLock lock(path);
        if (lock.held()) removeTree(path);
    }
}

}  // namespace kvor
