// Helpers for analyser tests: load in-memory sources through the real module loader,
// run the analyser, and capture its first error or its warnings.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "frontend/import_loader.h"
#include "sema/checker.h"
#include "support/temp_dir.h"

namespace kvor::sematest {

// A loaded program and its analyser. The analyser is declared last so it is destroyed
// before the program it refers to.
struct Analysis {
  std::unique_ptr<Program> program;
  std::unique_ptr<Checker> sema;
  std::string error;     // the first error's message; empty on success
  std::string warnings;  // everything written to standard error
};

// Loads `files` (path -> text; the root is "main.kvor") from a fresh temporary directory
// and runs the constructor and, when `analyze` is set, the whole analysis. Messages name
// the root file "main.kvor".
inline Analysis run(const std::map<std::string, std::string>& files, bool analyze = true) {
  Analysis result;
  result.program = std::make_unique<Program>();
  const test::TempDir dir;
  for (const auto& [name, text] : files) dir.write(name, text);
  ImportLoader loader;
  loader.rootFile = dir / "main.kvor";
  testing::internal::CaptureStderr();
  try {
    loader.load(loader.rootFile, *result.program);
    result.sema = std::make_unique<Checker>(*result.program, "main.kvor");
    if (analyze) result.sema->analyze();
  } catch (const CompileError& e) {
    result.error = e.message;
  }
  result.warnings = testing::internal::GetCapturedStderr();
  return result;
}

inline Analysis run(const std::string& source, bool analyze = true) { return run({{"main.kvor", source}}, analyze); }

// The message of the first error without its "main.kvor:<line>: semantic error: " prefix,
// or "" when the analysis succeeded.
inline std::string errorText(const Analysis& a) {
  const std::string marker = "semantic error: ";
  size_t at = a.error.find(marker);
  return at == std::string::npos ? a.error : a.error.substr(at + marker.size());
}

}  // namespace kvor::sematest
