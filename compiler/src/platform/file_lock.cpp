// FileLock and DirectoryLock through flock(2); the kernel drops a lock when its process dies.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace kvor {

FileLock::FileLock(const std::string& path, const std::function<void()>& beforeWaiting) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) return;
    // The non-blocking try exists only to learn whether someone else holds the lock, so it is
    // skipped when there is no callback. An error other than EWOULDBLOCK goes on to the blocking
    // call without running the callback.
    if (beforeWaiting) {
        int status;
        while ((status = ::flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (status == 0) return;
        if (errno == EWOULDBLOCK) beforeWaiting();
    }
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        ::close(fd_);
        // -1 is what makes held() false, and it keeps the destructor from closing the descriptor
        // again.
        fd_ = -1;
        return;
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

DirectoryLock::DirectoryLock(const std::string& dir) {
    // flock needs no write access, so a read-only descriptor is enough to lock a directory
    // exclusively.
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) return;
    int status;
    while ((status = ::flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    // A lock held elsewhere and any other flock error end alike: the descriptor is closed and
    // held() is false.
    if (status != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

DirectoryLock::~DirectoryLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace kvor
