// Package subcommands and package mode (see package_commands.h).
#include "pkg/package_commands.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "foundation/files.h"
#include "foundation/messages.h"
#include "foundation/package_manifest.h"
#include "pkg/git_source.h"
#include "pkg/install.h"
#include "pkg/publish.h"
#include "pkg/registry_client.h"
#include "pkg/requirement.h"
#include "platform/fs.h"

namespace kvor {

namespace {

// An unlocked dependency's directory below `base`: base/name, then base/name@requirement;
// "" when none holds a manifest. A requirement that would leave `base` is never joined.
std::string resolveDependencyDir(const std::string& name, const std::string& requirement, const std::string& base) {
    const std::string plain = base + "/" + name;
    // A plain directory wins over a versioned one, and its version is not compared with the
    // requirement here.
    if (hasPackageManifest(plain)) return plain;
    // An empty requirement or "*" names no version, so there is no name@requirement directory to
    // look for.
    if (requirement.empty() || requirement == "*" || !checkPathPart("versão", requirement).empty()) return "";
    const std::string wanted = plain + "@" + requirement;
    return hasPackageManifest(wanted) ? wanted : "";
}

}  // namespace

namespace {

// The directory of a dependency that the lockfile pins, from the source the lock names: the
// git cache's clone of the locked repository and ref, or the cache's NAME@VERSION. "" when
// that is not there (install puts it there); `tried` names the place.
std::string lockedDependencyDir(const Requirement& need, const LockEntry& locked, const std::string& cacheBase,
                                std::string& tried) {
    // The manifest's requirement decides the kind, while the repository and ref come from the
    // lock, whose url field holds the requirement text of a git dependency.
    if (need.kind == RequirementKind::Git) {
        const GitSource git = splitGitSpecification(locked.url);
        std::string refused;
        tried = gitCloneDir(git.url, git.ref, "", refused);
    } else if (!cacheBase.empty() && checkPathPart("versão", locked.version).empty()) {
        // The version comes from a file and becomes part of a path, hence the check above;
        // need.name has already passed checkPackageName in the caller.
        tried = cacheBase + "/" + need.name + "@" + locked.version;
    }
    // `tried` stays set when the manifest is absent, so the caller can name the place in its
    // message.
    return !tried.empty() && hasPackageManifest(tried) ? tried : "";
}

}  // namespace

// Resolves each requirement to a directory, in the order readRequirements gives them. A failure
// does not stop the loop: the first refused and the first missing dependency are recorded and
// `dirs` gets the rest. A caller that needs every dependency must therefore check `refused` and
// `missing` before using `dirs`.
PackageDependencies findPackageDependencies(const std::string& pkgDir, const PackageManifest& m) {
    PackageDependencies found;
    const std::vector<LockEntry> lock = readLockfile(pkgDir);
    const std::string home = userHomeDir();
    // Left empty without a home directory, which turns the cache lookups off. Unlike
    // packageCacheDir(), this creates nothing on disk.
    const std::string cacheBase = home.empty() ? "" : home + "/.kvor/packages";
    auto missing = [&](const std::string& name, const std::string& tried) {
        if (found.missing.empty()) {
            found.missing = name;
            found.tried = tried;
        }
    };
    for (const Requirement& need : readRequirements(m, m.name)) {
        std::string depDir;
        if (need.kind == RequirementKind::Path) {
            // A path dependency is joined to the package directory and taken as it is, without a
            // look at the lock or a manifest test: "app" with "../lib" gives "app/../lib".
            found.dirs.push_back(pkgDir + "/" + need.path);
            continue;
        }
        // The name is joined to several base directories below, so it must be a single path
        // component before any lookup.
        const std::string refused = checkPackageName(need.name);
        if (!refused.empty()) {
            if (found.refused.empty()) found.refused = "dependência '" + need.name + "': " + refused;
            continue;
        }
        const auto locked =
            std::find_if(lock.begin(), lock.end(), [&](const LockEntry& e) { return e.name == need.name; });
        if (locked != lock.end()) {
            // A locked dependency comes from its locked source alone: a directory of the
            // same name elsewhere never stands in for it.
            const std::string stale = staleLock(need, *locked);
            if (!stale.empty()) {
                if (found.refused.empty())
                    found.refused = "dependência '" + need.name + "': " + stale + " (execute kvorc install)";
                continue;
            }
            std::string tried;
            depDir = lockedDependencyDir(need, *locked, cacheBase, tried);
            if (depDir.empty()) {
                // `tried` is empty when no place could be formed, for example without a home
                // directory or with a locked version that checkPathPart refuses; the message then
                // names the lockfile itself.
                missing(need.name, tried.empty() ? "package.lock" : tried + " (de package.lock; execute kvorc install)");
                continue;
            }
            found.dirs.push_back(depDir);
            continue;
        }
        // Not locked: the package's directory, the working directory, the cache.
        std::string tried = pkgDir + "/" + need.name;
        // The first directory with a manifest wins, so a copy inside the package hides one in the
        // working directory, and that hides the cache.
        depDir = resolveDependencyDir(need.name, need.text, pkgDir);
        if (depDir.empty()) depDir = resolveDependencyDir(need.name, need.text, ".");
        if (depDir.empty() && !cacheBase.empty()) {
            depDir = resolveDependencyDir(need.name, need.text, cacheBase);
            tried += "; " + cacheBase + "/" + need.name;
        }
        if (depDir.empty() && need.kind == RequirementKind::Git) {
            // install clones git dependencies into the git cache.
            std::string ignored;
            // An empty result means there is no clone directory to look in; the reason is dropped
            // and the dependency is reported as missing with the places tried so far.
            const std::string clone = gitCloneDir(need.git.url, need.git.ref, "", ignored);
            if (!clone.empty()) {
                if (hasPackageManifest(clone)) depDir = clone;
                tried += "; " + clone;
            }
        }
        if (depDir.empty()) {
            missing(need.name, tried);
            continue;
        }
        found.dirs.push_back(depDir);
    }
    return found;
}

// Climbs from the source file's directory to the nearest one with a manifest and returns that
// package's dependency directories. Refused and missing dependencies are not reported here; their
// directories are simply absent from the result.
std::vector<std::string> packageSearchDirsFor(const std::string& sourcePath) {
    std::string dir = dirName(sourcePath);
    // The limit of 64 levels ends the climb even if the parent never repeats.
    for (int depth = 0; depth < 64 && !dir.empty(); ++depth) {
        if (hasPackageManifest(dir)) {
            const PackageManifest manifest = loadPackageManifest(dir);
            // The nearest manifest decides: one that fails to load gives an empty list, and the
            // search does not go on to an outer package.
            return manifest.ok ? findPackageDependencies(dir, manifest).dirs : std::vector<std::string>();
        }
        const std::string parent = dirName(dir);
        // A parent equal to its child is the root. A climb that arrives at "." stops before
        // testing it, so the working directory counts only when the source lies directly in it.
        if (parent == dir || parent == ".") break;
        dir = parent;
    }
    return {};
}

namespace {

// The name becomes a file name in the package directory: no separators, not "." or "..".
bool usableOutputName(const std::string& name) {
    return name.find_first_of("/\\") == std::string::npos && name != "." && name != "..";
}

// The line that says why an update left `name` at `version`.
std::string heldBackLine(const std::string& name, const std::string& version, const InstallResult& r) {
    // Chooses among three messages by which fields are set. Without heldNeed the package itself is
    // limited by heldBy's range. With heldNeed, the newer version needs another package, which is
    // either fixed at heldNeedLocked or limited by heldBy's range.
    if (r.heldNeed.empty())
        return messages().format("cli_update_held", {name, version, r.heldVersion, r.heldBy, r.heldRange});
    if (!r.heldNeedLocked.empty()) {
        return messages().format("cli_update_held_locked",
                                 {name, version, r.heldVersion, r.heldNeed, r.heldNeedRange, r.heldNeedLocked});
    }
    return messages().format("cli_update_held_need",
                             {name, version, r.heldVersion, r.heldNeed, r.heldNeedRange, r.heldBy, r.heldRange});
}

}  // namespace

int runFetchCommand(const Options& options) {
    FetchResult r = fetchPackage(options.fetchSpec);
    if (r.ok) {
        std::cout << "kvorc: " << messages().format("cli_fetch_ok", {r.installDir, r.version}) << "\n";
        return 0;
    }
    std::cerr << "kvorc: " << messages().format("cli_fetch_failed", {r.error}) << "\n";
    return 1;
}

int runInstallCommand(const Options& options) {
    const std::string dir = options.packageDir.empty() ? "." : options.packageDir;
    // Read before anything is installed, because writeLockfile below replaces the file and the old
    // versions are needed for the update message.
    const std::vector<LockEntry> before = readLockfile(dir);
    // An empty updatePackage makes this a plain install; the same test chooses the wording of the
    // failure message.
    InstallResult r = installDependencies(dir, options.frozenLockfile, options.updatePackage);
    if (!r.ok) {
        const char* failed = options.updatePackage.empty() ? "cli_install_failed" : "cli_update_failed";
        std::cerr << "kvorc: " << messages().format(failed, {r.error}) << "\n";
        return 1;
    }
    // Undeclared needs are only warnings: the lock is still written and the exit code does not
    // change.
    for (const auto& [package, need] : r.undeclared) {
        std::cerr << "kvorc: " << messages().format("cli_install_undeclared_dep", {package, need}) << "\n";
    }
    // Reached only after a successful install, so a failed one does not write the lock from here.
    if (!writeLockfile(dir, r.entries)) {
        std::cerr << "kvorc: " << messages().text("cli_lockfile_fail") << "\n";
        return 1;
    }
    for (const LockEntry& now : r.entries) {
        // readLockfile never returns an entry without a name, so a plain install, with its empty
        // updatePackage, finds no match in `before` and prints no update line.
        if (now.name != options.updatePackage) continue;
        for (const LockEntry& old : before) {
            // A package that was not in the old lock has no earlier version to compare, so nothing
            // is printed for it.
            if (old.name != now.name) continue;
            // Held back means that the version stayed the same and the result names one that could
            // not be taken. Both conditions are needed, since the result is for the whole run.
            if (old.version == now.version && !r.heldVersion.empty()) {
                std::cout << "kvorc: " << heldBackLine(now.name, now.version, r) << "\n";
            } else {
                std::cout << "kvorc: " << messages().format("cli_update_moved", {now.name, old.version, now.version})
                          << "\n";
            }
        }
    }
    std::cout << "kvorc: " << messages().format("cli_install_ok", {std::to_string(r.entries.size())}) << "\n";
    return 0;
}

int runPublishCommand(const Options& options) {
    const std::string dir = options.publishDir.empty() ? "." : options.publishDir;
    std::string out = options.outDir;
    // The output directory is chosen in order: the option, KVOR_REGISTRY when it is set and not
    // empty, then "registry" below the working directory.
    if (out.empty()) {
        const char* registry = std::getenv("KVOR_REGISTRY");
        out = registry != nullptr && *registry != '\0' ? registry : "registry";
    }
    if (out.starts_with("file://")) out.erase(0, 7);
    PublishResult r = publishPackage(dir, out);
    if (!r.ok) {
        std::cerr << "kvorc: " << messages().format("cli_publish_failed", {r.error}) << "\n";
        return 1;
    }
    std::cout << "kvorc: " << messages().format("cli_published", {r.name, r.version, r.tarballPath}) << "\n";
    std::cout << "  sha256: " << r.sha256 << "\n";
    std::cout << "  index:  " << r.indexPath << "\n";
    return 0;
}

// Fills `options` so that compilation can go on as for a single input. A returned number is the
// exit code to stop with; nullopt means continue. Input, search directories and sources are set
// only after all checks have passed, so after a failure `options` must not be used to compile.
std::optional<int> preparePackageMode(Options& options) {
    const std::string& pkgDir = options.packageDir;
    const PackageManifest m = loadPackageManifest(pkgDir);
    if (!m.ok) {
        std::cerr << "kvorc: " << m.error << "\n";
        return 1;
    }
    const std::string name = m.name.empty() ? "pkg" : m.name;
    const std::string version = m.version.empty() ? "0.0.0" : m.version;
    std::cout << "kvorc: " << messages().format("cli_package_info", {name, version}) << "\n";

    const PackageDependencies deps = findPackageDependencies(pkgDir, m);
    // Tested before `missing`, so a refused dependency is the one reported when both kinds occur.
    // Either one stops the build, since `dirs` would be incomplete.
    if (!deps.refused.empty()) {
        std::cerr << "kvorc: " << deps.refused << "\n";
        return 1;
    }
    if (!deps.missing.empty()) {
        std::cerr << "kvorc: " << messages().format("cli_dep_not_found", {deps.missing}) << " (" << deps.tried << ")\n";
        return 1;
    }
    const std::vector<std::string>& searchDirs = deps.dirs;
    std::vector<std::string> sources;
    // Sources of the dependencies go in ahead of the package's own, in the order of `dirs`.
    for (const std::string& depDir : searchDirs) {
        const PackageManifest dep = loadPackageManifest(depDir);
        for (const std::string& source : dep.sources) {
            if (!source.empty()) sources.push_back(depDir + "/" + source);
        }
    }
    // A declared entry is not added to the source list here; it is compiled as a source only if
    // the manifest also lists it there.
    std::string entry = m.entry.empty() ? "" : pkgDir + "/" + m.entry;
    for (const std::string& source : m.sources) {
        if (source.empty()) continue;
        const std::string p = pkgDir + "/" + source;
        // Without a declared entry the first non-empty source takes its place: sources "" and
        // "main" make "main" the entry.
        if (entry.empty()) entry = p;
        sources.push_back(p);
    }
    if (sources.empty() || entry.empty()) {
        // A manifest that names only an entry lists no sources: say which one.
        const bool ownSources = std::any_of(m.sources.begin(), m.sources.end(),
                                            [](const std::string& s) { return !s.empty(); });
        // When the manifest does list sources of its own, the general message is used; otherwise
        // the message names the manifest file.
        std::cerr << "kvorc: "
                  << (ownSources ? messages().text("cli_no_sources")
                                 : messages().format("cli_manifest_no_sources", {m.manifestPath}))
                  << "\n";
        return 1;
    }
    // A backend given in the options wins over the manifest. "auto" is not copied, so
    // options.backend stays empty as if the manifest had named none.
    if (options.backend.empty() && !m.backend.empty() && m.backend != "auto") options.backend = m.backend;
    if (options.output.empty()) {
        // The name is checked only when it becomes the file name; with an explicit output it is
        // not used for a path.
        if (!usableOutputName(name)) {
            std::cerr << "kvorc: nome de pacote inválido para o executável: '" << name << "'\n";
            return 1;
        }
        options.output = pkgDir + "/" + name + exeSuffix();
    }
    // The entry path already starts with pkgDir, as do the package's own sources, so all of them
    // are relative to the same working directory.
    options.input = entry;
    options.packageSearchDirs = searchDirs;
    options.packageSources = sources;
    std::cout << "kvorc: sources: ";
    for (const std::string& s : sources) std::cout << s << " ";
    std::cout << "\n";
    return std::nullopt;
}

}  // namespace kvor
