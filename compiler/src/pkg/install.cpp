// Dependency installation (see install.h).
#include "pkg/install.h"

#include <cstdio>
#include <ctime>

#include "foundation/package_manifest.h"
#include "pkg/git_source.h"
#include "pkg/registry_client.h"

namespace kvor {

namespace {

enum class DepKind { Path, Git, Registry };

DepKind classify(const std::string& requirement) {
    if (requirement.starts_with("path:")) return DepKind::Path;
    if (isGitSpecification(requirement)) return DepKind::Git;
    return DepKind::Registry;
}

// The cache directory that a locked git or registry entry stands for; "" when unknown.
std::string lockedCacheDir(const LockEntry& locked, DepKind kind, const std::string& requirement) {
    std::string ignored;
    if (kind == DepKind::Git) {
        GitSource g = splitGitSpecification(isGitSpecification(locked.url) ? locked.url : requirement);
        return gitCloneDir(g.url, g.ref, "", ignored);
    }
    if (!checkPathPart("nome", locked.name).empty() || !checkPathPart("versão", locked.version).empty()) return "";
    return packageCacheDir() + "/" + locked.name + "@" + locked.version;
}

// Fetches a locked package whose cache directory has no manifest again, pinned to
// the lock's version and digest. "" on success, else the error.
std::string refetchLocked(const LockEntry& locked, DepKind kind, const std::string& requirement) {
    const std::string cached = lockedCacheDir(locked, kind, requirement);
    if (!cached.empty() && hasPackageManifest(cached)) return "";
    FetchResult r;
    if (kind == DepKind::Git) {
        const std::string spec = isGitSpecification(locked.url) ? locked.url : requirement;
        r = fetchPackage(spec, FetchPin{"", locked.sha256});
        if (!r.ok) return "falha ao buscar git " + locked.name + ": " + r.error;
    } else {
        r = fetchPackage(locked.name, FetchPin{locked.version, locked.sha256});
        if (!r.ok) return "falha ao buscar " + locked.name + "@" + locked.version + ": " + r.error;
    }
    return "";
}

// The directory that an installed entry's package lives in; "" when it cannot be named.
std::string installedDir(const std::string& dir, const LockEntry& entry, DepKind kind, const std::string& requirement) {
    if (kind == DepKind::Path) return dir + "/" + requirement.substr(5);
    return lockedCacheDir(entry, kind, requirement);
}

// The dependencies that installed packages declare and the manifest of `dir` does not:
// the build would not find them, and install does not fetch them.
std::vector<std::pair<std::string, std::string>> undeclaredDependencies(
    const std::string& dir, const PackageManifest& manifest, const std::vector<LockEntry>& entries) {
    std::vector<std::pair<std::string, std::string>> found;
    auto declared = [&](const std::string& name) {
        for (const auto& [depName, requirement] : manifest.dependencies) {
            if (depName == name || depName.substr(0, depName.find('@')) == name) return true;
        }
        return name == manifest.name;
    };
    for (const auto& [depName, depRequirement] : manifest.dependencies) {
        const std::string name = depName.substr(0, depName.find('@'));
        const LockEntry* entry = nullptr;
        for (const LockEntry& e : entries) {
            if (e.name == name) entry = &e;
        }
        if (entry == nullptr) continue;
        const std::string installed = installedDir(dir, *entry, classify(depRequirement), depRequirement);
        if (installed.empty()) continue;
        const PackageManifest dep = loadPackageManifest(installed);
        if (!dep.ok) continue;
        for (const auto& [needName, needRequirement] : dep.dependencies) {
            const std::string need = needName.substr(0, needName.find('@'));
            if (!need.empty() && !declared(need)) found.emplace_back(name, need);
        }
    }
    return found;
}

}  // namespace

InstallResult installDependencies(const std::string& dir, bool frozenLockfile) {
    InstallResult result;
    const PackageManifest manifest = loadPackageManifest(dir);
    if (!manifest.ok) {
        result.error = manifest.error;
        return result;
    }
    const std::vector<LockEntry> locked = readLockfile(dir);
    for (const auto& [depName, depRequirement] : manifest.dependencies) {
        std::string name = depName;
        std::string requirement = depRequirement;
        const size_t at = depName.find('@');
        if (at != std::string::npos) {
            name = depName.substr(0, at);
            if (requirement.empty() || requirement == "*") requirement = depName.substr(at + 1);
        }
        if (name.empty()) continue;
        const DepKind kind = classify(requirement);

        const LockEntry* pinned = nullptr;
        for (const LockEntry& e : locked) {
            if (e.name == name) {
                pinned = &e;
                break;
            }
        }
        if (pinned != nullptr) {
            if (kind != DepKind::Path) {
                std::fprintf(stderr, "kvorc: dep %s @ %s (do lockfile)\n", name.c_str(), pinned->version.c_str());
                result.error = refetchLocked(*pinned, kind, requirement);
                if (!result.error.empty()) return result;
            }
            result.entries.push_back(*pinned);
            continue;
        }
        if (frozenLockfile) {
            result.error = "frozen-lockfile: " + name + " não está no lockfile";
            return result;
        }
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        if (kind == DepKind::Path) {
            const std::string path = requirement.substr(5);
            const PackageManifest dep = loadPackageManifest(dir + "/" + path);
            result.entries.push_back({name, dep.ok ? dep.version : "local", "path:" + path, "", now});
        } else if (kind == DepKind::Git) {
            FetchResult r = fetchPackage(requirement);
            if (!r.ok) {
                result.error = "falha ao buscar git " + name + ": " + r.error;
                return result;
            }
            result.entries.push_back({name, r.version, requirement, r.digest, now});
        } else {
            const std::string spec = requirement.empty() || requirement == "*" ? name : name + "@" + requirement;
            FetchResult r = fetchPackage(spec);
            if (!r.ok) {
                result.error = "falha ao buscar " + spec + ": " + r.error;
                return result;
            }
            result.entries.push_back({name, r.version, r.source, r.digest, now});
        }
    }
    bool rootRecorded = manifest.name.empty();
    for (const LockEntry& e : result.entries) rootRecorded = rootRecorded || e.name == manifest.name;
    if (!rootRecorded) {
        // The package's own entry keeps its recorded time while its version is the same,
        // so an install that changes nothing leaves the lockfile as it was.
        LockEntry root{manifest.name, manifest.version, "", "", static_cast<int64_t>(std::time(nullptr))};
        for (const LockEntry& e : locked) {
            if (e.name == root.name && e.version == root.version && e.url.empty() && e.sha256.empty()) {
                root.mtime = e.mtime;
                break;
            }
        }
        result.entries.push_back(std::move(root));
    }
    result.undeclared = undeclaredDependencies(dir, manifest, result.entries);
    result.ok = true;
    return result;
}

}  // namespace kvor
