// Reading a package manifest in its TOML or JSON form (see package_manifest.h).
#include "foundation/package_manifest.h"

#include <cinttypes>
#include <cstdio>
#include <exception>

#include "foundation/files.h"
#include "foundation/json.h"
#include "foundation/toml.h"
#include "platform/fs.h"

namespace kvor {

namespace {

// Also the answer for a file that exists but gives no manifest: JSON whose top level is not an
// object, or an empty TOML file with no JSON form to turn to.
std::string notFound(const std::string& path) {
    return "manifesto não encontrado em '" + path + "' (esperado kvor.pkg.toml ou package.kvpkg)";
}

// The entry names a file of the package itself: a relative path whose ".."
// components never climb above the package directory. Both separators count.
bool entryStaysInside(const std::string& entry) {
    // An absent entry passes, since finish() may still fill it from the sources.
    if (entry.empty()) return true;
    if (entry.front() == '/' || entry.front() == '\\') return false;
    int depth = 0;
    std::size_t start = 0;
    while (start <= entry.size()) {
        std::size_t end = entry.find_first_of("/\\", start);
        if (end == std::string::npos) end = entry.size();
        std::string_view part(entry.data() + start, end - start);
        // The depth is tested at each component, not just at the end: "a/../b" goes 1, 0, 1 and
        // passes, while "a/../../b" goes 1, 0, -1 and is refused though its last name would bring
        // it back to 0.
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        // For the last component `end` is the size, so `start` passes it and the loop ends.
        start = end + 1;
    }
    return true;
}

// Applies the rules shared by both forms; false (with `error` set) when the
// manifest is unusable.
bool finish(PackageManifest& m, const std::string& manifestPath) {
    // The field that names a file outside the package is the one reported.
    auto refuse = [&](const char* field, const std::string& file) {
        // A fresh manifest replaces the one being filled, so a refusal carries the error and none
        // of the fields already read.
        PackageManifest failed;
        failed.error = "manifesto inválido em '" + manifestPath + "': '" + field + "' fora do diretório do pacote: '" +
                       file + "'";
        m = std::move(failed);
        return false;
    };
    // The checks come before the fallback below, so an outside path listed first in the sources is
    // reported under "sources", and an entry taken from them has already been checked.
    if (!entryStaysInside(m.entry)) return refuse("entry", m.entry);
    for (const std::string& source : m.sources) {
        if (!entryStaysInside(source)) return refuse("sources", source);
    }
    if (m.entry.empty() && !m.sources.empty()) m.entry = m.sources.front();
    m.ok = true;
    m.manifestPath = manifestPath;
    return true;
}

// Gives a dependency's requirement as text. Numbers are accepted too, a float with six decimals
// (1.5 becomes "1.500000"); any other kind, such as a table, becomes "*". The buffer holds even
// the largest double, which takes over 300 digits in this format.
std::string tomlRequirement(const TomlValue& v) {
    char buf[512];
    switch (v.kind) {
        case TomlKind::String: return v.stringValue;
        case TomlKind::Integer: return std::to_string(v.intValue);
        case TomlKind::Float: std::snprintf(buf, sizeof buf, "%f", v.floatValue); return buf;
        default: return "*";
    }
}

// A value of the wrong kind counts as absent: version = 2 leaves "0.1.0" with versionGiven false.
// The given flags let a caller tell a written value from an equal default. The outcome of finish()
// is left in `m`.
PackageManifest readTomlManifest(const TomlDocument& doc, const std::string& path) {
    PackageManifest m;
    auto given = [&](const char* key) {
        auto it = doc.root.find(key);
        return it != doc.root.end() && it->second.kind == TomlKind::String;
    };
    auto text = [&](const char* key, const char* fallback) {
        return given(key) ? doc.root.at(key).stringValue : std::string(fallback);
    };
    m.name = text("name", "pkg");
    m.nameGiven = given("name");
    m.version = text("version", "0.1.0");
    m.versionGiven = given("version");
    m.entry = text("entry", "");
    m.backend = text("backend", "auto");
    auto sources = doc.root.find("sources");
    if (sources != doc.root.end() && sources->second.kind == TomlKind::Array) m.sources = sources->second.items;
    auto deps = doc.tables.find("dependencies");
    if (deps != doc.tables.end())
        for (const auto& [name, value] : deps->second.values) m.dependencies[name] = tomlRequirement(value);
    finish(m, path);
    return m;
}

// Returns false when the top-level value is not an object (the caller reports
// "not found"); reader errors are reported in `m`.
bool readJsonManifest(const std::string& path, PackageManifest& m) {
    try {
        JsonValue root = parseJson(readSourceFile(path));
        if (!root.isObject()) return false;
        const std::string pkg = "pkg", zero = "0.0.0", none, autoBackend = "auto", any = "*";
        m.name = root.get("name").asString(pkg);
        m.nameGiven = root.get("name").isString();
        m.version = root.get("version").asString(zero);
        m.versionGiven = root.get("version").isString();
        m.entry = root.get("entry").asString(none);
        m.backend = root.get("backend").asString(autoBackend);
        const JsonValue& sources = root.get("sources");
        if (sources.isArray())
            for (const JsonValue& item : sources.items)
                if (item.isString() && !item.stringValue.empty()) m.sources.push_back(item.stringValue);
        const JsonValue& deps = root.get("dependencies");
        // The array form lists bare names, each with the requirement "*"; a repeated name yields
        // one dependency. The object form maps names to requirements.
        if (deps.isArray()) {
            for (const JsonValue& item : deps.items)
                if (item.isString() && !item.stringValue.empty()) m.dependencies[item.stringValue] = any;
        } else if (deps.isObject()) {
            for (const auto& [name, value] : deps.members)
                m.dependencies[name] = value.asString(any);
        }
        finish(m, path);
    } catch (const std::exception& e) {
        const char* what = e.what();  // the reader's text may hold a zero byte: cut there
        // The exception may come after some fields were set, so they are dropped before the error
        // is stored.
        m = PackageManifest();
        m.error = std::string("manifesto JSON inválido: ") + what;
    }
    // True means that `m` is the answer, even when it holds an error, so the caller does not
    // replace it with "not found".
    return true;
}

}  // namespace

// A directory is searched for the TOML form first, then the JSON one. A file path allows a single
// form, chosen by its ".toml" ending; the other path stays empty and its step is skipped.
PackageManifest loadPackageManifest(const std::string& path) {
    std::string tomlPath, jsonPath;
    if (isDirectory(path)) {
        tomlPath = path + "/kvor.pkg.toml";
        jsonPath = path + "/package.kvpkg";
    } else if (path.size() >= 5 && path.compare(path.size() - 5, 5, ".toml") == 0) {
        tomlPath = path;
    } else {
        jsonPath = path;
    }

    if (!tomlPath.empty() && fileExists(tomlPath)) {
        const std::string text = readSourceFile(tomlPath);
        if (!text.empty()) {  // an empty or unreadable TOML file falls through to JSON
            TomlDocument doc;
            std::string error;
            // A TOML file with text in it settles the result: a syntax error is returned at once,
            // even if a JSON manifest lies in the same directory.
            if (!parseTomlText(text, tomlPath, doc, error)) {
                PackageManifest m;
                m.error = "manifesto TOML inválido: " + error;
                return m;
            }
            return readTomlManifest(doc, tomlPath);
        }
    }

    if (!jsonPath.empty() && fileExists(jsonPath)) {
        PackageManifest m;
        if (readJsonManifest(jsonPath, m)) return m;
    }

    PackageManifest m;
    m.error = notFound(path);
    return m;
}

}  // namespace kvor
