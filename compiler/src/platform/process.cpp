// Child processes through posix_spawnp and waitpid.
#include "platform/process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kvor {

// exit(3) gives 3 and death by SIGKILL (9) gives 128 + 9 = 137, the convention of shells. A
// program that itself exits with 137 can't be told apart from a killed one.
int decodeWaitStatus(int rawWaitStatus) {
    if (WIFEXITED(rawWaitStatus)) return WEXITSTATUS(rawWaitStatus);
    if (WIFSIGNALED(rawWaitStatus)) return 128 + WTERMSIG(rawWaitStatus);
    // Stopped or continued children are not reported by a plain waitpid; treat
    // anything else as a failure rather than as success.
    return 1;
}

namespace {

// Runs the child on this process's own standard streams, since no file actions are passed, and
// blocks until it ends. A program name without a slash is searched for on PATH.
ProcessResult runProcessIn(const std::vector<std::string>& argv, char** envp) {
    ProcessResult result;
    if (argv.empty() || argv[0].empty()) {
        result.status = 1;
        result.error = "empty command";
        return result;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The spawn interface wants non-const pointers. They point into `argv`, which must stay
    // unchanged until the call returns.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // Our buffered output must come before anything the child writes.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);

    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp);
    if (rc != 0) {
        result.error = std::strerror(rc);
        return result;
    }
    result.started = true;
    int raw = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &raw, 0);
    } while (waited < 0 && errno == EINTR);
    // The child did start, so `started` stays true; only its status couldn't be read, which is
    // reported as failure 1.
    if (waited < 0) {
        result.status = 1;
        result.error = std::strerror(errno);
        return result;
    }
    result.status = decodeWaitStatus(raw);
    return result;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv) { return runProcessIn(argv, environ); }

int runCommand(const std::vector<std::string>& argv) {
    return runProcess(argv).status;
}

// `environment` replaces the inherited one entirely; environmentWith builds a list that keeps the
// rest.
int runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    std::vector<char*> envp = pointersOf(environment);
    return runProcessIn(argv, envp.data()).status;
}

// Copies the current environment without the names being overridden, then appends the overrides.
// With A=1 and B=2 set, an override B=3 gives A=1, B=3. Leaving the old entry in would give the
// child two values for one name.
std::vector<std::string> environmentWith(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    // For a word without '=', find gives npos and the whole word is taken as the name.
    auto nameOf = [](const std::string& word) { return word.substr(0, word.find('=')); };
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string word = *e;
        bool replaced = false;
        for (const std::string& x : overrides) replaced = replaced || nameOf(x) == nameOf(word);
        if (!replaced) env.push_back(std::move(word));
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

// The result borrows from `words`: it is valid only while that vector lives unchanged, so a
// temporary must not be passed when the pointers are kept. The closing null pointer is how exec
// finds the end, and an empty list yields just that pointer.
std::vector<char*> pointersOf(const std::vector<std::string>& words) {
    std::vector<char*> ptrs;
    ptrs.reserve(words.size() + 1);
    for (const std::string& w : words) ptrs.push_back(const_cast<char*>(w.c_str()));
    ptrs.push_back(nullptr);
    return ptrs;
}

namespace {

// Runs argv with standard input from /dev/null and standard output (and standard
// error when `joinStderr`) read into `out`; the decoded status, -1 when not started.
int captureOutput(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                  bool joinStderr, std::string& out) {
    // Cleared before the first return, so a failed start leaves no text from an earlier run.
    out.clear();
    if (argv.empty() || argv[0].empty()) return -1;
    // Kept in a named variable because `envp` points into its strings until the spawn.
    const std::vector<std::string> env = environmentWith(extraEnv);
    std::vector<char*> args = pointersOf(argv);
    std::vector<char*> envp = pointersOf(env);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // A child that reads standard input gets end of file at once instead of waiting on this
    // process's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // Both streams share one pipe, so their text lands in `out` in the order it was written.
    if (joinStderr) posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    // The child gets the default SIGPIPE action even when this process ignores it.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    // Buffered text of this process goes out first, so it appears before anything the child writes
    // to a stream it still shares.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent's copy of the write end must go before the read loop, or read would never return
    // 0.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    char buf[4096];
    // The output is drained before waitpid. Waiting first could hang both sides: a child that
    // fills the pipe blocks in write until someone reads. The loop ends when the last holder of
    // the write end closes it, so a grandchild that inherited it prolongs the read.
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0) out.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR) break;
    }
    close(fds[0]);
    int raw = 0;
    pid_t waited;
    do {
        waited = waitpid(pid, &raw, 0);
    } while (waited < 0 && errno == EINTR);
    return waited < 0 ? -1 : decodeWaitStatus(raw);
}

}  // namespace

int runCapture(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
               std::string& out) {
    const int status = captureOutput(argv, extraEnv, false, out);
    // Trims only the end, whatever the status, so a one-line answer can be used directly as a
    // value.
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t' || out.back() == '\r' || out.back() == '\n'))
        out.pop_back();
    return status;
}

// Unlike runCapture, leaves trailing white space in place.
int runCaptureAll(const std::vector<std::string>& argv, std::string& out) {
    return captureOutput(argv, {}, true, out);
}

namespace {

bool needsQuoting(const std::string& word) {
    if (word.empty()) return true;
    // Read as unsigned so that the bytes of UTF-8 letters compare as 0x80 and above and stay
    // unquoted.
    for (unsigned char c : word) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     std::strchr("-_./=+,:@%", c) != nullptr || c >= 0x80;
        if (!plain) return true;
    }
    return false;
}

}  // namespace

// Words with characters outside the plain set are put in single quotes, where a POSIX shell
// expands nothing. An empty word becomes '' so that it still counts as an argument.
std::string renderCommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) line += ' ';
        const std::string& word = argv[i];
        if (!needsQuoting(word)) {
            line += word;
            continue;
        }
        line += '\'';
        for (char c : word) {
            // A single quote can't stand inside single quotes, so the quoting is closed, an
            // escaped quote added and the quoting reopened: it's becomes 'it'\''s'.
            if (c == '\'') line += "'\\''";
            else line += c;
        }
        line += '\'';
    }
    return line;
}

int currentProcessId() { return static_cast<int>(::getpid()); }

bool processRunning(int pid) {
    // kill takes 0 and negative numbers as process groups, so they would answer a different
    // question.
    if (pid <= 0) return false;
    // Signal 0 delivers nothing and only tests that the process exists. EPERM means it exists but
    // belongs to another user. A child that ended but wasn't collected still counts as running.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string findOnPath(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return "";
    const char* path = std::getenv("PATH");
    if (path == nullptr) return "";
    std::string dirs = path;
    size_t start = 0;
    // The `<=` lets a trailing colon yield its empty last entry: "/bin:" has size 5, and the
    // second pass starts at 5 and gives "". An empty PATH likewise gives one entry.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (dir.empty()) dir = ".";  // an empty PATH entry means the current directory
        std::string candidate = dir + "/" + name;
        struct stat st {};
        // Directories usually carry the execute bit as well, so access alone would accept one of
        // that name; the regular-file test excludes it.
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

}  // namespace kvor
