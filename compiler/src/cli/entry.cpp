// Program entry and mode dispatch: the top of the library graph, the only code that
// knows every mode.
#include "cli/entry.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "dap/debug_adapter.h"
#include "foundation/messages.h"
#include "driver/options.h"
#include "pkg/package_commands.h"
#include "driver/single_file_build.h"
#include "frontend/compile_error.h"
#include "lsp/language_server.h"
#include "platform/fs.h"
#include "project/project_build.h"

namespace kvor {

namespace {

// A first word that names no file, with no '.' or '/' of a file name, followed by another
// word: a command kvorc does not know ("kvorc update app" before there was one).
bool namesUnknownCommand(const Options& options) {
    const std::string& word = options.input;
    return !options.extraWord.empty() && !word.empty() && word.find_first_of("./\\") == std::string::npos &&
           !pathExists(word);
}

int dispatch(int argc, const char* const* argv, const SessionKeeper& keep) {
    // The language is chosen before parsing, so option errors are already localised.
    // The last word is never taken as "--language": it would have no value.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--language") {
            messages().setLanguage(argv[i + 1]);
            break;
        }
    }

    Options options;
    if (!parseOptions(argc, argv, options)) {
        if (namesUnknownCommand(options))
            std::cerr << "kvorc: " << messages().format("cli_unknown_command", {options.input}) << "\n";
        printUsage();
        return 1;
    }
    // Test switch, read from the environment only.
    options.forceAst = forceAstRequested();
    if (options.version) {
        std::cout << "kvorc " << kKvorcVersion << "\n";
        return 0;
    }
    messages().setLanguage(options.language.empty() ? "en" : options.language);

    if (options.lsp) {
        // The editor finds a file's modules as its build does: from the project's
        // directory, and from the dependencies of the package the file is in.
        return runLspServer([](const std::string& rootPath) {
            std::vector<std::string> dirs = projectSearchDirsFor(rootPath);
            for (std::string& dir : packageSearchDirsFor(rootPath)) dirs.push_back(std::move(dir));
            return dirs;
        });
    }
    if (options.dap) return runDapServer();
    if (!options.fetchSpec.empty()) return runFetchCommand(options);
    if (options.install || !options.updatePackage.empty()) return runInstallCommand(options);
    if (options.publish) return runPublishCommand(options);
    if (!options.project.empty()) return runBuildProject(options);
    if (!options.packageDir.empty()) {
        if (std::optional<int> exitCode = preparePackageMode(options)) return *exitCode;
    }
    if (options.help || options.input.empty()) {
        printUsage();
        return options.input.empty() ? 1 : 0;
    }
    return runSingleFileBuild(options, keep);
}

}  // namespace

int runGuarded(const std::function<int()>& body) {
    try {
        int exitCode = body();
        std::cout.flush();
        return exitCode;
    } catch (const std::exception& error) {
        std::cout.flush();
        std::cerr << "kvorc: internal error: " << error.what() << "\n";
    } catch (const CompileError& error) {
        std::cout.flush();
        std::cerr << "kvorc: " << error.message << "\n";
    } catch (...) {
        std::cout.flush();
        std::cerr << "kvorc: internal error: unexpected exception\n";
    }
    return 1;
}

bool requestsServerMode(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--lsp" || word == "--stdio" || word == "--dap") return true;
    }
    return false;
}

unsigned requestedConcurrentCompiles(int argc, const char* const* argv) {
    bool project = false;
    int32_t jobs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--project") project = true;
        if (word == "--jobs" && i + 1 < argc) jobs = parseJobCount(argv[++i]).value_or(0);
    }
    if (!project) return 1;
    if (jobs > 0) return static_cast<unsigned>(jobs);
    const unsigned threads = std::thread::hardware_concurrency();
    return threads == 0 ? 1 : threads;
}

int runKvorc(int argc, const char* const* argv, const SessionKeeper& keep) {
    return runGuarded([argc, argv, &keep] { return dispatch(argc, argv, keep); });
}

}  // namespace kvor
