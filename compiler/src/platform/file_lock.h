// An advisory lock on a file shared by concurrent kvorc processes (flock): one of them
// does a piece of work, the others wait for it and then use its result.
#pragma once

#include <string>

namespace kvor {

class FileLock {
public:
    // Creates `path` when missing and waits until this process holds its exclusive lock.
    // When the file cannot be opened, the lock is not held (`held()` is false) and the
    // caller goes on without it.
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace kvor
