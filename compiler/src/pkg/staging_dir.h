// Staging directories of the package cache: where one process unpacks and clones before
// anything is moved into place, and the sweep that removes those a dead process left.
//
// A staging directory is `<cache>/.staging.<pid>.XXXXXX`, and its owner holds an
// advisory lock (flock) on the directory itself for as long as it lives. The kernel lets
// the lock go when the owner dies, however it dies, so a directory whose lock is free and
// whose pid names no running process belongs to nobody; a live owner's directory (its
// pid runs, or its lock is held, as by a process of another pid namespace sharing the
// cache) is never touched.
#pragma once

#include <memory>
#include <string>

#include "platform/file_lock.h"

namespace kvor {

class StagingDir {
public:
    StagingDir() = default;
    // Removes the directory with everything still in it, then lets the lock go.
    ~StagingDir();
    StagingDir(const StagingDir&) = delete;
    StagingDir& operator=(const StagingDir&) = delete;

    // Makes and locks a new staging directory in `cacheDir`; false when it cannot be
    // made (the object stays empty).
    bool create(const std::string& cacheDir);

    // The directory; "" before a successful create.
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::unique_ptr<DirectoryLock> lock_;
};

// Removes every staging directory of `cacheDir` whose owner is gone (see above). A name
// without a pid is left alone. Errors are ignored.
void removeAbandonedStaging(const std::string& cacheDir);

}  // namespace kvor
