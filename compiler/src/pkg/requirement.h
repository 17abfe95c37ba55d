// One dependency requirement read once from a manifest (or pinned by the lockfile):
// which package, from where (registry, git, directory), which versions, and who asked.
#pragma once

#include <string>
#include <vector>

#include "foundation/package_manifest.h"
#include "pkg/git_source.h"
#include "pkg/lockfile.h"
#include "pkg/semver.h"

namespace kvor {

enum class RequirementKind { Registry, Git, Path };

struct Requirement {
    std::string name;  // the package asked for
    RequirementKind kind = RequirementKind::Registry;
    std::string text;       // the requirement as written: a range, "git+URL#ref", "path:DIR"
    VersionRange range;     // registry: the parsed range (not ok: `range.error` says why)
    std::string pin;        // the exact version (registry) or commit (git) that the lockfile holds
    std::string pinDigest;  // the lockfile's digest for the pin
    GitSource git;          // git: the repository and ref
    std::string path;       // path: the directory as written after "path:"
    std::string requester;  // who asked: the root package's name, "NAME@VERSION" or "package.lock"

    // "TEXT (pedido por REQUESTER)", as a conflict lists it.
    std::string describe() const;
    // Whether a package whose manifest says `version` meets this requirement. Only a
    // registry range constrains: a git or path requirement of a dependency leaves the
    // source to the package that declares the dependency.
    bool acceptsVersion(const std::string& version) const;
};

// Reads one entry of a manifest's dependencies. The key is the package's name as it
// stands (a key with '@' is a name that checkPackageName refuses, never NAME@RANGE).
Requirement readRequirement(const std::string& key, const std::string& text, const std::string& requester);

// Every dependency of `manifest`, in the manifest's order; entries with an empty name
// are left out.
std::vector<Requirement> readRequirements(const PackageManifest& manifest, const std::string& requester);

// Why the lockfile's entry `locked` no longer stands for `need` ("" when it does): a
// registry range that does not admit the locked version, or a git requirement other than
// the one that was locked. A path dependency is never pinned by the lock.
std::string staleLock(const Requirement& need, const LockEntry& locked);

// The text `kvorc fetch` takes for a registry requirement: NAME, or NAME@RANGE unless the
// range is empty or "*".
std::string registrySpecification(const Requirement& requirement);

}  // namespace kvor
