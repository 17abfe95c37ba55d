// Helpers for the code generator's tests: compile a Kvor source through the real front
// end, analyser, lowering, simplifier and code generator, then link the assembly with the
// runtime (Microsoft-convention flavour) and run it, capturing output and exit status.
// With `fromSyntaxTree` the program is analysed but not lowered: its HIR table stays
// empty and every function is generated from the syntax tree.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "driver/runtime_sources.h"
#include "middle/analysis.h"
#include "unit/x64/x64_test_support.h"

namespace kvor::x64test {

struct RunResult {
  std::string error;   // compile or build failure; empty when the program ran
  std::string asmText;
  std::string out;
  std::string err;
  int status = -1;
};

// Generates the assembly of a program; "" and `error` set on a compile error.
inline std::string generateAsm(const std::string& source, std::string& error, bool debug = false,
                               bool fromSyntaxTree = false) {
  auto program = std::make_unique<Program>();
  TempDir dir;
  const std::string root = dir / "main.kvor";
  std::ofstream(root, std::ios::binary) << source;
  ImportLoader loader;
  loader.rootFile = root;
  std::unique_ptr<Semantic> sema;
  std::string text;
  testing::internal::CaptureStderr();
  try {
    loader.load(root, *program);
    sema = makeSemantic(*program, "main.kvor");
    if (fromSyntaxTree) {
      sema->analyze();
    } else {
      analyzeProgram(*sema);
      optimizeProgramHir(*sema);
    }
    Codegen cg(sema.get(), "main.kvor", debug);
    text = cg.generate();
  } catch (const CompileError& e) {
    error = e.message;
  } catch (const std::exception& e) {
    error = std::string("internal error: ") + e.what();
  }
  testing::internal::GetCapturedStderr();
  return text;
}

// Calls `check(text, fromSyntaxTree)` with the assembly of `source` from each generator,
// the syntax tree's first, under a trace naming it; a compile error fails the test.
template <class Check>
void forEachGenerator(const std::string& source, Check check) {
  for (bool fromSyntaxTree : {true, false}) {
    SCOPED_TRACE(fromSyntaxTree ? "syntax tree" : "HIR");
    std::string error;
    const std::string text = generateAsm(source, error, false, fromSyntaxTree);
    ASSERT_EQ(error, "");
    check(text, fromSyntaxTree);
  }
}

// The runtime object of the Microsoft-convention flavour: the one kvorc keeps beside the
// runtime's sources, compiled only when a source changed (not once per test process).
inline const std::string& runtimeObject() {
  static const std::string object = [] {
    const std::filesystem::path here(__FILE__);
    const std::string source = (here.parent_path() / "../../../compiler/src/runtime/main.c").lexically_normal();
    return precompileRuntime("gcc", source, RuntimeFlavour::MicrosoftX64);
  }();
  return object;
}

// gold when the system has it: the test programs link faster, and link the same.
inline void addFastLinker(std::vector<std::string>& command) {
  static const bool haveGold = std::filesystem::exists("/usr/bin/ld.gold");
  if (haveGold) command.insert(command.begin() + 1, "-fuse-ld=gold");
}

// One program of a table: its source, expected standard output and exit status.
struct ProgramCase {
  const char* name;
  const char* source;
  const char* out;
  int status = 0;
};

// `linkInputs` are extra objects or linker flags (a C library of the test).
inline RunResult compileAndRun(const std::string& source, const std::vector<std::string>& args = {},
                               bool debug = false, const std::vector<std::string>& linkInputs = {},
                               bool fromSyntaxTree = false) {
  RunResult r;
  r.asmText = generateAsm(source, r.error, debug, fromSyntaxTree);
  if (!r.error.empty()) return r;
  if (runtimeObject().empty()) {
    r.error = "runtime build failed";
    return r;
  }
  TempDir dir;
  std::ofstream(dir / "prog.s", std::ios::binary) << r.asmText;
  const std::string log = dir / "build.txt";
  std::vector<std::string> link{"gcc", "-o", dir / "prog", dir / "prog.s", runtimeObject()};
  link.insert(link.end(), linkInputs.begin(), linkInputs.end());
  for (const char* lib : {"-lz", "-lpthread", "-lm", "-ldl"}) link.push_back(lib);
  addFastLinker(link);
  if (runTool(link, log) != 0) {
    r.error = "link failed: " + readText(log);
    return r;
  }
  // Standard output and error are kept apart.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string outPath = dir / "out.txt";
  const std::string errPath = dir / "err.txt";
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // A program that hangs (a lost wake-up, a lock never released) fails instead.
  std::vector<std::string> argv{"timeout", "60", dir / "prog"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    r.error = "spawn failed";
    return r;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = readText(outPath);
  r.err = readText(errPath);
  return r;
}

// Compiles and runs each case: it must build, print exactly its output and exit with its
// status. The first case that fails to build ends the table.
template <class Cases>
void expectProgramCases(const Cases& cases, bool fromSyntaxTree = false) {
  for (const ProgramCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = compileAndRun(c.source, {}, false, {}, fromSyntaxTree);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status) << r.err;
  }
}

}  // namespace kvor::x64test
