// Locating the runtime sources and keeping their compiled objects up to date.
#include "driver/runtime_sources.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>

#include <unistd.h>

#include "foundation/files.h"
#include "foundation/messages.h"
#include "platform/file_lock.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace kvor {

namespace {

// The module sources that the root source includes (relative to its directory).
constexpr const char* kRuntimeDependencies[] = {
    "runtime_api.h",           "runtime.h",
    "core/core.c",             "strings/strings.c",
    "concurrency/concurrency.c", "collections/collections.c",
    "debug/debug.c",           "alloc/alloc.c",
    "gc/gc.c",                 "img/img.c",
    "net/socket.c",            "mem/mem.c",
};

constexpr const char* kRootCandidates[] = {
    "src/runtime/main.c", "compiler/src/runtime/main.c", "runtime.c",
    "src/runtime.c",      "compiler/src/runtime.c",      "runtime/main.c",
};

void addWithAncestors(std::vector<std::string>& bases, const std::string& dir) {
    std::string parent = dirName(dir);
    bases.push_back(dir);
    bases.push_back(parent);
    bases.push_back(dirName(parent));
}

// Everything the runtime's compilation unit can include: sources, headers and the
// X-macro tables expanded by them.
bool isRuntimeSourceName(const std::filesystem::path& p) {
    std::string ext = p.extension().string();
    return ext == ".c" || ext == ".h" || ext == ".def" || ext == ".S";
}

}  // namespace

std::vector<std::string> runtimeSearchBases() {
    std::vector<std::string> bases;
    if (const char* exeDir = std::getenv("KVOR_EXE_DIR")) addWithAncestors(bases, exeDir);
    std::string ownDir = executableDir();
    if (!ownDir.empty()) addWithAncestors(bases, ownDir);
    if (const char* home = std::getenv("KVOR_HOME")) {
        bases.push_back(home);
        bases.push_back(joinPath(home, "compiler"));
    }
    bases.push_back(".");
    bases.push_back("..");
#ifdef KVOR_CONFIGURED_SOURCE_DIR
    bases.push_back(KVOR_CONFIGURED_SOURCE_DIR);
#endif
    return bases;
}

std::string locateRuntimeSource(const std::vector<std::string>& bases) {
    for (const std::string& base : bases) {
        for (const char* candidate : kRootCandidates) {
            std::string path = joinPath(base, candidate);
            if (fileExists(path)) return path;
        }
    }
    return "";
}

std::string locateRuntimeSource() { return locateRuntimeSource(runtimeSearchBases()); }

std::string runtimeNotFoundMessage(const std::vector<std::string>& bases) {
    std::string where;
    for (const std::string& base : bases) where += (where.empty() ? "" : ", ") + base;
    return messages().format("cli_runtime_not_found", {where});
}

std::string runtimeObjectPath(const std::string& root, RuntimeFlavour flavour) {
    std::string stemPath = root;
    size_t slash = stemPath.find_last_of('/');
    size_t dot = stemPath.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stemPath.erase(dot);
    return stemPath + (flavour == RuntimeFlavour::MicrosoftX64 ? ".msabi.o" : ".o");
}

std::vector<std::string> runtimeCompileCommand(const std::string& gcc, const std::string& root,
                                               const std::string& object, RuntimeFlavour flavour) {
    std::vector<std::string> argv = {gcc, "-O2"};
    if (flavour == RuntimeFlavour::MicrosoftX64) argv.push_back("-DKVOR_MSABI");
    argv.insert(argv.end(), {"-c", root, "-o", object});
    return argv;
}

bool runtimeObjectIsStale(const std::string& gcc, const std::string& root, const std::string& object) {
    int64_t objectTime = fileMTime(object);
    if (objectTime < 0) return true;
    if (fileMTime(root) > objectTime) return true;
    // A bare tool name is found on PATH and names no file here.
    if (gcc.find('/') != std::string::npos && fileMTime(gcc) > objectTime) return true;
    std::string dir = dirName(root);
    for (const char* dep : kRuntimeDependencies) {
        if (fileMTime(joinPath(dir, dep)) > objectTime) return true;
    }
    // Any other source of a runtime directory counts as well (modules added later). A
    // single-file runtime.c may sit in any directory, whose tree is not the runtime's.
    if (std::filesystem::path(root).filename() != "main.c") return false;
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || !isRuntimeSourceName(it->path())) continue;
        if (fileMTime(it->path().string()) > objectTime) return true;
    }
    return false;
}

std::string precompileRuntime(const std::string& gcc, const std::string& root, RuntimeFlavour flavour) {
    if (root.empty()) return "";
    std::string object = runtimeObjectPath(root, flavour);
    if (!runtimeObjectIsStale(gcc, root, object)) return object;
    // Concurrent builds (a test suite, make -j) compile the runtime once: the others wait
    // for it and find the object fresh.
    const FileLock lock(object.substr(0, object.size() - 2) + ".lock");  // "main.msabi.lock"
    if (!runtimeObjectIsStale(gcc, root, object)) return object;

    std::string temporary = object + ".tmp" + std::to_string(static_cast<long>(getpid()));
    int status = runCommand(runtimeCompileCommand(gcc, root, temporary, flavour));
    if (status == 0 && fileExists(temporary) && renameFile(temporary, object)) return object;
    removeFile(temporary);
    std::cerr << "kvorc: " << messages().format("cli_precompile_runtime_failed", {object}) << "\n";
    return "";
}

}  // namespace kvor
