// Program entry: language selection, version, usage and the order of mode dispatch.
#include "cli/entry.h"

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/messages.h"
#include "foundation/sha256.h"
#include "driver/incremental_stamp.h"
#include "driver/options.h"
#include "frontend/compile_error.h"
#include "unit/cli/run_kvorc.h"
#include "unit/driver/test_support.h"

namespace {

using kvor::test::ScratchDir;

using Outcome = kvor::test::KvorcOutcome;

using kvor::test::runKvorcCaptured;

// Runs the kvorc command line through runKvorcCaptured and compares its exit code, standard output
// and standard error with exact texts; runGuarded and requestedConcurrentCompiles are called
// directly. Tests that need files enter a ScratchDir through a ScopedCwd declared after it, so the
// old working directory is back before the scratch one goes away. File names are therefore
// relative, and a case can leave files that later steps of the same test rely on.
TEST(EntryTest, DispatchesToExactlyOneMode) {
    // The package commands run in an empty directory with no registry configured.
    ScratchDir dir;
    kvor::test::ScopedCwd cwd(dir.path());
    // A registry set in the caller's environment would carry the fetch case past the error it
    // expects.
    kvor::test::ScopedEnv registry("KVOR_REGISTRY", std::nullopt);
    kvor::test::ScopedEnv mirrors("KVOR_REGISTRY_MIRRORS", std::nullopt);
    const std::string noManifest = "manifesto não encontrado em '.' (esperado kvor.pkg.toml ou package.kvpkg)";
    const std::string usage = kvor::usageText();
    struct Case {
        std::vector<std::string> words;
        int exitCode;
        std::string out, err;
    };
    // Several cases fix precedence. With both commands given, fetch wins over install, and install
    // over publish. -h exits with 1 on its own but 0 beside a source file, and it does not stop a
    // project or package build from failing first.
    const Case cases[] = {
        {{}, 1, usage, ""},
        {{"-h"}, 1, usage, ""},
        {{"prog.kvor", "-h"}, 0, usage, ""},
        {{"-V"}, 0, "kvorc 1.0.0\n", ""},
        {{"--version", "--lsp"}, 0, "kvorc 1.0.0\n", ""},  // the version wins over every mode
        {{"install", "--frozen-lockfile", "fetch", "json"}, 1, "",
         "kvorc: fetch failed: nenhum registro configurado (defina KVOR_REGISTRY)\n"},
        {{"publish", "-V"}, 0, "kvorc 1.0.0\n", ""},
        {{"install", "--frozen-lockfile", "publish"}, 1, "", "kvorc: install failed: " + noManifest + "\n"},
        {{"publish"}, 1, "", "kvorc: publish failed: manifesto inválido em .: " + noManifest + "\n"},
        {{"prog.kvor", "--project", "no-such.kvproj", "-h"}, 1, "", "kvorc: could not read project 'no-such.kvproj'\n"},
        {{"--package", "pkg", "-h"},
         1,
         "",
         "kvorc: manifesto não encontrado em 'pkg' (esperado kvor.pkg.toml ou package.kvpkg)\n"},
        // Parse failures print the usage text only; it is English whatever the language.
        {{"--language", "es", "--bogus"}, 1, usage, ""},
        {{"prog.kvor", "--language"}, 1, usage, ""},
        {{"a.kvor", "b.kvor"}, 1, usage, ""},
        // A first word that is no file and no file name, followed by another: a command
        // kvorc does not know, said before the usage text, in the chosen language.
        {{"upgrade", "app"}, 1, usage, "kvorc: unknown command 'upgrade'\n"},
        {{"--language", "ptbr", "frobnicate", "x.kvor"}, 1, usage, "kvorc: comando desconhecido 'frobnicate'\n"},
        {{"update"}, 1, usage, "kvorc: update requires <package>\n"},
        {{"update", "geo"}, 1, "", "kvorc: update failed: " + noManifest + "\n"},
        {{"--language", "ptbr", "fetch"}, 1, usage, "kvorc: fetch requer <pacote>[@<versao>]\n"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& w : c.words) joined += w + " ";
        Outcome o = runKvorcCaptured(c.words);
        EXPECT_EQ(o.exitCode, c.exitCode) << joined;
        EXPECT_EQ(o.out, c.out) << joined;
        EXPECT_EQ(o.err, c.err) << joined;
    }
}

TEST(EntryTest, UnreadableInputIsReportedInTheChosenLanguage) {
    ScratchDir dir;
    kvor::test::ScopedCwd cwd(dir.path());
    kvor::test::writeText("empty.kvor", "");
    kvor::messages().setLanguage("ptbr");
    // The expected text is taken from the message table itself. The table is shared by the whole
    // process, so the language goes back to English before any command runs.
    const std::string portuguese = kvor::messages().format("cli_cannot_read_file", {"missing.kvor"});
    kvor::messages().setLanguage("en");
    // If the Portuguese entry were missing and English came back, the last case could pass without
    // any translation; this rules that out.
    ASSERT_NE(portuguese, "could not read file 'missing.kvor'");
    struct Case { std::vector<std::string> words; std::string err; };
    // An empty file gets the same message as a missing one, and --language works before or after
    // the file name.
    const Case cases[] = {
        {{"missing.kvor"}, "kvorc: could not read file 'missing.kvor'\n"},
        {{"empty.kvor"}, "kvorc: could not read file 'empty.kvor'\n"},
        {{"missing.kvor", "--language", "es"}, "kvorc: no se pudo leer el archivo 'missing.kvor'\n"},
        {{"--language", "pt-BR", "missing.kvor"}, "kvorc: " + portuguese + "\n"},
    };
    for (const Case& c : cases) {
        Outcome o = runKvorcCaptured(c.words);
        EXPECT_EQ(o.exitCode, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.err);
    }
}

TEST(EntryTest, MessageFileInTheWorkingDirectoryOverridesAText) {
    ScratchDir dir;
    kvor::test::ScopedCwd cwd(dir.path());
    // The path is relative to the working directory, and {0} takes the file name.
    kvor::test::writeText("messages/es.json", "{\"cli_cannot_read_file\": \"sin archivo {0}\"}\n");
    Outcome o = runKvorcCaptured({"--language", "es", "nada.kvor"});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.err, "kvorc: sin archivo nada.kvor\n");
    // Other languages keep their built-in text.
    EXPECT_EQ(runKvorcCaptured({"nada.kvor"}).err, "kvorc: could not read file 'nada.kvor'\n");
}

TEST(EntryTest, SourceThatWouldBeOverwrittenIsRefused) {
    ScratchDir dir;
    kvor::test::ScopedCwd cwd(dir.path());
    // Without an extension to strip, the default output name is the source name itself.
    kvor::test::writeText("prog", "fn Main() {}\n");
    kvor::test::writeText("p.kvor", "fn Main() {}\n");
    struct Case { std::vector<std::string> words; std::string err; };
    // In the second case the two paths differ as text but name the same file, so comparing the
    // strings would miss the clash.
    const Case cases[] = {
        {{"prog"}, "kvorc: output 'prog' would overwrite the source file 'prog'\n"},
        {{"p.kvor", "-o", "./p.kvor"}, "kvorc: output './p.kvor' would overwrite the source file 'p.kvor'\n"},
    };
    for (const Case& c : cases) {
        Outcome o = runKvorcCaptured(c.words);
        EXPECT_EQ(o.exitCode, 1);
        EXPECT_EQ(o.err, c.err);
    }
    // The refusal has to come before anything is written.
    EXPECT_EQ(kvor::test::readText("prog"), "fn Main() {}\n");
    // Without a link no executable is written, so the build goes on (and stops later).
    EXPECT_EQ(runKvorcCaptured({"prog", "--no-link"}).err.find("would overwrite"), std::string::npos);
}

}  // namespace

namespace {

TEST(EntryTest, CompileErrorIsReportedWithTheSourceLineAndSparesTheUsersFiles) {
    ScratchDir dir;
    kvor::test::ScopedCwd cwd(dir.path());
    // The lines end in CR LF to check that the CR stays out of the quoted line. The stray
    // semicolon is at column 13: four spaces and the eight characters of "let x = " precede it.
    kvor::test::writeText("prog.kvor", "void Main() {\r\n    let x = ;\r\n}\r\n");
    // This is the name an assembly output of prog.kvor would naturally take, so a failed compile
    // must leave it alone in each mode.
    kvor::test::writeText("prog.s", "# the user's own assembly\n");
    for (const char* mode : {"--no-link", "--keep-asm", "--run"}) {
        Outcome o = runKvorcCaptured({"prog.kvor", mode});
        EXPECT_EQ(o.exitCode, 1) << mode;
        EXPECT_EQ(o.out, "") << mode;
        // Location and message, the line without its CR, a caret under column 13, an empty line.
        ASSERT_EQ(o.err.rfind("prog.kvor:2:13: ", 0), 0u) << o.err;
        EXPECT_NE(o.err.find("\n    let x = ;\n            ^\n\n"), std::string::npos) << o.err;
        EXPECT_EQ(kvor::test::readText("prog.s"), "# the user's own assembly\n") << mode;
        EXPECT_FALSE(kvor::test::exists("prog.kvor.tmp.s")) << mode;
    }
}

TEST(EntryTest, IncrementalCacheHitSkipsTheBuildAndRunsTheProgram) {
    ScratchDir dir;
    kvor::test::ScopedCwd cwd(dir.path());
    const std::string source = "import util;\nvoid Main() {}\n";
    kvor::test::writeText("prog.kvor", source);
    kvor::test::writeText("util.kvor", "module util;\n");
    // A script takes the place of the built program: its output and exit code 5 show that it ran,
    // and that no build replaced it.
    kvor::test::writeText("prog", "#!/bin/sh\necho ran\nexit 5\n");
    std::filesystem::permissions("prog", std::filesystem::perms::owner_all);
    kvor::Options built;
    built.input = "prog.kvor";
    // Writing the stamp directly, with default options, the source text and the imported module,
    // makes the next run look like one after a finished build.
    ASSERT_TRUE(kvor::writeStamp(kvor::stampFilePath("prog.kvor"), built, source, {"util.kvor"}));

    const std::string hit = "kvorc: incremental: cache hit (hash " +
                            kvor::sha256Hex(source).substr(0, 12) + "...), skipping compilation\n";
    Outcome o = runKvorcCaptured({"prog.kvor", "--incremental"});
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.out, hit);
    EXPECT_EQ(o.err, "");
    o = runKvorcCaptured({"prog.kvor", "--incremental", "--run"});
    // With --run the exit code is the program's own, not that of the compiler.
    EXPECT_EQ(o.exitCode, 5);
    EXPECT_EQ(o.out, hit + "ran\n");

    // Another back end, a changed imported module or a missing executable: no hit (the
    // build runs instead; whether it succeeds does not matter here).
    auto isHit = [&](const std::vector<std::string>& args) { return runKvorcCaptured(args).out.find(hit) != std::string::npos; };
    EXPECT_FALSE(isHit({"prog.kvor", "--incremental", "--debug"}));
    kvor::test::writeText("util.kvor", "module util;\nvoid f() {}\n");
    EXPECT_FALSE(isHit({"prog.kvor", "--incremental"}));
    kvor::test::writeText("util.kvor", "module util;\n");
    // The builds tried above may have changed the stamp, so it is written afresh. The hit checked
    // next shows that the miss after it comes from removing the executable alone.
    ASSERT_TRUE(kvor::writeStamp(kvor::stampFilePath("prog.kvor"), built, source, {"util.kvor"}));
    EXPECT_TRUE(isHit({"prog.kvor", "--incremental"}));
    std::filesystem::remove("prog");
    EXPECT_FALSE(isHit({"prog.kvor", "--incremental"}));
}

}  // namespace

namespace {

TEST(EntryTest, ExceptionsEscapingAStageEndInAnOrderlyMessage) {
    struct Case {
        std::function<int()> body;
        std::string err;
    };
    const Case cases[] = {
        {[]() -> int { throw std::runtime_error("disk on fire"); }, "kvorc: internal error: disk on fire\n"},
        {[]() -> int { throw std::filesystem::filesystem_error("cannot normalise", std::error_code()); },
         "kvorc: internal error: filesystem error: cannot normalise: Success\n"},
        {[]() -> int { throw kvor::CompileError{0, 0, "stray"}; }, "kvorc: stray\n"},
        {[]() -> int { throw 42; }, "kvorc: internal error: unexpected exception\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(kvor::runGuarded(c.body), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    }
    // Without an exception the result passes through unchanged.
    EXPECT_EQ(kvor::runGuarded([] { return 7; }), 7);
}

TEST(EntryTest, ConcurrentCompilesAreTheJobsOfAProjectBuild) {
    // hardware_concurrency may return 0 when the count is unknown, which becomes 1 here.
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    struct Case {
        std::vector<const char*> words;
        unsigned compiles;
    };
    // Zero, negative, malformed and missing job counts all fall back to the hardware count; "3x"
    // is not read as 3.
    const Case cases[] = {
        {{"prog.kvor", "--jobs", "8"}, 1},  // only a project build runs compilations side by side
        {{"--project", "p.kvproj", "--jobs", "8"}, 8},
        {{"--jobs", "3", "--project", "p.kvproj"}, 3},
        {{"--project", "p.kvproj", "--jobs", "1"}, 1},
        {{"--project", "p.kvproj", "--jobs", "2", "--jobs", "5"}, 5},  // the last one counts, as in parsing
        {{"--project", "p.kvproj"}, hardware},
        {{"--project", "p.kvproj", "--jobs", "0"}, hardware},
        {{"--project", "p.kvproj", "--jobs", "-4"}, hardware},  // parsing refuses it before any build
        {{"--project", "p.kvproj", "--jobs", "3x"}, hardware},
        {{"--project", "p.kvproj", "--jobs"}, hardware},
    };
    for (const Case& c : cases) {
        // The program name takes index 0 as in main. No null pointer ends the array, so the
        // function has to stop at argc.
        std::vector<const char*> argv{"kvorc"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        EXPECT_EQ(kvor::requestedConcurrentCompiles(static_cast<int>(argv.size()), argv.data()), c.compiles)
            << c.words.size() << " words, first " << c.words.front();
    }
}

}  // namespace
