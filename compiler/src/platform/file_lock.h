// An advisory lock on a file shared by concurrent kvorc processes (flock): one of them
// does a piece of work, the others wait for it and then use its result.
#pragma once

#include <functional>
#include <string>

namespace kvor {

class FileLock {
public:
    // Creates `path` when missing and waits until this process holds its exclusive lock;
    // `beforeWaiting`, when given, runs once if another process holds it first. When the
    // file cannot be opened, the lock is not held (`held()` is false) and the caller goes
    // on without it. The kernel drops the lock of a process that dies: it never goes stale.
    explicit FileLock(const std::string& path, const std::function<void()>& beforeWaiting = {});
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace kvor
