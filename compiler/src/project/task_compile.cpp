// One task's compilation through the shared compile pipeline.
#include "project/task_compile.h"

#include <algorithm>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

#include "driver/compile_error_report.h"
#include "driver/compile_pipeline.h"
#include "foundation/files.h"
#include "foundation/messages.h"
#include "foundation/regular_file.h"
#include "driver/single_file_build.h"
#include "driver/toolchain.h"
#include "frontend/compile_error.h"
#include "llvm/llvm.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "driver/gcc_tool_lines.h"

namespace kvor {

namespace {

// A failure of one source, its message already formatted.
struct SourceFailure {
    int status;
    std::string message;
};

// <taskDir>/<stem>.o, or <stem>-2.o, -3.o, ... when an earlier entry source of the
// task already took that name.
std::string objectPathFor(const BuildTask& task, const std::string& taskDir, const std::string& stem) {
    std::string path = taskDir + "/" + stem + ".o";
    for (int n = 2; std::find(task.objects.begin(), task.objects.end(), path) != task.objects.end(); ++n) {
        path = taskDir + "/" + stem + "-" + std::to_string(n) + ".o";
    }
    return path;
}

void addUnique(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// The text of the entry source `source`, read as every build reads a source: a regular
// file within the bound, not empty. Throws SourceFailure naming the file.
std::string readEntrySource(const std::string& source) {
    RegularFileRead read = readRegularFile(source);
    if (std::optional<std::string> refused = sourceRefusal(read, source)) throw SourceFailure{1, *refused};
    if (read.text.empty()) throw SourceFailure{1, formatMessage("cli_empty_or_unreadable_source", {source})};
    return std::move(read.text);
}

// Loads and analyses `source` in `session`; a CompileError leaves as a SourceFailure
// with the report formatted against `sourceText`.
void analyzeSource(CompileSession& session, const std::string& sourceText) {
    try {
        loadProgram(session);
        analyzeProgram(session);
    } catch (const CompileError& compileError) {
        // The loader's errors carry the tool's prefix already: the task's line names the
        // source once, without a second prefix, with the position of an import that
        // names nothing to load.
        constexpr std::string_view kToolPrefix = "kvorc: ";
        if (compileError.file.empty() && compileError.message.starts_with(kToolPrefix)) {
            std::string where = session.options.input;
            if (compileError.line > 0)
                where += ":" + std::to_string(compileError.line) + ":" + std::to_string(compileError.column);
            throw SourceFailure{1, where + ": " + compileError.message.substr(kToolPrefix.size())};
        }
        throw SourceFailure{1, formatCompileError(compileError, sourceText, session.options.input)};
    }
}

// What a task's object holds, for the link plan.
ObjectKind llvmObjectKind(const std::string& target) {
    if (target.empty()) return ObjectKind::LlvmHost;
    return target.rfind("wasm", 0) == 0 ? ObjectKind::Wasm : ObjectKind::Cross;
}

// The LLVM half of the second pass: IR for the analysed `session`, an object for the
// task's target (the host when none). "ir" also makes an object here; no IR file is written.
ObjectKind generateLlvmObject(CompileSession& session, const std::string& sourceText, const std::string& object) {
    const Options& options = session.options;
    std::string ir;
    try {
        ir = generateLlvmIr(session);
    } catch (const CompileError& compileError) {
        throw SourceFailure{1, formatCompileError(compileError, sourceText, options.input)};
    }
    std::string error;
    if (!compileIrToObject(ir, object, options.optLevel, error, options.target)) {
        throw SourceFailure{1, "backend LLVM: " + error};
    }
    return llvmObjectKind(options.target);
}

// Second pass of an entry source: a fresh analysis and the back end. Returns the
// object kind; throws SourceFailure.
ObjectKind generateObject(const Options& taskOpts, const std::string& source, const std::string& object,
                          const std::string& assembly, const GccToolProbe* tools) {
    Options options = taskOpts;
    options.input = source;
    resolveAutoBackend(options);
    if (!options.target.empty() && (options.backend.empty() || options.backend == "x64")) options.backend = "llvm";
    const std::string sourceText = readEntrySource(source);
    CompileSession session(options);
    // Every back end here generates from the HIR unless the syntax-tree generator is forced.
    session.releaseLoweredSyntax = !options.forceAst;
    analyzeSource(session, sourceText);
    if (options.backend == "llvm" || options.backend == "ir") return generateLlvmObject(session, sourceText, object);
    std::string assemblyText;
    try {
        assemblyText = generateAssembly(session);
    } catch (const CompileError& compileError) {
        throw SourceFailure{1, formatCompileError(compileError, sourceText, source)};
    }
    if (!writeFile(assembly, assemblyText)) throw SourceFailure{1, formatMessage("cli_cannot_write_file", {assembly})};
    std::vector<std::string> command;
    if (tools != nullptr) command = directAssembleCommand(tools->lines(), assembly, object);
    if (command.empty()) command = assembleCommand(findGcc(options.gccPath), options.optLevel, assembly, object);
    const int status = runCommand(command);
    if (!options.keepAsm) removeFile(assembly);
    if (status != 0) throw SourceFailure{status, formatMessage("cli_assemble_failed", {source})};
    return ObjectKind::X64;
}

}  // namespace

Options taskOptions(const Options& options, const std::string& opts) {
    Options copy = options;
    std::istringstream words(opts);
    std::vector<std::string> list;
    for (std::string word; words >> word;) list.push_back(word);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string& word = list[i];
        if (word.size() == 3 && word[0] == '-' && word[1] == 'O' && word[2] >= '0' && word[2] <= '3') {
            copy.optLevel = word[2] - '0';
        } else if (word == "--keep-asm") {
            copy.keepAsm = true;
        } else if (word == "--debug") {
            copy.debug = true;
        } else if ((word == "--backend" || word == "--target") && i + 1 < list.size()) {
            (word == "--backend" ? copy.backend : copy.target) = list[++i];
        }
    }
    return copy;
}

TaskLeftover::~TaskLeftover() { session.reset(); }

int compileTask(BuildTask& task, const Options& options, const std::string& buildDir, std::string& error,
                const GccToolProbe* tools, std::unique_ptr<TaskLeftover>* leftover) {
    error.clear();
    const Options taskOpts = taskOptions(options, task.opts);
    const std::string taskDir = buildDir + "/" + task.name;
    createDirectories(taskDir);
    task.objects.clear();
    task.objectKinds.clear();
    task.objectSources.clear();
    for (const std::string& source : task.sources) {
        std::string sourceText;
        try {
            sourceText = readEntrySource(source);
        } catch (const SourceFailure& failure) {
            error = failure.message;
            return failure.status;
        }
        auto firstOptions = std::make_unique<Options>(taskOpts);
        firstOptions->input = source;
        auto firstSession = std::make_unique<CompileSession>(*firstOptions);
        CompileSession& first = *firstSession;
        // This pass looks for errors, libraries and the entry point only: an entry source
        // is analysed afresh for its object, so no HIR is built here (a library task's
        // modules reach the output through the entry source that imports them).
        first.buildHir = false;
        try {
            analyzeSource(first, sourceText);
        } catch (const SourceFailure& failure) {
            error = failure.message;
            return failure.status;
        }
        addUnique(task.loadedFiles, source);
        for (const std::string& file : first.importedFiles) addUnique(task.loadedFiles, file);
        for (const std::string& library : first.linkLibraries) addUnique(task.libraries, library);
        if (!definesEntryPoint(first)) {
            if (leftover != nullptr && &source == &task.sources.back()) {
                *leftover = std::make_unique<TaskLeftover>(std::move(firstOptions), std::move(firstSession));
            }
            continue;
        }

        const std::string stem = fileStem(source);
        const std::string object = objectPathFor(task, taskDir, stem);
        const std::string assembly = object.substr(0, object.size() - 2) + ".tmp.s";
        try {
            task.objectKinds.push_back(generateObject(taskOpts, source, object, assembly, tools));
        } catch (const SourceFailure& failure) {
            error = "[" + task.name + "] " + source + ": " + failure.message;
            return failure.status;
        }
        task.objects.push_back(object);
        task.objectSources.push_back(source);
    }
    return 0;
}

}  // namespace kvor
