// Command-line parsing and the usage text.
#include "driver/options.h"

#include <cstdint>
#include <iostream>

#include "foundation/messages.h"

namespace kvor {

namespace {

// The bool options without a value, in the order they are tested.
struct FlagOption {
    const char* word;
    // A pointer to member, so that one loop in parseOptions can set whichever field the matching
    // row names.
    bool Options::*field;
};

// Two words may share a field, as "--lsp" and "--stdio" do. A new row is picked up by parseOptions
// and commandLineWords without more code, but its line in usageText has to be added by hand.
constexpr FlagOption kFlagOptions[] = {
    {"--keep-asm", &Options::keepAsm},   {"--no-link", &Options::noLink},
    {"--run", &Options::run},            {"--dump-hir", &Options::dumpHir},
    {"--dump-mir", &Options::dumpMir},   {"--ssa", &Options::ssa},
    {"--lsp", &Options::lsp},            {"--stdio", &Options::lsp},
    {"--dap", &Options::dap},            {"--debug", &Options::debug},
    {"--incremental", &Options::incremental},
    {"--frozen-lockfile", &Options::frozenLockfile},
};

// The string options that take the next word, whatever it looks like, as value.
// Without one, parsing fails, first reporting the message `missingKey` if any.
struct ValueOption {
    const char* word;
    std::string Options::*field;
    // Null makes a missing value fail without a message; the caller then sees only false.
    const char* missingKey = nullptr;
};

// "fetch" and "update" stand here without dashes because they too take the next word. Rows are
// tested before the positional branch, so an input file with exactly one of these names needs a
// form such as "./fetch".
constexpr ValueOption kValueOptions[] = {
    {"-o", &Options::output},          {"--gcc", &Options::gccPath},
    {"--backend", &Options::backend},  {"--target", &Options::target},
    {"--project", &Options::project},  {"--task", &Options::task},
    {"--target-os", &Options::targetOs}, {"--language", &Options::language},
    {"--package", &Options::packageDir},
    {"fetch", &Options::fetchSpec, "cli_fetch_requires_arg"},
    {"update", &Options::updatePackage, "cli_update_requires_arg"},
    {"--out", &Options::outDir, "cli_out_requires_dir"},
};

// Takes the key of a message, not its text; messages() supplies the wording.
void reportMissingValue(const char* key) {
    std::cerr << "kvorc: " << messages().text(key) << "\n";
}

}  // namespace

std::optional<int32_t> parseJobCount(std::string_view text) {
    // INT32_MAX has ten digits, so a longer text is refused before it could overflow the sum.
    // Leading zeros count towards the ten: "007" gives 7, but ten zeros and a 1 are refused.
    if (text.empty() || text.size() > 10) return std::nullopt;
    int64_t count = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Ten digits reach at most 9999999999, which fits in 64 bits. "12" goes through 1 and then
        // 1 * 10 + 2 = 12.
        count = count * 10 + (c - '0');
    }
    // The range check comes after the sum: 2147483647 passes and 2147483648 does not.
    if (count > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(count);
}

bool parseOptions(int argc, const char* const* argv, Options& options) {
    // Starts at 1 to pass over the program name. The body also advances i when an option takes the
    // following word, so that word is not parsed a second time.
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i] != nullptr ? argv[i] : "";
        const bool hasNext = i + 1 < argc;

        if (word == "-h" || word == "--help") {
            // Parsing goes on after this, so a bad word later still makes the call return false,
            // with help already set.
            options.help = true;
            continue;
        }
        if (word == "-v" || word == "-V" || word == "--version") {
            options.version = true;
            continue;
        }

        // A continue inside the table loops would advance only those loops, so this flag carries
        // the match out to the loop over the words.
        bool matched = false;
        for (const FlagOption& flag : kFlagOptions) {
            if (word == flag.word) {
                options.*flag.field = true;
                matched = true;
                break;
            }
        }
        if (matched) continue;

        for (const ValueOption& opt : kValueOptions) {
            if (word == opt.word) {
                if (!hasNext) {
                    if (opt.missingKey) reportMissingValue(opt.missingKey);
                    return false;
                }
                // The next word is taken even when it looks like an option: "-o --run" sets output
                // to "--run" and leaves run false. Since i moves here, hasNext no longer holds,
                // and the "update" test below has to compare i + 1 with argc again.
                options.*opt.field = argv[++i];
                // "update <package> [dir]": the package's directory, as after "install".
                if (opt.field == &Options::updatePackage && i + 1 < argc && argv[i + 1][0] != '-')
                    options.packageDir = argv[++i];
                matched = true;
                break;
            }
        }
        if (matched) continue;

        if (word == "--jobs") {
            // A missing count fails without a message, while a bad one is reported below with the
            // value that was given.
            if (!hasNext) return false;
            const std::string value = argv[++i] != nullptr ? argv[i] : "";
            const std::optional<int32_t> jobs = parseJobCount(value);
            if (!jobs) {
                std::cerr << "kvorc: " << messages().format("cli_jobs_invalid", {value}) << "\n";
                return false;
            }
            options.jobs = *jobs;
            continue;
        }
        // Exactly three characters ending in 0 to 3 match, and "-O2" gives '2' - '0' = 2. "-O",
        // "-O4" and "-O12" go on to the positional branch, which refuses them for their dash.
        if (word.size() == 3 && word[0] == '-' && word[1] == 'O' && word[2] >= '0' && word[2] <= '3') {
            options.optLevel = word[2] - '0';
            continue;
        }
        if (word == "install" || word == "publish") {
            // A reference, so the assignment below lands directly in packageDir or publishDir.
            // With no directory after the command, the field keeps the value it had.
            std::string& dir = word == "install" ? options.packageDir : options.publishDir;
            (word == "install" ? options.install : options.publish) = true;
            // A word starting with a dash is left for the next round, so "install
            // --frozen-lockfile" sets both flags and no directory.
            if (hasNext && argv[i + 1][0] != '-') dir = argv[++i];
            continue;
        }

        // Positional: the one input file.
        if (!word.empty() && word[0] == '-') return false;
        // With "a.kvor b.kvor" the call fails with input still "a.kvor" and extraWord "b.kvor",
        // which lets the caller tell this failure from an unknown option.
        if (!options.input.empty()) {
            options.extraWord = word;
            return false;
        }
        options.input = word;
    }
    return true;
}

// The words of the two tables come from the tables themselves. The others are written out again
// here and must be kept in step with the tests in parseOptions by hand.
std::vector<std::string> commandLineWords() {
    std::vector<std::string> words = {"-h", "--help", "-v", "-V", "--version", "--jobs", "install", "publish"};
    for (const FlagOption& flag : kFlagOptions) words.emplace_back(flag.word);
    for (const ValueOption& opt : kValueOptions) words.emplace_back(opt.word);
    for (const char* level : {"-O0", "-O1", "-O2", "-O3"}) words.emplace_back(level);
    return words;
}

bool forceAstRequested() {
    const char* value = std::getenv("KVOR_FORCE_AST");
    // Only the exact text "1" turns the switch on; "true", "01" and an empty value leave it off.
    // The null test comes first because a std::string cannot be built from null.
    return value != nullptr && std::string(value) == "1";
}

std::string usageText() {
    std::string text;
    text += "Kvor Compiler (kvorc) v";
    text += kKvorcVersion;
    text += "\n";
    // The adjacent literals join into one string with nothing between them, so each needs its own
    // line break at the end; without it two option lines would run together.
    text +=
        "Usage: kvorc <file.kvor> [options]\n"
        "       kvorc fetch <package>[@<range>] | fetch git+<url>[#<ref>]\n"
        "       kvorc install [dir] [--frozen-lockfile]\n"
        "       kvorc update <package> [dir]\n"
        "       kvorc publish [dir] [--out <dir>]\n"
        "\n"
        "Options:\n"
        "  -o <path>                Output executable or object path (default: <file>)\n"
        "  --backend <x64|llvm|ir>  Code generation backend (default: x64; ir emits .ll only, no executable)\n"
        "  -O0, -O1, -O2, -O3       Optimization level for LLVM backend (default: -O0)\n"
        "  --run                    Compile, link and execute the program immediately\n"
        "  --keep-asm               Keep intermediate assembly (.s) or IR (.ll) file\n"
        "  --no-link                Generate assembly/object without invoking linker\n"
        "  --gcc <path>             The gcc that assembles and links (default: gcc on PATH)\n"
        "  --target <triple>        Cross-compilation target triple (e.g. wasm32-unknown-unknown,\n"
        "                           aarch64-linux-gnu, aarch64-pc-windows-msvc)\n"
        "  --target-os <os>         Operating system that the 'when' of project tasks tests (default: linux)\n"
        "  --lsp, --stdio           Run in Language Server Protocol (LSP) mode via stdio\n"
        "  --dap                    Run in Debug Adapter Protocol (DAP) mode via stdio\n"
        "  --debug                  Enable debug symbol instrumentation (x64 backend)\n"
        "  --dump-hir               Print High-Level Intermediate Representation and exit\n"
        "  --dump-mir [--ssa]       Print Mid-Level Intermediate Representation (in SSA form) and exit\n"
        "  --project <file.kvproj>  Build project using .kvproj manifest\n"
        "  --incremental            Enable hash-based incremental compilation cache\n"
        "  --jobs <N>               Parallel build jobs (0 = automatic)\n"
        "  --task <name>            Compile specific task in project manifest\n"
        "  --package <dir>          Build the package in <dir> with its installed dependencies\n"
        "  --frozen-lockfile        install: fail instead of changing package.lock\n"
        "  --out <dir>              publish: the registry directory written to\n"
        "  --language <en|ptbr|es>  Language of kvorc's status lines, usage errors, module errors, the\n"
        "                           error for local arrays too large for the stack, a break or continue\n"
        "                           outside a loop and the words that open a syntax or semantic error\n"
        "                           (default: en); the texts of syntax and of the other semantic errors,\n"
        "                           warnings, the package manager's reasons, run-time errors and the\n"
        "                           debugger's texts are Portuguese in every language\n"
        "  -v, -V, --version        Display version information\n"
        "  -h, --help               Display this help message\n";
    return text;
}

// The flush sends the text out before the call returns, so it does not wait in the buffer behind
// later output on standard error.
void printUsage() { std::cout << usageText() << std::flush; }

}  // namespace kvor
