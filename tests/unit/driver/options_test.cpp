// Command-line parsing and the usage text.
#include "driver/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "foundation/messages.h"

namespace {

using kvor::Options;

// Puts the program name in front as argv[0], as main() would receive it, and passes the count
// explicitly because the array has no closing null pointer. The pointers borrow from `words`,
// which must stay alive during the call. `options` is filled in place and may hold partial results
// when the answer is false.
bool parse(const std::vector<std::string>& words, Options& options) {
    std::vector<const char*> argv = {"kvorc"};
    for (const std::string& w : words) argv.push_back(w.c_str());
    return kvor::parseOptions(static_cast<int>(argv.size()), argv.data(), options);
}

// `check` may be null when there is nothing to look at beyond the return value. It can also be set
// on a failing case: two positional words fail, yet the first is still expected in `input` and the
// second in `extraWord`.
struct ParseCase {
    std::vector<std::string> words;
    bool ok;
    std::function<void(const Options&)> check;
};

TEST(OptionsTest, ParsesTheCommandLine) {
    const ParseCase cases[] = {
        {{}, true, [](const Options& o) { EXPECT_TRUE(o.input.empty()); EXPECT_EQ(o.language, "en"); }},
        {{"prog.kvor", "--run", "-o", "out"}, true,
         [](const Options& o) { EXPECT_EQ(o.input, "prog.kvor"); EXPECT_TRUE(o.run); EXPECT_EQ(o.output, "out"); }},
        // A value option takes the next word whatever it looks like; a later one wins.
        {{"-o", "-weird", "-o", "second"}, true, [](const Options& o) { EXPECT_EQ(o.output, "second"); }},
        {{"-o", "-weird"}, true, [](const Options& o) { EXPECT_EQ(o.output, "-weird"); }},
        {{"--keep-asm", "--no-link", "--dump-hir", "--dump-mir", "--ssa", "--debug", "--incremental",
          "--frozen-lockfile", "--dap"},
         true,
         [](const Options& o) {
             // All the switches are joined in one condition, so a single one that is not set fails
             // the line.
             EXPECT_TRUE(o.keepAsm && o.noLink && o.dumpHir && o.dumpMir && o.ssa && o.debug && o.incremental &&
                         o.frozenLockfile && o.dap);
             // Guards against a switch that sets a neighbour's field: none of the words in this
             // case may turn on `run` or `lsp`.
             EXPECT_FALSE(o.run || o.lsp);
         }},
        {{"--lsp"}, true, [](const Options& o) { EXPECT_TRUE(o.lsp); }},
        {{"--stdio"}, true, [](const Options& o) { EXPECT_TRUE(o.lsp); }},
        {{"--gcc", "/g", "--backend", "llvm", "--target", "wasm32", "--project", "p.kvproj", "--task", "t",
          "--target-os", "linux", "--language", "es", "--package", "pkgdir", "--out", "reg"},
         true,
         [](const Options& o) {
             EXPECT_EQ(o.gccPath, "/g");
             EXPECT_EQ(o.backend, "llvm");
             EXPECT_EQ(o.target, "wasm32");
             EXPECT_EQ(o.project, "p.kvproj");
             EXPECT_EQ(o.task, "t");
             EXPECT_EQ(o.targetOs, "linux");
             EXPECT_EQ(o.language, "es");
             EXPECT_EQ(o.packageDir, "pkgdir");
             EXPECT_EQ(o.outDir, "reg");
         }},
        {{"-O3"}, true, [](const Options& o) { EXPECT_EQ(o.optLevel, 3); }},
        {{"-O2", "-O0"}, true, [](const Options& o) { EXPECT_EQ(o.optLevel, 0); }},
        {{"-O"}, false, nullptr},
        {{"-O4"}, false, nullptr},
        {{"-O10"}, false, nullptr},
        {{"--jobs", "8"}, true, [](const Options& o) { EXPECT_EQ(o.jobs, 8); }},
        {{"--jobs", "0"}, true, [](const Options& o) { EXPECT_EQ(o.jobs, 0); }},
        {{"--jobs", "2147483647"}, true, [](const Options& o) { EXPECT_EQ(o.jobs, 2147483647); }},
        {{"-h"}, true, [](const Options& o) { EXPECT_TRUE(o.help); }},
        {{"--help"}, true, [](const Options& o) { EXPECT_TRUE(o.help); }},
        {{"-v"}, true, [](const Options& o) { EXPECT_TRUE(o.version); }},
        {{"-V"}, true, [](const Options& o) { EXPECT_TRUE(o.version); }},
        {{"--version"}, true, [](const Options& o) { EXPECT_TRUE(o.version); }},
        // Subcommands stand anywhere.
        {{"fetch", "json@^1.2"}, true, [](const Options& o) { EXPECT_EQ(o.fetchSpec, "json@^1.2"); }},
        {{"--debug", "install", "deps"}, true,
         [](const Options& o) { EXPECT_TRUE(o.install); EXPECT_EQ(o.packageDir, "deps"); }},
        {{"install", "--frozen-lockfile"}, true,
         [](const Options& o) {
             EXPECT_TRUE(o.install);
             // The word after `install` starts with a dash, so it is parsed as an option and not
             // taken as the directory.
             EXPECT_TRUE(o.packageDir.empty());
             EXPECT_TRUE(o.frozenLockfile);
         }},
        {{"publish"}, true, [](const Options& o) { EXPECT_TRUE(o.publish); EXPECT_TRUE(o.publishDir.empty()); }},
        {{"publish", "pkg", "--out", "r"}, true,
         [](const Options& o) { EXPECT_EQ(o.publishDir, "pkg"); EXPECT_EQ(o.outDir, "r"); }},
        // Failures: missing values, unknown dash words, a second positional word.
        {{"prog.kvor", "-o"}, false, nullptr},
        {{"--language"}, false, nullptr},
        {{"--jobs"}, false, nullptr},
        {{"--frobnicate"}, false, nullptr},
        {{"-"}, false, nullptr},
        {{"a.kvor", "b.kvor"}, false,
         [](const Options& o) { EXPECT_EQ(o.input, "a.kvor"); EXPECT_EQ(o.extraWord, "b.kvor"); }},
        {{"update", "geo"}, true,
         [](const Options& o) { EXPECT_EQ(o.updatePackage, "geo"); EXPECT_TRUE(o.packageDir.empty()); }},
        {{"update", "geo", "app", "--frozen-lockfile"}, true,
         [](const Options& o) {
             // The first word after `update` is the package and the second the directory.
             // `install` stays false, so the two commands remain distinct although both use
             // `packageDir`.
             EXPECT_EQ(o.updatePackage, "geo");
             EXPECT_EQ(o.packageDir, "app");
             EXPECT_FALSE(o.install);
         }},
    };
    for (const ParseCase& c : cases) {
        Options options;
        std::string joined;
        for (const std::string& w : c.words) joined += w + " ";
        // These cases must leave stderr empty even when parsing fails: the parser just returns
        // false and fills `options`. The failures that do print a line of their own have separate
        // tests below.
        testing::internal::CaptureStderr();
        bool ok = parse(c.words, options);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.ok) << joined;
        EXPECT_EQ(err, "") << joined;
        // A std::function made from nullptr tests as false, and calling it would throw
        // std::bad_function_call.
        if (c.check) {
            SCOPED_TRACE(joined);
            c.check(options);
        }
    }
}

TEST(OptionsTest, SubcommandsWithoutTheirValuePrintALocalisedLine) {
    struct Case { std::string word; std::string key; };
    const Case cases[] = {{"fetch", "cli_fetch_requires_arg"},
                          {"update", "cli_update_requires_arg"},
                          {"--out", "cli_out_requires_dir"}};
    for (const char* language : {"en", "ptbr"}) {
        // The message catalogue is shared state: the language chosen here decides what the parser
        // prints inside the call below.
        kvor::messages().setLanguage(language);
        for (const Case& c : cases) {
            Options options;
            testing::internal::CaptureStderr();
            // The word under test comes last, so its value is missing. The input file in front
            // shows that an otherwise good command line does not hide the error.
            EXPECT_FALSE(parse({"prog.kvor", c.word}, options));
            // The expectation is read from the catalogue in the current language, and the whole of
            // stderr is compared, so a second line or a missing "kvorc: " prefix would fail.
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "kvorc: " + kvor::messages().text(c.key) + "\n");
        }
    }
    // Later tests in this process would otherwise see the last language of the loop. The checks
    // above are EXPECTs, which do not return early, so this line is reached even after a failure.
    // The literal English text below needs it too.
    kvor::messages().setLanguage("en");
    EXPECT_EQ(kvor::messages().text("cli_out_requires_dir"), "--out requires a directory");
}

TEST(OptionsTest, AJobCountThatIsNoCountIsAUsageErrorNamingTheOption) {
    // Anything but decimal digits within 32 bits: never read as a count, never as 0
    // (automatic).
    const std::string values[] = {"-1", "-4", "abc", "3x", "", " 3", "+3", "1.5", "2147483648", "99999999999"};
    for (const char* language : {"en", "ptbr"}) {
        kvor::messages().setLanguage(language);
        for (const std::string& value : values) {
            Options options;
            testing::internal::CaptureStderr();
            // `--jobs` takes the next word as its value even when that is empty or starts with a
            // dash, so "-1" is reported as a bad count and not as an unknown option. 2147483648 is
            // one more than the largest accepted count, 2147483647.
            EXPECT_FALSE(parse({"--project", "p.kvproj", "--jobs", value}, options)) << value;
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      "kvorc: " + kvor::messages().format("cli_jobs_invalid", {value}) + "\n");
            // A refused value leaves 0, the same as an accepted "--jobs 0". Only the return value
            // tells a caller the two apart.
            EXPECT_EQ(options.jobs, 0) << value;
        }
    }
    // Restores the shared language for later tests and for the literal English text that follows.
    kvor::messages().setLanguage("en");
    EXPECT_EQ(kvor::messages().format("cli_jobs_invalid", {"-1"}),
              "--jobs requires a whole number of parallel jobs, 0 or more (0 = automatic): '-1'");
}

// Compares the usage text with the parser's own word list, so a word added to the parser without a
// mention in the text fails here.
TEST(OptionsTest, UsageTextNamesEveryWordTheParserTakes) {
    const std::string text = kvor::usageText();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // rfind with position 0 can match at the start alone, which makes it a "starts with" test that
    // does not search the rest of the text.
    EXPECT_EQ(text.rfind("Kvor Compiler (kvorc) v" + std::string(kvor::kKvorcVersion) + "\n", 0), 0u);
    // A word is named when it stands in the text between blanks, commas or brackets:
    // "--lsp" does not count for "--ls", nor "-O0" inside "-O0," for "-O".
    auto named = [&](const std::string& word) {
        // Goes through every occurrence, because an early one may sit inside a longer word.
        // Looking for "-O" in "-O0, -O" rejects the first, where a '0' follows, and accepts the
        // second.
        for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
            // Both ends of the text count as a blank, so the index never leaves the string.
            const char before = at == 0 ? ' ' : text[at - 1];
            const char after = at + word.size() < text.size() ? text[at + word.size()] : ' ';
            if (std::string(" [|").find(before) != std::string::npos &&
                std::string(" ,]\n").find(after) != std::string::npos)
                return true;
        }
        return false;
    };
    const std::vector<std::string> words = kvor::commandLineWords();
    for (const char* word : {"--package", "update", "--run", "-O2"})  // the parser's tables, not an empty list
        EXPECT_NE(std::find(words.begin(), words.end(), word), words.end()) << word;
    for (const std::string& word : words) EXPECT_TRUE(named(word)) << word;
    // Each package command has its own usage line.
    for (const char* command : {"fetch", "install", "update", "publish"})
        EXPECT_NE(text.find("\n       kvorc " + std::string(command) + " "), std::string::npos) << command;
    // Every line fits a terminal of 100 columns and an option's explanation that goes
    // on continues under its first line.
    std::istringstream in(text);
    // Turns true at the "Options:" line and stays true, so the indentation rule applies to
    // everything after it and not to the command lines above.
    bool options = false;
    for (std::string line; std::getline(in, line);) {
        // size() counts bytes, which equals columns as long as the text is plain ASCII.
        EXPECT_LE(line.size(), 100u) << line;
        options = options || line == "Options:";
        if (options && line.rfind("    ", 0) == 0) {
            // The offset counts from zero, so a continuation has exactly 27 blanks before its
            // text. A line of blanks alone would fail as well, since find_first_not_of then
            // returns npos.
            EXPECT_EQ(line.find_first_not_of(' '), 27u) << line;
        }
    }
}

}  // namespace
