// The single-file build; its stages are read top to bottom in runSingleFileBuild.
#include "driver/single_file_build.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>
#include <utility>

#include "driver/compile_error_report.h"
#include "driver/compile_pipeline.h"
#include "foundation/files.h"
#include "foundation/messages.h"
#include "foundation/regular_file.h"
#include "foundation/sha256.h"
#include "driver/incremental_stamp.h"
#include "driver/runtime_sources.h"
#include "driver/toolchain.h"
#include "driver/wasm_imports.h"
#include "frontend/compile_error.h"
#include "llvm/llvm.h"
#include "middle/hir_dump.h"
#include "middle/mir.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace kvor {

namespace {

bool isRegularFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    bool same = std::filesystem::equivalent(a, b, ec);
    return !ec && same;
}

// The assembly (or object) file this run wrote; removed when the guard ends unless it
// is kept (--keep-asm, --no-link). A file that this run did not write is never touched.
class WrittenAssembly {
public:
    WrittenAssembly(std::string path, bool keep) : path_(std::move(path)), keep_(keep) {}
    WrittenAssembly(const WrittenAssembly&) = delete;
    WrittenAssembly& operator=(const WrittenAssembly&) = delete;
    ~WrittenAssembly() { removeNow(); }

    void keep() { keep_ = true; }
    void removeNow() {
        if (!keep_ && !path_.empty()) removeFile(path_);
        path_.clear();
    }

private:
    std::string path_;
    bool keep_;
};

int dumpHir(CompileSession& session) {
    std::cout << kvor::dumpHir(session.semantic->hir) << "\n";  // the dump, then one newline
    return 0;
}

int dumpMir(CompileSession& session) {
    std::vector<MirFunction> functions = buildMir(session.semantic->hir);
    if (session.options.ssa) functions = buildSsa(functions);
    std::cout << printMir(functions) << "\n";  // the text, then one newline
    return 0;
}

// The IR file of --backend ir: `-o` when it names a ".ll" file, else <stem>.ll beside
// the executable.
std::string irFilePath(const Options& options, const BuildPaths& paths) {
    const std::string& out = options.output;
    if (out.size() > 2 && out.compare(out.size() - 3, 3, ".ll") == 0) return out;
    return joinPath(dirName(paths.executable), fileStem(options.input) + ".ll");
}

// The LLVM back end: --backend ir writes the IR file; --backend llvm compiles it to a
// host object through libLLVM, links that with the native runtime and runs it with --run.
// An object for another target (the product; nothing is linked), or a WebAssembly module
// linked by wasm-ld from one (the object is removed unless KVOR_KEEP_OBJ is set).
int buildLlvmTarget(const Options& options, const BuildPaths& paths, const std::string& ir) {
    const bool wasm = options.target.rfind("wasm32", 0) == 0 || options.target.rfind("wasm64", 0) == 0;
    const std::string dir = dirName(paths.executable);
    const std::string stem = fileStem(paths.executable);
    const std::string object = joinPath(dir, stem + (wasm ? ".tmp.o" : ".cross.o"));
    const std::string level = std::to_string(options.optLevel);
    std::string error;
    if (!compileIrToObject(ir, object, options.optLevel, error, options.target)) {
        std::cerr << "kvorc: backend LLVM (--target " << options.target << "): " << error << "\n";
        return 1;
    }
    if (!wasm) {
        std::cout << "kvorc: object file '" << object << "' gerado para o alvo '" << options.target << "' (-O" << level
                  << "; o kvorc não faz o link para esse alvo)\n";
        return 0;
    }
    const std::string module = joinPath(dir, stem + ".wasm");
    const int status = runCommand(wasmLinkCommand(findWasmLd(), object, module));
    if (std::getenv("KVOR_KEEP_OBJ") == nullptr) removeFile(object);
    if (status != 0) {
        std::cerr << "kvorc: " << formatMessage("cli_wasm_link_failed", {std::to_string(status)}) << "\n";
        return toExitCode(status);
    }
    // A module that imports what no host gives cannot run: refused, not reported as built.
    if (const std::string refusal = wasmHostRefusal(module); !refusal.empty()) {
        removeFile(module);
        std::cerr << "kvorc: " << refusal << "\n";
        return 1;
    }
    std::cout << "kvorc: " << formatMessage("cli_wasm_generated", {module, level}) << "\n";
    return 0;
}

int buildWithLlvm(CompileSession& session, const BuildPaths& paths) {
    const Options& options = session.options;
    const bool irOnly = options.backend == "ir";
    const std::string irPath = irFilePath(options, paths);
    if (irOnly && !options.output.empty() && irPath != options.output) {
        std::cerr << "kvorc: " << formatMessage("cli_ir_o_ignored", {options.output, irPath}) << "\n";
    }
    if (!irOnly) validateLinkLibraries(session.linkLibraries);
    std::string ir = generateLlvmIr(session);
    if (irOnly) {
        std::string error;
        if (options.target.empty() && !addSafepointPollsToIr(ir, error)) {
            std::cerr << "kvorc: backend LLVM: " << error << "\n";
            return 1;
        }
        if (!writeFile(irPath, ir)) {
            std::cerr << "kvorc: " << formatMessage("cli_cannot_write_file", {irPath}) << "\n";
            return 1;
        }
        std::cout << "kvorc: " << formatMessage("cli_llvm_ir_generated", {irPath}) << "\n";
        return 0;
    }
    if (!options.target.empty()) return buildLlvmTarget(options, paths, ir);
    const std::string object = joinPath(dirName(paths.executable), fileStem(options.input) + ".tmp.o");
    std::string error;
    if (!compileIrToObject(ir, object, options.optLevel, error, "")) {
        std::cerr << "kvorc: backend LLVM: " << error << "\n";
        return 1;
    }
    std::cout << "kvorc: " << formatMessage("cli_llvm_obj_generated", {object, std::to_string(options.optLevel)}) << "\n";
    if (options.noLink) return 0;
    WrittenAssembly written(object, false);  // the object is removed on every way out
    const int status =
        linkExecutable(options.gccPath, paths.executable, object, RuntimeFlavour::Native, session.linkLibraries);
    if (status != 0) {
        std::cerr << "kvorc: " << formatMessage("cli_link_failed", {std::to_string(status)}) << "\n";
        return toExitCode(status);
    }
    std::cout << "kvorc: " << formatMessage("cli_exe_generated", {paths.executable}) << "\n";
    if (!options.run) return 0;
    std::cout << "kvorc: " << formatMessage("cli_executing", {paths.executable}) << "\n";
    return runBuiltProgram(paths.executable);
}

// Refuses to let a build overwrite its own source file (an input without extension
// is named like its executable).
bool outputsSpareTheSource(const Options& options, const BuildPaths& paths) {
    for (const std::string* out : {&paths.executable, &paths.assembly}) {
        if (out == &paths.executable && options.noLink) continue;
        if (sameFile(*out, options.input)) {
            std::cerr << "kvorc: output '" << *out << "' would overwrite the source file '" << options.input
                      << "'\n";
            return false;
        }
    }
    return true;
}

// An up-to-date executable built from exactly this source and these options: reports
// the hit and runs it with --run. Nothing when the build must run.
std::optional<int> incrementalCacheHit(const Options& options, const BuildPaths& paths,
                                       const std::string& sourceText) {
    createDirectories(dirName(paths.stamp));
    if (fileMTime(paths.executable) < 0) return std::nullopt;
    if (!stampMatches(paths.stamp, options, sourceText)) return std::nullopt;
    std::cout << "kvorc: incremental: cache hit (hash " << sha256Hex(sourceText).substr(0, 12)
              << "...), skipping compilation\n";
    if (options.run) return runBuiltProgram(paths.executable);
    return 0;
}

// Hands the session to the keeper when the build leaves its scope, however it leaves.
class SessionHandOver {
public:
    SessionHandOver(std::unique_ptr<CompileSession>& session, const SessionKeeper& keep)
        : session_(session), keep_(keep) {}
    SessionHandOver(const SessionHandOver&) = delete;
    SessionHandOver& operator=(const SessionHandOver&) = delete;
    ~SessionHandOver() {
        if (keep_ && session_) keep_(std::move(session_));
    }

private:
    std::unique_ptr<CompileSession>& session_;
    const SessionKeeper& keep_;
};

}  // namespace

BuildPaths computeBuildPaths(const Options& options) {
    BuildPaths paths;
    const std::string stem = fileStem(options.input);
    const bool kept = options.keepAsm || options.noLink;
    paths.executable = options.output.empty() ? stem + exeSuffix() : options.output;
    if (options.output.empty()) {
        paths.assembly = kept ? stem + ".s" : options.input + ".tmp.s";
    } else {
        paths.assembly = joinPath(dirName(options.output), stem + (kept ? ".s" : ".tmp.s"));
    }
    paths.stamp = stampFilePath(options.input);
    return paths;
}

bool resolveTargetBackend(Options& options) {
    if (options.target.empty()) return true;
    if (options.backend.empty() || options.backend == "x64") options.backend = "llvm";
    if (options.backend == "llvm") return true;
    std::cerr << "kvorc: --target exige --backend llvm (o backend x64 emite assembly nativo do host)\n";
    return false;
}

void resolveAutoBackend(Options& options) {
    if (options.backend != "auto") return;
    if (options.debug) {
        options.backend = "";
        return;
    }
    options.backend = "llvm";
    if (options.optLevel == 0) options.optLevel = 2;
}

int finishAssemblyBuild(const Options& options, const BuildPaths& paths, const std::string& assemblyText,
                        const std::string& sourceText, const std::vector<std::string>& libraries,
                        const std::vector<std::string>& importedFiles) {
    if (!writeFile(paths.assembly, assemblyText)) {
        if (isRegularFile(paths.assembly)) removeFile(paths.assembly);  // no truncated file is left
        std::cerr << "kvorc: " << formatMessage("cli_cannot_write_file", {paths.assembly}) << "\n";
        return 1;
    }
    WrittenAssembly written(paths.assembly, options.keepAsm || options.noLink);
    std::cout << "kvorc: " << formatMessage("cli_assembly_generated", {paths.assembly}) << "\n";
    if (options.noLink) return 0;

    // Without the runtime the linker could only list undefined references.
    const std::vector<std::string> bases = runtimeSearchBases();
    if (locateRuntimeSource(bases).empty()) {
        std::cerr << "kvorc: " << runtimeNotFoundMessage(bases) << "\n";
        return 1;
    }
    int status = linkExecutable(options.gccPath, paths.executable, paths.assembly, RuntimeFlavour::MicrosoftX64,
                                libraries);
    if (status != 0) {
        std::cerr << "kvorc: " << formatMessage("cli_link_failed", {std::to_string(status)}) << "\n";
        written.removeNow();
        return toExitCode(status);
    }
    std::cout << "kvorc: " << formatMessage("cli_exe_generated", {paths.executable}) << "\n";
    int exitCode = 0;
    if (options.run) {
        std::cout << "kvorc: " << formatMessage("cli_executing", {paths.executable}) << "\n";
        exitCode = runBuiltProgram(paths.executable);
    }
    written.removeNow();
    if (options.incremental) writeStamp(paths.stamp, options, sourceText, importedFiles);
    return exitCode;
}

int runSingleFileBuild(Options& options, const SessionKeeper& keep) {
    // Read.
    RegularFileRead read = readRegularFile(options.input);
    if (std::optional<std::string> refused = sourceRefusal(read, options.input)) {
        std::cerr << "kvorc: " << *refused << "\n";
        return 1;
    }
    const std::string sourceText = std::move(read.text);
    if (sourceText.empty()) {
        std::cerr << "kvorc: " << formatMessage("cli_cannot_read_file", {options.input}) << "\n";
        return 1;
    }
    const BuildPaths paths = computeBuildPaths(options);
    if (!outputsSpareTheSource(options, paths)) return 1;

    // Incremental check: an unchanged build is not repeated.
    if (options.incremental) {
        if (std::optional<int> exitCode = incrementalCacheHit(options, paths, sourceText)) return *exitCode;
    }

    try {
        auto owned = std::make_unique<CompileSession>(options);
        SessionHandOver handOver(owned, keep);
        CompileSession& session = *owned;
        // Every back end of this build generates from the HIR unless the syntax-tree
        // generator is forced.
        session.releaseLoweredSyntax = !options.forceAst;
        loadProgram(session);
        analyzeProgram(session);

        if (options.dumpHir) return dumpHir(session);
        if (options.dumpMir) return dumpMir(session);

        if (!resolveTargetBackend(options)) return 1;
        requireEntryPoint(session);
        resolveAutoBackend(options);
        if (options.backend == "ir" || options.backend == "llvm") return buildWithLlvm(session, paths);

        const std::string assembly = generateAssembly(session);
        return finishAssemblyBuild(options, paths, assembly, sourceText, session.linkLibraries,
                                   session.importedFiles);
    } catch (const CompileError& error) {
        std::cerr << formatCompileError(error, sourceText, options.input) << "\n";
        return 1;
    }
}

}  // namespace kvor
