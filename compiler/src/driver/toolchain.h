// The outside tools kvorc runs: finding gcc and wasm-ld, the exact argument vector of
// every gcc and wasm-ld invocation (link, assemble, project link), and running the
// built program.
#pragma once

#include <string>
#include <vector>

#include "driver/runtime_sources.h"

namespace kvor {

// Kept for the shape of the build steps: on Linux the linker replaces the file and a
// running copy keeps its old inode, so nothing has to be ended and nothing is created.
void killRunningExecutable(const std::string& exePath);

// The `--gcc` value when it names an existing file, else "gcc" (found on PATH).
std::string findGcc(const std::string& gccOption);

// wasm-ld: the first existing fixed location, then "wasm-ld" on PATH, else "wasm-ld-22".
std::string findWasmLd();

// True for a link-library name made only of [A-Za-z0-9_.+-] (and not empty).
bool isValidLibraryName(const std::string& name);

// Refuses a link-library name that is not [A-Za-z0-9_.+-]+ with a CompileError, so no
// source text reaches the linker's command line as anything but a library name.
void validateLinkLibraries(const std::vector<std::string>& libraries);

// The libraries every gcc link adds: -lz -lpthread -lm -ldl.
std::vector<std::string> systemLinkLibraries();

// Library-directory flags ("-L<dir>") from KVOR_LIBDIR (';'-separated, empty pieces
// skipped, trailing separators removed) and, for a program linking "vulkan-1", from
// VULKAN_SDK when its Lib directory holds the library.
std::vector<std::string> extraLinkFlags(const std::vector<std::string>& libraries);

// What one gcc link puts together.
struct GccLink {
    std::string gcc;
    std::string executable;
    std::vector<std::string> inputs;  // the assembly file, the object, or the project's objects
    std::string runtime;              // runtime object or root source; "" for none
    RuntimeFlavour flavour = RuntimeFlavour::MicrosoftX64;  // how a root source is compiled
    std::vector<std::string> libraries;  // names without "-l", already validated
    std::string linker;  // "" for gcc's own; else gcc links through -fuse-ld=<linker>
};

// gcc -O2 [-fuse-ld=<linker>] -o <executable> <inputs...> [<runtime>] -lz -lpthread -lm -ldl
// <extraLinkFlags...> -l<library>...; a runtime given as its C root source is
// preceded by -DKVOR_MSABI for the Microsoft-convention flavour.
std::vector<std::string> gccLinkCommand(const GccLink& link);

// wasm-ld <object> -o <module> --no-entry --allow-undefined --export-if-defined=main:
// the module exports `main` and its memory, nothing else.
std::vector<std::string> wasmLinkCommand(const std::string& wasmLd, const std::string& object,
                                         const std::string& module);

// gcc -O<min(optLevel, 2)> -c <assembly> -o <object>
std::vector<std::string> assembleCommand(const std::string& gcc, int optLevel, const std::string& assembly,
                                         const std::string& object);

// The runtime argument of a gcc link: the up-to-date runtime object for `flavour`,
// else the root source itself (gcc compiles it with the link), else "".
std::string runtimeLinkArgument(const std::string& gcc, RuntimeFlavour flavour);

// The single-file link: finds gcc, the preferred linker and the runtime, links `input`
// (assembly or object) with the runtime and the libraries into `executable`; returns
// the tool's status. `as` and the linker run without gcc's driver when gcc's lines for
// them are known (linkWithoutDriver), through gcc otherwise.
int linkExecutable(const std::string& gccOption, const std::string& executable, const std::string& input,
                   RuntimeFlavour flavour, const std::vector<std::string>& libraries);

// The linker every native link asks gcc for (a single program's and a project's): "gold"
// when ld.gold is on PATH and gcc is the one found on PATH, else "" (gcc's own). gold
// links the same objects in about two thirds of the default linker's time, and a test
// suite links hundreds of programs. A gcc named with --gcc keeps the linker of its
// toolchain.
std::string preferredLinker(const std::string& gccOption);

// The GccLink of a project link of non-empty `objects`, with the runtime located and
// precompiled; false with `error` set when no runtime is found.
bool projectGccLink(const std::vector<std::string>& objects, const std::string& executable, const std::string& gcc,
                    RuntimeFlavour flavour, const std::vector<std::string>& libraries, const std::string& linker,
                    GccLink& link, std::string& error);

// The project link: 0 on success, 1 when `objects` is empty ("no objects to link"),
// else the linker's status with `error` set. `linker` as in GccLink.
int linkObjects(const std::vector<std::string>& objects, const std::string& executable, const std::string& gcc,
                RuntimeFlavour flavour, std::string& error, const std::vector<std::string>& libraries,
                const std::string& linker = "");

// Runs a built program by its path ("./prog" for a bare name); its status.
int runBuiltProgram(const std::string& executable);

// A tool or program status as a process exit code: 0 only for status 0, and a
// failure never wraps around to 0.
int toExitCode(int status);

}  // namespace kvor
