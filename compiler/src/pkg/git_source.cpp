// Git sources (see git_source.h).
#include "pkg/git_source.h"

#include <cstdio>
#include <vector>

#include "foundation/files.h"
#include "pkg/staging_dir.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace kvor {

namespace {

std::string adjustUrl(std::string url) {
    if (url.starts_with("git+")) url.erase(0, 4);
    if (url.starts_with("file://") && url.size() > 7 && url[7] != '/') url.erase(0, 7);
    return url;
}

std::string nameFromUrl(const std::string& url) {
    size_t cut = url.find_last_of("/\\");
    std::string name = cut == std::string::npos ? url : url.substr(cut + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".git") == 0) name.resize(name.size() - 4);
    return name;
}

// git never asks for a password, speaks no transport that runs commands, and keeps
// the detached-HEAD advice of a checked-out tag or commit to itself.
const std::vector<std::string> kGitEnv = {"GIT_TERMINAL_PROMPT=0", "GIT_ALLOW_PROTOCOL=file:git:http:https:ssh",
                                          "GIT_CONFIG_COUNT=1", "GIT_CONFIG_KEY_0=advice.detachedHead",
                                          "GIT_CONFIG_VALUE_0=false"};

int git(const std::vector<std::string>& args, std::string& out) {
    std::vector<std::string> argv{"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCapture(argv, kGitEnv, out);
}

// HEAD of the clone in `dir`; "" when it cannot be read.
std::string headCommit(const std::string& dir) {
    std::string out;
    return git({"-C", dir, "rev-parse", "HEAD"}, out) == 0 ? out : "";
}

// Clones into the empty directory `tmp`; the status of the last command and its output.
int cloneInto(const std::string& url, const std::string& ref, const std::string& pin, const std::string& tmp,
              std::string& out) {
    // git refuses to clone into a directory that is not empty, so whatever a failed attempt left
    // in `tmp` has to go before the next one.
    auto fresh = [&] {
        removeTree(tmp);
        makeDirs(tmp);
    };
    int status = -1;
    // Without a pin a clone of depth 1 is enough. `--branch` takes branch and tag names but no
    // commit ids, so a failure there falls through to the full clone, where `checkout` can resolve
    // the ref as a commit.
    if (pin.empty()) {
        if (ref.empty()) return git({"clone", "--depth", "1", "--", url, tmp}, out);
        status = git({"clone", "--depth", "1", "--branch", ref, "--", url, tmp}, out);
        if (status == 0) return 0;
    }
    fresh();
    status = git({"clone", "--", url, tmp}, out);
    // The pin wins over the ref. It may lie anywhere in the history, which is why a pinned fetch
    // skips the shallow clones.
    const std::string& target = pin.empty() ? ref : pin;
    // The trailing "--" makes git read `target` as a revision and never as a file name.
    if (status == 0 && !target.empty()) status = git({"-C", tmp, "checkout", target, "--"}, out);
    return status;
}

struct CloneLocation {
    std::string gitCache;  // ~/.kvor/packages/git
    std::string name;      // the package name
    std::string dir;       // gitCache/name[@ref]; "" when refused
};

// Only works out paths and runs no git. On refusal `error` is set and every field stays empty, so
// callers test `dir`; on success `error` is left untouched. Name "tool" with ref "v1" ends in
// "/git/tool@v1", which keeps the clones of different refs apart.
CloneLocation locateClone(const std::string& url, const std::string& ref, const std::string& name,
                          std::string& error) {
    CloneLocation where;
    const std::string adjusted = adjustUrl(url);
    const std::string pkgName = name.empty() ? nameFromUrl(adjusted) : name;
    if (pkgName.empty()) {
        error = "nome de pacote git inválido: " + url;
    } else if (adjusted.empty() || adjusted.front() == '-') {
        // The ref is passed to git ahead of the "--", where a leading '-' would be read as an
        // option.
        error = "URL git recusada: '" + url + "'";
    } else if (!ref.empty() && (ref.front() == '-' || !checkPathPart("ref git", ref).empty())) {
        error = "ref git recusada: '" + ref + "'";
    } else if (pkgName == "." || pkgName.find_first_of("/\\") != std::string::npos ||
               !checkPathPart("nome", pkgName).empty()) {
        error = "nome de pacote git recusado: '" + pkgName + "'";
    } else {
        where.gitCache = packageCacheDir() + "/git";
        where.name = pkgName;
        where.dir = where.gitCache + "/" + pkgName + (ref.empty() ? "" : "@" + ref);
    }
    return where;
}

}  // namespace

bool isGitSpecification(const std::string& spec) {
    if (spec.starts_with("git+")) return true;
    return (spec.starts_with("http://") || spec.starts_with("https://")) && spec.find(".git") != std::string::npos;
}

GitSource splitGitSpecification(const std::string& spec) {
    std::string rest = spec.starts_with("git+") ? spec.substr(4) : spec;
    GitSource g;
    size_t hash = rest.find('#');
    size_t at = rest.rfind('@');
    if (hash != std::string::npos) {
        g.url = rest.substr(0, hash);
        g.ref = rest.substr(hash + 1);
    } else if (at != std::string::npos && at >= 9) {
        g.url = rest.substr(0, at);
        g.ref = rest.substr(at + 1);
    } else {
        g.url = rest;
    }
    return g;
}

std::string gitCloneDir(const std::string& url, const std::string& ref, const std::string& name, std::string& error) {
    CloneLocation where = locateClone(url, ref, name, error);
    return where.dir;
}

FetchResult fetchGitPackage(const std::string& url, const std::string& ref, const std::string& name,
                            const std::string& pinnedCommit, const std::string& stagingRoot) {
    FetchResult r;
    const std::string adjusted = adjustUrl(url);
    const CloneLocation where = locateClone(url, ref, name, r.error);
    const std::string& dir = where.dir;
    if (dir.empty()) return r;
    r.installDir = dir;
    r.source = adjusted;
    auto succeed = [&](const std::string& commit) {
        r.version = commit.empty() ? (ref.empty() ? "main" : ref) : commit.substr(0, 7);
        r.digest = commit;
        r.ok = true;
    };

    // An existing clone is reused only if its HEAD can be read and equals the pin, when there is
    // one. Without a pin any readable HEAD will do, so a branch that has moved on is not fetched
    // again. Otherwise a new clone is made.
    if (isDirectory(dir) && hasPackageManifest(dir)) {
        std::string commit = headCommit(dir);
        if (!commit.empty() && (pinnedCommit.empty() || commit == pinnedCommit)) {
            succeed(commit);
            std::fprintf(stderr, "kvorc: git cache hit: %s (%s)\n", dir.c_str(), r.version.c_str());
            return r;
        }
    }
    std::fprintf(stderr, "kvorc: clonando git %s em %s...\n", adjusted.c_str(), dir.c_str());
    // A fetch of its own clones in a staging directory of its own, as an install does.
    StagingDir own;
    const std::string cacheDir = packageCacheDir();
    if (stagingRoot.empty() && !own.create(cacheDir)) {
        r.error = "não foi possível criar um diretório temporário em " + cacheDir;
        return r;
    }
    // `own` is declared at function level because its path must stay usable until the clone has
    // been moved; with a `stagingRoot` it is never created.
    const std::string& workDir = stagingRoot.empty() ? own.path() : stagingRoot;
    const std::string tmp = makeTempDir(workDir + "/" + where.name + ".clone");
    if (tmp.empty()) {
        r.error = "não foi possível criar um diretório temporário em " + workDir;
        return r;
    }
    std::string out;
    if (cloneInto(adjusted, ref, pinnedCommit, tmp, out) != 0) {
        removeTree(tmp);
        r.error = "falha ao clonar repositório git '" + adjusted + "': " + out;
        return r;
    }
    // Checked before the move, so a repository without a manifest never reaches the cache
    // directory.
    if (!hasPackageManifest(tmp)) {
        removeTree(tmp);
        r.error = "repositório git sem manifesto (kvor.pkg.toml ou package.kvpkg): " + adjusted;
        return r;
    }
    const std::string commit = headCommit(tmp);
    // An unreadable HEAD gives "", which differs from every pin and so fails here too.
    if (!pinnedCommit.empty() && commit != pinnedCommit) {
        removeTree(tmp);
        r.error = "commit git diverge do lockfile: esperado " + pinnedCommit + ", obtido " + commit;
        return r;
    }
    succeed(commit);
    // The caller does the move: `installDir` already names the final place, `stagedDir` where the
    // clone is now.
    if (!stagingRoot.empty()) {
        r.stagedDir = tmp;
        return r;
    }
    if (!movePackageIntoPlace(tmp, dir)) {
        // `succeed` has already set `ok`, so a failed move must take it back.
        r.ok = false;
        r.error = "não foi possível mover o clone para " + dir;
        return r;
    }
    std::fprintf(stderr, "kvorc: git instalado em %s (commit %s)\n", dir.c_str(), r.version.c_str());
    return r;
}

}  // namespace kvor
