// A level-triggered wake-up signal for threads blocked in poll(): once raised, its
// descriptor stays readable until cleared, so a thread that polls it together with
// its real descriptor can be told to stop at any moment.
#pragma once

namespace kvor {

class Wakeup {
public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    // The descriptor to poll for POLLIN; -1 when it could not be created.
    int fd() const { return fd_; }
    void raise();
    void clear();
    bool raised() const;

private:
    int fd_ = -1;
};

// Waits until `fd` is ready for `events` (POLLIN or POLLOUT) or `wakeup` is raised.
// `timeoutMs` < 0 waits without limit. 1: `fd` is ready (or has hung up / failed);
// 0: the time ran out; -1: the wake-up was raised.
int waitReady(int fd, short events, const Wakeup& wakeup, int timeoutMs);

}  // namespace kvor
