// Reading, checking and writing incremental-build stamps.
#include "driver/incremental_stamp.h"

#include <filesystem>
#include <system_error>

#include <unistd.h>

#include "foundation/files.h"
#include "foundation/sha256.h"
#include "platform/fs.h"

namespace kvor {

namespace {

// Decides by one digest whether a build still matches its stamp. writeStamp records the digest
// together with the list of imports; stampMatches reads that list back and computes the digest
// again from the files as they are now. Both go through stampDigest, so its material and the order
// of the imports must agree on the two sides. Paths are made absolute and normalised by text
// alone, so "./a" and "a" count as the same file.
std::string fullPath(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec) return path;
    return p.lexically_normal().string();
}

// Takes lower-case digits only, so a digest in upper case counts as malformed.
bool isHexDigest(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

std::string stampFilePath(const std::string& input) {
    return joinPath(joinPath("build", "cache"), fileStem(input) + ".json");
}

std::string outputOptionsFingerprint(const Options& options) {
    std::string text;
    auto add = [&text](const char* key, const std::string& value) {
        text += key;
        text += '=';
        // The length keeps neighbouring fields apart: output "app" becomes "output=3:app", and a
        // value that itself holds a line break and "opt=" cannot pass for another field.
        text += std::to_string(value.size());
        text += ':';
        text += value;
        text += '\n';
    };
    add("output", options.output);
    add("gcc", options.gccPath);
    add("backend", options.backend);
    add("opt", std::to_string(options.optLevel));
    add("debug", options.debug ? "1" : "0");
    add("ast", options.forceAst ? "1" : "0");
    add("target", options.target);
    // Order counts here: the same search directories swapped give another fingerprint.
    for (const std::string& dir : options.packageSearchDirs) add("search", dir);
    return text;
}

std::string stampDigest(const Options& options, const std::string& sourceText,
                        const std::vector<std::string>& importedFiles) {
    std::string material = "kvorc ";
    material += kKvorcVersion;
    material += "\n" + fullPath(options.input) + "\n" + sha256Hex(sourceText) + "\n";
    material += outputOptionsFingerprint(options);
    for (const std::string& file : importedFiles) {
        material += "import " + fullPath(file) + "\n" + sha256Hex(readSourceFile(file)) + "\n";
    }
    return sha256Hex(material);
}

std::optional<Stamp> readStamp(const std::string& path) {
    std::string text = readSourceFile(path);
    size_t newline = text.find('\n');
    // writeStamp ends its line with a line break, so a text without one, an empty text included,
    // is no stamp.
    if (newline == std::string::npos) return std::nullopt;
    std::string line = text.substr(0, newline);
    Stamp stamp;
    size_t start = 0;
    bool first = true;
    // With "d", tab, "a" the size is 3: the fields are "d" and "a", and start ends at 4. The <=
    // also lets a trailing tab yield one last empty field.
    while (start <= line.size()) {
        size_t tab = line.find('\t', start);
        if (tab == std::string::npos) tab = line.size();
        std::string field = line.substr(start, tab - start);
        if (first) stamp.digest = field;
        else stamp.importedFiles.push_back(field);
        first = false;
        start = tab + 1;
    }
    if (!isHexDigest(stamp.digest)) return std::nullopt;
    return stamp;
}

bool stampMatches(const std::string& path, const Options& options, const std::string& sourceText) {
    std::optional<Stamp> stamp = readStamp(path);
    if (!stamp) return false;
    // The import list is the recorded one but the texts are read now, so an edit to a listed file
    // changes the digest.
    return stamp->digest == stampDigest(options, sourceText, stamp->importedFiles);
}

bool writeStamp(const std::string& path, const Options& options, const std::string& sourceText,
                const std::vector<std::string>& importedFiles) {
    std::string line = stampDigest(options, sourceText, importedFiles);
    if (line.empty()) return false;
    for (const std::string& file : importedFiles) {
        if (file.empty() || file.find_first_of("\t\n\r") != std::string::npos) return false;
        // The digest above was taken from the names as given. Recording full paths keeps it
        // reproducible, because stampDigest puts each name through fullPath anyway and a full path
        // comes out unchanged.
        line += "\t" + fullPath(file);
    }
    line += "\n";
    createDirectories(dirName(path));
    // The process id keeps two kvorc processes from writing into the same temporary file.
    std::string temporary = path + ".tmp" + std::to_string(static_cast<long>(getpid()));
    if (!writeFile(temporary, line) || !renameFile(temporary, path)) {
        removeFile(temporary);
        return false;
    }
    return true;
}

}  // namespace kvor
