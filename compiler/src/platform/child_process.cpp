// Supervised children through posix_spawn, pipes and a pidfd (see child_process.h).
#include "platform/child_process.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process.h"

namespace kvor {

namespace {

// The pidfd calls by number: glibc 2.36 declares them without C linkage for C++.
int openPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
// A pidfd names the child itself, so a signal can't reach an unrelated process that was later
// given the same pid.
int signalPidfd(int pidfd, int signal) { return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0)); }

// Leaves the caller's variable at -1, so closing the same descriptor twice is harmless; the
// cleanup paths below overlap and depend on that.
void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        // The kill must come first: reap() blocks in waitpid until the child has ended.
        kill();
        reap();
    }
    closeAll();
}

void ChildProcess::closeAll() {
    closeFd(pidfd_);
    closeFd(stdin_);
    closeFd(stdout_);
    closeFd(stderr_);
}

bool ChildProcess::start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                         std::string& error) {
    if (argv.empty() || argv[0].empty()) {
        error = "comando vazio";
        return false;
    }
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    auto closePipes = [&] {
        for (int* p : {in, out, err}) {
            closeFd(p[0]);
            closeFd(p[1]);
        }
    };
    // Evaluation stops at the first failing pipe2, and the pairs not yet made stay at -1, so
    // closePipes closes just what was opened. Close-on-exec keeps the parent's ends out of this
    // child and of others spawned meanwhile; a stray copy of a write end would hold back end of
    // file.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        closePipes();
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // dup2 clears close-on-exec on its target, so descriptors 0, 1 and 2 survive exec while the
    // original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // An ignored SIGPIPE would survive exec; the child gets the default action back.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> args = pointersOf(argv);
    std::vector<char*> envp = pointersOf(environment);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The child's ends must be closed here: while the parent holds a write end of the output
    // pipes, its reads never see end of file, even after the child has ended.
    closeFd(in[0]);
    closeFd(out[1]);
    closeFd(err[1]);
    // posix_spawn returns the error number instead of setting errno. The ends closed just above
    // are already -1, so closePipes touches only the parent's three.
    if (rc != 0) {
        error = std::strerror(rc);
        closePipes();
        return false;
    }
    pid_ = pid;
    pidfd_ = openPidfd(pid);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
    if (pidfd_ < 0) {
        error = std::string("pidfd_open: ") + std::strerror(errno);
        kill();
        reap();
        closeAll();
        return false;
    }
    return true;
}

// The exchange leaves -1 behind, so closeAll() can't close a descriptor that now belongs to the
// caller.
int ChildProcess::takeStdin() { return std::exchange(stdin_, -1); }
int ChildProcess::takeStdout() { return std::exchange(stdout_, -1); }
int ChildProcess::takeStderr() { return std::exchange(stderr_, -1); }

bool ChildProcess::waitExit(int timeoutMs) const {
    if (pid_ <= 0) return true;
    pollfd p{pidfd_, POLLIN, 0};
    for (;;) {
        const int n = poll(&p, 1, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        // Polling doesn't collect the child, so reap() still finds its status. A result of 0 is
        // the timeout and gives false.
        return n == 1;
    }
}

void ChildProcess::kill() { signal(SIGKILL); }

bool ChildProcess::signal(int signalNumber) const {
    return pid_ > 0 && pidfd_ >= 0 && signalPidfd(pidfd_, signalNumber) == 0;
}

int ChildProcess::endedStatus() const {
    if (pid_ <= 0) return -1;
    siginfo_t info;
    // With WNOHANG, waitid also returns 0 while the child is still running; a zeroed si_pid is
    // what tells that case apart.
    std::memset(&info, 0, sizeof info);
    int n;
    do {
        // WNOWAIT leaves the child waitable, so a later reap() gets the same status.
        n = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 || info.si_pid == 0) return -1;
    // Matches decodeWaitStatus: exit(3) gives 3, death by SIGKILL (9) gives 128 + 9 = 137.
    return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
}

int ChildProcess::reap() {
    if (pid_ <= 0) return -1;
    int raw = 0;
    pid_t waited;
    do {
        waited = waitpid(pid_, &raw, 0);
    } while (waited < 0 && errno == EINTR);
    // Once collected, the pid may be reused by the kernel, so it is forgotten here; later calls to
    // signal(), waitExit() and reap() then return early.
    pid_ = -1;
    closeFd(pidfd_);
    return waited < 0 ? -1 : decodeWaitStatus(raw);
}

}  // namespace kvor
