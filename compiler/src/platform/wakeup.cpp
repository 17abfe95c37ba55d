// The wake-up signal over an eventfd (see wakeup.h).
#include "platform/wakeup.h"

#include <cerrno>
#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kvor {

// Non-blocking, so that clear() on a signal that was not raised returns at once instead of
// hanging.
Wakeup::Wakeup() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Wakeup::~Wakeup() {
    if (fd_ >= 0) close(fd_);
}

void Wakeup::raise() {
    const uint64_t one = 1;
    // Each raise adds 1 to the eventfd's counter; after two raises it holds 2, and the single read
    // in clear() takes it back to 0.
    if (fd_ >= 0) (void)!write(fd_, &one, sizeof one);
}

void Wakeup::clear() {
    uint64_t value = 0;
    if (fd_ >= 0) (void)!read(fd_, &value, sizeof value);
}

bool Wakeup::raised() const {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

int waitReady(int fd, short events, const Wakeup& wakeup, int timeoutMs) {
    pollfd fds[2] = {{fd, events, 0}, {wakeup.fd(), POLLIN, 0}};
    for (;;) {
        const int n = poll(fds, wakeup.fd() >= 0 ? 2 : 1, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return 1;  // let the caller's read or write report the failure
        if (n == 0) return 0;
        // Tested before reporting `fd`, so a raised wake-up wins even when data is ready as well.
        if (wakeup.fd() >= 0 && (fds[1].revents & POLLIN)) return -1;
        return 1;
    }
}

}  // namespace kvor
