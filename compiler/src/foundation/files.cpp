// Whole-file I/O and path splitting (see files.h).
#include "foundation/files.h"

#include <cstdio>
#include <limits>
#include <utility>

#include "foundation/regular_file.h"
#include "platform/fs.h"

namespace kvor {

std::string readSourceFile(const std::string& path) {
    // The largest size_t as the limit means that the file size is not bounded here.
    return std::move(readRegularFile(path, std::numeric_limits<std::size_t>::max()).text);
}

bool writeFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // Empty text skips fwrite, yet the file exists and is empty, because "wb" has already created
    // or truncated it. For the same reason a failed write does not bring the old contents back.
    size_t written = text.empty() ? 0 : std::fwrite(text.data(), 1, text.size(), f);
    bool ok = written == text.size();
    // The buffered tail reaches the disk only at close; a full disk shows up there.
    if (std::fflush(f) != 0) ok = false;
    if (std::ferror(f)) ok = false;
    // Reached after earlier failures too, so the handle is always closed; `ok` only ever goes from
    // true to false.
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

bool fileExists(const std::string& path) { return isReadableFile(path); }

int64_t fileMTime(const std::string& path) { return modificationTime(path); }

std::string dirName(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return ".";
    return path.substr(0, cut);
}

std::string fileStem(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    // The directory is cut off first, so a dot in it does not count: "a.b/c" gives "c".
    size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

}  // namespace kvor
