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
#include <unistd.h>

namespace kvor::test {

// A fresh directory removed with everything in it at scope exit.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/kvor_driver_XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        path_ = mkdtemp(buf.data());
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sets (or with nullopt unsets) an environment variable until scope exit.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        if (value) setenv(name_.c_str(), value->c_str(), 1);
        else unsetenv(name_.c_str());
    }
    ~ScopedEnv() {
        if (old_) setenv(name_.c_str(), old_->c_str(), 1);
        else unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Changes the working directory until scope exit.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedCwd() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
    }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    std::filesystem::path old_;
};

inline void writeText(const std::string& path, const std::string& text) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent);
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline bool exists(const std::string& path) { return std::filesystem::exists(path); }

// Sets a file's modification time to `secondsAgo` seconds before now.
inline void ageFile(const std::string& path, int secondsAgo) {
    auto t = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(secondsAgo);
    std::filesystem::last_write_time(path, t);
}

// The fake gcc of tests/tools, located from this file's own path.
inline std::string fakeGccPath() {
    std::filesystem::path here = __FILE__;
    return (here.parent_path().parent_path().parent_path() / "tools" / "fake-gcc").string();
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
