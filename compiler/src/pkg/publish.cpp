// Publishing into a local registry tree (see publish.h).
#include "pkg/publish.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>

#include "foundation/files.h"
#include "foundation/json.h"
#include "foundation/package_manifest.h"
#include "foundation/sha256.h"
#include "frontend/token.h"
#include "pkg/semver.h"

namespace kvor {

namespace {

// Packs a package directory into a local registry tree and merges the new version into that
// package's index.json. publishPackage loads the manifest, has listPackageFiles gather the files
// and runs checkPublishedManifest over both, so a refused package leaves nothing written. Then it
// builds the archive, hashes it and writes the checksum file. readExistingIndex brings in what was
// published earlier, and the index comes last so that it names an archive already on disk. The
// check helpers answer with a string: empty accepts, anything else is the error text.
struct IndexEntry {
    // `tar` is relative to the package's directory when written here, such as "1.2.0.tar.gz"; an
    // entry taken from an earlier index keeps its own text.
    std::string tar, sha256;
};

// Versions and dist entries of an earlier index; nothing when it is missing or malformed.
void readExistingIndex(const std::string& path, std::vector<std::string>& versions,
                       std::map<std::string, IndexEntry>& dist) {
    if (!fileExists(path)) return;
    JsonValue root;
    try {
        root = parseJson(readSourceFile(path));
    } catch (const std::exception&) {
        return;
    }
    if (!root.isObject()) return;
    for (const JsonValue& v : root.get("versions").items) {
        // Elements that are not strings, or are empty, are dropped one by one, so a bad element
        // does not lose the others.
        if (root.get("versions").isArray() && v.isString() && !v.stringValue.empty()) versions.push_back(v.stringValue);
    }
    const JsonValue& d = root.get("dist");
    if (!d.isObject()) return;
    for (const JsonValue::Member& m : d.members) {
        if (m.second.isObject()) dist[m.first] = {m.second.get("tar").asString(), m.second.get("sha256").asString()};
    }
}

// A published package is imported by its name: it must read as a module name, an
// identifier or identifiers joined by '.', none of them a reserved word. "" when it does.
std::string checkImportableName(const std::string& name) {
    std::size_t start = 0;
    // One turn per part: "net.http" checks "net", then "http". A leading, trailing or doubled '.'
    // yields an empty part, which is refused, as is an empty name.
    for (;;) {
        const std::size_t dot = name.find('.', start);
        const std::string part = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
        // Explicit ASCII ranges keep the locale out of it and refuse the bytes of accented
        // letters. Digits pass except in front: "v2" is accepted, "2v" is not.
        const bool identifier = !part.empty() && letter(part.front()) &&
                                std::all_of(part.begin(), part.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
        if (!identifier) {
            return "'" + name + "' não é um nome de pacote: use identificadores (letras ASCII, dígitos e '_', sem " +
                   "começar por dígito) separados por '.'";
        }
        if (keywordKind(part) != 0) {
            return "'" + name + "': '" + part + "' é uma palavra reservada da linguagem, e nenhum programa poderia " +
                   "importar o pacote";
        }
        if (dot == std::string::npos) return "";
        start = dot + 1;
    }
}

// A listed file of the manifest must be one that the archive will hold: "" when it
// is, else the error naming the field.
std::string checkListedFile(const char* field, const std::string& listed, const std::string& packageDir,
                            const std::vector<ArchiveFile>& files) {
    // Normalizing brings the manifest's spelling to the form of archivePath: "./src/../a" becomes
    // "a". A path that climbs out keeps its leading ".." and so matches no entry.
    const std::string rel = std::filesystem::path(listed).lexically_normal().generic_string();
    for (const ArchiveFile& f : files) {
        if (f.archivePath == rel) return "";
    }
    const std::string where = std::string("campo '") + field + "' do manifesto: o arquivo '" + listed + "' ";
    // Tells a file that is not there from one that exists but that listPackageFiles left out.
    if (!fileExists(packageDir + "/" + listed)) return where + "não existe em " + packageDir;
    return where + "não estaria no pacote (fora do diretório, oculto ou em um diretório que não se empacota)";
}

// The manifest fields that a published package needs, each present and usable: ""
// when they are, else the error naming the first field that is not.
std::string checkPublishedManifest(const PackageManifest& m, const std::string& packageDir,
                                   const std::vector<ArchiveFile>& files) {
    if (!m.nameGiven || m.name.empty()) return "manifesto não contém campo 'name'";
    if (!m.versionGiven || m.version.empty()) return "manifesto não contém campo 'version'";
    if (!isStrictSemVer(m.version))
        return "versão '" + m.version + "' não segue SemVer (MAJOR.MINOR.PATCH sem zeros à esquerda, '-pre' e " +
               "'+build' opcionais)";
    // checkImportableName runs only on a name that checkPackageName accepted, so the user sees one
    // reason at a time.
    std::string refused = checkPackageName(m.name);
    if (refused.empty()) refused = checkImportableName(m.name);
    if (!refused.empty()) return "campo 'name' do manifesto: " + refused;
    // The version becomes the stem of file names in the registry, so SemVer form alone is not
    // enough.
    refused = checkPathPart("versão", m.version);
    if (!refused.empty()) return refused;
    for (const std::string& source : m.sources) {
        if (source.empty()) continue;
        refused = checkListedFile("sources", source, packageDir, files);
        if (!refused.empty()) return refused;
    }
    return m.entry.empty() ? "" : checkListedFile("entry", m.entry, packageDir, files);
}

}  // namespace

void listPackageFiles(const std::string& packageDir, const std::string& relDir, std::vector<ArchiveFile>& out) {
    const std::string dir = relDir.empty() ? packageDir : packageDir + "/" + relDir;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
    // readdir promises no order; sorting gives the same tree the same sequence of entries.
    std::sort(names.begin(), names.end());
    static const char* const kSkippedDirs[] = {"build", "bin", "node_modules", "target", "dist", ".vs", ".vscode"};
    for (const std::string& name : names) {
        // This also drops "." and "..", without which the recursion would not end.
        if (name.empty() || name[0] == '.') continue;
        const std::string rel = relDir.empty() ? name : relDir + "/" + name;
        const std::string full = packageDir + "/" + rel;
        struct stat st {}, lst {};
        // stat describes a link's target and lstat the link itself; both are needed below. A
        // dangling link fails stat and is skipped.
        if (::stat(full.c_str(), &st) != 0 || ::lstat(full.c_str(), &lst) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // A linked directory could lead outside the package or back to a parent, in an endless
            // loop. A link to a file is still packed.
            if (S_ISLNK(lst.st_mode)) continue;
            // Applies at every depth, so "src/build" is skipped too, but a plain file named
            // "build" is packed.
            if (std::find(std::begin(kSkippedDirs), std::end(kSkippedDirs), name) != std::end(kSkippedDirs)) continue;
            listPackageFiles(packageDir, rel, out);
            continue;
        }
        if (name == "package.lock" || name.ends_with(".tmp") || name.ends_with(".tar.gz") || name.ends_with(".sha256"))
            continue;
        out.push_back({full, rel});
    }
}

std::string sha256File(const std::string& path) {
    if (!fileExists(path)) return "";
    return sha256Hex(readSourceFile(path));
}

PublishResult publishPackage(const std::string& packageDir, const std::string& outDir) {
    PublishResult r;
    if (outDir.starts_with("http://") || outDir.starts_with("https://")) {
        r.error = "publish grava apenas em um diretório local, não em '" + outDir + "' (use --out)";
        return r;
    }
    const PackageManifest m = loadPackageManifest(packageDir);
    if (!m.ok) {
        r.error = "manifesto inválido em " + packageDir + (m.error.empty() ? "" : ": " + m.error);
        return r;
    }
    std::vector<ArchiveFile> files;
    listPackageFiles(packageDir, "", files);
    r.error = checkPublishedManifest(m, packageDir, files);
    if (!r.error.empty()) return r;
    // Set only after the checks, so a refused manifest leaves both empty in the result.
    r.name = m.name;
    r.version = m.version;
    // A manifest that lists no sources and no entry passes the checks even with no files, hence
    // this separate test.
    if (files.empty()) {
        r.error = "nenhum arquivo encontrado para empacotar em " + packageDir;
        return r;
    }
    const std::string pkgDir = outDir + "/" + m.name;
    makeDirs(pkgDir);
    const std::string archive = pkgDir + "/" + m.version + ".tar.gz";
    if (!buildPackageArchive(files, archive)) {
        r.error = "falha ao criar tarball em " + archive;
        return r;
    }
    // From here a failure can return with paths filled in; only `ok` tells success.
    r.tarballPath = archive;
    // Hashed from the finished file, so the digest covers the bytes as stored.
    r.sha256 = sha256File(archive);
    if (r.sha256.empty()) {
        r.error = "falha ao calcular SHA-256 de " + archive;
        return r;
    }
    writeFileAtomically(pkgDir + "/" + m.version + ".sha256", r.sha256 + "\n");

    const std::string indexPath = pkgDir + "/index.json";
    std::vector<std::string> versions;
    std::map<std::string, IndexEntry> dist;
    readExistingIndex(indexPath, versions, dist);
    // Publishing a version again replaces its archive and digest but does not list it twice.
    if (std::find(versions.begin(), versions.end(), m.version) == versions.end()) versions.push_back(m.version);
    // Version order, not text order: 1.9.0 comes before 1.10.0.
    std::stable_sort(versions.begin(), versions.end(), semverLess);
    // A bare file name lets a fetch join it to whatever URL the package's directory is served
    // from.
    dist[m.version] = {m.version + ".tar.gz", r.sha256};

    // Built anew from name, versions and dist; other keys of the earlier index are not carried
    // over.
    JsonValue index = JsonValue::object();
    index["name"] = JsonValue(m.name);
    JsonValue list = JsonValue::array();
    for (const std::string& v : versions) list.push_back(JsonValue(v));
    index["versions"] = std::move(list);
    JsonValue distJson = JsonValue::object();
    for (const auto& [version, entry] : dist) {
        JsonValue e = JsonValue::object();
        e["tar"] = JsonValue(entry.tar);
        e["sha256"] = JsonValue(entry.sha256);
        distJson[version] = std::move(e);
    }
    index["dist"] = std::move(distJson);
    // On failure the new archive and checksum stay on disk, though the result reports an error.
    if (!writeFileAtomically(indexPath, index.dump())) {
        r.error = "falha ao gravar index.json em " + indexPath;
        return r;
    }
    r.indexPath = indexPath;
    r.ok = true;
    return r;
}

}  // namespace kvor
