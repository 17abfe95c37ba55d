// The compile pipeline: the stages that turn one root source file (and the modules it
// imports) into an analysed program and then into assembly text, run on one
// CompileSession. Every compiling mode calls these stages instead of its own copies:
//
//   loadProgram        module loader, lexer, parser            -> session.program
//   analyzeProgram     semantic analysis, HIR lowering, HIR    -> session.semantic
//                      simplifier (run exactly once)
//   requireEntryPoint  a program (not a library module) defines Main
//   generateAssembly   link-library check, x64 back end        -> assembly text
//   generateLlvmIr     LLVM back end                           -> LLVM IR text
//   then the toolchain (driver/toolchain.h) assembles or compiles the IR, and links.
//
// The single-file build runs them in runSingleFileBuild; a project build runs the same
// stages per task; the language server sets `loader.sourceProvider` to serve open
// documents and stops after analyzeProgram; the debug adapter analyses, generates
// with `options.debug` and links. Source errors leave every stage as a thrown
// kvor::CompileError (the first error stops); the session is then discarded.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "driver/options.h"
#include "frontend/ast.h"
#include "frontend/import_loader.h"
#include "sema/semantic.h"

namespace kvor {

// The objects of one compilation, created in declaration order and destroyed in
// reverse order: the program, the module loader, the analyser. `options` must outlive
// the session; no state is shared between sessions, so several may run in one process.
struct CompileSession {
    const Options& options;
    Program program;
    ImportLoader loader;                     // set `loader.sourceProvider` before loadProgram
    std::vector<std::string> importedFiles;  // every loaded source file except the root and std modules
    std::vector<std::string> linkLibraries;  // from the program's extern declarations (after analysis)
    std::unique_ptr<Semantic> semantic;      // after analyzeProgram
    // Set before analyzeProgram by a build that reads nothing but the HIR after the
    // analysis (no language server, no syntax-tree code generation): each function's
    // syntax-tree body is then destroyed once it is lowered, so the two trees are never
    // whole in memory at once.
    bool releaseLoweredSyntax = false;
    // Cleared before analyzeProgram by a pass that reads nothing of the HIR (a project
    // task's first look at a source, for its libraries and its entry point): the checks
    // still run whole, but no function is lowered to HIR and nothing is simplified.
    // Lowering and the simplifier report nothing, so only their result would be lost.
    bool buildHir = true;

    explicit CompileSession(const Options& o) : options(o) {}
};

// Module loader and parser: `options.input` and every module it imports, searching
// `options.packageSearchDirs` too.
void loadProgram(CompileSession& session);

// Semantic analysis, HIR lowering and the HIR simplifier (run once, before any reader
// of the HIR); the analysis alone when `session.buildHir` is false. Requires loadProgram.
void analyzeProgram(CompileSession& session);

// True when the program defines the free function Main. Requires analyzeProgram.
bool definesEntryPoint(const CompileSession& session);

// Throws the "no entry point" CompileError unless the program defines the free
// function Main. Requires analyzeProgram (analysis marks the entry).
void requireEntryPoint(const CompileSession& session);

// Refuses unsafe link-library names, then runs the x64 back end (with debug tables
// when `options.debug`). Generation consumes part of the HIR (see x64/x64.h): call it
// at most once per session.
std::string generateAssembly(CompileSession& session);

// The LLVM IR module of the program (the link-library check is the linking caller's).
std::string generateLlvmIr(CompileSession& session);

}  // namespace kvor
