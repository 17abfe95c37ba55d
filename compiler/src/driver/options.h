// The command line of kvorc: the parsed `Options` record, the parser that fills it
// and the fixed English usage text.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kvor {

// The version that "-V" prints and the usage text names.
inline constexpr const char* kKvorcVersion = "1.0.0";

// The parsed command line. Plain values; copied per task by project builds.
struct Options {
    std::string input;
    std::string output;
    std::string gccPath;
    std::string backend;  // "" means the x64 back end
    int32_t optLevel = 0;  // 0 to 3
    bool keepAsm = false;
    bool noLink = false;
    bool run = false;
    bool dumpHir = false;
    bool dumpMir = false;
    bool ssa = false;
    bool lsp = false;
    bool dap = false;
    bool debug = false;
    bool forceAst = false;  // x64: every function from the syntax tree (KVOR_FORCE_AST=1)
    std::string target;
    std::string project;
    bool incremental = false;
    int32_t jobs = 0;  // never negative; 0 means automatic
    std::string targetOs;
    std::string language = "en";
    std::string task;
    std::string packageDir;  // "--package", or the directory after "install" or "update <package>"
    bool frozenLockfile = false;
    std::string fetchSpec;
    bool install = false;
    std::string updatePackage;  // "update <package>": install with that dependency's lock entry set aside
    // The positional word after the input file (parsing then fails): with an input that
    // names no file, the input was a command kvorc does not know.
    std::string extraWord;
    bool publish = false;
    std::string publishDir;
    std::string outDir;
    std::vector<std::string> packageSearchDirs;  // filled by package mode
    std::vector<std::string> packageSources;     // filled by package mode
    bool help = false;
    bool version = false;
};

// The value of "--jobs": decimal digits alone, 0 or more and within 32 bits (0 means
// automatic); nothing for anything else ("-1", "abc", "3x", "").
std::optional<int32_t> parseJobCount(std::string_view text);

// Fills `options` from argv[1] .. argv[argc - 1]. False when a value option lacks
// its value, "--jobs" has no valid count, a word starting with '-' is unknown, or a
// second positional word appears (kept in `extraWord`); "fetch", "update" and "--out"
// without a value and a bad "--jobs" count also print one "kvorc: " line to standard
// error. Fields set before a failure stay set.
bool parseOptions(int argc, const char* const* argv, Options& options);

// Every option and command word that parseOptions takes (the usage text names each).
std::vector<std::string> commandLineWords();

// The test switch of the environment, KVOR_FORCE_AST=1: the x64 back end generates every
// function from the syntax tree instead of its HIR. The command line and the debug
// adapter's builds read it alike.
bool forceAstRequested();

// The usage text: the command forms, then one line per option (a long explanation
// continues on lines indented under it), each line ended by '\n'.
std::string usageText();

// Writes usageText() to standard output.
void printUsage();

}  // namespace kvor
