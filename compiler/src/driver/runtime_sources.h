// Where the runtime library's C sources are found, and the compiled runtime objects
// kept beside them (one per calling-convention flavour), rebuilt when a source changes.
#pragma once

#include <string>
#include <vector>

namespace kvor {

// The calling convention the runtime is compiled for.
enum class RuntimeFlavour {
    // Exported functions use the Microsoft x64 convention (-DKVOR_MSABI), as the
    // code of the x64 back end calls them.
    MicrosoftX64,
    // The platform's own convention, for LLVM-back-end host programs.
    Native,
};

// The base directories searched for the runtime, in order: KVOR_EXE_DIR with its
// parent and grandparent; the executable's directory with its parent and
// grandparent; KVOR_HOME and KVOR_HOME/compiler; "." and ".."; last the source
// tree kvorc was configured from.
std::vector<std::string> runtimeSearchBases();

// The first existing root source among the candidate layouts of every base
// (src/runtime/main.c, compiler/src/runtime/main.c, runtime.c, src/runtime.c,
// compiler/src/runtime.c, runtime/main.c); "" when none exists.
std::string locateRuntimeSource(const std::vector<std::string>& bases);
std::string locateRuntimeSource();

// The one-line error (without the "kvorc: " prefix) for a runtime found under none of
// `bases`: where kvorc looked and which variable to set.
std::string runtimeNotFoundMessage(const std::vector<std::string>& bases);

// The object kept for `root` and `flavour`: the root source without its extension
// plus ".o" (native) or ".msabi.o" (Microsoft convention), beside the source.
std::string runtimeObjectPath(const std::string& root, RuntimeFlavour flavour);

// The gcc command that compiles `root` into `object` for `flavour`.
std::vector<std::string> runtimeCompileCommand(const std::string& gcc, const std::string& root,
                                               const std::string& object, RuntimeFlavour flavour);

// True when `object` is missing or older than the root source, gcc (when named by
// a path), a module source the root includes, or (for a main.c root) any other
// source (.c, .h) in the root source's directory tree.
bool runtimeObjectIsStale(const std::string& gcc, const std::string& root, const std::string& object);

// An up-to-date runtime object for `root`, compiling it when stale; "" when `root`
// is empty or compiling failed (a warning is printed, the caller links the source).
// The object is written under a temporary name and renamed into place, so a
// concurrent kvorc never links half an object.
std::string precompileRuntime(const std::string& gcc, const std::string& root, RuntimeFlavour flavour);

}  // namespace kvor
