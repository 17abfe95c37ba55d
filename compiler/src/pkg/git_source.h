// Packages straight from git repositories: the "git+" dependency strings, the clone
// directory in the git cache (~/.kvor/packages/git/<name>[@<ref>]) and the fetch.
#pragma once

#include <string>

#include "pkg/package_cache.h"

namespace kvor {

struct GitSource {
    std::string url;  // as written after "git+", before the ref
    std::string ref;  // "" when none
};

// "git+" followed by anything, or an http(s) URL that contains ".git".
bool isGitSpecification(const std::string& spec);

// Drops "git+"; the ref follows the first '#', else the last '@' when it stands at
// index 9 or later.
GitSource splitGitSpecification(const std::string& spec);

// The clone directory of a repository URL and ref (the name, when empty, comes from
// the URL's last component without ".git"). "" with `error` set when the URL, the ref
// or the name is refused (a leading '-', a path that would leave the git cache).
std::string gitCloneDir(const std::string& url, const std::string& ref, const std::string& name,
                        std::string& error);

// Clones the repository into the git cache or reuses an earlier clone. git runs from
// an argument vector with "--" before every URL and directory; the clone happens in a
// temporary directory that is renamed into place only when it holds a manifest.
// With `pinnedCommit` (a full commit id), that commit is checked out and must be the
// result. version: the first 7 characters of the commit; digest: the full commit id.
// With `stagingRoot`, a new clone stays below it (FetchResult::stagedDir) for the
// caller to move into place with movePackageIntoPlace.
FetchResult fetchGitPackage(const std::string& url, const std::string& ref, const std::string& name,
                            const std::string& pinnedCommit = "", const std::string& stagingRoot = "");

}  // namespace kvor
