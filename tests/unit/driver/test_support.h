// Helpers of the driver tests: scratch directories, environment and working-directory
// changes undone on scope exit, file helpers and the fake gcc.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include <unistd.h>

namespace kvor::test {

// The driver tests call their scratch directory by this name.
using ScratchDir = TempDir;

inline void writeText(const std::string& path, const std::string& text) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent);
    std::ofstream(path, std::ios::binary) << text;
}

inline bool exists(const std::string& path) { return std::filesystem::exists(path); }

// Sets a file's modification time to `secondsAgo` seconds before now.
inline void ageFile(const std::string& path, int secondsAgo) {
    auto t = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(secondsAgo);
    std::filesystem::last_write_time(path, t);
}

// This file's path, made absolute before any test changes the working directory (a
// compiler cache may leave __FILE__ relative to the directory the tests start in).
inline const std::filesystem::path kTestSupportFile = std::filesystem::absolute(__FILE__);

// The fake gcc of tests/tools, located from this file's own path. Its file time is the
// checkout's, so a test whose outcome depends on file times runs it through
// `installFakeGcc` instead.
inline std::string fakeGccPath() {
    return (kTestSupportFile.parent_path().parent_path().parent_path() / "tools" / "fake-gcc").string();
}

// Writes `dir`/gcc, a script that runs the fake gcc, dated `secondsAgo` seconds before
// now; its path. The runtime object counts as stale when the gcc named by path is newer,
// so the tests that compare file times give this file an explicit time.
inline std::string installFakeGcc(const std::string& dir, int secondsAgo = 1000) {
    std::string quoted = "'";
    for (char c : fakeGccPath()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    const std::string path = dir + "/gcc";
    writeText(path, "#!/bin/sh\nexec " + quoted + " \"$@\"\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    ageFile(path, secondsAgo);
    return path;
}

// The argument vectors the fake gcc recorded in `log`, one per run.
inline std::vector<std::vector<std::string>> fakeGccRuns(const std::string& log) {
    std::vector<std::vector<std::string>> runs;
    std::istringstream in(readText(log));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> args;
        size_t start = 0;
        size_t tab;
        while ((tab = line.find('\t', start)) != std::string::npos) {
            args.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        runs.push_back(args);
    }
    return runs;
}

}  // namespace kvor::test
