// Installing a package's dependencies: the versions of every declared package are
// resolved together (see resolver.h), path dependencies recorded, git and registry
// ones fetched into the cache unless the lockfile pins them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pkg/lockfile.h"

namespace kvor {

struct InstallResult {
    bool ok = false;
    std::string error;
    std::vector<LockEntry> entries;  // in the manifest's order, the package's own last; none on failure
    // Dependencies of installed packages that the manifest does not declare (install
    // installs direct dependencies only): {package, what it needs}, for a warning.
    std::vector<std::pair<std::string, std::string>> undeclared;
    // An update whose package could not take the newest version it is offered: that
    // version, and why. Either a requirement on the package refuses it: the chosen
    // package ("NAME@VERSION") that makes it and the requirement as written; or that
    // version needs a version of another declared package (`heldNeed`, the range as
    // written) that the install keeps out: the lock pins that package
    // (`heldNeedLocked`, its locked version), or another requirement on it leaves out
    // every version the range admits (its maker and its range in `heldBy`, `heldRange`).
    std::string heldVersion;
    std::string heldBy;
    std::string heldRange;
    std::string heldNeed;
    std::string heldNeedRange;
    std::string heldNeedLocked;
};

// Resolves every dependency of the manifest in `dir` together with the ranges that the
// chosen versions put on one another. A locked dependency is pinned to its entry and
// costs no request while its cache directory holds a manifest; when that directory is
// gone it is fetched again at the locked version (or commit) and must match the
// locked digest. New downloads wait in a staging directory and reach the cache only
// when the whole install succeeds. With `frozenLockfile`, a dependency missing from
// the lockfile fails the install. A non-empty `release` names a declared dependency
// whose lock entry is set aside: it is resolved again like a new one (it fails when the
// manifest does not declare it, and with `frozenLockfile`, which keeps the lock as it
// is). Never throws.
InstallResult installDependencies(const std::string& dir, bool frozenLockfile, const std::string& release = "");

}  // namespace kvor
