// Helpers for the runtime tests: running code in a forked child and reading its
// exit status and output, and checks usable inside such a child.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "runtime.h"

struct ChildResult {
  int exitCode = -1;  // exit status, or -1 when killed by a signal
  int signal = 0;     // terminating signal, 0 when it exited
  std::string out;
  std::string err;
};

// Runs fn in a forked child with standard output and error captured; the child
// exits with 0 when fn returns.
inline ChildResult runInChild(const std::function<void()>& fn) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    close(out[1]);
    close(err[1]);
    fn();
    fflush(stdout);
    fflush(stderr);
    _exit(0);
  }
  close(out[1]);
  close(err[1]);
  ChildResult r;
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (auto& f : fds) {
      if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(f.fd, buf, sizeof buf);
      if (n <= 0) {
        close(f.fd);
        f.fd = -1;
        open--;
        continue;
      }
      (f.fd == out[0] ? r.out : r.err).append(buf, static_cast<size_t>(n));
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

// What fn writes to standard error, which goes to a temporary file meanwhile (for a
// test running in a fresh process, whose output the parent does not capture).
inline std::string captureStderr(const std::function<void()>& fn) {
  FILE* file = tmpfile();
  if (!file) return {};
  fflush(stderr);
  int saved = dup(2);
  dup2(fileno(file), 2);
  fn();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text;
  rewind(file);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, n);
  fclose(file);
  return text;
}

// A check inside a child process (where gtest assertions do not reach the
// parent): prints the failed condition and exits with 99.
#define CHILD_CHECK(cond)                                                             \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);        \
      fflush(stderr);                                                                 \
      _exit(99);                                                                      \
    }                                                                                 \
  } while (0)

// Runs `body` in a freshly started copy of the test binary (gtest's threadsafe
// death-test style re-executes the test), so the runtime's process-wide state
// and the environment answers it caches start unread. The body ends with
// exit(0) on success; CHILD_CHECK failures show in the test's output.
#define RUN_IN_FRESH_PROCESS(...)                                              \
  do {                                                                         \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                            \
    auto rtFreshBody = [&]() { __VA_ARGS__; };                                 \
    EXPECT_EXIT({ rtFreshBody(); exit(0); }, ::testing::ExitedWithCode(0), "");  \
  } while (0)
