// Child processes of the toolchain: a tool (gcc, wasm-ld) or a built program is
// started from an argument vector, never through a shell, and waited for.
#pragma once

#include <string>
#include <vector>

namespace kvor {

// Status that stands for "the program could not be started" (as a shell reports it).
inline constexpr int kStatusNotStarted = 127;

// The outcome of one child process.
struct ProcessResult {
    bool started = false;  // false: spawning failed, `error` says why
    int status = kStatusNotStarted;  // decoded exit status, see decodeWaitStatus
    std::string error;
};

// Turns a raw wait status into an exit status: the exit code when the child exited,
// 128 + the signal number when a signal ended it. The result is 0 only for a child
// that exited with code 0.
int decodeWaitStatus(int rawWaitStatus);

// Runs argv[0] (looked up on PATH when it holds no '/') with the given arguments,
// inheriting the standard streams and the environment, and waits for it. Pending
// output of this process is flushed first so that the child's lines follow it.
ProcessResult runProcess(const std::vector<std::string>& argv);

// runProcess reduced to its status: kStatusNotStarted when the program could not be
// started, 1 for an empty vector.
int runCommand(const std::vector<std::string>& argv);

// runCommand with `environment` ("NAME=value" words) as the child's whole environment.
int runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& environment);

// The argument vector as one line for messages: words joined by blanks, a word that
// is empty or holds characters a shell would interpret is put in single quotes.
std::string renderCommandLine(const std::vector<std::string>& argv);

// Runs argv[0] (looked up on PATH when it holds no '/') with standard input from
// /dev/null, standard output captured into `out` (replaced; trailing blanks, tabs and
// line breaks removed) and standard error inherited. `extraEnv` holds "NAME=value"
// words that are added to this process's environment for the child only (a name
// already present takes the new value). Returns the decoded exit status, or -1 when
// the program could not be started.
int runCapture(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
               std::string& out);

// runCapture with standard error joined to standard output in `out`, kept whole
// (nothing trimmed), and no extra environment: a tool's complete messages.
int runCaptureAll(const std::vector<std::string>& argv, std::string& out);

// This process's environment with each "NAME=value" of `overrides` in place of every
// entry of that name (so each name occurs once).
std::vector<std::string> environmentWith(const std::vector<std::string>& overrides);

// Pointers to the words, followed by a null pointer: an argv or envp for exec.
std::vector<char*> pointersOf(const std::vector<std::string>& words);

// This process's id.
int currentProcessId();

// True when a process `pid` runs in this pid namespace (one of another user counts).
bool processRunning(int pid);

// The first executable regular file named `name` in the directories of PATH; "" when
// there is none (or PATH is unset).
std::string findOnPath(const std::string& name);

}  // namespace kvor
