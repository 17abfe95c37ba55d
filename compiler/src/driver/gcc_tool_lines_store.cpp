// The on-disk store of gcc's assembler and linker lines.
#include "driver/gcc_tool_lines_store.h"

#include <cstdlib>
#include <sstream>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "foundation/files.h"
#include "foundation/sha256.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace kvor {

namespace {

// Keeps one gcc's tool lines in a small text file so that a later run can skip the probe.
// storedGccToolLines drives it: it builds a key from the gcc program and the environment, names a
// file after the key's hash, and accepts the content only when header, key and shape match and the
// absolute paths in it still exist. Otherwise it probes and writes the file anew. The writer and
// the reader mirror each other line by line, so a change of format has to be made in both.
constexpr const char* kHeader = "kvorc gcc tool lines 1";

// The environment variables gcc's driver reads to find its programs and libraries.
constexpr const char* kSteeringVariables[] = {"PATH", "COMPILER_PATH", "LIBRARY_PATH", "GCC_EXEC_PREFIX"};

// Tabs separate words and line breaks separate records, and nothing is escaped, so a word holding
// either would be read back as something else.
bool keepable(const std::string& word) { return word.find_first_of("\t\n") == std::string::npos; }

// "<name>" then each word, tab-separated, on one line; false when a word cannot be kept.
bool appendLine(std::string& text, const char* name, const std::vector<std::string>& words) {
    text += name;
    for (const std::string& word : words) {
        // The name and the earlier words are already in `text` here, so on false the caller has to
        // drop the whole text, as storedToolLinesText does.
        if (!keepable(word)) return false;
        text += '\t';
        text += word;
    }
    text += '\n';
    return true;
}

// The words of a line written by appendLine for `name`; nullopt for a line of another name.
std::optional<std::vector<std::string>> wordsOfLine(const std::string& line, const std::string& name) {
    if (line.compare(0, name.size(), name) != 0) return std::nullopt;
    // The bare name is what appendLine writes for an empty vector, so it comes back as no words,
    // not as one empty word.
    if (line.size() == name.size()) return std::vector<std::string>{};
    // Refuses a longer name that merely begins with this one, such as "linker" when "link" is
    // wanted.
    if (line[name.size()] != '\t') return std::nullopt;
    std::vector<std::string> words;
    std::size_t start = name.size() + 1;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        // Empty words survive the round trip: after the name, "a", tab, tab, "b" gives "a", "" and
        // "b".
        words.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return words;
        start = tab + 1;
    }
}

bool allAbsolutePathsExist(const std::vector<std::string>& words) {
    for (const std::string& word : words) {
        // Looks only at words that begin with a slash; a path inside an option, such as
        // -L/usr/lib, is passed over.
        if (!word.empty() && word[0] == '/' && !pathExists(word)) return false;
    }
    return true;
}

}  // namespace

std::string gccToolLinesKey(const std::string& gcc, const std::string& linker) {
    const std::string path = gcc.find('/') == std::string::npos ? findOnPath(gcc) : gcc;
    struct stat info {};
    // stat follows symbolic links, so size, time and inode are those of the program itself: a link
    // pointed at another gcc gives another key.
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return "";
    std::ostringstream key;
    key << path << '\t' << info.st_size << '\t' << info.st_mtim.tv_sec << '.' << info.st_mtim.tv_nsec << '\t'
        << info.st_dev << ':' << info.st_ino << "\tlinker=" << linker;
    for (const char* name : kSteeringVariables) {
        const char* value = std::getenv(name);
        // Unset and set but empty give different keys: "PATH unset" against "PATH=".
        key << '\t' << name << (value != nullptr ? "=" + std::string(value) : std::string(" unset"));
    }
    std::string text = key.str();
    return text.find('\n') == std::string::npos ? text : "";  // a line break in PATH keeps nothing
}

std::string storedToolLinesText(const std::string& key, const GccToolLines& lines) {
    std::string text = std::string(kHeader) + "\n";
    if (key.find('\n') != std::string::npos) return "";
    text += "key\t" + key + "\n";
    if (!appendLine(text, "assemble", lines.assemble) || !appendLine(text, "link", lines.link)) return "";
    return text;
}

std::optional<GccToolLines> toolLinesFromStoredText(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    std::string header, keyLine, assembleLine, linkLine, rest;
    if (!std::getline(in, header) || header != kHeader) return std::nullopt;
    if (!std::getline(in, keyLine) || keyLine != "key\t" + key) return std::nullopt;
    // The text must have exactly four lines; a fifth makes the last getline succeed and the text
    // is refused.
    if (!std::getline(in, assembleLine) || !std::getline(in, linkLine) || std::getline(in, rest)) return std::nullopt;
    // A file cut short loses its last line break: only a whole file counts.
    if (text.empty() || text.back() != '\n') return std::nullopt;
    std::optional<std::vector<std::string>> assemble = wordsOfLine(assembleLine, "assemble");
    std::optional<std::vector<std::string>> link = wordsOfLine(linkLine, "link");
    if (!assemble || !link) return std::nullopt;
    GccToolLines lines;
    lines.assemble = std::move(*assemble);
    lines.link = std::move(*link);
    return lines;
}

bool toolLinesNameExistingFiles(const GccToolLines& lines) {
    return allAbsolutePathsExist(lines.assemble) && allAbsolutePathsExist(lines.link);
}

std::string toolLinesStorePath(const std::string& dir, const std::string& key) {
    // Sixteen hex digits are enough for a name because the file also holds the full key, which is
    // compared on reading: two keys sharing a name cost a new probe, not wrong lines.
    return joinPath(dir, "gcc-tool-lines-" + sha256Hex(key).substr(0, 16) + ".txt");
}

GccToolLines storedGccToolLines(const std::string& gcc, const std::string& linker, const std::string& dir) {
    const std::string key = gccToolLinesKey(gcc, linker);
    // Without a key there is nothing to file the result under, so this path probes and keeps
    // nothing.
    if (key.empty()) return probeGccToolLines(gcc, linker);
    const std::string path = toolLinesStorePath(dir, key);
    if (fileExists(path)) {
        std::optional<GccToolLines> kept = toolLinesFromStoredText(readSourceFile(path), key);
        if (kept && toolLinesNameExistingFiles(*kept)) return std::move(*kept);
    }
    GccToolLines lines = probeGccToolLines(gcc, linker);
    const std::string text = storedToolLinesText(key, lines);
    if (!text.empty()) {
        // Builds side by side write the same text; each renames its own whole file.
        const std::string temporary = path + ".tmp" + std::to_string(static_cast<long>(::getpid()));
        // A failed write costs only the kept copy; the probed lines are returned all the same.
        if (!writeFile(temporary, text) || !renameFile(temporary, path)) removeFile(temporary);
    }
    return lines;
}

}  // namespace kvor
