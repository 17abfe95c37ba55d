// Location of the package cache, temporary names and atomic writes (see package_cache.h).
#include "pkg/package_cache.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/files.h"

namespace kvor {

// Locates the per-user cache, checks the names that become paths inside it and puts files and
// directories in place by rename. Content is prepared under a temporary name first, so readers do
// not meet a half-written result. A directory counts as an installed package once it holds a
// manifest, and movePackageIntoPlace uses that test to settle races between installs. Both check
// functions return an empty string for an accepted value and the error text otherwise.
std::string userHomeDir() {
    for (const char* name : {"USERPROFILE", "HOME"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return "";
}

std::string packageCacheDir() {
    std::string home = userHomeDir();
    std::string dir = (home.empty() ? std::string(".") : home) + "/.kvor/packages";
    makeDirs(dir);
    return dir;
}

void makeDirs(const std::string& path) {
    // Starts at 1 so that a leading '/' is not taken as an empty path. "a/b" creates "a" at i = 1
    // and "a/b" at i = 3.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') ::mkdir(path.substr(0, i).c_str(), 0777);
    }
}

bool hasPackageManifest(const std::string& dir) {
    return fileExists(dir + "/package.kvpkg") || fileExists(dir + "/kvor.pkg.toml");
}

std::string checkPathPart(const std::string& what, const std::string& value) {
    auto refused = [&] { return what + " recusado (caminho inseguro): '" + value + "'"; };
    if (value.empty()) return what + " vazio";
    if (value.front() == '/' || value.front() == '\\' || value.find(':') != std::string::npos) return refused();
    size_t start = 0;
    while (start <= value.size()) {
        size_t end = value.find_first_of("/\\", start);
        if (end == std::string::npos) end = value.size();
        // Compares the whole component, so "a/../b" is refused while "a..b" passes.
        if (value.compare(start, end - start, "..") == 0 && end - start == 2) return refused();
        start = end + 1;
    }
    return "";
}

std::string checkPackageName(const std::string& name) {
    if (name.empty()) return "nome de pacote vazio";
    bool refused = name == "." || name == "..";
    // The unsigned type keeps bytes from 0x80 up, as in UTF-8 names, out of the control range. A
    // NUL is caught by the first test, before strchr could match it with its terminator.
    for (unsigned char c : name) refused = refused || c < 0x20 || c == 0x7f || std::strchr("/\\:@", c) != nullptr;
    if (!refused) return "";
    return "nome de pacote recusado: '" + name + "' (um nome não contém '/', '\\', ':', '@' nem caracteres de "
           "controle, e não é '.' nem '..')";
}

bool movePackageIntoPlace(const std::string& staged, const std::string& installDir) {
    if (hasPackageManifest(installDir)) {  // another install finished first: it is as good
        removeTree(staged);
        return true;
    }
    // rename cannot replace a directory that has content, so the stale one has to go first.
    removeTree(installDir);  // a stale directory without a manifest
    makeDirs(dirName(installDir));
    // If the rename fails because another install took the place since the check above, its
    // manifest makes this a success too.
    const bool moved = std::rename(staged.c_str(), installDir.c_str()) == 0 || hasPackageManifest(installDir);
    // After a successful rename nothing is left at `staged`; this cleans up the other cases.
    removeTree(staged);
    return moved;
}

std::string makeTempDir(const std::string& base) {
    std::string pattern = base + ".XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return "";
    return pattern;
}

bool writeFileAtomically(const std::string& path, const std::string& bytes) {
    std::string temp = path + ".XXXXXX.tmp";
    // Creates and so reserves a unique name beside `path`. The descriptor is closed at once
    // because writeFile opens the file by name.
    int fd = ::mkstemps(temp.data(), 4);
    if (fd < 0) return false;
    ::close(fd);
    ::chmod(temp.c_str(), 0644);
    if (!writeFile(temp, bytes) || std::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

void removeTree(const std::string& path) {
    // With an error code remove_all reports failures there instead of throwing; they are then
    // ignored, as is a missing path.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

}  // namespace kvor
