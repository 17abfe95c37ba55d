// Test fixtures: a private temporary directory removed at the end of the test,
// and a scoped change of the current directory.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace kvor::test {

// Owns one uniquely named directory for its lifetime and deletes it with all its contents on
// destruction.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvor-test-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer and the
        // final name is read back from it.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would delete the same directory a second time, while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Writes `content` to `name` (relative to the directory), creating parents.
    std::string write(const std::string& name, const std::string& content) const {
        std::filesystem::path p = std::filesystem::path(path_) / name;
        std::filesystem::create_directories(p.parent_path());
        // Binary mode keeps line endings and other bytes exactly as given. The stream closes on
        // return, so the caller can read the file at once.
        std::ofstream out(p, std::ios::binary);
        out << content;
        return p.string();
    }

    std::string mkdir(const std::string& name) const {
        std::filesystem::path p = std::filesystem::path(path_) / name;
        std::filesystem::create_directories(p);
        return p.string();
    }

private:
    std::string path_;
};

// The current directory belongs to the whole process, so guards must be nested and other threads
// are affected too.
class ScopedCwd {
public:
    // The old directory is saved before the change so that the destructor can go back to it.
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

}  // namespace kvor::test
