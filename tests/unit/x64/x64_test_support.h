// Helpers for the x64 back-end tests: analyse in-memory sources through the real module
// loader and analyser, build hand-made semantic models, split emitted text into lines,
// and assemble (and link) text with gcc.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/compile_error.h"
#include "frontend/import_loader.h"
#include "sema/semantic.h"
#include "support/temp_dir.h"
#include "x64/codegen.h"

extern char** environ;

namespace kvor::x64test {

// A loaded program and its analyser (declared last, so destroyed first).
struct Analysis {
  std::unique_ptr<Program> program;
  std::unique_ptr<Semantic> sema;
  std::string error;
};

using kvor::test::readText;
using kvor::test::TempDir;

inline Analysis analyze(const std::string& source) {
  Analysis result;
  result.program = std::make_unique<Program>();
  TempDir dir;
  const std::string root = dir / "main.kvor";
  std::ofstream(root, std::ios::binary) << source;
  ImportLoader loader;
  loader.rootFile = root;
  testing::internal::CaptureStderr();
  try {
    loader.load(root, *result.program);
    result.sema = makeSemantic(*result.program, "main.kvor");
    result.sema->analyze();
  } catch (const CompileError& e) {
    result.error = e.message;
  }
  testing::internal::GetCapturedStderr();
  return result;
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Runs a program from an argument vector; its standard output and error go to `log`.
inline int runTool(const std::vector<std::string>& argv, const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Assembles the text with gcc, treating assembler warnings as errors. Returns "" on
// success, else the tool's output.
inline std::string assemble(const std::string& text) {
  TempDir dir;
  const std::string src = dir / "prog.s";
  std::ofstream(src, std::ios::binary) << text;
  const std::string log = dir / "log.txt";
  const int rc = runTool({"gcc", "-c", "-Wa,--fatal-warnings", src, "-o", dir / "prog.o"}, log);
  const std::string out = readText(log);
  if (rc != 0) return "gcc failed (" + std::to_string(rc) + "): " + out;
  return out;
}

}  // namespace kvor::x64test

namespace kvor::x64test {

// Compiles a C driver together with assembly text, runs it and returns its standard
// output (and error); `status` receives the exit status, -1 when the build failed.
inline std::string buildAndRun(const std::string& cSource, const std::string& asmText, int* status) {
  TempDir dir;
  std::ofstream(dir / "driver.c", std::ios::binary) << cSource;
  std::ofstream(dir / "code.s", std::ios::binary) << asmText;
  const std::string log = dir / "build.txt";
  const int rc = runTool({"gcc", "-Wall", "-Wa,--fatal-warnings", dir / "driver.c", dir / "code.s", "-o",
                          dir / "prog", "-lm"},
                         log);
  if (rc != 0) {
    *status = -1;
    return readText(log);
  }
  const std::string out = dir / "out.txt";
  *status = runTool({dir / "prog"}, out);
  return readText(out);
}

// A code generator over an empty analysed program, for primitives that need no model.
struct EmptyProgram {
  Analysis analysis = analyze("void Main() { }\n");
  Codegen cg{analysis.sema.get(), "main.kvor", false};
};

}  // namespace kvor::x64test
