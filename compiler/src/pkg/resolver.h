// Dependency resolution over the whole graph: one version for every package that the
// root declares, such that every requirement that the root and each chosen version
// make on those packages holds together. Where the versions come from (registry,
// git, directory, lockfile) is the PackageSource's business.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "pkg/requirement.h"

namespace kvor {

// A version that the resolution may choose for a package.
struct Candidate {
    std::string version;          // as the lockfile records it (git: the short commit)
    std::string manifestVersion;  // what ranges are checked against: the package's version
};

class PackageSource {
public:
    virtual ~PackageSource() = default;
    // The versions that `origin` (the requirement that says where the package comes
    // from) offers, best first. False with `error` when there are none.
    virtual bool candidates(const Requirement& origin, std::vector<Candidate>& out, std::string& error) = 0;
    // The requirements that the package makes at `candidate` (its manifest's
    // dependencies). False with `error` when the package cannot be had.
    virtual bool requirementsOf(const Requirement& origin, const Candidate& candidate, std::vector<Requirement>& out,
                                std::string& error) = 0;
};

struct Resolution {
    bool ok = false;
    std::string error;
    std::map<std::string, Candidate> chosen;              // per declared package
    std::map<std::string, std::vector<Requirement>> needs;  // what each chosen version requires
};

// Upper bound on the candidates one resolution examines.
inline constexpr int kMaxResolutionSteps = 10000;

// Chooses, package by package in name order, the best candidate that agrees with every
// requirement made so far, going back to an earlier package's next candidate when a
// later one has none. `declared` holds the root's requirements; the first of each name
// is that package's origin, further ones constrain it like a dependency's would.
// Requirements on packages the root does not declare constrain nothing (they come back
// in `needs`). When no choice fits, the error names the package of the first conflict
// met and each requirement on it with who made it.
Resolution resolveRequirements(const std::vector<Requirement>& declared, PackageSource& source);

}  // namespace kvor
