// A child program run under supervision: started from an argument vector and an
// explicit environment with its three standard streams on pipes, watched through a
// pidfd by any number of threads, reaped in exactly one place.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace kvor {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();  // ends (SIGKILL) and reaps a child still running, closes every descriptor
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (a path) with `environment` as its whole environment, standard
    // input, output and error on fresh pipes and SIGPIPE back at its default action.
    // False with `error` set when a pipe, the pidfd or the spawn failed (then nothing runs).
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               std::string& error);

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Readable once the child has ended (it need not be reaped yet).
    int pidfd() const { return pidfd_; }

    // The parent's ends; -1 after they were taken or closed. The caller that takes one
    // owns and closes it.
    int takeStdin();
    int takeStdout();
    int takeStderr();

    // True when the child ends within `timeoutMs` (or already has).
    bool waitExit(int timeoutMs) const;
    // Sends SIGKILL unless the child was reaped.
    void kill();
    // Sends `signalNumber` through the pidfd; false when it could not be sent (the
    // child was reaped, or it has ended and is gone).
    bool signal(int signalNumber) const;
    // The decoded exit status (see process.h) of a child that has ended, read without
    // collecting it; -1 while it runs or when there is no child.
    int endedStatus() const;
    // Waits for the child and collects it; its decoded exit status (see process.h).
    // -1 when there is no child. Called by one thread only, once.
    int reap();

private:
    void closeAll();

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    int stderr_ = -1;
};

}  // namespace kvor
