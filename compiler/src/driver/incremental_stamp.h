// The incremental-build stamp: one line in build/cache/<stem>.json recording what an
// executable was built from, so an unchanged rebuild can be skipped.
//
// The line is the 64-digit stamp digest, then each imported source file after a tab.
// The digest covers the kvorc version, the root source's full path and text, every
// imported file's path and text, and the options that change the output; a stale
// build therefore never matches.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "driver/options.h"

namespace kvor {

// build/cache/<stem of input>.json, relative to the current directory.
std::string stampFilePath(const std::string& input);

// The options that change what a build produces, as text.
std::string outputOptionsFingerprint(const Options& options);

// The stamp digest. `importedFiles` are read now; an unreadable one counts as empty.
std::string stampDigest(const Options& options, const std::string& sourceText,
                        const std::vector<std::string>& importedFiles);

struct Stamp {
    std::string digest;
    std::vector<std::string> importedFiles;
};

// The stamp of `path`, or nothing when it is missing or malformed.
std::optional<Stamp> readStamp(const std::string& path);

// True when the stamp at `path` names exactly this build (same digest over the
// current texts of the files it lists).
bool stampMatches(const std::string& path, const Options& options, const std::string& sourceText);

// Writes the stamp atomically (temporary file, then rename) after creating
// build/cache. False when it could not be written; a file name holding a tab or a
// newline cannot be recorded, so no stamp is written then.
bool writeStamp(const std::string& path, const Options& options, const std::string& sourceText,
                const std::vector<std::string>& importedFiles);

}  // namespace kvor
