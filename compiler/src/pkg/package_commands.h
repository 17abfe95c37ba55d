// The driver's side of packages: the fetch, install and publish subcommands (one
// report line and an exit code from the package manager's result records) and
// package mode, which turns "--package dir" into a single-file build of the
// package's entry with the dependency directories as module search directories.
#pragma once

#include <optional>

#include "driver/options.h"

namespace kvor {

int runFetchCommand(const Options& options);
int runInstallCommand(const Options& options);
int runPublishCommand(const Options& options);

// Fills `input`, `output`, `backend`, `packageSearchDirs` and `packageSources` from
// the package in `options.packageDir`. An exit code when package mode ends here
// (a report was printed); nullopt when the build goes on.
std::optional<int> preparePackageMode(Options& options);

}  // namespace kvor
