// Linux implementation of the file-system layer (see fs.h).
#include "platform/fs.h"

#include <cerrno>
#include <cstdio>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kvor {

std::string exeSuffix() { return ""; }

// stat follows symbolic links, so a link whose target is missing counts as absent.
bool pathExists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isReadableFile(const std::string& path) {
    struct stat st;
    // Directories are ruled out first because access() can succeed on them too.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return ::access(path.c_str(), R_OK) == 0;
}

int64_t modificationTime(const std::string& path) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_mtime);
}

int64_t modificationTimeNs(const std::string& path) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return -1;
    // The seconds are widened to 64 bits before the multiplication: 1700000000 s and 5 ns give
    // 1700000000000000005, which still fits.
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + static_cast<int64_t>(st.st_mtim.tv_nsec);
}

std::string executablePath() {
    // The link target may be longer than PATH_MAX in theory; grow until it fits.
    std::vector<char> buf(PATH_MAX);
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return "";
        // readlink cuts a long target silently and writes no NUL. A result that fills the buffer
        // may therefore be incomplete, and only a shorter one is accepted; otherwise the buffer
        // doubles, for four attempts in all.
        if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
    return "";
}

std::string executableDir() {
    std::string exe = executablePath();
    size_t cut = exe.find_last_of('/');
    // "/opt/bin/kvorc" gives "/opt/bin", while "/kvorc", with its only slash at index 0, gives "".
    if (cut == std::string::npos || cut == 0) return "";
    return exe.substr(0, cut);
}

std::string currentDirectory() {
    std::vector<char> buf(PATH_MAX);
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
        // Only ERANGE means that the buffer was too small; a larger one wouldn't help with other
        // errors, such as a current directory that was deleted.
        if (errno != ERANGE) return "";
        buf.resize(buf.size() * 2);
    }
    return "";
}

std::string joinPath(std::string_view dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    if (name.empty()) return std::string(dir);
    std::string out(dir);
    bool dirEnds = out.back() == pathSep;
    bool nameStarts = name.front() == pathSep;
    // When both sides bring a separator one is dropped, and when neither does one is added: "a/"
    // with "/b" and "a" with "b" both give "a/b".
    if (dirEnds && nameStarts) name.remove_prefix(1);
    else if (!dirEnds && !nameStarts) out += pathSep;
    out += name;
    return out;
}

bool isAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

bool createDirectories(const std::string& path) {
    if (path.empty()) return false;
    if (isDirectory(path)) return true;
    // Create each prefix that ends before a separator, then the whole path.
    for (size_t i = 1; i <= path.size(); ++i) {
        // For "/a/b" this makes "/a" at i = 2 and "/a/b" at i = 4. Starting at 1 skips the leading
        // slash, so no empty prefix reaches mkdir.
        if (i < path.size() && path[i] != '/') continue;
        std::string prefix = path.substr(0, i);
        // EEXIST covers parents already present and a directory that another process makes at the
        // same moment. It is also what mkdir reports for a plain file of that name, which is why
        // the result is tested again at the end.
        if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return isDirectory(path);
}

bool removeFile(const std::string& path) {
    if (::unlink(path.c_str()) == 0) return true;
    return errno == ENOENT;
}

// rename doesn't copy, so this gives false when the two paths lie on different file systems.
bool renameFile(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace kvor
