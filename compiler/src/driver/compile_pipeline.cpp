// The stages of the compile pipeline.
#include "driver/compile_pipeline.h"

#include "foundation/messages.h"
#include "driver/toolchain.h"
#include "frontend/compile_error.h"
#include "middle/analysis.h"
#include "llvm/llvm.h"
#include "x64/x64.h"

namespace kvor {

void loadProgram(CompileSession& session) {
    const Options& options = session.options;
    session.loader.rootFile = options.input;
    session.loader.searchDirs = options.packageSearchDirs;
    session.loader.load(options.input, session.program);
    // Entries are appended without clearing the list, so a second call on one session would repeat
    // them. The root is recognised by exact text, and rfind at position 0 matches "<std:" only as
    // a prefix.
    for (const std::string& path : session.loader.loadOrder) {
        if (path != options.input && path.rfind("<std:", 0) != 0) session.importedFiles.push_back(path);
    }
}

void analyzeProgram(CompileSession& session) {
    session.semantic = makeSemantic(session.program, session.options.input);
    if (session.buildHir) {
        // Picks the overload that takes a Semantic, so this is not recursion.
        kvor::analyzeProgram(*session.semantic,
                             session.releaseLoweredSyntax ? LoweredSyntax::Release : LoweredSyntax::Keep);
        optimizeProgramHir(*session.semantic, session.options.debug);
    } else {
        session.semantic->analyze();
    }
    // Copied after both branches, so a session with buildHir off still gets its libraries.
    session.linkLibraries = session.semantic->linkLibraries;
}

bool definesEntryPoint(const CompileSession& session) {
    for (const DeclPtr& decl : session.program.decls) {
        const auto* function = dynamic_cast<const FunctionDecl*>(decl.get());
        if (function != nullptr && function->isEntry) return true;
    }
    return false;
}

void requireEntryPoint(const CompileSession& session) {
    if (definesEntryPoint(session)) return;
    const Options& options = session.options;
    throw CompileError{0, 0, semanticErrorText(options.input, messages().text("cli_no_entry_point")) + "\n"};
}

std::string generateLlvmIr(CompileSession& session) {
    const Options& options = session.options;
    // WebAssembly has no setjmp: its modules take the flag model of exceptions. A module
    // runs on the one thread its host gives it.
    IrTarget target;
    target.exceptionFlagModel = options.target.rfind("wasm", 0) == 0;
    // Both tests match prefixes: "wasm32-wasi" gives the flag model and 4-byte pointers, a
    // "wasm64" target the flag model with 8, and "x86_64-linux" neither the flag model nor 4-byte
    // pointers.
    target.pointerBytes = options.target.rfind("wasm32", 0) == 0 ? 4 : 8;
    target.singleThread = target.exceptionFlagModel;
    return generateLlvmIr(*session.semantic, options.input, options.debug, target);
}

std::string generateAssembly(CompileSession& session) {
    // Needs analyzeProgram first, which fills linkLibraries and semantic. The check precedes
    // generation because generation consumes part of the HIR.
    validateLinkLibraries(session.linkLibraries);
    return generateX64Assembly(*session.semantic, session.options.input, session.options.debug,
                               session.options.forceAst);
}

}  // namespace kvor
