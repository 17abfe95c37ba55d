// The file-system layer of the compiler on Linux: stat-based tests, modification
// times, the running executable's own path, path joining and directory creation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvor {

// The separator of every path the toolchain builds. Input paths may still use '\'.
inline constexpr char pathSep = '/';

// Suffix of executable file names: "" on Linux ("prog", not "prog.exe").
std::string exeSuffix();

// True when `path` names something stat() can see (file, directory, anything).
bool pathExists(const std::string& path);

// True when `path` names an existing directory.
bool isDirectory(const std::string& path);

// True when `path` exists, is not a directory and the process may read it.
// A directory counts as absent.
bool isReadableFile(const std::string& path);

// Modification time in seconds since 1970, or -1 when stat() fails.
int64_t modificationTime(const std::string& path);

// Modification time in nanoseconds since 1970 (as fine as the file system keeps it),
// or -1 when stat() fails.
int64_t modificationTimeNs(const std::string& path);

// Full path of the running executable (from /proc/self/exe); "" when unavailable.
std::string executablePath();

// Directory of the running executable, without a trailing separator; "" when
// unavailable or when the path has no directory part.
std::string executableDir();

// The current working directory; "" when unavailable.
std::string currentDirectory();

// `dir` and `name` joined with exactly one `pathSep`; either side empty gives the other.
std::string joinPath(std::string_view dir, std::string_view name);

// True when `path` is absolute on this platform (starts with '/').
bool isAbsolutePath(std::string_view path);

// Creates `path` and any missing parents (mode 0777 before umask). True when the
// directory exists afterwards.
bool createDirectories(const std::string& path);

// Removes a file; true when it is gone afterwards (a missing file counts as removed).
bool removeFile(const std::string& path);

// Renames `from` to `to`, replacing `to` atomically when it exists.
bool renameFile(const std::string& from, const std::string& to);

}  // namespace kvor
