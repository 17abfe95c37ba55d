// Advisory locks (flock) shared by concurrent kvorc processes: on a file, where one of
// them does a piece of work and the others wait for it and then use its result; on a
// directory, which marks it as in use by its holder.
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

// The exclusive lock of a directory itself (no file in it), tried once without waiting:
// held() when this process now holds it. A link, a missing directory and a lock that
// someone else holds are not held. Released when the object goes or the process dies.
class DirectoryLock {
public:
    explicit DirectoryLock(const std::string& dir);
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace kvor
