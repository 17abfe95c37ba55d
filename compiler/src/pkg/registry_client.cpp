// Registry fetches (see registry_client.h).
#include "pkg/registry_client.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <unistd.h>

#include "foundation/files.h"
#include "foundation/json.h"
#include "foundation/package_manifest.h"
#include "foundation/sha256.h"
#include "pkg/ed25519.h"
#include "pkg/git_source.h"
#include "pkg/http_client.h"
#include "pkg/package_archive.h"
#include "pkg/semver.h"
#include "pkg/staging_dir.h"
#include "platform/fs.h"

namespace kvor {

namespace {

// The registry that a build uses when neither variable names one: the build setting
// KVOR_DEFAULT_REGISTRY, empty unless a deployment configures it.
#ifndef KVOR_DEFAULT_REGISTRY
#define KVOR_DEFAULT_REGISTRY ""
#endif
constexpr const char* kDefaultRegistry = KVOR_DEFAULT_REGISTRY;

std::string envValue(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

bool isAbsoluteUrl(const std::string& s) {
    return s.starts_with("http://") || s.starts_with("https://") || s.starts_with("file://");
}

// "scheme://host:port" of an http(s) URL; for a file URL just "file://".
std::string originOf(const std::string& url) {
    if (url.starts_with("file://")) return "file://";
    size_t hostStart = url.find("://");
    if (hostStart == std::string::npos) return url;
    hostStart += 3;
    size_t end = url.find_first_of("/?#", hostStart);
    return url.substr(0, end == std::string::npos ? url.size() : end);
}

std::string lowerHexDigits(const std::string& text) {
    std::string out;
    for (char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) out += c;
        else if (c >= 'A' && c <= 'F') out += static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Writes the archive to a fresh temporary file in `cacheDir`; its path, or "" with `error`.
std::string writeTempArchive(const std::string& cacheDir, const std::string& stem, const std::string& bytes,
                             std::string& error) {
    std::string path = cacheDir + "/" + stem + ".tar.gz.tmp.XXXXXX";
    int fd = ::mkstemp(path.data());
    if (fd < 0) {
        error = "não foi possível criar " + cacheDir + "/" + stem + ".tar.gz.tmp";
        return "";
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 || done != bytes.size()) {
        ::unlink(path.c_str());
        error = "erro ao gravar " + path;
        return "";
    }
    return path;
}

// Why the package unpacked in `dir` is not `name` at `version`: its manifest names
// another package or another version. "" when it is (or names neither).
std::string foreignManifest(const std::string& dir, const std::string& name, const std::string& version) {
    const PackageManifest manifest = loadPackageManifest(dir);
    if (!manifest.ok) return "";
    if (manifest.nameGiven && manifest.name != name)
        return "o manifesto do arquivo é do pacote '" + manifest.name + "', não de '" + name + "'";
    if (manifest.versionGiven && manifest.version != version)
        return "o manifesto do arquivo diz a versão '" + manifest.version + "', não '" + version + "'";
    return "";
}

// Unpacks `archive` (of `name` at `version`) into a fresh directory beside `installDir`
// and moves it into place. "" on success, else why not.
std::string installArchive(const std::string& cacheDir, const std::string& stem, const std::string& archive,
                           const std::string& installDir, const std::string& name, const std::string& version) {
    const std::string part = makeTempDir(cacheDir + "/" + stem + ".part");
    std::string why;
    if (part.empty()) {
        why = "não foi possível criar um diretório temporário em " + cacheDir;
    } else if (!extractPackageArchive(archive, part, kMaxPackageBytes, &why)) {
        why = "falha ao extrair tarball: " + why;
    } else {
        why = foreignManifest(part, name, version);
    }
    ::unlink(archive.c_str());
    if (!why.empty()) {
        if (!part.empty()) removeTree(part);
        return why;
    }
    return movePackageIntoPlace(part, installDir) ? "" : "não foi possível mover o pacote para " + installDir;
}

// Reads the package's index.json: the document and its list of versions. False, with
// `error` set, when it cannot be fetched or read.
bool readIndexDocument(const std::string& pkgUrl, JsonValue& doc, std::vector<std::string>& versions,
                        std::string& error) {
    HttpResponse index = httpGet(pkgUrl + "index.json");
    if (index.status != 200) {
        error = "falha ao buscar index.json (status " + std::to_string(index.status) + ")";
        if (!index.error.empty()) error += ": " + index.error;
        return false;
    }
    try {
        doc = parseJson(index.body);
    } catch (const std::exception& e) {
        error = std::string("index.json JSON inválido: ") + e.what();
        return false;
    }
    if (!doc.isObject()) {
        error = "index.json inválido";
        return false;
    }
    // An index of another shape is unreadable, not an index without versions.
    const JsonValue& list = doc.get("versions");
    if (!list.isArray()) {
        error = std::string("index.json ilegível: ") +
                (doc.has("versions") ? "'versions' não é uma lista" : "falta a lista 'versions'");
        return false;
    }
    for (size_t i = 0; i < list.items.size(); ++i) {
        if (!list.items[i].isString()) {
            error = "index.json ilegível: o item " + std::to_string(i) + " de 'versions' não é um texto";
            return false;
        }
        versions.push_back(list.items[i].asString());
    }
    return true;
}

// Checks `digest`, the SHA-256 of the downloaded archive, against the index's digest (or
// the registry's .sha256 file when the index has none) and against the lockfile's pin.
bool verifyArchiveDigest(const std::string& digest, const std::string& versionUrl, const std::string& indexDigest,
                         const FetchPin& pin, std::string& error) {
    std::string expected = indexDigest;
    if (expected.empty()) {
        HttpResponse sum = httpGet(versionUrl + ".sha256");
        if (sum.status == 200) expected = lowerHexDigits(sum.body);
    }
    if (expected.empty()) {
        std::fprintf(stderr, "  sha256: %s (unverified, .sha256 ausente)\n", digest.c_str());
    } else if (lower(expected) != digest) {
        error = "SHA-256 mismatch: esperado " + lower(expected) + ", obtido " + digest;
        return false;
    } else {
        std::fprintf(stderr, "  sha256: %s (verified)\n", digest.c_str());
    }
    if (!pin.digest.empty() && lower(pin.digest) != digest) {
        error = "SHA-256 mismatch: esperado " + lower(pin.digest) + " (package.lock), obtido " + digest;
        return false;
    }
    return true;
}

// Checks the archive's Ed25519 signature when the registry has one; with
// KVOR_REQUIRE_SIG set, a missing signature is an error.
bool verifyArchiveSignature(const std::string& versionUrl, const std::string& body, std::string& error) {
    HttpResponse sig = httpGet(versionUrl + ".sig");
    HttpResponse pub = httpGet(versionUrl + ".pub");
    if (sig.status == 200 && pub.status == 200) {
        if (sig.body.size() != 64 || pub.body.size() != 32) {
            error = "assinatura invalida: sig=" + std::to_string(sig.body.size()) +
                      " pub=" + std::to_string(pub.body.size()) + " (esperado 64/32)";
            return false;
        }
        if (!ed25519Verify(reinterpret_cast<const unsigned char*>(pub.body.data()),
                           reinterpret_cast<const unsigned char*>(sig.body.data()), body.data(),
                           body.size())) {
            std::fprintf(stderr, "  ed25519: ERROR - signature check failed\n");
            error = "ed25519: a assinatura (.sig) não confere com a chave pública (.pub) para este arquivo";
            return false;
        }
        std::fprintf(stderr, "  ed25519: valid signature\n");
    } else if (const char* required = std::getenv("KVOR_REQUIRE_SIG"); required != nullptr) {
        // Set to anything, "0" included, the variable requires a signature.
        error = std::string("assinatura obrigatoria (KVOR_REQUIRE_SIG=") + required + ") mas .sig/.pub ausentes";
        return false;
    } else {
        std::fprintf(stderr, "  ed25519: unverified (.sig/.pub ausentes)\n");
    }
    return true;
}

// Downloads the archive, which must come from the registry's own origin, and records
// where it came from in `r`.
bool downloadRegistryArchive(const std::string& archiveUrl, const std::string& base, HttpResponse& archive,
                             FetchResult& r) {
    if (originOf(archiveUrl) != originOf(base)) {
        r.error = "URL do tarball fora do registro recusada: " + archiveUrl;
        return false;
    }
    r.source = archiveUrl;
    std::fprintf(stderr, "  GET %s\n", archiveUrl.c_str());
    archive = httpGet(archiveUrl, &downloadProgress);
    std::fprintf(stderr, "\n");
    if (archive.status != 200) {
        r.error = "falha ao baixar tarball (status " + std::to_string(archive.status) + ")";
        if (!archive.error.empty()) r.error += ": " + archive.error;
        return false;
    }
    return true;
}

// The archive's URL: the index's "tar" entry (absolute, or relative to the package's
// directory), else VERSION.tar.gz beside the index.
std::string archiveUrlOf(const RegistryIndex& index, const std::string& version) {
    const std::string tar = index.document.get("dist").get(version).get("tar").asString();
    if (isAbsoluteUrl(tar)) return tar;
    return index.packageUrl + (tar.empty() ? version + ".tar.gz" : tar);
}

FetchResult fetchRegistryPackage(const std::string& spec, const FetchPin& pin) {
    FetchResult r;
    const size_t at = spec.find('@');
    const std::string name = spec.substr(0, at);
    const std::string range = at == std::string::npos ? "*" : spec.substr(at + 1);
    if (name.empty()) {
        r.error = "nome de pacote vazio";
        return r;
    }
    // A range that is not valid is the user's mistake, not a missing version: say so
    // before any request.
    if (pin.version.empty()) {
        const VersionRange parsed = parseVersionRange(range);
        if (!parsed.ok) {
            r.error = parsed.error;
            return r;
        }
    }
    const RegistryIndex index = fetchRegistryIndex(name);
    if (!index.ok) {
        r.error = index.error;
        return r;
    }
    std::string version;
    if (!pin.version.empty()) {
        for (const std::string& v : index.versions) {
            if (v == pin.version) version = v;
        }
    } else {
        version = resolveVersion(range, index.versions);
    }
    if (version.empty()) {
        r.error = "nenhuma versão casa com '" + (pin.version.empty() ? range : pin.version) + "'";
        return r;
    }
    return fetchRegistryVersion(index, version, pin);
}

}  // namespace

RegistryIndex fetchRegistryIndex(const std::string& name) {
    RegistryIndex index;
    index.name = name;
    index.error = checkPackageName(name);
    if (!index.error.empty()) return index;
    index.base = registryBaseUrl();
    if (index.base.empty()) {
        index.error = "nenhum registro configurado (defina KVOR_REGISTRY)";
        return index;
    }
    index.packageUrl = index.base + "/" + name + "/";
    std::fprintf(stderr, "kvorc: fetch %s (registry: %s)\n", name.c_str(), index.base.c_str());
    std::fprintf(stderr, "  GET %sindex.json\n", index.packageUrl.c_str());
    index.ok = readIndexDocument(index.packageUrl, index.document, index.versions, index.error);
    return index;
}

FetchResult fetchRegistryVersion(const RegistryIndex& index, const std::string& version, const FetchPin& pin,
                                 const std::string& stagingRoot) {
    FetchResult r;
    r.version = version;
    std::fprintf(stderr, "  resolved: %s\n", version.c_str());
    const std::string indexDigest = index.document.get("dist").get(version).get("sha256").asString();
    r.error = checkPathPart("versão", version);
    if (!r.error.empty()) return r;
    const std::string cacheDir = packageCacheDir();
    const std::string stem = index.name + "@" + version;
    r.installDir = cacheDir + "/" + stem;
    const std::string archiveUrl = archiveUrlOf(index, version);
    if (hasPackageManifest(r.installDir)) {
        r.ok = true;
        r.digest = indexDigest;
        r.source = archiveUrl;  // where the cached copy came from, for the lockfile
        std::fprintf(stderr, "  cache hit: %s\n", r.installDir.c_str());
        return r;
    }

    HttpResponse archive;
    if (!downloadRegistryArchive(archiveUrl, index.base, archive, r)) return r;
    r.digest = sha256Hex(archive.body);
    const std::string versionUrl = index.packageUrl + version;
    if (!verifyArchiveDigest(r.digest, versionUrl, indexDigest, pin, r.error)) return r;
    if (!verifyArchiveSignature(versionUrl, archive.body, r.error)) return r;
    // A fetch of its own unpacks in a staging directory of its own, as an install does.
    StagingDir own;
    if (stagingRoot.empty() && !own.create(cacheDir)) {
        r.error = "não foi possível criar um diretório temporário em " + cacheDir;
        return r;
    }
    const std::string& workDir = stagingRoot.empty() ? own.path() : stagingRoot;
    const std::string temp = writeTempArchive(workDir, stem, archive.body, r.error);
    if (temp.empty()) return r;
    const std::string target = stagingRoot.empty() ? r.installDir : stagingRoot + "/" + stem;
    r.error = installArchive(workDir, stem, temp, target, index.name, version);
    if (!r.error.empty()) return r;
    r.ok = true;
    if (!stagingRoot.empty()) {
        r.stagedDir = target;
    } else {
        std::fprintf(stderr, "  instalado em %s\n", r.installDir.c_str());
    }
    return r;
}

FetchResult fetchPackage(const std::string& spec, const FetchPin& pin) {
    removeAbandonedStaging(packageCacheDir());
    if (isGitSpecification(spec)) {
        GitSource g = splitGitSpecification(spec);
        return fetchGitPackage(g.url, g.ref, "", pin.digest);
    }
    return fetchRegistryPackage(spec, pin);
}

std::string registryBaseUrl() {
    std::string registry = envValue("KVOR_REGISTRY");
    if (!registry.empty()) return registry;
    std::string mirrors = envValue("KVOR_REGISTRY_MIRRORS");
    if (!mirrors.empty()) return mirrors.substr(0, mirrors.find(','));
    return kDefaultRegistry;
}

std::vector<std::string> registryList() {
    std::vector<std::string> list;
    std::string registry = envValue("KVOR_REGISTRY");
    if (!registry.empty()) list.push_back(registry);
    std::string mirrors = envValue("KVOR_REGISTRY_MIRRORS");
    size_t start = 0;
    while (start < mirrors.size()) {
        size_t comma = mirrors.find(',', start);
        if (comma == std::string::npos) comma = mirrors.size();
        list.push_back(mirrors.substr(start, comma - start));
        start = comma + 1;
    }
    if (list.empty() && *kDefaultRegistry != '\0') list.push_back(kDefaultRegistry);
    return list;
}

}  // namespace kvor
