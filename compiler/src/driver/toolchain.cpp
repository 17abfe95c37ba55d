// Tool discovery and the argument vectors of gcc and wasm-ld.
#include "driver/toolchain.h"

#include <cstdlib>

#include "driver/direct_link.h"
#include "driver/tool_environment.h"
#include "foundation/files.h"
#include "foundation/messages.h"
#include "frontend/compile_error.h"
#include "platform/process.h"

namespace kvor {

namespace {

// Removes trailing '/' and '\' but never the first character.
std::string trimTrailingSeparators(std::string dir) {
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    return dir;
}

}  // namespace

void killRunningExecutable(const std::string& /*exePath*/) {}

// A path that names no existing file is dropped without a message in favour of the bare name
// "gcc". preferredLinker compares against that exact string, and runtimeObjectIsStale skips the
// compiler's timestamp for a name without '/'.
std::string findGcc(const std::string& gccOption) {
    if (!gccOption.empty() && fileExists(gccOption)) return gccOption;
    return "gcc";
}

// The fixed places win over PATH. The bare name at the end keeps the result non-empty, so a
// missing linker shows up only when the command is run.
std::string findWasmLd() {
    static constexpr const char* kFixed[] = {
        "/usr/lib/llvm-22/bin/wasm-ld",
        "/usr/bin/wasm-ld",
        "/opt/homebrew/opt/llvm@22/bin/wasm-ld",
        "/usr/local/opt/llvm/bin/wasm-ld",
    };
    for (const char* path : kFixed) {
        if (fileExists(path)) return path;
    }
    std::string onPath = findOnPath("wasm-ld");
    if (!onPath.empty()) return onPath;
    return "wasm-ld-22";
}

bool isValidLibraryName(const std::string& name) {
    if (name.empty()) return false;
    // Unsigned bytes and explicit ranges keep the test independent of the locale: every byte of a
    // UTF-8 letter such as 'é' is refused, as are '/' and spaces.
    for (unsigned char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '.' || c == '+' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Throws at the first bad name, with position 0, 0 because no source location is at hand here.
// runSingleFileBuild catches the CompileError and turns it into exit code 1.
void validateLinkLibraries(const std::vector<std::string>& libraries) {
    for (const std::string& name : libraries) {
        if (!isValidLibraryName(name)) {
            throw CompileError{0, 0,
                               "kvorc: invalid library name '" + name +
                                   "' in an extern declaration (allowed: letters, digits and _ . + -)"};
        }
    }
}

std::vector<std::string> systemLinkLibraries() { return {"-lz", "-lpthread", "-lm", "-ldl"}; }

std::vector<std::string> extraLinkFlags(const std::vector<std::string>& libraries) {
    std::vector<std::string> flags;
    if (const char* libdir = std::getenv("KVOR_LIBDIR")) {
        std::string list = libdir;
        size_t start = 0;
        // The bound is inclusive so that start can pass the end by one and stop the loop. With
        // "a;;b/" (size 5) the pieces are "a", "" and "b/", giving -La and -Lb; start then becomes
        // 6. An empty variable yields one empty piece and no flag.
        while (start <= list.size()) {
            size_t end = list.find(';', start);
            if (end == std::string::npos) end = list.size();
            std::string piece = list.substr(start, end - start);
            if (!piece.empty()) flags.push_back("-L" + trimTrailingSeparators(piece));
            start = end + 1;
        }
    }
    for (const std::string& lib : libraries) {
        if (lib != "vulkan-1") continue;
        if (const char* sdk = std::getenv("VULKAN_SDK")) {
            std::string dir = std::string(sdk) + "/Lib";
            if (fileExists(dir + "/vulkan-1.lib") || fileExists(dir + "/libvulkan-1.dll.a"))
                flags.push_back("-L" + trimTrailingSeparators(dir));
        }
        // One -L is enough, even when the library is listed twice.
        break;
    }
    return flags;
}

std::vector<std::string> gccLinkCommand(const GccLink& link) {
    std::vector<std::string> argv = {link.gcc, "-O2"};
    if (!link.linker.empty()) argv.push_back("-fuse-ld=" + link.linker);
    argv.push_back("-o");
    argv.push_back(link.executable);
    argv.insert(argv.end(), link.inputs.begin(), link.inputs.end());
    if (!link.runtime.empty()) {
        // A runtime that is still C source is compiled by this very command, so it needs the
        // convention macro here. A ".o" already got it from runtimeCompileCommand.
        bool isSource = link.runtime.size() > 2 && link.runtime.compare(link.runtime.size() - 2, 2, ".c") == 0;
        if (isSource && link.flavour == RuntimeFlavour::MicrosoftX64) argv.push_back("-DKVOR_MSABI");
        argv.push_back(link.runtime);
    }
    // Libraries follow the inputs and the runtime because a linker takes from a static archive
    // only what is undefined when it reaches it.
    for (const std::string& lib : systemLinkLibraries()) argv.push_back(lib);
    for (const std::string& flag : extraLinkFlags(link.libraries)) argv.push_back(flag);
    for (const std::string& lib : link.libraries) argv.push_back("-l" + lib);
    return argv;
}

std::vector<std::string> wasmLinkCommand(const std::string& wasmLd, const std::string& object,
                                         const std::string& module) {
    // The module needs no start function, and main is exported only if present. Undefined symbols
    // become imports instead of link errors; buildLlvmTarget checks those afterwards through
    // wasmHostRefusal.
    return {wasmLd, object, "-o", module, "--no-entry", "--allow-undefined", "--export-if-defined=main"};
}

std::vector<std::string> assembleCommand(const std::string& gcc, int optLevel, const std::string& assembly,
                                         const std::string& object) {
    // Clamped to 0..2: -1 gives -O0 and 3 gives -O2.
    int level = optLevel < 0 ? 0 : (optLevel > 2 ? 2 : optLevel);
    return {gcc, "-O" + std::to_string(level), "-c", assembly, "-o", object};
}

// Falls back to the C source when precompiling fails, so the link compiles it itself. With no
// runtime found both strings are empty, and gccLinkCommand then adds no runtime argument.
std::string runtimeLinkArgument(const std::string& gcc, RuntimeFlavour flavour) {
    std::string root = locateRuntimeSource();
    std::string object = precompileRuntime(gcc, root, flavour);
    return object.empty() ? root : object;
}

int linkExecutable(const std::string& gccOption, const std::string& executable, const std::string& input,
                   RuntimeFlavour flavour, const std::vector<std::string>& libraries) {
    killRunningExecutable(executable);
    GccLink link;
    link.gcc = findGcc(gccOption);
    link.executable = executable;
    link.inputs = {input};
    link.runtime = runtimeLinkArgument(link.gcc, flavour);
    link.flavour = flavour;
    link.libraries = libraries;
    link.linker = preferredLinker(gccOption);
    int status = 0;
    // A true result means the link was carried out there and status holds its outcome, even a
    // failure; otherwise the gcc driver does the work.
    if (linkWithoutDriver(link, status)) return status;
    return runCommand(gccLinkCommand(link), toolEnvironment());
}

// Gold is chosen only for the default gcc and when ld.gold is on PATH. An empty result leaves out
// -fuse-ld, so a compiler given by path keeps its own default linker.
std::string preferredLinker(const std::string& gccOption) {
    if (findGcc(gccOption) != "gcc") return "";
    return findOnPath("ld.gold").empty() ? "" : "gold";
}

bool projectGccLink(const std::vector<std::string>& objects, const std::string& executable, const std::string& gcc,
                    RuntimeFlavour flavour, const std::vector<std::string>& libraries, const std::string& linker,
                    GccLink& link, std::string& error) {
    link.gcc = gcc;
    link.executable = executable;
    link.inputs = objects;
    // Checked before runtimeLinkArgument, whose empty result would otherwise leave the runtime out
    // of the link. On false, link is only partly filled.
    if (locateRuntimeSource().empty()) {
        error = runtimeNotFoundMessage(runtimeSearchBases());
        return false;
    }
    link.runtime = runtimeLinkArgument(gcc, flavour);
    link.flavour = flavour;
    link.libraries = libraries;
    link.linker = linker;
    return true;
}

int linkObjects(const std::vector<std::string>& objects, const std::string& executable, const std::string& gcc,
                RuntimeFlavour flavour, std::string& error, const std::vector<std::string>& libraries,
                const std::string& linker) {
    // Cleared first so that a message from an earlier call can't survive a successful link.
    error.clear();
    if (objects.empty()) {
        error = messages().text("cli_no_objects_to_link");
        return 1;
    }
    GccLink link;
    if (!projectGccLink(objects, executable, gcc, flavour, libraries, linker, link, error)) return 1;
    int status = runCommand(gccLinkCommand(link));
    if (status != 0) error = messages().format("cli_linker_returned_code", {std::to_string(status)});
    return status;
}

int toExitCode(int status) {
    if (status == 0) return 0;
    // A process exit status keeps only its low eight bits, so 256 passed on unchanged would read
    // as 0, a success; it becomes 1.
    if (status < 0 || status > 255) return 1;
    return status;
}

int runBuiltProgram(const std::string& executable) {
    // A name without '/' would be looked up on PATH and might start another program: "app" becomes
    // "./app", while "out/app" stays as it is.
    std::string path = executable.find('/') == std::string::npos ? "./" + executable : executable;
    return toExitCode(runCommand({path}));
}

}  // namespace kvor
