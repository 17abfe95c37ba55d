// The registry client: fetches one package (a registry name and range, or a git
// source) into the per-user package cache. A registry is a tree of static files below
// a base URL (https, http or file): <base>/<name>/index.json, <version>.tar.gz and the
// optional .sha256, .sig and .pub files beside it.
#pragma once

#include <string>
#include <vector>

#include "foundation/json.h"
#include "pkg/package_cache.h"

namespace kvor {

// What a lockfile pins: the exact version (registry) or commit (git), and the digest
// the fetched bytes must have. Empty fields pin nothing.
struct FetchPin {
    std::string version;
    std::string digest;  // registry: archive SHA-256; git: full commit id
};

// Classifies `spec` ("git+URL[#ref]", an http(s) URL containing ".git", or
// NAME[@RANGE]) and fetches it. Progress lines go to standard error. Never throws.
FetchResult fetchPackage(const std::string& spec, const FetchPin& pin = {});

// One package's index as the registry serves it, read once.
struct RegistryIndex {
    bool ok = false;
    std::string error;
    std::string name;
    std::string base;        // the registry's base URL
    std::string packageUrl;  // base + "/" + name + "/"
    std::vector<std::string> versions;  // as listed
    JsonValue document;
};

// Checks the name (checkPackageName) and reads <base>/<name>/index.json.
RegistryIndex fetchRegistryIndex(const std::string& name);

// Fetches `version` of an indexed package: a cache hit when its cache directory holds a
// manifest, else download, digest and signature checks and unpacking. With
// `stagingRoot`, a download is unpacked below it (FetchResult::stagedDir) and the
// caller moves it into the cache with movePackageIntoPlace.
FetchResult fetchRegistryVersion(const RegistryIndex& index, const std::string& version, const FetchPin& pin,
                                 const std::string& stagingRoot = "");

// KVOR_REGISTRY, else the first item of KVOR_REGISTRY_MIRRORS, else the built-in
// default (empty in this build: a fetch then fails before sending anything).
std::string registryBaseUrl();

// Every configured registry in order of preference.
std::vector<std::string> registryList();

}  // namespace kvor
