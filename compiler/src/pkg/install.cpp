// Dependency installation (see install.h).
#include "pkg/install.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>

#include "foundation/package_manifest.h"
#include "pkg/git_source.h"
#include "pkg/registry_client.h"
#include "pkg/resolver.h"
#include "pkg/staging_dir.h"

namespace kvor {

namespace {

// Where install takes each package from: the directory of a path dependency, the git
// cache or the registry, and the lockfile's pins. New downloads and clones go to a
// staging directory in the cache until the whole resolution has succeeded.
class InstallSource : public PackageSource {
public:
    explicit InstallSource(std::string dir) : dir_(std::move(dir)) {}
    InstallSource(const InstallSource&) = delete;
    InstallSource& operator=(const InstallSource&) = delete;

    bool candidates(const Requirement& origin, std::vector<Candidate>& out, std::string& error) override {
        switch (origin.kind) {
            case RequirementKind::Path: return pathCandidate(origin, out);
            case RequirementKind::Git: return gitCandidate(origin, out, error);
            case RequirementKind::Registry: return registryCandidates(origin, out, error);
        }
        return false;
    }

    bool requirementsOf(const Requirement& origin, const Candidate& c, std::vector<Requirement>& out,
                        std::string& error) override {
        const std::string key = origin.name + "@" + c.version;
        if (packageDirs_.count(key) == 0 && !fetchRegistryCandidate(origin, c, error)) return false;
        const PackageManifest manifest = loadPackageManifest(packageDirs_[key]);
        if (manifest.ok) out = readRequirements(manifest, key);
        return true;
    }

    // The fetch behind `version` of `name`; nullptr when nothing was fetched.
    const FetchResult* fetched(const std::string& name, const std::string& version) const {
        auto it = fetches_.find(name + "@" + version);
        return it == fetches_.end() ? nullptr : &it->second;
    }

private:
    std::string dir_;
    StagingDir staging_;  // removed with what is left in it when the install ends
    std::map<std::string, RegistryIndex> indexes_;
    std::map<std::string, FetchResult> fetches_;      // by "name@version"
    std::map<std::string, std::string> packageDirs_;  // by "name@version": where its manifest is

    // The staging directory, made on first use; "" with `error` when it cannot be.
    std::string stagingRoot(std::string& error) {
        if (staging_.path().empty() && !staging_.create(packageCacheDir()))
            error = "não foi possível criar um diretório temporário em " + packageCacheDir();
        return staging_.path();
    }

    // Keeps a successful fetch and the directory that now holds the package.
    void keep(const std::string& key, FetchResult r) {
        packageDirs_[key] = r.stagedDir.empty() ? r.installDir : r.stagedDir;
        fetches_[key] = std::move(r);
    }

    bool pathCandidate(const Requirement& origin, std::vector<Candidate>& out) {
        const std::string packageDir = dir_ + "/" + origin.path;
        const PackageManifest dep = loadPackageManifest(packageDir);
        const std::string version = dep.ok ? dep.version : "local";
        packageDirs_[origin.name + "@" + version] = packageDir;
        out.push_back({version, version});
        return true;
    }

    bool gitCandidate(const Requirement& origin, std::vector<Candidate>& out, std::string& error) {
        std::string key = origin.name + "@" + origin.pin;
        if (!origin.pin.empty()) {
            std::fprintf(stderr, "kvorc: dep %s @ %s (do lockfile)\n", origin.name.c_str(), origin.pin.c_str());
            std::string refused;
            const std::string cached = gitCloneDir(origin.git.url, origin.git.ref, "", refused);
            if (!cached.empty() && hasPackageManifest(cached)) packageDirs_[key] = cached;
        }
        if (packageDirs_.count(key) == 0) {
            const std::string staging = stagingRoot(error);
            if (staging.empty()) return false;
            FetchResult r = fetchGitPackage(origin.git.url, origin.git.ref, "", origin.pinDigest, staging);
            if (!r.ok) {
                error = "falha ao buscar git " + origin.name + ": " + r.error;
                return false;
            }
            if (origin.pin.empty()) key = origin.name + "@" + r.version;
            keep(key, std::move(r));
        }
        const std::string version = key.substr(origin.name.size() + 1);
        out.push_back({version, loadPackageManifest(packageDirs_[key]).version});
        return true;
    }

    bool registryCandidates(const Requirement& origin, std::vector<Candidate>& out, std::string& error) {
        if (!origin.pin.empty()) {
            std::fprintf(stderr, "kvorc: dep %s @ %s (do lockfile)\n", origin.name.c_str(), origin.pin.c_str());
            out.push_back({origin.pin, origin.pin});
            return true;
        }
        const std::string spec = registrySpecification(origin);
        // An invalid range is said before the registry is asked anything.
        const RegistryIndex* index = origin.range.ok ? indexFor(origin.name, error) : nullptr;
        if (!origin.range.ok || index == nullptr) {
            error = "falha ao buscar " + spec + ": " + (origin.range.ok ? error : origin.range.error);
            return false;
        }
        for (const std::string& v : matchingVersions(origin.range, index->versions)) out.push_back({v, v});
        if (out.empty()) {
            error = "falha ao buscar " + spec + ": nenhuma versão casa com '" + (origin.text.empty() ? "*" : origin.text) +
                    "'";
            return false;
        }
        return true;
    }

    const RegistryIndex* indexFor(const std::string& name, std::string& error) {
        auto it = indexes_.find(name);
        if (it == indexes_.end()) it = indexes_.emplace(name, fetchRegistryIndex(name)).first;
        error = it->second.error;
        return it->second.ok ? &it->second : nullptr;
    }

    // Makes a registry candidate's package available: a locked version whose cache
    // directory holds a manifest as it is, anything else through the registry.
    bool fetchRegistryCandidate(const Requirement& origin, const Candidate& c, std::string& error) {
        const std::string key = origin.name + "@" + c.version;
        const std::string cached = packageCacheDir() + "/" + key;
        if (!origin.pin.empty() && checkPathPart("versão", c.version).empty() && hasPackageManifest(cached)) {
            packageDirs_[key] = cached;
            return true;
        }
        const std::string staging = stagingRoot(error);
        if (staging.empty()) return false;
        const RegistryIndex* index = indexFor(origin.name, error);
        if (index != nullptr && !origin.pin.empty()) {
            bool listed = false;
            for (const std::string& v : index->versions) listed = listed || v == origin.pin;
            if (!listed) error = "nenhuma versão casa com '" + origin.pin + "'";
        }
        FetchResult r;
        if (index != nullptr && error.empty()) {
            r = fetchRegistryVersion(*index, c.version, FetchPin{origin.pin, origin.pinDigest}, staging);
            error = r.error;
        }
        if (!r.ok) {
            error = "falha ao buscar " + key + ": " + error;
            return false;
        }
        keep(key, std::move(r));
        return true;
    }
};

// The root's requirements, a locked package's replaced by the lock's pin (the lock
// wins over the manifest) except `release`'s, which is resolved again. Fails on an
// unsafe name, on a `release` the manifest does not declare and, when frozen, on a
// package that the lock lacks.
bool declaredRequirements(const PackageManifest& manifest, const std::vector<LockEntry>& locked, bool frozen,
                          const std::string& release, std::vector<Requirement>& declared, std::string& error) {
    std::map<std::string, bool> seen;
    for (Requirement& r : readRequirements(manifest, manifest.name)) {
        error = checkPackageName(r.name);
        if (!error.empty()) {
            error = "dependência '" + r.name + "': " + error;
            return false;
        }
        const bool first = !seen[r.name];
        seen[r.name] = true;
        auto lock = r.name == release
                        ? locked.end()
                        : std::find_if(locked.begin(), locked.end(), [&](const LockEntry& e) { return e.name == r.name; });
        if (lock != locked.end() && first) {
            // A manifest changed since the lock was written: that dependency is resolved
            // again (a frozen lockfile cannot change, so the install fails).
            const std::string stale = staleLock(r, *lock);
            if (!stale.empty() && frozen) {
                error = "frozen-lockfile: " + r.name + " " + stale;
                return false;
            }
            if (!stale.empty()) {
                std::fprintf(stderr, "kvorc: dep %s: %s; resolvendo de novo\n", r.name.c_str(), stale.c_str());
                declared.push_back(std::move(r));
                continue;
            }
        }
        if (lock == locked.end()) {
            if (frozen) {
                error = "frozen-lockfile: " + r.name + " não está no lockfile";
                return false;
            }
            declared.push_back(std::move(r));
            continue;
        }
        if (!first) continue;  // the lock pins the package whatever else the manifest says
        r.pin = lock->version;
        r.pinDigest = lock->sha256;
        r.requester = "package.lock";
        if (r.kind == RequirementKind::Git && isGitSpecification(lock->url)) {
            r.text = lock->url;
            r.git = splitGitSpecification(lock->url);
        }
        declared.push_back(std::move(r));
    }
    if (!release.empty() && !seen[release]) {
        error = "'" + release + "' não é uma dependência declarada no manifesto";
        return false;
    }
    return true;
}

// The lockfile entry of a chosen package.
LockEntry lockEntryOf(const Requirement& origin, const Candidate& c, const FetchResult* fetch,
                      const std::vector<LockEntry>& locked, int64_t now) {
    for (const LockEntry& e : locked) {
        if (e.name == origin.name && !origin.pin.empty()) return e;
        // A path dependency keeps its entry (and its time) while directory and version stay.
        if (e.name == origin.name && origin.kind == RequirementKind::Path && e.url == "path:" + origin.path &&
            e.version == c.version)
            return e;
    }
    switch (origin.kind) {
        case RequirementKind::Path: return {origin.name, c.version, "path:" + origin.path, "", now};
        case RequirementKind::Git: return {origin.name, c.version, origin.text, fetch ? fetch->digest : "", now};
        case RequirementKind::Registry: break;
    }
    return {origin.name, c.version, fetch ? fetch->source : "", fetch ? fetch->digest : "", now};
}

// When the resolution chose another version of `release` than the newest it is
// offered: that version and why (see InstallResult's held fields).
struct HeldBack {
    std::string version;
    const Requirement* by = nullptr;  // the requirement that refuses `version`, or holds `need`
    bool byRoot = false;              // `by` is the manifest's own (the lock may have pinned it)
    std::string need;                 // a package that `version` needs and does not get
    std::string needRange;
    std::string needLocked;  // the locked version of `need` when the lock holds it
};

// Every requirement on `name` that the resolution honoured: the root's, and those of
// the chosen packages other than `except`.
std::vector<const Requirement*> requirementsOn(const std::string& name, const std::string& except,
                                               const std::vector<Requirement>& declared, const Resolution& resolution) {
    std::vector<const Requirement*> on;
    for (const Requirement& r : declared) {
        if (r.name == name) on.push_back(&r);
    }
    for (const auto& [maker, needs] : resolution.needs) {
        if (maker == except) continue;
        for (const Requirement& need : needs) {
            if (need.name == name) on.push_back(&need);
        }
    }
    return on;
}

// Why the newest version of a package (`wants`: what that version requires) is not
// chosen although no requirement refuses it: one of its requirements on another declared
// package is not met, because another requirement on that package (a range, whatever
// the lock says) leaves out every version it admits, or else because the lock pins it.
bool heldByNeeds(const std::string& release, const std::vector<Requirement>& wants,
                 const std::vector<Requirement>& declared, InstallSource& source, const Resolution& resolution,
                 HeldBack& held) {
    for (const Requirement& want : wants) {
        const auto chosen = resolution.chosen.find(want.name);
        if (want.name == release || chosen == resolution.chosen.end() ||
            want.acceptsVersion(chosen->second.manifestVersion))
            continue;
        held.need = want.name;
        held.needRange = want.text;
        const std::vector<const Requirement*> on = requirementsOn(want.name, release, declared, resolution);
        Requirement origin = *on.front();
        const std::string pin = origin.pin;
        origin.pin.clear();
        std::vector<Candidate> versions;
        std::string ignored;
        if (!source.candidates(origin, versions, ignored)) versions.clear();
        for (const Requirement* other : on) {
            Requirement range = *other;
            range.pin.clear();
            const bool leavesAllOut = std::none_of(versions.begin(), versions.end(), [&](const Candidate& c) {
                return want.acceptsVersion(c.manifestVersion) && range.acceptsVersion(c.manifestVersion);
            });
            if (leavesAllOut) {
                held.by = other;
                held.byRoot = other >= declared.data() && other < declared.data() + declared.size();
                return true;
            }
        }
        held.needLocked = pin;
        return !pin.empty();
    }
    return false;
}

HeldBack heldBack(const std::string& release, const std::vector<Requirement>& declared, InstallSource& source,
                  const Resolution& resolution) {
    const auto origin = std::find_if(declared.begin(), declared.end(),
                                     [&](const Requirement& r) { return r.name == release; });
    std::vector<Candidate> offered;
    std::string ignored;
    if (origin == declared.end() || !source.candidates(*origin, offered, ignored) || offered.empty()) return {};
    const Candidate& newest = offered.front();
    if (resolution.chosen.at(release).version == newest.version) return {};
    HeldBack held;
    held.version = newest.version;
    for (const auto& [name, needs] : resolution.needs) {
        for (const Requirement& need : needs) {
            if (need.name != release || need.acceptsVersion(newest.manifestVersion)) continue;
            held.by = &need;
            return held;
        }
    }
    std::vector<Requirement> wants;
    if (source.requirementsOf(*origin, newest, wants, ignored) &&
        heldByNeeds(release, wants, declared, source, resolution, held))
        return held;
    return {};
}

// Moves every staged package of the chosen versions into the cache.
std::string commitStaged(const InstallSource& source, const Resolution& resolution) {
    for (const auto& [name, candidate] : resolution.chosen) {
        const FetchResult* fetch = source.fetched(name, candidate.version);
        if (fetch == nullptr || fetch->stagedDir.empty()) continue;
        if (!movePackageIntoPlace(fetch->stagedDir, fetch->installDir)) {
            return "não foi possível mover " + fetch->stagedDir + " para " + fetch->installDir;
        }
        std::fprintf(stderr, "kvorc: %s instalado em %s\n", name.c_str(), fetch->installDir.c_str());
    }
    return "";
}

}  // namespace

InstallResult installDependencies(const std::string& dir, bool frozenLockfile, const std::string& release) {
    InstallResult result;
    if (frozenLockfile && !release.empty()) {
        result.error = "--frozen-lockfile mantém o lockfile como está: não se usa com update";
        return result;
    }
    const PackageManifest manifest = loadPackageManifest(dir);
    if (!manifest.ok) {
        result.error = manifest.error;
        return result;
    }
    // What installs killed part way left in the cache goes before anything new comes.
    removeAbandonedStaging(packageCacheDir());
    const std::vector<LockEntry> locked = readLockfile(dir);
    std::vector<Requirement> declared;
    if (!declaredRequirements(manifest, locked, frozenLockfile, release, declared, result.error)) return result;

    InstallSource source(dir);
    const Resolution resolution = resolveRequirements(declared, source);
    if (!resolution.ok) {
        result.error = resolution.error;
        return result;
    }
    result.error = commitStaged(source, resolution);
    if (!result.error.empty()) return result;
    if (!release.empty()) {
        const HeldBack held = heldBack(release, declared, source, resolution);
        result.heldVersion = held.version;
        result.heldNeed = held.need;
        result.heldNeedRange = held.needRange;
        result.heldNeedLocked = held.needLocked;
        if (held.by != nullptr) {
            result.heldBy = held.byRoot ? manifest.name : held.by->requester;
            result.heldRange = held.by->text;
        }
    }

    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    std::map<std::string, bool> recorded;
    for (const Requirement& origin : declared) {
        if (recorded[origin.name]) continue;
        recorded[origin.name] = true;
        const Candidate& c = resolution.chosen.at(origin.name);
        result.entries.push_back(lockEntryOf(origin, c, source.fetched(origin.name, c.version), locked, now));
        for (const Requirement& need : resolution.needs.at(origin.name)) {
            if (need.name != manifest.name && resolution.chosen.count(need.name) == 0)
                result.undeclared.emplace_back(origin.name, need.name);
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
    result.ok = true;
    return result;
}

}  // namespace kvor
