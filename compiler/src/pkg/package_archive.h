// Package archives: gzip-compressed POSIX ustar streams holding regular files only.
// The writer serves publishing, the reader the registry client.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pkg/package_cache.h"

namespace kvor {

struct ArchiveFile {
    std::string diskPath;     // the file to read
    std::string archivePath;  // the path stored, '/' between components
};

// Packs `files` in order into a gzip'd ustar archive at `archivePath` (written to a
// temporary name and renamed). Refuses, with a "kvor: tar: " line on standard error,
// a file that cannot be read, a path that does not fit the name and prefix fields
// and a file of 8 GiB or more. False on any failure; nothing is left at `archivePath`
// then.
bool buildPackageArchive(const std::vector<ArchiveFile>& files, const std::string& archivePath);

// Unpacks the archive at `archivePath` below `targetDir` (created). Regular files and
// directories only: links are never created and never followed, entries whose name is
// absolute, holds a ':' or a ".." component fail the extraction, as do a cut gzip
// stream, an entry whose data runs past the end and an inflated stream larger than
// `maxBytes`. Each failure prints one "kvor: " line on standard error and puts its text
// (naming the entry, when one is at fault) in `why` when given. Files unpacked before a
// failure stay; callers unpack into a fresh directory.
bool extractPackageArchive(const std::string& archivePath, const std::string& targetDir,
                           int64_t maxBytes = kMaxPackageBytes, std::string* why = nullptr);

}  // namespace kvor
