// The lockfile "package.lock": one compact JSON object pinning every dependency of a
// package directory (name, version, source URL, digest, time recorded).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvor {

struct LockEntry {
    std::string name;
    std::string version;
    std::string url;     // registry: archive URL; git: the requirement; path: "path:" + dir
    std::string sha256;  // registry: archive digest; git: full commit id
    int64_t mtime = 0;   // seconds since 1970-01-01 UTC
};

// Writes `dir`/package.lock (entries sorted by name) through a temporary file and a
// rename. True when it was written whole.
bool writeLockfile(const std::string& dir, const std::vector<LockEntry>& entries);

// The entries of `dir`/package.lock in file order; empty when the file is missing or
// is no valid lockfile. Never throws.
std::vector<LockEntry> readLockfile(const std::string& dir);

}  // namespace kvor
