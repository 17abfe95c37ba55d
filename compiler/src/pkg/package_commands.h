// The driver's side of packages: the fetch, install and publish subcommands (one
// report line and an exit code from the package manager's result records) and
// package mode, which turns "--package dir" into a single-file build of the
// package's entry with the dependency directories as module search directories.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "driver/options.h"
#include "foundation/package_manifest.h"

namespace kvor {

int runFetchCommand(const Options& options);
// "install", and "update <package>": an install that resolves that one dependency again
// within its manifest range (the newest version it admits) while every other locked
// dependency keeps its locked version; says which version the package moved from.
int runInstallCommand(const Options& options);
int runPublishCommand(const Options& options);

// Fills `input`, `output`, `backend`, `packageSearchDirs` and `packageSources` from
// the package in `options.packageDir`. An exit code when package mode ends here
// (a report was printed); nullopt when the build goes on.
std::optional<int> preparePackageMode(Options& options);

// The directories of the dependencies a package's manifest declares, as package mode
// finds them; nothing is fetched. A path dependency is its directory. A dependency that
// the lockfile pins comes from the source the lock names and nowhere else (the git
// cache's clone, or the cache's NAME@VERSION); one whose lock entry the manifest no
// longer admits is named in `refused`. Any other one is looked for in the package's
// directory, the working directory, the per-user cache and the git cache. The first
// dependency found nowhere is named in `missing`, with the places tried; a registry
// dependency whose name is not one path component is never looked for and is named in
// `refused`.
struct PackageDependencies {
    std::vector<std::string> dirs;
    std::string missing;
    std::string tried;
    std::string refused;  // "dependência '<name>': <why>"; empty when every dependency can be looked for
};
PackageDependencies findPackageDependencies(const std::string& pkgDir, const PackageManifest& manifest);

// The module search directories of a source inside a package (the nearest directory at or
// above it with a manifest): its dependencies that are found; none outside a package.
std::vector<std::string> packageSearchDirsFor(const std::string& sourcePath);

}  // namespace kvor
