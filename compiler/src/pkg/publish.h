// Publishing: packs a package directory into a registry tree on the local file system
// (<out>/<name>/<version>.tar.gz, .sha256 and the merged index.json).
#pragma once

#include <string>
#include <vector>

#include "pkg/package_archive.h"

namespace kvor {

struct PublishResult {
    bool ok = false;
    std::string error;
    std::string name;
    std::string version;
    std::string tarballPath;
    std::string sha256;
    std::string indexPath;
};

// Never throws. The output must be a local directory (an http(s) URL is refused); the
// name and version must pass the same checks as a fetch (checkPathPart), so nothing
// lands outside it. The index is written last, through a temporary name.
PublishResult publishPackage(const std::string& packageDir, const std::string& outDir);

// Appends the files to pack below `packageDir`/`relDir` ("" for the top), entries in
// byte order of their names, directories recursed in place. Skipped: names starting
// with '.', the directories build, bin, node_modules, target, dist, links to
// directories, and the files package.lock, *.tmp, *.tar.gz, *.sha256.
void listPackageFiles(const std::string& packageDir, const std::string& relDir, std::vector<ArchiveFile>& out);

// The file's SHA-256 as 64 lower-case hex digits; "" when it cannot be read.
std::string sha256File(const std::string& path);

}  // namespace kvor
