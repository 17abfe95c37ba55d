// The per-user package cache (~/.kvor/packages): its location, the record a fetch
// returns, and the checks that keep names and versions inside it.
#pragma once

#include <cstdint>
#include <string>

namespace kvor {

// Upper bound of a download and of an unpacked archive stream (1 GiB).
inline constexpr int64_t kMaxPackageBytes = int64_t{1} << 30;

// The outcome of one fetch. Fields are filled as the fetch goes along; callers read
// those beyond `ok` and `error` only when `ok` is true.
struct FetchResult {
    bool ok = false;
    std::string error;
    std::string version;     // as the index spells it; git: the short commit
    std::string digest;      // SHA-256 of the archive; git: the full commit id
    std::string installDir;  // the package's directory in the cache
    std::string source;      // URL of the archive (also on a cache hit: the one the index names); git: the repository
    std::string stagedDir;   // a staged fetch: where the package waits to be moved to installDir ("" when in place)
};

// The per-user directory: USERPROFILE, else HOME, each only when not empty; "" when
// neither is.
std::string userHomeDir();

// userHomeDir() (or "." without one) + "/.kvor/packages", created with its parents.
std::string packageCacheDir();

// Creates every directory along `path` (at each '/' or '\' and at the end); errors
// are ignored.
void makeDirs(const std::string& path);

// True when `dir` holds "package.kvpkg" or "kvor.pkg.toml".
bool hasPackageManifest(const std::string& dir);

// Checks a package name or version that will become part of a path below a package
// directory: "" when it is usable, else the error naming the refused value. Refused:
// empty, a ".." component (between '/' or '\', or at either end), a leading '/' or
// '\', a ':'. `what` names the value in the error ("nome", "versão").
std::string checkPathPart(const std::string& what, const std::string& value);

// Checks a package name that becomes one path component (BASE/NAME/, NAME@VERSION):
// "" when it is usable, else the error. Refused: empty, "." and "..", a '/', '\\',
// ':' or '@', and control characters.
std::string checkPackageName(const std::string& name);

// Moves the complete package directory `staged` to `installDir` (renamed, so readers
// never see half of it). When `installDir` already holds a manifest, that install
// stands and `staged` is removed; a stale directory without one is replaced. False
// when the rename fails (`staged` is removed then too).
bool movePackageIntoPlace(const std::string& staged, const std::string& installDir);

// A new directory `base` + ".XXXXXX" (mkdtemp, mode 0700); "" on failure.
std::string makeTempDir(const std::string& base);

// Writes `bytes` to a fresh temporary file beside `path` and renames it over `path`,
// so that readers see the old content or the whole new one. False on any error (the
// temporary file is removed).
bool writeFileAtomically(const std::string& path, const std::string& bytes);

// Removes `path` with everything below it (links are removed, never followed).
void removeTree(const std::string& path);

}  // namespace kvor
