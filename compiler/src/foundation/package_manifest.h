// The package manifest: "kvor.pkg.toml" (TOML subset) or "package.kvpkg" (JSON),
// read from a package directory or a manifest file named directly.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kvor {

struct PackageManifest {
    std::string name;
    std::string version;
    // Entry source file as written (or the first source). When `ok`, it is a
    // relative path that stays inside the package directory.
    std::string entry;
    std::string backend;
    std::vector<std::string> sources;
    std::map<std::string, std::string> dependencies;  // name -> requirement
    bool nameGiven = false;     // the manifest wrote `name` (else it is the default)
    bool versionGiven = false;  // the manifest wrote `version` (else it is the default)
    bool ok = false;
    std::string error;         // the reason, when !ok
    std::string manifestPath;  // the manifest file that was read
};

// Reads the manifest of a package directory ("kvor.pkg.toml" before "package.kvpkg")
// or of a manifest file. Never throws for a missing or malformed manifest: the
// result then has `ok` false and an error text.
PackageManifest loadPackageManifest(const std::string& path);

}  // namespace kvor
